// The online-API screen over the real view model and keychain, against a
// loopback provider: choosing a provider, typing a key, saving and testing
// with the status lines on the way, the failures' texts, deleting the key,
// and the key kept out of the field, the settings files and every log line.
#include "LoopbackProviders.h"
#include "MobileKeychainStore.h"
#include "MobileViewModel.h"
#include "SettingsRig.h"
#include "TestHttpServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

const QString kimiPath = QStringLiteral("/v1/chat/completions");

// Every line any part of the program logs (QML's console included) while
// the object lives, passed on to the previous handler as well.
struct LogCapture {
    // The handler must be a plain function pointer, so its lambda can't capture the object; the
    // state it needs is static instead. Just one LogCapture may live at a time: a second would
    // store this same handler as previous, which would then call itself without end.
    static inline QMutex mutex;
    static inline QStringList lines;
    static inline QtMessageHandler previous = nullptr;
    LogCapture()
    {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            {
                // Messages can come from any thread. The lock ends before the text is passed on,
                // so a previous handler that logs something itself doesn't wait on a mutex its own
                // thread holds.
                QMutexLocker lock(&mutex);
                lines << text;
            }
            // For the first object, previous is null until the install call has returned, so a
            // message from another thread in between is recorded but not forwarded.
            if (previous)
                previous(type, context, text);
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    static QString all()
    {
        QMutexLocker lock(&mutex);
        return lines.join(QLatin1Char('\n'));
    }
};

struct CloudRig : SettingsRig {
    LoopbackProviders providers;
    // Members are built before the constructor body runs, so the loopback providers exist by the
    // time the screen opens.
    CloudRig() { showScreen("MobileCloudAPISettingsView"); }
    MobileViewModel &vm() const { return *model(); }
    // Asks a new keychain store for the entry named cloud-api-key- plus the provider, such as
    // cloud-api-key-kimi, and so bypasses what the view model or the field holds. After a deletion
    // the result is nullopt.
    std::optional<QString> storedKey(const QString &provider) const
    {
        return MobileKeychainStore(cloudService).load<QString>(QStringLiteral("cloud-api-key-") + provider);
    }
    void storeKey(const QString &provider, const QString &key) const
    {
        MobileKeychainStore(cloudService).save(key, QStringLiteral("cloud-api-key-") + provider);
    }
    // A hidden status line reads as an empty string, so old text left in it can't satisfy a
    // comparison.
    QString status() const { return shows(QStringLiteral("cloudAPIStatusText")) ? text(QStringLiteral("cloudAPIStatusText")) : QString(); }
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestAppCloudAPI : public QObject {
    Q_OBJECT

private slots:
    void saveAndTestAgainstTheProvider()
    {
        CloudRig rig;
        QList<HttpResponder> held;
        // The replies are held back so that the screen's state during a test can be checked before
        // each one is sent.
        rig.providers.server.routeDeferred("POST", kimiPath,
                                           [&](const HttpRequest &, HttpResponder responder) { held << responder; });
        QVERIFY(!rig.shows(QStringLiteral("connectionSection")));
        QCOMPARE(rig.text(QStringLiteral("providerFootnote")), QStringLiteral("使用 iPhone 已安装的本地模型。"));

        rig.tap(QStringLiteral("segment_kimi"));
        QCOMPARE(rig.vm().cloudProvider(), MobileCloudAIProvider::kimi);
        QCOMPARE(rig.valueOf(QStringLiteral("connectionSection"), "header").toString(), QStringLiteral("Kimi 连接"));
        QCOMPARE(rig.status(), QStringLiteral("请输入 API 密钥。"));
        QCOMPARE(rig.text(QStringLiteral("modelNameField")), QStringLiteral("kimi-k2.6"));
        QCOMPARE(rig.text(QStringLiteral("providerFootnote")),
                 QStringLiteral("普通文字回答会发送给所选服务；照片与手机 Agent 继续使用设备能力。"));

        rig.type(QStringLiteral("apiKeyField"), QStringLiteral("sk-loopback-1"));
        rig.tap(QStringLiteral("saveAndTestButton"));
        // The key is in the keychain before the provider has replied, so saving doesn't depend on
        // the outcome of the test.
        QCOMPARE(rig.storedKey(QStringLiteral("kimi")), std::optional<QString>(QStringLiteral("sk-loopback-1")));
        QCOMPARE(rig.status(), QStringLiteral("正在测试 Kimi…"));
        QVERIFY(rig.shows(QStringLiteral("testingRow")));
        QVERIFY(!rig.valueOf(QStringLiteral("saveAndTestButton"), "enabled").toBool());
        QTRY_COMPARE(held.size(), 1);
        const HttpRequest request = rig.providers.server.requestsTo(kimiPath).at(0);
        QCOMPARE(request.header("authorization"), QByteArray("Bearer sk-loopback-1"));

        held.at(0).respond(HttpResponse::json(completion(QStringLiteral("连接成功"))));
        QTRY_COMPARE(rig.status(), QStringLiteral("Kimi 已连接，可以直接聊天。"));
        QVERIFY(!rig.shows(QStringLiteral("testingRow")));
        QVERIFY(rig.valueOf(QStringLiteral("saveAndTestButton"), "enabled").toBool());

        // Local hides the connection section; coming back shows an empty
        // field over the stored key.
        rig.tap(QStringLiteral("segment_local"));
        QVERIFY(!rig.shows(QStringLiteral("connectionSection")));
        rig.tap(QStringLiteral("segment_kimi"));
        QCOMPARE(rig.text(QStringLiteral("apiKeyField")), QString());
        QCOMPARE(rig.status(), QStringLiteral("已读取这台 iPhone 钥匙串中的密钥。"));
        // An empty field keeps the stored key and tests it.
        rig.tap(QStringLiteral("saveAndTestButton"));
        QTRY_COMPARE(held.size(), 2);
        // The field is empty, yet the second request bears the first key: the test used the stored
        // one, and the empty field didn't overwrite it.
        QCOMPARE(rig.providers.server.requestsTo(kimiPath).at(1).header("authorization"),
                 QByteArray("Bearer sk-loopback-1"));
        held.at(1).respond(HttpResponse::json(completion(QStringLiteral("连接成功"))));
        QTRY_VERIFY(!rig.vm().isTestingCloudAPI());
    }

    void aRefusedTestShowsTheProvidersReason_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("401") << 401 << QStringLiteral("API 密钥无效或没有访问权限。");
        QTest::newRow("429") << 429 << QStringLiteral("API 请求过于频繁或账户额度不足。");
        QTest::newRow("500") << 500 << QStringLiteral("在线模型暂时无法完成请求（状态码 500）。");
    }
    void aRefusedTestShowsTheProvidersReason()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        CloudRig rig;
        // status is captured by value because the handler runs later, when the request comes in.
        // The reply's own message, "no", appears in none of the expected texts: 401 and 429 lead
        // to fixed sentences, and 500 to a general one with the code inserted.
        rig.providers.server.route("POST", QStringLiteral("/chat/completions"), [status](const HttpRequest &) {
            return HttpResponse::json(R"({"error":{"message":"no"}})", status);
        });
        rig.tap(QStringLiteral("segment_deepSeek"));
        rig.type(QStringLiteral("apiKeyField"), QStringLiteral("sk-refused"));
        rig.tap(QStringLiteral("saveAndTestButton"));
        QTRY_COMPARE(rig.status(), text);
        QVERIFY(!rig.vm().isTestingCloudAPI());
    }

