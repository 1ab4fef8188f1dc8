/*
 * Turns exceptions into text: typed errors answer with their own localized message through a
 * virtual call, while others are logged and replaced by one generic sentence.
 */
#include "Errors.h"

#include <QDebug>

namespace brivel {

const char *BrivelError::what() const noexcept
{
    try {
        // The bytes are kept in the object, so the returned pointer holds until what() runs again
        // or the error is destroyed.
        m_what = localizedDescription().toUtf8();
    } catch (...) {
        return "error";
    }
    return m_what.constData();
}

QString DecodingError::localizedDescription() const
{
    return QStringLiteral("数据的格式不正确，无法读取。");
}

QString unexpectedErrorText() { return QStringLiteral("操作没有完成，出现了意外错误，请稍后重试。"); }

QString userFacingMessage(const std::exception &error)
{
    if (const auto *ours = dynamic_cast<const BrivelError *>(&error))
        return ours->localizedDescription();
    qWarning().noquote() << "unexpected error:" << QString::fromLocal8Bit(error.what());
    return unexpectedErrorText();
}

} // namespace brivel
