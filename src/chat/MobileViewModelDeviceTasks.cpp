// Device tasks from the paired computer as the view model handles them.
#include "MobileViewModel.h"

namespace brivel {

// Mirrors the account controller's pending task for the confirmation sheet.
// Running confirmed or trusted tasks at once is filled in next with the
// device-task work.
void MobileViewModel::handlePendingTask(const std::optional<MobileDeviceTask> &task) { setPendingDeviceTask(task); }

} // namespace brivel
