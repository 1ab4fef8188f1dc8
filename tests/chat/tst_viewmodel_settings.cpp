// The online-provider settings and the preferences over the real keychain,
// the defaults file and a loopback server standing in for the provider.
#include "ViewModelRig.h"

#include "LoopbackProviders.h"
#include "TestHttpServer.h"
#include "TextLimits.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

// Checks where the view model keeps its settings: API keys in the keychain under an account per
// provider, the provider, model names and voice choices in the defaults, and the custom memory in
// the workspace file. A test seeds these stores before make() builds the view model, acts on it,
// then compares both its properties and the stores; remake() stands for the next start. The
// connection test saves the settings first and then sends one chat request to a loopback server,
// whose outcome arrives later through the event loop as a status text.
const QString kEnterKey = QStringLiteral("请输入 API 密钥。");
const QString kBadModel = QStringLiteral("请输入有效的模型名称。");
const QString kSaved = QStringLiteral("已保存到这台 iPhone 的钥匙串。");
const QString kDeleted = QStringLiteral("已从这台 iPhone 删除密钥。");

// Reads the keychain past the view model, so a check sees what was really written and not what the
// view model reports.
std::optional<QString> storedKey(ViewModelRig &rig, MobileCloudAIProvider provider)
{
    return rig.cloudKeychain.load<QString>(keychainAccount(provider));
}

} // namespace

class TestViewModelSettings : public QObject {
    Q_OBJECT
private slots:
    void cloudModelNames_data();
    void cloudModelNames();
    void selectProvider_data();
    void selectProvider();
    void saveCloudSettings_data();
    void saveCloudSettings();
    void storedKeyIsReturnedAsStored();
    void unreadableKeyCountsAsNone();
    void testAgainstTheProvider();
    void testFailureShowsTheClientText_data();
    void testFailureShowsTheClientText();
    void testEndsWithTheViewModel();
    void testStopsBeforeAnyRequest_data();
    void testStopsBeforeAnyRequest();
    void deleteKey();
    void savePreferences();
    void savePreferencesWithoutVoiceRemovesTheKey();
};

void TestViewModelSettings::cloudModelNames_data()
{
    QTest::addColumn<QString>("provider");
    // A null value stands for nothing stored; see the check before the seeding below.
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<QString>("expected");
    // The local model has no name, and a stored one is ignored.
    QTest::newRow("local") << "local" << QJsonValue("ignored") << "";
    QTest::newRow("kimi default") << "kimi" << QJsonValue() << "kimi-k2.6";
    QTest::newRow("deepSeek default") << "deepSeek" << QJsonValue() << "deepseek-v4-flash";
    QTest::newRow("openAI default") << "openAI" << QJsonValue() << "gpt-5";
    QTest::newRow("stored as is") << "openAI" << QJsonValue(" o4 ") << " o4 ";
    // An empty string counts as a stored name and does not bring back the default. Only a missing
    // value or one of the wrong type, as in the next row, does.
    QTest::newRow("stored empty") << "kimi" << QJsonValue("") << "";
    QTest::newRow("stored as a number") << "deepSeek" << QJsonValue(5) << "deepseek-v4-flash";
}

void TestViewModelSettings::cloudModelNames()
{
    QFETCH(QString, provider);
    QFETCH(QJsonValue, stored);
    QFETCH(QString, expected);
    ViewModelRig rig;
    // The seeding comes before make(), so the value is already there when the view model starts.
    if (!stored.isNull())
        rig.defaults().set(QStringLiteral("brivel.cloudModel.") + provider, stored);
    MobileViewModel &model = rig.make();
    QCOMPARE(model.cloudModelName(*cloudAIProviderFromRawValue(provider)), expected);
}

void TestViewModelSettings::selectProvider_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<bool>("keyStored");
    QTest::addColumn<QString>("modelName");
    QTest::addColumn<QString>("status");
    QTest::newRow("kimi without key") << "kimi" << false << "kimi-k2.6" << kEnterKey;
    QTest::newRow("deepSeek with key") << "deepSeek" << true << "deepseek-v4-flash"
                                       << QStringLiteral("已读取这台 iPhone 钥匙串中的密钥。");
    QTest::newRow("back to local") << "local" << true << "" << QStringLiteral("已切换为 iPhone 本地模型。");
}

