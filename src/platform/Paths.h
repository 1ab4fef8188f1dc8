#pragma once
// Where the app keeps its files, and the platform's file protection.
#include <QByteArray>
#include <QString>

namespace brivel::paths {

// The user's "Application Support": the XDG data directory. Empty when the
// platform reports none.
QString applicationSupportDirectory();
// A private per-user directory (0700, owned by the user) that stands in when
// there is no Application Support directory; never a shared fixed path.
QString privateTemporaryDirectory();
// The shared temporary folder: $TMPDIR when it names an existing folder by
// an absolute path other than the root, else /tmp.
QString sharedTemporaryDirectory();
// The app's configuration directory ("BrivelMobile" under XDG config).
QString configDirectory();

// Creates `path` with its missing parents; every directory it creates gets
// POSIX permissions 0700. An existing directory keeps its permissions.
// Each directory made is flushed into its parent, so it outlasts a power
// cut; false also when that flush fails.
bool makePrivateDirectory(const QString &path);

// Flushes a directory's entries to the disk: 0, or the error number. A file
// system that cannot flush a directory counts as done.
int syncDirectory(const QString &path);

// Renames without ever replacing what is at `to`; false with errno set
// (EEXIST when something is there).
bool renameNoReplace(const QByteArray &from, const QByteArray &to);

// Removes the copies that AtomicFile left beside `filePath` when its process
// ended between naming a copy and renaming it over the file: regular files
// named like the file plus a dot and six letters or digits. Only safe while
// nobody is writing that file.
void removeLeftoverCopies(const QString &filePath);

} // namespace brivel::paths

namespace brivel::fileprotection {

// Data-protection classes of the phone. Linux has no counterpart: applying
// one is accepted and does nothing, so callers keep the phone's order.
enum class ProtectionClass { Complete, CompleteUntilFirstUserAuthentication };
bool apply(const QString &path, ProtectionClass protection);

} // namespace brivel::fileprotection
