// Every screen as a screen reader meets it, through Qt's own accessibility
// interfaces: each visible text is in the tree (as an element of its own or
// inside the control or message it belongs to), the screens carry their
// labels, roles and states, a Press on any button does what its click does,
// a message is one element wherever it is scrolled, and the chat behind an
// open sheet is not shown.
#include "Accessibility.h"
#include "ChatRig.h"
#include "AccountControllerAdapter.h"
#include "Presentations.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace brivel;
using namespace brivel::test;

namespace {

// Builds a message with a new id and the current time, for screens that append to a running chat
// instead of loading stored conversations.
MobileMessage message(MobileMessage::Role role, const QString &text)
{
    return MobileMessage{QUuid::createUuid(), role, text, Date::now(), std::nullopt};
}

// An answer of many paragraphs: the list shows it in many rows.
QString longAnswer()
{
    // The scrolling test relies on this length: it requires the spoken text to exceed 4000
    // characters and the message to take at least three rows. Shortening the paragraphs or their
    // number can break those two checks.
    QStringList paragraphs;
    for (int i = 1; i <= 40; ++i)
        paragraphs.append(QStringLiteral("第 %1 段：").arg(i)
                          + presentations::repeated(QStringLiteral("这是一个很长的回答，里面有很多句子和细节。"), 120));
    return paragraphs.join(QLatin1Char('\n'));
}

// The screens, each raised in the real window and settled.
using Raise = std::function<void(ChatRig &)>;

// Until the presentation is fully open and the chat behind it has given
// way to its picture; fails the test when either does not happen.
void waitOpened(ChatRig &rig, const char *presentation)
{
    // The root view holds each presentation in a property of that name. A failed check here only
    // returns from this function, not from the test that called it, which is why the tests ask
    // currentTestFailed() after raising a screen.
    QObject *popup = rig.item(QStringLiteral("rootView"))->property(presentation).value<QObject *>();
    QVERIFY2(popup, presentation);
    // The 30000 milliseconds are an upper limit, not a delay: the check is repeated and goes on as
    // soon as the presentation reports that it is open.
    QTRY_VERIFY2_WITH_TIMEOUT(popup->property("opened").toBool(), presentation, 30000);
    // And the chat behind it has given way to its live picture.
    QQuickItem *still = ScreenRig::descendant(rig.item(QStringLiteral("rootView")), QStringLiteral("coveredChatScreen"));
    // The picture is looked up once, after opening. When there is no such item the wait is
    // skipped, so this function alone does not prove that the chat is covered; a test further down
    // does.
    if (still)
        QTRY_VERIFY2_WITH_TIMEOUT(still->property("shown").toBool(), presentation, 30000);
    rig.settle();
}

// Each function takes an unstarted rig and brings it to one screen, and the tests look it up by
// name. The map sorts its keys, so test rows come in alphabetical order, not in the order written
// here. A name missing from the map yields an empty function, and calling that throws.
const QMap<QString, Raise> &screens()
{
    static const QMap<QString, Raise> all = {
        {QStringLiteral("login"),
         [](ChatRig &rig) {
             rig.start();
             rig.passLaunch();
             rig.waitForItem(QStringLiteral("pairButton"));
         }},
        {QStringLiteral("firstRun"),
         [](ChatRig &rig) {
             // The setup mark is cleared before the start, so that the signed-in app stops at the
             // first-run page instead of going on to the chat.
             rig.setCompletedSetup(false);
             rig.startSignedIn();
             rig.waitForItem(QStringLiteral("enterButton"));
         }},
        {QStringLiteral("chatWelcome"), [](ChatRig &rig) { rig.startInChat(); }},
        {QStringLiteral("chatMessages"),
         [](ChatRig &rig) {
             // Two texts make one question and one answer, in that order. The labels test expects
             // exactly these words with the speaker in front, and the history test expects a count
             // of two messages.
             rig.storeConversations({fixtureConversation(QStringLiteral("周末计划"),
                                                         {QStringLiteral("周末去哪里？"), QStringLiteral("去西湖走走。")}, 5)});
             rig.startInChat();
             rig.waitForItem(QStringLiteral("messageList"));
         }},
        {QStringLiteral("history"),
         [](ChatRig &rig) {
             rig.storeConversations({fixtureConversation(QStringLiteral("周末计划"),
                                                         {QStringLiteral("周末去哪里？"), QStringLiteral("去西湖走走。")}, 5)});
             rig.startInChat();
             // History and settings are opened by flags of the view model, while the cloud API,
             // computer control and voice call screens are opened by properties of the root view.
             // The press tests below read the same two places.
             rig.viewModel()->setIsShowingHistory(true);
             waitOpened(rig, "historySheet");
         }},
        {QStringLiteral("settings"),
         [](ChatRig &rig) {
             rig.startInChat();
             rig.viewModel()->setIsShowingSettings(true);
             waitOpened(rig, "settingsSheet");
         }},
        {QStringLiteral("cloudAPI"),
         [](ChatRig &rig) {
             rig.startInChat();
             rig.item(QStringLiteral("rootView"))->setProperty("isShowingCloudAPI", true);
             waitOpened(rig, "cloudAPISheet");
         }},
        {QStringLiteral("computerControl"),
         [](ChatRig &rig) {
             rig.startInChat();
             rig.item(QStringLiteral("rootView"))->setProperty("isShowingComputerControl", true);
             waitOpened(rig, "computerControlSheet");
         }},
        {QStringLiteral("voiceCall"),
         [](ChatRig &rig) {
             rig.startInChat();
             rig.item(QStringLiteral("rootView"))->setProperty("isShowingVoiceCall", true);
             waitOpened(rig, "voiceCallCover");
             rig.waitForItem(QStringLiteral("voiceCallTitle"));
         }},
        {QStringLiteral("deviceTask"),
         [](ChatRig &rig) {
             rig.startInChat();
             // A task of the hub double's Mac, polled as any task is.
             rig.hub.addTask(rig.phone.id, QStringLiteral("pending_confirmation"), QStringLiteral("new_chat"), 0, {});
             MobileViewModel *model = rig.viewModel();
             // Moves the rig on by one poll interval at a time until the view model holds the
             // task, at most 40 times. If the task does not arrive, the loop just ends and the
             // wait for the sheet below reports the failure.
             for (int i = 0; i < 40 && !model->pendingDeviceTask(); ++i)
                 rig.advance(model->accountController()->options().pollInterval);
             waitOpened(rig, "deviceTaskSheet");
         }},
        // The short notice after sharing, over the chat.
        {QStringLiteral("copied"),
         [](ChatRig &rig) {
             rig.storeConversations({fixtureConversation(QStringLiteral("分享"),
                                                         {QStringLiteral("问题"), QStringLiteral("可以分享的回答")}, 5)});
             rig.startInChat();
             rig.waitForItem(QStringLiteral("messageList"));
             // Row 1 is the answer: both messages are short and take one row each, so row 0 is the
             // question. The share button is searched within that row.
             rig.clickItem(ChatRig::descendant(rig.row(1), QStringLiteral("shareButton")));
             rig.waitForItem(QStringLiteral("shareNotice"));
         }},
        // While saves fail (a file stands where the workspace folder goes).
        {QStringLiteral("saveFailure"),
         [](ChatRig &rig) {
             // The file is put in place before the app starts, so the workspace folder cannot be
             // created at all. It is closed at once, which also makes sure its content is written
             // out.
             QFile blocker(rig.workspace.directoryURL());
             QVERIFY(blocker.open(QIODevice::WriteOnly) && blocker.write("in the way") > 0);
             blocker.close();
             rig.startInChat();
             MobileViewModel *model = rig.viewModel();
             model->append(message(MobileMessage::Role::user, QStringLiteral("第一条")), model->selectedConversationID());
             // Appending triggers a save that runs on its own, so its failure is awaited before
             // the notice is looked for.
             rig.workspace.waitForSaves();
             rig.waitForItem(QStringLiteral("saveFailureNotice"));
         }},
        {QStringLiteral("about"),
         [](ChatRig &rig) {
             rig.startInChat();
             rig.viewModel()->setIsShowingSettings(true);
             waitOpened(rig, "settingsSheet");
             QQuickItem *link = rig.waitForItem(QStringLiteral("aboutLink"));
             // The link sits down in the settings form, and a click goes to the item's place on
             // screen, so it is scrolled into view first.
             rig.scrollIntoView(link);
             rig.clickItem(link);
             QQuickItem *about = rig.waitForItem(QStringLiteral("aboutView"));
             // Until the settings' stack has finished pushing it.
             QQuickItem *stack = about ? about->parentItem() : nullptr;
             // The stack is recognised by its "busy" property, because the page need not be its
             // direct child. The climb passes every ancestor without that property and ends with
             // null if there is none, which the check below turns into a failure.
             while (stack && stack->metaObject()->indexOfProperty("busy") < 0)
                 stack = stack->parentItem();
             QVERIFY(stack);
             // While a page is being pushed, the old and the new one are both on screen, and a
             // test would read the texts of both.
             QTRY_VERIFY_WITH_TIMEOUT(!stack->property("busy").toBool(), 30000);
             rig.settle();
         }},
    };
    return all;
}

// Every visible item of the window with a text of its own, in tree order.
void visibleTexts(QQuickItem *item, const QRectF &window, QList<QQuickItem *> &into)
{
    // A hidden or almost transparent item is left out with everything inside it, because its
    // opacity applies to its children as well.
    if (!item->isVisible() || item->opacity() <= 0.01)
        return;
    // A Text to which QML adds properties gets a generated class name such as "QQuickText_QML_7",
    // and a plain one is "QQuickText". The underscore in the prefix keeps QQuickTextInput and
    // QQuickTextEdit out.
    const QString className = QString::fromLatin1(item->metaObject()->className());
    const bool isText = className.startsWith(QLatin1String("QQuickText_")) || className == QLatin1String("QQuickText");
    if (isText && !item->property("text").toString().trimmed().isEmpty()) {
        // The box is compared in scene coordinates, so texts scrolled out of the window are not
        // demanded, while one that shows only in part still is. Clipping by a parent inside the
        // window is not taken into account.
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (box.intersects(window) && item->width() > 0 && item->height() > 0)
            into.append(item);
    }
    // Children are visited even when the item itself was outside the window or was a text, since a
    // child may lie elsewhere.
    for (QQuickItem *child : item->childItems())
        visibleTexts(child, window, into);
}

// Roles whose name may speak for the texts inside them. Dialog is left out on purpose of the climb
// in unreadText: a dialog contains everything on its sheet, and its title would otherwise be
// compared with every text in it.
bool isControlRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ListItem:
    case QAccessible::MenuItem:
    case QAccessible::ComboBox:
    case QAccessible::Link:
    case QAccessible::StaticText:
    case QAccessible::Heading:
        return true;
    default:
        return false;
    }
}

