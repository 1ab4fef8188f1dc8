/*
 * Runs the app's real QML screens inside the test process, with the hub, clock, settings and
 * workspace replaced by objects the rig owns, and works them through real mouse and key events.
 * The stored session, setup flag and conversations have to be in place before start(), which
 * builds the app, then the engine, then the window; stop() takes them down in reverse. After that,
 * items are found by objectName among the visual children, and a wait for an item turns the event
 * loop while advance() moves the rig's own clock. Warnings from the screens are gathered through
 * one message handler shared by the rigs alive. A few free functions prepare sessions and
 * environments for the program run as a separate process.
 */
#include "ScreenRig.h"

#include "AccountControllerAdapter.h"
#include "MobileAccountController.h"
#include "MobileKeychainStore.h"
#include "MobileViewModel.h"
#include "WorkspaceGateState.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QFile>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>
#include <QUuid>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML plugin has to be named in the executable, or the linker may drop it and
// the module's import would not be found.
Q_IMPORT_QML_PLUGIN(BrivelPlugin)

namespace brivel::test {

namespace {
// The random id keeps rigs, and test processes running at the same time, from reading or deleting
// one another's keychain entries.
QString uniqueService(const char *base)
{
    return QString::fromLatin1(base) + QStringLiteral(".test-") + QUuid::createUuid().toString(QUuid::Id128);
}

// Goes depth first, a parent before its children, over visual children rather than QObject
// children. Hidden items are included; item() does the filtering.
void collect(QQuickItem *root, const QString &name, QList<QQuickItem *> &out)
{
    if (!root)
        return;
    if (root->objectName() == name)
        out.append(root);
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children)
        collect(child, name, out);
}

// isVisible() already takes hidden ancestors into account, but opacity() is the item's own value
// only, so an item inside a fully transparent parent still counts as visible here.
bool effectivelyVisible(QQuickItem *item)
{
    return item->isVisible() && item->opacity() > 0 && item->window();
}
} // namespace

// Messages lie 20 seconds apart and the update time one step after the last. Three texts with
// minutesAgo 300 give a start five hours ago, messages at 0, 20 and 40 seconds after it, and
// updatedAt at 60.
MobileConversation fixtureConversation(const QString &title, const QStringList &texts, double minutesAgo)
{
    MobileConversation conversation;
    conversation.id = QUuid::createUuid();
    conversation.title = title;
    const Date start = Date::now().addingSeconds(-minutesAgo * 60);
    conversation.createdAt = start;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        MobileMessage message;
        message.id = QUuid::createUuid();
        // Even positions are the user's, odd ones the assistant's, so texts are passed as
        // question, answer, question and so on.
        message.role = i % 2 == 0 ? MobileMessage::Role::user : MobileMessage::Role::assistant;
        message.text = texts.at(i);
        message.createdAt = start.addingSeconds(double(i) * 20);
        conversation.messages.append(message);
    }
    conversation.updatedAt = start.addingSeconds(double(texts.size()) * 20);
    return conversation;
}

QList<MobileConversation> largestWorkspaceConversations()
{
    const QString block = QStringLiteral("春眠不觉晓处处闻啼鸟夜来风雨声花落知多少");
    // The division rounds down, so one more copy makes the text at least long enough before it is
    // cut. With a limit of 50 and this block of 20 characters, 50 / 20 + 1 = 3 copies give 60, cut
    // to 50. The block has no surrogate pairs, so QString's length equals the number of scalars.
    QString text = block.repeated(MobileWorkspaceStore::maximumMessageScalars / block.size() + 1);
    text.truncate(MobileWorkspaceStore::maximumMessageScalars);
    const int conversations = int(MobileWorkspaceStore::maximumConversations);
    // Rounding down keeps the total over all conversations at or below the message limit.
    const int perConversation = int(MobileWorkspaceStore::maximumMessages) / conversations;
    const QStringList texts(perConversation, text);
    QList<MobileConversation> result;
    // The first conversation is the oldest and the last starts one hour ago, which suits
    // storeConversations, as it selects the last.
    for (int c = 0; c < conversations; ++c)
        result.append(fixtureConversation(QStringLiteral("对话 %1").arg(c + 1), texts, 60.0 * (conversations - c)));
    return result;
}

