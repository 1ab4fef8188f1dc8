// The conversation list of the view model: new, select, search and order,
// pins, deletion on the phone and on the hub, and the summary line.
#include "ViewModelRig.h"

#include "ThermalState.h"

#include <QSignalSpy>
#include <QtTest>

using namespace brivel;
using namespace brivel::test;

// Lets the test table hold a ThermalState column. The macro has to stand outside every namespace,
// hence the full name and its place here.
Q_DECLARE_METATYPE(brivel::ThermalState)

namespace {

// Reports whatever state the test wrote last, so the summary can be checked for each state
// whatever the real temperature of the machine.
struct FixedThermal final : ThermalStateSource {
    ThermalState state = ThermalState::nominal;
    ThermalState current() const override { return state; }
};

// Each call makes a new id, so equal titles are still different conversations. The creation time
// is the same for all of them, which leaves `updated` as the only time that can order them.
MobileConversation chat(const QString &title, double updated, QList<MobileMessage> messages = {})
{
    return MobileConversation{QUuid::createUuid(), title, Date{1}, Date{updated}, std::move(messages)};
}

// Update times by list position.
using Updates = QMap<int, double>;

MobileMessage said(const QString &text) { return userMessage(text, Date{1}); }

// Keeps the list order, so comparing titles checks which conversations are there and how they are
// sorted.
QStringList titles(const QList<MobileConversation> &list)
{
    QStringList out;
    for (const MobileConversation &c : list)
        out << c.title;
    return out;
}

// The workspace file as the next start-up would read it.
MobileWorkspaceState savedState(ViewModelRig &rig)
{
    // Loads through the rig's workspace instead of asking the model, so a change that was made in
    // memory but not saved shows up. qFatal() is used because QVERIFY returns without a value and
    // cannot stand in a function that returns one.
    const std::optional<MobileWorkspaceState> state = rig.workspace->load();
    if (!state)
        qFatal("no workspace file");
    return *state;
}

} // namespace

// Each test function builds its own ViewModelRig, acts through the model, and where saving matters
// compares both the model and savedState(). The functions ending in _data fill the tables for
// their namesakes.
class TestViewModelConversations : public QObject {
    Q_OBJECT

private slots:
    void newConversationDropsTheOldestAtFifty();
    void theCapDropsTheLeastRecentlyUsed_data();
    void theCapDropsTheLeastRecentlyUsed();
    void selectKnownAndUnknown();
    void search_data();
    void search();
    void pinnedFirstThenNewest();
    void pinsLiveInTheDefaultsOnly();
    void deleteKeepsTheListUsable_data();
    void deleteKeepsTheListUsable();
    void deleteReachesTheHub();
    void summary_data();
    void summary();
    void listChangesAreAnnounced();
};

// A full list gains a conversation and loses one. Everything tied to the old conversation on
// screen (draft, picture, error) is filled in first, so that clearing it can be seen.
void TestViewModelConversations::newConversationDropsTheOldestAtFifty()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    QList<MobileConversation> list;
    // "c<i>" is updated at time i, so "c0" is both first in the list and least recently used. The
    // next test tells these two apart.
    for (int i = 0; i < 50; ++i)
        list << chat(QStringLiteral("c%1").arg(i), i);
    model.setConversations(list);
    model.setSelectedConversationID(list[10].id);
    model.setDraft("half a question");
    model.saveDraft();
    model.setPendingImageData(QByteArray("jpeg"));
    model.setErrorMessage(QStringLiteral("old error"));

    model.startNewConversation();
    // 50 + 1 - 1: the new conversation is added at the end and "c0" makes room for it.
    QCOMPARE(model.conversations().size(), 50);
    QCOMPARE(model.conversations().first().title, QStringLiteral("c1"));
    const MobileConversation fresh = model.conversations().last();
    QCOMPARE(fresh.title, QStringLiteral("新对话"));
    QVERIFY(fresh.messages.isEmpty());
    QCOMPARE(fresh.createdAt, fresh.updatedAt);
    // The time comes from the rig's clock, not the system's, so it can be compared exactly.
    QCOMPARE(fresh.updatedAt, Date::fromDateTime(rig.clock.now()));
    QCOMPARE(model.selectedConversationID(), fresh.id);
    QCOMPARE(model.draft(), QString());
    QVERIFY(!model.pendingImageData());
    QVERIFY(!model.errorMessage());
    // The autosaved draft is not touched; the list is saved.
    QTRY_COMPARE(rig.defaults().string(MobileViewModel::draftAutosaveKey), QStringLiteral("half a question"));
    // The new selection must be in the file too, or the next start would open the old
    // conversation.
    QCOMPARE(savedState(rig).selectedConversationID, fresh.id);
    QCOMPARE(savedState(rig).conversations.size(), 50);
}