// The text without the chevrons that only point (a back arrow, a row that
// opens a page).
QString letters(QString text)
{
    // Removes the two single angle marks, then trims and folds white space, so "‹ 设置" becomes
    // "设置". A text made of nothing but such a mark becomes empty and is not checked.
    text.remove(QChar(0x2039));
    text.remove(QChar(0x203A));
    return text.simplified();
}

// Texts the screens show but that a screen reader is told otherwise, as the
// screens are specified: the local-run badge.
const QStringList spokenOtherwise = {QStringLiteral("本机")};

// Empty when the text is read out: by an element of its own with that
// name, or inside the name of the control or message it belongs to.
QString unreadText(QQuickItem *text)
{
    // Returns a description of the problem, not a bool, so the test can list all unread texts at
    // once. It first climbs from the text to the nearest control that could speak for it, and only
    // if there is none searches the whole window.
    const QString shown = letters(text->property("text").toString());
    if (shown.isEmpty() || spokenOtherwise.contains(shown))
        return {};
    for (QQuickItem *item = text; item; item = item->parentItem()) {
        QAccessibleInterface *element = QAccessible::queryAccessibleInterface(item);
        if (!element || !isControlRole(element->role()))
            continue;
        // Name and description are joined, so a text counts as read when the control carries it in
        // either of the two.
        const QString name = element->text(QAccessible::Name) + element->text(QAccessible::Description);
        // The second comparison is for the text's own element. A text "a\nb" is shown here as "a
        // b", which its raw name does not contain, but folding the name in the same way makes them
        // equal.
        if (name.contains(shown) || (item == text && letters(name) == shown))
            return {};
        // The first enclosing control decides. If it leaves the text out, that is the answer, and
        // controls further up are not asked. The text's own element with a different name does not
        // end the climb.
        if (item != text)
            return QStringLiteral("\"%1\" is read as \"%2\"").arg(shown, name);
    }
    // A row of a long message: the message is read whole by one of its rows.
    for (QAccessibleInterface *element : a11y::showingTree(text->window())) {
        // Only one row of a long message carries the message's name, so the text of another row is
        // found by searching the elements of the window for one that contains it.
        if (element->role() == QAccessible::StaticText && element->text(QAccessible::Name).contains(shown))
            return {};
    }
    return QStringLiteral("\"%1\" is not in the tree").arg(shown);
}

