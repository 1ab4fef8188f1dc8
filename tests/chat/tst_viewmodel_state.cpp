// Start-up of the view model over real parts: the restored settings, the
// workspace and its fallbacks, the subscriptions delivering on the event
// loop, the draft autosave and the hub configuration of the speech
// controller.
#include "ViewModelRig.h"

#include "MobileQmlForms.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

// The title start-up gives a conversation it makes itself; workspaceFallbacks and qmlForms both
// compare with it.
const QString kNewTitle = QStringLiteral("新对话");

// A file that cannot be opened reads as empty bytes, the same as an empty file. restoresSettings
// can therefore compare the defaults file before and after start-up even when nothing was stored:
// both reads then parse to an empty object.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The published value of the pending task, as an id (null when absent).
QUuid pendingId(const MobileViewModel &model)
{
    // The null id lets a list of ids also record the moment a task was cleared, which
    // pendingTaskChangesArriveInOrder depends on.
    return model.pendingDeviceTask() ? model.pendingDeviceTask()->id : QUuid();
}

} // namespace

// Every test builds its own ViewModelRig. What start-up should find (settings, keychain entries,
// workspace file, session) has to be put into the rig before rig.make(), because make() runs the
// start-up. The rig owns the view model: rig.model.reset() ends it, and references from make() are
// dead after that.
class TestViewModelState : public QObject {
    Q_OBJECT
private slots:
    void restoresSettings_data();
    void restoresSettings();
    void firstValues();
    void workspaceFallbacks_data();
    void workspaceFallbacks();
    void workspaceFromFile();
    void currentConversationFallsBackToTheFirst();
    void pendingTaskPublishedBeforeStartUpArrivesAfterIt();
    void pendingTaskChangesArriveInOrder();
    void deliveryQueuedForAGoneViewModelIsDropped();
    void downloadProgressIsCopied();
    void saveDraftStoresTheFirst4000Characters();
    void theLastKeystrokesDraftIsOnDiskAtQuit();
    void voiceConfigurationFollowsTheSession();
    void speechControllerAsksTheSignedInHub();
    void speechJudgesTheStoredAddressAsWritten_data();
    void speechJudgesTheStoredAddressAsWritten();
    void qmlForms();
};