void TestViewModelConversations::theCapDropsTheLeastRecentlyUsed_data()
{
    // Fifty conversations "c0" ... "c49" in list order; "c<i>" was last
    // updated at time 100 + i unless the row says otherwise.
    QTest::addColumn<Updates>("updated");
    QTest::addColumn<QList<int>>("pinned");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("dropped");

    // "c0" was updated at 999, so the lowest time is that of "c1", 101. Dropping by list position
    // would wrongly take "c0".
    QTest::newRow("the first created was just written in")
        << Updates{{0, 999}} << QList<int>{} << 0 << QStringLiteral("c1");
    // "c0" (100) and "c1" (101) are the least recent but pinned, so the choice passes on to "c2"
    // (102).
    QTest::newRow("the least recent is pinned")
        << Updates{} << QList<int>{0, 1} << 20 << QStringLiteral("c2");
    // "c30" has the lowest time, 1, but is selected when the new conversation starts and is
    // therefore kept. The next lowest is "c0" at 100.
    QTest::newRow("the least recent is the one the owner is in")
        << Updates{{30, 1}} << QList<int>{} << 30 << QStringLiteral("c0");
    // Of the two old ones, "c25" at 2 goes before "c40" at 3, although neither is near the start
    // of the list.
    QTest::newRow("in the middle of the list")
        << Updates{{25, 2}, {40, 3}} << QList<int>{} << 49 << QStringLiteral("c25");
    // "c3" and "c7" share time 5, and the earlier position decides.
    QTest::newRow("equal times: the first in the list")
        << Updates{{7, 5}, {3, 5}} << QList<int>{} << 49 << QStringLiteral("c3");
}

void TestViewModelConversations::theCapDropsTheLeastRecentlyUsed()
{
    QFETCH(Updates, updated);
    QFETCH(QList<int>, pinned);
    QFETCH(int, selected);
    QFETCH(QString, dropped);

    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    QList<MobileConversation> list;
    // A row names only the exceptions; the others get 100 + i, well above the small times such as
    // 1 or 5 that mark a conversation as old.
    for (int i = 0; i < 50; ++i)
        list << chat(QStringLiteral("c%1").arg(i), updated.value(i, 100 + i));
    model.setConversations(list);
    // Selection and pins must be set before startNewConversation(), since they decide which
    // conversation may be dropped.
    model.setSelectedConversationID(list[selected].id);
    for (int i : pinned)
        model.togglePin(list[i].id);

    model.startNewConversation();
    // Built from the original order, so the test also fails if the remaining conversations are
    // rearranged.
    QStringList expected = titles(list);
    expected.removeOne(dropped);
    expected << QStringLiteral("新对话");
    QCOMPARE(titles(model.conversations()), expected);
    QCOMPARE(titles(savedState(rig).conversations), expected);
}

