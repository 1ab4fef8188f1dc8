#pragma once
// A file replaced in one step: the new content goes to a private file beside
// the target, every write, the flush to the disk and the close are checked,
// and only a copy that is complete on the disk takes the target's name. Any
// failure (a full disk, a file-size limit, an I/O error, a short write)
// removes the copy and leaves the old file as it was, byte for byte.
//
// The copy has no name until it is complete where the system allows (an
// unnamed file, named through /proc); else, and for the moment between its
// naming and its rename, it is called like the target followed by a dot and
// six letters or digits (a target's name too long for that is shortened
// first), which a store may recognise as a leftover of a crash.
//
// QSaveFile cannot be trusted with this: in Qt 6.4 its commit() can answer
// true after its last buffered write failed, and rename the short copy over
// the good file.
#include <QByteArrayView>
#include <QString>

namespace brivel {

class AtomicFile {
public:
    // Private: the new file has POSIX permissions 0600. Shared: it keeps the
    // permissions of the file it replaces, and a new one gets those the
    // umask leaves of 0666, as for any file the user saves.
    enum class Access { Private, Shared };

    // What a symbolic link at the path means. follow: its target (through
    // every link on the way, even to a file that does not exist yet) is the
    // file replaced. replace: the link itself is replaced by the new file and
    // what it pointed to is never touched, as for a file the user names in a
    // save dialog.
    enum class Links { follow, replace };

    // `path` is the file to replace.
    explicit AtomicFile(QString path, Access access = Access::Private, Links links = Links::follow);
    ~AtomicFile(); // a copy not committed is removed
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Makes the copy, with the permissions of its access.
    bool open();
    // All of `bytes`, or false.
    bool write(QByteArrayView bytes);
    // What commit() does with a file already at the path.
    enum class Existing { replace, keep };
    // Flushes the copy to the disk, closes it, renames it over the file and
    // flushes the directory. False when any step failed; before the rename
    // the copy is then gone and the file untouched. With Existing::keep a
    // file at the path (even one made meanwhile) is never replaced: the
    // commit fails and alreadyExists() says why.
    bool commit(Existing existing = Existing::replace);
    bool alreadyExists() const { return m_exists; }
    // Removes the copy; the file stays as it was.
    void cancel();

    // Why the last step failed.
    QString errorString() const { return m_error; }

private:
    bool fail(const QString &step, int error);
    bool fail(const QString &reason);
    bool giveTheCopyAName();
    bool canNameUnnamedFiles() const;
    QString copyName() const;

    QString m_target;
    Access m_access;
    QString m_directory;
    QString m_copy; // the copy's name, once it has one
    QString m_error;
    QString m_pathError; // the target could not be told (a loop of links)
    int m_fd = -1;
    qint64 m_written = 0;
    bool m_failed = false;
    bool m_exists = false;
};

} // namespace brivel