// Each row holds the raw entries of the defaults and every value expected after start-up. The
// columns a row is not about carry the defaults, so a row also shows that one unusable entry
// leaves the other settings alone.
void TestViewModelState::restoresSettings_data()
{
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("modelName");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("voice");
    QTest::addColumn<bool>("autoRead");
    QTest::addColumn<QString>("draft");
    QTest::addColumn<QStringList>("pins");

    const QString a = QStringLiteral("0E1F2A3B-4C5D-4E6F-8A9B-0C1D2E3F4A5B");
    const QString b = QStringLiteral("11111111-2222-4333-8444-555555555555");
    const QString lang = QStringLiteral("简体中文");

    QTest::newRow("nothing stored") << QJsonObject() << "local" << "" << lang << "xiaoxiao" << false << ""
                                    << QStringList();
    QTest::newRow("provider in the wrong case")
        << QJsonObject{{"brivel.cloudProvider", "deepseek"}} << "local" << "" << lang << "xiaoxiao" << false << ""
        << QStringList();
    QTest::newRow("provider stored as a number")
        << QJsonObject{{"brivel.cloudProvider", 2}} << "local" << "" << lang << "xiaoxiao" << false << ""
        << QStringList();
    QTest::newRow("deepSeek with its default model")
        << QJsonObject{{"brivel.cloudProvider", "deepSeek"}} << "deepSeek" << "deepseek-v4-flash" << lang
        << "xiaoxiao" << false << "" << QStringList();
    // The model name is taken as stored, with its outer spaces; nothing trims it on the way in.
    QTest::newRow("kimi with a stored model")
        << QJsonObject{{"brivel.cloudProvider", "kimi"}, {"brivel.cloudModel.kimi", " my-kimi "}} << "kimi"
        << " my-kimi " << lang << "xiaoxiao" << false << "" << QStringList();
    // An empty model name that is stored counts as stored and stays empty. The provider's own
    // default ("gpt-5" in the next row) is used only when its key is absent.
    QTest::newRow("openAI with an empty stored model")
        << QJsonObject{{"brivel.cloudProvider", "openAI"}, {"brivel.cloudModel.openAI", ""}} << "openAI" << ""
        << lang << "xiaoxiao" << false << "" << QStringList();
    QTest::newRow("another provider's model is not used")
        << QJsonObject{{"brivel.cloudProvider", "openAI"}, {"brivel.cloudModel.kimi", "k"}} << "openAI" << "gpt-5"
        << lang << "xiaoxiao" << false << "" << QStringList();
    QTest::newRow("unknown voice") << QJsonObject{{"brivel.voiceIdentifier", "nobody"}} << "local" << "" << lang
                                   << "xiaoxiao" << false << "" << QStringList();
    QTest::newRow("voice in the wrong case") << QJsonObject{{"brivel.voiceIdentifier", "Heart"}} << "local" << ""
                                             << lang << "xiaoxiao" << false << "" << QStringList();
    QTest::newRow("known voice") << QJsonObject{{"brivel.voiceIdentifier", "heart"}} << "local" << "" << lang
                                 << "heart" << false << "" << QStringList();
    QTest::newRow("language, reading aloud and draft")
        << QJsonObject{{"brivel.responseLanguage", "English"},
                       {"brivel.autoReadReplies", true},
                       {"brivel.draftAutosave", "  半句话"}}
        << "local" << "" << "English" << "xiaoxiao" << true << "  半句话" << QStringList();
    QTest::newRow("reading aloud stored as text is off")
        << QJsonObject{{"brivel.autoReadReplies", "yes"}} << "local" << "" << lang << "xiaoxiao" << false << ""
        << QStringList();
    QTest::newRow("pins") << QJsonObject{{"brivel.pinnedConversations", QJsonArray{a, b.toLower()}}} << "local" << ""
                          << lang << "xiaoxiao" << false << "" << QStringList{a, b};
    // A text that does not parse drops only itself: of the three entries, a is left. QUuid alone
    // would accept the braced form, so the reading of pins has to be stricter than QUuid's.
    QTest::newRow("a malformed pin is skipped")
        << QJsonObject{{"brivel.pinnedConversations", QJsonArray{a, "not-a-uuid", "{" + b + "}"}}} << "local" << ""
        << lang << "xiaoxiao" << false << "" << QStringList{a};
    // An element that is not a text spoils the whole list, unlike a malformed text: a, 7, b gives
    // no pins at all, not a and b.
    QTest::newRow("a number among the pins gives none")
        << QJsonObject{{"brivel.pinnedConversations", QJsonArray{a, 7, b}}} << "local" << "" << lang << "xiaoxiao"
        << false << "" << QStringList();
    QTest::newRow("pins stored as one text give none")
        << QJsonObject{{"brivel.pinnedConversations", a}} << "local" << "" << lang << "xiaoxiao" << false << ""
        << QStringList();
}

void TestViewModelState::restoresSettings()
{
    QFETCH(QJsonObject, stored);
    QFETCH(QString, provider);
    QFETCH(QString, modelName);
    QFETCH(QString, language);
    QFETCH(QString, voice);
    QFETCH(bool, autoRead);
    QFETCH(QString, draft);
    QFETCH(QStringList, pins);

    ViewModelRig rig;
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
        rig.defaults().set(it.key(), it.value());
    // Taken from the file after the entries are set and before start-up, then compared as JSON at
    // the end. Any key that start-up adds, drops or corrects in the file shows up as a difference,
    // while key order and spacing do not matter.
    const QJsonObject before = QJsonDocument::fromJson(readFile(rig.defaults().filePath())).object();

    MobileViewModel &model = rig.make();

    QCOMPARE(rawValue(model.cloudProvider()), provider);
    QCOMPARE(model.cloudModelName(), modelName);
    QCOMPARE(model.responseLanguage(), language);
    // The view model holds an optional because the owner may have no voice chosen (qmlForms clears
    // it). Start-up with an unknown voice must give the default voice, not the empty optional.
    QCOMPARE(model.selectedVoiceIdentifier(), std::optional<QString>(voice));
    QCOMPARE(model.autoReadReplies(), autoRead);
    QCOMPARE(model.draft(), draft);
    // uuidTexts is expected to give the ids in sorted order whatever order they were stored in, so
    // the expected list is sorted the same way.
    QStringList sortedPins = pins;
    sortedPins.sort();
    QCOMPARE(qml::uuidTexts(model.pinnedConversationIDs()), sortedPins);
    // Unusable values are neither reported nor rewritten.
    QCOMPARE(QJsonDocument::fromJson(readFile(rig.defaults().filePath())).object(), before);
}

