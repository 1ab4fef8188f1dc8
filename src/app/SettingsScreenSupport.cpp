#include "SettingsScreenSupport.h"

#include "Async.h"
#include "BrivelMobileApp.h"
#include "ManualURL.h"
#include "UrlOpener.h"

#include <QUuid>

namespace brivel {

SettingsScreenSupport::SettingsScreenSupport(QObject *parent) : QObject(parent) {}

QUrl SettingsScreenSupport::manualURL()
{
    return QUrl(QStringLiteral(BRIVEL_MANUAL_URL), QUrl::StrictMode);
}

MobileMessage SettingsScreenSupport::previewMessage(const Date &now)
{
    MobileMessage message;
    message.id = QUuid::createUuid();
    message.role = MobileMessage::Role::assistant;
    message.text = previewText;
    message.createdAt = now;
    return message;
}

void SettingsScreenSupport::previewVoice(MobileViewModel *model) const
{
    if (!model || !model->speech())
        return;
    model->speech()->toggleSpeaking(previewMessage(model->now()), model->selectedVoiceIdentifier());
}

void SettingsScreenSupport::openLink(const QUrl &url) const
{
    if (!url.isValid())
        return;
    BrivelMobileApp *app = BrivelMobileApp::instance();
    UrlOpener *opener = app && app->environment().urlOpener ? app->environment().urlOpener : UrlOpener::system();
    const QUrl target = url;
    TaskHandle handle = TaskHandle::start([opener, target](CancelToken) -> QCoro::Task<> {
        co_await opener->open(target);
    });
    handle.release();
}

} // namespace brivel
