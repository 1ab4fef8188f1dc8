// Work handed to the view model from outside: the intents' entries in the
// defaults (written by another process) and the app's own URLs.
#include "ViewModelRig.h"

#include <QProcess>
#include <QtTest>

using namespace brivel;
using namespace brivel::test;

namespace {

// Run as another process: writes the hand-off entries into the defaults file
// the way the intents do, then exits.
constexpr const char *writerFlag = "--write-handoff";

// Runs in the child process, and its result becomes the exit code that the parent checks: 2 for a
// wrong number of arguments, 1 for a failed write, 0 for success. A "-" skips its key altogether,
// so a test can hand over a question without a voice request, or the reverse.
int writeHandoff(const QStringList &args)
{
    // args: <flag> <defaults file> <prompt or "-"> <voice: "true", "false" or "-">
    if (args.size() != 4)
        return 2;
    UserDefaults defaults(args[1]);
    if (args[2] != QLatin1String("-"))
        defaults.setString(MobileViewModel::pendingShortcutPromptKey, args[2]);
    // Any text but "true" and "-" is stored as false. An entry that holds false is not the same as
    // a missing one, and voiceFlagFalseIsLeftAlone depends on that difference.
    if (args[3] != QLatin1String("-"))
        defaults.setBool(MobileViewModel::pendingVoiceCallKey, args[3] == QLatin1String("true"));
    return defaults.lastWriteSucceeded() ? 0 : 1;
}

// Starts this same test executable again with the writer flag, which main() turns into a call of
// writeHandoff. It blocks until the child has ended, so a caller can consume the entries straight
// afterwards.
void handOffFromAnotherProcess(UserDefaults &defaults, const QString &prompt, const QString &voice)
{
    QProcess writer;
    writer.start(QCoreApplication::applicationFilePath(),
                 {QString::fromLatin1(writerFlag), defaults.filePath(), prompt, voice});
    // This also fails when the child could not be started, so the start needs no check of its own.
    QVERIFY(writer.waitForFinished(30000));
    // The exit code means something only after a normal exit, hence this order.
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), 0);
}

// Whether the question was sent: a user message of the current conversation.
bool questionSent(const MobileViewModel &model, const QString &prompt)
{
    // Role and exact text must both match, so an answer that merely repeats the question does not
    // count.
    for (const MobileMessage &m : model.currentConversation().messages)
        if (m.role == MobileMessage::Role::user && m.text == prompt)
            return true;
    return false;
}

} // namespace

class TestViewModelHandoffs : public QObject {
    Q_OBJECT

private slots:
    void entriesAreTakenOnce();
    void aQuestionWaitsInTheDefaultsWhileAnAnswerRuns();
    void aNewChatHandedOverKeepsTheComposer();
    void voiceFlagFalseIsLeftAlone();
    void ownURLs_data();
    void ownURLs();
};

// Follows both entries through one full cycle: written by the child, taken by
// consumePendingShortcutRequests, removed from the file, and not found by a second call.
void TestViewModelHandoffs::entriesAreTakenOnce()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    // The view model already read the defaults before the intent wrote them.
    QVERIFY(!rig.defaults().contains(MobileViewModel::pendingShortcutPromptKey));
    handOffFromAnotherProcess(rig.defaults(), QStringLiteral("明天会下雨吗？"), QStringLiteral("true"));

    model.consumePendingShortcutRequests();
    QVERIFY(questionSent(model, QStringLiteral("明天会下雨吗？")));
    QVERIFY(model.shouldPresentVoiceCall());
    QVERIFY(!rig.defaults().contains(MobileViewModel::pendingShortcutPromptKey));
    QVERIFY(!rig.defaults().contains(MobileViewModel::pendingVoiceCallKey));
    // Gone for every reader of the file, not only for this one.
    QVERIFY(!UserDefaults(rig.defaults().filePath()).contains(MobileViewModel::pendingShortcutPromptKey));

    // A second look finds nothing.
    model.stopGeneration();
    // The first take raised this flag. Left up, it would make the check after the second call fail
    // although nothing had been taken again.
    model.setShouldPresentVoiceCall(false);
    model.setDraft(QString());
    // Copied after the answer was stopped and the draft emptied, so that a difference found below
    // can come only from the second call.
    const QList<MobileConversation> before = model.conversations();
    model.consumePendingShortcutRequests();
    QVERIFY(!model.shouldPresentVoiceCall());
    QCOMPARE(model.conversations(), before);
    QCOMPARE(model.draft(), QString());

    // A later hand-off is taken again.
    handOffFromAnotherProcess(rig.defaults(), QStringLiteral("-"), QStringLiteral("true"));
    model.consumePendingShortcutRequests();
    QVERIFY(model.shouldPresentVoiceCall());
    QVERIFY(!rig.defaults().contains(MobileViewModel::pendingVoiceCallKey));
}

