#pragma once
// The workspace file: every conversation, the selection and the memory
// settings in one JSON file, "BrivelMobile/workspace-v1.json" under the
// user's data directory. Both directions pass through one normalisation that
// bounds the file (50 conversations, 2000 messages, 4000-scalar texts).
#include "Errors.h"
#include "MobileModels.h"

#include <QString>

#include <memory>
#include <optional>

namespace brivel {

class WorkspaceSaveNotifier;
class WorkspaceSaveQueue;

// Carries no message of its own for the user.
class MobileWorkspaceError : public BrivelError {
public:
    enum class Kind { unsupportedVersion, fileTooLarge };

    static MobileWorkspaceError unsupportedVersion() { return MobileWorkspaceError(Kind::unsupportedVersion); }
    static MobileWorkspaceError fileTooLarge() { return MobileWorkspaceError(Kind::fileTooLarge); }

    Kind kind() const { return m_kind; }
    QString localizedDescription() const override;

private:
    explicit MobileWorkspaceError(Kind kind) : m_kind(kind) {}
    Kind m_kind;
};

// A file-system operation of the store failed (directory, attributes, read,
// write, permissions).
class FileSystemError : public BrivelError {
public:
    enum class Operation { read, write };

    FileSystemError(Operation operation, QString path, QString reason)
        : m_operation(operation), m_path(std::move(path)), m_reason(std::move(reason))
    {
    }
    Operation operation() const { return m_operation; }
    QString path() const { return m_path; }
    QString reason() const { return m_reason; }
    QString localizedDescription() const override;

private:
    Operation m_operation;
    QString m_path;
    QString m_reason;
};

// The file as one read found it: which file it was, its size and times. A
// save replaces the file (another identity) and every write changes the
// times, so an equal stamp means the same content (but for a rewrite in
// place within the same tick of the file system's clock, which only another
// program could do).
struct MobileWorkspaceFileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const MobileWorkspaceFileStamp &) const = default;
};

// What a read ahead of load() found, off the main thread.
struct MobileWorkspaceReadAhead {
    // False: nothing usable was read (no file, or one that cannot be read
    // or decoded); load() then does its own read and handling.
    bool usable = false;
    MobileWorkspaceFileStamp stamp;
    MobileWorkspaceState state;
};

// Main thread only, but for readAhead(); no cache: the file is the only
// copy. Copies of a store share its writer thread.
class MobileWorkspaceStore {
public:
    static constexpr qint64 maximumFileSize = 33554432;
    static constexpr qsizetype maximumConversations = 50;
    static constexpr qsizetype maximumMessages = 2000;
    static constexpr qsizetype maximumMessageScalars = 4000;
    static constexpr qsizetype maximumTitleScalars = 80;
    static constexpr qsizetype maximumMemoryScalars = 4000;

    // The one store of the app, made on first use: the user's data directory,
    // or a private per-user temporary directory when there is none. Makes no
    // file.
    static MobileWorkspaceStore &shared();

    // A store under `baseDirectory` ("BrivelMobile" is added).
    explicit MobileWorkspaceStore(const QString &baseDirectory);

    // The workspace file, and the directory that holds it.
    QString stateURL() const { return m_statePath; }
    QString directoryURL() const { return m_directoryPath; }

    // Absent when there is no file; a present state is normalised. Throws
    // FileSystemError, DecodingError or MobileWorkspaceError. A file that
    // exists but cannot be used is first moved aside to a sibling named
    // "workspace-v1.json.unreadable-<UTC time>", so the next save cannot
    // overwrite the only copy of the owner's conversations.
    std::optional<MobileWorkspaceState> load() const;

    // Reads and decodes the file without changing anything on disk and
    // without touching this store: safe on any thread, on a copy of the
    // store. Never throws.
    MobileWorkspaceReadAhead readAhead() const;
    // load(), taking what `ahead` read when the file is still the one it
    // read (same stamp); otherwise the file is read again.
    std::optional<MobileWorkspaceState> load(const MobileWorkspaceReadAhead &ahead) const;

    // Writes the normalised form of `state` atomically, the file 0600 before
    // it takes its final name. Throws FileSystemError, json::EncodingError or
    // MobileWorkspaceError::fileTooLarge, with one log line that says why;
    // a failed write, flush or close leaves the old file as it was.
    void save(const MobileWorkspaceState &state) const;

    // save() on the store's one writer thread: `state` is the state of this
    // moment (its lists are shared, not copied), normalised, encoded and
    // written later, in the order handed over; a state still waiting when a
    // newer one comes is dropped, the newer holding all it had. Returns at
    // once with the serial of this save, which saveNotifier() announces on
    // this thread when the write ended (a dropped one is not announced).
    // Every load, and the end of the last copy of the store, first waits for
    // what was handed over.
    quint64 saveInBackground(MobileWorkspaceState state) const;
    // Returns when every save handed over so far is written or has failed.
    void waitForSaves() const;
    // The same, and the writer thread ends (joined) until the next save: at
    // the program's end, before its globals go.
    void finishSaves() const;
    WorkspaceSaveNotifier *saveNotifier() const;

    // Where the last load moved an unusable file; empty when none was moved.
    QString lastSetAsidePath() const { return m_lastSetAside; }

    static MobileWorkspaceState normalized(const MobileWorkspaceState &state);
    // The first `limit` Unicode scalars of `text` (the text itself when
    // shorter).
    static QString clipped(const QString &text, qsizetype limit);

private:
    std::optional<MobileWorkspaceState> loadUnguarded() const;
    static void saveUnguarded(const QString &directoryPath, const QString &statePath,
                              const MobileWorkspaceState &state);
    static void saveLogged(const QString &directoryPath, const QString &statePath, const MobileWorkspaceState &state);
    // The decoded, normalised state of `bytes` read from the file.
    static MobileWorkspaceState decodeFile(const QByteArray &bytes);
    QString setAside() const;

    QString m_directoryPath;
    QString m_statePath;
    mutable QString m_lastSetAside;
    std::shared_ptr<WorkspaceSaveQueue> m_saves;
};

} // namespace brivel
