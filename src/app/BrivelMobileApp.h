#pragma once
// The app: what the whole run shares (the user defaults, the clock, the
// shared network manager, the one account controller that the root
// container makes), the window, the URLs it is opened with and the
// first-run flag. Screens reach it as the QML singleton BrivelApp.
#include "Async.h"
#include "LocalModelDescriptor.h"
#include "LocalModelStore.h"
#include "MobileAccountController.h"
#include "MobileSpeechController.h"
#include "MobileVoiceCallController.h"
#include "MobileVoiceService.h"
#include "StartupTimeline.h"
#include "UrlOpener.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QJSEngine;
class QNetworkAccessManager;
class QQmlApplicationEngine;
class QQmlEngine;


namespace brivel {

class AccountControllerAdapter;
class IncomingURLs;
class SingleInstance;
class MobileWorkspaceStore;
class UserDefaults;

// What the app takes from its surroundings. The defaults are the real ones;
// tests and tools replace them.
struct AppEnvironment {
    UserDefaults *defaults = nullptr;                 // null: UserDefaults::standard()
    Clock *clock = nullptr;                           // null: Clock::system()
    QNetworkAccessManager *urlSession = nullptr;      // null: the app's own
    MobileWorkspaceStore *workspaceStore = nullptr;   // null: MobileWorkspaceStore::shared()
    QString accountKeychainService = QStringLiteral("local.brivel.mobile.account");
    QString cloudKeychainService = QStringLiteral("local.brivel.mobile.cloud-api");
    HubLinkOptions hub;
    LocalModelStore::Options modelStore;
    // The downloadable model; absent: the built-in one.
    std::optional<LocalModelDescriptor> modelDescriptor;
    // The shared application's "open this URL"; null: UrlOpener::system().
    UrlOpener *urlOpener = nullptr;
    // The view model's speech controller: its hub client and audio
    // platform; absent: the real ones.
    std::optional<MobileVoiceService> voiceService;
    std::optional<MobileSpeechController::Platform> speechPlatform;
    // The microphone, recogniser and clock of each voice call; absent: the
    // machine's own, on the app's clock.
    std::optional<MobileVoiceCallController::Platform> voiceCallPlatform;
};

class BrivelMobileApp : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BrivelApp)
    QML_SINGLETON
    Q_PROPERTY(brivel::AccountControllerAdapter *account READ account NOTIFY accountChanged)
    Q_PROPERTY(bool hasCompletedSetup READ hasCompletedSetup NOTIFY hasCompletedSetupChanged)
    Q_PROPERTY(int launchWaitMilliseconds READ launchWaitMilliseconds CONSTANT)

public:
    static inline const QString firstRunKey = QStringLiteral("hasCompletedMobileFirstRunSetupV2");
    static constexpr std::chrono::milliseconds launchWait{300};
    static constexpr std::chrono::milliseconds workspaceWait{150};

    // Not default-constructible, so that QML takes the one instance from create().
    explicit BrivelMobileApp(AppEnvironment environment, QObject *parent = nullptr);
    ~BrivelMobileApp() override;

    // The app of this process (the QML singleton hands it out).
    static BrivelMobileApp *instance();
    static BrivelMobileApp *create(QQmlEngine *, QJSEngine *);

    const AppEnvironment &environment() const { return m_environment; }
    UserDefaults &defaults() const { return *m_environment.defaults; }
    Clock *clock() const { return m_environment.clock; }

    // Loads the screens into `engine` and returns the window (null when the
    // QML failed to load). The engine gets the symbol images and fonts.
    QQuickWindow *load(QQmlApplicationEngine &engine);
    QQuickWindow *window() const { return m_window; }
    // Shows the window and brings it to the front.
    Q_INVOKABLE void raise();
    // A named point of the start-up road (see timeline()).
    Q_INVOKABLE void mark(const QString &name) { m_timeline.mark(name); }

    // The root container's account controller, made on the first call (the
    // container asks once, when it first shows) and kept for the run.
    Q_INVOKABLE brivel::AccountControllerAdapter *makeAccountController();
    AccountControllerAdapter *account() const { return m_account; }
    MobileAccountController *accountController() const { return m_controller.get(); }

    int launchWaitMilliseconds() const { return int(launchWait.count()); }
    bool hasCompletedSetup() const;
    Q_INVOKABLE void completeFirstRun();

    // Asks the URL opener for this app's page in the system settings; does
    // nothing when the platform has none. The outcome is not looked at.
    Q_INVOKABLE void openApplicationSettings();

    // Every URL the app is opened with. Held until a chat screen is ready
    // for them, then handed over in order.
    void openURLs(const QList<QUrl> &urls);
    QList<QUrl> pendingURLs() const { return m_pendingURLs; }
    void setURLReceiver(IncomingURLs *receiver);
    // Later starts of the program reach this app through `instance`: each
    // raises the window and hands over its URLs, and the chat screen, when
    // up, takes the intents' requests.
    void attach(SingleInstance &instance);
    void clearURLReceiver(IncomingURLs *receiver);

    StartupTimeline &timeline() { return m_timeline; }

    // At the end of the run, once the screens are gone: the view models
    // they let go of are deleted, and the work of ours on other threads
    // (the pool's tasks, stopped voice-call decoding, the save writer) is
    // finished and joined. The last saves are then on the disk.
    void finishBackgroundWork();

signals:
    void accountChanged();
    void hasCompletedSetupChanged();
    // A URL reached the app (before it is handed to a chat screen).
    void urlReceived(const QUrl &url);

private:
    void deliverPendingURLs();
    void watchFirstFrames();
    void writeStartupMarks() const;

    AppEnvironment m_environment;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    std::unique_ptr<MobileAccountController> m_controller;
    AccountControllerAdapter *m_account = nullptr;
    QPointer<QQuickWindow> m_window;
    QList<QUrl> m_pendingURLs;
    QPointer<IncomingURLs> m_receiver;
    StartupTimeline m_timeline;
};

} // namespace brivel
