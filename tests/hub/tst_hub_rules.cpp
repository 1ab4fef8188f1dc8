// The hub address, local-host and pairing-code rules.
#include "HubAddress.h"
#include "MobileAccountError.h"

#include <QTest>

using namespace brivel;

Q_DECLARE_METATYPE(std::optional<MobileAccountError::Kind>)

class TestHubRules : public QObject {
    Q_OBJECT
private slots:
    void address_data();
    void address();
    void localHost_data();
    void localHost();
    void pairingCode_data();
    void pairingCode();
    void tokenCarrier_data();
    void tokenCarrier();
};

void TestHubRules::address_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("url");   // expected base URL; empty when refused
    QTest::addColumn<int>("failure");   // MobileAccountError::Kind when refused
    constexpr int ok = -1;
    constexpr int invalid = int(MobileAccountError::Kind::invalidAddress);
    constexpr int insecure = int(MobileAccountError::Kind::insecureAddress);
    QTest::newRow("bare private IPv4") << "192.168.1.20" << "http://192.168.1.20:8766" << ok;
    QTest::newRow("other port, blanks around") << "  192.168.1.20:9000 \n" << "http://192.168.1.20:8766" << ok;
    // The URL type lower-cases host names; the rule itself sees the typed case.
    QTest::newRow("https, upper-case scheme, slash") << "HTTPS://MyMac.Local/" << "https://mymac.local:8766" << ok;
    QTest::newRow("query and fragment dropped") << "http://10.0.0.5/?x=1#top" << "http://10.0.0.5:8766" << ok;
    QTest::newRow("path") << "http://10.0.0.5/api" << "" << invalid;
    QTest::newRow("user and password") << "http://me:secret@10.0.0.5" << "" << invalid;
    QTest::newRow("user only") << "http://me@10.0.0.5" << "" << invalid;
    QTest::newRow("blank inside") << "my mac.local" << "" << invalid;
    QTest::newRow("ftp") << "ftp://10.0.0.5" << "" << invalid;
    QTest::newRow("mdns name") << "MyMac.local" << "http://mymac.local:8766" << ok;
    QTest::newRow("mdns upper suffix") << "MyMac.LOCAL" << "" << insecure;
    QTest::newRow("172.16 low edge") << "172.16.0.1" << "http://172.16.0.1:8766" << ok;
    QTest::newRow("172.31 high edge") << "172.31.255.255" << "http://172.31.255.255:8766" << ok;
    QTest::newRow("172.15") << "172.15.0.1" << "" << insecure;
    QTest::newRow("172.32") << "172.32.0.1" << "" << insecure;
    QTest::newRow("trailing dot") << "10.0.0.1." << "" << insecure;
    QTest::newRow("empty piece") << "10..0.1" << "" << insecure;
    QTest::newRow("piece over 255") << "10.0.0.256" << "" << insecure;
    // Read as decimal 10, and written so: no parser may take it for octal.
    QTest::newRow("leading zero") << "010.1.2.3" << "http://10.1.2.3:8766" << ok;
    QTest::newRow("other loopback") << "127.0.0.2" << "" << insecure;
    QTest::newRow("loopback") << "127.0.0.1" << "http://127.0.0.1:8766" << ok;
    QTest::newRow("localhost") << "localhost:1234" << "http://localhost:8766" << ok;
    QTest::newRow("LOCALHOST") << "LOCALHOST" << "" << insecure;
    QTest::newRow("public over http") << "http://example.com" << "" << insecure;
    QTest::newRow("public over https") << "https://example.com:443" << "https://example.com:8766" << ok;
    QTest::newRow("ipv6 loopback over http") << "http://[::1]" << "" << insecure;
    QTest::newRow("ipv6 over https") << "https://[fe80::1]" << "https://[fe80::1]:8766" << ok;
    QTest::newRow("hex form over http") << "http://0x7f.0.0.1" << "" << insecure;
    QTest::newRow("empty") << "   " << "" << invalid;
    QTest::newRow("scheme only") << "http://" << "" << invalid;
    QTest::newRow("bad port") << "10.0.0.5:80a" << "" << invalid;
    // Outside the URL syntax (not ASCII), so no address at all.
    QTest::newRow("full-width digits in the host") << u"１０.0.0.1"_qs << "" << invalid;
    QTest::newRow("https host the URL type refuses") << "https://a..b" << "" << invalid;
}