    void withoutAnyKeyNoTestStarts()
    {
        CloudRig rig;
        rig.tap(QStringLiteral("segment_openAI"));
        rig.tap(QStringLiteral("saveAndTestButton"));
        QCOMPARE(rig.status(), QStringLiteral("请输入 API 密钥。"));
        QVERIFY(!rig.shows(QStringLiteral("testingRow")));
        // A request would arrive with some delay, so the rig settles before its absence is
        // checked. requests() is asked without a path, so the check isn't tied to one provider's
        // address.
        rig.settle();
        QVERIFY(rig.providers.server.requests().isEmpty());
    }

    void deletingTheKey_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("stored") << true;
        QTest::newRow("none stored") << false;
    }
    void deletingTheKey()
    {
        QFETCH(bool, stored);
        CloudRig rig;
        // Stored straight into the keychain before the provider is chosen, so the screen meets it
        // like a key saved earlier.
        if (stored)
            rig.storeKey(QStringLiteral("kimi"), QStringLiteral("sk-to-delete"));
        rig.tap(QStringLiteral("segment_kimi"));
        // Typed but not saved: deleting must clear this too, and storedKey must not find it
        // afterwards.
        rig.type(QStringLiteral("apiKeyField"), QStringLiteral("sk-typed"));
        rig.tap(QStringLiteral("deleteKeyButton"));
        // The same status is expected in both rows, so deleting when nothing is stored counts as
        // success.
        QCOMPARE(rig.status(), QStringLiteral("已从这台 iPhone 删除密钥。"));
        QCOMPARE(rig.text(QStringLiteral("apiKeyField")), QString());
        QCOMPARE(rig.storedKey(QStringLiteral("kimi")), std::nullopt);
    }

    void theKeyStaysOutOfTheFieldTheFilesAndTheLogs()
    {
        const QString key = QStringLiteral("sk-secret-7f3a9c2e");
        // Installed before the rig, so lines logged while the rig is being set up are searched as
        // well.
        LogCapture logs;
        CloudRig rig;
        rig.providers.server.route("POST", kimiPath, [](const HttpRequest &) {
            return HttpResponse::json(completion(QStringLiteral("连接成功")));
        });
        rig.tap(QStringLiteral("segment_kimi"));
        QQuickItem *field = rig.find(QStringLiteral("apiKeyField"));
        QVERIFY(field);
        QCOMPARE(field->property("echoMode").toInt(), 2); // TextInput.Password
        const int hints = field->property("inputMethodHints").toInt();
        // The hints ask the input method not to store the typed text and not to suggest words
        // while typing.
        QVERIFY(hints & Qt::ImhSensitiveData);
        QVERIFY(hints & Qt::ImhNoPredictiveText);
        rig.type(QStringLiteral("apiKeyField"), key);
        QVERIFY(field->property("displayText").toString() != key);
        rig.tap(QStringLiteral("saveAndTestButton"));
        QTRY_COMPARE(rig.status(), QStringLiteral("Kimi 已连接，可以直接聊天。"));
        rig.vm().savePreferences();
        rig.settle();

        // Shown again, the field starts empty; the key is only in the keychain.
        rig.showScreen("MobileCloudAPISettingsView");
        QCOMPARE(rig.text(QStringLiteral("apiKeyField")), QString());
        QCOMPARE(rig.storedKey(QStringLiteral("kimi")), std::optional<QString>(key));
        // Checked first, because a missing file would read as empty and pass the contains check
        // without showing anything.
        QVERIFY(!readFile(rig.defaults.filePath()).isEmpty());
        QVERIFY(!readFile(rig.defaults.filePath()).contains(key.toUtf8()));
        // Saves may still be running; reading before they finish could search an older state file.
        rig.workspace.waitForSaves();
        QVERIFY(!readFile(rig.workspace.stateURL()).contains(key.toUtf8()));
        QVERIFY(!LogCapture::all().contains(key));
    }

    void inTheChatSheetDoneCloses()
    {
        CloudRig rig;
        // A small host passes a done function that counts its calls. With it set, the view offers
        // a done button and no back button; the count of 1 shows one call for one tap.
        rig.showSource(R"(
            import QtQuick
            import Brivel
            Item {
                id: host
                required property MobileViewModel model
                property int dones: 0
                MobileCloudAPISettingsView { anchors.fill: parent; model: host.model; done: function () { host.dones += 1 } }
            })");
        QVERIFY(!rig.shows(QStringLiteral("navigationBack")));
        rig.tap(QStringLiteral("doneButton"));
        QCOMPARE(rig.screen->property("dones").toInt(), 1);
    }
};

QTEST_MAIN(TestAppCloudAPI)
#include "tst_app_cloud_api.moc"
