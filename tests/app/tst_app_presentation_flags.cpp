// Each sheet and cover of the chat screen is up exactly while its flag is
// true, whatever the moment the flag changes: a reopen while it is still
// sliding away, a close while it is still sliding in, a reopen right after
// the owner dismissed it. Animation time is stepped by the test.
#include "ChatRig.h"
#include "SteppedAnimations.h"

#include <QTest>

#include <functional>

using namespace brivel;
using namespace brivel::test;

namespace {

// The flag a presentation follows, as the app's own code reads and sets it.
struct Flag {
    std::function<bool(ScreenRig &)> get;
    std::function<void(ScreenRig &, bool)> set;
};

Flag rootFlag(const char *name)
{
    return {[name](ScreenRig &rig) { return rig.item(QStringLiteral("rootView"))->property(name).toBool(); },
            [name](ScreenRig &rig, bool on) { rig.item(QStringLiteral("rootView"))->setProperty(name, on); }};
}

MobileDeviceTask newChatTask(ScreenRig &rig)
{
    MobileDeviceTask task;
    task.id = QUuid::createUuid();
    task.sourceDeviceID = rig.hub.macId();
    task.targetDeviceID = rig.phone.id;
    task.action = QStringLiteral("new_chat");
    task.status = QStringLiteral("pending_confirmation");
    return task;
}

const QMap<QString, Flag> &flags()
{
    static const QMap<QString, Flag> all = {
        {QStringLiteral("historySheet"),
         {[](ScreenRig &rig) { return rig.viewModel()->isShowingHistory(); },
          [](ScreenRig &rig, bool on) { rig.viewModel()->setIsShowingHistory(on); }}},
        {QStringLiteral("settingsSheet"),
         {[](ScreenRig &rig) { return rig.viewModel()->isShowingSettings(); },
          [](ScreenRig &rig, bool on) { rig.viewModel()->setIsShowingSettings(on); }}},
        {QStringLiteral("cloudAPISheet"), rootFlag("isShowingCloudAPI")},
        {QStringLiteral("computerControlSheet"), rootFlag("isShowingComputerControl")},
        {QStringLiteral("cameraCover"), rootFlag("isShowingCamera")},
        {QStringLiteral("voiceCallCover"), rootFlag("isShowingVoiceCall")},
        // Its flag is the pending task; each reopening brings another task.
        {QStringLiteral("deviceTaskSheet"),
         {[](ScreenRig &rig) { return rig.viewModel()->pendingDeviceTask().has_value(); },
          [](ScreenRig &rig, bool on) {
              rig.viewModel()->setPendingDeviceTask(on ? std::optional(newChatTask(rig)) : std::nullopt);
          }}},
        {QStringLiteral("fileImporter"), rootFlag("isShowingFileImporter")},
        {QStringLiteral("photoPicker"), rootFlag("isShowingPhotoPicker")},
        {QStringLiteral("fileExporter"), rootFlag("isExportingBackup")},
    };
    return all;
}

// Long enough for any opening or closing to finish.
constexpr int settleMs = 1000;

enum class Change { reopenWhileClosing, closeWhileOpening, reopenAfterEscape };

} // namespace

class TestAppPresentationFlags : public QObject {
    Q_OBJECT

private slots:
    void aPresentationIsUpExactlyWhileItsFlagIsTrue_data()
    {
        QTest::addColumn<QString>("presentation");
        QTest::addColumn<int>("change");
        QTest::addColumn<int>("delayMs");
        const QList<QString> keys = flags().keys();
        for (const QString &key : keys) {
            const bool escapable = key.endsWith(QLatin1String("Sheet")) && key != QLatin1String("deviceTaskSheet");
            const bool picker = key == QLatin1String("fileImporter") || key == QLatin1String("photoPicker")
                || key == QLatin1String("fileExporter");
            for (const int delay : {0, 5, 50, 120, 200, 300}) {
                QTest::addRow("%s reopened %d ms into closing", qPrintable(key), delay)
                    << key << int(Change::reopenWhileClosing) << delay;
                QTest::addRow("%s closed %d ms into opening", qPrintable(key), delay)
                    << key << int(Change::closeWhileOpening) << delay;
                if (escapable || picker)
                    QTest::addRow("%s reopened %d ms after Escape", qPrintable(key), delay)
                        << key << int(Change::reopenAfterEscape) << delay;
            }
        }
    }

    void aPresentationIsUpExactlyWhileItsFlagIsTrue()
    {
        QFETCH(QString, presentation);
        QFETCH(int, change);
        QFETCH(int, delayMs);
        ChatRig rig;
        rig.startInChat();
        QQuickItem *root = rig.item(QStringLiteral("rootView"));
        QVERIFY(root);
        QObject *popup = root->property(presentation.toLatin1()).value<QObject *>();
        QVERIFY(popup);
        const Flag flag = flags().value(presentation);
        SteppedAnimations time;
        // Empty when the flag and the presentation both say `up`.
        const auto mismatch = [&](bool up) {
            const bool flagUp = flag.get(rig);
            const bool visible = popup->property("visible").toBool();
            const bool opened = popup->property("opened").toBool();
            if (flagUp == up && visible == up && opened == up)
                return QString();
            return QStringLiteral("expected %1; flag %2, visible %3, opened %4")
                .arg(up ? "up" : "down", flagUp ? "up" : "down", visible ? "yes" : "no", opened ? "yes" : "no");
        };
#define EXPECT_UP(up) QVERIFY2(mismatch(up).isEmpty(), qPrintable(mismatch(up)))

        if (Change(change) == Change::closeWhileOpening) {
            flag.set(rig, true);
            time.run(delayMs);
            flag.set(rig, false);
            time.run(settleMs);
            EXPECT_UP(false);
        } else {
            flag.set(rig, true);
            time.run(settleMs);
            EXPECT_UP(true);
            if (Change(change) == Change::reopenAfterEscape) {
                QTest::keyClick(rig.window(), Qt::Key_Escape);
                // The dismissal is the owner's: the flag is down at once.
                QVERIFY(!flag.get(rig));
            } else {
                flag.set(rig, false);
            }
            time.run(delayMs);
            flag.set(rig, true);
            time.run(settleMs);
            EXPECT_UP(true);
        }

        // And the flag still rules it: down closes it, up opens it again.
        flag.set(rig, false);
        time.run(settleMs);
        EXPECT_UP(false);
        flag.set(rig, true);
        time.run(settleMs);
        EXPECT_UP(true);
#undef EXPECT_UP
    }
};

QTEST_MAIN(TestAppPresentationFlags)
#include "tst_app_presentation_flags.moc"