void TestViewModelState::firstValues()
{
    ViewModelRig rig;
    rig.defaults().setString(QStringLiteral("brivel.cloudProvider"), QStringLiteral("kimi"));
    // With a key really stored for the chosen provider, the empty key draft checked below proves
    // that start-up did not copy it. Without this entry that check would hold for a view model
    // that does copy keys.
    rig.cloudKeychain.save(QStringLiteral("sk-stored"), keychainAccount(MobileCloudAIProvider::kimi));
    MobileViewModel &model = rig.make();

    QCOMPARE(model.mode(), MobileAnswerMode::assistant);
    QVERIFY(!model.pendingImageData());
    QVERIFY(model.pendingAttachments().isEmpty());
    QVERIFY(!model.isWebSearchEnabled());
    QVERIFY(!model.isDeepThinkingEnabled());
    QVERIFY(!model.isImportingFiles());
    QVERIFY(!model.isGenerating());
    QVERIFY(!model.errorMessage());
    QVERIFY(!model.isShowingHistory());
    QVERIFY(!model.isShowingSettings());
    // The key draft is never filled from the keychain.
    QCOMPARE(model.cloudAPIKeyDraft(), QString());
    QCOMPARE(model.cloudAPIStatus(), QString());
    QVERIFY(!model.isTestingCloudAPI());
    QCOMPARE(model.onDeviceState(), OnDeviceModelState::modelMissing());
    QVERIFY(!model.isVoiceCallActive());
    QVERIFY(!model.shouldPresentVoiceCall());
    QVERIFY(!model.pendingDeviceTask());
    QCOMPARE(model.searchText(), QString());
    QVERIFY(model.generationTask().isEmpty());
    QVERIFY(model.syncTask().isEmpty());
    QVERIFY(model.modelUpgradeTask().isEmpty());
    QVERIFY(model.executingDeviceTaskIDs().isEmpty());
    QCOMPARE(model.cloudKeychain().service(), rig.cloudService);
    QVERIFY(model.speech());
    // Start-up wrote no workspace file.
    QVERIFY(!QFile::exists(rig.workspace->stateURL()));
}

// Empty content stands for no file at all, so that row has nothing to set aside. The other rows
// each fail to load for a different reason and must leave the same fresh workspace behind.
void TestViewModelState::workspaceFallbacks_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("setAside");
    QTest::newRow("no file") << QByteArray() << false;
    // Every key is present here and only the version differs. Memory is off and the custom memory
    // is "x", the opposite of the fresh values, so a loader that ignored the version would fail
    // the checks on both.
    QTest::newRow("another version")
        << QByteArray(R"({"version":2,"conversations":[],"selectedConversationID":)"
                      R"("0E1F2A3B-4C5D-4E6F-8A9B-0C1D2E3F4A5B","memoryEnabled":false,"customMemory":"x"})")
        << true;
    QTest::newRow("not JSON") << QByteArray("{{{ not json") << true;
    QTest::newRow("a required key missing") << QByteArray(R"({"version":1,"conversations":[]})") << true;
}

void TestViewModelState::workspaceFallbacks()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, setAside);
    ViewModelRig rig;
    if (!content.isEmpty())
        QVERIFY(writeFile(rig.workspace->stateURL(), content));

    MobileViewModel &model = rig.make();

    QCOMPARE(model.conversations().size(), 1);
    const MobileConversation &only = model.conversations().first();
    QCOMPARE(only.title, kNewTitle);
    QVERIFY(only.messages.isEmpty());
    QVERIFY(!only.id.isNull());
    QCOMPARE(only.createdAt, only.updatedAt);
    // Exact equality works because the time comes from the rig's clock, which must give the same
    // value here as it did during make(). A creation date taken from the system clock would not
    // match.
    QCOMPARE(only.createdAt, Date::fromDateTime(rig.clock.now()));
    QCOMPARE(model.selectedConversationID(), only.id);
    QVERIFY(model.memoryEnabled());
    QCOMPARE(model.customMemory(), QString());
    QVERIFY(!model.errorMessage());
    // The owner's only copy of an unusable file is kept aside, untouched.
    if (setAside) {
        QVERIFY(!rig.workspace->lastSetAsidePath().isEmpty());
        // Compared byte for byte, so moving the file aside must not parse it and write it again.
        QCOMPARE(readFile(rig.workspace->lastSetAsidePath()), content);
    }
}

