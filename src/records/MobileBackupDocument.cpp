/*
 * Picks the content type for the export's extension and writes the export's bytes through an
 * AtomicFile, reporting success only when open, write and commit have all succeeded.
 */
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
        // A default type, or one that does not list the extension among its suffixes, is passed
        // over, so the loop can end without a match.
        if (type.isValid() && !type.isDefault() && type.suffixes().contains(fileExtension()))
            return type.name();
    }
    return QStringLiteral("text/plain");
}

bool MobileBackupDocument::writeTo(const QString &path, Existing existing, bool *existed) const
{
    if (existed)
        *existed = false;
    // Private whatever the umask, and whatever the file it replaces had.
    AtomicFile file(path, AtomicFile::Access::Private, AtomicFile::Links::replace);
    if (!file.open() || !file.write(fileContents()))
        return false;
    if (file.commit(existing == Existing::replace ? AtomicFile::Existing::replace : AtomicFile::Existing::keep))
        return true;
    if (existed)
        *existed = file.alreadyExists();
    return false;
}

} // namespace brivel
