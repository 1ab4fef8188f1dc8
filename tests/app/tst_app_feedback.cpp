// What the owner is told when a tap could not do its work: the manual's
// link with no browser to open it, reading aloud with no audio output.
#include "AudioPlayer.h"
#include "ChatRig.h"
#include "MobileViewModel.h"
#include "SettingsScreenSupport.h"

#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

// An audio output that is not there: nothing ever starts playing.
class MissingOutputPlayer final : public AudioPlayer {
public:
    // Returning false is the whole simulation: the speech code asks for playback, is told it did
    // not begin, and has to turn that into the error the second test waits for.
    bool play() override { return false; }
    void stop() override {}
};

} // namespace

class TestAppFeedback : public QObject {
    Q_OBJECT

private slots:
    void theManualsLinkWithoutABrowserSaysWhereTheManualIs_data()
    {
        QTest::addColumn<bool>("browser");
        QTest::newRow("no browser") << false;
        QTest::newRow("browser") << true;
    }

    void theManualsLinkWithoutABrowserSaysWhereTheManualIs()
    {
        QFETCH(bool, browser);
        ScreenRig rig;
        // The row's value becomes the opener's answer, so false stands for a desktop where no
        // program takes the link.
        rig.opener.defaultAnswer = browser;
        rig.startInChat();
        QVERIFY(rig.showComponent("import QtQuick\nimport Brivel\nAboutBrivelView {}\n"));
        rig.click(QStringLiteral("manualLink"));
        // The attempt is recorded in both rows. Waiting for it first ties whatever follows to a
        // tap that really reached the opener.
        QTRY_COMPARE(rig.opener.openedURLs.size(), 1);
        // An absent notice gives no signal to wait for, so the screen settles before the success
        // row checks that nothing came up.
        rig.settle();
        if (browser) {
            QVERIFY(!rig.isShown(QStringLiteral("manualProblem")));
            return;
        }
        QTRY_VERIFY(rig.isShown(QStringLiteral("manualProblem")));
        const QString text = rig.textOf(QStringLiteral("manualProblem"));
        QVERIFY2(text.contains(QStringLiteral("浏览器")), qPrintable(text));
        // The notice has to carry the very address that was handed to the opener, so the owner can
        // still reach the manual by hand.
        QVERIFY2(text.contains(rig.opener.openedURLs.first().toString()), qPrintable(text));
    }

    void readingAloudWithoutAnAudioOutputSaysSo()
    {
        ChatRig rig;
        // Assigned before startInChat, so the app starts with the replaced speech platform. The
        // lambda refers to the rig's own audio session, which lives as long as the rig.
        rig.configure = [&rig](AppEnvironment &env) {
            env.voiceService = MobileVoiceService{};
            MobileSpeechController::Platform platform;
            platform.audioSession = &rig.audio;
            // The speech bytes are ignored and each request gets a fresh player that refuses, so
            // the outcome does not depend on the audio data.
            platform.makePlayer = [](const QByteArray &) -> std::unique_ptr<AudioPlayer> {
                return std::make_unique<MissingOutputPlayer>();
            };
            env.speechPlatform = platform;
        };
        rig.storeConversations({fixtureConversation(QStringLiteral("天气"), {QStringLiteral("明天下雨吗？"),
                                                                             QStringLiteral("明天多云，不会下雨。")},
                                                    5)});
        rig.startInChat();
        // Rows count from zero: the question is row 0 and the answer row 1.
        QQuickItem *answer = rig.row(1);
        QVERIFY(answer);
        rig.clickItem(ScreenRig::descendant(answer, QStringLiteral("readAloudButton")));
        MobileSpeechController *speech = rig.viewModel()->speech();
        QTRY_VERIFY(speech->errorMessage().has_value());
        // Compared with the controller's own message, so rewording the error does not break the
        // test; dropping it on the way to the screen does.
        QTRY_COMPARE(rig.textOf(QStringLiteral("shareNoticeText")), *speech->errorMessage());
        // The label is back to the offer to read, so the failed attempt has not left the button in
        // its playing state.
        QCOMPARE(rig.readAloudLabel(1), QStringLiteral("朗读"));
    }
};

QTEST_MAIN(TestAppFeedback)
#include "tst_app_feedback.moc"