void TestViewModelSettings::selectProvider()
{
    QFETCH(QString, provider);
    QFETCH(bool, keyStored);
    QFETCH(QString, modelName);
    QFETCH(QString, status);
    ViewModelRig rig;
    const MobileCloudAIProvider chosen = *cloudAIProviderFromRawValue(provider);
    // The local provider has no key to store, so keyStored changes nothing in its row.
    if (keyStored && chosen != MobileCloudAIProvider::local)
        rig.cloudKeychain.save(QStringLiteral("sk-stored"), keychainAccount(chosen));
    MobileViewModel &model = rig.make();
    // A key typed for one provider must not carry over to the next, so selecting has to clear this
    // draft.
    model.setCloudAPIKeyDraft(QStringLiteral("half typed"));

    model.selectCloudProvider(provider);

    QCOMPARE(model.cloudProvider(), chosen);
    QCOMPARE(model.cloudModelName(), modelName);
    QCOMPARE(model.cloudAPIKeyDraft(), QString());
    QCOMPARE(model.cloudAPIStatus(), status);
    // Selecting writes the provider at once, without a call to saveCloudSettings.
    QCOMPARE(rig.defaults().string(QStringLiteral("brivel.cloudProvider")), std::optional<QString>(provider));
    // Read back at the next start.
    QCOMPARE(rig.remake().cloudProvider(), chosen);
}

void TestViewModelSettings::saveCloudSettings_data()
{
    QTest::addColumn<QString>("modelName");
    QTest::addColumn<QString>("keyDraft");
    QTest::addColumn<bool>("keyStoredBefore");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("keyAfter");   // empty: none stored
    QTest::addColumn<QString>("draftAfter");

    const QString name120 = QString(120, u'm');
    // Both fields lose their outer white space on the way to storage: " \tsk-new\n " is stored as
    // "sk-new". The draft is emptied once the key is in the keychain.
    QTest::newRow("typed key is stored trimmed") << " deepseek-chat \n" << " \tsk-new\n " << false << true << kSaved
                                                 << "sk-new" << "";
    // A blank draft is no key: the stored one stays and the draft is left.
    QTest::newRow("blank draft keeps the stored key") << "deepseek-chat" << "  " << true << true << kSaved
                                                      << "sk-old" << "  ";
    QTest::newRow("typed key replaces the stored one") << "deepseek-chat" << "sk-new" << true << true << kSaved
                                                       << "sk-new" << "";
    // A valid model name is not enough: without a typed or stored key the save fails and the name
    // is not written either.
    QTest::newRow("no key anywhere") << "deepseek-chat" << "" << false << false << kEnterKey << "" << "";
    QTest::newRow("120 characters pass") << name120 << "sk-new" << false << true << kSaved << "sk-new" << "";
    // One character over the limit of 120 stops the save before the key is touched: nothing
    // reaches the keychain and the typed key stays in the draft.
    QTest::newRow("121 characters stop everything") << name120 + "m" << "sk-new" << false << false << kBadModel
                                                    << "" << "sk-new";
    // The name is blank once trimmed. The old key survives although a new one was typed, so the
    // name has to be checked before the key is written.
    QTest::newRow("blank model") << " \n " << "sk-new" << true << false << kBadModel << "sk-old" << "sk-new";
}

void TestViewModelSettings::saveCloudSettings()
{
    QFETCH(QString, modelName);
    QFETCH(QString, keyDraft);
    QFETCH(bool, keyStoredBefore);
    QFETCH(bool, result);
    QFETCH(QString, status);
    QFETCH(QString, keyAfter);
    QFETCH(QString, draftAfter);

    ViewModelRig rig;
    if (keyStoredBefore)
        rig.cloudKeychain.save(QStringLiteral("sk-old"), keychainAccount(MobileCloudAIProvider::deepSeek));
    MobileViewModel &model = rig.make();
    model.selectCloudProvider(MobileCloudAIProvider::deepSeek);
    // Selecting has just written this value. With it removed, a provider found after the save must
    // come from saveCloudSettings, and a failed save must leave it missing.
    rig.defaults().remove(QStringLiteral("brivel.cloudProvider"));
    model.setCloudModelName(modelName);
    model.setCloudAPIKeyDraft(keyDraft);

    QCOMPARE(model.saveCloudSettings(), result);

    QCOMPARE(model.cloudAPIStatus(), status);
    // Turns a missing key into an empty string, which is how the table writes "none stored".
    QCOMPARE(storedKey(rig, MobileCloudAIProvider::deepSeek).value_or(QString()), keyAfter);
    QCOMPARE(model.cloudAPIKeyDraft(), draftAfter);
    // The property keeps what was typed; the stored name is trimmed.
    QCOMPARE(model.cloudModelName(), modelName);
    const std::optional<QString> storedModel = rig.defaults().string(QStringLiteral("brivel.cloudModel.deepSeek"));
    const std::optional<QString> storedProvider = rig.defaults().string(QStringLiteral("brivel.cloudProvider"));
    if (result) {
        // For the first row the property still reads " deepseek-chat \n" while the defaults hold
        // "deepseek-chat".
        QCOMPARE(storedModel, std::optional<QString>(text::trimmedWhitespaceAndNewlines(modelName)));
        QCOMPARE(storedProvider, std::optional<QString>(QStringLiteral("deepSeek")));
    } else {
        // This also shows that neither selecting the provider nor setting the name writes the
        // model name by itself.
        QVERIFY(!storedModel);
        QVERIFY(!storedProvider);
    }
    // No key ever shows in a status text.
    QVERIFY(!model.cloudAPIStatus().contains(QStringLiteral("sk-")));
}

