#pragma once
// The real app, offscreen, for screen tests and tools: its own user
// defaults, keychain services and workspace directory, a hub double on
// loopback, and a hand-moved clock for the gates' waits. Items are found by
// objectName; clicks and typing go through QTest on the window.
#include "BrivelMobileApp.h"
#include "HubDouble.h"
#include "MobileViewModel.h"
#include "MobileWorkspace.h"
#include "TestEnv.h"
#include "UserDefaults.h"

#include <QNetworkAccessManager>
#include <QProcessEnvironment>
#include <QStringList>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace brivel::test {

class ScreenRig {
public:
    ScreenRig();
    ~ScreenRig();

    // ---- what the app is made with ----------------------------------------
    ScratchDir dir;
    // The defaults file where a program started with childEnvironment()
    // finds its standard defaults.
    UserDefaults defaults{dir.file(QStringLiteral("config/BrivelMobile/defaults.json"))};
    ManualClock clock;
    QNetworkAccessManager nam;
    HubDouble hub;
    HubDouble::Device phone;
    QString accountService;
    QString cloudService;
    MobileWorkspaceStore workspace;
    // Records what the app asks to open; answers false unless told.
    ScriptedUrlOpener opener;
    // Every warning the screens' QML gave; a test that leaves any fails.
    QStringList qmlWarnings;
    // Changes to the environment before each start.
    std::function<void(AppEnvironment &)> configure;

    AppEnvironment environment();
    // For a second program started by a test: the same defaults file, and
    // a runtime directory (socketPath() there) of this rig's own.
    QProcessEnvironment childEnvironment() const;
    QString socketPath() const { return dir.file(QStringLiteral("runtime/brivel-mobile.socket")); }
    // A login as if paired in an earlier run.
    void storeSession();
    void setCompletedSetup(bool done);
    // Conversations in the workspace file, as an earlier run left them.
    void storeConversations(const QList<MobileConversation> &conversations);

    // ---- running the app ----------------------------------------------------
    // Makes the app and its window (launch screen first).
    void start();
    // Drops the window and the app the way the program ends (the screens,
    // then the work of ours on other threads, then the app); start() again
    // is a restart.
    void stop();
    BrivelMobileApp &app() const { return *m_app; }
    QQuickWindow *window() const { return m_window; }
    bool isRunning() const { return m_app != nullptr; }

    // Runs queued events and deferred deletions until nothing is left.
    void settle();
    // Lets pending yields run, then moves the clock on.
    void advance(std::chrono::milliseconds by);
    // The launch wait, then the root container.
    void passLaunch();
    // The workspace gate's wait, then its graph build.
    void passWorkspaceWait();
    // Signed in: from start() through the launch and the workspace gate to
    // the session (the first-run setup or the chat, as the flag says).
    void startSignedIn();
    // Signed in with the setup done: through the gates to the chat screen.
    void startInChat();
    // Until the chat screen's start-up sync has been taken over (or has
    // failed): its result replaces the conversation list, and with it every
    // row a screen built from the list.
    void waitForStartupSync();
    // Pairs through the login gate's form with a fresh code of the double.
    void pairThroughForm();

    // ---- finding and driving items ------------------------------------------
    // The first item of that objectName that is visible, else null.
    QQuickItem *item(const QString &objectName) const;
    // The first item of that name under `root` (itself included), visible
    // or not; and every such item, in tree order.
    static QQuickItem *descendant(QQuickItem *root, const QString &name);
    static QList<QQuickItem *> descendants(QQuickItem *root, const QString &name);
    bool isShown(const QString &objectName) const { return item(objectName) != nullptr; }
    // Waits (running events) for a visible item; fails the test otherwise.
    QQuickItem *waitForItem(const QString &objectName, int timeoutMs = 10000);
    void click(const QString &objectName);
    void clickItem(QQuickItem *item);
    // Scrolls every flickable around the item until the item shows.
    void scrollIntoView(QQuickItem *item);
    void press(QQuickItem *item);
    void release(QQuickItem *item);
    // Focuses the field, selects what it holds and types `text` over it.
    void typeInto(const QString &objectName, const QString &text);
    void typeIntoItem(QQuickItem *field, const QString &text);
    QString textOf(const QString &objectName) const;
    QVariant property(const QString &objectName, const char *name) const;

    // The gate's view model (null without one).
    MobileViewModel *viewModel() const;

    // ---- one screen on its own ------------------------------------------------
    // Shows `qml` (QML source importing Brivel) in a window of its own, with
    // `properties` given at creation; the app is started if needed. Returns
    // the root item.
    QQuickItem *showComponent(const QByteArray &qml, const QVariantMap &properties = {});

    // Renders the window to a PNG file.
    bool saveScreenshot(const QString &path);

private:
    std::unique_ptr<BrivelMobileApp> m_app;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    std::unique_ptr<QQuickWindow> m_componentWindow;
};

// A conversation of Chinese fixture messages.
MobileConversation fixtureConversation(const QString &title, const QStringList &texts, double minutesAgo);
// The largest workspace the store allows: its most conversations, sharing
// its most messages evenly, each of the longest text, newest first.
QList<MobileConversation> largestWorkspaceConversations();
// For a program started as the app in this home: a login to `hub` as if
// paired in an earlier run, where the program itself looks (the standard
// keychain service), and the first-run setup done in the standard defaults.
void signInProgramTo(HubDouble &hub);
// Where such a program draws: a name and the variables set for its start
// (an empty value removes one).
struct ProgramSurface {
    QString name;
    std::vector<std::pair<QString, QString>> environment;
};
// The software scene graph, on $DISPLAY or offscreen.
ProgramSurface softwareSurface(bool onDisplay);
// OpenGL on $DISPLAY, drawn by Mesa's software rasteriser.
ProgramSurface openGLSurface();
// This process's environment with the surface's variables.
QProcessEnvironment programEnvironment(const ProgramSurface &surface);

} // namespace brivel::test
