#pragma once
// What the chat screen needs of the desktop besides the view model: the
// screens hosted in its presentations (found by file name, a named
// placeholder where a screen is not built yet), photos picked as files and
// delivered as JPEG bytes, the backup file written where the owner chose,
// sharing an answer (the clipboard stands in for the share sheet), and
// whether a camera is there. Screens reach it as the QML singleton
// ChatScreen.
#include "MobileViewModel.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace brivel {

class ChatScreenSupport : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ChatScreen)
    QML_SINGLETON
    Q_PROPERTY(bool hasCamera READ hasCamera NOTIFY hasCameraChanged)
    // The last thing shared, as the notice under the transcript says it.
    Q_PROPERTY(QString shareNotice READ shareNotice NOTIFY shareNoticeChanged)
    // Where the exporter starts and the name it offers: "Brivel-聊天备份.md"
    // in the documents folder (the home folder when there is none).
    Q_PROPERTY(QUrl exportFolder READ exportFolder CONSTANT)
    Q_PROPERTY(QUrl exportFile READ exportFile CONSTANT)
    // Where the file pickers start: the pictures folder for photos, the
    // documents folder for files (each the home folder when there is none).
    Q_PROPERTY(QUrl homeFolder READ homeFolder CONSTANT)
    Q_PROPERTY(QUrl picturesFolder READ picturesFolder CONSTANT)
    Q_PROPERTY(int maximumPhotosPerPick READ photosPerPick CONSTANT)

public:
    // At most this many photos are taken from one pick.
    static constexpr int maximumPhotosPerPick = 12;
    static int photosPerPick() { return maximumPhotosPerPick; }
    static inline const QString placeholderScreen = QStringLiteral("PlaceholderPage.qml");
    static inline const QString sharedNotice = QStringLiteral("已复制到剪贴板");

    explicit ChatScreenSupport(QObject *parent = nullptr);

    bool hasCamera() const;
    const QString &shareNotice() const { return m_shareNotice; }
    QUrl exportFolder() const;
    QUrl exportFile() const;
    // Tests and tools decide whether the machine has a camera; unset: the
    // machine's own video inputs.
    static void setCameraAvailableOverride(std::optional<bool> available);

    // The screen file of the app's QML module with that name, or the
    // placeholder page when the module holds no such file.
    Q_INVOKABLE QUrl screenSource(const QString &fileName) const;
    static bool hasScreen(const QString &fileName);

    // The picked photos in order, each as JPEG bytes to `model`'s
    // attachPhoto (no data for a file that cannot be read or decoded, which
    // only clears the pending photo). Only the first twelve of one pick.
    Q_INVOKABLE void attachPickedPhotos(brivel::MobileViewModel *model, const QList<QUrl> &urls) const;
    // A picked image file as JPEG bytes: JPEG files as they are, other images
    // decoded and encoded as JPEG; nothing when unreadable or no image.
    static std::optional<QByteArray> jpegData(const QString &path);

    // Writes the backup document's text to the chosen file, replacing a
    // file there only when `replace` (the owner said yes), and says in the
    // notice how it went. "written", "exists" (a file is there, kept) or
    // "failed".
    Q_INVOKABLE QString writeBackup(const QUrl &file, const QString &text, bool replace = false);

    // For the file pickers: whether anything is at that path (a dangling
    // link too), the file of that name in a folder, and a folder as a
    // person reads it ("~" for the home folder).
    Q_INVOKABLE bool fileExists(const QUrl &file) const;
    // The image source of a photo's thumbnail for the photo picker.
    Q_INVOKABLE QUrl thumbnailSource(const QUrl &file) const;
    // Why `name` cannot name a file to save (a slash, "." or "..", or a
    // control character such as a line break or an escape), or empty.
    Q_INVOKABLE QString fileNameProblem(const QString &name) const;
    // The file of that name in the folder; empty for a name that cannot be
    // saved.
    Q_INVOKABLE QUrl fileInFolder(const QUrl &folder, const QString &name) const;
    Q_INVOKABLE QString folderName(const QUrl &folder) const;
    // The folder above (nothing above the root).
    Q_INVOKABLE QUrl parentFolder(const QUrl &folder) const;
    QUrl homeFolder() const;
    QUrl picturesFolder() const;

    // A short line over the screens that goes by itself.
    Q_INVOKABLE void showNotice(const QString &text);

    // Puts an answer on the clipboard and says so in shareNotice.
    Q_INVOKABLE void share(const QString &text);
    Q_INVOKABLE void clearShareNotice();

signals:
    void hasCameraChanged();
    void shareNoticeChanged();

private:
    QString m_shareNotice;
};

} // namespace brivel