void TestViewModelConversations::selectKnownAndUnknown()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    const QList<MobileConversation> list = {chat("a", 1), chat("b", 2)};
    model.setConversations(list);
    model.setSelectedConversationID(list[0].id);
    model.setIsShowingHistory(true);
    model.setErrorMessage(QStringLiteral("e"));
    model.setDraft("kept");

    // An id that is not in the list changes nothing: the selection, the open history and even the
    // error message stay.
    model.selectConversation(QUuid::createUuid());
    QCOMPARE(model.selectedConversationID(), list[0].id);
    QVERIFY(model.isShowingHistory());
    QVERIFY(model.errorMessage());

    // Selecting also works with the id as text, in either letter case: uuidText() gives capitals
    // and the test passes small letters.
    model.selectConversation(uuidText(list[1].id).toLower());
    QCOMPARE(model.selectedConversationID(), list[1].id);
    QVERIFY(!model.isShowingHistory());
    QVERIFY(!model.errorMessage());
    // Unlike startNewConversation(), which empties the draft, changing to another conversation
    // keeps it.
    QCOMPARE(model.draft(), QStringLiteral("kept"));
    QCOMPARE(savedState(rig).selectedConversationID, list[1].id);
}

void TestViewModelConversations::search_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("empty keeps all") << "" << QStringList{"travel plans", "Recipes", "misc"};
    QTest::newRow("blanks keep all") << "  \n" << QStringList{"travel plans", "Recipes", "misc"};
    // Blanks around the query are removed and letter case is ignored, so this is a search for
    // "travel".
    QTest::newRow("mixed case with spaces") << "  TrAvEl " << QStringList{"travel plans"};
    QTest::newRow("title in capitals") << "recipes" << QStringList{"Recipes"};
    // Found inside "CROISSANTS" in the second message of "Recipes": part of a word is enough, and
    // messages after the first are searched as well.
    QTest::newRow("word in a message only") << "Croissant" << QStringList{"Recipes"};
    QTest::newRow("chinese in a message") << "周末" << QStringList{"misc"};
    // "cafe" does not find "café", since accents are not folded away. The next row shows that case
    // is folded for accented letters too: "CAFÉ" finds "café".
    QTest::newRow("accent counts") << "cafe" << QStringList{};
    QTest::newRow("accent matches") << "CAFÉ" << QStringList{"travel plans"};
    QTest::newRow("nothing") << "budget" << QStringList{};
}

void TestViewModelConversations::search()
{
    QFETCH(QString, query);
    QFETCH(QStringList, found);
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    // The update times 3, 2, 1 fall in list order, so the newest-first sorting of the results
    // leaves the order the table expects.
    model.setConversations({chat("travel plans", 3, {said("a café in Lyon")}),
                            chat("Recipes", 2, {said("x"), said("butter CROISSANTS")}), chat("misc", 1, {said("周末爬山")})});
    model.setSearchText(query);
    QCOMPARE(titles(model.filteredConversations()), found);
}

// The order has three steps: pinned before unpinned, then newer before older, then the position in
// the list.
void TestViewModelConversations::pinnedFirstThenNewest()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    const MobileConversation lastWeek = chat("pinned last week", 100);
    const QList<MobileConversation> list = {chat("tie first", 500), lastWeek, chat("today", 900),
                                            chat("tie second", 500), chat("pinned today", 800)};
    model.setConversations(list);
    model.togglePin(lastWeek.id);
    // The pin can be set by id or by its text; both forms are used here.
    model.togglePin(uuidText(list[4].id));
    // Pinned come first by time (800, 100), then the others (900, 500, 500). The two at 500 keep
    // their list order, "tie first" before "tie second".
    QCOMPARE(titles(model.filteredConversations()),
             (QStringList{"pinned today", "pinned last week", "today", "tie first", "tie second"}));
    QVERIFY(model.isOrderedBefore(lastWeek, list[2]));
    // With equal times neither comes before the other. A comparison that said yes both ways, or
    // even yes for an item against itself, would break the rules a sort relies on.
    QVERIFY(!model.isOrderedBefore(list[0], list[3]));
    QVERIFY(!model.isOrderedBefore(list[3], list[0]));
    // The stored list is untouched by the ordering.
    QCOMPARE(model.conversations(), list);
}

