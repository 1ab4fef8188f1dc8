// The chat screen with the real view model, hub double and keychain: the
// welcome panel and its quick starts, the bar and the presentations it
// opens, the device-task sheet that cannot be dismissed, the voice-call
// request, the transcript's rows, reading aloud, sharing, the automatic
// scroll, the composer's states and the export.
#include "ChatMessageListModel.h"
#include "ChatRig.h"
#include "ChatScreenSupport.h"
#include "MobileViewModel.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QTextBoundaryFinder>

#include <memory>

using namespace brivel;
using namespace brivel::test;
using namespace std::chrono_literals;

namespace {

// Each call gives the message a new id and the current time, so two messages with the same text
// still count as different ones. Leaving out `attachmentNames` stores no list at all, which is a
// different value from passing an empty `QStringList`; the test of the transcript's rows uses
// both.
MobileMessage message(MobileMessage::Role role, const QString &text,
                      std::optional<QStringList> attachmentNames = std::nullopt)
{
    return MobileMessage{QUuid::createUuid(), role, text, Date::now(), std::move(attachmentNames)};
}

// The label counts from 1 and the 120 wide characters after it make each text several lines high,
// so about thirty of them overflow the list and leave something to scroll. The texts hold no line
// break, and long text is cut only after one, so each message stays one row and the row count
// equals the message count. A count of 0 gives an empty list.
QStringList numberedTexts(int count)
{
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts.append(QStringLiteral("第 %1 条消息：").arg(i + 1) + QString(120, QChar(0x6587)));
    return texts;
}

// Whether `root` holds a visible item of that name (one not made counts as
// not shown).
bool shownIn(QQuickItem *root, const QString &name)
{
    // The lookup gives null while the item has not been made, hence the check before the call.
    // `isVisible` also takes the ancestors into account, so an item inside a hidden parent counts
    // as hidden. It says nothing about scrolling: an item outside the viewport can still count as
    // visible.
    QQuickItem *item = ChatRig::descendant(root, name);
    return item && item->isVisible();
}

// The key goes to the window and not to a chosen item, so it takes the same route as a real key
// press and reaches whatever holds the focus or is open on top.
void pressEscape(QQuickWindow *window)
{
    QTest::keyClick(window, Qt::Key_Escape);
}

} // namespace

