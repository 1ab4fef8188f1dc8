#pragma once
// Facts about this device that the app asks the platform for.
#include <QString>

namespace brivel::device {

// Active processor count; a test may override it.
int activeProcessorCount();
void setActiveProcessorCountOverride(int count); // 0 clears

// The device name sent to the hub when pairing: the host name unless
// overridden (BRIVEL_DEVICE_NAME, or setDeviceNameOverride).
QString deviceName();
void setDeviceNameOverride(const QString &name); // empty clears

} // namespace brivel::device
