// The screens by keyboard alone, in the real window at its default and its
// minimum size: Tab and Shift+Tab reach every control and leave every text
// field, the control with the focus shows the one focus ring and is in
// view, Return presses it, and the focus comes back to the control that
// opened a sheet, a menu or a list once it closes.
#include "ChatRig.h"
#include "InView.h"
#include "Presentations.h"
#include "Reachability.h"

#include <QQuickWindow>
#include <QTest>

#include <functional>

using namespace brivel;
using namespace brivel::test;

namespace {

using Raise = std::function<void(ChatRig &)>;

// The screens with something to reach, each raised in the real window; a
// presentation of the chat is raised over the long conversations.
const QMap<QString, Raise> &screens()
{
    // The map is built on the first call by a lambda run in place and then kept, so the reference
    // returned stays valid for the whole run.
    static const QMap<QString, Raise> all = [] {
        QMap<QString, Raise> screens = {
            // (Each gate's screen as the start leaves it: the pairing form, the setup.)
            {QStringLiteral("login"), [](ChatRig &rig) { rig.start(), rig.passLaunch(), rig.waitForItem(QStringLiteral("pairButton")); }},
            {QStringLiteral("firstRun"), [](ChatRig &rig) {
                 // The comma operator runs these calls from left to right: the setup is marked as
                 // not completed before the app starts, so the start meets it in that state.
                 rig.setCompletedSetup(false), rig.startSignedIn(), rig.waitForItem(QStringLiteral("enterButton"));
             }},
            {QStringLiteral("chatWelcome"),
             [](ChatRig &rig) {
                 // Nothing is stored before this start, which is what brings up the welcome panel.
                 // The next screen stores its conversations first and gets the message list
                 // instead.
                 rig.startInChat();
                 rig.waitForItem(QStringLiteral("welcomePanel"));
             }},
            {QStringLiteral("chatMessages"),
             [](ChatRig &rig) {
                 rig.storeConversations(presentations::longConversations());
                 rig.startInChat();
                 rig.waitForItem(QStringLiteral("messageList"));
             }},
        };
        for (const char *key : {"historySheet", "settingsSheet", "cloudAPISheet", "computerControlSheet",
                                "voiceCallCover", "deviceTaskSheet", "fileImporter", "photoPicker", "fileExporter"}) {
            // The lambda below runs long after this loop has ended, so it holds its own copy of
            // the name rather than a reference.
            const QString name = QString::fromLatin1(key);
            screens.insert(name, [name](ChatRig &rig) {
                rig.storeConversations(presentations::longConversations());
                rig.startInChat();
                QQuickItem *root = rig.item(QStringLiteral("rootView"));
                presentations::table().value(name)(rig, root);
                QObject *popup = presentations::findPopup(rig, name);
                // Up to 400 waits of 10 ms, about 4 seconds, for the popup to report that it is
                // fully open. A popup that was not found ends the loop at once and fails the check
                // below.
                for (int wait = 0; popup && !popup->property("opened").toBool() && wait < 400; ++wait)
                    QTest::qWait(10);
                // A failed check returns from this lambda only, not from the test. Callers that go
                // on with several steps therefore ask QTest::currentTestFailed() after raise.
                QVERIFY2(popup && popup->property("opened").toBool(), qPrintable(name));
                rig.settle();
            });
        }
        return screens;
    }();
    return all;
}

// Brings the screen up first and resizes the window afterwards, so the layout has to adapt while
// the screen is already open. The name must be a key of screens(): any other gives an empty
// function, and calling that throws.
void raise(ChatRig &rig, const QString &screen, bool minimum)
{
    screens().value(screen)(rig);
    resizeWindow(rig.window(), minimum ? minimumWindowSize(rig.window()) : defaultWindowSize());
    rig.settle();
}

// The focus rings drawn in the window (and over it, in its popups).
QList<QQuickItem *> shownRings(QQuickWindow *window)
{
    QList<QQuickItem *> shown;
    for (QQuickItem *ring : ScreenRig::descendants(window->contentItem(), QStringLiteral("focusRing"))) {
        // An item with opacity 0 still counts as visible in Qt Quick, so a ring that has been
        // faded out has to be ruled out by its opacity.
        if (ring->isVisible() && ring->opacity() > 0)
            shown.append(ring);
    }
    return shown;
}

// Checks the focus as a keyboard user meets it: on something, shown by one
// ring that belongs to it, in view. Empty when all is well.
QString focusProblem(QQuickWindow *window)
{
    QQuickItem *focus = window->activeFocusItem();
    // When no control has the focus, a Qt Quick window can name its content item as the active
    // one, so that is treated as no focus at all.
    if (!focus || focus == window->contentItem())
        return QStringLiteral("nothing has the focus");
    const QList<QQuickItem *> rings = shownRings(window);
    // No ring and several rings are both wrong: a ring left on the previous control would mislead
    // as much as a missing one.
    if (rings.size() != 1)
        return QStringLiteral("%1 rings shown with the focus on %2").arg(rings.size()).arg(describeItem(focus));
    // Each ring names the control it is drawn for, which need not be its parent, so ownership is
    // checked through that property.
    if (rings.first()->property("control").value<QQuickItem *>() != focus)
        return QStringLiteral("the ring shown is not the one of %1").arg(describeItem(focus));
    // The place measured is the item the ring is drawn on, since that is what the user has to see.
    const QString away = outOfView(rings.first()->parentItem());
    return away.isEmpty() ? QString() : describeItem(focus) + QStringLiteral(" is ") + away;
}

// Presses Tab (or Shift+Tab) until the focus comes back to where the walk
// began, checking the focus at each step; the objectNames the walk reached.
QStringList walk(ChatRig &rig, bool forward, int limit = 90)
{
    QQuickWindow *window = rig.window();
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still set, so
    // both have to be sent.
    const Qt::Key key = forward ? Qt::Key_Tab : Qt::Key_Backtab;
    // One press comes before the start is noted, because a screen may open with no control
    // focused. The walk then begins on an item that Tab itself can reach.
    QTest::keyClick(window, key, forward ? Qt::NoModifier : Qt::ShiftModifier);
    rig.settle();
    QQuickItem *first = window->activeFocusItem();
    QStringList reached;
    // With controls A, B and C and the first press landing on A, the steps record A, B and C, and
    // the press after C returns to A and ends the walk. The limit stops a walk caught in a loop
    // that leaves out its start.
    for (int step = 0; step < limit; ++step) {
        const QString problem = focusProblem(window);
        if (!problem.isEmpty()) {
            // qFail marks the test as failed but does not leave the function, hence the explicit
            // return here and the check for failure in the caller.
            QTest::qFail(qPrintable(QStringLiteral("step %1: %2").arg(step).arg(problem)), __FILE__, __LINE__);
            return reached;
        }
        reached.append(window->activeFocusItem()->objectName());
        QTest::keyClick(window, key, forward ? Qt::NoModifier : Qt::ShiftModifier);
        rig.settle();
        // The items are compared and not their names, because rows of a list can share an
        // objectName.
        if (window->activeFocusItem() == first)
            return reached;
    }
    QTest::qFail("the walk did not come back to where it began", __FILE__, __LINE__);
    return reached;
}

// Gives a control the focus as Tab would. The reason matters: Qt Quick Controls tells focus by
// keyboard from focus by mouse, and a visible focus mark depends on it.
void focusByKeyboard(ChatRig &rig, const QString &name)
{
    QQuickItem *item = rig.waitForItem(name);
    QVERIFY(item);
    item->forceActiveFocus(Qt::TabFocusReason);
    rig.settle();
    QVERIFY2(item->hasActiveFocus(), qPrintable(name));
}

// Waits for the end of either transition, up to about 5 seconds. "opened" turns true once the
// opening has finished, and "visible" turns false once the closing has, so a popup in
// mid-animation counts as neither. A null popup gives false.
bool waitForPopup(QObject *popup, bool open)
{
    for (int wait = 0; popup && popup->property(open ? "opened" : "visible").toBool() != open && wait < 500; ++wait)
        QTest::qWait(10);
    return popup && popup->property(open ? "opened" : "visible").toBool() == open;
}

} // namespace