// Qt Test runs the private slots as separate tests, and a slot ending in `_data` fills the table
// for the slot of the same name. Tests that need the screen build their own `ChatRig`, so
// conversations, settings and window do not carry over. Two things belong to the whole process and
// do carry over: the camera override, which `init` resets, and the clipboard.
class TestAppChatFrame : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test and before each row of a data table. The override is
    // static, and the camera tests leave it set when they end, so without the reset a later test
    // would start with their answer.
    void init() { ChatScreenSupport::setCameraAvailableOverride(std::nullopt); }

    // ---- empty conversation -------------------------------------------------

    void anEmptyConversationShowsTheWelcomePanelUntilItsFirstMessage()
    {
        ChatRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        rig.waitForItem(QStringLiteral("welcomePanel"));
        QVERIFY(!rig.isShown(QStringLiteral("messageList")));
        QCOMPARE(rig.textOf(QStringLiteral("chatTitle")), QStringLiteral("新对话"));
        QCOMPARE(rig.textOf(QStringLiteral("welcomeLocalLine")), QStringLiteral("Brivel 完全在这台 iPhone 本地回答。"));

        // The message goes straight into the model and not through the composer, which keeps the
        // change from panel to list apart from the rules for sending. The id is passed along
        // because `append` can also address a conversation other than the selected one.
        model->append(message(MobileMessage::Role::user, QStringLiteral("你好")), model->selectedConversationID());
        rig.waitForItem(QStringLiteral("messageList"));
        QVERIFY(!rig.isShown(QStringLiteral("welcomePanel")));
        QCOMPARE(rig.rowCount(), 1);
    }

    void whileSavesFailTheScreenSaysSoUntilTheNextGoodSave()
    {
        ChatRig rig;
        // The workspace directory cannot be made while a file stands in its
        // way.
        const QString blocker = rig.workspace.directoryURL();
        // This has to happen before the start, so that the saves find the obstacle from the
        // beginning. Blocking the path with a file makes the failure repeatable without filling a
        // disk or changing permissions, and it can be undone later by removing that file.
        QVERIFY(writeFile(blocker, "in the way"));
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        // Checked before the first message, so that the notice seen later is known to come from a
        // save that failed and not from the start itself.
        QVERIFY(!rig.isShown(QStringLiteral("saveFailureNotice")));
        // The order matters: first the pending write has to end, then the screen needs time to
        // take over its result. A check made between the two steps could still see the state from
        // before the save.
        auto saved = [&] {
            rig.workspace.waitForSaves();
            rig.settle();
        };

        model->append(message(MobileMessage::Role::user, QStringLiteral("第一条")), model->selectedConversationID());
        saved();
        QCOMPARE(rig.textOf(QStringLiteral("saveFailureNoticeText")),
                 QStringLiteral("无法保存对话，可能是存储空间不足。新的消息在重新启动后会丢失。"));
        model->append(message(MobileMessage::Role::assistant, QStringLiteral("第二条")),
                      model->selectedConversationID());
        saved();
        // One notice however many saves failed, above the transcript.
        QCOMPARE(rig.descendants(rig.window()->contentItem(), QStringLiteral("saveFailureNotice")).size(), 1);
        // The notice and the list may have different parents, so their own `y` values cannot be
        // compared. Both edges are mapped into the scene: the notice's lower edge must not lie
        // below the list's upper edge, which also means that it covers no message.
        QQuickItem *notice = rig.item(QStringLiteral("saveFailureNotice"));
        QVERIFY(notice);
        QVERIFY(notice->mapToScene({0, notice->height()}).y() <= rig.list()->mapToScene({0, 0}).y());

        // Removing the obstacle alone saves nothing that the test relies on; the next message is
        // what brings on the save that succeeds and takes the notice away.
        QVERIFY(QFile::remove(blocker));
        model->append(message(MobileMessage::Role::user, QStringLiteral("第三条")), model->selectedConversationID());
        saved();
        QVERIFY(!rig.isShown(QStringLiteral("saveFailureNotice")));
        // Read back from the disk and not from the model. The count of 3 shows that the good save
        // wrote the whole conversation, including the two messages whose own saves had failed, and
        // not just the newest one.
        QCOMPARE(rig.workspace.load()->conversations.last().messages.size(), 3);
    }

    void aQuickStartReplacesTheDraftAndStoresItWithoutSending()
    {
        ChatRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        // The draft is filled with something else first, so that replacing can be told from
        // appending: appended text would give both strings in a row and fail the comparison below.
        rig.typeInto(QStringLiteral("composerInput"), QStringLiteral("别的文字"));
        // Every change of the text is stored as it is typed.
        QTRY_COMPARE(rig.defaults.string(MobileViewModel::draftAutosaveKey), QStringLiteral("别的文字"));

        rig.click(QStringLiteral("quickStart2"));
        QCOMPARE(model->draft(), QStringLiteral("解释一道数学题"));
        QCOMPARE(rig.textOf(QStringLiteral("composerInput")), QStringLiteral("解释一道数学题"));
        // The draft and the field change with the click and are compared at once, while the stored
        // copy may follow later and is polled. The checks after it cover what a send would leave
        // behind: a message, a running answer, or a welcome panel that has gone.
        QTRY_COMPARE(rig.defaults.string(MobileViewModel::draftAutosaveKey), QStringLiteral("解释一道数学题"));
        QVERIFY(model->currentConversation().messages.isEmpty());
        QVERIFY(!model->isGenerating());
        QVERIFY(rig.isShown(QStringLiteral("welcomePanel")));
    }

    void newConversationAddsAFurtherEmptyOne()
    {
        ChatRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        // The id is kept because both conversations look alike, with the same title and the same
        // welcome panel. Only a different id proves that the selection moved, and the size of 2
        // proves that the empty conversation already there was not reused.
        const QUuid first = model->selectedConversationID();
        rig.click(QStringLiteral("newConversationButton"));
        QCOMPARE(model->conversations().size(), 2);
        QVERIFY(model->selectedConversationID() != first);
        QVERIFY(rig.isShown(QStringLiteral("welcomePanel")));
        QCOMPARE(rig.textOf(QStringLiteral("chatTitle")), QStringLiteral("新对话"));
    }

    // ---- the bar and the presentations ------------------------------------

    void barButtonsOpenTheirSheetsAndEscapeClosesThem_data()
    {
        // Two of the flags are properties of the view model and two belong to the root view, so
        // each row names the owner as well as the flag. A new sheet needs only a row here,
        // provided that its flag can be read as a property by name.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("flagOwner"); // "model" or "root"
        QTest::addColumn<QString>("flag");
        QTest::newRow("history") << "historyButton" << "historySheet" << "model" << "isShowingHistory";
        QTest::newRow("settings") << "settingsButton" << "settingsSheet" << "model" << "isShowingSettings";
        QTest::newRow("online API") << "cloudAPIButton" << "cloudAPISheet" << "root" << "isShowingCloudAPI";
        QTest::newRow("computer") << "computerControlButton" << "computerControlSheet" << "root"
                                  << "isShowingComputerControl";
    }

    void barButtonsOpenTheirSheetsAndEscapeClosesThem()
    {
        QFETCH(QString, button);
        QFETCH(QString, content);
        QFETCH(QString, flagOwner);
        QFETCH(QString, flag);
        ChatRig rig;
        rig.startInChat();
        // The two branches have different pointer types, and the cast gives the conditional one
        // common type, `QObject *`, through which either flag can be read.
        QObject *owner = flagOwner == QLatin1String("model") ? static_cast<QObject *>(rig.viewModel())
                                                             : rig.item(QStringLiteral("rootView"));
        const QByteArray name = flag.toLatin1();

        rig.click(button);
        // The flag is read directly after the click because it changes within it, while the sheet
        // needs time to appear and is waited for. A flag name that does not exist would give an
        // invalid variant, which reads as false, so a typing error in the table fails here.
        QVERIFY(owner->property(name).toBool());
        rig.waitForItem(content);

        pressEscape(rig.window());
        // Both the flag and the sheet are checked. If the sheet closed but left its flag true,
        // setting it to true again would be no change, and the button could not open the sheet a
        // second time.
        QTRY_VERIFY(!owner->property(name).toBool());
        QTRY_VERIFY(!rig.isShown(content));
    }

    void theOnlineAPISheetClosesWithDone()
    {
        ChatRig rig;
        rig.startInChat();
        QQuickItem *root = rig.item(QStringLiteral("rootView"));
        rig.click(QStringLiteral("cloudAPIButton"));
        rig.waitForItem(QStringLiteral("cloudAPISheet"));
        // The sheet is still moving when its content first becomes visible. A click is aimed at
        // the button's place at that moment, so the test waits until `position` reaches 1.0, fully
        // open, before it presses the button.
        QObject *sheet = root->property("cloudAPISheet").value<QObject *>();
        QTRY_VERIFY(sheet->property("position").toReal() == 1.0);
        rig.click(QStringLiteral("doneButton"));
        QVERIFY(!root->property("isShowingCloudAPI").toBool());
        QTRY_VERIFY(!rig.isShown(QStringLiteral("cloudAPISheet")));
    }

    void theOnlineAPIButtonNamesTheAnswerSource()
    {
        ChatRig rig;
        rig.startInChat();
        QCOMPARE(rig.property(QStringLiteral("cloudAPIButton"), "label").toString(), QStringLiteral("本地"));
        rig.viewModel()->selectCloudProvider(MobileCloudAIProvider::deepSeek);
        QCOMPARE(rig.property(QStringLiteral("cloudAPIButton"), "label").toString(), QStringLiteral("DeepSeek"));
        // The badge stays although a cloud provider has just been chosen; only the button's label
        // follows the source of the answers.
        QVERIFY(rig.isShown(QStringLiteral("localRunBadge")));
    }

    void theDeviceTaskSheetCannotBeDismissedAndFollowsTheTask()
    {
        ChatRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        MobileDeviceTask task;
        task.id = QUuid::createUuid();
        task.sourceDeviceID = rig.hub.macId();
        task.targetDeviceID = rig.phone.id;
        task.action = QStringLiteral("new_chat");
        task.status = QStringLiteral("pending_confirmation");
        model->setPendingDeviceTask(task);
        QQuickItem *page = rig.waitForItem(QStringLiteral("deviceTaskSheet"));
        // The object made for the first task is remembered, so that the second task can be shown
        // to get another one. It serves for comparing addresses only and is not used after the
        // page may have been replaced.
        QObject *shown = page ? page->property("item").value<QObject *>() : nullptr;
        QVERIFY(shown);

        // Escape and a press outside are the two usual ways to dismiss a popup, and both are tried
        // before the check.
        pressEscape(rig.window());
        QTest::mouseClick(rig.window(), Qt::LeftButton, Qt::NoModifier, QPoint(195, 40));
        rig.settle();
        // A sheet that is closing stays visible while its animation runs, so a check made at once
        // would pass even if the dismissal had worked. The fixed wait gives such a closing time to
        // finish.
        QTest::qWait(400);
        QVERIFY(rig.isShown(QStringLiteral("deviceTaskSheet")));
        QVERIFY(model->pendingDeviceTask());

        // Another task: the page is made anew for it.
        MobileDeviceTask next = task;
        // Only the id differs from the first task, so the id alone must be enough for a new page.
        // Keeping the old page would carry over whatever state it had gathered for the earlier
        // task.
        next.id = QUuid::createUuid();
        model->setPendingDeviceTask(next);
        rig.settle();
        QTRY_VERIFY(page->property("item").value<QObject *>() != shown);
        QVERIFY(rig.isShown(QStringLiteral("deviceTaskSheet")));

        // Clearing the task in the model is what closes the sheet, so its visibility follows the
        // model and not the user's gestures.
        model->setPendingDeviceTask(std::nullopt);
        QTRY_VERIFY(!rig.isShown(QStringLiteral("deviceTaskSheet")));
    }

    void aVoiceCallRequestOpensTheCoverOnce()
    {
        ChatRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        QQuickItem *root = rig.item(QStringLiteral("rootView"));
        // The request is a signal to be used up: the root view raises its own flag and resets the
        // model's within the same call, which is why both are checked without waiting.
        model->setShouldPresentVoiceCall(true);
        QVERIFY(root->property("isShowingVoiceCall").toBool());
        QVERIFY(!model->shouldPresentVoiceCall());
        rig.waitForItem(QStringLiteral("voiceCallCover"));

        // Closing the cover must not bring it back. A request left standing in the model could
        // open it again, so the flag is read once more after the screen has settled.
        root->setProperty("isShowingVoiceCall", false);
        QTRY_VERIFY(!rig.isShown(QStringLiteral("voiceCallCover")));
        rig.settle();
        QVERIFY(!root->property("isShowingVoiceCall").toBool());

        // The composer's button opens it too.
        rig.click(QStringLiteral("voiceCallButton"));
        rig.waitForItem(QStringLiteral("voiceCallCover"));
    }

    void aVoiceCallLeftByTheIntentsOpensTheCoverAtStartUp()
    {
        ChatRig rig;
        // The key is stored before the start because the start is when it is picked up. Both the
        // request in the model and the stored key must be cleared afterwards, or the next start
        // would open the call again.
        rig.defaults.setBool(MobileViewModel::pendingVoiceCallKey, true);
        rig.startInChat();
        rig.waitForItem(QStringLiteral("voiceCallCover"));
        QVERIFY(!rig.viewModel()->shouldPresentVoiceCall());
        QVERIFY(!rig.defaults.boolValue(MobileViewModel::pendingVoiceCallKey));
    }

    // ---- the transcript -------------------------------------------------------

    void rowsShowTheirTextPlainWithAttachmentNamesAndActionsForAnswers()
    {
        ChatRig rig;
        // The fixture is made without texts and gets its messages afterwards, because its texts
        // alone cannot carry attachment names. The three messages cover the three states of the
        // optional: two names, no list, and an empty list, which must show no name row either.
        MobileConversation conversation = fixtureConversation(QStringLiteral("附件"), {}, 5);
        conversation.messages = {
            message(MobileMessage::Role::user, QStringLiteral("看看这些"),
                    QStringList{QStringLiteral("照片-1.jpg"), QStringLiteral("报告.pdf")}),
            message(MobileMessage::Role::assistant, QStringLiteral("<b>粗体</b> 不是格式")),
            message(MobileMessage::Role::user, QStringLiteral("只有文字"), QStringList{}),
        };
        // Stored before the start, so that the conversations arrive by the normal loading path and
        // not through a setter.
        rig.storeConversations({conversation});
        rig.startInChat();
        rig.waitForItem(QStringLiteral("messageList"));
        QCOMPARE(rig.rowCount(), 3);

        const QList<QQuickItem *> names = ChatRig::descendants(rig.row(0), QStringLiteral("attachmentName"));
        QCOMPARE(names.size(), 2);
        for (QQuickItem *name : names)
            QCOMPARE(name->property("symbol").toString(), QStringLiteral("doc.fill"));
        QCOMPARE(names.at(0)->property("text").toString(), QStringLiteral("照片-1.jpg"));
        QVERIFY(!ChatRig::descendant(rig.row(2), QStringLiteral("attachmentName")));

        // The tags are there to prove that nothing interprets them. With the default format of a
        // QML `Text`, Qt would take such a string for rich text and show a bold word without its
        // tags, so the format is checked along with the string.
        QQuickItem *answerText = ChatRig::descendant(rig.row(1), QStringLiteral("messageText"));
        QCOMPARE(answerText->property("text").toString(), QStringLiteral("<b>粗体</b> 不是格式"));
        QCOMPARE(answerText->property("textFormat").toInt(), int(Qt::PlainText));
        // The selectable version does not exist yet. It is made when the text is pressed, and the
        // lookup after the press below finds it, so rows that nobody touches carry only the plain
        // text.
        QVERIFY(!ChatRig::descendant(rig.row(1), QStringLiteral("selectableMessageText")));

        // Dragging over the text selects a part of it, which copies as it is.
        rig.scrollIntoView(answerText);
        // The mouse functions take window coordinates, so both ends of the drag are mapped from
        // the text item into the scene. The drag starts 1 point inside the left edge and ends in
        // the middle, at half height.
        const QPointF from = answerText->mapToScene(QPointF(1, answerText->height() / 2));
        const QPointF to = answerText->mapToScene(QPointF(answerText->width() / 2, answerText->height() / 2));
        QTest::mousePress(rig.window(), Qt::LeftButton, Qt::NoModifier, from.toPoint());
        QQuickItem *selectable = ChatRig::descendant(rig.row(1), QStringLiteral("selectableMessageText"));
        QVERIFY(selectable);
        QVERIFY(selectable->property("readOnly").toBool());
        QCOMPARE(selectable->property("text").toString(), QStringLiteral("<b>粗体</b> 不是格式"));
        // The pointer moves in quarters, because a single jump might not be taken for a drag. In a
        // text 160 wide the drag goes from x 1 to 80, with moves to about 21, 41, 60 and 80.
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(rig.window(), (from + (to - from) * step / 4).toPoint());
        QTest::mouseRelease(rig.window(), Qt::LeftButton, Qt::NoModifier, to.toPoint());
        // How many characters are selected depends on the font, so the check asks only for a
        // beginning of the text. The test for emptiness is needed as well, since every string
        // starts with the empty string.
        const QString selected = selectable->property("selectedText").toString();
        QVERIFY2(!selected.isEmpty() && QStringLiteral("<b>粗体</b> 不是格式").startsWith(selected), qPrintable(selected));
        // The key goes to the focused item, so this also shows that the press gave the focus to
        // the selectable text. The clipboard must hold the selected part and not the whole
        // message.
        QTest::keyClick(rig.window(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), selected);

        QVERIFY(shownIn(rig.row(1), QStringLiteral("messageActions")));
        QVERIFY(!shownIn(rig.row(0), QStringLiteral("messageActions")));
        QVERIFY(shownIn(rig.row(1), QStringLiteral("assistantAvatar")));
        QVERIFY(!shownIn(rig.row(0), QStringLiteral("assistantAvatar")));

        // Neither bubble reaches the opposite edge: 44 points stay free.
        const qreal width = rig.list()->width();
        QQuickItem *userBubble = ChatRig::descendant(rig.row(0), QStringLiteral("messageBubble"));
        QQuickItem *answerBubble = ChatRig::descendant(rig.row(1), QStringLiteral("messageBubble"));
        // The question keeps its distance on the left and the answer on the right. In a list 390
        // wide, the user's bubble may start at 44 at the earliest and the answer's may end at 346
        // at the latest. The last check makes sure that the user's bubble reaches further right.
        QVERIFY(userBubble->x() >= 44);
        QVERIFY(answerBubble->x() + answerBubble->width() <= width - 44);
        QVERIFY(userBubble->x() + userBubble->width() > answerBubble->x() + answerBubble->width());
    }

    void readingAloudTogglesTheLabelOfOneAnswerAtATime()
    {
        ChatRig rig;
        rig.storeConversations({fixtureConversation(
            QStringLiteral("朗读"),
            {QStringLiteral("问一"), QStringLiteral("答一"), QStringLiteral("问二"), QStringLiteral("答二")}, 5)});
        rig.startInChat();
        rig.waitForItem(QStringLiteral("messageList"));
        MobileSpeechController *speech = rig.viewModel()->speech();
        QCOMPARE(rig.readAloudLabel(1), QStringLiteral("朗读"));

        // Rows 1 and 3 are the answers, since the fixture's texts alternate between question and
        // answer. The label of the other answer is checked each time, because one controller holds
        // a single speaking id for the whole transcript.
        rig.clickItem(ChatRig::descendant(rig.row(1), QStringLiteral("readAloudButton")));
        QCOMPARE(rig.readAloudLabel(1), QStringLiteral("停止朗读"));
        QCOMPARE(rig.readAloudLabel(3), QStringLiteral("朗读"));
        QCOMPARE(speech->speakingMessageID(), rig.viewModel()->currentConversation().messages.at(1).id);

        // Pressed while the first answer is still being read: the reading has to move over without
        // a separate stop, and the first label has to go back by itself.
        rig.clickItem(ChatRig::descendant(rig.row(3), QStringLiteral("readAloudButton")));
        QCOMPARE(rig.readAloudLabel(1), QStringLiteral("朗读"));
        QCOMPARE(rig.readAloudLabel(3), QStringLiteral("停止朗读"));

        // A second press on the answer being read stops it, and the controller is then left
        // without a speaking id.
        rig.clickItem(ChatRig::descendant(rig.row(3), QStringLiteral("readAloudButton")));
        QCOMPARE(rig.readAloudLabel(3), QStringLiteral("朗读"));
        QVERIFY(!speech->speakingMessageID());
        // The readings went to the hub's speech service.
        QTRY_VERIFY(!rig.hub.speechBodies().isEmpty());
    }

    void sharingPutsTheAnswerOnTheClipboardAndSaysSo()
    {
        ChatRig rig;
        rig.storeConversations({fixtureConversation(
            QStringLiteral("分享"), {QStringLiteral("问题"), QStringLiteral("可以分享的回答")}, 5)});
        rig.startInChat();
        rig.waitForItem(QStringLiteral("messageList"));
        rig.clickItem(ChatRig::descendant(rig.row(1), QStringLiteral("shareButton")));
        // The clipboard belongs to the whole process and may still hold text from an earlier test,
        // so the expected answer is a string that the other tests do not use.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("可以分享的回答"));
        QVERIFY(rig.isShown(QStringLiteral("shareNotice")));
    }

    void aNewMessageScrollsToItButSwitchingToTheSameCountDoesNot()
    {
        ChatRig rig;
        // The counts are chosen to meet: 30 messages and the one appended below make 31, which is
        // what the second conversation has from the start. Switching to it therefore leaves the
        // row count unchanged.
        MobileConversation first = fixtureConversation(QStringLiteral("长对话一"), numberedTexts(30), 30);
        MobileConversation second = fixtureConversation(QStringLiteral("长对话二"), numberedTexts(31), 20);
        rig.storeConversations({second, first}); // the last one is selected
        rig.startInChat();
        rig.waitForItem(QStringLiteral("messageList"));
        MobileViewModel *model = rig.viewModel();
        QCOMPARE(rig.rowCount(), 30);
        // Not on the first showing.
        QVERIFY(!rig.lastRowBottomVisible());
        model->append(message(MobileMessage::Role::assistant, QStringLiteral("最新的回答")), first.id);
        // The view was away from the end just before, so reaching the end now can only be the work
        // of the appended message.
        QCOMPARE(rig.rowCount(), 31);
        QTRY_VERIFY(rig.lastRowBottomVisible());

        QTest::qWait(500); // the scroll's animation has ended

        // Another conversation of as many messages: no scroll to its end.
        QMetaObject::invokeMethod(rig.list(), "positionViewAtIndex", Q_ARG(int, 10), Q_ARG(int, 1));
        rig.settle();
        // The list was moved away from its end first. Otherwise it might show the end of the
        // second conversation simply because it had been there already.
        model->selectConversation(second.id);
        rig.settle();
        QCOMPARE(rig.rowCount(), 31);
        // Something that must not happen cannot be polled, since the first look would pass. The
        // wait gives an unwanted scroll time to begin and to get to the end.
        QTest::qWait(400);
        QVERIFY(!rig.lastRowBottomVisible());
    }

    // Opened from outside, a conversation opens at its newest message, also
    // one of as many messages as the one shown, and also the one shown.
    void aConversationURLOpensTheConversationAtItsNewestMessage()
    {
        ChatRig rig;
        // Both conversations have 30 messages, so a scroll that depended on a changed count would
        // not come when the URL opens the second one.
        MobileConversation first = fixtureConversation(QStringLiteral("长对话一"), numberedTexts(30), 30);
        MobileConversation second = fixtureConversation(QStringLiteral("长对话二"), numberedTexts(30), 20);
        rig.storeConversations({second, first}); // the last one is selected
        rig.startInChat();
        // The start-up sync's list, taken over later, would count as the
        // rows settling while the list keeps to the end.
        rig.waitForStartupSync();
        rig.waitForItem(QStringLiteral("messageList"));
        QVERIFY(!rig.lastRowBottomVisible());
        // The URL goes in through the application's own entry for opened links, as one from
        // outside would. The id is written without braces, because the default text form of a
        // `QUuid` is wrapped in them and the link carries the bare id.
        auto open = [&rig](const MobileConversation &conversation) {
            rig.app().openURLs({QUrl(QStringLiteral("brivel://conversation?id=")
                                     + conversation.id.toString(QUuid::WithoutBraces))});
            rig.settle();
        };

        open(second);
        QCOMPARE(rig.viewModel()->selectedConversationID(), second.id);
        QCOMPARE(rig.textOf(QStringLiteral("chatTitle")), QStringLiteral("长对话二"));
        QTRY_VERIFY(rig.lastRowBottomVisible());

        // The owner scrolls to the top, as a key or a reader's scroll does
        // (a bare positioning would leave the list keeping to its end while
        // the rows it builds there settle, and under load it went back).
        QMetaObject::invokeMethod(rig.list(), "ownerScrolls");
        QMetaObject::invokeMethod(rig.list(), "positionViewAtIndex", Q_ARG(int, 0), Q_ARG(int, 1 /* Beginning */));
        rig.settle();
        // Makes sure that the view has left the end before the URL is opened again; without it the
        // last check could pass with no scroll at all.
        QVERIFY(!rig.lastRowBottomVisible());
        // The same conversation is already selected, so no change of the selection can bring on
        // this scroll. The request to open it has to do so itself.
        open(second);
        QTRY_VERIFY(rig.lastRowBottomVisible());
    }

    void anAppendedAnswerInsertsOneRowInsteadOfANewList()
    {
        ChatRig rig;
        rig.storeConversations({fixtureConversation(QStringLiteral("行"), numberedTexts(4), 5)});
        rig.startInChat();
        rig.waitForItem(QStringLiteral("messageList"));
        ChatMessageListModel *rows = rig.rows();
        QVERIFY(rows);
        // The spies are connected before the first change and count over the whole test. The
        // single `dataChanged` expected at the end therefore also proves that the append did not
        // touch the rows already there.
        QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(rows, &QAbstractItemModel::dataChanged);
        MobileViewModel *model = rig.viewModel();

        model->append(message(MobileMessage::Role::assistant, QStringLiteral("新回答")), model->selectedConversationID());
        QCOMPARE(inserts.size(), 1);
        // The second argument of `rowsInserted` is the first new row. Four messages fill rows 0 to
        // 3, so the new one must be row 4. A reset in its place would make the list build its
        // items anew and could lose the reading position.
        QCOMPARE(inserts.first().at(1).toInt(), 4);
        QCOMPARE(resets.size(), 0);

        // A sync that changes one text changes that row only.
        QList<MobileConversation> conversations = model->conversations();
        // The change is made in a copy and the whole list is handed back, as a sync would do it.
        // The row model has to find the one message that differs by itself.
        conversations.first().messages[1].text = QStringLiteral("改过的文字");
        model->setConversations(conversations);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().at(0).value<QModelIndex>().row(), 1);
        QCOMPARE(rig.rowText(1), QStringLiteral("改过的文字"));
        // The row model's text was compared just before; this reads the item on the screen, which
        // must have taken the change without being made again.
        QCOMPARE(ChatRig::descendant(rig.row(1), QStringLiteral("messageText"))->property("text").toString(),
                 QStringLiteral("改过的文字"));
    }

    void longTextIsCutIntoSegmentsThatJoinIntoIt_data()
    {
        // Lengths are counted in UTF-16 units, as `QString` counts them, and a segment includes
        // the line break that ends it. Two paragraphs of 100 with their breaks make 202; the 300
        // that follow would make 502, which is too much for one row, so the cut comes before them.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("firstLength"); // of the first segment
        const QString han(300, QChar(0x6C49));
        QTest::newRow("short") << QStringLiteral("你好") << 2;
        QTest::newRow("short paragraphs share a row")
            << han.left(100) + QLatin1Char('\n') + han.left(100) + QLatin1Char('\n') + han << 202;
        // The break belongs to the row above: 300 characters and one break give 301. In the next
        // case three breaks in a row give 303, since a cut between them would start a row with an
        // empty line.
        QTest::newRow("at a line end") << han + QLatin1Char('\n') + han << 301;
        QTest::newRow("empty lines stay with the row above")
            << han + QStringLiteral("\n\n\n") + han << 303;
        // Carriage return and line feed stay together, so the first segment is 300 + 2 = 302 long
        // and still ends in the line feed that the test looks for.
        QTest::newRow("windows line ends") << han + QStringLiteral("\r\n") + han << 302;
        // A paragraph longer than a row is never cut: a cut would end a line
        // that the text does not end.
        QTest::newRow("a long paragraph with sentence ends")
            << (han.left(200) + QStringLiteral("。")).repeated(3) + QLatin1Char('\n') + han << 604;
        // There is no line break at all, so the whole text is one segment of 200 + 1 + 300 = 501.
        // The case before counts three times 201 and one break, which makes 604.
        QTest::newRow("a long paragraph with spaces")
            << QString(200, QLatin1Char('a')) + QLatin1Char(' ') + QString(300, QLatin1Char('b')) << 501;
        QString pairs;
        // Each emoji takes two UTF-16 units, so 400 of them make 800. Without a line break they
        // must stay one segment, and no pair can be split.
        for (int i = 0; i < 400; ++i)
            pairs += QStringLiteral("\U0001F600");
        QTest::newRow("surrogate pairs") << pairs << 800;
        // Thai: a consonant with its tone mark is one grapheme; the old cut
        // at the limit started a row with the mark.
        const QString thai = QStringLiteral("a") + QStringLiteral("ก่").repeated(300);
        QTest::newRow("tone marks") << thai + QLatin1Char('\n') + thai << 602;
    }

    void longTextIsCutIntoSegmentsThatJoinIntoIt()
    {
        QFETCH(QString, text);
        QFETCH(int, firstLength);
        const QStringList parts = ChatMessageListModel::segments(text);
        // Joining without a separator must give back the text exactly, so the segments may drop or
        // add nothing, not even a carriage return or an empty line.
        QCOMPARE(parts.join(QString()), text);
        QCOMPARE(parts.first().size(), firstLength);
        // The finder works on the whole text and not on the parts, because whether a position is a
        // boundary depends on the characters on both sides of it.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        qsizetype cut = 0;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const QString &part = parts.at(i);
            // An empty segment is allowed only when it is the only one; next to others it would
            // show as a blank row.
            QVERIFY(!part.isEmpty() || parts.size() == 1);
            // The last segment ends where the text ends, with or without a line break, so the
            // rules for cuts do not apply to it.
            if (i + 1 == parts.size())
                break;
            // Every cut follows a line break, before a line of text.
            QVERIFY(part.endsWith(QLatin1Char('\n')));
            QVERIFY(!parts.at(i + 1).startsWith(QLatin1Char('\n')));
            // Several paragraphs share a row only within the limit.
            QVERIFY(part.size() <= ChatMessageListModel::segmentLength || !part.chopped(1).contains(QLatin1Char('\n')));
            // The running sum is the position of the cut in the whole text. For the Windows line
            // ends it is 302; at 301 it would lie between the two characters of the line end,
            // which form one grapheme, and the check would fail.
            cut += part.size();
            graphemes.setPosition(cut);
            QVERIFY(graphemes.isAtBoundary());
        }
    }

    void aLongAnswerIsOneBubbleOverSeveralRows()
    {
        ChatRig rig;
        // Four paragraphs of 250 with three breaks between them make 1003 characters. Two such
        // paragraphs are too long to share a row, so the answer takes exactly four rows.
        const QString paragraph = QString(250, QChar(0x7B54));
        const QString answer = QStringList(4, paragraph).join(QLatin1Char('\n'));
        rig.storeConversations({fixtureConversation(QStringLiteral("长回答"), {QStringLiteral("问"), answer}, 5)});
        rig.startInChat();
        rig.waitForItem(QStringLiteral("messageList"));
        ChatMessageListModel *rows = rig.rows();
        QCOMPARE(rows->messageCount(), 2);
        const int first = rows->firstRowOfMessage(1);
        const int last = rows->lastRowOfMessage(1);
        // Message numbers and row numbers differ as soon as a message is cut. The question is
        // message 0 in row 0, and the answer is message 1 in rows 1 to 4, so row numbers have to
        // be asked for and not derived from the message number.
        QCOMPARE(last - first + 1, 4);
        QString joined;
        for (int r = first; r <= last; ++r) {
            const QModelIndex index = rows->index(r);
            // The row's end stands for the line break.
            joined += index.data(ChatMessageListModel::TextRole).toString() + (r < last ? QStringLiteral("\n") : QString());
            // Each row carries the text of the whole message besides its own part, so an action on
            // one row can work with the complete answer.
            QCOMPARE(index.data(ChatMessageListModel::MessageTextRole).toString(), answer);
            QCOMPARE(index.data(ChatMessageListModel::IsLastSegmentRole).toBool(), r == last);
        }
        QCOMPARE(joined, answer);
        // The actions, the avatar and the spoken text belong to one row each.
        QVERIFY(!shownIn(rig.row(1), QStringLiteral("messageActions")));
        QVERIFY(!shownIn(rig.row(1), QStringLiteral("assistantAvatar")));
        QCOMPARE(rig.row(1)->property("Accessible.name").toString(), QString());
        QQuickItem *lastRow = nullptr;
        // (Twice: the first pass builds the rows on the way, whose heights
        // move the estimate; the second lands. Only what is inside the view
        // is drawn.)
        for (int pass = 0; pass < 2; ++pass) {
            QMetaObject::invokeMethod(rig.list(), "positionViewAtIndex", Q_ARG(int, last), Q_ARG(int, 4 /* Contain */));
            rig.settle();
        }
        // The list makes items only around its viewport, so asking for one by index gives null
        // until the list has been moved to it. The call runs in the same thread, which means that
        // the result is filled in when it returns.
        QMetaObject::invokeMethod(rig.list(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, lastRow), Q_ARG(int, last));
        QVERIFY(ChatRig::descendant(lastRow, QStringLiteral("messageActions"))->isVisible());
        QVERIFY(ChatRig::descendant(lastRow, QStringLiteral("assistantAvatar"))->isVisible());
        // Sharing takes the whole answer.
        rig.clickItem(ChatRig::descendant(lastRow, QStringLiteral("shareButton")));
        QCOMPARE(QGuiApplication::clipboard()->text(), answer);
    }

    // The rows of a message show the lines one text of the whole message
    // shows at that width: no line ends early where a row ends.
    void theRowsOfAnAnswerShowOnlyTheTextsOwnLineBreaks_data()
    {
        QTest::addColumn<QString>("answer");
        // Three of the texts have no line break and stay one row each, however long they are. The
        // one with paragraphs is cut into rows of 202, 631 and 150 units, so it is the case in
        // which the line counts of several rows have to add up.
        const QString han(1000, QChar(0x7B54));
        QTest::newRow("one long paragraph") << han;
        QTest::newRow("sentences") << (QString(90, QChar(0x53E5)) + QStringLiteral("。")).repeated(8);
        QTest::newRow("paragraphs and empty lines")
            << QString(200, QChar(0x6BB5)) + QStringLiteral("\n\n") + QStringLiteral("第二段 words and spaces ").repeated(30)
                   + QStringLiteral("\n") + QString(150, QChar(0x5C3E));
        QTest::newRow("thai") << QStringLiteral("ภาษาไทย่ก่อน้ำ").repeated(60);
    }

    void theRowsOfAnAnswerShowOnlyTheTextsOwnLineBreaks()
    {
        QFETCH(QString, answer);
        ChatRig rig;
        rig.storeConversations({fixtureConversation(QStringLiteral("换行"), {QStringLiteral("问"), answer}, 5)});
        rig.startInChat();
        rig.waitForItem(QStringLiteral("messageList"));
        ChatMessageListModel *rows = rig.rows();
        // The lines of the rows are added up and compared at the end with the count of the uncut
        // text. A cut inside a paragraph would end a line early and could make the sum larger.
        int shownLines = 0;
        QQuickItem *text = nullptr;
        for (int r = rows->firstRowOfMessage(1); r <= rows->lastRowOfMessage(1); ++r) {
            QQuickItem *row = nullptr;
            QMetaObject::invokeMethod(rig.list(), "positionViewAtIndex", Q_ARG(int, r), Q_ARG(int, 4 /* Contain */));
            rig.settle();
            QMetaObject::invokeMethod(rig.list(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, r));
            // The pointer outlives the loop on purpose: afterwards it names the text of the last
            // row, which is still in view and supplies the engine, the font and the width for the
            // comparison.
            text = ChatRig::descendant(row, QStringLiteral("messageText"));
            QVERIFY(text);
            shownLines += text->property("lineCount").toInt();
        }
        // The same text in one piece, at the same width and in the same font.
        QQmlComponent component(qmlEngine(text));
        component.setData("import QtQuick\nText { textFormat: Text.PlainText; wrapMode: Text.Wrap }", QUrl());
        // The initial properties are set before the creation completes, so the lines are laid out
        // with the right font and width from the start. The object has no parent; the `unique_ptr`
        // owns it and deletes it at the end of the test.
        std::unique_ptr<QObject> whole(component.createWithInitialProperties(
            {{QStringLiteral("font"), text->property("font")},
             {QStringLiteral("width"), text->parentItem()->width()},
             {QStringLiteral("text"), answer}}));
        QVERIFY2(whole, qPrintable(component.errorString()));
        QCOMPARE(shownLines, whole->property("lineCount").toInt());
    }

    // ---- the composer ---------------------------------------------------------

    void theSendButtonFollowsWhatThereIsToSend_data()
    {
        // White space has its own row because such a draft is not empty as a string and yet holds
        // nothing to send. The last row shows the opposite case, where an attachment is enough
        // without any text.
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("attachment");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("white space") << " \n\t " << false << false;
        QTest::newRow("text") << "你好" << false << true;
        QTest::newRow("only an attachment") << "" << true << true;
    }

    void theSendButtonFollowsWhatThereIsToSend()
    {
        QFETCH(QString, draft);
        QFETCH(bool, attachment);
        QFETCH(bool, enabled);
        ChatRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        model->setDraft(draft);
        // The strip of chips is checked in both branches, so a draft without attachments must not
        // leave an empty strip behind.
        if (attachment) {
            model->setPendingAttachments(
                {MobilePendingAttachment{QUuid::createUuid(), QStringLiteral("清单.txt"), "一二三", false, {}}});
            QCOMPARE(rig.textOf(QStringLiteral("attachmentChipName")), QStringLiteral("清单.txt"));
        } else {
            QVERIFY(!rig.isShown(QStringLiteral("attachmentChips")));
        }
        QCOMPARE(rig.property(QStringLiteral("sendButton"), "enabled").toBool(), enabled);
        if (!enabled) {
            // Submitting the field changes nothing either.
            rig.item(QStringLiteral("composerInput"))->forceActiveFocus();
            QTest::keyClick(rig.window(), Qt::Key_Return);
            QVERIFY(model->currentConversation().messages.isEmpty());
        }
    }

    void whileGeneratingStopReplacesSendAndNewWorkIsDisabled()
    {
        ChatRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        // The flag is set directly and no request runs, so nothing ends the state before the test
        // does and the checks cannot race with an answer coming in.
        model->setIsGenerating(true);
        rig.settle();
        QVERIFY(rig.isShown(QStringLiteral("stopButton")));
        QVERIFY(!rig.isShown(QStringLiteral("sendButton")));
        // These three start something new and are blocked while an answer is being made. The names
        // are plain C strings because `QVERIFY2` prints them to say which control failed.
        for (const char *name : {"attachMenuButton", "voiceCallButton", "modeMenuButton"})
            QVERIFY2(!rig.property(QString::fromLatin1(name), "enabled").toBool(), name);
        // The next question can be typed and its switches set while an answer is still coming in.
        // The click that follows shows that such a switch really works and does not merely look
        // enabled.
        for (const char *name : {"composerInput", "webSearchToggle", "deepThinkingToggle", "stopButton"})
            QVERIFY2(rig.property(QString::fromLatin1(name), "enabled").toBool(), name);
        rig.click(QStringLiteral("webSearchToggle"));
        QVERIFY(model->isWebSearchEnabled());

        model->setIsGenerating(false);
        rig.settle();
        QVERIFY(rig.isShown(QStringLiteral("sendButton")));
        QVERIFY(!rig.isShown(QStringLiteral("stopButton")));
    }

    void theModeMenuSetsTheModeAndShowsItsSymbol()
    {
        ChatRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        // The symbol before the change is checked too, so that the later one is known to come from
        // the choice in the menu.
        QCOMPARE(rig.property(QStringLiteral("modeMenuButton"), "symbol").toString(), QStringLiteral("sparkles"));
        rig.click(QStringLiteral("modeMenuButton"));
        rig.click(QStringLiteral("modeItem-agent"));
        QCOMPARE(model->mode(), MobileAnswerMode::agent);
        QCOMPARE(rig.property(QStringLiteral("modeMenuButton"), "symbol").toString(),
                 QStringLiteral("computermouse.fill"));
    }

    void theToggleButtonsFlipTheirSwitches()
    {
        ChatRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        // The model and the button's `on` state are both read after the first click, since either
        // could change without the other. The web search switch must stay as it was, and the
        // second click has to lead back to the start.
        rig.click(QStringLiteral("deepThinkingToggle"));
        QVERIFY(model->isDeepThinkingEnabled());
        QVERIFY(rig.property(QStringLiteral("deepThinkingToggle"), "on").toBool());
        QVERIFY(!model->isWebSearchEnabled());
        rig.click(QStringLiteral("deepThinkingToggle"));
        QVERIFY(!model->isDeepThinkingEnabled());
    }

    void theErrorLineShowsTheMessageVerbatim()
    {
        ChatRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        QVERIFY(!rig.isShown(QStringLiteral("errorLine")));
        // As in the transcript, tags in the text would vanish into formatting if the line guessed
        // its format, and the user would read something other than the message. Setting no message
        // hides the line again.
        model->setErrorMessage(QStringLiteral("<b>失败</b> 了"));
        QCOMPARE(rig.textOf(QStringLiteral("errorLine")), QStringLiteral("<b>失败</b> 了"));
        QCOMPARE(rig.property(QStringLiteral("errorLine"), "textFormat").toInt(), int(Qt::PlainText));
        model->setErrorMessage(std::nullopt);
        QVERIFY(!rig.isShown(QStringLiteral("errorLine")));
    }

    void withoutACameraOnlyTakingAPhotoIsDisabled()
    {
        ChatScreenSupport::setCameraAvailableOverride(false);
        ChatRig rig;
        rig.startInChat();
        rig.click(QStringLiteral("attachMenuButton"));
        // The menu opens after the click, so its first item is waited for; the other two belong to
        // the same menu and can be read directly once it is there.
        QVERIFY(!rig.waitForItem(QStringLiteral("takePhotoItem"))->isEnabled());
        QVERIFY(rig.item(QStringLiteral("pickPhotosItem"))->isEnabled());
        QVERIFY(rig.item(QStringLiteral("importFilesItem"))->isEnabled());
        rig.click(QStringLiteral("importFilesItem"));
        // Choosing the entry raises the root view's flag for the importer, which shows that the
        // missing camera does not get in the way of importing files.
        QVERIFY(rig.item(QStringLiteral("rootView"))->property("isShowingFileImporter").toBool());
    }

    // The camera is looked for when the menu opens (not at start, where it
    // loads the media backend), so one plugged in later is offered.
    void theAttachMenuLooksForACameraEachTimeItOpens()
    {
        ChatScreenSupport::setCameraAvailableOverride(false);
        ChatRig rig;
        rig.startInChat();
        // The answer changes between the start and the opening of the menu. Had the camera been
        // looked up at the start and remembered, the item would be disabled here.
        ChatScreenSupport::setCameraAvailableOverride(true);
        rig.click(QStringLiteral("attachMenuButton"));
        QVERIFY(rig.waitForItem(QStringLiteral("takePhotoItem"))->isEnabled());
        pressEscape(rig.window());
        // The menu has to be gone before the answer changes back, so that the next click opens it
        // afresh and makes it look again.
        QTRY_VERIFY(!rig.isShown(QStringLiteral("takePhotoItem")));

        ChatScreenSupport::setCameraAvailableOverride(false);
        rig.click(QStringLiteral("attachMenuButton"));
        QVERIFY(!rig.waitForItem(QStringLiteral("takePhotoItem"))->isEnabled());
    }

    // ---- the export -----------------------------------------------------------

    void theExportWritesEveryConversation()
    {
        ChatRig rig;
        // Only one of the three conversations is selected at the start, so an export limited to
        // the one on screen would miss two of the titles checked at the end.
        rig.storeConversations({fixtureConversation(QStringLiteral("第一个"), {QStringLiteral("一")}, 30),
                                fixtureConversation(QStringLiteral("第二个"), {QStringLiteral("二")}, 20),
                                fixtureConversation(QStringLiteral("第三个"), {QStringLiteral("三")}, 10)});
        rig.startInChat();
        QQuickItem *root = rig.item(QStringLiteral("rootView"));
        QMetaObject::invokeMethod(root, "exportBackup");
        rig.settle();
        QVERIFY(root->property("isExportingBackup").toBool());
        QObject *exporter = root->property("fileExporter").value<QObject *>();
        // The exporter's screen is made some time after the flag is raised. Its property gives
        // null until then, so the test polls before it reads the proposed file name.
        QTRY_VERIFY(exporter->property("screenItem").value<QQuickItem *>());
        QCOMPARE(exporter->property("screenItem").value<QQuickItem *>()->property("fileName").toString(),
                 QStringLiteral("Brivel-聊天备份.md"));

        const QString path = rig.dir.file(QStringLiteral("out/Brivel-聊天备份.md"));
        // Opening a file for writing does not make missing directories, so the `out` folder has to
        // exist before the export is written into it.
        QDir().mkpath(QFileInfo(path).path());
        // Functions written in QML take their untyped parameters as `QVariant`, and `invokeMethod`
        // matches by exact type, so a plain `QUrl` or `bool` argument would not find the function.
        QMetaObject::invokeMethod(root, "writeExport", Q_ARG(QVariant, QUrl::fromLocalFile(path)), Q_ARG(QVariant, false));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(file.readAll());
        // An empty optional asks for all conversations. The titles are checked separately, because
        // this comparison alone would also pass if the model's own text left one out.
        QCOMPARE(written, rig.viewModel()->exportMarkdown(std::nullopt));
        for (const char *title : {"第一个", "第二个", "第三个"})
            QVERIFY(written.contains(QString::fromUtf8(title)));
    }
};

// The macro supplies a `main` with the application object that windows and the clipboard need. The
// class is declared in a source file, so its generated meta-object code has to be included after
// it; without that the slots would not be found.
QTEST_MAIN(TestAppChatFrame)
#include "tst_app_chat_frame.moc"
