#include "BrivelMobileApp.h"

#include "AccountControllerAdapter.h"
#include "AccessibleStates.h"
#include "AppFonts.h"
#include "AtomicFile.h"
#include "IncomingURLs.h"
#include "MobileWorkspace.h"
#include "SendOnceHttp.h"
#include "SingleInstance.h"
#include "SymbolImageProvider.h"
#include "ThreadCheck.h"
#include "ThumbnailImageProvider.h"
#include "UserDefaults.h"
#include "WhisperSpeechRecognizer.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace brivel {

namespace {
BrivelMobileApp *g_instance = nullptr;
} // namespace

BrivelMobileApp::BrivelMobileApp(AppEnvironment environment, QObject *parent)
    : QObject(parent), m_environment(std::move(environment))
{
    // defaults() and clock() hand these pointers out unchecked, so the gaps must be filled before
    // anything else uses the environment.
    if (!m_environment.defaults)
        m_environment.defaults = &UserDefaults::standard();
    if (!m_environment.clock)
        m_environment.clock = Clock::system();
    if (!m_environment.urlOpener)
        m_environment.urlOpener = UrlOpener::system();
    if (!m_environment.urlSession) {
        // Owned here only when none was passed in; a manager from the caller stays the caller's.
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_environment.urlSession = m_ownNetwork.get();
    }
    g_instance = this;
}

BrivelMobileApp::~BrivelMobileApp()
{
    // Quitting: the last saves reach the disk before the program ends.
    (m_environment.workspaceStore ? *m_environment.workspaceStore : MobileWorkspaceStore::shared()).waitForSaves();
    if (g_instance == this)
        g_instance = nullptr;
    m_account = nullptr;
    m_controller.reset();
}

BrivelMobileApp *BrivelMobileApp::instance() { return g_instance; }

