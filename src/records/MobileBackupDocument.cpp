#include "MobileBackupDocument.h"

#include "AtomicFile.h"

#include <QMimeDatabase>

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
    // A full disk leaves the previous export as it was and answers false.
    AtomicFile file(path, AtomicFile::Access::Shared);
    return file.open() && file.write(fileContents()) && file.commit();
}

} // namespace brivel
