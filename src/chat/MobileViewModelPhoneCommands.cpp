// Phone action tokens carried out for the conversation asked.
#include "MobileViewModel.h"

namespace brivel {

// Filled in next with the phone-action router: until then no token is known.
bool MobileViewModel::performPhoneCommand(const std::optional<QString> &, const QUuid &) { return false; }

} // namespace brivel
