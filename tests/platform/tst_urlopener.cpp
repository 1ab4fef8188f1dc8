// The URL opener: own-scheme URLs stay in the app, https goes to the
// browser, other schemes open only with a registered desktop handler.
#include "AwaitTask.h"
#include "TestEnv.h"
#include "UrlOpener.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace brivel;

namespace {

// A desktop with a config directory and two data directories (user first).
struct FakeDesktop {
    // The paths below are only names under this directory and nothing creates them up front. A
    // test that writes no file asks about a desktop with nothing installed.
    test::ScratchDir dir;
    QString config() const { return dir.file("config"); }
    QString userData() const { return dir.file("data"); }
    QString systemData() const { return dir.file("share"); }
    // Makes a new registry over the same paths at each call, the user's data directory ahead of
    // the system's. The tests write their files first and call this afterwards, so the registry
    // finds them whenever it reads the disk.
    SchemeHandlerRegistry registry() const
    {
        return SchemeHandlerRegistry({config()}, {userData(), systemData()}, {"gnome"});
    }
    // The extra text lands inside the [Desktop Entry] group, so it has to bring its own line ends,
    // as in "Hidden=true\n". QVERIFY returns on failure, which is why this stays a void function.
    void desktopEntry(const QString &dataDir, const QString &id, const QByteArray &extra)
    {
        QVERIFY(test::writeFile(dataDir + "/applications/" + id,
                  "[Desktop Entry]\nType=Application\nName=App\nExec=app %u\n" + extra));
    }
};

} // namespace

// The opener tests give DesktopUrlOpener a launcher that only records URLs and returns a chosen
// answer, so no real browser or app starts. The registry tests skip the opener and ask
// SchemeHandlerRegistry directly about files on disk. A function ending in _data fills the rows
// for the test of the same name, which then runs once for each row.
class TestUrlOpener : public QObject {
    Q_OBJECT

private slots:
    void ownSchemeStaysInTheApp_data();
    void ownSchemeStaysInTheApp();
    void desktopOpensByKind_data();
    void desktopOpensByKind();
    void registryFollowsAssociations_data();
    void registryFollowsAssociations();
    void schemeForm_data();
    void schemeForm();
};

void TestUrlOpener::ownSchemeStaysInTheApp_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::newRow("voice") << QUrl("brivel://voice");
    QTest::newRow("capitals") << QUrl("BRIVEL://VOICE");
    QTest::newRow("conversation") << QUrl("brivel://conversation?id=7D3F1C2A-1111-4222-8333-944455556666");
}

void TestUrlOpener::ownSchemeStaysInTheApp()
{
    QFETCH(QUrl, url);
    // Even a desktop that claims the scheme never sees it.
    FakeDesktop desktop;
    // Without this claim an unused launcher would prove little, since a scheme nobody handles is
    // not launched either.
    desktop.desktopEntry(desktop.userData(), "other-brivel.desktop", "MimeType=x-scheme-handler/brivel;\n");
    QList<QUrl> launched;
    // The launcher would answer true, so a false result further down cannot come from it.
    DesktopUrlOpener opener(desktop.registry(), [&](const QUrl &u) {
        launched << u;
        return true;
    });
    QList<QUrl> handled;
    QVERIFY(test::await(opener.open(url, [&](const QUrl &u) { handled << u; })));
    // Comparing whole lists also catches a handler called twice or with a changed URL.
    QCOMPARE(handled, QList<QUrl>{url});
    QVERIFY(launched.isEmpty());

    // Without an in-app handler nothing takes it.
    QVERIFY(!test::await(opener.open(url)));
    QVERIFY(launched.isEmpty());

    // The scripted opener keeps the same rule: even with a default answer of true it refuses the
    // app's own scheme and records nothing.
    ScriptedUrlOpener scripted;
    scripted.defaultAnswer = true;
    QVERIFY(!test::await(scripted.open(url)));
    QVERIFY(scripted.openedURLs.isEmpty());
}

void TestUrlOpener::desktopOpensByKind_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QByteArray>("mimeTypes"); // of the one installed entry
    QTest::addColumn<bool>("launcherAnswer");
    // Whether the launcher is called at all, as opposed to what open() reports. The two differ
    // when the desktop refuses: launched is true and result is false.
    QTest::addColumn<bool>("launched");
    QTest::addColumn<bool>("result");
    QTest::newRow("https to the browser") << QUrl("https://www.example.org/") << QByteArray() << true << true << true;
    QTest::newRow("https the desktop refuses") << QUrl("https://www.example.org/") << QByteArray() << false << true
                                               << false;
    // An installed entry is not enough, it has to name the scheme: this one only claims mailto.
    QTest::newRow("weixin without handler") << QUrl("weixin://") << QByteArray("x-scheme-handler/mailto;") << true
                                            << false << false;
    // The claim is second in the list, so looking at the first type alone would miss it.
    QTest::newRow("weixin with handler") << QUrl("weixin://") << QByteArray("text/plain;x-scheme-handler/weixin;")
                                         << true << true << true;
    QTest::newRow("scheme in capitals") << QUrl("WEIXIN://") << QByteArray("x-scheme-handler/weixin;") << true
                                        << true << true;
    QTest::newRow("shortcuts without handler") << QUrl("shortcuts://run-shortcut?name=a") << QByteArray() << true
                                               << false << false;
    // Only https goes out without a handler. Plain http is treated like weixin or file and stays
    // unopened here, as no entry claims it.
    QTest::newRow("http is no browser address") << QUrl("http://www.example.org/") << QByteArray() << true << false
                                                << false;
    QTest::newRow("file without handler") << QUrl("file:///etc/passwd") << QByteArray() << true << false << false;
}

