// The hub double as a program of its own: run it on loopback and point the
// app (or a test) at the address it prints, then pair with the printed code.
#include "HubDouble.h"
#include "HubDoubleProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

namespace {

// Shown by --help, and also read by the program's test, which takes each indented "METHOD /path"
// line as a route. A route added to HubDouble needs a line here in that form, because the test
// compares the number of distinct routes listed with the number served.
const char description[] = R"(A loopback stand-in for the desktop hub. It listens on 127.0.0.1 and prints
  address <url>
  pairing-code <code>
then one more "pairing-code" line each time a pairing spends a code (a failed
attempt spends none). Everything it holds lives in memory and ends with it.
Its account has one Mac ("工作室的 Mac") that accepts device tasks.

Routes (all but the redeem need "Authorization: Bearer <token>"):
  POST   /v1/pairing-codes/redeem
  DELETE /v1/accounts/session
  GET    /v1/devices
  PUT    /v1/devices/<id>
  GET    /v1/conversations?cursor=<n>
  PUT    /v1/conversations/<id>
  DELETE /v1/conversations/<id>
  GET    /v1/device-tasks?after=<n>
  POST   /v1/device-tasks
  PATCH  /v1/device-tasks/<id>
  POST   /v1/speech

Exit status: 1 when it cannot listen, 2 for a bad argument, 3 when the port is taken.)";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brivel-hub-double"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(description));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                  QStringLiteral("port"), QStringLiteral("8766"));
    QCommandLineOption codeOption(QStringLiteral("code"),
                                  QStringLiteral("First pairing code to accept, exactly as given (default: 8 random "
                                                 "digits)."),
                                  QStringLiteral("code"));
    parser.addOption(portOption);
    parser.addOption(codeOption);
    // For --help this prints the text and exits, so no port is opened.
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    QTextStream out(stdout);
    QTextStream err(stderr);
    // The range is checked before the cast to quint16, which would turn 65536 into 0 and so ask
    // for any free port.
    if (!ok || port > 65535) {
        err << "invalid port\n";
        return brivel::test::HubDoubleBadArguments;
    }
    brivel::test::HubDouble hub;
    if (!hub.listen(quint16(port))) {
        // A taken port gets its own status because HubDoubleProcess::describeEnd() chooses its
        // wording by it.
        if (hub.server().listenError() == QAbstractSocket::AddressInUseError) {
            err << "cannot listen on 127.0.0.1:" << port << ": the port is taken (is another hub double or the hub "
                << "running there?)\n";
            return brivel::test::HubDoublePortTaken;
        }
        err << "cannot listen on 127.0.0.1:" << port << ": " << hub.server().listenErrorString() << "\n";
        return brivel::test::HubDoubleCannotListen;
    }
    QString code = parser.value(codeOption);
    // An empty --code counts as none given, and a code is issued instead.
    if (code.isEmpty())
        code = hub.issuePairingCode();
    else
        hub.addPairingCode(code);
    // Printed only after listening has succeeded, since with --port 0 the port is not known
    // earlier. HubDoubleProcess::takeLines() matches these line prefixes, so both sides must
    // change together.
    out << "address " << hub.baseUrl().toString() << "\n";
    out << "pairing-code " << code << "\n";
    // The stream buffers its text; without the flush, a parent reading the pipe would wait for
    // lines that have not been sent.
    out.flush();
    // A spent code no longer pairs; offer a fresh one so a person can pair again.
    QObject::connect(&hub, &brivel::test::HubDouble::pairingCodeSpent, &hub, [&hub, &out] {
        // Capturing out by reference holds because it is declared before hub and so outlives it.
        out << "pairing-code " << hub.issuePairingCode() << "\n";
        out.flush();
    });
    return app.exec();
}
