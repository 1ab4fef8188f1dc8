// Sending a question and producing its answer, on real parts: the composer's
// rules, the request built from the question, the choice between the phone
// model and an online provider on loopback, failures and what comes back to
// the composer, and stops at every wait.
#include "SendRig.h"
#include "TextLimits.h"

#include <QSignalSpy>
#include <QTimer>

using namespace brivel;
using namespace brivel::test;

namespace {

// The provider's default answer. Finding it in a conversation shows that the question went online,
// while modelMissingText shows that it went to a phone without a model.
const QString onlineAnswer = QStringLiteral("在线回答");
const QString modelMissingText = QStringLiteral("请先下载本地模型");
const QString rejectedKeyText = QStringLiteral("API 密钥无效或没有访问权限。");

// The time is a fixed base plus the given seconds, so a history built from rising numbers is in
// order and does not depend on the real clock. The attachment list is present but empty, as in a
// question sent without files.
MobileMessage message(MobileMessage::Role role, const QString &text, int second = 0)
{
    MobileMessage m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.text = text;
    m.createdAt = Date::fromUnixSeconds(1'700'000'000 + second);
    m.attachmentNames = QStringList();
    return m;
}

MobileConversation conversationWith(const QString &title, const QList<MobileMessage> &messages)
{
    MobileConversation c;
    c.id = QUuid::createUuid();
    c.title = title;
    c.createdAt = Date::fromUnixSeconds(1'700'000'000);
    c.updatedAt = Date::fromUnixSeconds(1'700'000'100);
    c.messages = messages;
    return c;
}

// Writes a workspace with these conversations (the first one selected) and
// rebuilds the view model over it.
void startWith(SendRig &rig, const QList<MobileConversation> &conversations, bool memoryEnabled = true)
{
    // The list must not be empty, since its first entry becomes the selected conversation.
    // Settings made on the view model belong before neither step: they go to the object that
    // remake() replaces, so the tests call goOnline() and the setters afterwards.
    MobileWorkspaceState state;
    state.conversations = conversations;
    state.selectedConversationID = conversations.first().id;
    state.memoryEnabled = memoryEnabled;
    // Saving comes first because the new view model takes its conversations from the stored state.
    rig.workspace->save(state);
    rig.remake();
}

// An absent text stays absent in extractedText, though the data are then empty. This is how a file
// without readable words can be told from one whose text is empty.
MobilePendingAttachment fileAttachment(const QString &name, const std::optional<QString> &text)
{
    MobilePendingAttachment a;
    a.id = QUuid::createUuid();
    a.name = name;
    a.data = text.value_or(QString()).toUtf8();
    a.extractedText = text;
    return a;
}

// Marks the attachment as an image and leaves extractedText unset, the same shape the loader gives
// for image files.
MobilePendingAttachment photoAttachment(const QString &name, const QByteArray &data)
{
    MobilePendingAttachment a;
    a.id = QUuid::createUuid();
    a.name = name;
    a.data = data;
    a.isImage = true;
    return a;
}

// Writes into the rig's own scratch directory, so the file lasts as long as the rig, and returns a
// plain path that the tests turn into a URL.
QString writeFile(SendRig &rig, const QString &name, const QByteArray &bytes)
{
    const QString path = rig.files.file(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Reduces a conversation to who spoke in which order. Comparing this list shows at once a missing
// answer, a doubled question or an error stored as an answer.
QList<MobileMessage::Role> roles(const MobileConversation &c)
{
    QList<MobileMessage::Role> list;
    for (const MobileMessage &m : c.messages)
        list.append(m.role);
    return list;
}

const auto user = MobileMessage::Role::user;
const auto assistant = MobileMessage::Role::assistant;

} // namespace

class TestSending : public QObject {
    Q_OBJECT

    TestHttpServer m_provider;
    TestHttpServer m_search;
    // Provider requests held back by a deferred route, in arrival order.
    QList<HttpResponder> m_held;

    // Replaces the answering route with one that stores the responder and returns. The view model
    // keeps waiting until the test answers through m_held, which gives the test a fixed moment to
    // type, switch, stop or destroy in.
    void holdProviderAnswers()
    {
        m_provider.routeDeferred("POST", SendRig::completionsPath,
                                 [this](const HttpRequest &, HttpResponder responder) { m_held.append(responder); });
    }
    // Counts requests since the last clearing in init(). It processes events while waiting and
    // returns false after 20 seconds, so callers have to check the result.
    bool waitProviderRequests(int count)
    {
        return QTest::qWaitFor([&] { return m_provider.requests().size() >= count; }, 20000);
    }

private slots:
    void initTestCase()
    {
        // The servers must listen before their addresses are read, as the port is known only then.
        // The variables are set before the first rig exists. The three providers share one server,
        // so a request count covers them together.
        QVERIFY(m_provider.listen());
        QVERIFY(m_search.listen());
        const QByteArray provider = m_provider.baseUrl().toString().toUtf8();
        qputenv("BRIVEL_KIMI_BASE_URL", provider);
        qputenv("BRIVEL_OPENAI_BASE_URL", provider);
        qputenv("BRIVEL_DEEPSEEK_BASE_URL", provider);
        qputenv("BRIVEL_SEARCH_BASE_URL", m_search.baseUrl().toString().toUtf8());
    }

    // Runs before each test and before each data row. The default routes are set again because an
    // earlier test may have held, dropped or replaced them, and the request lists are emptied so
    // that exact counts can be compared.
    void init()
    {
        m_held.clear();
        m_provider.clearRequests();
        m_search.clearRequests();
        m_provider.route("POST", SendRig::completionsPath,
                         [](const HttpRequest &) { return HttpResponse::json(completion(onlineAnswer)); });
        m_search.route("GET", SendRig::searchPath, [](const HttpRequest &) {
            // The page has tags, an entity, a double space and a line break on purpose. The prompt
            // is expected to hold " 结果 & 更多 ": tags turn into spaces, the entity is decoded and
            // runs of white space shrink to one space.
            return HttpResponse::text("<html><b>结果</b> &amp;  更多\n</html>", 200, "text/html; charset=utf-8");
        });
    }

    // ---- the composer ------------------------------------------------------

    void nothingToSendOrAnswerRunning()
    {
        SendRig rig;
        rig.goOnline();
        holdProviderAnswers();
        // White space alone is nothing to send. The refused send leaves the draft exactly as
        // typed, without trimming or clearing it.
        rig.model->setDraft(QStringLiteral(" \n\t "));
        QVERIFY(!rig.model->canSend());
        QVERIFY(!rig.model->send());
        QCOMPARE(rig.model->draft(), QStringLiteral(" \n\t "));
        QVERIFY(rig.conversation().messages.isEmpty());

        rig.model->setDraft(QStringLiteral("第一个问题"));
        QVERIFY(rig.model->send());
        QVERIFY(rig.model->isGenerating());
        // While an answer is running, both send() and retryLastQuestion() must do nothing: the
        // conversation still holds one message and the new draft is untouched.
        rig.model->setDraft(QStringLiteral("第二个问题"));
        QVERIFY(!rig.model->canSend());
        QVERIFY(!rig.model->send());
        rig.model->retryLastQuestion();
        QCOMPARE(rig.conversation().messages.size(), 1);
        QCOMPARE(rig.model->draft(), QStringLiteral("第二个问题"));

        QVERIFY(waitProviderRequests(1));
        QTRY_COMPARE(m_held.size(), 1);
        m_held.first().respond(HttpResponse::json(completion(onlineAnswer)));
        QVERIFY(rig.waitIdle());
        // The list is in parentheses because the preprocessor does not treat braces as grouping
        // and would split the macro's arguments at the comma.
        QCOMPARE(roles(rig.conversation()), (QList{user, assistant}));
    }

    void questionOfAttachmentsOnly_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("names");
        // With no typed text the question is chosen by what is attached: one wording for pictures
        // alone, another as soon as a file is among them. Photos are numbered by their place in
        // the tray.
        QTest::newRow("two photos") << false << "请描述这些图片。" << QStringList{"照片-1.jpg", "照片-2.jpg"};
        QTest::newRow("a photo and a file") << true << "请总结这些文件。" << QStringList{"照片-1.jpg", "notes.txt"};
    }
    // The phone has no model here, so the answer fails. The question stays in the conversation all
    // the same, and that is all this test looks at.
    void questionOfAttachmentsOnly()
    {
        QFETCH(bool, withFile);
        QFETCH(QString, question);
        QFETCH(QStringList, names);
        SendRig rig;
        rig.model->attachPhoto(QByteArray("jpeg one"));
        if (withFile)
            rig.model->importFiles({QUrl::fromLocalFile(writeFile(rig, QStringLiteral("notes.txt"), "会议记录"))});
        else
            rig.model->attachPhoto(QByteArray("jpeg two"));
        QVERIFY(rig.model->canSend());
        QVERIFY(rig.model->send());
        QVERIFY(rig.waitIdle());
        const MobileMessage sent = rig.conversation().messages.first();
        QCOMPARE(sent.text, question);
        QCOMPARE(sent.attachmentNames, std::optional(names));
    }

    void questionCutTitleAndEmptyNames()
    {
        SendRig rig;
        const QString body = QString(5000, QChar(0x5B57)); // 字
        rig.model->setDraft(QStringLiteral("  \n") + body + QStringLiteral(" \t"));
        QVERIFY(rig.model->send());
        QVERIFY(rig.waitIdle());
        const MobileMessage first = rig.conversation().messages.first();
        QCOMPARE(first.text, body.left(4000));
        QCOMPARE(first.attachmentNames, std::optional(QStringList()));
        QCOMPARE(rig.conversation().title, body.left(28));

        rig.model->setDraft(QStringLiteral("第二个问题"));
        QVERIFY(rig.model->send());
        QVERIFY(rig.waitIdle());
        QCOMPARE(rig.conversation().title, body.left(28));
        // The composer and its autosave are cleared on sending; the failed
        // answer (no model) gives the question back.
        QCOMPARE(rig.model->draft(), QStringLiteral("第二个问题"));
        QTRY_COMPARE(rig.defaults().string(MobileViewModel::draftAutosaveKey), std::optional(QString()));
    }

    void historyOfThirteenGivesTwelve_data()
    {
        QTest::addColumn<bool>("memory");
        QTest::newRow("memory on") << true;
        QTest::newRow("memory off") << false;
    }
    void historyOfThirteenGivesTwelve()
    {
        QFETCH(bool, memory);
        SendRig rig;
        QList<MobileMessage> old;
        // Odd numbers are user messages, so the thirteenth is one as well, and the two-digit
        // numbers make each message recognisable in the request.
        for (int i = 1; i <= 13; ++i)
            old.append(message(i % 2 ? user : assistant, QStringLiteral("旧消息 %1").arg(i, 2, 10, QLatin1Char('0')), i));
        startWith(rig, {conversationWith(QStringLiteral("旧对话"), old)}, memory);
        // Called after startWith(), because the provider is chosen on the view model and that call
        // has just built a new one.
        rig.goOnline();
        rig.model->setDraft(QStringLiteral("新问题"));
        QVERIFY(rig.model->send());
        QVERIFY(rig.waitIdle());
        QCOMPARE(m_provider.requests().size(), 1);
        const QJsonArray sent = requestMessages(m_provider.requests().first());
        // With memory on, the twelve latest messages and the new question make 13: index 0 is
        // message 02, index 11 is message 13 and index 12 the question. Message 01 is dropped even
        // though the history then starts with an answer. With memory off the question goes alone.
        QCOMPARE(sent.size(), memory ? 13 : 1);
        if (memory) {
            QCOMPARE(sent.first()[QStringLiteral("content")].toString(), QStringLiteral("旧消息 02"));
            QCOMPARE(sent.first()[QStringLiteral("role")].toString(), QStringLiteral("assistant"));
            QCOMPARE(sent[11][QStringLiteral("content")].toString(), QStringLiteral("旧消息 13"));
        }
        // The prompt goes on after the question with at least the line naming the answer language,
        // so only its start is compared.
        QVERIFY(sent.last()[QStringLiteral("content")].toString().startsWith(QStringLiteral("新问题\n\n")));
    }

    void photoLimitAndTray()
    {
        SendRig rig;
        // Small text files are in the tray when importFiles() returns, so the photo attached next
        // is the third entry and is named with a 3.
        rig.model->importFiles({QUrl::fromLocalFile(writeFile(rig, QStringLiteral("a.txt"), "甲")),
                             QUrl::fromLocalFile(writeFile(rig, QStringLiteral("b.csv"), "x,y"))});
        const QByteArray limit(8'388'608, 'j');
        rig.model->attachPhoto(limit);
        QCOMPARE(rig.model->pendingImageData(), std::optional(limit));
        QCOMPARE(rig.model->pendingAttachments().size(), 3);
        QCOMPARE(rig.model->pendingAttachments().last().name, QStringLiteral("照片-3.jpg"));
        QVERIFY(rig.model->pendingAttachments().last().isImage);
        QVERIFY(!rig.model->errorMessage());

        // An oversized photo is reported and clears the preview image, but adds nothing to the
        // tray.
        rig.model->attachPhoto(QByteArray(8'388'609, 'j'));
        QCOMPARE(rig.model->errorMessage(), std::optional(QStringLiteral("照片过大，请选择 8 MB 以内的照片。")));
        QVERIFY(!rig.model->pendingImageData());
        QCOMPARE(rig.model->pendingAttachments().size(), 3); // the accepted photo stays in the tray

        // Passing no photo clears the preview only. The accepted photo is still attached, as the
        // removal below shows.
        rig.model->attachPhoto(std::nullopt);
        QVERIFY(!rig.model->pendingImageData());
        // Each removal works out the preview again from what is left: taking away a.txt brings
        // back the photo that was still in the tray.
        rig.model->removeAttachment(uuidText(rig.model->pendingAttachments().first().id));
        QCOMPARE(rig.model->pendingImageData(), std::optional(limit)); // the first remaining photo
        // An unknown identifier removes nothing. The two entries left are b.csv and the photo, so
        // removing the last one also ends the preview.
        rig.model->removeAttachment(QUuid::createUuid());
        QCOMPARE(rig.model->pendingAttachments().size(), 2);
        rig.model->removeAttachment(rig.model->pendingAttachments().last().id);
        QVERIFY(!rig.model->pendingImageData());
        QCOMPARE(rig.model->pendingAttachments().size(), 1);
    }

    void unreadableFilesAreNamed()
    {
        SendRig rig;
        // Each file is judged by itself: a missing one and a blank one do not keep the good one
        // between them from being attached. The message names the failures in the order they were
        // chosen.
        rig.model->importFiles({QUrl::fromLocalFile(rig.files.file(QStringLiteral("不存在.txt"))),
                             QUrl::fromLocalFile(writeFile(rig, QStringLiteral("好.txt"), "内容")),
                             QUrl::fromLocalFile(writeFile(rig, QStringLiteral("空白.txt"), " \n\n "))});
        QCOMPARE(rig.model->pendingAttachments().size(), 1);
        QCOMPARE(rig.model->pendingAttachments().first().name, QStringLiteral("好.txt"));
        QCOMPARE(rig.model->errorMessage(), std::optional(QStringLiteral("以下文件无法读取：不存在.txt、空白.txt")));
        // An import without failures removes the message left by the one before.
        rig.model->importFiles({QUrl::fromLocalFile(rig.files.file(QStringLiteral("好.txt")))});
        QVERIFY(!rig.model->errorMessage());
        QVERIFY(!rig.model->pendingImageData());
    }

    // A PDF the reader never finishes: the import goes on behind the screen
    // (events are handled, the composer can be used), the files after it
    // wait their turn, and the PDF is reported once its time is up.
    void endlessPdfKeepsTheScreenGoing()
    {
        SendRig rig;
        QFile hang(QStringLiteral(BRIVEL_TEST_SOURCE_DIR "/tests/chat/data/pdf-hang.pdf"));
        QVERIFY(hang.open(QIODevice::ReadOnly));
        const QString pdf = writeFile(rig, QStringLiteral("坏.pdf"), hang.readAll());
        const QString notes = writeFile(rig, QStringLiteral("notes.txt"), "会议记录");
        // The endless PDF comes first so that the second file shows the order: notes.txt may not
        // appear in the tray before the PDF has been given up.
        rig.model->importFiles({QUrl::fromLocalFile(pdf), QUrl::fromLocalFile(notes)});
        bool handled = false;
        // A timer of zero fires only when the event loop runs. If the import blocked this thread
        // until the PDF's time was up, the error would already be set when the checks below are
        // made.
        QTimer::singleShot(0, [&handled] { handled = true; });
        QTRY_VERIFY(handled);
        QVERIFY(rig.model->pendingAttachments().isEmpty());
        QVERIFY(!rig.model->errorMessage());
        rig.model->setDraft(QStringLiteral("还在输入"));
        // The longer wait leaves room for the loader's own time bound, which has to pass before
        // the PDF is reported.
        QTRY_VERIFY_WITH_TIMEOUT(rig.model->errorMessage().has_value(), 30000);
        QCOMPARE(rig.model->errorMessage(), std::optional(QStringLiteral("以下文件无法读取：坏.pdf")));
        QCOMPARE(rig.model->pendingAttachments().size(), 1);
        QCOMPARE(rig.model->pendingAttachments().first().name, QStringLiteral("notes.txt"));
        // The end of the import changes the tray and the error line but not what was typed in the
        // meantime.
        QCOMPARE(rig.model->draft(), QStringLiteral("还在输入"));
    }

    // A retry adds a copy of the last user message and a new answer, so four messages become six.
    // The earlier answer stays, and the question does not appear in the draft on the way.
    void retryAsksTheLastQuestionAgain()
    {
        SendRig rig;
        startWith(rig, {conversationWith(QStringLiteral("对话"), {message(user, QStringLiteral("问题一"), 1),
                                                                 message(assistant, QStringLiteral("回答一"), 2),
                                                                 message(user, QStringLiteral("问题二"), 3),
                                                                 message(assistant, QStringLiteral("回答二"), 4)})});
        rig.goOnline();
        rig.model->retryLastQuestion();
        QVERIFY(rig.waitIdle());
        const QList<MobileMessage> messages = rig.conversation().messages;
        QCOMPARE(messages.size(), 6);
        QCOMPARE(messages.at(4).text, QStringLiteral("问题二"));
        QCOMPARE(messages.at(5).text, onlineAnswer);
        QCOMPARE(rig.model->draft(), QString());
    }

    void agentModeCommandAsksNoModel()
    {
        SendRig rig;
        // A provider is ready with a key, so a command that was passed on to a model by mistake
        // would show up as a request.
        rig.goOnline();
        rig.model->setMode(MobileAnswerMode::agent);
        rig.model->setDraft(QStringLiteral("打开 Brivel 设置"));
        QVERIFY(rig.model->send());
        // The command is carried out inside send(): both messages are there when it returns, and
        // no generation was left running.
        QVERIFY(!rig.model->isGenerating());
        QVERIFY(rig.model->generationTask().isEmpty());
        QVERIFY(rig.model->isShowingSettings());
        QCOMPARE(roles(rig.conversation()), (QList{user, assistant}));
        QCOMPARE(rig.conversation().messages.first().text, QStringLiteral("打开 Brivel 设置"));
        QCOMPARE(rig.model->draft(), QString());
        QCOMPARE(m_provider.requests().size(), 0);

        // Not a command: a model answers, asked in the ordinary mode.
        rig.model->setDraft(QStringLiteral("今天吃什么"));
        QVERIFY(rig.model->send());
        QVERIFY(rig.waitIdle());
        QCOMPARE(m_provider.requests().size(), 1);
        QCOMPARE(rig.conversation().messages.last().text, onlineAnswer);
    }

    // ---- the request --------------------------------------------------------

    void requestFromSnapshotAndSwitches()
    {
        SendRig rig;
        MobileViewModel::QuestionSnapshot snapshot;
        // The attachments are mixed on purpose to show what the request takes from them: the first
        // of two photos, and the two files that have text. The PDF without text leaves no empty
        // heading in the document context.
        snapshot.question = QStringLiteral("问题");
        snapshot.attachments = {fileAttachment(QStringLiteral("无字.pdf"), std::nullopt),
                                photoAttachment(QStringLiteral("照片-2.jpg"), "first photo"),
                                fileAttachment(QStringLiteral("a.txt"), QStringLiteral("甲")),
                                photoAttachment(QStringLiteral("照片-4.jpg"), "second photo"),
                                fileAttachment(QStringLiteral("b.txt"), QStringLiteral("乙"))};
        rig.model->setMode(MobileAnswerMode::agent);
        rig.model->setMemoryEnabled(true);
        // An empty memory text counts as no memory, even with the switch on.
        rig.model->setCustomMemory(QString());
        MobileChatRequest r = rig.model->chatRequest(snapshot, std::nullopt);
        QCOMPARE(r.mode, QStringLiteral("assistant"));
        QVERIFY(!r.memory);
        QCOMPARE(r.imageData, std::optional(QByteArray("first photo")));
        QCOMPARE(r.documentContext, std::optional(QStringLiteral("文件：a.txt\n甲\n\n---\n\n文件：b.txt\n乙")));
        QVERIFY(!r.webSearchContext);
        QCOMPARE(r.responseLanguage, QStringLiteral("简体中文"));

        rig.model->setMode(MobileAnswerMode::reasoning);
        rig.model->setCustomMemory(QStringLiteral(" 我喜欢猫 "));
        rig.model->setIsDeepThinkingEnabled(true);
        snapshot.attachments = {};
        r = rig.model->chatRequest(snapshot, QStringLiteral("网页"));
        QCOMPARE(r.mode, QStringLiteral("reasoning"));
        // A memory text that is not empty is passed on as typed, including the spaces around it.
        QCOMPARE(r.memory, std::optional(QStringLiteral(" 我喜欢猫 ")));
        // Without files the document context is an empty text, not an absent one, so code that
        // builds the prompt has to test for emptiness as well.
        QCOMPARE(r.documentContext, std::optional(QString()));
        QVERIFY(!r.imageData);
        QCOMPARE(r.webSearchContext, std::optional(QStringLiteral("网页")));
        QVERIFY(r.deepThinking);

        // The switch wins over the text: the memory typed above is still set, yet it stays out of
        // the request.
        rig.model->setMemoryEnabled(false);
        QVERIFY(!rig.model->chatRequest(snapshot, std::nullopt).memory);
    }

    void onlineUserContent_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("memory");
        QTest::addColumn<QString>("expected");
        QTest::newRow("question only") << "" << "" << "" << "问题\n\n请使用简体中文回答。";
        // The parts have a fixed order, whatever their lengths: question, attachment, search
        // results, memory, and last the language line.
        QTest::newRow("every part")
            << "文件：a.txt\n甲" << "网页" << "记忆"
            << "问题\n\n附件内容：\n文件：a.txt\n甲\n\n联网资料：\n网页\n\n用户记忆：\n记忆\n\n请使用简体中文回答。";
        QTest::newRow("web only") << "" << "网页" << "" << "问题\n\n联网资料：\n网页\n\n请使用简体中文回答。";
    }
    void onlineUserContent()
    {
        QFETCH(QString, document);
        QFETCH(QString, web);
        QFETCH(QString, memory);
        QFETCH(QString, expected);
        MobileChatRequest r;
        r.message = QStringLiteral("问题");
        // An empty document or memory is passed as a text that is present but empty, while empty
        // search results are left unset. Both forms must make the part and its heading disappear.
        r.documentContext = document;
        if (!web.isEmpty())
            r.webSearchContext = web;
        r.memory = memory;
        r.responseLanguage = QStringLiteral("简体中文");
        QCOMPARE(MobileViewModel::cloudUserContent(r), expected);
    }

    // Each part keeps its own limit, counted in characters; the whole prompt
    // then fits the client's 12,000 characters by shortening the attachment.
    void onlinePartLimitsCountCharacters()
    {
        // e + combining acute: one character of two code units.
        const QString accented = QStringLiteral("e\u0301");
        MobileChatRequest r;
        r.message = QStringLiteral("问题");
        // Each part is longer than it may be by one character. The accented letter takes two code
        // units, so counting units would keep only about half as much of it.
        r.documentContext = accented.repeated(12001);
        r.webSearchContext = QString(8001, QLatin1Char('w'));
        r.memory = QString(2001, QLatin1Char('m'));
        r.responseLanguage = QStringLiteral("English");
        // Everything but the attachment's text takes 10,041 characters.
        const QString prompt = MobileViewModel::cloudUserContent(r);
        // The headings and the language line take 10 + 8 + 8 + 15 = 41 characters, with the
        // question counted in the first number. With 8000 for the results and 2000 for the memory
        // that is 10,041, so 12,000 - 10,041 = 1959 attachment characters remain.
        QCOMPARE(prompt,
                 QStringLiteral("问题\n\n附件内容：\n") + accented.repeated(1959) + QStringLiteral("\n\n联网资料：\n")
                     + QString(8000, QLatin1Char('w')) + QStringLiteral("\n\n用户记忆：\n")
                     + QString(2000, QLatin1Char('m')) + QStringLiteral("\n\n请使用English回答。"));
        QCOMPARE(text::characterCount(prompt), MobileCloudModelClient::maximumPromptCharacters);
    }

    // What gives way when the parts do not fit together, row by row: the
    // attachment first, then the search results; the question, the memory
    // and the language line never.
    void onlinePromptFitsTheClient_data()
    {
        QTest::addColumn<int>("question");
        QTest::addColumn<int>("document");
        QTest::addColumn<int>("web");
        QTest::addColumn<int>("memory");
        QTest::addColumn<int>("documentKept"); // -1: the part is left out
        QTest::addColumn<int>("webKept");
        QTest::newRow("everything fits") << 10 << 1000 << 1000 << 100 << 1000 << 1000;
        QTest::newRow("attachment alone, too long") << 10 << 12000 << 0 << 0 << 11970 << -1;
        // The question, the results' heading and the language line take 4000 + 8 + 12 = 4020. The
        // results alone are already 20 too long, so they shrink to 7980 and the attachment goes,
        // heading included.
        QTest::newRow("no room left for the attachment") << 4000 << 5000 << 8000 << 0 << -1 << 7980;
        // Question and memory are kept whole, which with two headings and the language line takes
        // 4000 + 2000 + 16 + 12 = 6028. That leaves 5972 for the results.
        QTest::newRow("long question, results and memory")
            << 4000 << 3000 << 8000 << 2000 << -1 << 5972;
    }
    void onlinePromptFitsTheClient()
    {
        QFETCH(int, question);
        QFETCH(int, document);
        QFETCH(int, web);
        QFETCH(int, memory);
        QFETCH(int, documentKept);
        QFETCH(int, webKept);
        MobileChatRequest r;
        r.message = QString(question, QChar(u'问'));
        r.documentContext = QString(document, QLatin1Char('d'));
        // Zero in a row means that the part is absent, so the optional stays unset.
        if (web)
            r.webSearchContext = QString(web, QLatin1Char('w'));
        if (memory)
            r.memory = QString(memory, QLatin1Char('m'));
        r.responseLanguage = QStringLiteral("简体中文");
        const QString prompt = MobileViewModel::cloudUserContent(r);
        QVERIFY(text::characterCount(prompt) <= MobileCloudModelClient::maximumPromptCharacters);
        QVERIFY(prompt.startsWith(r.message + QStringLiteral("\n\n")));
        QVERIFY(prompt.endsWith(QStringLiteral("\n\n请使用简体中文回答。")));
        if (memory)
            QVERIFY(prompt.contains(QStringLiteral("\n\n用户记忆：\n") + *r.memory + QStringLiteral("\n\n")));
        // The filler letters d and w occur nowhere else in this prompt, so counting them measures
        // what was kept of each part. A value of -1 expects no letters and also, in the next
        // check, no heading.
        QCOMPARE(prompt.count(QLatin1Char('d')), qsizetype(std::max(documentKept, 0)));
        QCOMPARE(prompt.contains(QStringLiteral("附件内容：")), documentKept >= 0);
        QCOMPARE(prompt.count(QLatin1Char('w')), qsizetype(std::max(webKept, 0)));
        QCOMPARE(prompt.contains(QStringLiteral("联网资料：")), webKept >= 0);
    }

    // End to end: with search results, memory and an attachment too long
    // for the prompt, every part reaches the provider and the attachment is
    // what was shortened.
    void longAttachmentGivesWayToTheRest()
    {
        SendRig rig;
        rig.goOnline();
        rig.model->setIsWebSearchEnabled(true);
        rig.model->setMemoryEnabled(true);
        rig.model->setCustomMemory(QStringLiteral("我叫小明"));
        const QString accented = QStringLiteral("e\u0301");
        // Set directly instead of being loaded from a file, so the text reaches the request at its
        // full 13,000 characters.
        rig.model->setPendingAttachments({fileAttachment(QStringLiteral("长文.txt"), accented.repeated(13000))});
        rig.model->setDraft(QStringLiteral("总结"));
        QVERIFY(rig.model->send());
        QVERIFY(rig.waitIdle());
        QCOMPARE(m_provider.requests().size(), 1);
        const QString sent = lastUserContent(m_provider.requests().first());
        // The file's name belongs to the attachment part and comes before its text, so it survives
        // when the text is shortened from the end.
        const QString head = QStringLiteral("总结\n\n附件内容：\n文件：长文.txt\n");
        const QString tail = QStringLiteral("\n\n联网资料：\n以下是联网搜索页面内容，请总结并核对来源：\n 结果 & 更多 ")
            + QStringLiteral("\n\n用户记忆：\n我叫小明\n\n请使用简体中文回答。");
        QCOMPARE(text::characterCount(sent), 12000);
        QVERIFY(sent.startsWith(head));
        QVERIFY2(sent.endsWith(tail), qPrintable(sent.right(200)));
        // The kept length is worked out from the rest: the head takes 20 characters and the tail
        // 63, so 12,000 - 83 = 11,917 accented letters remain.
        QCOMPARE(sent, head + accented.repeated(12000 - int(text::characterCount(head) + text::characterCount(tail)))
                     + tail);
    }

    void webSearchText_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QString>("expected");
        QTest::newRow("results page")
            << false << QStringLiteral("联网资料：\n以下是联网搜索页面内容，请总结并核对来源：\n 结果 & 更多 ");
        // A failed search does not fail the question. A notice takes the place of the results and
        // tells the model to say that it had none.
        QTest::newRow("search failed")
            << true
            << QStringLiteral("联网资料：\n联网搜索暂时超时。请基于本地知识继续回答，并明确说明没有取得实时搜索结果。");
    }
    void webSearchText()
    {
        QFETCH(bool, dropped);
        QFETCH(QString, expected);
        if (dropped) {
            // The server closes the connection without a reply, so the search fails quickly and
            // the test need not sit through a time limit.
            HttpResponse drop;
            drop.dropWithoutAnswer = true;
            m_search.route("GET", SendRig::searchPath, [drop](const HttpRequest &) { return drop; });
        }
        SendRig rig;
        rig.goOnline();
        rig.model->setIsWebSearchEnabled(true);
        rig.model->setDraft(QStringLiteral("今天 新闻"));
        QVERIFY(rig.model->send());
        QVERIFY(rig.waitIdle());
        // Only the first search request is examined and their number is left open, whereas the
        // question must reach the provider exactly once.
        QVERIFY(!m_search.requests().isEmpty());
        // The query travels percent-encoded, so it is decoded fully before it is compared with the
        // typed text.
        QCOMPARE(m_search.requests().first().query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
                 QStringLiteral("今天 新闻"));
        QCOMPARE(m_provider.requests().size(), 1);
        QCOMPARE(lastUserContent(m_provider.requests().first()),
                 QStringLiteral("今天 新闻\n\n") + expected + QStringLiteral("\n\n请使用简体中文回答。"));
        QCOMPARE(rig.conversation().messages.last().text, onlineAnswer);
    }

    // ---- routing and the answer --------------------------------------------

    void routing_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("keyFor"); // empty: no key stored
        QTest::addColumn<bool>("photo");
        QTest::addColumn<bool>("online");
        QTest::newRow("local") << "local" << "" << false << false;
        QTest::newRow("local, a key stored for kimi") << "local" << "kimi" << false << false;
        QTest::newRow("kimi without a key") << "kimi" << "" << false << false;
        QTest::newRow("kimi with its key") << "kimi" << "kimi" << false << true;
        // A photo keeps the question on the phone even when the provider could be used.
        QTest::newRow("kimi with its key and a photo") << "kimi" << "kimi" << true << false;
        QTest::newRow("openAI with its key") << "openAI" << "openAI" << false << true;
        // A key counts for its own provider only; another provider's key does not open the chosen
        // one.
        QTest::newRow("openAI, only kimi's key") << "openAI" << "kimi" << false << false;
    }
    void routing()
    {
        QFETCH(QString, provider);
        QFETCH(QString, keyFor);
        QFETCH(bool, photo);
        QFETCH(bool, online);
        SendRig rig; // no model on the phone: its answer is the refusal
        if (!keyFor.isEmpty())
            rig.storeKey(*cloudAIProviderFromRawValue(keyFor));
        const MobileCloudAIProvider chosen = *cloudAIProviderFromRawValue(provider);
        rig.model->setCloudProvider(chosen);
        rig.model->setCloudModelName(rig.model->cloudModelName(chosen));
        if (photo)
            rig.model->attachPhoto(QByteArray("jpeg"));
        rig.model->setDraft(QStringLiteral("你好"));
        QVERIFY(rig.model->send());
        QVERIFY(rig.waitIdle());
        // Each row is proved from two sides: the number of requests at the provider, and either
        // the online answer or the phone's refusal. The rig has no phone model, so the refusal is
        // certain evidence of the local route.
        QCOMPARE(m_provider.requests().size(), online ? 1 : 0);
        if (online) {
            QCOMPARE(roles(rig.conversation()), (QList{user, assistant}));
            QCOMPARE(rig.conversation().messages.last().text, onlineAnswer);
            QVERIFY(!rig.model->errorMessage());
        } else {
            // The refusal appears on the error line and is not stored as an answer in the
            // conversation.
            QCOMPARE(roles(rig.conversation()), QList{user});
            QCOMPARE(rig.model->errorMessage(), std::optional(modelMissingText));
        }
    }

    void answerGoesToTheConversationAskedSavedSyncedAndRead_data()
    {
        QTest::addColumn<bool>("autoRead");
        QTest::addColumn<bool>("callActive");
        QTest::newRow("read aloud") << true << false;
        QTest::newRow("not during a voice call") << true << true;
        QTest::newRow("reading aloud off") << false << false;
    }
    void answerGoesToTheConversationAskedSavedSyncedAndRead()
    {
        QFETCH(bool, autoRead);
        QFETCH(bool, callActive);
        // Signed in, because saving to the hub and reading aloud both go through the account.
        SendRig rig(false, true);
        const MobileConversation asked = conversationWith(QStringLiteral("问的对话"), {});
        const MobileConversation other = conversationWith(QStringLiteral("另一个"), {});
        startWith(rig, {asked, other});
        rig.goOnline();
        rig.model->setAutoReadReplies(autoRead);
        rig.model->setIsVoiceCallActive(callActive);
        holdProviderAnswers();
        rig.model->setDraft(QStringLiteral("讲个笑话"));
        QVERIFY(rig.model->send());
        QTRY_COMPARE(m_held.size(), 1);
        // The selection changes while the answer is still held back. The answer must go to the
        // conversation the question came from, and its arrival must not move the selection back.
        rig.model->setSelectedConversationID(other.id);
        // The white space around the provider's text is there to be trimmed off before the answer
        // is stored.
        m_held.first().respond(HttpResponse::json(completion(QStringLiteral("\n  一个笑话  \n"))));
        QVERIFY(rig.waitIdle());

        QCOMPARE(rig.model->selectedConversationID(), other.id);
        const MobileConversation answered = rig.model->conversations().first();
        QCOMPARE(answered.id, asked.id);
        QCOMPARE(roles(answered), (QList{user, assistant}));
        const MobileMessage answer = answered.messages.last();
        QCOMPARE(answer.text, QStringLiteral("一个笑话"));
        // An answer has no attachment list at all, unlike a question, which has an empty one when
        // nothing was attached.
        QVERIFY(!answer.attachmentNames);
        // The manual clock has not moved since the rig was built, so the time can be compared
        // exactly.
        QCOMPARE(answer.createdAt, Date::fromDateTime(rig.clock.now()));
        QVERIFY(rig.model->conversations().last().messages.isEmpty());

        const std::optional<MobileWorkspaceState> saved = rig.workspace->load();
        QVERIFY(saved);
        QCOMPARE(saved->conversations.first().messages.size(), 2);
        QCOMPARE(saved->conversations.first().messages.last().id, answer.id);

        // Nothing may be uploaded before the delay has passed. Moving the manual clock by
        // syncDelay makes the upload due at once, without a real wait.
        QCOMPARE(rig.hub().requestCount(Route::ConversationPut), 0);
        rig.clock.advance(MobileViewModel::syncDelay);
        QTRY_VERIFY(rig.hub().conversations().contains(asked.id));
        // The upload reaching the hub is not yet its end in the view model, so the task is waited
        // for as well.
        QTRY_VERIFY(!rig.model->syncTask().isRunning());

        if (autoRead && !callActive) {
            QTRY_COMPARE(rig.hub().speechBodies().size(), 1);
            QCOMPARE(rig.hub().speechBodies().first().value(QStringLiteral("text")).toString(), answer.text);
        } else {
            QCOMPARE(rig.hub().requestCount(Route::Speech), 0);
        }
    }

    void onDeviceAnswerWithTheTinyModel()
    {
        SendRig rig(true);
        rig.model->setDraft(QStringLiteral("你好"));
        QVERIFY(rig.model->send());
        // The engine is still working when send() returns, in contrast to the answer that needs no
        // wait in the next test.
        QVERIFY(rig.model->isGenerating());
        QVERIFY(rig.waitIdle());
        QVERIFY(!rig.model->errorMessage());
        QCOMPARE(roles(rig.conversation()), (QList{user, assistant}));
        // What a tiny model writes has no fixed wording, so the test asks only that there is some
        // text.
        QVERIFY(!rig.conversation().messages.last().text.isEmpty());
        QVERIFY(rig.model->generationTask().isEmpty());
        QCOMPARE(rig.workspace->load()->conversations.first().messages.size(), 2);
    }

    void answerWithoutAWaitEndsInsideSend()
    {
        SendRig rig; // no model needed for the self-introduction
        rig.model->setDraft(QStringLiteral("你是谁开发的？"));
        QVERIFY(rig.model->send());
        // The answer is complete before send() returns, so nothing here waits for events. The
        // finished task must not stay behind as the current one, or the view model would look
        // busy.
        QVERIFY(!rig.model->isGenerating());
        QVERIFY(rig.model->generationTask().isEmpty());
        QCOMPARE(rig.conversation().messages.last().text, QStringLiteral("我是 Brivel，由Oskaro公司生产。"));
    }

    // ---- failures -----------------------------------------------------------

    void failedPhotoQuestionComesBack()
    {
        SendRig rig; // online with a key, but a photo keeps the question on the phone
        rig.goOnline();
        // The state is set to ready by hand although no model exists, so the check below proves
        // that the failure itself corrects it.
        rig.model->setOnDeviceState(OnDeviceModelState::ready());
        rig.model->attachPhoto(QByteArray("jpeg"));
        const QString notes = writeFile(rig, QStringLiteral("notes.txt"), "笔记");
        rig.model->importFiles({QUrl::fromLocalFile(notes)});
        // The tray is copied before sending, and the comparison at the end is with these same
        // entries: the photo and the file come back whole and in order.
        const QList<MobilePendingAttachment> attached = rig.model->pendingAttachments();
        rig.model->setDraft(QStringLiteral("看看这张图"));
        QVERIFY(rig.model->send());
        QVERIFY(rig.waitIdle());
        QCOMPARE(m_provider.requests().size(), 0);
        QCOMPARE(rig.model->errorMessage(), std::optional(modelMissingText));
        QCOMPARE(rig.model->onDeviceState(), OnDeviceModelState::modelMissing());
        QCOMPARE(rig.model->draft(), QStringLiteral("看看这张图"));
        QCOMPARE(rig.model->pendingImageData(), std::optional(QByteArray("jpeg")));
        QCOMPARE(rig.model->pendingAttachments(), attached);
        QCOMPARE(roles(rig.conversation()), QList{user});
    }

    void onlyEmptyComposerFieldsAreRefilled()
    {
        SendRig rig;
        rig.goOnline();
        holdProviderAnswers();
        rig.model->setPendingAttachments({fileAttachment(QStringLiteral("旧.txt"), QStringLiteral("旧"))});
        rig.model->setDraft(QStringLiteral("第一个问题"));
        QVERIFY(rig.model->send());
        QTRY_COMPARE(m_held.size(), 1);
        // The new draft and file arrive while the first question is still out. When it fails, its
        // text and its attachment must neither replace them nor be added to them.
        rig.model->setDraft(QStringLiteral("正在输入"));
        rig.model->importFiles({QUrl::fromLocalFile(writeFile(rig, QStringLiteral("新.txt"), "新"))});
        m_held.first().respond(HttpResponse::json(R"({"error":"bad key"})", 401));
        QVERIFY(rig.waitIdle());
        QCOMPARE(rig.model->errorMessage(), std::optional(rejectedKeyText));
        QCOMPARE(rig.model->draft(), QStringLiteral("正在输入"));
        QCOMPARE(rig.model->pendingAttachments().size(), 1);
        QCOMPARE(rig.model->pendingAttachments().first().name, QStringLiteral("新.txt"));
        QVERIFY(!rig.model->pendingImageData());
        QCOMPARE(roles(rig.conversation()), QList{user});
    }

    // ---- stops ----------------------------------------------------------------

    void stopAtEachWaitIsACancellation_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::newRow("web search") << "search";
        QTest::newRow("online call") << "online";
        QTest::newRow("phone model") << "engine";
    }
    void stopAtEachWaitIsACancellation()
    {
        QFETCH(QString, wait);
        SendRig rig(wait == QLatin1String("engine"));
        if (wait == QLatin1String("search")) {
            rig.goOnline();
            rig.model->setIsWebSearchEnabled(true);
            // The handler takes the request and gives no answer, so the search stays pending until
            // the stop.
            m_search.routeDeferred("GET", SendRig::searchPath, [](const HttpRequest &, HttpResponder) {});
        } else if (wait == QLatin1String("online")) {
            rig.goOnline();
            holdProviderAnswers();
        }
        rig.model->setDraft(QStringLiteral("一个问题"));
        QVERIFY(rig.model->send());
        // The network rows wait until the request has arrived, so the stop hits that very wait.
        // The phone row has no such sign from outside and is stopped right after sending.
        if (wait == QLatin1String("search"))
            QTRY_COMPARE(m_search.requests().size(), 1);
        else if (wait == QLatin1String("online"))
            QTRY_COMPARE(m_held.size(), 1);

        rig.model->stopGeneration();
        // The stop shows at once: the view model is idle when the call returns, though the work
        // behind it may take longer to end.
        QVERIFY(!rig.model->isGenerating());
        QVERIFY(rig.model->generationTask().isEmpty());
        rig.model->setErrorMessage(QStringLiteral("标记"));
        QVERIFY(rig.waitCancellationEnd());

        QCOMPARE(roles(rig.conversation()), QList{user});
        // A stopped question stays in the conversation and is not given back to the composer,
        // unlike one that failed.
        QCOMPARE(rig.model->draft(), QString());
        QVERIFY(rig.model->pendingAttachments().isEmpty());
        QVERIFY(!rig.model->isGenerating());
        // In the search row the stop comes before the prompt is built, so the provider is not
        // asked at all.
        QCOMPARE(m_provider.requests().size(), wait == QLatin1String("online") ? 1 : 0);
        // The stop must also close the connection it was waiting on, which the server sees a
        // little later.
        if (wait == QLatin1String("search"))
            QTRY_COMPARE(m_search.openConnections(), 0);
        else if (wait == QLatin1String("online"))
            QTRY_VERIFY(!m_held.first().isConnected());
    }