void TestViewModelSettings::storedKeyIsReturnedAsStored()
{
    ViewModelRig rig;
    // Trimming belongs to saving a typed key. A key already in the keychain with spaces around it
    // comes back unchanged.
    rig.cloudKeychain.save(QStringLiteral("  sk-spaced \n"), keychainAccount(MobileCloudAIProvider::openAI));
    MobileViewModel &model = rig.make();
    QVERIFY(!model.storedCloudAPIKey()); // local has none
    model.selectCloudProvider(MobileCloudAIProvider::openAI);
    QCOMPARE(model.storedCloudAPIKey(), std::optional<QString>(QStringLiteral("  sk-spaced \n")));
    model.selectCloudProvider(MobileCloudAIProvider::kimi);
    // Keys are kept per provider, so the one stored for openAI must not appear for kimi.
    QVERIFY(!model.storedCloudAPIKey());
}

void TestViewModelSettings::unreadableKeyCountsAsNone()
{
    ViewModelRig rig;
    // saveData stores the raw bytes, which do not decode to a string. The view model has to report
    // this like a missing key and ask for one.
    rig.cloudKeychain.saveData("not json at all", keychainAccount(MobileCloudAIProvider::kimi));
    MobileViewModel &model = rig.make();
    model.selectCloudProvider(MobileCloudAIProvider::kimi);
    QVERIFY(!model.storedCloudAPIKey());
    QCOMPARE(model.cloudAPIStatus(), kEnterKey);
}

void TestViewModelSettings::testAgainstTheProvider()
{
    // Declared before the rig, so the view model is destroyed first and the server outlives it.
    LoopbackProviders providers;
    providers.server.route("POST", QStringLiteral("/chat/completions"),
                           [](const HttpRequest &) { return HttpResponse::json(completion(QStringLiteral("随便什么"))); });
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    model.selectCloudProvider(MobileCloudAIProvider::deepSeek);
    model.setCloudAPIKeyDraft(QStringLiteral("  sk-deep  "));
    QList<QString> statuses;
    // Connected after the provider was selected, so the status set by that selection is not in the
    // list.
    connect(&model, &MobileViewModel::cloudAPIStatusChanged, &model, [&] { statuses.append(model.cloudAPIStatus()); });

    model.testCloudAPI();

    // The draft is already empty on return because the test saves the typed key before it sends
    // anything.
    QCOMPARE(model.cloudAPIKeyDraft(), QString());
    QVERIFY(model.isTestingCloudAPI());
    QCOMPARE(model.cloudAPIStatus(), QStringLiteral("正在测试 DeepSeek…"));
    QTRY_VERIFY(!model.isTestingCloudAPI());
    // The server's reply is not the text the prompt asks for. Any such completion counts as
    // connected; the wording is not compared.
    QCOMPARE(model.cloudAPIStatus(), QStringLiteral("DeepSeek 已连接，可以直接聊天。"));
    // The saved text comes first and is replaced within the same call, so only the recorded list
    // can show it.
    QCOMPARE(statuses, (QList<QString>{kSaved, QStringLiteral("正在测试 DeepSeek…"),
                                       QStringLiteral("DeepSeek 已连接，可以直接聊天。")}));

    const QList<HttpRequest> requests = providers.server.requestsTo(QStringLiteral("/chat/completions"));
    QCOMPARE(requests.size(), 1);
    // The header carries the trimmed key, not the draft with its spaces.
    QCOMPARE(requests[0].header("authorization"), QByteArray("Bearer sk-deep"));
    const QJsonObject body = QJsonDocument::fromJson(requests[0].body).object();
    // No model name was set, so the request uses the default for deepSeek.
    QCOMPARE(body.value("model").toString(), QStringLiteral("deepseek-v4-flash"));
    const QJsonArray messages = body.value("messages").toArray();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].toObject().value("content").toString(), QStringLiteral("只回复：连接成功"));
    QCOMPARE(body.value("thinking").toObject().value("type").toString(), QStringLiteral("disabled"));
}

