// The hub double as a person runs it: the pairing codes it prints, what it
// says when its port is taken, and a --help whose routes are the ones it
// serves.
#include "HubDouble.h"
#include "HubDoubleProcess.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTest>
#include <QUuid>

using namespace brivel::test;

namespace {

const QString program = QStringLiteral(BRIVEL_HUB_DOUBLE_EXE);

// The HTTP status of one redeem attempt with `code`.
int redeem(QNetworkAccessManager &nam, const QUrl &base, const QString &code)
{
    QNetworkRequest request(base.resolved(QUrl(QStringLiteral("/v1/pairing-codes/redeem"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("code"), code},
                           {QStringLiteral("deviceName"), QStringLiteral("测试手机")},
                           {QStringLiteral("deviceKind"), QStringLiteral("iphone")},
                           {QStringLiteral("capabilities"), QJsonArray{QStringLiteral("chat")}}};
    QNetworkReply *reply = nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

} // namespace

class TestHubDoubleProgram : public QObject {
    Q_OBJECT
private slots:
    void newCodeOnlyOnceOneIsSpent()
    {
        HubDoubleProcess hub(program);
        QVERIFY2(hub.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--code"),
                            QStringLiteral("11112222")}),
                 qPrintable(hub.failure()));
        QCOMPARE(hub.pairingCodes(), QStringList{QStringLiteral("11112222")});
        QNetworkAccessManager nam;

        // Failed attempts spend nothing and print nothing.
        QCOMPARE(redeem(nam, hub.address(), QStringLiteral("99999999")), 404);
        QCOMPARE(redeem(nam, hub.address(), QStringLiteral("")), 404);
        // A pairing spends the code; the fresh one is printed before the
        // answer leaves, so it is in the pipe by now.
        QCOMPARE(redeem(nam, hub.address(), QStringLiteral("11112222")), 200);
        QVERIFY2(hub.waitForCodes(2), qPrintable(hub.standardError()));
        QCOMPARE(hub.pairingCodes().size(), 2);
        const QString fresh = hub.pairingCodes().last();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{8}$")).match(fresh).hasMatch());

        QCOMPARE(redeem(nam, hub.address(), QStringLiteral("11112222")), 404);
        QCOMPARE(redeem(nam, hub.address(), fresh), 200);
        QVERIFY(hub.waitForCodes(3));
        QCOMPARE(hub.pairingCodes().size(), 3);
        QVERIFY(hub.pairingCodes().last() != fresh);
    }

    void saysWhenItsPortIsTaken()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        const QString port = QString::number(holder.serverPort());
        HubDoubleProcess hub(program);
        QVERIFY(!hub.start({QStringLiteral("--port"), port}));
        QVERIFY2(hub.failure().contains(QStringLiteral("port %1 on 127.0.0.1 is taken").arg(port)),
                 qPrintable(hub.failure()));
        // The double's own words come along.
        QVERIFY2(hub.failure().contains(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port)),
                 qPrintable(hub.failure()));
    }

    void helpListsEveryRouteItServes()
    {
        QProcess help;
        help.start(program, {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished(20000));
        QCOMPARE(help.exitCode(), 0);
        const QString text = QString::fromUtf8(help.readAllStandardOutput());
        QVERIFY2(text.contains(QStringLiteral("--port <port>")) && text.contains(QStringLiteral("--code <code>")),
                 qPrintable(text));

        // Every route line names a route the double serves, and every route
        // it serves has a line.
        const QRegularExpression line(QStringLiteral("^\\s+(GET|PUT|POST|PATCH|DELETE)\\s+(/\\S+)$"),
                                      QRegularExpression::MultilineOption);
        QSet<HubDouble::Route> listed;
        for (auto it = line.globalMatch(text); it.hasNext();) {
            const auto match = it.next();
            QString path = match.captured(2).section(QLatin1Char('?'), 0, 0);
            path.replace(QStringLiteral("<id>"), QUuid::createUuid().toString(QUuid::WithoutBraces));
            const auto route = HubDouble::routeOf(match.captured(1).toLatin1(), path);
            QVERIFY2(route != HubDouble::Route::Unknown, qPrintable(match.captured(0)));
            listed.insert(route);
        }
        QCOMPARE(listed.size(), int(HubDouble::Route::Unknown));
    }
};

QTEST_GUILESS_MAIN(TestHubDoubleProgram)
#include "tst_hubdouble_program.moc"