// While an answer runs, a handed-off question waits in the defaults (not in
// the owner's draft), and the voice call asked for after it waits behind it;
// both go, in order, once the answer has ended.
void TestViewModelHandoffs::aQuestionWaitsInTheDefaultsWhileAnAnswerRuns()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    model.setDraft("an older draft");
    model.setIsGenerating(true); // an answer is on its way
    handOffFromAnotherProcess(rig.defaults(), QStringLiteral("第二个问题"), QStringLiteral("true"));
    const QList<MobileConversation> before = model.conversations();
    model.consumePendingShortcutRequests();
    QCOMPARE(model.draft(), QStringLiteral("an older draft"));
    QCOMPARE(model.conversations(), before);
    QVERIFY(!model.shouldPresentVoiceCall());
    QVERIFY(!rig.defaults().contains(MobileViewModel::pendingShortcutPromptKey));
    QVERIFY(!rig.defaults().contains(MobileViewModel::pendingVoiceCallKey));
    const QJsonArray waiting = UserDefaults(rig.defaults().filePath()).value(MobileViewModel::waitingHandOffsKey).toArray();
    QCOMPARE(waiting, (QJsonArray{QJsonObject{{"prompt", QStringLiteral("第二个问题")}}, QJsonObject{{"voiceCall", true}}}));

    model.setIsGenerating(false);
    QTRY_VERIFY(questionSent(model, QStringLiteral("第二个问题")));
    QVERIFY(model.shouldPresentVoiceCall());
    QCOMPARE(model.draft(), QStringLiteral("an older draft"));
    QVERIFY(!rig.defaults().contains(MobileViewModel::waitingHandOffsKey));
}

// "新建对话" handed over in agent mode starts a new conversation; the
// owner's draft and file stay in the composer.
void TestViewModelHandoffs::aNewChatHandedOverKeepsTheComposer()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    model.setMode(MobileAnswerMode::agent);
    model.setDraft(QStringLiteral("草稿"));
    MobilePendingAttachment file{QUuid::createUuid(), QStringLiteral("清单.txt"), "牛奶", false, QStringLiteral("牛奶")};
    model.setPendingAttachments({file});
    const QUuid before = model.selectedConversationID();
    handOffFromAnotherProcess(rig.defaults(), QStringLiteral("新建对话"), QStringLiteral("-"));
    model.consumePendingShortcutRequests();
    QVERIFY(model.selectedConversationID() != before);
    QCOMPARE(model.draft(), QStringLiteral("草稿"));
    QTRY_COMPARE(rig.defaults().string(MobileViewModel::draftAutosaveKey), QStringLiteral("草稿"));
    QCOMPARE(model.pendingAttachments(), QList<MobilePendingAttachment>{file});
}

// Only a true flag is acted on and removed. A false one presents no call and stays in the defaults
// with its value unchanged.
void TestViewModelHandoffs::voiceFlagFalseIsLeftAlone()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    handOffFromAnotherProcess(rig.defaults(), QStringLiteral("-"), QStringLiteral("false"));
    model.consumePendingShortcutRequests();
    QVERIFY(!model.shouldPresentVoiceCall());
    QVERIFY(rig.defaults().contains(MobileViewModel::pendingVoiceCallKey));
    QCOMPARE(rig.defaults().value(MobileViewModel::pendingVoiceCallKey), QJsonValue(false));
}

