#pragma once
// The client of the hub's speech synthesis: sends a text with a voice and a
// language to "v1/speech" under the hub's base URL and returns the WAV file
// the hub answers with (Base64 in JSON).
#include "Async.h"
#include "BrivelVoicePreset.h"
#include "Errors.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <chrono>

namespace brivel {

// The hub's address and bearer token, from the signed-in session.
struct MobileVoiceHubConfiguration {
    QUrl baseURL;
    QString accessToken;
    // The base URL as the stored session writes it, when known: the address
    // rule judges this text too, since QUrl may have rewritten the host.
    QString writtenBaseURL = {};

    friend bool operator==(const MobileVoiceHubConfiguration &, const MobileVoiceHubConfiguration &) = default;
};

class MobileVoiceServiceError : public BrivelError {
public:
    enum class Code {
        unavailable,
        invalidEndpoint,
        unauthorized,
        rateLimited,
        serverUnavailable,
        invalidResponse,
        invalidAudio,
    };

    explicit MobileVoiceServiceError(Code code) : m_code(code) {}
    Code code() const { return m_code; }
    QString localizedDescription() const override { return message(m_code); }
    static QString message(Code code);

private:
    Code m_code;
};

// The request never got an answer: no connection, a dropped connection, a
// TLS failure, or the time-out. Carries no message for the user; `timedOut`
// tells a time-out apart from the other transport failures (an aborted Qt
// reply looks the same in every case).
class MobileVoiceTransportError : public std::exception {
public:
    MobileVoiceTransportError(QNetworkReply::NetworkError error, bool timedOut, QString detail)
        : m_error(error), m_timedOut(timedOut), m_detail(detail.toUtf8())
    {
    }
    QNetworkReply::NetworkError networkError() const { return m_error; }
    bool timedOut() const { return m_timedOut; }
    const char *what() const noexcept override { return m_detail.constData(); }

private:
    QNetworkReply::NetworkError m_error;
    bool m_timedOut;
    QByteArray m_detail;
};

struct MobileVoiceService {
    static constexpr std::chrono::milliseconds defaultTimeout{210'000};
    static constexpr qint64 maximumAudioBytes = 33'554'432;
    static constexpr qsizetype maximumTextCharacters = 3000;

    // The longest wait for the connection and for each further piece of the
    // answer.
    std::chrono::milliseconds timeout = defaultTimeout;

    // Main thread. The request is sent at most once (the send-once path).
    // Throws MobileVoiceServiceError, MobileVoiceTransportError,
    // or CancelledError when `token` is cancelled (which aborts the request).
    QCoro::Task<QByteArray> synthesize(QString text, BrivelVoicePreset voice,
                                       MobileVoiceHubConfiguration configuration,
                                       CancelToken token = {}) const;

    // Whether a hub address may be used for speech: https anywhere; http only
    // to a local host or a private IPv4 address of four decimal parts; never
    // with user info. The text is judged as typed; a URL by its own text
    // (synthesize also judges the configuration's written text).
    static bool isAllowedHubURL(const QString &typed);
    static bool isAllowedHubURL(const QUrl &url);
    // "RIFF" at 0 and "WAVE" at 8.
    static bool isWAVAudio(const QByteArray &bytes);
    // The speech endpoint under `baseURL` ("v1/speech" appended to its path).
    static QUrl speechURL(const QUrl &baseURL);
    // Standard Base64 with padding; any other character (white space too)
    // makes it fail.
    static std::optional<QByteArray> decodeStrictBase64(const QByteArray &text);
};

} // namespace brivel