void TestViewModelConversations::pinsLiveInTheDefaultsOnly()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    // A new view model already holds one conversation, so first() is valid here.
    const QUuid id = model.conversations().first().id;
    const QUuid elsewhere = QUuid::createUuid(); // not checked against the list
    model.togglePin(id);
    model.togglePin(elsewhere);
    QStringList stored = rig.defaults().stringArray(MobileViewModel::pinnedConversationsKey).value_or(QStringList{});
    // The pins are kept as a set, which has no fixed order, so both lists are sorted before they
    // are compared.
    stored.sort();
    QStringList expected = {uuidText(id), uuidText(elsewhere)};
    expected.sort();
    QCOMPARE(stored, expected);
    QCOMPARE(stored.first(), stored.first().toUpper());
    // A second model that reads the same defaults must find both pins, including the one with no
    // conversation in the list. From here on the test uses rig.model, because `model` refers to
    // the one from before.
    QCOMPARE(rig.remake().pinnedConversationIDs(), (QSet<QUuid>{id, elsewhere}));

    rig.model->togglePin(id);
    rig.model->togglePin(elsewhere);
    // Removing the last pin stores an empty list. A missing key would give no value at all and
    // would not equal it.
    QCOMPARE(rig.defaults().stringArray(MobileViewModel::pinnedConversationsKey), QStringList{});
    QVERIFY(rig.model->pinnedConversationIDs().isEmpty());
}

void TestViewModelConversations::deleteKeepsTheListUsable_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("deleted"); // -1: an id not in the list
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QString>("selectedAfter");
    // The list may not become empty: deleting the last conversation puts a new one in its place
    // and selects it.
    QTest::newRow("the only one") << 1 << 0 << 0 << QStringList{"新对话"} << "新对话";
    // "c2" takes over from the deleted "c1". It is both the one that moved into the free position
    // and the newest of those left.
    QTest::newRow("the selected of three") << 3 << 1 << 1 << QStringList{"c0", "c2"} << "c2";
    // Nothing follows "c2", so the selection goes back to "c1".
    QTest::newRow("the selected last of three") << 3 << 2 << 2 << QStringList{"c0", "c1"} << "c1";
    QTest::newRow("an unselected one") << 3 << 0 << 2 << QStringList{"c0", "c1"} << "c0";
    // An unknown id leaves both the list and the selection as they were.
    QTest::newRow("an unknown id") << 2 << 1 << -1 << QStringList{"c0", "c1"} << "c1";
}

void TestViewModelConversations::deleteKeepsTheListUsable()
{
    QFETCH(int, count);
    QFETCH(int, selected);
    QFETCH(int, deleted);
    QFETCH(QStringList, left);
    QFETCH(QString, selectedAfter);
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    QList<MobileConversation> list;
    for (int i = 0; i < count; ++i)
        list << chat(QStringLiteral("c%1").arg(i), i);
    model.setConversations(list);
    model.setSelectedConversationID(list[selected].id);

    model.deleteConversation(deleted < 0 ? QUuid::createUuid() : list[deleted].id);
    QCOMPARE(titles(model.conversations()), left);
    // The selected id must belong to a conversation that still exists, otherwise the screen would
    // have nothing to show.
    QCOMPARE(model.currentConversation().id, model.selectedConversationID());
    QCOMPARE(model.currentConversation().title, selectedAfter);
    QCOMPARE(titles(savedState(rig).conversations), left);
    QCOMPARE(savedState(rig).selectedConversationID, model.selectedConversationID());
}