void TestViewModelState::workspaceFromFile()
{
    ViewModelRig rig;
    MobileWorkspaceState state;
    state.conversations = {conversation(10, 3, QStringLiteral("第一")), conversation(20, 2, QStringLiteral("第二"))};
    state.selectedConversationID = state.conversations.first().id;
    // Memory off and a non-empty custom memory both differ from the values of a fresh workspace,
    // so a silent fallback during loading cannot pass for a restored file.
    state.memoryEnabled = false;
    state.customMemory = QStringLiteral("我喜欢简短的回答");
    rig.workspace->save(state);

    MobileViewModel &model = rig.make();

    // The list is compared with the normalized state, since that is the form a loaded workspace
    // takes. The selection is checked by id and title, so it does not depend on where normalizing
    // puts the conversation.
    QCOMPARE(model.conversations(), MobileWorkspaceStore::normalized(state).conversations);
    QCOMPARE(model.selectedConversationID(), state.selectedConversationID);
    QVERIFY(!model.memoryEnabled());
    QCOMPARE(model.customMemory(), state.customMemory);
    QCOMPARE(model.currentConversation().title, QStringLiteral("第一"));
}

void TestViewModelState::currentConversationFallsBackToTheFirst()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    const QList<MobileConversation> list{conversation(1, 1, QStringLiteral("甲")), conversation(2, 1, QStringLiteral("乙"))};
    model.setConversations(list);
    model.setSelectedConversationID(list[1].id);
    QCOMPARE(model.currentConversation().id, list[1].id);
    // The selected id may name a conversation that is not in the list. currentConversation() still
    // has to return one, so it falls back to the first entry instead of an empty conversation.
    model.setSelectedConversationID(QUuid::createUuid());
    QCOMPARE(model.currentConversation().id, list[0].id);
}

void TestViewModelState::pendingTaskPublishedBeforeStartUpArrivesAfterIt()
{
    ViewModelRig rig;
    MobileAccountController &account = rig.hubRig.makeSignedIn();
    const QJsonObject task = rig.hub().addTask(rig.hubRig.phone.id, QStringLiteral("pending_confirmation"),
                                               QStringLiteral("open_application"));
    // The poll is finished before the view model exists, so the task reaches it as the value
    // already held by the controller and not as a later change.
    await(account.pollDeviceTasks());
    QVERIFY(account.pendingTask());
    const QUuid taskId = account.pendingTask()->id;
    QCOMPARE(uuidText(taskId), task.value("id").toString());

    MobileViewModel &model = rig.make();
    // Delivered on the event loop, after start-up has finished.
    QVERIFY(!model.pendingDeviceTask());
    // The spy is attached after make() but before any events are processed, while the first
    // delivery is still queued. A count of 1 therefore covers that delivery and shows that it is
    // announced once.
    QSignalSpy changes(&model, &MobileViewModel::pendingDeviceTaskChanged);
    QTRY_COMPARE(pendingId(model), taskId);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(model.pendingDeviceTaskForQml().toMap().value("id").toString(), uuidText(taskId));
}

void TestViewModelState::pendingTaskChangesArriveInOrder()
{
    ViewModelRig rig;
    MobileAccountController &account = rig.hubRig.makeSignedIn();
    MobileViewModel &model = rig.make();
    // Runs the deliveries queued by start-up, so that nothing from before the poll can end up in
    // the recorded list.
    QCoreApplication::processEvents();

    rig.hub().addTask(rig.hubRig.phone.id, QStringLiteral("pending_confirmation"), QStringLiteral("open_application"));
    QList<QUuid> seen;
    connect(&model, &MobileViewModel::pendingDeviceTaskChanged, &model, [&] { seen.append(pendingId(model)); });
    await(account.pollDeviceTasks());
    QVERIFY(account.pendingTask());
    // Copied out of the controller because updateTask() clears the controller's optional; a
    // reference into it would be dead when the id is compared below.
    const MobileDeviceTask task = *account.pendingTask();
    // The refusal clears the controller's task: each published value
    // arrives, in order.
    await(account.updateTask(task, QStringLiteral("rejected")));
    QVERIFY(!account.pendingTask());
    QTRY_COMPARE(seen.size(), 2);
    // The task appears first, then the null id for its removal. Each delivery must carry the value
    // it was published with: one that read the controller's current value could find it already
    // cleared and lose the first entry.
    QCOMPARE(seen, (QList<QUuid>{task.id, QUuid()}));
    QVERIFY(!model.pendingDeviceTask());
}

