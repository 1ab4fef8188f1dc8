// The hub double as a program of its own: run it on loopback and point the
// app (or a test) at the address it prints, then pair with the printed code.
#include "HubDouble.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brivel-hub-double"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A loopback stand-in for the desktop hub."));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                  QStringLiteral("port"), QStringLiteral("8766"));
    QCommandLineOption codeOption(QStringLiteral("code"), QStringLiteral("Pairing code to accept (default: random)."),
                                  QStringLiteral("code"));
    parser.addOption(portOption);
    parser.addOption(codeOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!ok || port > 65535) {
        err << "invalid port\n";
        return 2;
    }
    brivel::test::HubDouble hub;
    if (!hub.listen(quint16(port))) {
        err << "cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    QString code = parser.value(codeOption);
    if (code.isEmpty())
        code = hub.issuePairingCode();
    else
        hub.addPairingCode(code);
    out << "address " << hub.baseUrl().toString() << "\n";
    out << "pairing-code " << code << "\n";
    out.flush();
    // Each redeemed code is spent; offer a fresh one so a person can pair again.
    QObject::connect(&hub, &brivel::test::HubDouble::requestArrived, &hub, [&hub, &out](auto route) {
        if (route == brivel::test::HubDouble::Route::Redeem) {
            QMetaObject::invokeMethod(&hub, [&hub, &out] {
                out << "pairing-code " << hub.issuePairingCode() << "\n";
                out.flush();
            }, Qt::QueuedConnection);
        }
    });
    return app.exec();
}
