// The two intents as the command line runs them, and the hand-over of a
// later start to the running app.
#include "AppCommandLine.h"
#include "AppIntents.h"
#include "SingleInstance.h"
#include "StoppedLockHolder.h"
#include "TestEnv.h"
#include "UserDefaults.h"

#include <QBuffer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

using namespace brivel;

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the rows for
// the slot of the same name. Tests that store or listen make their own ScratchDir, so no defaults
// file or socket carries over from one test or row to the next.
class TestAppIntents : public QObject {
    Q_OBJECT

private slots:
    void askStoresTheTrimmedQuestion_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QVariant>("stored"); // null: nothing stored

        const QString blankDialog = QStringLiteral("请先告诉我想问什么。");
        const QString handedDialog = QStringLiteral("已交给 Brivel。");
        QTest::newRow("empty") << QString() << blankDialog << QVariant();
        // The ideographic space U+3000 and the line separator U+2028 lie outside ASCII, so a trim
        // that knew just space, tab and newline would leave text here and store it.
        QTest::newRow("white space and line breaks") << QStringLiteral(" \t\n\u3000\u2028 ") << blankDialog << QVariant();
        QTest::newRow("trimmed") << QStringLiteral("\n  今天天气怎么样？ \n") << handedDialog
                                 << QVariant(QStringLiteral("今天天气怎么样？"));
        // This character is one UTF-16 unit, so counting characters and counting QChars agree:
        // 5000 go in and the first 4000 stay.
        QTest::newRow("5000 characters keep 4000") << QString(5000, QChar(u'问')) << handedDialog
                                                    << QVariant(QString(4000, QChar(u'问')));
        // A family emoji (seven code points) and an accented letter (two)
        // count once each.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
        // The letter is "e" plus a combining accent, 2 UTF-16 units. The family is four surrogate
        // pairs and three joiners, 11 units. One pair of the two is thus 13 units but 2
        // characters.
        const QString accented = QStringLiteral("e\u0301");
        QString mixed;
        // 2100 pairs are 4200 characters, over the limit of 4000, so 2000 whole pairs are expected
        // back, 26000 UTF-16 units. A cut at 4000 units would instead keep 307 pairs (3991 units)
        // and end inside the next family.
        for (int i = 0; i < 2100; ++i)
            mixed += family + accented;
        QString kept;
        for (int i = 0; i < 2000; ++i)
            kept += family + accented;
        QTest::newRow("characters of several code points") << mixed << handedDialog << QVariant(kept);
    }

    void askStoresTheTrimmedQuestion()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, dialog);
        QFETCH(QVariant, stored);
        test::ScratchDir dir;
        UserDefaults defaults(dir.file(QStringLiteral("defaults.json")));
        // The intent is run directly here, without the command line, so the row tests the trimming
        // and the limit alone.
        const IntentResult result = AskBrivelIntent{prompt}.perform(defaults);
        QCOMPARE(result.dialog, dialog);
        // A null variant asks for the key to be absent, which is stricter than an empty text. In
        // the other branch the optional keeps the two apart as well: a missing key cannot equal a
        // stored string.
        if (stored.isNull())
            QVERIFY(!defaults.contains(AskBrivelIntent::pendingPromptKey));
        else
            QCOMPARE(defaults.string(AskBrivelIntent::pendingPromptKey), std::optional<QString>(stored.toString()));
    }

    // A blank question must not clear what is waiting, while a later real question replaces it:
    // the key holds one question, not a queue.
    void aBlankQuestionLeavesAnEarlierOne()
    {
        test::ScratchDir dir;
        UserDefaults defaults(dir.file(QStringLiteral("defaults.json")));
        AskBrivelIntent{QStringLiteral("第一个问题")}.perform(defaults);
        AskBrivelIntent{QStringLiteral("   ")}.perform(defaults);
        QCOMPARE(defaults.string(AskBrivelIntent::pendingPromptKey), std::optional<QString>(QStringLiteral("第一个问题")));
        AskBrivelIntent{QStringLiteral("第二个问题")}.perform(defaults);
        QCOMPARE(defaults.string(AskBrivelIntent::pendingPromptKey), std::optional<QString>(QStringLiteral("第二个问题")));
    }

    void voiceStoresAFlag()
    {
        test::ScratchDir dir;
        UserDefaults defaults(dir.file(QStringLiteral("defaults.json")));
        QCOMPARE(StartBrivelVoiceIntent().perform(defaults).dialog, QStringLiteral("正在打开 Brivel 语音通话。"));
        // Asking twice before the app has taken the flag gives the same answer and leaves one
        // flag, so the request can be repeated without harm.
        QCOMPARE(StartBrivelVoiceIntent().perform(defaults).dialog, QStringLiteral("正在打开 Brivel 语音通话。"));
        // The comparison with a QJsonValue checks the type too: the text "true" or the number 1
        // would not pass.
        QCOMPARE(defaults.value(StartBrivelVoiceIntent::pendingVoiceCallKey), QJsonValue(true));
    }

    // Another process stopped while it holds the defaults' lock: the intent
    // stores nothing and says so, and the command line reports a failure.
    void anIntentThatCannotStoreSaysSo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("key");
        QTest::newRow("ask") << QStringList{QStringLiteral("ask"), QStringLiteral("问题")}
                             << QStringLiteral("问题没能交给 Brivel：设置文件正被另一个进程占用或无法写入，请稍后再试。")
                             << AskBrivelIntent::pendingPromptKey;
        QTest::newRow("voice") << QStringList{QStringLiteral("voice")}
                               << QStringLiteral("语音通话没能交给 Brivel：设置文件正被另一个进程占用或无法写入，请稍后再试。")
                               << StartBrivelVoiceIntent::pendingVoiceCallKey;
    }

    void anIntentThatCannotStoreSaysSo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, dialog);
        QFETCH(QString, key);
        test::ScratchDir dir;
        UserDefaults defaults(dir.file(QStringLiteral("defaults.json")));
        // The command is parsed once and performed twice, so the lock is the one thing that
        // differs between the refused run and the accepted one.
        const AppCommand command = parseAppCommand(arguments);
        {
            // The holder lives in this inner block, so it is gone before the second run, which
            // expects to store.
            test::StoppedLockHolder holder(defaults.lockPath());
            // Checked first so that a holder that did not get the lock is reported as such, and
            // not as an intent that stored when it should not have.
            QVERIFY(holder.isHolding());
            // No input device is passed, since neither row asks for its question to be read from
            // standard input.
            const IntentResult result = performAppCommand(command, defaults, nullptr);
            QVERIFY(!result.handedOver);
            QCOMPARE(result.dialog, dialog);
            // The message alone would not prove that the defaults were left as they were, so the
            // key is looked up as well.
            QVERIFY(!defaults.contains(key));
        }
        const IntentResult result = performAppCommand(command, defaults, nullptr);
        QVERIFY(result.handedOver);
        QVERIFY(defaults.contains(key));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The kind travels as an int, cast here in the rows and again at the comparison, so a row
        // that fails prints two plain numbers.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("fromStandardInput");
        QTest::addColumn<QStringList>("urls");

        using K = AppCommand::Kind;
        QTest::newRow("nothing") << QStringList() << int(K::open) << QString() << false << QStringList();
        QTest::newRow("a URL") << QStringList{QStringLiteral("brivel://voice")} << int(K::open) << QString() << false
                               << QStringList{QStringLiteral("brivel://voice")};
        QTest::newRow("ask") << QStringList{QStringLiteral("ask"), QStringLiteral("问题")} << int(K::ask)
                             << QStringLiteral("问题") << false << QStringList();
        // The words after "ask" are joined with one space, so a question typed without quotes
        // still arrives as a single prompt.
        QTest::newRow("ask several words") << QStringList{QStringLiteral("ask"), QStringLiteral("明天"), QStringLiteral("下雨吗")}
                                           << int(K::ask) << QStringLiteral("明天 下雨吗") << false << QStringList();
        // A lone "-" is not taken as the question: the prompt stays empty and the flag tells
        // performAppCommand to read the input device.
        QTest::newRow("ask from standard input") << QStringList{QStringLiteral("ask"), QStringLiteral("-")} << int(K::ask)
                                                 << QString() << true << QStringList();
        // A missing question still parses as ask rather than invalid. The intent then meets an
        // empty prompt and answers as for any blank one.
        QTest::newRow("ask without a question") << QStringList{QStringLiteral("ask")} << int(K::ask) << QString() << false
                                                << QStringList();
        QTest::newRow("voice") << QStringList{QStringLiteral("voice")} << int(K::voice) << QString() << false
                               << QStringList();
        // Unlike ask, voice takes no further words, so a second argument makes the whole command
        // invalid.
        QTest::newRow("voice with more") << QStringList{QStringLiteral("voice"), QStringLiteral("x")} << int(K::invalid)
                                         << QString() << false << QStringList();
        QTest::newRow("not a URL") << QStringList{QStringLiteral("hello")} << int(K::invalid) << QString() << false
                                   << QStringList();
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, kind);
        QFETCH(QString, prompt);
        QFETCH(bool, fromStandardInput);
        QFETCH(QStringList, urls);
        const AppCommand command = parseAppCommand(arguments);
        QCOMPARE(int(command.kind), kind);
        QCOMPARE(command.prompt, prompt);
        QCOMPARE(command.promptFromStandardInput, fromStandardInput);
        QStringList got;
        // The URLs are turned back into text so that they can be compared with the string lists of
        // the rows.
        for (const QUrl &url : command.urls)
            got.append(url.toString());
        QCOMPARE(got, urls);
    }

    void askReadsStandardInput()
    {
        test::ScratchDir dir;
        UserDefaults defaults(dir.file(QStringLiteral("defaults.json")));
        // QBuffer keeps a pointer to this array and does not copy it, so the array has to outlive
        // the buffer.
        QByteArray bytes = QStringLiteral("  从标准输入来的问题\n").toUtf8();
        QBuffer input(&bytes);
        // A QBuffer cannot be read until it is opened, and performAppCommand is handed the device
        // already open.
        input.open(QIODevice::ReadOnly);
        const AppCommand command = parseAppCommand({QStringLiteral("ask"), QStringLiteral("-")});
        // The question is read as UTF-8 and trimmed like a typed one: the leading spaces and the
        // final newline, which a piped echo would add, are gone from what is stored.
        QCOMPARE(performAppCommand(command, defaults, &input).dialog, QStringLiteral("已交给 Brivel。"));
        QCOMPARE(defaults.string(AskBrivelIntent::pendingPromptKey),
                 std::optional<QString>(QStringLiteral("从标准输入来的问题")));
    }

    void shortcutsAreListedInOrder()
    {
        const QList<BrivelAppShortcut> shortcuts = BrivelAppShortcuts::appShortcuts();
        // QCOMPARE leaves the test when it fails, so the size is checked before the list is
        // indexed.
        QCOMPARE(shortcuts.size(), 2);
        // The phrase is built around the app name passed in, so the name appears where the
        // shortcut places it.
        QCOMPARE(shortcuts[0].phrase(QStringLiteral("Brivel")), QStringLiteral("用 Brivel 问问题"));
        QCOMPARE(shortcuts[0].shortTitle, QStringLiteral("询问 Brivel"));
        QCOMPARE(shortcuts[0].systemImage, QStringLiteral("sparkles"));
        QCOMPARE(shortcuts[1].phrase(QStringLiteral("Brivel")), QStringLiteral("打开 Brivel 语音通话"));
        QCOMPARE(shortcuts[1].shortTitle, QStringLiteral("Brivel 语音"));
        QCOMPARE(shortcuts[1].systemImage, QStringLiteral("waveform"));
    }

    void aLaterStartHandsItsURLsToTheRunningOne()
    {
        test::ScratchDir dir;
        const QString path = dir.file(QStringLiteral("app.socket"));
        SingleInstance running(path);
        // The listener has to be up before the other start begins, because a hand-over with nobody
        // listening fails.
        QVERIFY(running.listen());
        // The spy is attached before the thread starts, so the signal cannot be emitted unseen.
        QSignalSpy activated(&running, &SingleInstance::activated);

        // The later start blocks while handing over, so it runs on a thread
        // of its own while this one answers.
        bool handed = false;
        // The thread writes the result through a reference, and it is read only after join, so the
        // two threads do not touch it at the same time.
        std::thread later([&] {
            handed = SingleInstance(path).handOver({QUrl(QStringLiteral("brivel://voice")),
                                                    QUrl(QStringLiteral("brivel://conversation?id=x"))});
        });
        // Waiting this way runs the event loop, which lets the listener accept and answer. Joining
        // first would block this thread while the other waits for its reply.
        QTRY_COMPARE(activated.size(), 1);
        later.join();
        QVERIFY(handed);
        // The signal carries the URLs as its first argument, and they must arrive complete and in
        // the order they were given.
        const auto urls = activated.first().first().value<QList<QUrl>>();
        QCOMPARE(urls, (QList<QUrl>{QUrl(QStringLiteral("brivel://voice")),
                                    QUrl(QStringLiteral("brivel://conversation?id=x"))}));
        // A second listener on the same socket is refused while one runs.
        QVERIFY(!SingleInstance(path).listen());
    }

    // Connections that never say anything are few at a time and do not stay.
    void idleConnectionsAreCappedAndClosed()
    {
        test::ScratchDir dir;
        const QString path = dir.file(QStringLiteral("app.socket"));
        SingleInstance running(path);
        QVERIFY(running.listen());
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        // Five times the permitted number try to connect, and none of them sends a byte, so the
        // cap has to act on connections that are merely open.
        for (int i = 0; i < 5 * SingleInstance::maximumConnections; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(path);
        }
        // This counts from the clients' side: a socket the listener has dropped leaves the
        // connected state once the event loop has run. The type of the count is why the expected
        // values are cast to qsizetype.
        const auto connected = [&] {
            return std::count_if(idle.begin(), idle.end(), [](const std::unique_ptr<QLocalSocket> &socket) {
                return socket->state() == QLocalSocket::ConnectedState;
            });
        };
        QTRY_COMPARE(connected(), qsizetype(SingleInstance::maximumConnections));
        // The listener's own count must agree with what the clients see, so a dropped connection
        // does not linger in its books.
        QCOMPARE(running.connectionCount(), SingleInstance::maximumConnections);
        // Nothing in the test closes the sockets, so reaching zero shows that the listener ended
        // them itself. The longer timeout leaves room for its idle limit.
        QTRY_COMPARE_WITH_TIMEOUT(connected(), qsizetype(0), 10000);
        QCOMPARE(running.connectionCount(), 0);

        // A start that speaks is still heard.
        QSignalSpy activated(&running, &SingleInstance::activated);
        bool handed = false;
        // A start without URLs still counts as a hand-over: the empty list is delivered and raises
        // the signal. It also shows that the earlier idle connections gave their places back.
        std::thread later([&] { handed = SingleInstance(path).handOver({}); });
        QTRY_COMPARE(activated.size(), 1);
        later.join();
        QVERIFY(handed);
    }

    void nobodyListeningMeansNoHandOver()
    {
        test::ScratchDir dir;
        // The path lies in a new directory where no socket was made. The short timeout keeps the
        // test quick should the call wait before it gives up.
        QVERIFY(!SingleInstance(dir.file(QStringLiteral("none.socket"))).handOver({}, std::chrono::milliseconds(200)));
    }

    void theSocketLivesInThePrivateRuntimeDirectory()
    {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // Without the variable there is no expected path to compare with, so the test is skipped
        // rather than failed.
        if (runtime.isEmpty())
            QSKIP("no runtime directory");
        QCOMPARE(SingleInstance::defaultSocketPath(), runtime + QStringLiteral("/brivel-mobile.socket"));
    }
};

// The sockets and the signal spies need an event loop but no window, so a core application is
// enough.
QTEST_GUILESS_MAIN(TestAppIntents)
#include "tst_app_intents.moc"
