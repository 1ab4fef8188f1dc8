#pragma once
// The hub double program run as a child process, the way a person runs it:
// the address and pairing codes it prints, and why it did not start when it
// did not (a port that is taken says so).
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace brivel::test {

// The program's exit statuses.
enum HubDoubleExit : int {
    HubDoubleCannotListen = 1,
    HubDoubleBadArguments = 2,
    HubDoublePortTaken = 3,
};

class HubDoubleProcess {
public:
    explicit HubDoubleProcess(QString program);
    ~HubDoubleProcess();
    HubDoubleProcess(const HubDoubleProcess &) = delete;
    HubDoubleProcess &operator=(const HubDoubleProcess &) = delete;

    // Starts the program and waits for its address and first pairing code.
    // On false, failure() says why, with what the program wrote to stderr.
    bool start(const QStringList &arguments);
    // Waits until the program has printed `count` pairing codes in all, and
    // reads everything it printed so far.
    bool waitForCodes(int count);

    QString failure() const { return m_failure; }
    QUrl address() const { return m_address; }
    QStringList pairingCodes() const { return m_codes; }
    QByteArray standardError();

private:
    bool readUntil(const std::function<bool()> &done);
    void takeLines();
    QString describeEnd(const QStringList &arguments);

    QString m_program;
    QProcess m_process;
    QByteArray m_pending;
    QByteArray m_stderr;
    QUrl m_address;
    QStringList m_codes;
    QString m_failure;
};

} // namespace brivel::test
