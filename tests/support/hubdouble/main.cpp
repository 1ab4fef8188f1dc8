// The hub double as a program of its own: run it on loopback and point the
// app (or a test) at the address it prints, then pair with the printed code.
#include "HubDouble.h"
#include "HubDoubleProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

namespace {

// The self-test parses this text: a route line must hold just the indent, the method and the path,
// and the set of lines must match HubDouble::Route, so a new route needs a line here. The port in
// the curl examples is the default of --port.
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

Pairing by hand and a device task for the phone, with curl (the address and
the code are the last ones it printed; pair the app first, then pair a
computer of your own with the fresh code):
  curl -s -X POST http://127.0.0.1:8766/v1/pairing-codes/redeem \
    -H 'Content-Type: application/json' \
    -d '{"code":"<code>","deviceName":"我的 Mac","deviceKind":"mac","capabilities":["agent"]}'
answers {"token":"<token>","account":{...},"device":{...}}: the token speaks
for the device just paired. The devices and their ids (the app's own has
"kind":"iphone"; every pairing leaves its phone listed, and the one paired
now has the latest "lastSeenAt"):
  curl -s http://127.0.0.1:8766/v1/devices -H 'Authorization: Bearer <token>'
A task for the phone, waiting for the owner's confirmation there:
  curl -s -X POST http://127.0.0.1:8766/v1/device-tasks \
    -H 'Authorization: Bearer <token>' -H 'Content-Type: application/json' \
    -d '{"targetDeviceID":"<phone id>","action":"send_prompt","payload":{"prompt":"你好"}}'
The app finds it at its next poll (every 3 s) and shows the confirmation
sheet. Other actions and their payload keys: new_chat, open_conversation
(conversationID), set_mode (mode: assistant, reasoning, native or agent),
start_voice, open_brivel_url (url), run_shortcut (name); every payload value is
text.

Exit status: 1 when it cannot listen, 2 for a bad argument, 3 when the port is taken.)";

} // namespace

// Prints the address only once the hub is listening, so whoever reads that line can connect at
// once.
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
    // For --help this prints the text and ends the program here, before any port is opened.
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    QTextStream out(stdout);
    QTextStream err(stderr);
    // The port is parsed as a wider uint so that this test can catch large values: 65536 cast to
    // quint16 would become 0 and quietly listen on any free port. Text, a negative number or an
    // empty value clears ok.
    if (!ok || port > 65535) {
        // No flush is needed on the error paths, as the stream writes its text when it is
        // destroyed on return.
        err << "invalid port\n";
        return brivel::test::HubDoubleBadArguments;
    }
    brivel::test::HubDouble hub;
    if (!hub.listen(quint16(port))) {
        // A taken port has its own exit status, so a parent process can tell it from other listen
        // failures without reading the message.
        if (hub.server().listenError() == QAbstractSocket::AddressInUseError) {
            err << "cannot listen on 127.0.0.1:" << port << ": the port is taken (is another hub double or the hub "
                << "running there?)\n";
            return brivel::test::HubDoublePortTaken;
        }
        err << "cannot listen on 127.0.0.1:" << port << ": " << hub.server().listenErrorString() << "\n";
        return brivel::test::HubDoubleCannotListen;
    }
    QString code = parser.value(codeOption);
    // An empty --code counts as none given. Any other text is accepted without a check of its
    // form.
    if (code.isEmpty())
        code = hub.issuePairingCode();
    else
        hub.addPairingCode(code);
    // baseUrl is asked for the address because with --port 0 the real port is known only after
    // listening.
    out << "address " << hub.baseUrl().toString() << "\n";
    out << "pairing-code " << code << "\n";
    // The stream buffers its text and exec() does not return while the hub runs, so without this
    // flush a parent waiting on the pipe would not see the two lines.
    out.flush();
    // A spent code no longer pairs; offer a fresh one so a person can pair again.
    QObject::connect(&hub, &brivel::test::HubDouble::pairingCodeSpent, &hub, [&hub, &out] {
        // Runs directly inside the signal, since hub lives in this thread, so the fresh code is
        // registered and printed before the redeem goes on. The captured out is declared before
        // hub and therefore outlives it.
        out << "pairing-code " << hub.issuePairingCode() << "\n";
        out.flush();
    });
    // Requests are served from this event loop; nothing is answered before it starts.
    return app.exec();
}