void TestUrlOpener::desktopOpensByKind()
{
    QFETCH(QUrl, url);
    QFETCH(QByteArray, mimeTypes);
    QFETCH(bool, launcherAnswer);
    QFETCH(bool, launched);
    QFETCH(bool, result);
    FakeDesktop desktop;
    // An empty column means that no desktop file is installed, not one with an empty MimeType
    // line.
    if (!mimeTypes.isEmpty())
        desktop.desktopEntry(desktop.systemData(), "handler.desktop", "MimeType=" + mimeTypes + "\n");
    QList<QUrl> seen;
    DesktopUrlOpener opener(desktop.registry(), [&](const QUrl &u) {
        seen << u;
        return launcherAnswer;
    });
    // The in-app handler is offered in all rows, so a foreign scheme that nothing opens must still
    // not fall back to it.
    bool inApp = false;
    QCOMPARE(test::await(opener.open(url, [&](const QUrl &) { inApp = true; })), result);
    QCOMPARE(seen, launched ? QList<QUrl>{url} : QList<QUrl>{});
    QVERIFY(!inApp);
}

void TestUrlOpener::registryFollowsAssociations_data()
{
    QTest::addColumn<QByteArray>("userList");   // config/mimeapps.list
    QTest::addColumn<QByteArray>("systemList"); // share/applications/mimeapps.list
    QTest::addColumn<QByteArray>("entryMime");  // MimeType of share/applications/app.desktop
    QTest::addColumn<QByteArray>("entryExtra");
    QTest::addColumn<bool>("expected");
    const QByteArray none;
    QTest::newRow("no files") << none << none << QByteArray("text/plain;") << none << false;
    QTest::newRow("entry declares it") << none << none << QByteArray("x-scheme-handler/weixin;") << none << true;
    // Same claim as the row above; Hidden=true alone turns the answer to false.
    QTest::newRow("hidden entry") << none << none << QByteArray("x-scheme-handler/weixin;")
                                  << QByteArray("Hidden=true\n") << false;
    // The entry has no MimeType here, so the association comes from the list alone. The list lies
    // in the config directory and the entry under share, so the name has to be looked up across
    // directories.
    QTest::newRow("default in user list")
        << QByteArray("[Default Applications]\nx-scheme-handler/weixin=app.desktop\n") << none << none << none << true;
    // The only installed entry is app.desktop, so a default that points to gone.desktop counts for
    // nothing.
    QTest::newRow("default names a missing entry")
        << QByteArray("[Default Applications]\nx-scheme-handler/weixin=gone.desktop;\n") << none << none << none
        << false;
    QTest::newRow("added in system list")
        << none << QByteArray("[Added Associations]\nx-scheme-handler/weixin=app.desktop;\n") << none << none << true;
    QTest::newRow("user removes the entry's claim")
        << QByteArray("[Removed Associations]\nx-scheme-handler/weixin=app.desktop;\n") << none
        << QByteArray("x-scheme-handler/weixin;") << none << false;
    // Both lists name the same pair, and the user's removal wins over the system's addition.
    QTest::newRow("user removes what the system adds")
        << QByteArray("[Removed Associations]\nx-scheme-handler/weixin=app.desktop;\n")
        << QByteArray("[Added Associations]\nx-scheme-handler/weixin=app.desktop;\n") << none << none << false;
    // The name weixinx starts with weixin, so a match by prefix would wrongly answer true.
    QTest::newRow("other scheme only")
        << QByteArray("[Default Applications]\nx-scheme-handler/weixinx=app.desktop\n") << none << none << none
        << false;
}

void TestUrlOpener::registryFollowsAssociations()
{
    QFETCH(QByteArray, userList);
    QFETCH(QByteArray, systemList);
    QFETCH(QByteArray, entryMime);
    QFETCH(QByteArray, entryExtra);
    QFETCH(bool, expected);
    FakeDesktop desktop;
    // The entry is written in all rows, also in "no files", where only the two lists are absent.
    desktop.desktopEntry(desktop.systemData(), "app.desktop",
                         (entryMime.isEmpty() ? QByteArray() : "MimeType=" + entryMime + "\n") + entryExtra);
    if (!userList.isEmpty())
        QVERIFY(test::writeFile(desktop.config() + "/mimeapps.list", userList));
    if (!systemList.isEmpty())
        QVERIFY(test::writeFile(desktop.systemData() + "/applications/mimeapps.list", systemList));
    QCOMPARE(desktop.registry().hasHandler("weixin"), expected);
}

void TestUrlOpener::schemeForm_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("valid");
    QTest::newRow("letters") << "weixin" << true;
    QTest::newRow("plus dot hyphen digits") << "x-app.v2+json" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading digit") << "2app" << false;
    QTest::newRow("slash") << "a/b" << false;
    // These characters mean something in a desktop file. "a;b" would read as two types, and "a\nb"
    // would end the MimeType line after "x-scheme-handler/a".
    QTest::newRow("semicolon") << "a;b" << false;
    QTest::newRow("newline") << "a\nb" << false;
}

void TestUrlOpener::schemeForm()
{
    QFETCH(QString, scheme);
    QFETCH(bool, valid);
    QCOMPARE(SchemeHandlerRegistry::isValidScheme(scheme), valid);
    // Refusing the form is not enough on its own: hasHandler() must also say no when a file holds
    // the very text it is asked for.
    if (!valid) {
        // A claim written with the same odd text is never honoured.
        FakeDesktop desktop;
        desktop.desktopEntry(desktop.userData(), "odd.desktop", "MimeType=x-scheme-handler/" + scheme.toUtf8() + ";\n");
        QVERIFY(!desktop.registry().hasHandler(scheme));
    }
}

// Runs on a core application without a GUI, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUrlOpener)
#include "tst_urlopener.moc"