// Writes to the default keychain service and the standard settings, not to a rig's unique ones,
// because a separately started program knows only the defaults.
void signInProgramTo(HubDouble &hub)
{
    const HubDouble::Device phone = hub.addDevice(QStringLiteral("测试 iPhone"), QStringLiteral("iphone"),
                                                  MobileAccountController::capabilityList());
    MobileAccountSession session;
    session.baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(hub.port()));
    session.token = hub.issueToken(phone.id);
    session.account = {hub.accountId(), hub.username()};
    session.device = {phone.id, phone.name, phone.kind, phone.capabilities, std::nullopt};
    MobileKeychainStore(AppEnvironment().accountKeychainService).save(session, MobileAccountController::sessionAccount);
    UserDefaults::standard().setBool(BrivelMobileApp::firstRunKey, true);
}

ProgramSurface softwareSurface(bool onDisplay)
{
    return {onDisplay ? QStringLiteral("the software scene graph on the display")
                      : QStringLiteral("the software scene graph offscreen"),
            {{QStringLiteral("QT_QPA_PLATFORM"), onDisplay ? QStringLiteral("xcb") : QStringLiteral("offscreen")},
             {QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software")}}};
}

// The backend entry without a value is there to clear a software backend inherited from the
// caller, which would otherwise keep OpenGL from being used.
ProgramSurface openGLSurface()
{
    return {QStringLiteral("OpenGL on the display (Mesa's software rasteriser)"),
            {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
             {QStringLiteral("QT_QUICK_BACKEND"), QString()},
             {QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("opengl")},
             {QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1")}}};
}

QProcessEnvironment programEnvironment(const ProgramSurface &surface)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : surface.environment) {
        // An empty value stands for "unset": the inherited variable is removed instead of being
        // passed on as an empty string.
        if (value.isEmpty())
            env.remove(name);
        else
            env.insert(name, value);
    }
    return env;
}

namespace {

// The rigs alive, whose screens' warnings are gathered, and the handler
// that was there before the first.
QList<ScreenRig *> g_watchingRigs;
QtMessageHandler g_earlierHandler = nullptr;

// A warning of the QML engine or of a screen's code: its category is the
// engine's, or its text names a QML file of the app.
bool isQmlWarning(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Debug and info output is let through ungathered, so console.log in a screen does not fail a
    // test.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return false;
    // The category pointer can be null, and a QLatin1String needs a string to compare.
    const QLatin1String category(context.category ? context.category : "");
    return category.startsWith(QLatin1String("qt.qml")) || category == QLatin1String("qml")
           || category == QLatin1String("js") || text.contains(QLatin1String(".qml:"));
}

void gatherQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (isQmlWarning(type, context, text)) {
        // A message does not tell which rig's screen caused it, so all rigs alive receive it.
        for (ScreenRig *rig : std::as_const(g_watchingRigs))
            rig->qmlWarnings.append(text);
    }
    // Passed on whether gathered or not, so the usual log output stays as it was.
    if (g_earlierHandler)
        g_earlierHandler(type, context, text);
}

} // namespace

ScreenRig::ScreenRig()
    : phone(), accountService(uniqueService("local.brivel.mobile.account")),
      cloudService(uniqueService("local.brivel.mobile.cloud-api")), workspace(dir.path())
{
    // Only the first rig installs the handler. A second installation would return
    // gatherQmlWarnings itself as the earlier handler, and each message would then call it without
    // end.
    if (g_watchingRigs.isEmpty())
        g_earlierHandler = qInstallMessageHandler(gatherQmlWarnings);
    g_watchingRigs.append(this);
    if (!hub.listen(0))
        qFatal("hub double cannot listen");
    QDir().mkpath(dir.file(QStringLiteral("runtime")));
    // A runtime directory is expected to be open to its owner alone; childEnvironment() hands this
    // one out as XDG_RUNTIME_DIR.
    QFile::setPermissions(dir.file(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                   | QFileDevice::ExeOwner);
    // The style must be chosen before any QML that uses Qt Quick Controls is loaded and cannot
    // change later, so the static makes this happen once per process, at the first rig.
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        return true;
    }();
    Q_UNUSED(styled);
    phone = hub.addDevice(QStringLiteral("测试 iPhone"), QStringLiteral("iphone"),
                          MobileAccountController::capabilityList());
}

ScreenRig::~ScreenRig()
{
    // The app goes first, since it holds pointers to the rig's clock, settings, network manager
    // and workspace.
    stop();
    hub.releaseAll();
    QCoreApplication::processEvents();
    // An exception leaving a destructor would end the process, so a failed deletion is ignored.
    try {
        MobileKeychainStore(accountService).deleteItem(MobileAccountController::sessionAccount);
    } catch (...) {
    }
    g_watchingRigs.removeAll(this);
    if (g_watchingRigs.isEmpty())
        qInstallMessageHandler(g_earlierHandler);
    // Any warning of the screens (a binding loop, a deprecated handler, a
    // type error) fails the test that showed them.
    if (QTest::currentTestFunction() && !qmlWarnings.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("QML warnings:\n") + qmlWarnings.join(QLatin1Char('\n'))), __FILE__, __LINE__);
}

AppEnvironment ScreenRig::environment()
{
    AppEnvironment env;
    // These are pointers to members of the rig, which therefore has to outlive the app made from
    // them.
    env.defaults = &defaults;
    env.clock = &clock;
    env.urlSession = &nam;
    env.workspaceStore = &workspace;
    env.accountKeychainService = accountService;
    env.cloudKeychainService = cloudService;
    env.hub.hubPort = hub.port();
    env.modelStore.modelsDirectory = dir.file(QStringLiteral("Models"));
    // No mirror outside this machine: port 9 on loopback refuses at once.
    LocalModelDescriptor descriptor = LocalModelDescriptor::phoneText();
    descriptor.downloadURLs = {QUrl(QStringLiteral("http://127.0.0.1:9/models/none.gguf"))};
    env.modelDescriptor = descriptor;
    env.urlOpener = &opener;
    // Runs last so that a test can replace any of the values set above.
    if (configure)
        configure(env);
    return env;
}

QProcessEnvironment ScreenRig::childEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.file(QStringLiteral("runtime")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// The token is issued for the phone registered in the constructor, and the session names the same
// device id. Call it before start(), as startSignedIn() does.
void ScreenRig::storeSession()
{
    MobileAccountSession session;
    session.baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(hub.port()));
    session.token = hub.issueToken(phone.id);
    session.account = {hub.accountId(), hub.username()};
    session.device = {phone.id, phone.name, phone.kind, phone.capabilities, std::nullopt};
    MobileKeychainStore(accountService).save(session, MobileAccountController::sessionAccount);
}

void ScreenRig::setCompletedSetup(bool done)
{
    // Undoing removes the key rather than storing false, which leaves the settings as on a first
    // run.
    if (done)
        defaults.setBool(BrivelMobileApp::firstRunKey, true);
    else
        defaults.remove(BrivelMobileApp::firstRunKey);
}

void ScreenRig::storeConversations(const QList<MobileConversation> &conversations)
{
    MobileWorkspaceState state;
    state.version = 1;
    state.conversations = conversations;
    // With an empty list there is no last element to read, and the selection stays unset.
    if (!conversations.isEmpty())
        state.selectedConversationID = conversations.last().id;
    state.memoryEnabled = true;
    workspace.save(state);
}

void ScreenRig::start()
{
    // A second call does nothing, so a test may start the rig itself and still use
    // showComponent().
    if (m_app)
        return;
    m_app = std::make_unique<BrivelMobileApp>(environment());
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_window = m_app->load(*m_engine);
    if (!m_window)
        qFatal("the screens failed to load");
    if (!QTest::qWaitForWindowExposed(m_window))
        qWarning("window not exposed");
    settle();
}

// May be called more than once: the destructor calls it again after a test has. The component
// window goes before the engine that created its content, and the engine before the app its
// screens use. The settle between them lets deferred deletions run while the app still exists.
void ScreenRig::stop()
{
    m_componentWindow.reset();
    m_engine.reset();
    m_window = nullptr;
    settle();
    // As the program ends: the work of ours on other threads ends first.
    if (m_app)
        m_app->finishBackgroundWork();
    m_app.reset();
    settle();
}

void ScreenRig::settle()
{
    for (int round = 0; round < 8; ++round) {
        // processEvents() does not carry out deleteLater() when called outside a running event
        // loop, so these deletions are sent explicitly. Handling one event may post others, hence
        // several rounds, bounded at about 5 ms each.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void ScreenRig::advance(std::chrono::milliseconds by)
{
    // Settling first lets pending events set their timers on the rig's clock before it jumps;
    // settling again delivers what the jump set off.
    settle();
    clock.advance(by);
    settle();
}

void ScreenRig::passLaunch()
{
    // The screen must be up before the clock moves, so that the wait being skipped has begun.
    waitForItem(QStringLiteral("launchScreen"));
    advance(BrivelMobileApp::launchWait);
    // On failure the macro returns from this function only, so a caller such as startSignedIn()
    // still goes on to its next step.
    QTRY_VERIFY_WITH_TIMEOUT(!isShown(QStringLiteral("launchScreen")), 5000);
}

void ScreenRig::passWorkspaceWait()
{
    waitForItem(QStringLiteral("loadingView"));
    advance(BrivelMobileApp::workspaceWait);
    QTRY_VERIFY_WITH_TIMEOUT(!isShown(QStringLiteral("loadingView")), 5000);
}

void ScreenRig::startSignedIn()
{
    storeSession();
    start();
    passLaunch();
    passWorkspaceWait();
}

void ScreenRig::startInChat()
{
    setCompletedSetup(true);
    startSignedIn();
    waitForItem(QStringLiteral("rootView"));
}

void ScreenRig::waitForStartupSync()
{
    // An empty sync task alone could also mean that the sync has not begun; the page request shows
    // that it has.
    QTRY_VERIFY_WITH_TIMEOUT(hub.requestCount(HubDouble::Route::ConversationPage) > 0 && viewModel()
                                 && viewModel()->syncTask().isEmpty(),
                             10000);
    settle();
}

void ScreenRig::pairThroughForm()
{
    // waitForItem() has already recorded the failure, so leaving quietly is enough.
    if (!waitForItem(QStringLiteral("loginGate")))
        return;
    typeInto(QStringLiteral("hubAddressField"), QStringLiteral("127.0.0.1"));
    typeInto(QStringLiteral("pairingCodeField"), hub.issuePairingCode());
    click(QStringLiteral("pairButton"));
}

QQuickItem *ScreenRig::descendant(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = descendant(child, name))
            return found;
    }
    return nullptr;
}

QList<QQuickItem *> ScreenRig::descendants(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    collect(root, name, found);
    return found;
}

// Several items may share a name, some of them hidden, so the first visible one wins, with the
// app's window searched before the component window.
QQuickItem *ScreenRig::item(const QString &objectName) const
{
    QList<QQuickItem *> found;
    if (m_window)
        collect(m_window->contentItem(), objectName, found);
    if (m_componentWindow)
        collect(m_componentWindow->contentItem(), objectName, found);
    for (QQuickItem *candidate : found) {
        if (effectivelyVisible(candidate))
            return candidate;
    }
    return nullptr;
}

QQuickItem *ScreenRig::waitForItem(const QString &objectName, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (QQuickItem *found = item(objectName))
            return found;
        // Runs the event loop in real time, so screens can load meanwhile; the rig's clock stands
        // still.
        QTest::qWait(5);
    }
    // qFail() records the failure but does not leave the test function. The caller gets null,
    // which clickItem() and typeIntoItem() accept.
    QTest::qFail(qPrintable(QStringLiteral("no visible item \"%1\"").arg(objectName)), __FILE__, __LINE__);
    return nullptr;
}

void ScreenRig::scrollIntoView(QQuickItem *target)
{
    // Flickables may be nested, so all ancestors are visited, innermost first.
    for (QQuickItem *parent = target->parentItem(); parent; parent = parent->parentItem()) {
        if (!parent->inherits("QQuickFlickable"))
            continue;
        QQuickItem *content = parent->property("contentItem").value<QQuickItem *>();
        if (!content)
            continue;
        const QRectF box = target->mapRectToItem(content, QRectF(0, 0, target->width(), target->height()));
        const qreal top = parent->property("contentY").toReal();
        const qreal height = parent->height();
        // Both sides are in content coordinates. With contentY 100 and a height of 400, the view
        // shows 100 to 500: a box from 560 to 600 moves contentY to 200, and one starting at 50
        // moves it to 50. Setting contentY is not held to the scroll range; unreachableControls()
        // is what checks that.
        if (box.top() < top)
            parent->setProperty("contentY", box.top());
        else if (box.bottom() > top + height)
            parent->setProperty("contentY", box.bottom() - height);
        // The next flickable outwards must be measured with the target at its new place.
        settle();
    }
}

void ScreenRig::clickItem(QQuickItem *target)
{
    if (!target)
        return;
    scrollIntoView(target);
    const QPoint point = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    // The event goes to the window, not to the item, so whatever lies on top at that point
    // receives it, as with a real pointer.
    QTest::mouseClick(target->window(), Qt::LeftButton, Qt::NoModifier, point);
    settle();
}

// Unlike clickItem(), this neither scrolls nor settles and needs a non-null target already in
// view, so that a test can look at the held state before release().
void ScreenRig::press(QQuickItem *target)
{
    const QPoint point = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QTest::mousePress(target->window(), Qt::LeftButton, Qt::NoModifier, point);
}

void ScreenRig::release(QQuickItem *target)
{
    const QPoint point = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QTest::mouseRelease(target->window(), Qt::LeftButton, Qt::NoModifier, point);
}

void ScreenRig::click(const QString &objectName)
{
    clickItem(waitForItem(objectName));
}

void ScreenRig::typeInto(const QString &objectName, const QString &text)
{
    typeIntoItem(waitForItem(objectName), text);
}

void ScreenRig::typeIntoItem(QQuickItem *field, const QString &text)
{
    if (!field)
        return;
    clickItem(field);
    field->forceActiveFocus();
    // Selecting all and deleting first makes the text replace the old content instead of adding to
    // it.
    QTest::keyClick(field->window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field->window(), Qt::Key_Delete);
    // One key event per character, carrying the character as its text,
    // as a keyboard or an input method delivers it.
    for (const QChar ch : text) {
        // The second half of a surrogate pair was already sent along with the first.
        if (ch.isLowSurrogate())
            continue;
        // The loop variable is a reference into the text, so its address gives the index. For a
        // letter, an emoji and a letter, four code units in all, index 1 sends two units, index 2
        // is skipped, and three key presses result.
        const qsizetype at = &ch - text.constData();
        const QString typed = ch.isHighSurrogate() ? text.mid(at, 2) : QString(ch);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, typed);
        QGuiApplication::sendEvent(field->window(), &press);
        QGuiApplication::sendEvent(field->window(), &release);
    }
    settle();
}