void TestViewModelState::deliveryQueuedForAGoneViewModelIsDropped()
{
    ViewModelRig rig;
    MobileAccountController &account = rig.hubRig.makeSignedIn();
    rig.hub().addTask(rig.hubRig.phone.id, QStringLiteral("pending_confirmation"), QStringLiteral("open_application"));
    await(account.pollDeviceTasks());
    // The test processes no events between make() and reset(), so the deliveries of start-up and
    // of the progress report are still queued when their receiver goes away.
    rig.make();
    rig.modelStore->applyProgress(5, 10);
    rig.model.reset();
    // The deliveries queued for it find it gone and do nothing.
    QCoreApplication::processEvents();
    // The task belongs to the account controller and outlives the view model; that is what lets
    // the next one receive it.
    QVERIFY(account.pendingTask());
    // A new view model over the same parts is handed the task again.
    MobileViewModel &again = rig.make();
    QTRY_VERIFY(again.pendingDeviceTask());
}

void TestViewModelState::downloadProgressIsCopied()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    QCoreApplication::processEvents();
    QVERIFY(!model.modelDownloadProgress());

    QList<std::pair<std::optional<double>, QString>> seen;
    // Only the text's signal is watched, but both values are read when it fires. If the text were
    // set before the progress, the record would hold the new text with the old progress.
    auto record = [&] { seen.append({model.modelDownloadProgress(), model.modelDownloadProgressText()}); };
    connect(&model, &MobileViewModel::modelDownloadProgressTextChanged, &model, record);

    // 250,000,000 of 1,000,000,000 bytes is 0.25, which a double holds exactly, so the comparisons
    // below need no tolerance.
    rig.modelStore->applyProgress(250'000'000, 1'000'000'000);
    // Copied on the event loop, not while the store reports.
    QVERIFY(!model.modelDownloadProgress());
    QTRY_COMPARE(model.modelDownloadProgress(), std::optional<double>(0.25));
    QCOMPARE(model.modelDownloadProgressText(), rig.modelStore->downloadStatus());
    // The progress is in place when the text changes.
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last().first, std::optional<double>(0.25));

    // A total of 0 means no fraction can be formed: the progress becomes empty, neither 0 nor a
    // division by zero, while the text still follows the store's status.
    rig.modelStore->applyProgress(3'000, 0);
    QTRY_VERIFY(!model.modelDownloadProgress());
    QCOMPARE(model.modelDownloadProgressText(), rig.modelStore->downloadStatus());
    // The subscriptions never touch the model state.
    QCOMPARE(model.onDeviceState(), OnDeviceModelState::modelMissing());
    QCOMPARE(model.modelDownloadProgressForQml(), QVariant());
}

void TestViewModelState::saveDraftStoresTheFirst4000Characters()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    // Each character is two code units (a letter and a combining accent).
    QString draft;
    // 5000 characters make 10,000 code units. The limit counts characters as a reader sees them,
    // so 4000 of them are 8000 code units; counting code units would keep only 2000 letters and
    // cut the draft too early.
    for (int i = 0; i < 5000; ++i)
        draft += QStringLiteral("e\u0301");
    model.setDraft(draft);
    model.saveDraft();
    // Written off the screen's thread.
    QTRY_VERIFY(rig.defaults().string(QStringLiteral("brivel.draftAutosave")).has_value());
    const std::optional<QString> stored = rig.defaults().string(QStringLiteral("brivel.draftAutosave"));
    QVERIFY(stored);
    QCOMPARE(stored->size(), 8000);
    QCOMPARE(*stored, draft.left(8000));
    // The limit applies to the stored copy only; the text in the composer keeps its full length.
    QCOMPARE(model.draft(), draft);

    model.setDraft(QString());
    model.saveDraft();
    // An emptied draft is stored as an empty text and its key stays, hence the optional holding an
    // empty string and not an empty optional.
    QTRY_COMPARE(rig.defaults().string(QStringLiteral("brivel.draftAutosave")), std::optional<QString>(QString()));
    // Read back by the next view model.
    model.setDraft(QStringLiteral("下次继续"));
    model.saveDraft();
    // Nothing waits between saveDraft() and remake(), so the pending write has to be finished
    // before the next view model reads the defaults.
    QCOMPARE(rig.remake().draft(), QStringLiteral("下次继续"));
}

