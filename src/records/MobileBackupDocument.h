#pragma once
// The document handed to the file exporter when all chats are exported as one
// Markdown file. Export only: opening a file through it never brings the
// file's content back into the app.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace brivel {

struct MobileBackupDocument {
    // What the exporter hands over when asked to open an existing file.
    struct ReadConfiguration {
        QString path;
        QByteArray contents;
    };

    QString text;

    MobileBackupDocument() = default;
    explicit MobileBackupDocument(QString markdown) : text(std::move(markdown)) {}
    // Ignores the file it is given and holds an empty text; never fails.
    explicit MobileBackupDocument(const ReadConfiguration &) {}

    // The UTF-8 bytes of `text`: no byte-order mark, no added line ending.
    QByteArray fileContents() const { return text.toUtf8(); }
    // What writeTo() does with a file already at the path: a backup holds
    // every chat, and replacing someone's file takes the owner's yes.
    enum class Existing { keep, replace };
    // Writes fileContents() to `path` in one step, private to the owner
    // (0600): a complete file or none. With Existing::keep a file that is
    // already there (or appears meanwhile) is left alone and the write
    // fails with `*existed` set. A symbolic link at the path counts as a file
    // there: replacing it puts the backup in the link's place and leaves
    // what it pointed to alone, since the owner named the link, not that.
    bool writeTo(const QString &path, Existing existing = Existing::keep, bool *existed = nullptr) const;

    // The export's suggested name (without extension) and its extension.
    static QString defaultFileName() { return QStringLiteral("Brivel-聊天备份"); }
    static QString fileExtension() { return QStringLiteral("md"); }
    // The content type for the extension "md" ("text/markdown"), or
    // "text/plain" when the system knows no such type.
    static QString contentType();
    static QStringList readableContentTypes() { return {contentType()}; }
    static QStringList writableContentTypes() { return readableContentTypes(); }

    friend bool operator==(const MobileBackupDocument &, const MobileBackupDocument &) = default;
};

} // namespace brivel