QString ScreenRig::textOf(const QString &objectName) const
{
    QQuickItem *found = item(objectName);
    // A missing item and an empty text both give an empty string; use item() to tell them apart.
    return found ? found->property("text").toString() : QString();
}

QVariant ScreenRig::property(const QString &objectName, const char *name) const
{
    QQuickItem *found = item(objectName);
    return found ? found->property(name) : QVariant();
}

MobileViewModel *ScreenRig::viewModel() const
{
    if (!m_window)
        return nullptr;
    const auto gates = m_window->findChildren<WorkspaceGateState *>();
    // A gate without a model is passed over, so the result is null until one holds a model.
    for (WorkspaceGateState *gate : gates) {
        if (gate->model())
            return gate->model();
    }
    return nullptr;
}

QQuickItem *ScreenRig::showComponent(const QByteArray &qml, const QVariantMap &properties)
{
    if (!m_app)
        start();
    QQmlComponent component(m_engine.get());
    // The URL places the snippet in the app module's folder, so it can use the components beside
    // it by name without an import.
    component.setData(qml, QUrl(QStringLiteral("qrc:/qt/qml/Brivel/ScreenRigComponent.qml")));
    if (!component.isReady()) {
        qWarning().noquote() << component.errorString();
        // "X is not a type" hides the error inside X.qml: show that too.
        static const QRegularExpression notAType(QStringLiteral("(\\w+) is not a type"));
        // For "Foo is not a type" this captures Foo and loads Foo.qml by itself, which brings out
        // the error inside it.
        const QRegularExpressionMatch match = notAType.match(component.errorString());
        if (match.hasMatch()) {
            QQmlComponent inner(m_engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Brivel/%1.qml").arg(match.captured(1))));
            qWarning().noquote() << inner.errorString();
        }
        return nullptr;
    }
    QObject *object = component.createWithInitialProperties(properties, m_engine->rootContext());
    if (!object) {
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    auto *root = qobject_cast<QQuickItem *>(object);
    // Something that is not an item, such as a window, cannot be placed in the component window,
    // so it is deleted here, where it still has no owner.
    if (!root) {
        delete object;
        return nullptr;
    }
    m_componentWindow = std::make_unique<QQuickWindow>();
    m_componentWindow->resize(390, 844);
    root->setParentItem(m_componentWindow->contentItem());
    // setParentItem() only makes it show; this parent gives ownership to the window, so the item
    // is deleted with it.
    root->setParent(m_componentWindow.get());
    root->setWidth(390);
    root->setHeight(844);
    m_componentWindow->show();
    if (!QTest::qWaitForWindowExposed(m_componentWindow.get()))
        qWarning("component window not exposed");
    settle();
    return root;
}

bool ScreenRig::saveScreenshot(const QString &path)
{
    // A component on show takes precedence over the app's own window.
    QQuickWindow *target = m_componentWindow ? m_componentWindow.get() : m_window;
    if (!target)
        return false;
    settle();
    const QImage image = target->grabWindow();
    return !image.isNull() && image.save(path);
}

} // namespace brivel::test