void TestHubRules::address()
{
    QFETCH(QString, typed);
    QFETCH(QString, url);
    QFETCH(int, failure);
    try {
        const QUrl base = hub::normalizedHubURL(typed);
        QVERIFY2(failure < 0, qPrintable(QStringLiteral("accepted as ") + base.toString()));
        QCOMPARE(base.toString(), url);
        QVERIFY(base.path().isEmpty());
    } catch (const MobileAccountError &error) {
        QVERIFY2(failure >= 0, qPrintable(QStringLiteral("refused: ") + error.localizedDescription()));
        QCOMPARE(int(error.kind()), failure);
    }
}

void TestHubRules::localHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("local");
    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("Localhost") << "Localhost" << false;
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow(".local") << "mac.local" << true;
    QTest::newRow(".Local") << "mac.Local" << false;
    QTest::newRow("10/8") << "10.255.255.255" << true;
    QTest::newRow("192.168") << "192.168.0.1" << true;
    QTest::newRow("192.169") << "192.169.0.1" << false;
    QTest::newRow("link local") << "169.254.1.1" << false;
    QTest::newRow("public") << "8.8.8.8" << false;
    QTest::newRow("three pieces") << "192.168.1" << false;
    QTest::newRow("leading zeros") << "0010.0.0.1" << true;
    QTest::newRow("arabic-indic digits") << u"١٠.0.0.1"_qs << false;
    QTest::newRow("ipv6 loopback") << "::1" << false;
    QTest::newRow("sign") << "+10.0.0.1" << false;
}

void TestHubRules::localHost()
{
    QFETCH(QString, host);
    QFETCH(bool, local);
    QCOMPARE(hub::isLocalHost(host), local);
}

void TestHubRules::pairingCode_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent"); // empty: refused
    QTest::newRow("eight digits") << "12345678" << "12345678";
    QTest::newRow("blank in the middle") << "1234 5678" << "12345678";
    QTest::newRow("hyphen in the middle") << "1234-5678" << "12345678";
    QTest::newRow("seven") << "1234567" << "";
    QTest::newRow("nine") << "123456789" << "";
    QTest::newRow("letters mixed in") << "12ab34cd5678" << "12345678";
    QTest::newRow("full-width kept as typed") << u"１２３４５６７８"_qs << u"１２３４５６７８"_qs;
    QTest::newRow("other numerics") << u"①½Ⅻ四５６７8"_qs << u"①½Ⅻ四５６７8"_qs;
    // A digit with a combining mark is one character, kept whole.
    QTest::newRow("combining mark") << u"1\u20E32345678"_qs << u"1\u20E32345678"_qs;
    QTest::newRow("empty") << "" << "";
}

void TestHubRules::pairingCode()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    try {
        const QString code = hub::pairingCode(typed);
        QVERIFY2(!sent.isEmpty(), qPrintable(code));
        QCOMPARE(code, sent);
    } catch (const MobileAccountError &error) {
        QVERIFY(sent.isEmpty());
        QCOMPARE(error.kind(), MobileAccountError::Kind::invalidPairingCode);
        QCOMPARE(error.localizedDescription(), QStringLiteral("配对码应为 8 位数字。"));
    }
}

void TestHubRules::tokenCarrier_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https public") << "https://example.com:8766" << true;
    QTest::newRow("http private") << "http://192.168.1.20:8766" << true;
    QTest::newRow("http public") << "http://example.com:8766" << false;
    QTest::newRow("http octal-looking") << "http://010.1.2.3:8766" << false; // the URL type reads 8.1.2.3
    QTest::newRow("with user") << "https://u@example.com:8766" << false;
    QTest::newRow("ftp") << "ftp://10.0.0.1:8766" << false;
}

void TestHubRules::tokenCarrier()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(hub::mayCarryToken(QUrl(url)), allowed);
}

QTEST_GUILESS_MAIN(TestHubRules)
#include "tst_hub_rules.moc"
