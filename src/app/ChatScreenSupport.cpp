/*
 * Joins the chat screens to local files, the clipboard and the camera list. Picked photos go
 * through jpegData to the view model one by one, while a backup goes to disk and its outcome comes
 * back twice, as a word for the caller and as a notice for the owner. The notice text is the state
 * an instance keeps; the camera override is shared by the process. The folder and name helpers
 * change nothing on disk and answer with an empty URL where there is no fitting one.
 */
#include "ChatScreenSupport.h"
#include "ThumbnailImageProvider.h"

#include <algorithm>

#include "MobileBackupDocument.h"
#include "MobileViewModel.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QCameraDevice>
#include <QMediaDevices>
#include <QPainter>

#include <sys/stat.h>

namespace brivel {

namespace {
// Three states: unset asks the machine, true or false answers in its place.
std::optional<bool> g_cameraOverride;

const QString moduleDirectory = QStringLiteral(":/qt/qml/Brivel/");

// A picked file is read whole; one past this is no photo to attach. (The
// view model judges the size of what it is given against its own limit.)
constexpr qint64 readLimit = 64 * 1024 * 1024;

bool isJpeg(const QByteArray &bytes)
{
    // The casts matter where char is signed: there the byte 0xFF reads as -1 and would never equal
    // 0xFF. The length test first keeps shorter data from being indexed past its end.
    return bytes.size() >= 3 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 && uchar(bytes[2]) == 0xFF;
}
} // namespace

ChatScreenSupport::ChatScreenSupport(QObject *parent) : QObject(parent) {}

bool ChatScreenSupport::hasCamera() const
{
    if (g_cameraOverride)
        return *g_cameraOverride;
    return !QMediaDevices::videoInputs().isEmpty();
}

void ChatScreenSupport::setCameraAvailableOverride(std::optional<bool> available) { g_cameraOverride = available; }

QUrl ChatScreenSupport::exportFolder() const
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The platform may name a documents folder that was never created, so the path is also checked
    // on disk.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(folder);
}

QUrl ChatScreenSupport::exportFile() const
{
    const QString name = MobileBackupDocument::defaultFileName() + QLatin1Char('.') + MobileBackupDocument::fileExtension();
    return QUrl::fromLocalFile(QDir(exportFolder().toLocalFile()).filePath(name));
}

bool ChatScreenSupport::hasScreen(const QString &fileName) { return QFile::exists(moduleDirectory + fileName); }

QUrl ChatScreenSupport::screenSource(const QString &fileName) const
{
    const QString file = hasScreen(fileName) ? fileName : placeholderScreen;
    // The directory starts with ":/", the form QFile takes; with "qrc" before it, it becomes a URL
    // such as qrc:/qt/qml/Brivel/PlaceholderPage.qml.
    return QUrl(QStringLiteral("qrc") + moduleDirectory + file);
}

std::optional<QByteArray> ChatScreenSupport::jpegData(const QString &path)
{
    // Only regular files: reading a pipe or device would wait or never end.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > readLimit)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The cap holds even when the file has grown since its size was checked. A failed read and an
    // empty file both end as empty bytes.
    const QByteArray bytes = file.read(readLimit);
    if (bytes.isEmpty())
        return std::nullopt;
    // JPEG bytes pass through undecoded, so they lose nothing to a second compression and keep
    // their metadata.
    if (isJpeg(bytes))
        return bytes;
    QImage image;
    if (!image.loadFromData(bytes) || image.isNull())
        return std::nullopt;
    // JPEG has no transparency: flatten onto white as a photo would look.
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = flat;
    }
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 90))
        return std::nullopt;
    return encoded;
}

void ChatScreenSupport::attachPickedPhotos(MobileViewModel *model, const QList<QUrl> &urls) const
{
    if (!model)
        return;
    const qsizetype taken = std::min<qsizetype>(urls.size(), maximumPhotosPerPick);
    for (qsizetype i = 0; i < taken; ++i) {
        const QUrl &url = urls.at(i);
        // Called once for each URL taken, also when there is no data, so an unreadable file uses
        // up one of the places. Of 15 picked, the loop handles 0 to 11 and leaves the last three.
        model->attachPhoto(url.isLocalFile() ? jpegData(url.toLocalFile()) : std::nullopt);
    }
}

