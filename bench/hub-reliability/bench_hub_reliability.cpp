// Sync reliability against a lossy hub: 50 conversations of 200 messages are
// synchronised 200 times while the hub double drops a seeded share of all
// requests, half of them after carrying them out. After every sync it checks
// that no local conversation or message was lost and that every queued
// deletion either reached the hub or is still queued; a clean sync at the end
// must leave the phone and the hub holding the same conversations. The
// share is one at which a fair part of the syncs go through (each one is
// about 55 requests, and any dropped one ends it): a run in which fewer than
// a third went through exercised nothing and fails.
#include "AwaitTask.h"
#include "BenchStats.h"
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
#include <QHash>
#include <QMap>
#include <QTextStream>

#include <QElapsedTimer>
#include <QJsonArray>

#include <cmath>
#include <exception>
#include <memory>
#include <random>

using namespace brivel;
using namespace brivel::test;

namespace {

// Messages lie one second apart from base and alternate between user and assistant, the user
// first. With 200 of them the last is at base + 199 and updatedAt at base + 200. The ids are
// random in every run: a seed repeats the choices made with it, not the ids.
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

// Where the phone's list and the hub's live conversations differ after the
// clean sync: missing on either side, other messages, titles or texts, and
// anything held twice. Empty when they are equal.
QStringList differences(const QList<MobileConversation> &phone, const HubDouble &hub, const QSet<QUuid> &deleted)
{
    QStringList out;
    // Points into the phone's list, which must stay unchanged while the map is in use.
    QHash<QUuid, const MobileConversation *> byId;
    // One set across all conversations, so a message that turns up in two different ones is found
    // as well.
    QSet<QUuid> phoneMessages;
    for (const MobileConversation &c : phone) {
        // The first copy is the one compared with the hub. The second is skipped, otherwise each
        // of its messages would be reported again.
        if (byId.contains(c.id)) {
            out << QStringLiteral("conversation %1 twice on the phone").arg(uuidText(c.id));
            continue;
        }
        byId.insert(c.id, &c);
        for (const MobileMessage &m : c.messages) {
            if (phoneMessages.contains(m.id))
                out << QStringLiteral("message %1 twice on the phone").arg(uuidText(m.id));
            phoneMessages.insert(m.id);
        }
        if (deleted.contains(c.id))
            out << QStringLiteral("deleted conversation %1 back on the phone").arg(uuidText(c.id));
    }
    QSet<QUuid> live;
    // Held in a variable so that both iterators of the loop belong to the same map.
    const auto stored = hub.conversations();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        const QString id = uuidText(it.key());
        // The hub's map also holds conversations marked as deleted. They stay out of live, so a
        // copy that is still on the phone is reported by the last loop as being on the phone only.
        if (it->deleted)
            continue;
        live.insert(it.key());
        if (deleted.contains(it.key()))
            out << QStringLiteral("deleted conversation %1 still live on the hub").arg(id);
        const MobileConversation *local = byId.value(it.key());
        // Nothing to compare with, and going on would read through a null pointer.
        if (!local) {
            out << QStringLiteral("conversation %1 on the hub only").arg(id);
            continue;
        }
        if (it->record.value(QStringLiteral("title")).toString() != local->title)
            out << QStringLiteral("conversation %1 titled apart").arg(id);
        const QJsonArray messages = it->record.value(QStringLiteral("messages")).toArray();
        // The sizes are compared first: the loop runs only when they match, which keeps its index
        // valid for the phone's list too. It stops at the first message that differs, so order
        // counts: the same messages in another order are not the same.
        bool same = messages.size() == local->messages.size();
        for (qsizetype i = 0; same && i < messages.size(); ++i) {
            const QJsonObject m = messages[i].toObject();
            const MobileMessage &mine = local->messages[i];
            // Ids are compared as parsed values, so the way they are written does not matter.
            // Times are not compared.
            same = QUuid::fromString(m.value(QStringLiteral("id")).toString()) == mine.id
                && m.value(QStringLiteral("text")).toString() == mine.text
                && m.value(QStringLiteral("role")).toString()
                       == (mine.role == MobileMessage::Role::assistant ? QStringLiteral("assistant")
                                                                         : QStringLiteral("user"));
        }
        if (!same)
            out << QStringLiteral("conversation %1: %2 messages on the hub, %3 on the phone, not the same")
                       .arg(id)
                       .arg(messages.size())
                       .arg(local->messages.size());
    }
    // The other direction: the loop above started from the hub and cannot see what the hub lacks.
    for (const MobileConversation &c : phone)
        if (!live.contains(c.id))
            out << QStringLiteral("conversation %1 on the phone only").arg(uuidText(c.id));
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_hub_reliability"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Syncs 50 conversations of 200 messages again and again with a loopback hub double that drops a\n"
        "share of all requests (closing the connection unanswered; some of them after carrying them out),\n"
        "and checks after every sync that no conversation, message or queued deletion was lost. Then one\n"
        "clean sync must leave the phone and the hub holding the same conversations, nothing twice.\n"
        "A sync is about 55 requests and any dropped one ends it, so the drop share is kept low enough for a\n"
        "fair part of the syncs to go through; fewer than a third going through fails the run, as it then\n"
        "tested nothing. Prints the verdict (PASS or FAIL, exit status 0 or 1) first, then the counts.\n"
        "\n"
        "Needs a private D-Bus session with a keyring for the login (bench/hub-reliability/run starts one),\n"
        "loopback networking only, and a temporary folder. With the defaults it runs about a minute, most\n"
        "of it waiting on loopback round trips; progress goes to stderr."));
    parser.addHelpOption();
    QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed of the drops and deletions."),
                                  QStringLiteral("n"), QStringLiteral("20261219"));
    QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Number of syncs (time grows with it)."),
                                    QStringLiteral("n"), QStringLiteral("200"));
    QCommandLineOption dropOption(QStringLiteral("drop-share"),
                                  QStringLiteral("Share of requests the hub drops, 0 to 1."), QStringLiteral("share"),
                                  QStringLiteral("0.01"));
    QCommandLineOption actedOption(QStringLiteral("acted-share"),
                                   QStringLiteral("Share of the dropped requests the hub carries out first, 0 to 1."),
                                   QStringLiteral("share"), QStringLiteral("0.5"));
    parser.addOptions({seedOption, roundsOption, dropOption, actedOption});
    parser.process(app);
    // A number that cannot be read converts to 0, and 0 is a valid seed and a valid share. These
    // flags are what tells a typing error from a real zero.
    bool seedOk = false, roundsOk = false, dropOk = false, actedOk = false;
    const quint32 seed = parser.value(seedOption).toUInt(&seedOk);
    const int rounds = parser.value(roundsOption).toInt(&roundsOk);
    const double dropShare = parser.value(dropOption).toDouble(&dropOk);
    const double actedShare = parser.value(actedOption).toDouble(&actedOk);
    QTextStream out(stdout);
    QTextStream progress(stderr);
    // A drop share of exactly 1 is refused, since no request would ever be answered; an acted
    // share of 1 is allowed and means that every dropped request is carried out first.
    if (!seedOk || !roundsOk || rounds < 1 || !dropOk || dropShare < 0 || dropShare >= 1 || !actedOk
        || actedShare < 0 || actedShare > 1) {
        progress << "bad option value (see --help)\n";
        return 2;
    }

    HubDouble hub;
    // Port 0 lets the system choose a free one, so hub.port() is asked for after this call.
    if (!hub.listen(0)) {
        out << "cannot listen\n";
        return 1;
    }
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    QNetworkAccessManager nam;
    // A random suffix gives each run its own keyring entry, so runs do not meet each other's login
    // or one left from before.
    MobileKeychainStore keychain(QStringLiteral("local.brivel.mobile.account.bench-")
                                 + QUuid::createUuid().toString(QUuid::Id128));
    HubLinkOptions options;
    options.hubPort = hub.port();
    // The device-task loop sleeps on a clock that never moves: only the
    // syncs talk to the hub after the first poll.
    ManualClock still;
    // Built on the objects declared above it, which have to outlive it; the end of main() destroys
    // it before the keyring item is removed.
    auto controller = std::make_unique<MobileAccountController>(keychain, &nam, defaults, &still, options);
    controller->setHubAddressDraft(QStringLiteral("127.0.0.1"));
    controller->setPairingCodeDraft(hub.issuePairingCode());
    // Pairing happens before any drop rate is set, so a failure here is not one of the drops under
    // test.
    await(controller->pairWithHub());
    if (!controller->isSignedIn()) {
        out << "pairing failed: " << controller->errorMessage().value_or(QString()) << "\n";
        return 1;
    }

    // Chooses the conversations to delete. Its seed is changed by a fixed pattern, so it does not
    // run through the same numbers as a generator started from the plain seed, which is what the
    // hub is given.
    std::mt19937 pick(seed ^ 0x9e3779b9u);
    double clockSeconds = 1'750'000'000;
    QList<MobileConversation> local;
    // Starts lie 1000 seconds apart and a conversation spans 200, so no two overlap in time.
    for (int i = 0; i < 50; ++i, clockSeconds += 1000)
        local << makeConversation(i, 200, clockSeconds);
    // What the phone must hold after every sync, kept by id and apart from the list that
    // synchronize() returns. Contents are compared once, after the clean sync.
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
    hub.setDropsAfterActing(actedShare);
    QElapsedTimer elapsed;
    elapsed.start();
    int succeeded = 0;
    int failed = 0;
    int lostConversations = 0;
    int lostMessages = 0;
    int resurrected = 0;
    int deletionViolations = 0;
    QMap<QString, int> failures;
    // Taken after pairing, so that its requests do not count as part of the syncs.
    const int requestsBefore = int(hub.server().requests().size());
    for (int round = 0; round < rounds; ++round) {
        if (round % 20 == 0) {
            progress << "sync " << round + 1 << " of " << rounds << " ...\n";
            progress.flush();
        }
        // Rounds 5, 15, 25 and so on: 20 deletions in 200 rounds. Each is matched by a new
        // conversation, so the phone is meant to hold 50 throughout, and the first five syncs run
        // before anything has been deleted.
        if (round % 10 == 5) {
            // The owner deletes one conversation and starts a new one.
            const int at = int(std::uniform_int_distribution<int>(0, int(local.size()) - 1)(pick));
            const MobileConversation gone = local.takeAt(at);
            // The deletion must be queued as well as taken from the list, since the outbox is one
            // of the two places where the check below looks for it. The expected sets change
            // before the sync, so they hold whether it succeeds or fails.
            controller->queueDeletion(gone.id);
            deleted.insert(gone.id);
            expectedConversations.remove(gone.id);
            for (const auto &m : gone.messages)
                expectedMessages.remove(m.id);
            // Numbered from 100 up, which keeps its title apart from the first fifty: round 5
            // makes number 105.
            const MobileConversation fresh = makeConversation(100 + round, 200, clockSeconds);
            clockSeconds += 1000;
            local << fresh;
            expect(fresh);
        }
        try {
            // When the sync throws, the assignment does not take place and local keeps the list it
            // had, which the next round sends again.
            local = await(controller->synchronize(local));
            ++succeeded;
        } catch (const std::exception &error) {
            ++failed;
            // The errors are grouped by their text, so that the report can show how often each
            // occurred.
            const auto *typed = dynamic_cast<const BrivelError *>(&error);
            failures[typed ? typed->localizedDescription() : QString::fromUtf8(error.what())] += 1;
        }
        // Runs after failed syncs too, since a sync that ended halfway must not have lost anything
        // either.
        QSet<QUuid> conversations;
        QSet<QUuid> messages;
        for (const auto &c : local) {
            conversations.insert(c.id);
            for (const auto &m : c.messages)
                messages.insert(m.id);
        }
        // Summed over the rounds, so a conversation that goes missing and stays away for ten
        // rounds counts ten times. Zero is the figure that matters.
        lostConversations += int((expectedConversations - conversations).size());
        lostMessages += int((expectedMessages - messages).size());
        // What is both deleted and on the phone again.
        resurrected += int((deleted & conversations).size());
        const QList<QUuid> reached = hub.deletedIds();
        // One of the two places is enough, and both at once is fine: when the hub carries out a
        // deletion and then drops the connection, the phone never hears of it and may keep it
        // queued.
        for (const QUuid &id : std::as_const(deleted))
            if (!reached.contains(id) && !controller->deletionOutbox().contains(id))
                ++deletionViolations;
    }
    // These four figures are read before the clean sync, so that they describe the lossy stretch
    // alone.
    const int requests = int(hub.server().requests().size()) - requestsBefore;
    const int stillQueued = int(controller->deletionOutbox().size());
    const int dropped = hub.droppedCount();
    const int droppedAfterActing = hub.droppedAfterActingCount();

    // One more sync on a sound connection: the phone and the hub meet.
    hub.setDropRate(0, seed);
    bool finalOk = true;
    QString finalError;
    const int requestsBeforeClean = int(hub.server().requests().size());
    try {
        local = await(controller->synchronize(local));
    } catch (const std::exception &error) {
        finalOk = false;
        const auto *typed = dynamic_cast<const BrivelError *>(&error);
        finalError = typed ? typed->localizedDescription() : QString::fromUtf8(error.what());
    }
    // The number of requests in a sync that nothing cuts short, used below to estimate how many of
    // the lossy ones should go through.
    const int requestsPerSync = int(hub.server().requests().size()) - requestsBeforeClean;
    // Compared only when the clean sync succeeded: otherwise the two sides may rightly differ, and
    // the failure is already held in finalOk.
    const QStringList apart = finalOk ? differences(local, hub, deleted) : QStringList();
    const int queuedAfterwards = int(controller->deletionOutbox().size());
    int onHub = 0;
    for (const auto &stored : hub.conversations())
        if (!stored.deleted)
            ++onHub;

    const bool noLoss = lostConversations == 0 && lostMessages == 0 && resurrected == 0 && deletionViolations == 0;
    // Whole numbers avoid rounding a third: of 200 syncs 67 are enough, as 201 is at least 200,
    // while 66 give 198 and fail.
    const bool enoughWentThrough = succeeded * 3 >= rounds;
    // An empty list of differences is not enough by itself, as it is also empty when the clean
    // sync failed; the outbox must have drained too.
    const bool equal = finalOk && apart.isEmpty() && queuedAfterwards == 0;
    const bool pass = noLoss && enoughWentThrough && equal;
    // Several faults can hold at once, and the verdict line names each of them.
    QStringList faults;
    if (!noLoss)
        faults << QStringLiteral("LOSS DETECTED while requests were dropped");
    if (!enoughWentThrough)
        faults << QStringLiteral("only %1 of %2 syncs went through, fewer than a third: this share tests nothing "
                                 "(lower --drop-share)")
                      .arg(succeeded)
                      .arg(rounds);
    if (!equal)
        faults << QStringLiteral("the phone and the hub differ after a clean sync");
    // The verdict first; the counts below it say how it was reached.
    out.flush();
    const QString verdictText =
        pass ? QStringLiteral("no loss; %1 of %2 syncs went through; the phone and the hub are equal after a clean sync")
                   .arg(succeeded)
                   .arg(rounds)
             : faults.join(QStringLiteral("; "));
    // The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
    const int status = bench::verdict(pass, "%s", qPrintable(verdictText));
    out << "  " << rounds << " syncs of 50 conversations x 200 messages, " << dropShare * 100
        << " % of requests dropped, " << actedShare * 100 << " % of those after the hub acted (seed " << seed
        << "), " << elapsed.elapsed() / 1000 << " s\n";
    // A sync goes through when none of its requests is dropped, so the chance is (1 - share) to
    // the power of the requests: with 0.01 and 55 requests, 0.99^55 is about 0.575, printed as 58
    // %.
    out << "  syncs that went through: " << succeeded << " of " << rounds << " (at least a third needed; a clean "
        << "sync is " << requestsPerSync << " requests, so about "
        << int(std::lround(100 * std::pow(1 - dropShare, requestsPerSync))) << " % are expected to)\n";
    out << "  syncs that a dropped request ended (expected; the next sync picks up): " << failed << "\n";
    for (auto it = failures.cbegin(); it != failures.cend(); ++it)
        out << "    " << it.value() << " x " << it.key() << "\n";
    out << "  requests: " << requests << ", dropped by the hub: " << dropped << " (" << droppedAfterActing
        << " after acting)\n";
    out << "  local conversations lost: " << lostConversations << ", messages lost: " << lostMessages << "\n";
    out << "  deleted conversations come back: " << resurrected << "\n";
    out << "  deletions neither on the hub nor queued: " << deletionViolations << " (of " << deleted.size()
        << " deletions; " << stillQueued << " still queued after the dropping)\n";
    out << "  clean sync afterwards: " << (finalOk ? QStringLiteral("ok") : QStringLiteral("FAILED: ") + finalError)
        << ", queued deletions left: " << queuedAfterwards << ", conversations on the phone: " << local.size()
        << ", live on the hub: " << onHub << "\n";
    out << "  phone and hub: " << (apart.isEmpty() ? QStringLiteral("equal") : QStringLiteral("%1 differences").arg(apart.size()))
        << "\n";
    // Ten lines show the kind of difference; the full number is in the line above.
    for (qsizetype i = 0; i < apart.size() && i < 10; ++i)
        out << "    " << apart[i] << "\n";
    out.flush();
    // The controller goes first, while the hub, the network manager and the keyring store that it
    // works with still exist. Events it left behind are then handled before the login is removed.
    controller.reset();
    QCoreApplication::processEvents();
    try {
        // Removes the login stored by this run. A failure is ignored, because the verdict is
        // already printed and must not change.
        keychain.deleteItem(MobileAccountController::sessionAccount);
    } catch (...) {
    }
    return status;
}
