/*
 * Resolves the processor count and device name by trying process-wide overrides first, then the
 * system, with a fallback so that neither result is zero or empty.
 */
#include "DeviceInfo.h"

#include <QHostInfo>
#include <QThread>

namespace brivel::device {

namespace {
int g_processorOverride = 0;
QString g_nameOverride;
} // namespace

int activeProcessorCount()
{
    if (g_processorOverride > 0)
        return g_processorOverride;
    return std::max(1, QThread::idealThreadCount());
}

// Negative counts become 0, so -2 clears the override just as 0 does.
void setActiveProcessorCountOverride(int count) { g_processorOverride = std::max(0, count); }

QString deviceName()
{
    if (!g_nameOverride.isEmpty())
        return g_nameOverride;
    const QString fromEnv = qEnvironmentVariable("BRIVEL_DEVICE_NAME");
    if (!fromEnv.isEmpty())
        return fromEnv;
    const QString host = QHostInfo::localHostName();
    return host.isEmpty() ? QStringLiteral("Linux") : host;
}

void setDeviceNameOverride(const QString &name) { g_nameOverride = name; }

} // namespace brivel::device
