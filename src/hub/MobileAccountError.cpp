/*
 * Supplies the fixed user-facing texts for hub link failures, passes the server's own text through
 * unchanged, and builds the time-out error with the code that isTimeout() tests for.
 */
#include "MobileAccountError.h"

namespace brivel {

QString MobileAccountError::unavailableText() { return QStringLiteral("Brivel 账户服务暂时不可用。"); }

QString MobileAccountError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::server:
        return m_text;
    case Kind::invalidAddress:
        return QStringLiteral("请输入 Mac 上 Brivel 显示的同步地址。");
    case Kind::insecureAddress:
        return QStringLiteral("非本地地址必须使用 HTTPS。");
    case Kind::invalidPairingCode:
        return QStringLiteral("配对码应为 8 位数字。");
    case Kind::badResponse:
        return QStringLiteral("Brivel 账户服务返回了无法识别的数据。");
    }
    // Reached only with a value outside the enum.
    return {};
}

HubTransportError HubTransportError::timedOut()
{
    return HubTransportError(QNetworkReply::TimeoutError, QStringLiteral("请求超时。"));
}

} // namespace brivel