    void viewModelGoneMidAnswer_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::newRow("web search") << "search";
        QTest::newRow("online call") << "online";
        QTest::newRow("phone model") << "engine";
    }
    void viewModelGoneMidAnswer()
    {
        QFETCH(QString, wait);
        SendRig rig(wait == QLatin1String("engine"));
        QList<HttpResponder> searches;
        if (wait == QLatin1String("search")) {
            // No provider is chosen in this row: the search comes before the answer for the
            // phone's model too.
            rig.model->setIsWebSearchEnabled(true);
            m_search.routeDeferred("GET", SendRig::searchPath,
                                   [&](const HttpRequest &, HttpResponder responder) { searches.append(responder); });
        } else if (wait == QLatin1String("online")) {
            rig.goOnline();
            holdProviderAnswers();
        }
        rig.model->setDraft(QStringLiteral("一个问题"));
        QVERIFY(rig.model->send());
        if (wait == QLatin1String("search"))
            QTRY_COMPARE(searches.size(), 1);
        else if (wait == QLatin1String("online"))
            QTRY_COMPARE(m_held.size(), 1);
        // Copied now, since the conversation belongs to the view model that is about to be
        // destroyed.
        const QUuid asked = rig.conversation().id;

        // The workspace gate drops the view model (sign-out) while it waits.
        rig.model.reset();
        if (wait == QLatin1String("search")) {
            // The reply comes after its receiver is gone. It must not lead to a model being asked
            // or an answer being saved.
            searches.first().respond(HttpResponse::text("<p>迟到的结果</p>", 200, "text/html; charset=utf-8"));
            QTRY_COMPARE(m_search.openConnections(), 0);
        } else if (wait == QLatin1String("online")) {
            m_held.first().respond(HttpResponse::json(completion(onlineAnswer)));
            QTRY_VERIFY(!m_held.first().isConnected());
        }
        // That something does not happen can only be seen after giving it time. Events are handled
        // during these 200 milliseconds, so a leftover step of the old answer would run now.
        QTest::qWait(200);
        QCOMPARE(m_provider.requests().size(), wait == QLatin1String("online") ? 1 : 0);
        // The file holds the question only.
        const std::optional<MobileWorkspaceState> saved = rig.workspace->load();
        QVERIFY(saved);
        QCOMPARE(saved->conversations.first().id, asked);
        QCOMPARE(saved->conversations.first().messages.size(), 1);
    }

    void stopThenANewQuestionAtOnce_data()
    {
        QTest::addColumn<bool>("online");
        QTest::newRow("online call") << true;
        QTest::newRow("phone model") << false;
    }
    void stopThenANewQuestionAtOnce()
    {
        QFETCH(bool, online);
        SendRig rig(!online);
        if (online) {
            rig.goOnline();
            holdProviderAnswers();
        }
        rig.model->setDraft(QStringLiteral("第一个问题"));
        QVERIFY(rig.model->send());
        if (online)
            QTRY_COMPARE(m_held.size(), 1);
        rig.model->stopGeneration();
        // No waiting between the stop and the new question: the first answer may still be winding
        // down when the second one starts.
        rig.model->setDraft(QStringLiteral("第二个问题"));
        QVERIFY(rig.model->send());

        // The generating state changes once more: when the second answer is in.
        QList<int> messagesWhenIdle;
        // Connected after the second send, so the changes caused by the first question and the
        // stop are not recorded. An entry is -1 when an answer starts and otherwise the number of
        // messages at the moment the view model goes idle.
        connect(rig.model.get(), &MobileViewModel::isGeneratingChanged, rig.model.get(), [&] {
            messagesWhenIdle.append(rig.model->isGenerating() ? -1 : int(rig.conversation().messages.size()));
        });
        if (online) {
            QTRY_COMPARE(m_held.size(), 2);
            QTRY_VERIFY(!m_held.first().isConnected());
            // The late answer to the first question is offered on a connection already closed.
            // Neither it nor the end of the first task may finish the second generation, which
            // must still be running afterwards.
            m_held.first().respond(HttpResponse::json(completion(QStringLiteral("旧回答"))));
            QTest::qWait(50);
            QVERIFY(rig.model->isGenerating());
            QVERIFY(rig.model->generationTask().isRunning());
            m_held.last().respond(HttpResponse::json(completion(onlineAnswer)));
        }
        QVERIFY(rig.waitIdle());
        // Exactly one change to idle, with three messages in place: two questions and the answer
        // to the second. An end reported by the first task would add an entry or show a smaller
        // number.
        QCOMPARE(messagesWhenIdle, QList{3});
        QCOMPARE(roles(rig.conversation()), (QList{user, user, assistant}));
        QCOMPARE(rig.conversation().messages.at(1).text, QStringLiteral("第二个问题"));
        if (online)
            QCOMPARE(rig.conversation().messages.last().text, onlineAnswer);
        QVERIFY(rig.model->generationTask().isEmpty());
        QVERIFY(!rig.model->errorMessage());
    }
};

QTEST_MAIN(TestSending)
#include "tst_chat_sending.moc"