// Typed one character at a time, as the composer saves it, and quit at once:
// the last keystroke's draft is on the disk when the view model has gone.
void TestViewModelState::theLastKeystrokesDraftIsOnDiskAtQuit()
{
    // Whether a write is still pending at the reset depends on timing, so the case is repeated
    // with a new rig in each round.
    for (int round = 0; round < 20; ++round) {
        ViewModelRig rig;
        MobileViewModel &model = rig.make();
        QString draft;
        for (int i = 0; i < 200; ++i) {
            // Steps through 50 neighbouring characters, starting one further in each round. Round
            // 0 begins with 字 and round 1 with the character after it, so a draft differs from the
            // one before it in both length and last character.
            draft += QChar(u'字' + (i + round) % 50);
            model.setDraft(draft);
            model.saveDraft();
        }
        rig.model.reset();
        // A second UserDefaults on the same path is asked, so the result does not rest on what the
        // rig's own object holds in memory.
        QCOMPARE(UserDefaults(rig.defaults().filePath()).string(QStringLiteral("brivel.draftAutosave")),
                 std::optional<QString>(draft));
    }
}

// One view model gives no configuration, then one, then none again as the account pairs and signs
// out. The configuration must follow the current session and cannot be fixed at start-up.
void TestViewModelState::voiceConfigurationFollowsTheSession()
{
    ViewModelRig rig;
    MobileAccountController &account = rig.hubRig.make();
    MobileViewModel &model = rig.make();
    QVERIFY(!model.voiceHubConfiguration());

    rig.hubRig.pair();
    QVERIFY(account.isSignedIn());
    const std::optional<MobileVoiceHubConfiguration> configuration = model.voiceHubConfiguration();
    QVERIFY(configuration);
    QCOMPARE(configuration->baseURL, account.session()->baseURL);
    QCOMPARE(configuration->accessToken, account.session()->token);

    await(account.signOut());
    QVERIFY(!model.voiceHubConfiguration());
}

void TestViewModelState::speechControllerAsksTheSignedInHub()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    // Paired after the view model was made, so the speech controller has to look up the hub when
    // it speaks and not when it is created.
    rig.hubRig.pair();
    const QString token = rig.account().session()->token;

    const MobileMessage message{QUuid::createUuid(), MobileMessage::Role::assistant, QStringLiteral("你好"),
                                Date::now(), std::nullopt};
    model.speech()->toggleSpeaking(message, model.selectedVoiceIdentifier());
    QTRY_COMPARE(rig.hub().requestCount(HubDouble::Route::Speech), 1);
    const HttpRequest request = rig.hub().requestsOn(HubDouble::Route::Speech).first();
    QCOMPARE(request.header("authorization"), QByteArray("Bearer ") + token.toUtf8());
    model.speech()->stop();
}

void TestViewModelState::speechJudgesTheStoredAddressAsWritten_data()
{
    QTest::addColumn<QString>("written");
    // Each is a private address to QUrl, which has rewritten the host; as
    // written none is an address of four decimal parts.
    QTest::newRow("192.168 in three parts") << QStringLiteral("http://192.168.1:8766");
    QTest::newRow("10 in two parts") << QStringLiteral("http://10.1:8766");
    QTest::newRow("172.16 in three parts") << QStringLiteral("http://172.16.1:8766");
    // (A stored address with escaped digits does not read as a session.)
}

