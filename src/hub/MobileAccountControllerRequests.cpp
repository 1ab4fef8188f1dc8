// The request layer: one hub request sent once, its answer checked and
// its failure turned into the account error the screens show.
#include "MobileAccountController_p.h"

#include "DeviceInfo.h"
#include "HubAddress.h"
#include "SendOnceHttp.h"

#include <QJsonArray>
#include <QNetworkReply>

#include <algorithm>

namespace brivel {

using namespace account;

namespace {

// A token goes into a header line as it stands: no control character (CR
// and LF among them) and no DEL.
bool isSendableToken(const QString &token)
{
    return std::none_of(token.cbegin(), token.cend(),
                        [](QChar ch) { return ch.unicode() < 0x20 || ch.unicode() == 0x7F; });
}

} // namespace

QCoro::Task<QByteArray> MobileAccountController::send(QString path, QByteArray method, std::optional<QByteArray> body,
                                                      std::optional<QString> token, QUrl baseURL, CancelToken cancel)
{
    // A session read back from storage is outside input: the token goes
    // only over https or to a local host, whatever the stored URL says.
    if (token && !hub::mayCarryToken(baseURL))
        throw MobileAccountError::insecureAddress();
    // The token comes from the hub or from storage: a line break or other
    // control character in it would add headers of its own to the request.
    if (token && !isSendableToken(*token))
        throw MobileAccountError::badResponse();
    const QUrl reference(path, QUrl::StrictMode);
    if (path.isEmpty() || !reference.isValid())
        throw MobileAccountError::invalidAddress();
    const QUrl url = baseURL.resolved(reference);
    if (!url.isValid() || url.isRelative())
        throw MobileAccountError::invalidAddress();

    SendOnceRequest request;
    request.method = method;
    request.url = url;
    // Redirects are answered, not followed (the send-once path never follows
    // one): following one would carry the Authorization header to wherever
    // the hub points.
    request.headers.append({QByteArray("Accept"), QByteArray("application/json")});
    if (body)
        request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    if (token)
        request.headers.append({QByteArray("Authorization"), "Bearer " + token->toUtf8()});
    request.body = std::move(body);
    request.idleTimeout = m_options.requestTimeout;
    request.maximumBodyBytes = maximumAnswerBytes;

    SendOnceResponse answer;
    try {
        answer = co_await SendOnceHttp::send(std::move(request), cancel);
    } catch (const HttpTransportError &error) {
        if (error.timedOut())
            throw HubTransportError::timedOut();
        // Something answered, but not in HTTP.
        if (error.networkError() == QNetworkReply::ProtocolFailure)
            throw MobileAccountError::badResponse();
        throw HubTransportError(error.networkError(), error.description());
    }
    if (answer.bodyCutOff)
        throw MobileAccountError::badResponse();
    if (answer.status >= 200 && answer.status <= 299)
        co_return answer.body;
    throw MobileAccountError::server(
        hub::decodeErrorText(answer.body).value_or(MobileAccountError::unavailableText()));
}

QCoro::Task<hub::EmptyResponse> MobileAccountController::upload(MobileSyncConversation conversation, QString path,
                                                                QByteArray method, QString token, QUrl baseURL,
                                                                CancelToken cancel)
{
    // The largest conversation takes longer to encode than a frame lasts.
    std::function<QByteArray()> encode = [conversation = std::move(conversation)] {
        return json::encode(conversation, json::DateForm::Iso8601);
    };
    auto encoding = runInPoolRethrowing<QByteArray>(std::move(encode));
    const QByteArray body = co_await encoding;
    const QByteArray answer = co_await send(std::move(path), std::move(method), body, std::move(token),
                                            std::move(baseURL), std::move(cancel));
    co_return hub::decodeResponse<hub::EmptyResponse>(answer);
}

QCoro::Task<hub::MobilePairResponse> MobileAccountController::redeem(QString code, QUrl baseURL, CancelToken cancel)
{
    const QJsonObject body{
        {QStringLiteral("code"), code},
        {QStringLiteral("deviceName"), device::deviceName()},
        {QStringLiteral("deviceKind"), QStringLiteral("iphone")},
        {QStringLiteral("capabilities"), QJsonArray::fromStringList(capabilityList())},
    };
    const QByteArray answer = co_await send(QStringLiteral("/v1/pairing-codes/redeem"), "POST",
                                            QJsonDocument(body).toJson(QJsonDocument::Compact), std::nullopt,
                                            std::move(baseURL), std::move(cancel));
    hub::MobilePairResponse pair = hub::decodeResponse<hub::MobilePairResponse>(answer);
    // Refused before anything is stored: no later request could carry it.
    if (!isSendableToken(pair.token))
        throw MobileAccountError::badResponse();
    co_return pair;
}

} // namespace brivel
