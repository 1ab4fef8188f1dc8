#include "MobileBackupDocument.h"

#include <QMimeDatabase>
#include <QSaveFile>

namespace brivel {

QString MobileBackupDocument::contentType()
{
    const QMimeDatabase database;
    const QList<QMimeType> candidates =
        database.mimeTypesForFileName(QStringLiteral("backup.") + fileExtension());
    for (const QMimeType &type : candidates) {
        if (type.isValid() && !type.isDefault() && type.suffixes().contains(fileExtension()))
            return type.name();
    }
    return QStringLiteral("text/plain");
}

bool MobileBackupDocument::writeTo(const QString &path) const
{
    const QByteArray bytes = fileContents();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace brivel
