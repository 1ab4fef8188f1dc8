#pragma once
// Errors of the hub link. Each case of MobileAccountError carries the text the
// account screens show; HubTransportError stands for the platform's own
// transport failures (no route, time-out, refused connection) and keeps the
// platform's description.
#include "Errors.h"

#include <QNetworkReply>
#include <QString>

namespace brivel {

class MobileAccountError : public BrivelError {
public:
    enum class Kind { server, invalidAddress, insecureAddress, invalidPairingCode, badResponse };

    static MobileAccountError server(QString text) { return MobileAccountError(Kind::server, std::move(text)); }
    static MobileAccountError invalidAddress() { return MobileAccountError(Kind::invalidAddress); }
    static MobileAccountError insecureAddress() { return MobileAccountError(Kind::insecureAddress); }
    static MobileAccountError invalidPairingCode() { return MobileAccountError(Kind::invalidPairingCode); }
    static MobileAccountError badResponse() { return MobileAccountError(Kind::badResponse); }

    Kind kind() const { return m_kind; }
    // The hub's own text for `server`; empty otherwise.
    QString serverText() const { return m_text; }
    QString localizedDescription() const override;

    // Shown for a failed answer whose body carries no readable error.
    static QString unavailableText();

private:
    explicit MobileAccountError(Kind kind, QString text = {}) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    QString m_text;
};

class HubTransportError : public BrivelError {
public:
    HubTransportError(QNetworkReply::NetworkError code, QString description)
        : m_code(code), m_description(std::move(description)) {}
    static HubTransportError timedOut();
    QNetworkReply::NetworkError code() const { return m_code; }
    bool isTimeout() const { return m_code == QNetworkReply::TimeoutError; }
    QString localizedDescription() const override { return m_description; }

private:
    QNetworkReply::NetworkError m_code;
    QString m_description;
};

} // namespace brivel
