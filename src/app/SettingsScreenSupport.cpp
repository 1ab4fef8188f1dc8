/*
 * Serves the settings screens with a voice preview and link opening. The preview goes through the
 * model's own speech controller, and a link is opened in a task that reports back only on failure.
 */
#include "SettingsScreenSupport.h"

#include "Async.h"
#include "BrivelMobileApp.h"
#include "ManualURL.h"
#include "UrlOpener.h"

#include <QPointer>
#include <QUuid>

namespace brivel {

SettingsScreenSupport::SettingsScreenSupport(QObject *parent) : QObject(parent) {}

QUrl SettingsScreenSupport::manualURL()
{
    // Strict parsing leaves a malformed address invalid instead of correcting it, and openLink()
    // ignores invalid URLs.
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

void SettingsScreenSupport::openLink(const QUrl &url)
{
    if (!url.isValid())
        return;
    BrivelMobileApp *app = BrivelMobileApp::instance();
    // An opener set in the app's environment wins; the system's is used when there is no app or
    // none is set.
    UrlOpener *opener = app && app->environment().urlOpener ? app->environment().urlOpener : UrlOpener::system();
    const QUrl target = url;
    // The task may outlast this object, so it holds its own copy of the URL and a guarded pointer.
    const QPointer<SettingsScreenSupport> self(this);
    TaskHandle handle = TaskHandle::start([opener, target, self](CancelToken) -> QCoro::Task<> {
        auto opening = opener->open(target);
        const bool opened = co_await opening;
        if (!opened && self)
            emit self->linkNotOpened(target);
    });
    handle.release();
}

} // namespace brivel