// The element of that name and role that a screen reader reaches (in view,
// or in a part of a scroll view it can scroll to).
QAccessibleInterface *element(ChatRig &rig, const QString &name, QAccessible::Role role)
{
    // The name must match in full, and the first match in tree order wins. Elements that are
    // merely off screen are accepted, invisible ones are not. Without a match the result is null,
    // which callers have to check.
    for (QAccessibleInterface *found : a11y::tree(rig.window())) {
        if (!found->state().invisible && found->role() == role && found->text(QAccessible::Name) == name)
            return found;
    }
    return nullptr;
}

} // namespace

// Each test function builds its own rig, so every data row starts a new app, and nothing pressed
// or typed in one row is seen by another. Functions ending in _data supply the rows for the test
// of the same name.
class TestAppAccessibility : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every data row, so it runs before that row's rig exists.
    void init() { a11y::expose(); }

    // ---- every text in the tree ---------------------------------------------

    void everyVisibleTextIsInTheTree_data()
    {
        QTest::addColumn<QString>("screen");
        for (const QString &screen : screens().keys())
            QTest::newRow(qPrintable(screen)) << screen;
    }

    // Collects the visible texts of a screen and asks for each one whether a screen reader gets to
    // hear it. New screens in the map are covered without any change here.
    void everyVisibleTextIsInTheTree()
    {
        QFETCH(QString, screen);
        ChatRig rig;
        screens().value(screen)(rig);
        // A check that fails while the screen is being raised leaves only that inner function.
        // Without this return the test would go on with a half-open screen and report misleading
        // failures.
        if (QTest::currentTestFailed())
            return;
        a11y::expose();
        rig.settle();
        QList<QQuickItem *> texts;
        visibleTexts(rig.window()->contentItem(), QRectF(0, 0, rig.window()->width(), rig.window()->height()), texts);
        // Without any text the loop below would find nothing wrong, and an empty window would
        // pass.
        QVERIFY(!texts.isEmpty());
        QStringList unread;
        for (QQuickItem *text : std::as_const(texts)) {
            const QString problem = unreadText(text);
            if (!problem.isEmpty())
                unread.append(problem);
        }
        // All unread texts are reported together with the tree as it stands, so one run shows
        // everything that is missing from a screen.
        QVERIFY2(unread.isEmpty(), qPrintable(unread.join(QLatin1Char('\n')) + QStringLiteral("\n--- tree:\n")
                                              + a11y::dump(rig.window())));
    }

    // ---- the Parts' labels ----------------------------------------------------

    void theScreensCarryTheirLabels_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        // "", "checked", "unchecked": the state asked for;
        // controls must also offer Press.
        QTest::addColumn<QString>("state");
        const int button = QAccessible::Button, text = QAccessible::StaticText, heading = QAccessible::Heading,
                  row = QAccessible::ListItem, dialog = QAccessible::Dialog, toggle = QAccessible::CheckBox;
        // Screen and state names are plain ASCII, but the labels are Chinese and must be read as
        // UTF-8. The row's name is made of screen and label, so the dialog and the heading of the
        // same title share a row name and differ only in their role.
        const auto add = [](const char *screen, const char *name, int role, const char *state = "") {
            QTest::addRow("%s %s", screen, name) << QString::fromLatin1(screen) << QString::fromUtf8(name) << role
                                                 << QString::fromLatin1(state);
        };
        add("login", "欢迎使用 Brivel", heading);
        add("login", "登录后才能进入 Brivel", text);
        add("login", "在 Mac 版生成 8 位配对码，再连接同一所有者账户。无需用户名，端口固定为 8766。", text);
        add("login", "登录并配对此 iPhone", button);
        add("firstRun", "进入 Brivel", button);
        add("chatWelcome", "对话记录", button);
        add("chatWelcome", "在线 API：本地", button);
        add("chatWelcome", "连接电脑", button);
        add("chatWelcome", "Brivel 在这台 iPhone 本地运行", text);
        add("chatWelcome", "设置", button);
        add("chatWelcome", "新对话", heading);
        add("chatWelcome", "今天想做什么？", text);
        add("chatWelcome", "Brivel 完全在这台 iPhone 本地回答。", text);
        add("chatWelcome", "跨设备聊天已连接", text);
        add("chatWelcome", "快捷开始", text);
        add("chatWelcome", "解释一道数学题", button);
        add("chatWelcome", "新建对话", button);
        add("chatWelcome", "添加照片", button);
        add("chatWelcome", "语音通话", button);
        add("chatWelcome", "回答模式：正常回答", button);
        add("chatWelcome", "发送", button);
        add("chatWelcome", "联网搜索", toggle, "unchecked");
        add("chatWelcome", "深度思考", toggle, "unchecked");
        add("chatMessages", "周末计划", heading);
        // A message is named with its speaker in front, so the same words would be told apart when
        // said by the other side. The scrolling test finds answers by the prefix used in the next
        // line.
        add("chatMessages", "你：周末去哪里？", text);
        add("chatMessages", "Brivel：去西湖走走。", text);
        add("chatMessages", "朗读", button);
        add("chatMessages", "分享回答", button);
        add("chatMessages", "重新生成", button);
        add("history", "对话记录", dialog);
        add("history", "Brivel", heading);
        // This row is the control that starts a conversation, not a stored one: the press test
        // expects one more conversation after it. The stored one is the row that follows.
        add("history", "新对话", row);
        add("history", "周末计划", row);
        // The number comes from the fixture above, which holds one question and one answer. Adding
        // a text there changes this label.
        add("history", "2 条消息", text);
        add("history", "完成", button);
        add("history", "放大", button);
        add("settings", "设置", dialog);
        add("settings", "设置", heading);
        add("settings", "完成", button);
        add("cloudAPI", "在线 API", dialog);
        add("computerControl", "连接电脑", dialog);
        add("computerControl", "连接电脑", heading);
        add("voiceCall", "Brivel 语音通话", dialog);
        add("voiceCall", "Brivel 语音通话", heading);
        add("voiceCall", "关闭语音通话", button);
        add("voiceCall", "暂时没有可用的麦克风", text);
        add("voiceCall", "我会自动听取并回答", text);
        add("voiceCall", "静音", button);
        add("deviceTask", "电脑请求手机执行任务", dialog);
        add("deviceTask", "电脑请求手机执行任务", heading);
        add("deviceTask", "拒绝", button);
        add("deviceTask", "仅这一次", button);
        add("deviceTask", "始终允许这台电脑", button);
        add("about", "认识这个应用", heading);
    }

    void theScreensCarryTheirLabels()
    {
        QFETCH(QString, screen);
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QString, state);
        ChatRig rig;
        screens().value(screen)(rig);
        if (QTest::currentTestFailed())
            return;
        // The role travels through the data table as an int and is turned back here. It is needed
        // besides the name, because 设置 is the name of both the sheet and its heading.
        QAccessibleInterface *found = element(rig, name, QAccessible::Role(role));
        QVERIFY2(found, qPrintable(QStringLiteral("no showing element \"%1\" of role %2 in:\n").arg(name).arg(role)
                                   + a11y::dump(rig.window())));
        const QAccessible::State states = found->state();
        if (state == QLatin1String("checked") || state == QLatin1String("unchecked")) {
            // An element that cannot be checked would also report "not checked", so "unchecked" is
            // accepted only from one that is checkable. Rows with an empty state skip this part.
            QVERIFY(states.checkable);
            QCOMPARE(bool(states.checked), state == QLatin1String("checked"));
        }
        if (role == QAccessible::Button || role == QAccessible::ListItem || role == QAccessible::CheckBox) {
            QVERIFY(found->actionInterface());
            // Exactly one press action is required: none would leave the control unusable, and two
            // would offer the user the same action twice.
            QCOMPARE(found->actionInterface()->actionNames().count(QAccessibleActionInterface::pressAction()), 1);
        }
        // A control's label is its own: no child of it is a focusable
        // element without a name.
        for (int i = 0; role == QAccessible::Button && i < found->childCount(); ++i) {
            QAccessibleInterface *child = found->child(i);
            QVERIFY2(!(child->state().focusable && child->text(QAccessible::Name).isEmpty()),
                     qPrintable(a11y::describe(child)));
        }
    }

    // ---- Press does what a click does ----------------------------------------

    // Every button of every screen: its Press clicks it exactly once.
    void aPressOnAnyButtonClicksIt_data()
    {
        QTest::addColumn<QString>("screen");
        for (const QString &screen : screens().keys())
            QTest::newRow(qPrintable(screen)) << screen;
    }

    // Works in two rounds. The first raises the screen once and lists what can be pressed; the
    // second raises it anew for every entry and presses that one, since a press may close the
    // screen or change the others.
    void aPressOnAnyButtonClicksIt()
    {
        QFETCH(QString, screen);
        // The pressable elements of the screen, by name and occurrence.
        QList<QPair<QString, int>> pressable;
        {
            ChatRig rig;
            screens().value(screen)(rig);
            if (QTest::currentTestFailed())
                return;
            QMap<QString, int> seen;
            for (QAccessibleInterface *found : a11y::tree(rig.window())) {
                QAccessibleActionInterface *actions = found->actionInterface();
                // (Qt Quick here reports no disabled state: a disabled
                // control is known by its item.)
                if (found->state().invisible || !actions
                    || !actions->actionNames().contains(QAccessibleActionInterface::pressAction())
                    || !found->object()->property("enabled").toBool())
                    continue;
                const QString name = found->text(QAccessible::Name);
                // Names can repeat, so each entry also carries how many of that name came before
                // it. Two buttons both called 朗读 are listed as (朗读, 0) and (朗读, 1).
                pressable.append({name, seen[name]++});
            }
        }
        // A screen on which nothing can be pressed fails here, as the loop below would have
        // nothing to check.
        QVERIFY(!pressable.isEmpty());
        QStringList unanswered;
        for (const auto &[name, occurrence] : std::as_const(pressable)) {
            ChatRig rig;
            screens().value(screen)(rig);
            if (QTest::currentTestFailed())
                return;
            QAccessibleInterface *target = nullptr;
            int index = 0;
            for (QAccessibleInterface *found : a11y::tree(rig.window())) {
                if (found->state().invisible || !found->object()->property("enabled").toBool())
                    continue;
                // The counter stands last in the condition and so moves only for elements that
                // passed everything before it. For occurrence 1 the first match compares 0 and is
                // passed over, and the second compares 1 and is taken.
                if (found->text(QAccessible::Name) == name && found->actionInterface()
                    && found->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction())
                    && index++ == occurrence) {
                    target = found;
                    break;
                }
            }
            QVERIFY2(target, qPrintable(name));
            QObject *object = target->object();
            // The spy needs a signal clicked() without arguments. Elements without one are left
            // out of the count here.
            if (object->metaObject()->indexOfSignal("clicked()") < 0)
                continue; // not a button of the toolkit: its own row below
            // The spy is set up before the press and read after the screen has settled, so both a
            // missing click and a second, late one are noticed.
            QSignalSpy clicks(object, SIGNAL(clicked()));
            QVERIFY(a11y::press(target));
            rig.settle();
            if (clicks.count() != 1)
                unanswered.append(QStringLiteral("\"%1\" clicked %2 times").arg(name).arg(clicks.count()));
        }
        QVERIFY2(unanswered.isEmpty(), qPrintable(unanswered.join(QLatin1Char('\n'))));
    }

    // What the Press does, for the controls whose effect the screens name.
    void aPressDoesWhatTheClickDoes_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("effect");
        const int button = QAccessible::Button, row = QAccessible::ListItem, toggle = QAccessible::CheckBox;
        // The last column is a keyword, not a text from the screen. The test uses it to choose
        // what to prepare before the press and what to check afterwards, so a new keyword needs a
        // branch there.
        const auto add = [](const char *screen, const char *name, int role, const char *effect) {
            QTest::addRow("%s %s", screen, name) << QString::fromLatin1(screen) << QString::fromUtf8(name) << role
                                                 << QString::fromLatin1(effect);
        };
        add("login", "登录并配对此 iPhone", button, "signedIn");
        add("firstRun", "进入 Brivel", button, "chat");
        add("chatWelcome", "对话记录", button, "history");
        add("chatWelcome", "设置", button, "settings");
        add("chatWelcome", "在线 API：本地", button, "cloudAPI");
        add("chatWelcome", "连接电脑", button, "computerControl");
        add("chatWelcome", "语音通话", button, "voiceCall");
        add("chatWelcome", "解释一道数学题", button, "draft");
        add("chatWelcome", "新建对话", button, "newConversation");
        add("chatWelcome", "联网搜索", toggle, "webSearch");
        add("chatWelcome", "深度思考", toggle, "deepThinking");
        add("chatWelcome", "发送", button, "sent");
        add("chatWelcome", "添加照片", button, "attachMenu");
        add("history", "新对话", row, "newConversationClosesHistory");
        // This name is not looked up as written. The test replaces it with the title of whichever
        // of its two conversations is not being shown.
        add("history", "(the other conversation)", row, "chosen");
        add("history", "完成", button, "historyClosed");
        add("history", "放大", button, "grown");
        add("settings", "完成", button, "settingsClosed");
        add("voiceCall", "关闭语音通话", button, "voiceCallClosed");
        add("voiceCall", "静音", button, "muted");
        add("deviceTask", "拒绝", button, "rejected");
    }

    // Runs in four steps: raise and prepare the screen, note the values from before, press the
    // element, and check the effect the row names.
    void aPressDoesWhatTheClickDoes()
    {
        QFETCH(QString, screen);
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QString, effect);
        ChatRig rig;
        if (effect == QLatin1String("chosen")) {
            // A second conversation, newer, is the one shown; the row opens the other.
            rig.storeConversations({fixtureConversation(QStringLiteral("今天"), {QStringLiteral("你好")}, 1),
                                    fixtureConversation(QStringLiteral("周末计划"), {QStringLiteral("周末去哪里？")}, 5)});
            rig.startInChat();
            rig.viewModel()->setIsShowingHistory(true);
            waitOpened(rig, "historySheet");
        } else {
            screens().value(screen)(rig);
        }
        // Signing in needs a hub address and a code that the hub double has just issued, so both
        // are typed before the press. The press itself is the only thing that starts the pairing.
        if (effect == QLatin1String("signedIn")) {
            rig.typeInto(QStringLiteral("hubAddressField"), QStringLiteral("127.0.0.1"));
            rig.typeInto(QStringLiteral("pairingCodeField"), rig.hub.issuePairingCode());
        } else if (effect == QLatin1String("sent")) {
            // The draft is given to the view model, and the screen is allowed to settle so that
            // the send button takes notice before it is pressed.
            rig.viewModel()->setDraft(QStringLiteral("你好"));
            rig.settle();
        }
        // On the login screen there may be no view model yet, so the two values from before fall
        // back to zero and a null id. The effects that use the model belong to screens where it
        // exists.
        MobileViewModel *model = rig.viewModel();
        QQuickItem *root = rig.item(QStringLiteral("rootView"));
        const int conversationsBefore = model ? model->conversations().size() : 0;
        const QUuid selectedBefore = model ? model->selectedConversationID() : QUuid();

        QString targetName = name;
        if (effect == QLatin1String("chosen")) {
            // The target is worked out from what is really shown: with 今天 open the row 周末计划 is
            // pressed, otherwise 今天. This way the press has to change the selection.
            targetName = model->currentConversation().title == QLatin1String("今天") ? QStringLiteral("周末计划")
                                                                                   : QStringLiteral("今天");
        }
        // The element is looked up after the preparation, because typing and settling may change
        // the tree.
        QAccessibleInterface *target = element(rig, targetName, QAccessible::Role(role));
        QVERIFY2(target, qPrintable(a11y::dump(rig.window())));
        QVERIFY(a11y::press(target));
        rig.settle();

        if (effect == QLatin1String("signedIn")) {
            // Effects that finish on their own time, such as pairing with the hub or opening a
            // menu, are awaited with the repeating checks. The others must hold as soon as the
            // screen has settled.
            QTRY_VERIFY(rig.app().account()->isSignedIn());
        } else if (effect == QLatin1String("chat")) {
            QTRY_VERIFY(rig.defaults.boolValue(QStringLiteral("hasCompletedMobileFirstRunSetupV2")));
        } else if (effect == QLatin1String("history")) {
            QVERIFY(model->isShowingHistory());
        } else if (effect == QLatin1String("settings")) {
            QVERIFY(model->isShowingSettings());
        } else if (effect == QLatin1String("cloudAPI") || effect == QLatin1String("computerControl")
                   || effect == QLatin1String("voiceCall")) {
            // The effect is mapped to the root view's flag, the same one the screens above set in
            // order to open these presentations.
            const QByteArray flag = effect == QLatin1String("cloudAPI") ? "isShowingCloudAPI"
                : effect == QLatin1String("computerControl")            ? "isShowingComputerControl"
                                                                        : "isShowingVoiceCall";
            QVERIFY(root->property(flag).toBool());
        } else if (effect == QLatin1String("draft")) {
            // A quick-start button puts its own label into the composer, so the expected draft is
            // the name of the button.
            QCOMPARE(model->draft(), name);
        } else if (effect == QLatin1String("newConversation")) {
            QCOMPARE(model->conversations().size(), conversationsBefore + 1);
        } else if (effect == QLatin1String("webSearch") || effect == QLatin1String("deepThinking")) {
            QVERIFY(effect == QLatin1String("webSearch") ? model->isWebSearchEnabled() : model->isDeepThinkingEnabled());
            // The element says so.
            QAccessibleInterface *after = element(rig, name, QAccessible::CheckBox);
            QVERIFY(after && after->state().checkable && after->state().checked);
        } else if (effect == QLatin1String("sent")) {
            // (Without a model the answer fails and the question goes back
            // to the composer.)
            QTRY_VERIFY(rig.rowCount() >= 1);
            QCOMPARE(model->currentConversation().messages.first().text, QStringLiteral("你好"));
        } else if (effect == QLatin1String("attachMenu")) {
            // The menu is a popup and not an item, so it is searched among the window's objects
            // instead of through the rig's item lookup.
            QObject *menu = rig.window()->findChild<QObject *>(QStringLiteral("attachMenu"));
            QVERIFY(menu);
            QTRY_VERIFY(menu->property("visible").toBool());
        } else if (effect == QLatin1String("newConversationClosesHistory")) {
            QCOMPARE(model->conversations().size(), conversationsBefore + 1);
            QVERIFY(!model->isShowingHistory());
        } else if (effect == QLatin1String("chosen")) {
            // The id shows that the selection moved, and the title that it moved to the row that
            // was pressed. The sheet must have closed as well.
            QVERIFY(model->selectedConversationID() != selectedBefore);
            QCOMPARE(model->currentConversation().title, targetName);
            QVERIFY(!model->isShowingHistory());
        } else if (effect == QLatin1String("historyClosed")) {
            QVERIFY(!model->isShowingHistory());
        } else if (effect == QLatin1String("grown")) {
            QVERIFY(root->property("historySheet").value<QObject *>()->property("grown").toBool());
        } else if (effect == QLatin1String("settingsClosed")) {
            QVERIFY(!model->isShowingSettings());
        } else if (effect == QLatin1String("voiceCallClosed")) {
            QVERIFY(!root->property("isShowingVoiceCall").toBool());
        } else if (effect == QLatin1String("muted")) {
            // Muting is recognised by the button's new name: once the press has worked, it offers
            // to turn the sound back on.
            QTRY_VERIFY(element(rig, QStringLiteral("取消静音"), QAccessible::Button));
        } else if (effect == QLatin1String("rejected")) {
            QTRY_VERIFY(!model->pendingDeviceTask());
        } else {
            // An effect without a branch fails the row, so a misspelt keyword cannot pass without
            // checking anything.
            QFAIL(qPrintable(effect));
        }
    }

    // ---- a message is one element -------------------------------------------

    void aLongMessageIsOneElementWhereverItIsScrolled_data()
    {
        QTest::addColumn<double>("at"); // where the view is, 0 (top) to 1 (end)
        for (const double at : {0.0, 0.3, 0.6, 1.0})
            QTest::addRow("%d%%", int(at * 100)) << at;
    }

    // Puts the view at a fraction of the list's full travel and checks that the answer is still
    // one element with its whole text, although the list shows it in several rows and only some of
    // them are in view.
    void aLongMessageIsOneElementWhereverItIsScrolled()
    {
        QFETCH(double, at);
        ChatRig rig;
        rig.storeConversations(
            {fixtureConversation(QStringLiteral("长回答"), {QStringLiteral("请详细说说。"), longAnswer()}, 5)});
        rig.startInChat();
        QQuickItem *list = rig.waitForItem(QStringLiteral("messageList"));
        // The answer takes several rows of the list.
        QVERIFY(rig.rows()->lastRowOfMessage(1) - rig.rows()->firstRowOfMessage(1) >= 2);
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        rig.settle();
        // Both ends are measured instead of assumed, since a list's content need not start at 0.
        // With a top of 100 and an end of 2100, 0.3 gives 100 + 2000 * 0.3 = 700.
        const qreal end = list->property("contentY").toReal();
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        rig.settle();
        const qreal top = list->property("contentY").toReal();
        list->setProperty("contentY", top + (end - top) * at);
        rig.settle();

        // The expected name is the speaker followed by the complete stored text, so a row that
        // spoke only its own part would not match. Message 1 is the answer, as message 0 is the
        // question.
        const QString spoken = QStringLiteral("Brivel：") + rig.viewModel()->currentConversation().messages.at(1).text;
        QVERIFY(spoken.size() > 4000);
        int elements = 0;
        bool shown = false;
        for (QAccessibleInterface *found : a11y::tree(rig.window())) {
            // The question begins with the other speaker's prefix and is passed over here, so only
            // elements of the answer are counted.
            if (found->state().invisible || !found->text(QAccessible::Name).startsWith(QStringLiteral("Brivel：")))
                continue;
            QCOMPARE(found->role(), QAccessible::StaticText);
            QCOMPARE(found->text(QAccessible::Name), spoken);
            ++elements;
            // Holds the value of the last element found, which is enough because exactly one is
            // demanded below. That element has to be in view at every position, even when the row
            // that began the message has been scrolled away.
            shown = !found->state().offscreen;
        }
        QCOMPARE(elements, 1);
        QVERIFY(shown);
    }

    // ---- the chat behind a presentation ----------------------------------------

    void theChatBehindAnOpenPresentationIsNotShown_data()
    {
        QTest::addColumn<QString>("presentation");
        for (const QString &key : presentations::table().keys()) {
            // Menus and the keys with a slash are left out, so the rows are the sheets and covers
            // that are closed in the way shown at the end of the test.
            if (!key.endsWith(QLatin1String("Menu")) && !key.contains(QLatin1Char('/')))
                QTest::newRow(qPrintable(key)) << key;
        }
    }

    void theChatBehindAnOpenPresentationIsNotShown()
    {
        QFETCH(QString, presentation);
        ChatRig rig;
        QObject *popup = presentations::open(rig, presentation, false);
        QVERIFY(popup);
        // The chat's own controls, as a screen reader would meet them.
        const QStringList chat = {QStringLiteral("对话记录"), QStringLiteral("设置"), QStringLiteral("发送"),
                                  QStringLiteral("语音通话")};
        // Collects the names anew on each call, so the repeating checks below see the current
        // tree. Only buttons count: a sheet that itself bears the title 设置 as a dialog or heading
        // is not mistaken for the chat.
        const auto shownChat = [&] {
            QStringList shown;
            for (QAccessibleInterface *found : a11y::tree(rig.window())) {
                if (!found->state().invisible && found->role() == QAccessible::Button
                    && chat.contains(found->text(QAccessible::Name)))
                    shown.append(found->text(QAccessible::Name));
            }
            return shown;
        };
        QTRY_VERIFY2(shownChat().isEmpty(), qPrintable(shownChat().join(QLatin1Char(','))));
        // What the eye sees stays: each hidden part of the chat is drawn, live,
        // in its place.
        QQuickItem *cover = rig.item(QStringLiteral("coveredChatScreen"));
        QVERIFY(cover);
        const QList<QQuickItem *> pictures = ScreenRig::descendants(cover, QStringLiteral("coveredPart"));
        // The count is fixed, so a change to how many parts of the chat are covered has to be made
        // here too.
        QCOMPARE(pictures.size(), 3);
        for (QQuickItem *picture : pictures) {
            QQuickItem *part = picture->property("sourceItem").value<QQuickItem *>();
            // The part itself is hidden, which takes it from the screen reader, while its picture
            // stays visible and live. Equal boxes in scene coordinates mean that nothing moves for
            // the eye when one replaces the other.
            QVERIFY(part && !part->isVisible() && picture->isVisible() && picture->property("live").toBool());
            QCOMPARE(picture->mapRectToScene(QRectF(QPointF(), picture->size())),
                     part->mapRectToScene(QRectF(QPointF(), part->size())));
        }

        // Closed again, the live chat is back.
        if (presentation == QLatin1String("deviceTaskSheet"))
            rig.viewModel()->setPendingDeviceTask(std::nullopt);
        else
            QMetaObject::invokeMethod(popup, "close");
        // The presentation has to be gone first, as the chat is given back only when it closes.
        // Then all four buttons must be back, each exactly once, and the cover must no longer
        // show.
        QTRY_VERIFY_WITH_TIMEOUT(!popup->property("visible").toBool(), 30000);
        QTRY_COMPARE(shownChat().size(), chat.size());
        QVERIFY(!rig.isShown(QStringLiteral("coveredChatScreen")));
    }
};

// Supplies main() with the application object. The include after it is needed because a class with
// Q_OBJECT in a source file has its generated code compiled in the same file.
QTEST_MAIN(TestAppAccessibility)
#include "tst_app_accessibility.moc"