void TestViewModelSettings::testFailureShowsTheClientText_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("401") << 401 << QStringLiteral("API 密钥无效或没有访问权限。");
    QTest::newRow("429") << 429 << QStringLiteral("API 请求过于频繁或账户额度不足。");
    // For this status the number itself goes into the text, unlike 401 and 429, which have
    // sentences of their own.
    QTest::newRow("500") << 500 << QStringLiteral("在线模型暂时无法完成请求（状态码 500）。");
}

void TestViewModelSettings::testFailureShowsTheClientText()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    LoopbackProviders providers;
    providers.server.route("POST", QStringLiteral("/v1/chat/completions"), [status](const HttpRequest &) {
        // The error body repeats the key, so showing the provider's message to the user would
        // reveal it. The status has to be chosen from the HTTP code instead.
        return HttpResponse::json(R"({"error":{"message":"bad key sk-secret"}})", status);
    });
    ViewModelRig rig;
    rig.cloudKeychain.save(QStringLiteral("sk-secret"), keychainAccount(MobileCloudAIProvider::openAI));
    MobileViewModel &model = rig.make();
    model.selectCloudProvider(MobileCloudAIProvider::openAI);

    model.testCloudAPI();
    QCOMPARE(model.cloudAPIStatus(), QStringLiteral("正在测试 GPT…"));
    QTRY_VERIFY(!model.isTestingCloudAPI());
    QCOMPARE(model.cloudAPIStatus(), text);
    QVERIFY(!model.cloudAPIStatus().contains(QStringLiteral("sk-secret")));
    // A failed test is told through the status alone; the general error message stays unset.
    QVERIFY(!model.errorMessage());
    // One request in total: a failure is not retried, not even for 429 or 500.
    QCOMPARE(providers.server.requests().size(), 1);
}

void TestViewModelSettings::testEndsWithTheViewModel()
{
    LoopbackProviders providers;
    providers.server.route("POST", QStringLiteral("/v1/chat/completions"), [](const HttpRequest &) {
        HttpResponse silent;
        // Keeps the request open, so the view model is certain to end while it is still waiting.
        silent.neverAnswer = true;
        return silent;
    });
    ViewModelRig rig;
    rig.cloudKeychain.save(QStringLiteral("sk-kimi"), keychainAccount(MobileCloudAIProvider::kimi));
    MobileViewModel &model = rig.make();
    model.selectCloudProvider(MobileCloudAIProvider::kimi);
    model.testCloudAPI();
    // Waits until the request has reached the server. Without this the view model could go before
    // anything was sent, and the check for closed connections would prove nothing.
    QTRY_COMPARE(providers.server.requests().size(), 1);

    // The request is given up with the view model; nothing touches it later.
    rig.model.reset();
    QTRY_COMPARE(providers.server.openConnections(), 0);
    // Gives a late callback time to run, so that one touching the destroyed view model would show
    // up here.
    QTest::qWait(50);
}

void TestViewModelSettings::testStopsBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("modelName");
    QTest::addColumn<QString>("status");
    // For local the test does nothing at all, so the earlier status stays.
    QTest::newRow("local") << "local" << "" << QStringLiteral("之前的状态");
    // There is no key in this row either, yet the status speaks of the name: the model name is
    // checked first.
    QTest::newRow("empty model name") << "kimi" << "" << kBadModel;
    QTest::newRow("no key") << "kimi" << "kimi-k2.6" << kEnterKey;
}

void TestViewModelSettings::testStopsBeforeAnyRequest()
{
    QFETCH(QString, provider);
    QFETCH(QString, modelName);
    QFETCH(QString, status);
    LoopbackProviders providers;
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    model.selectCloudProvider(provider);
    // The name and the status are set after the selection, which would otherwise replace both with
    // its own.
    model.setCloudModelName(modelName);
    model.setCloudAPIStatus(QStringLiteral("之前的状态"));

    model.testCloudAPI();
    // That no request came cannot be waited for as a condition, so the loop runs for a fixed 50 ms
    // before the checks.
    QTest::qWait(50);

    QVERIFY(!model.isTestingCloudAPI());
    QCOMPARE(model.cloudAPIStatus(), status);
    QVERIFY(providers.server.requests().isEmpty());
}