// Each test builds its own ChatRig, so the focus, the window size and the settings of one do not
// reach the next.
class TestAppKeyboard : public QObject {
    Q_OBJECT

private slots:
    // ---- Tab and Shift+Tab over each screen ------------------------------------

    void tabAndShiftTabReachEveryControlWithItsFocusShownAndInView_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("minimum");
        // These are names the walk must include, not the full list: other controls may be reached
        // too, and the order is not checked.
        QTest::addColumn<QStringList>("reaches");
        const QMap<QString, QStringList> reaches = {
            {QStringLiteral("login"), {"hubAddressField", "pairingCodeField", "pairButton"}},
            {QStringLiteral("firstRun"), {"configureCloudAPILink", "enterButton"}},
            {QStringLiteral("chatWelcome"),
             {"historyButton", "settingsButton", "quickStart0", "quickStart3", "newConversationButton", "composerInput",
              "attachMenuButton", "voiceCallButton", "modeMenuButton", "webSearchToggle", "deepThinkingToggle"}},
            {QStringLiteral("chatMessages"), {"historyButton", "composerInput", "deepThinkingToggle"}},
            {QStringLiteral("historySheet"),
             {"historyDoneButton", "sheetGrabber", "newConversationButton", "historySearchField", "conversationRow"}},
            {QStringLiteral("settingsSheet"),
             {"settingsDoneButton", "cloudAPILink", "installModelButton", "modePickerBox", "autoReadSwitch", "previewVoiceButton",
              "memoryTextArea", "exportAllButton", "aboutLink"}},
            {QStringLiteral("cloudAPISheet"), {"segment_kimi"}},
            {QStringLiteral("computerControlSheet"), {"computerPicker"}},
            {QStringLiteral("voiceCallCover"), {"voiceCallClose", "muteButton"}},
            {QStringLiteral("deviceTaskSheet"), {"rejectButton", "allowOnceButton", "alwaysAllowButton"}},
            {QStringLiteral("fileImporter"), {"filePickerCancel", "filePickerUp", "filePickerHome", "filePickerEntry"}},
            {QStringLiteral("photoPicker"), {"filePickerCancel", "filePickerEntry"}},
            {QStringLiteral("fileExporter"), {"filePickerEntry", "fileNameField"}},
        };
        // Every screen gives two rows, one for each window size, so the 13 screens make 26. The
        // keys must match those of screens().
        for (auto it = reaches.cbegin(); it != reaches.cend(); ++it) {
            QTest::addRow("%s default", qPrintable(it.key())) << it.key() << false << it.value();
            QTest::addRow("%s minimum", qPrintable(it.key())) << it.key() << true << it.value();
        }
    }

    void tabAndShiftTabReachEveryControlWithItsFocusShownAndInView()
    {
        QFETCH(QString, screen);
        QFETCH(bool, minimum);
        QFETCH(QStringList, reaches);
        ChatRig rig;
        raise(rig, screen, minimum);
        // A check that failed while raising the screen has returned only from its own function, so
        // without this the walk would go on over a screen that never opened.
        if (QTest::currentTestFailed())
            return;
        // Both directions run on the same open screen, the second from wherever the first ended. A
        // control that only one direction reaches is therefore found.
        for (const bool forward : {true, false}) {
            const QStringList reached = walk(rig, forward);
            if (QTest::currentTestFailed())
                return;
            // The message lists all the names that were reached, which shows where the walk went
            // instead.
            for (const QString &name : reaches)
                QVERIFY2(reached.contains(name), qPrintable(QStringLiteral("%1 not reached by %2: %3")
                                                                .arg(name, forward ? "Tab" : "Shift+Tab",
                                                                     reached.join(QLatin1Char(',')))));
        }
    }

    // ---- text fields let the focus go ----------------------------------------------

    void tabAndShiftTabLeaveAMultiLineFieldWithoutTypingATab_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("field");
        QTest::newRow("composer") << "chatWelcome" << "composerInput";
        QTest::newRow("memory") << "settingsSheet" << "memoryTextArea";
    }

    void tabAndShiftTabLeaveAMultiLineFieldWithoutTypingATab()
    {
        QFETCH(QString, screen);
        QFETCH(QString, field);
        ChatRig rig;
        raise(rig, screen, false);
        // The memory gets its text through the view model once the screen is up, so a stray tab
        // would land in a field that already has content.
        rig.viewModel()->setCustomMemory(QStringLiteral("喜欢简短的回答"));
        rig.typeInto(field, QStringLiteral("你好"));
        QQuickItem *input = rig.item(field);
        // Taken after the typing, so it is the text that both key presses have to leave unchanged.
        const QString before = input->property("text").toString();
        for (const bool forward : {true, false}) {
            // The first press moved the focus away, so each direction puts it back in the field
            // before its own press.
            input->forceActiveFocus(Qt::TabFocusReason);
            rig.settle();
            QTest::keyClick(rig.window(), forward ? Qt::Key_Tab : Qt::Key_Backtab,
                            forward ? Qt::NoModifier : Qt::ShiftModifier);
            rig.settle();
            QVERIFY2(!input->hasActiveFocus(), forward ? "Tab" : "Shift+Tab");
            QCOMPARE(input->property("text").toString(), before);
            // Leaving the field is not enough: the focus must have landed on another control that
            // shows its ring and is in view.
            QVERIFY(focusProblem(rig.window()).isEmpty());
        }
        // The view model is checked as well as the field, so a tab that reached the draft or the
        // memory alone would still be found.
        QVERIFY(!rig.viewModel()->draft().contains(QLatin1Char('\t')));
        QVERIFY(!rig.viewModel()->customMemory().contains(QLatin1Char('\t')));
    }

    // ---- Return presses ------------------------------------------------------------------

    void returnAndEnterPressTheFocusedControl_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        using Check = std::function<bool(ChatRig &)>;
        // The column holds a function, so each row brings its own way to tell that the press took
        // effect. QFETCH has to name the same type, which is why the test repeats the alias.
        QTest::addColumn<Check>("pressed");
        const Check historyShown = [](ChatRig &rig) { return rig.viewModel()->isShowingHistory(); };
        const Check draftSet = [](ChatRig &rig) { return rig.viewModel()->draft() == QStringLiteral("总结今天要做的事情"); };
        const Check searchOn = [](ChatRig &rig) { return rig.viewModel()->isWebSearchEnabled(); };
        const Check autoRead = [](ChatRig &rig) { return rig.viewModel()->autoReadReplies(); };
        const Check menuOpen = [](ChatRig &rig) { return rig.isShown(QStringLiteral("pickPhotosItem")); };
        const Check listOpen = [](ChatRig &rig) { return rig.isShown(QStringLiteral("option_assistant")); };
        // The other way round from historyShown: the row starts with the history sheet open, and
        // pressing its new-conversation row closes it.
        const Check newChat = [](ChatRig &rig) { return !rig.viewModel()->isShowingHistory(); };
        QTest::newRow("button, Return") << "chatWelcome" << "historyButton" << int(Qt::Key_Return) << historyShown;
        // The keypad's Enter has a key code of its own in Qt, so handling Return does not cover
        // it.
        QTest::newRow("button, Enter") << "chatWelcome" << "historyButton" << int(Qt::Key_Enter) << historyShown;
        QTest::newRow("quick start") << "chatWelcome" << "quickStart0" << int(Qt::Key_Return) << draftSet;
        QTest::newRow("toggle") << "chatWelcome" << "webSearchToggle" << int(Qt::Key_Return) << searchOn;
        QTest::newRow("menu button") << "chatWelcome" << "attachMenuButton" << int(Qt::Key_Return) << menuOpen;
        QTest::newRow("switch") << "settingsSheet" << "autoReadSwitch" << int(Qt::Key_Return) << autoRead;
        QTest::newRow("picker") << "settingsSheet" << "modePickerBox" << int(Qt::Key_Return) << listOpen;
        QTest::newRow("list row") << "historySheet" << "newConversationButton" << int(Qt::Key_Return) << newChat;
    }

    void returnAndEnterPressTheFocusedControl()
    {
        using Check = std::function<bool(ChatRig &)>;
        QFETCH(QString, screen);
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(Check, pressed);
        ChatRig rig;
        raise(rig, screen, false);
        // The effect must not be there beforehand, otherwise the press would prove nothing.
        QVERIFY(!pressed(rig));
        focusByKeyboard(rig, control);
        QTest::keyClick(rig.window(), Qt::Key(key));
        rig.settle();
        // Retried for up to 5 seconds, because a menu or a list may show its items only after the
        // key has been handled.
        QTRY_VERIFY_WITH_TIMEOUT(pressed(rig), 5000);
    }

    void returnChoosesTheMenuItemTheArrowsReached()
    {
        ChatRig rig;
        raise(rig, QStringLiteral("chatWelcome"), false);
        focusByKeyboard(rig, QStringLiteral("modeMenuButton"));
        QTest::keyClick(rig.window(), Qt::Key_Space);
        QQuickItem *agent = rig.waitForItem(QStringLiteral("modeItem-agent"));
        QVERIFY(agent);
        // Down is pressed until the item has the focus, at most 8 times, so the test does not
        // depend on the item's place in the menu or on which one is focused first.
        for (int step = 0; step < 8 && !agent->hasActiveFocus(); ++step) {
            QTest::keyClick(rig.window(), Qt::Key_Down);
            rig.settle();
        }
        QVERIFY(agent->hasActiveFocus());
        QVERIFY2(focusProblem(rig.window()).isEmpty(), qPrintable(focusProblem(rig.window())));
        QTest::keyClick(rig.window(), Qt::Key_Return);
        rig.settle();
        QCOMPARE(rig.viewModel()->mode(), MobileAnswerMode::agent);
        // Choosing an item closes the menu, and the focus has to return to its button just as it
        // does after Escape.
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(QStringLiteral("modeMenuButton"))->hasActiveFocus(), 5000);
    }

    // ---- where the focus is ---------------------------------------------------------------

    void theFirstFieldOrTheComposerHasTheFocusAtStartAndAfterSignIn()
    {
        ChatRig rig;
        rig.start();
        rig.passLaunch();
        // The item is looked up anew at each try, since it may not exist yet. The first half of
        // the condition keeps a null item from being used.
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(QStringLiteral("hubAddressField"))
                                     && rig.item(QStringLiteral("hubAddressField"))->hasActiveFocus(),
                                 5000);
        QVERIFY(focusProblem(rig.window()).isEmpty());
        // Marked before the pairing, so that signing in leads to the chat and its composer rather
        // than to the setup screen.
        rig.setCompletedSetup(true);
        rig.pairThroughForm();
        rig.passWorkspaceWait();
        QQuickItem *composer = rig.waitForItem(QStringLiteral("composerInput"));
        QTRY_VERIFY_WITH_TIMEOUT(composer->hasActiveFocus(), 5000);
        QVERIFY2(focusProblem(rig.window()).isEmpty(), qPrintable(focusProblem(rig.window())));

        // And so at a start already signed in.
        rig.stop();
        // The second start has a new window, so the composer is looked up again. The pointer from
        // before the stop must not be used.
        rig.startInChat();
        QTRY_VERIFY_WITH_TIMEOUT(rig.waitForItem(QStringLiteral("composerInput"))->hasActiveFocus(), 5000);
    }

    void theFocusGoesBackToTheOpenerWhenASheetMenuOrListCloses_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("popup"); // a presentation of the chat, or the name of a menu's item
        QTest::newRow("history sheet") << "chatWelcome" << "historyButton" << "historySheet";
        QTest::newRow("settings sheet") << "chatWelcome" << "settingsButton" << "settingsSheet";
        QTest::newRow("voice-call cover") << "chatWelcome" << "voiceCallButton" << "voiceCallCover";
        QTest::newRow("attach menu") << "chatWelcome" << "attachMenuButton" << "pickPhotosItem";
        QTest::newRow("mode menu") << "chatWelcome" << "modeMenuButton" << "modeItem-assistant";
        QTest::newRow("picker's list") << "settingsSheet" << "modePickerBox" << "option_assistant";
        // The exporter opens on top of another sheet. Escape should close the exporter alone,
        // since the button that must regain the focus sits in the settings below it.
        QTest::newRow("exporter over the settings") << "settingsSheet" << "exportAllButton" << "fileExporter";
    }

    void theFocusGoesBackToTheOpenerWhenASheetMenuOrListCloses()
    {
        QFETCH(QString, screen);
        QFETCH(QString, opener);
        QFETCH(QString, popup);
        ChatRig rig;
        raise(rig, screen, false);
        focusByKeyboard(rig, opener);
        // The pointer is kept from before the opening, so the check at the end is for this very
        // control and not for another of the same name.
        QQuickItem *control = rig.item(opener);
        QTest::keyClick(rig.window(), Qt::Key_Space);
        rig.settle();
        QObject *presentation = presentations::findPopup(rig, popup);
        // The last column may name a popup or just an item inside a menu. A popup is awaited until
        // its opening has finished. For anything else it is enough that the named item turns up.
        if (presentation && presentation->inherits("QQuickPopup") && presentation != rig.window()) {
            QVERIFY(waitForPopup(presentation, true));
        } else {
            QVERIFY(rig.waitForItem(popup));
        }
        // The voice-call cover is closed with its own button, the other rows with Escape.
        if (popup == QLatin1String("voiceCallCover")) {
            rig.click(QStringLiteral("voiceCallClose"));
        } else {
            QTest::keyClick(rig.window(), Qt::Key_Escape);
        }
        rig.settle();
        // The focus is looked at after the closing has finished, since until then it may still be
        // inside the popup.
        if (presentation && presentation->inherits("QQuickPopup"))
            QVERIFY(waitForPopup(presentation, false));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.isShown(popup) || !presentation || !presentation->property("visible").toBool(),
                                 5000);
        // The message names the item that has the focus instead, which tells where it went astray.
        QTRY_VERIFY2_WITH_TIMEOUT(control->hasActiveFocus(), qPrintable(describeItem(rig.window()->activeFocusItem())),
                                  5000);
        // Reached by the keyboard, it shows its ring again.
        QVERIFY2(focusProblem(rig.window()).isEmpty(), qPrintable(focusProblem(rig.window())));
    }

    // ---- a file picked by keyboard alone ---------------------------------------------------

    void aFileIsPickedByKeyboardAlone()
    {
        ChatRig rig;
        const QString folder = rig.dir.file(QStringLiteral("picked"));
        writeFile(folder + QStringLiteral("/a 笔记.txt"), "first");
        // The file starts with "a" and the folder with "b", so sorting by name alone would put the
        // file first. The folder being on top shows that folders are listed before files.
        writeFile(folder + QStringLiteral("/b 资料/c 报告.txt"), "inside");
        rig.startInChat();
        QQuickItem *root = rig.item(QStringLiteral("rootView"));
        // The importer is raised through the property, without the attach menu, so the test covers
        // the picker alone.
        root->setProperty("isShowingFileImporter", true);
        QObject *sheet = presentations::findPopup(rig, QStringLiteral("fileImporter"));
        QVERIFY(waitForPopup(sheet, true));
        QQuickItem *page = sheet->property("screenItem").value<QQuickItem *>();
        // The picker is pointed at the prepared folder, so its contents do not depend on the
        // machine. The count of 2 awaited below shows that the new listing has arrived.
        page->setProperty("folder", QUrl::fromLocalFile(folder));
        QQuickItem *entries = rig.waitForItem(QStringLiteral("filePickerEntries"));
        QTRY_COMPARE_WITH_TIMEOUT(entries->property("count").toInt(), 2, 5000);

        // Tab into the list; the folder comes first.
        for (int step = 0; step < 12 && !entries->hasActiveFocus(); ++step) {
            QTest::keyClick(rig.window(), Qt::Key_Tab);
            rig.settle();
        }
        QVERIFY(entries->hasActiveFocus());
        QVERIFY2(focusProblem(rig.window()).isEmpty(), qPrintable(focusProblem(rig.window())));
        // Down and Up together come back to the first row, so Return acts on the folder after the
        // arrows have been seen to work both ways.
        QTest::keyClick(rig.window(), Qt::Key_Down);
        QTest::keyClick(rig.window(), Qt::Key_Up);
        QTest::keyClick(rig.window(), Qt::Key_Return);
        rig.settle();
        QTRY_VERIFY_WITH_TIMEOUT(page->property("folder").toUrl().toLocalFile().endsWith(QStringLiteral("b 资料")), 5000);
        // The folder's name may change before its listing is read, so the single file inside is
        // awaited before a key is sent to it.
        QTRY_COMPARE_WITH_TIMEOUT(entries->property("count").toInt(), 1, 5000);
        // The list keeps the focus when its contents are replaced, so the user need not tab back
        // into it after opening a folder.
        QVERIFY(entries->hasActiveFocus());
        // On a file, Space selects without closing the picker. Adding it is the separate step
        // below.
        QTest::keyClick(rig.window(), Qt::Key_Space);
        rig.settle();
        QCOMPARE(page->property("selected").toList().size(), 1);
        QVERIFY2(focusProblem(rig.window()).isEmpty(), qPrintable(focusProblem(rig.window())));

        // Shift+Tab back to the bar's 添加, and Return adds the file.
        QQuickItem *accept = rig.item(QStringLiteral("filePickerAccept"));
        for (int step = 0; step < 12 && !accept->hasActiveFocus(); ++step) {
            QTest::keyClick(rig.window(), Qt::Key_Backtab, Qt::ShiftModifier);
            rig.settle();
        }
        QVERIFY(accept->hasActiveFocus());
        QTest::keyClick(rig.window(), Qt::Key_Return);
        rig.settle();
        // The attachment turns up some time after the press, so it is awaited, with a longer limit
        // of 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(rig.viewModel()->pendingAttachments().size(), 1, 10000);
        // The attachment carries the file's name alone, without the folder it was picked from.
        QCOMPARE(rig.viewModel()->pendingAttachments().first().name, QStringLiteral("c 报告.txt"));
    }
};

// The tests open real windows and send keys to them, so they need a GUI application, unlike the
// intents' tests.
QTEST_MAIN(TestAppKeyboard)
#include "tst_app_keyboard.moc"