void BrivelMobileApp::finishBackgroundWork()
{
    assertOnThread(this, "BrivelMobileApp::finishBackgroundWork");
    // A deleted view model may let go of objects that are deleted later
    // in turn; a few rounds take them all.
    for (int round = 0; round < 4; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThreadPool::globalInstance()->waitForDone();
    WhisperSpeechRecognizer::waitForStoppedTasks();
    (m_environment.workspaceStore ? *m_environment.workspaceStore : MobileWorkspaceStore::shared()).finishSaves();
}

BrivelMobileApp *BrivelMobileApp::create(QQmlEngine *, QJSEngine *)
{
    Q_ASSERT(g_instance);
    // Without this the QML engine could take the object as its own and delete it, although C++
    // code owns it.
    QJSEngine::setObjectOwnership(g_instance, QJSEngine::CppOwnership);
    return g_instance;
}

QQuickWindow *BrivelMobileApp::load(QQmlApplicationEngine &engine)
{
    fonts::applyAppFont();
    installAccessibleStates();
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    engine.addImageProvider(QStringLiteral("thumbnail"), new ThumbnailImageProvider);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Brivel/Main.qml")));
    const QList<QObject *> roots = engine.rootObjects();
    m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    // Once the launch screen is up and waiting, so that the chat screen's
    // first requests do not wait for libcurl on the main thread, and its
    // loading does not hold up the first frame either (safe from the
    // render thread).
    if (m_window) {
        connect(m_window, &QQuickWindow::frameSwapped, this, [] { SendOnceHttp::prepare(); },
                Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
        watchFirstFrames();
    }
    return m_window;
}

void BrivelMobileApp::watchFirstFrames()
{
    // The first frame of all (the launch screen) and the first one whose
    // scene was synchronised once the chat screen's graph was built (the
    // gate builds the chat screen in the same step that marks graph.end),
    // each marked when it was swapped, which is when the owner sees it. The
    // swap may come on the render thread: it reads only the flags and the
    // timeline's clock there, and hands the marks to this thread.
    struct Watch {
        std::atomic<bool> chatBuilt{false};
        int marked = 0; // frames marked: touched on the swapping thread only
        QMetaObject::Connection synchronizing, swapped;
    };
    auto watch = std::make_shared<Watch>();
    watch->synchronizing = connect(
        m_window, &QQuickWindow::beforeSynchronizing, this,
        [this, watch] {
            // This thread's marks can be read here: it waits while the scene
            // is synchronised.
            if (!watch->chatBuilt.load() && m_timeline.at(QStringLiteral("graph.end")) >= 0)
                watch->chatBuilt.store(true);
        },
        Qt::DirectConnection);
    watch->swapped = connect(
        m_window, &QQuickWindow::frameSwapped, this,
        [this, watch] {
            const qint64 at = m_timeline.elapsed();
            QStringList names;
            if (watch->marked == 0) {
                names.append(QStringLiteral("frame.first"));
                watch->marked = 1;
            }
            if (watch->marked == 1 && watch->chatBuilt.load()) {
                names.append(QStringLiteral("chat.frame"));
                watch->marked = 2;
            }
            if (names.isEmpty())
                return;
            QMetaObject::invokeMethod(
                this,
                [this, watch, names, at] {
                    for (const QString &name : names)
                        m_timeline.markAt(name, at);
                    if (names.contains(QStringLiteral("chat.frame"))) {
                        disconnect(watch->synchronizing);
                        disconnect(watch->swapped);
                        writeStartupMarks();
                    }
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

void BrivelMobileApp::writeStartupMarks() const
{
    // For the start-up benchmark, which starts the program itself and reads
    // the marks from the file it names.
    const QString path = qEnvironmentVariable("BRIVEL_STARTUP_MARKS");
    if (path.isEmpty())
        return;
    AtomicFile file(path);
    if (!file.open() || !file.write(m_timeline.text()) || !file.commit())
        qWarning("the start-up marks could not be written to %s", qPrintable(path));
}

void BrivelMobileApp::raise()
{
    if (!m_window)
        return;
    // show() may change the window state, so a window already on screen skips it and stays
    // maximized or full screen.
    if (m_window->visibility() == QWindow::Minimized || !m_window->isVisible())
        m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

AccountControllerAdapter *BrivelMobileApp::makeAccountController()
{
    if (!m_controller) {
        m_controller = std::make_unique<MobileAccountController>(
            MobileKeychainStore(m_environment.accountKeychainService), m_environment.urlSession, defaults(), clock(),
            m_environment.hub);
        // The pointer is set before the signal, so a handler that reads account() gets the new
        // adapter.
        m_account = AccountControllerAdapter::of(m_controller.get());
        emit accountChanged();
    }
    return m_account;
}

bool BrivelMobileApp::hasCompletedSetup() const { return defaults().boolValue(firstRunKey); }

void BrivelMobileApp::completeFirstRun()
{
    // Read before the write, so the signal goes out only on the change from false to true.
    const bool was = hasCompletedSetup();
    defaults().setBool(firstRunKey, true);
    if (!was)
        emit hasCompletedSetupChanged();
}

void BrivelMobileApp::openApplicationSettings()
{
    const std::optional<QUrl> url = m_environment.urlOpener->appSettingsURL();
    if (!url)
        return;
    // The task captures the opener and a copy of the URL rather than this app object.
    UrlOpener *opener = m_environment.urlOpener;
    const QUrl target = *url;
    TaskHandle handle = TaskHandle::start([opener, target](CancelToken) -> QCoro::Task<> {
        co_await opener->open(target);
    });
    handle.release();
}

void BrivelMobileApp::openURLs(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        // Queued before the signal, so a handler of urlReceived already finds the URL in
        // pendingURLs().
        m_pendingURLs.append(url);
        emit urlReceived(url);
    }
    deliverPendingURLs();
}

void BrivelMobileApp::setURLReceiver(IncomingURLs *receiver)
{
    m_receiver = receiver;
    deliverPendingURLs();
}

void BrivelMobileApp::attach(SingleInstance &instance)
{
    connect(&instance, &SingleInstance::activated, this, [this](const QList<QUrl> &urls) {
        raise();
        openURLs(urls);
        // The later start may have run an intent. A chat screen that is up
        // takes its request now; otherwise it waits in the defaults for the
        // chat screen's start-up, which reads the same entries.
        if (m_receiver)
            m_receiver->deliverHandOff();
    });
}

void BrivelMobileApp::clearURLReceiver(IncomingURLs *receiver)
{
    // A screen that closes after its successor has registered must not unhook the successor.
    if (m_receiver == receiver)
        m_receiver = nullptr;
}

void BrivelMobileApp::deliverPendingURLs()
{
    // Each URL leaves the queue before it is delivered, so a nested call cannot deliver it twice.
    // The receiver is checked again on each pass because a delivery may clear it; the remaining
    // URLs then wait for the next one.
    while (m_receiver && !m_pendingURLs.isEmpty())
        m_receiver->deliver(m_pendingURLs.takeFirst());
}

} // namespace brivel
