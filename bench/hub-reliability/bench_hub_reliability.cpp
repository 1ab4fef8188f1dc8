// Sync reliability against a lossy hub: 50 conversations of 200 messages are
// synchronised 200 times while the hub double drops a seeded share of all
// requests. After every sync it checks that no local conversation or message
// was lost and that every queued deletion either reached the hub or is still
// queued, then prints the counts.
#include "AwaitTask.h"
#include "HubDouble.h"
#include "MobileAccountController.h"
#include "MobileKeychainStore.h"
#include "UserDefaults.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QSet>
#include <QTemporaryDir>
#include <QMap>
#include <QTextStream>

#include <memory>

#include <exception>
#include <random>

using namespace brivel;
using namespace brivel::test;

namespace {

MobileConversation makeConversation(int index, int messages, double base)
{
    MobileConversation c;
    c.id = QUuid::createUuid();
    c.title = QStringLiteral("对话 %1").arg(index);
    c.createdAt = Date::fromUnixSeconds(base);
    for (int i = 0; i < messages; ++i) {
        MobileMessage m;
        m.id = QUuid::createUuid();
        m.role = i % 2 ? MobileMessage::Role::assistant : MobileMessage::Role::user;
        m.text = QStringLiteral("第 %1 条消息：这是一段用来同步的文字。").arg(i);
        m.createdAt = Date::fromUnixSeconds(base + i);
        c.messages.append(m);
    }
    c.updatedAt = Date::fromUnixSeconds(base + messages);
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_hub_reliability"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Syncs 50 conversations of 200 messages again and again with a loopback hub double that drops a\n"
        "share of all requests (closing the connection unanswered), and checks after every sync that no\n"
        "conversation, message or queued deletion was lost. Prints the verdict (\"no loss\" or \"LOSS\n"
        "DETECTED\", exit status 0 or 1) first, then the counts.\n"
        "\n"
        "Needs a private D-Bus session with a keyring for the login (bench/hub-reliability/run starts one),\n"
        "loopback networking only, and a temporary folder. With the defaults it runs about 3 minutes,\n"
        "most of it waiting on loopback round trips (about 25 s of processor time); progress goes to stderr."));
    parser.addHelpOption();
    QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed of the drops and deletions."),
                                  QStringLiteral("n"), QStringLiteral("20261219"));
    QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Number of syncs (time grows with it)."),
                                    QStringLiteral("n"), QStringLiteral("200"));
    QCommandLineOption dropOption(QStringLiteral("drop-share"),
                                  QStringLiteral("Share of requests the hub drops, 0 to 1."), QStringLiteral("share"),
                                  QStringLiteral("0.2"));
    parser.addOptions({seedOption, roundsOption, dropOption});
    parser.process(app);
    bool seedOk = false, roundsOk = false, dropOk = false;
    const quint32 seed = parser.value(seedOption).toUInt(&seedOk);
    const int rounds = parser.value(roundsOption).toInt(&roundsOk);
    const double dropShare = parser.value(dropOption).toDouble(&dropOk);
    QTextStream out(stdout);
    QTextStream progress(stderr);
    if (!seedOk || !roundsOk || rounds < 1 || !dropOk || dropShare < 0 || dropShare >= 1) {
        progress << "bad option value (see --help)\n";
        return 2;
    }

    HubDouble hub;
    if (!hub.listen(0)) {
        out << "cannot listen\n";
        return 1;
    }
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    QNetworkAccessManager nam;
    MobileKeychainStore keychain(QStringLiteral("local.brivel.mobile.account.bench-")
                                 + QUuid::createUuid().toString(QUuid::Id128));
    HubLinkOptions options;
    options.hubPort = hub.port();
    // The device-task loop sleeps on a clock that never moves: only the
    // syncs talk to the hub after the first poll.
    ManualClock still;
    auto controller = std::make_unique<MobileAccountController>(keychain, &nam, defaults, &still, options);
    controller->setHubAddressDraft(QStringLiteral("127.0.0.1"));
    controller->setPairingCodeDraft(hub.issuePairingCode());
    await(controller->pairWithHub());
    if (!controller->isSignedIn()) {
        out << "pairing failed: " << controller->errorMessage().value_or(QString()) << "\n";
        return 1;
    }

    std::mt19937 pick(seed ^ 0x9e3779b9u);
    double clockSeconds = 1'750'000'000;
    QList<MobileConversation> local;
    for (int i = 0; i < 50; ++i, clockSeconds += 1000)
        local << makeConversation(i, 200, clockSeconds);
    QSet<QUuid> expectedConversations;
    QSet<QUuid> expectedMessages;
    auto expect = [&](const MobileConversation &c) {
        expectedConversations.insert(c.id);
        for (const auto &m : c.messages)
            expectedMessages.insert(m.id);
    };
    for (const auto &c : local)
        expect(c);
    QSet<QUuid> deleted;

    hub.setDropRate(dropShare, seed);
    int succeeded = 0;
    int failed = 0;
    int lostConversations = 0;
    int lostMessages = 0;
    int resurrected = 0;
    int deletionViolations = 0;
    QMap<QString, int> failures;
    const int requestsBefore = int(hub.server().requests().size());
    for (int round = 0; round < rounds; ++round) {
        if (round % 20 == 0) {
            progress << "sync " << round + 1 << " of " << rounds << " ...\n";
            progress.flush();
        }
        if (round % 10 == 5) {
            // The owner deletes one conversation and starts a new one.
            const int at = int(std::uniform_int_distribution<int>(0, int(local.size()) - 1)(pick));
            const MobileConversation gone = local.takeAt(at);
            controller->queueDeletion(gone.id);
            deleted.insert(gone.id);
            expectedConversations.remove(gone.id);
            for (const auto &m : gone.messages)
                expectedMessages.remove(m.id);
            const MobileConversation fresh = makeConversation(100 + round, 200, clockSeconds);
            clockSeconds += 1000;
            local << fresh;
            expect(fresh);
        }
        try {
            local = await(controller->synchronize(local));
            ++succeeded;
        } catch (const std::exception &error) {
            ++failed;
            const auto *typed = dynamic_cast<const BrivelError *>(&error);
            failures[typed ? typed->localizedDescription() : QString::fromUtf8(error.what())] += 1;
        }
        QSet<QUuid> conversations;
        QSet<QUuid> messages;
        for (const auto &c : local) {
            conversations.insert(c.id);
            for (const auto &m : c.messages)
                messages.insert(m.id);
        }
        lostConversations += int((expectedConversations - conversations).size());
        lostMessages += int((expectedMessages - messages).size());
        resurrected += int((deleted & conversations).size());
        const QList<QUuid> reached = hub.deletedIds();
        for (const QUuid &id : std::as_const(deleted))
            if (!reached.contains(id) && !controller->deletionOutbox().contains(id))
                ++deletionViolations;
    }
    const int requests = int(hub.server().requests().size()) - requestsBefore;
    const int stillQueued = int(controller->deletionOutbox().size());

    // One more sync on a sound connection: everything converges.
    hub.setDropRate(0, seed);
    bool finalOk = true;
    try {
        local = await(controller->synchronize(local));
    } catch (...) {
        finalOk = false;
    }
    int onHub = 0;
    for (const auto &stored : hub.conversations())
        if (!stored.deleted)
            ++onHub;

    const bool sound = lostConversations == 0 && lostMessages == 0 && resurrected == 0 && deletionViolations == 0
        && finalOk && controller->deletionOutbox().isEmpty();
    // The verdict first; the counts below it say how it was reached.
    out << (sound ? "no loss" : "LOSS DETECTED") << ": " << rounds << " syncs of 50 conversations x 200 messages, "
        << int(dropShare * 100) << " % of requests dropped (seed " << seed << ")\n";
    out << "  syncs that went through: " << succeeded << "\n";
    out << "  syncs that a dropped request ended (expected; the next sync picks up): " << failed << "\n";
    for (auto it = failures.cbegin(); it != failures.cend(); ++it)
        out << "    " << it.value() << " x " << it.key() << "\n";
    out << "  requests: " << requests << ", dropped by the hub: " << hub.droppedCount() << "\n";
    out << "  local conversations lost: " << lostConversations << ", messages lost: " << lostMessages << "\n";
    out << "  deleted conversations come back: " << resurrected << "\n";
    out << "  deletions neither on the hub nor queued: " << deletionViolations << " (of " << deleted.size()
        << " deletions; " << stillQueued << " still queued at the end)\n";
    out << "  clean sync afterwards: " << (finalOk ? "ok" : "FAILED") << ", queued deletions left: "
        << controller->deletionOutbox().size() << ", conversations on the hub: " << onHub << "\n";
    out.flush();
    controller.reset();
    QCoreApplication::processEvents();
    try {
        keychain.deleteItem(MobileAccountController::sessionAccount);
    } catch (...) {
    }
    return sound ? 0 : 1;
}
