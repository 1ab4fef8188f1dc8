#include "Errors.h"

namespace brivel {

const char *BrivelError::what() const noexcept
{
    try {
        m_what = localizedDescription().toUtf8();
    } catch (...) {
        return "error";
    }
    return m_what.constData();
}

QString DecodingError::localizedDescription() const
{
    return QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
}

} // namespace brivel