void TestViewModelState::speechJudgesTheStoredAddressAsWritten()
{
    QFETCH(QString, written);
    ViewModelRig rig;
    MobileAccountSession stored = rig.hubRig.storedSession();
    stored.baseURL = QUrl(written, QUrl::StrictMode);
    stored.writtenBaseURL = written; // kept in the keychain exactly so
    // Stored before the account controller is made, so the controller restores this session as it
    // would after a restart, without pairing.
    rig.hubRig.keychain.save(stored, MobileAccountController::sessionAccount);
    rig.hubRig.make();
    MobileViewModel &model = rig.make();
    const std::optional<MobileVoiceHubConfiguration> configuration = model.voiceHubConfiguration();
    QVERIFY(configuration);
    // The parsed address passes the check and, by the next line, differs from the written one. The
    // invalidEndpoint error below can then only come from judging the written text.
    QVERIFY(MobileVoiceService::isAllowedHubURL(configuration->baseURL));
    QVERIFY(configuration->baseURL.toString() != written);

    const MobileMessage message{QUuid::createUuid(), MobileMessage::Role::assistant, QStringLiteral("你好"),
                                Date::now(), std::nullopt};
    model.speech()->toggleSpeaking(message, model.selectedVoiceIdentifier());
    QTRY_COMPARE(model.speech()->errorMessageText(),
                 MobileVoiceServiceError::message(MobileVoiceServiceError::Code::invalidEndpoint));
    // A session read back and stored again (as when the device record
    // changes) keeps the text as written, not QUrl's reading of it.
    const MobileKeychainStore &keychain = rig.hubRig.keychain;
    // Loading and saving go through the session's stored form. If that were built from baseURL,
    // the text read back would be the rewritten host.
    keychain.save(*keychain.load<MobileAccountSession>(MobileAccountController::sessionAccount),
                  MobileAccountController::sessionAccount);
    QCOMPARE(keychain.load<MobileAccountSession>(MobileAccountController::sessionAccount)->writtenBaseURL, written);
}

void TestViewModelState::qmlForms()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    QCOMPARE(model.selectedConversationIDForQml(), uuidText(model.selectedConversationID()));
    QVERIFY(model.selectedConversationIDForQml() == model.selectedConversationIDForQml().toUpper());
    QCOMPARE(model.modeForQml(), QStringLiteral("assistant"));
    model.setModeForQml(QStringLiteral("agent"));
    QCOMPARE(model.mode(), MobileAnswerMode::agent);
    // A name that is no exact raw value must not throw the mode back to assistant; it stays at
    // agent.
    model.setModeForQml(QStringLiteral("Agent"));
    QCOMPARE(model.mode(), MobileAnswerMode::agent);
    QCOMPARE(model.cloudProviderForQml(), QStringLiteral("local"));
    QCOMPARE(model.errorMessageForQml(), QVariant());
    QCOMPARE(model.selectedVoiceIdentifierForQml(), QVariant(QStringLiteral("xiaoxiao")));
    // An invalid QVariant is QML's undefined, and it clears the optional voice.
    model.setSelectedVoiceIdentifierForQml(QVariant());
    QVERIFY(!model.selectedVoiceIdentifier());
    QCOMPARE(model.onDeviceStateForQml(), (QVariantMap{{"kind", "modelMissing"}}));
    model.setOnDeviceState(OnDeviceModelState::failed(QStringLiteral("坏了")));
    // The maps are compared whole, so failureMessage appears for the failed state and is absent
    // from the one above.
    QCOMPARE(model.onDeviceStateForQml(), (QVariantMap{{"kind", "failed"}, {"failureMessage", "坏了"}}));

    const QVariantMap current = model.currentConversationForQml();
    QCOMPARE(current.value("title").toString(), kNewTitle);
    QCOMPARE(current.value("id").toString(), uuidText(model.selectedConversationID()));
    QCOMPARE(current.value("messages").toList().size(), 0);
    QVERIFY(current.value("createdAt").toDateTime().isValid());

    const MobileMessage plain{QUuid::createUuid(), MobileMessage::Role::assistant, QStringLiteral("答"),
                              Date::fromUnixSeconds(1'700'000'000), std::nullopt};
    const QVariantMap form = qml::form(plain);
    QCOMPARE(form.value("role").toString(), QStringLiteral("assistant"));
    // A message without attachment names has no such key in its form, not a key with an empty
    // value.
    QVERIFY(!form.contains("attachmentNames"));
    QCOMPARE(form.value("createdAt").toDateTime().toSecsSinceEpoch(), 1'700'000'000);

    // Changing what canSend derives from announces it.
    QSignalSpy canSend(&model, &MobileViewModel::canSendChanged);
    QVERIFY(!model.canSend());
    model.setDraft(QStringLiteral("  问题 "));
    QVERIFY(model.canSend());
    model.setIsGenerating(true);
    QVERIFY(!model.canSend());
    // The draft turns canSend from false to true and the running answer turns it back, one
    // announcement for each. The spy is created after the earlier mode and voice changes, so those
    // are not counted.
    QCOMPARE(canSend.count(), 2);
}

QTEST_MAIN(TestViewModelState)
#include "tst_viewmodel_state.moc"