void TestViewModelSettings::deleteKey()
{
    ViewModelRig rig;
    rig.cloudKeychain.save(QStringLiteral("sk-kimi"), keychainAccount(MobileCloudAIProvider::kimi));
    MobileViewModel &model = rig.make();

    // Nothing for local, not even the status.
    model.setCloudAPIStatus(QStringLiteral("之前"));
    // The provider is still local here, so the call must not reach the key stored for kimi.
    model.deleteCloudAPIKey();
    QCOMPARE(model.cloudAPIStatus(), QStringLiteral("之前"));
    QVERIFY(storedKey(rig, MobileCloudAIProvider::kimi));

    // A missing item counts as deleted.
    model.selectCloudProvider(MobileCloudAIProvider::openAI);
    model.setCloudAPIKeyDraft(QStringLiteral("typed"));
    // No key is stored for openAI. The call still reports a deletion and clears the typed draft.
    model.deleteCloudAPIKey();
    QCOMPARE(model.cloudAPIStatus(), kDeleted);
    QCOMPARE(model.cloudAPIKeyDraft(), QString());

    model.selectCloudProvider(MobileCloudAIProvider::kimi);
    model.deleteCloudAPIKey();
    QCOMPARE(model.cloudAPIStatus(), kDeleted);
    // Checked in the keychain itself as well as through the view model, so a key that was merely
    // forgotten in memory would fail.
    QVERIFY(!storedKey(rig, MobileCloudAIProvider::kimi));
    QVERIFY(!model.storedCloudAPIKey());
}

void TestViewModelSettings::savePreferences()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    QString memory;
    // 5000 characters, 1000 more than are kept. This character is a single UTF-16 unit, so
    // left(4000) below gives exactly the first 4000 of them.
    for (int i = 0; i < 5000; ++i)
        memory += QChar(u'记');
    model.setCustomMemory(memory);
    model.setResponseLanguage(QStringLiteral("English"));
    model.setSelectedVoiceIdentifier(QStringLiteral("adam"));
    model.setAutoReadReplies(true);

    model.savePreferences();

    // Saving cuts the property too, so the text on screen and the text in the file agree
    // afterwards.
    QCOMPARE(model.customMemory(), memory.left(4000));
    QCOMPARE(rig.defaults().string(QStringLiteral("brivel.responseLanguage")),
             std::optional<QString>(QStringLiteral("English")));
    QCOMPARE(rig.defaults().string(QStringLiteral("brivel.voiceIdentifier")),
             std::optional<QString>(QStringLiteral("adam")));
    QCOMPARE(rig.defaults().value(QStringLiteral("brivel.autoReadReplies")), QJsonValue(true));
    // The cut memory text reached the workspace file.
    const std::optional<MobileWorkspaceState> saved = rig.workspace->load();
    QVERIFY(saved);
    QCOMPARE(saved->customMemory, memory.left(4000));

    // A second view model over the same stores proves that the four settings are read back and not
    // just written.
    MobileViewModel &again = rig.remake();
    QCOMPARE(again.customMemory(), memory.left(4000));
    QCOMPARE(again.responseLanguage(), QStringLiteral("English"));
    QCOMPARE(again.selectedVoiceIdentifier(), std::optional<QString>(QStringLiteral("adam")));
    QVERIFY(again.autoReadReplies());
}

void TestViewModelSettings::savePreferencesWithoutVoiceRemovesTheKey()
{
    ViewModelRig rig;
    // A voice is stored beforehand; otherwise the missing entry at the end would prove nothing
    // about removal.
    rig.defaults().setString(QStringLiteral("brivel.voiceIdentifier"), QStringLiteral("yunxi"));
    MobileViewModel &model = rig.make();
    model.setSelectedVoiceIdentifier(std::nullopt);
    model.savePreferences();
    QVERIFY(!rig.defaults().contains(QStringLiteral("brivel.voiceIdentifier")));
    // The two settings differ when unset: no voice removes its entry, while auto read is written
    // out as false.
    QCOMPARE(rig.defaults().value(QStringLiteral("brivel.autoReadReplies")), QJsonValue(false));
    // Without an entry the next start falls back to the default voice, so having no voice selected
    // does not last beyond a restart.
    QCOMPARE(rig.remake().selectedVoiceIdentifier(), std::optional<QString>(QStringLiteral("xiaoxiao")));
}

QTEST_MAIN(TestViewModelSettings)
#include "tst_viewmodel_settings.moc"
