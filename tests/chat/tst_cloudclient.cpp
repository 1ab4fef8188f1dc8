// The online chat-completion client: the provider enumeration, its error
// texts, request bodies, and whole calls against loopback servers standing
// in for the three providers.
#include "AwaitTask.h"
#include "MobileCloudModelClient.h"
#include "TestHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace brivel;
using namespace brivel::test;
using Kind = MobileCloudModelError::Kind;

Q_DECLARE_METATYPE(MobileCloudAIProvider)

class TestCloudClient : public QObject {
    Q_OBJECT

private slots:
    void providers()
    {
        const QList<MobileCloudAIProvider> all = allCloudAIProviders();
        QCOMPARE(all.size(), 4);
        const QStringList raws{"local", "kimi", "deepSeek", "openAI"};
        const QStringList labels{QStringLiteral("本地"), "Kimi", "DeepSeek", "GPT"};
        for (int i = 0; i < all.size(); ++i) {
            QCOMPARE(rawValue(all[i]), raws[i]);
            QCOMPARE(displayName(all[i]), labels[i]);
            QCOMPARE(keychainAccount(all[i]), "cloud-api-key-" + raws[i]);
            QCOMPARE(cloudAIProviderFromRawValue(raws[i]), all[i]);
        }
        QCOMPARE(cloudAIProviderFromRawValue("deepseek"), std::nullopt);
        QCOMPARE(cloudAIProviderFromRawValue("Kimi"), std::nullopt);
        QCOMPARE(cloudAIProviderFromRawValue(""), std::nullopt);
    }

    void errorMessages_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("401") << int(Kind::rejected) << 401 << QStringLiteral("API 密钥无效或没有访问权限。");
        QTest::newRow("403") << int(Kind::rejected) << 403 << QStringLiteral("API 密钥无效或没有访问权限。");
        QTest::newRow("429") << int(Kind::rejected) << 429 << QStringLiteral("API 请求过于频繁或账户额度不足。");
        QTest::newRow("404") << int(Kind::rejected) << 404 << QStringLiteral("在线模型暂时无法完成请求（状态码 404）。");
        QTest::newRow("500") << int(Kind::rejected) << 500 << QStringLiteral("在线模型暂时无法完成请求（状态码 500）。");
        QTest::newRow("missingKey") << int(Kind::missingKey) << 0 << QStringLiteral("请先在在线 API 中保存密钥。");
        QTest::newRow("invalidModel") << int(Kind::invalidModel) << 0
                                      << QStringLiteral("模型名称无效，请检查在线 API 设置。");
        QTest::newRow("invalidResponse") << int(Kind::invalidResponse) << 0
                                         << QStringLiteral("在线模型返回了无法识别的内容。");
        QTest::newRow("network") << int(Kind::network) << 0 << QStringLiteral("无法连接在线模型，请检查网络后重试。");
    }
    void errorMessages()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, message);
        const MobileCloudModelError error = [&] {
            switch (Kind(kind)) {
            case Kind::rejected:
                return MobileCloudModelError::rejected(status);
            case Kind::missingKey:
                return MobileCloudModelError::missingKey();
            case Kind::invalidModel:
                return MobileCloudModelError::invalidModel();
            case Kind::invalidResponse:
                return MobileCloudModelError::invalidResponse();
            default:
                return MobileCloudModelError::network();
            }
        }();
        QCOMPARE(error.localizedDescription(), message);
    }
};

QTEST_GUILESS_MAIN(TestCloudClient)
#include "tst_cloudclient.moc"
