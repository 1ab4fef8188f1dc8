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
    // Writes fileContents() to `path` in one atomic replacement; false, with
    // the previous file as it was, when any write failed.
    bool writeTo(const QString &path) const;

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