// Follows a deletion through the outbox: it takes effect on the phone at once, stays queued when
// the hub refuses it, and leaves the queue when a later deletion gets through.
void TestViewModelConversations::deleteReachesTheHub()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.makeSignedIn();
    const QList<MobileConversation> list = {chat("keep", 1), chat("gone", 2)};
    model.setConversations(list);
    // Offline first: the deletion waits in the outbox.
    rig.hub().failNext(Route::ConversationDelete, 503, QStringLiteral("稍后再试"));
    model.deleteConversation(list[1].id);
    // The conversation is gone from the list without waiting for the hub, whose answer is still to
    // come.
    QCOMPARE(titles(model.conversations()), QStringList{"keep"});
    QVERIFY(rig.account().deletionOutbox().contains(list[1].id));
    QTRY_COMPARE_WITH_TIMEOUT(rig.hub().requestCount(Route::ConversationDelete), 1, 10000);
    // The request count rises before the answer has been handled. Waiting for the status text
    // makes sure the failure was processed, so the outbox check after it means that the id
    // outlived the failure.
    QTRY_COMPARE_WITH_TIMEOUT(rig.account().syncStatus(), QStringLiteral("账户暂时离线 · 删除会在联网后同步"), 10000);
    QVERIFY(rig.account().deletionOutbox().contains(list[1].id));

    // The next deletion sends the whole queue, the unknown id included.
    const QUuid unknown = QUuid::createUuid();
    // An id the list does not hold is still sent, as the hub may know a conversation this phone
    // does not.
    model.deleteConversation(unknown);
    QTRY_COMPARE_WITH_TIMEOUT(rig.hub().deletedIds().size(), 2, 10000);
    // Compared as sets, because the order in which the ids arrive does not matter here.
    QCOMPARE(QSet<QUuid>(rig.hub().deletedIds().cbegin(), rig.hub().deletedIds().cend()),
             (QSet<QUuid>{list[1].id, unknown}));
    // The hub records the ids before the phone has handled its answer, so the emptying of the
    // outbox is waited for separately.
    QTRY_VERIFY_WITH_TIMEOUT(rig.account().deletionOutbox().isEmpty(), 10000);
    QCOMPARE(titles(model.conversations()), QStringList{"keep"});
}

void TestViewModelConversations::summary_data()
{
    QTest::addColumn<ThermalState>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("nominal") << ThermalState::nominal << "2 个对话 · 7 条消息 · 温度正常";
    QTest::newRow("fair") << ThermalState::fair << "2 个对话 · 7 条消息 · 轻微升温";
    QTest::newRow("serious") << ThermalState::serious << "2 个对话 · 7 条消息 · 设备较热";
    QTest::newRow("critical") << ThermalState::critical << "2 个对话 · 7 条消息 · 设备过热";
    QTest::newRow("unknown") << ThermalState::unknown << "2 个对话 · 7 条消息 · 状态未知";
}

void TestViewModelConversations::summary()
{
    QFETCH(ThermalState, state);
    QFETCH(QString, text);
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    FixedThermal thermal;
    thermal.state = state;
    model.setThermalStateSource(&thermal);
    const QList<MobileMessage> three = {said("1"), said("2"), said("3")};
    // 3 + 4 = 7 messages in 2 conversations, the numbers in each row's text.
    model.setConversations({chat("a", 1, three), chat("b", 2, three + QList<MobileMessage>{said("4")})});
    // The whole list counts, not what the search shows.
    model.setSearchText("nothing matches this");
    QCOMPARE(model.statusSummary(), text);
    // The property, which is how QML would read it, has to agree with the getter.
    QCOMPARE(model.property("statusSummary").toString(), text);
}

void TestViewModelConversations::listChangesAreAnnounced()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    // The spies are attached after make(), so signals from building the model are not counted.
    QSignalSpy filtered(&model, &MobileViewModel::filteredConversationsChanged);
    QSignalSpy summary(&model, &MobileViewModel::statusSummaryChanged);
    model.setSearchText("x");
    QCOMPARE(filtered.size(), 1);
    model.togglePin(model.conversations().first().id);
    QCOMPARE(filtered.size(), 2);
    model.startNewConversation();
    QCOMPARE(filtered.size(), 3);
    // Of the three changes only the new conversation alters the counts in the summary line;
    // searching and pinning must not announce it.
    QCOMPARE(summary.size(), 1);
    // "x" matches neither conversation, so the search has to be emptied before the list can be
    // read.
    model.setSearchText("");
    const QVariantList forms = model.property("filteredConversations").toList();
    QCOMPARE(forms.size(), 2);
    // Pins come first, so this entry is the conversation the model started with, pinned above. It
    // carries the same default title as the new one.
    QCOMPARE(forms.first().toMap().value("title").toString(), QStringLiteral("新对话"));
}

QTEST_GUILESS_MAIN(TestViewModelConversations)
#include "tst_viewmodel_conversations.moc"