QString ChatScreenSupport::writeBackup(const QUrl &file, const QString &text, bool replace)
{
    bool existed = false;
    // A URL that is not local stops at the first test: writeTo is not called, existed stays false
    // and the answer is "failed".
    const bool written = file.isLocalFile()
        && MobileBackupDocument(text).writeTo(file.toLocalFile(),
                                              replace ? MobileBackupDocument::Existing::replace
                                                      : MobileBackupDocument::Existing::keep,
                                              &existed);
    // Success is tested before existed, so a replaced file counts as "written" whatever existed
    // says.
    if (written) {
        showNotice(QStringLiteral("已导出到“%1”").arg(file.fileName()));
        return QStringLiteral("written");
    }
    if (existed) {
        showNotice(QStringLiteral("没有导出：“%1”已经存在").arg(file.fileName()));
        return QStringLiteral("exists");
    }
    showNotice(QStringLiteral("导出失败：无法写入“%1”").arg(file.fileName()));
    return QStringLiteral("failed");
}

bool ChatScreenSupport::fileExists(const QUrl &file) const
{
    if (!file.isLocalFile())
        return false;
    struct stat st {};
    // lstat looks at the link itself, where QFile::exists would follow it and miss a dangling one.
    // Any failure of the call gives false as well.
    return ::lstat(QFile::encodeName(file.toLocalFile()).constData(), &st) == 0;
}

QUrl ChatScreenSupport::thumbnailSource(const QUrl &file) const
{
    return ThumbnailImageProvider::sourceFor(file);
}

QString ChatScreenSupport::fileNameProblem(const QString &name) const
{
    if (name.contains(QLatin1Char('/')))
        return QStringLiteral("文件名不能包含“/”。");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("请换一个文件名。");
    // Line breaks, escapes and the like make a name that listings and
    // terminals show as something else.
    if (std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return QStringLiteral("文件名不能包含换行等控制字符。");
    return {};
}

QUrl ChatScreenSupport::fileInFolder(const QUrl &folder, const QString &name) const
{
    // An empty name has no problem text, so it is tested apart. A slash has to be refused before
    // filePath, which returns an absolute name such as "/tmp/a" unchanged, outside the folder.
    if (!folder.isLocalFile() || name.isEmpty() || !fileNameProblem(name).isEmpty())
        return {};
    return QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(name));
}

QString ChatScreenSupport::folderName(const QUrl &folder) const
{
    const QString path = QDir::cleanPath(folder.toLocalFile());
    const QString home = QDir::cleanPath(QDir::homePath());
    if (path == home)
        return QStringLiteral("~");
    // The slash keeps a sibling from matching: with home "/home/ab", "/home/ab/Docs" becomes
    // "~/Docs" but "/home/abc" stays whole.
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

QUrl ChatScreenSupport::parentFolder(const QUrl &folder) const
{
    // Without cleaning, a trailing slash would make absolutePath return the folder itself:
    // "/home/ab/" would give "/home/ab", not "/home".
    const QString path = QDir::cleanPath(folder.toLocalFile());
    if (!folder.isLocalFile() || path == QStringLiteral("/"))
        return {};
    return QUrl::fromLocalFile(QFileInfo(path).absolutePath());
}

QUrl ChatScreenSupport::homeFolder() const { return QUrl::fromLocalFile(QDir::homePath()); }

QUrl ChatScreenSupport::picturesFolder() const
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return folder.isEmpty() || !QFileInfo(folder).isDir() ? homeFolder() : QUrl::fromLocalFile(folder);
}

void ChatScreenSupport::showNotice(const QString &text)
{
    m_shareNotice = text;
    // Emitted even when the text is the same as before, so a repeated notice is announced again.
    emit shareNoticeChanged();
}

void ChatScreenSupport::share(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    showNotice(sharedNotice);
}

void ChatScreenSupport::clearShareNotice()
{
    if (m_shareNotice.isEmpty())
        return;
    m_shareNotice.clear();
    emit shareNoticeChanged();
}

} // namespace brivel
