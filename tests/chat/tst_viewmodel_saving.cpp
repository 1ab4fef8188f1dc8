// Saving off the screen's thread: what is written is the state at the call,
// the view model's end waits for its last save, and saves that fail (a disk
// that fills up, made with a file-size limit) show one notice on the view
// model until a save goes well, with no retry of their own.
#include "FileSizeLimit.h"
#include "ViewModelRig.h"
#include "WorkspaceCoder.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

// The file as it is on the disk now, read without waiting for the store's
// writer.
std::optional<MobileWorkspaceState> onDisk(const MobileWorkspaceStore &store)
{
    QFile file(store.stateURL());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return json::decodeWorkspace(file.readAll());
}

QStringList textsOf(const MobileConversation &conversation)
{
    QStringList texts;
    for (const MobileMessage &message : conversation.messages)
        texts << message.text;
    return texts;
}

} // namespace

class TestViewModelSaving : public QObject {
    Q_OBJECT
private slots:
    void theStateAtTheCallIsWritten();
    void theEndOfTheViewModelWaitsForItsLastSave();
    void failingSavesShowOneNoticeUntilAGoodSave();
};

void TestViewModelSaving::theStateAtTheCallIsWritten()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    const QUuid id = model.selectedConversationID();
    model.append(userMessage(QStringLiteral("第一条")), id);
    // Changed in memory after the save, with no save of its own: the file
    // keeps the state of the call.
    QList<MobileConversation> later = model.conversations();
    later.first().messages.append(userMessage(QStringLiteral("没有保存")));
    model.setConversations(later);

    const std::optional<MobileWorkspaceState> saved = rig.workspace->load();
    QVERIFY(saved);
    QCOMPARE(textsOf(saved->conversations.first()), QStringList{QStringLiteral("第一条")});
    QCOMPARE(model.conversations().first().messages.size(), 2);
}

void TestViewModelSaving::theEndOfTheViewModelWaitsForItsLastSave()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    const QUuid id = model.selectedConversationID();
    const QString text = QString(3990, QChar(u'长'));
    for (int i = 0; i < 30; ++i)
        model.append(userMessage(QString::number(i) + text), id);
    // Signing out drops the view model; the file is complete at once.
    rig.model.reset();
    const std::optional<MobileWorkspaceState> saved = onDisk(*rig.workspace);
    QVERIFY(saved);
    QCOMPARE(saved->conversations.first().messages.size(), 30);
    QCOMPARE(saved->conversations.first().messages.last().text, QStringLiteral("29") + text);
}

void TestViewModelSaving::failingSavesShowOneNoticeUntilAGoodSave()
{
    ViewModelRig rig;
    MobileViewModel &model = rig.make();
    const QUuid id = model.selectedConversationID();
    const MobileConversation small = model.conversations().first();
    // The store's writer starts with the first save, in the child that has
    // the limit.
    const LimitedRun run = runWithFileSizeLimit(8192, [&] {
        QSignalSpy noticeChanges(&model, &MobileViewModel::saveFailureNoticeChanged);
        auto settle = [&] {
            rig.workspace->waitForSaves();
            QCoreApplication::processEvents();
        };
        auto check = [](bool condition, const char *what) {
            if (!condition)
                qWarning("check failed: %s", what);
            return condition;
        };
        // Each answer is larger than the file may grow.
        model.append(userMessage(QString(4000, QChar(u'满'))), id);
        settle();
        bool ok = check(model.saveFailureNotice() == MobileViewModel::saveFailureText, "notice after a failed save");
        ok &= check(!model.errorMessage(), "the error line is left alone");
        model.append(userMessage(QStringLiteral("再来一条")), id);
        settle();
        ok &= check(model.saveFailureNotice() == MobileViewModel::saveFailureText, "notice stays");
        ok &= check(noticeChanges.size() == 1, "one notice, not one per save");
        // Back within the limit: the next save goes well and the notice goes.
        model.setConversations({small});
        model.saveWorkspace();
        settle();
        ok &= check(model.saveFailureNotice().isEmpty(), "no notice after a good save");
        ok &= check(noticeChanges.size() == 2, "cleared once");
        return ok;
    });
    QVERIFY2(run.outcome == LimitedRun::Succeeded, run.log.constData());
    // Two saves failed, each tried once: nothing was retried.
    QCOMPARE(run.log.count("workspace not saved"), 2);
    const std::optional<MobileWorkspaceState> saved = rig.workspace->load();
    QVERIFY(saved);
    QCOMPARE(saved->conversations, QList<MobileConversation>{small});
}

QTEST_MAIN(TestViewModelSaving)
#include "tst_viewmodel_saving.moc"