void TestViewModelHandoffs::ownURLs_data()
{
    QTest::addColumn<QString>("url"); // "<id>" stands for the second conversation's id
    QTest::addColumn<bool>("voice");
    // Also the expected return value of handleOpenURL: the voice rows expect false there even
    // though they do present the call.
    QTest::addColumn<bool>("selectsSecond");
    QTest::newRow("voice") << "brivel://voice" << true << false;
    QTest::newRow("voice in capitals") << "BRIVEL://VOICE" << true << false;
    // The host alone decides here; the path and the query after it are ignored.
    QTest::newRow("voice with extras") << "brivel://voice/now?x=1" << true << false;
    QTest::newRow("conversation") << "brivel://conversation?id=<id>" << false << true;
    // QUrl turns scheme and host into lower case while parsing but leaves the query as written.
    // That is why this row matches and the row with "ID" in capitals does not.
    QTest::newRow("conversation, host in capitals") << "Brivel://Conversation?id=<id>" << false << true;
    QTest::newRow("conversation, lower-case id") << "brivel://conversation?id=<lower>" << false << true;
    QTest::newRow("ID in capitals") << "brivel://conversation?ID=<id>" << false << false;
    QTest::newRow("unknown conversation") << "brivel://conversation?id=6F9619FF-8B86-D011-B42D-00C04FC964FF"
                                          << false << false;
    // The first id decides. The valid second one is not tried after it.
    QTest::newRow("first id not a UUID") << "brivel://conversation?id=nope&id=<id>" << false << false;
    QTest::newRow("id without value") << "brivel://conversation?id" << false << false;
    QTest::newRow("empty id") << "brivel://conversation?id=" << false << false;
    // QUuid can parse the braced form, so a bare QUuid conversion would let this row through.
    QTest::newRow("braced id") << "brivel://conversation?id={<id>}" << false << false;
    QTest::newRow("no query") << "brivel://conversation" << false << false;
    QTest::newRow("other host") << "brivel://settings?id=<id>" << false << false;
    // Without the two slashes "voice" is parsed as the path and the host is empty.
    QTest::newRow("no host") << "brivel:voice" << false << false;
    QTest::newRow("other scheme") << "https://voice" << false << false;
    QTest::newRow("other scheme with id") << "myapp://conversation?id=<id>" << false << false;
}

void TestViewModelHandoffs::ownURLs()
{
    QFETCH(QString, url);
    QFETCH(bool, voice);
    QFETCH(bool, selectsSecond);
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    const QList<MobileConversation> list = {
        {QUuid::createUuid(), "first", Date{1}, Date{1}, {}},
        {QUuid::createUuid(), "second", Date{2}, Date{2}, {}},
    };
    model.setConversations(list);
    // The first conversation is selected and the history is open beforehand, so both a change and
    // the lack of one can be seen.
    model.setSelectedConversationID(list[0].id);
    model.setIsShowingHistory(true);
    // The ids are random in each run, so the rows carry placeholders that are filled in only here.
    url.replace("<id>", uuidText(list[1].id)).replace("<lower>", uuidText(list[1].id).toLower());

    QCOMPARE(model.handleOpenURL(QUrl(url)), selectsSecond);
    QCOMPARE(model.shouldPresentVoiceCall(), voice);
    QCOMPARE(model.selectedConversationID(), selectsSecond ? list[1].id : list[0].id);
    // Selecting a conversation closes the history; every other row, voice included, leaves it
    // open.
    QCOMPARE(model.isShowingHistory(), !selectsSecond);
    QCOMPARE(model.conversations(), list);
}

// Written out instead of using QTEST_MAIN because the executable has two roles. The flag has to be
// looked at before qExec, which would otherwise take the writer's arguments for its own.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (!args.isEmpty() && args.first() == QLatin1String(writerFlag))
        return writeHandoff(args);
    TestViewModelHandoffs test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_viewmodel_handoffs.moc"
