#pragma once
// The model file's install state as the model store keeps it, and the small
// read-only view of the store that the on-device assistant needs: the state
// before every answer and the file the engine is to load.
#include <QString>
#include <QUrl>

namespace brivel {

class LocalModelInstallState {
public:
    enum class Kind { failed, missing, downloading, ready };

    static LocalModelInstallState failed(QString message)
    {
        return LocalModelInstallState(Kind::failed, std::move(message));
    }
    static LocalModelInstallState missing() { return LocalModelInstallState(Kind::missing); }
    static LocalModelInstallState downloading() { return LocalModelInstallState(Kind::downloading); }
    static LocalModelInstallState ready() { return LocalModelInstallState(Kind::ready); }

    Kind kind() const { return m_kind; }
    bool isFailed() const { return m_kind == Kind::failed; }
    bool isMissing() const { return m_kind == Kind::missing; }
    bool isDownloading() const { return m_kind == Kind::downloading; }
    bool isReady() const { return m_kind == Kind::ready; }
    // The message for the user of a failed install; empty for other cases.
    const QString &failureMessage() const { return m_message; }

    // Same case and, for a failure, the same message.
    friend bool operator==(const LocalModelInstallState &a, const LocalModelInstallState &b)
    {
        return a.m_kind == b.m_kind && (a.m_kind != Kind::failed || a.m_message == b.m_message);
    }

private:
    explicit LocalModelInstallState(Kind kind, QString message = {})
        : m_kind(kind), m_message(kind == Kind::failed ? std::move(message) : QString())
    {
    }

    Kind m_kind;
    QString m_message;
};

// What the on-device assistant reads of the model store. The store lives on
// the main thread; both calls are made there.
class ModelStateSource {
public:
    virtual ~ModelStateSource() = default;
    virtual LocalModelInstallState state() const = 0;
    // File URL of the model the engine loads.
    virtual QUrl modelURL() const = 0;
};

} // namespace brivel
