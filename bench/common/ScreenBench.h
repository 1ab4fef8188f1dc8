// What the benchmarks of the chat screen share: the offscreen platform set
// up as they time it, and the app started signed in to a hub double on a
// thread of its own.
#pragma once

#include "HubThread.h"
#include "MobileAccountController.h"
#include "MobileKeychainStore.h"
#include "ScreenRig.h"

#include <QtGlobal>

namespace brivel::bench {

// Before the application is made.
inline void useOffscreenScreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A window's update request otherwise waits a fixed 5 ms before the
    // frame is made (a display paces frames by its own refresh instead):
    // that wait is no work of the screen and is left out.
    if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
}

// A phone paired with the hub double: its session.
inline MobileAccountSession pairedPhone(HubThread &hubThread)
{
    MobileAccountSession session;
    hubThread.run([&] {
        test::HubDouble &hub = hubThread.hub();
        const test::HubDouble::Device phone = hub.addDevice(QStringLiteral("测试 iPhone"), QStringLiteral("iphone"),
                                                            MobileAccountController::capabilityList());
        session.baseURL = hub.baseUrl();
        session.token = hub.issueToken(phone.id);
        session.account = {hub.accountId(), hub.username()};
        session.device = {phone.id, phone.name, phone.kind, phone.capabilities, std::nullopt};
    });
    return session;
}

// The app started signed in with `session` over `workspace`, waiting at the
// workspace gate (the loading view shown).
inline void startAtWorkspaceGate(test::ScreenRig &rig, const MobileAccountSession &session,
                                 const QList<MobileConversation> &workspace)
{
    rig.configure = [port = session.baseURL.port()](AppEnvironment &env) { env.hub.hubPort = port; };
    rig.storeConversations(workspace);
    MobileKeychainStore(rig.accountService).save(session, MobileAccountController::sessionAccount);
    rig.setCompletedSetup(true);
    rig.start();
    rig.passLaunch();
    rig.waitForItem(QStringLiteral("loadingView"));
}

} // namespace brivel::bench
