// Chatting through the chat screen with the real view model: a question
// answered by the tiny phone model, a stop during an answer, an online
// provider on loopback, photos and files attached through the pickers,
// regenerating under an older answer.
#include "ChatRig.h"
#include "OnlineChatRig.h"
#include "MobileKeychainStore.h"
#include "MobileViewModel.h"
#include "TestHttpServer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

// Four minutes, as an upper limit; a wait ends as soon as its condition holds.
constexpr int answerTimeoutMs = 240000;

// Builds {"choices":[{"message":{"role":"assistant","content":...}}]} in compact form.
// QJsonDocument does the escaping, so content may hold quotes or line breaks.
QByteArray completion(const QString &content)
{
    const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
                              {QStringLiteral("content"), content}};
    const QJsonObject choice{{QStringLiteral("message"), message}};
    return QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

// Reads the last entry of messages without checking its role. A body that isn't JSON, lacks
// messages or has content that isn't a string ends as an empty string, so a caller's contains()
// check fails on it instead of crashing.
QString lastUserContent(const HttpRequest &request)
{
    const QJsonArray messages =
        QJsonDocument::fromJson(request.body).object().value(QStringLiteral("messages")).toArray();
    return messages.isEmpty() ? QString() : messages.last().toObject().value(QStringLiteral("content")).toString();
}

// The fill has alpha 200, so a PNG from here carries transparency that a JPEG can't hold; the
// picker test therefore covers a real conversion and not a renamed copy.
QByteArray encodedImage(const char *format, int size = 16)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(QColor(40, 170, 230, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

bool isJpeg(const QByteArray &bytes) { return bytes.startsWith("\xFF\xD8\xFF"); }

} // namespace

// Qt Test runs each private slot as one test; a slot with the suffix _data supplies the rows for
// the slot it is named after. Each test builds its own rig, so none relies on what another set up.
class TestAppChatSend : public QObject {
    Q_OBJECT

private slots:
    void aQuestionIsAnsweredByThePhoneModelAndTheListFollows()
    {
        ChatRig rig;
        // QFile::link doesn't create folders, so Models must exist first. The link bears the file
        // name that the phone text descriptor gives, and it is in place before the chat starts.
        QDir().mkpath(rig.dir.file(QStringLiteral("Models")));
        QVERIFY(QFile::link(QStringLiteral(BRIVEL_TINY_MODEL),
                            rig.dir.file(QStringLiteral("Models/") + LocalModelDescriptor::phoneText().filename)));
        // Enough earlier text that the list must scroll to show the answer.
        rig.storeConversations({fixtureConversation(
            QStringLiteral("之前"), {QStringLiteral("早上好"), QStringLiteral("早上好！"), QStringLiteral("在吗"),
                                    QStringLiteral("在的。"), QStringLiteral("讲个故事"), QString(600, QChar(0x6545))},
            5)});
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        // No history with the question: the tiny model then has less to read.
        model->setMemoryEnabled(false);
        rig.typeInto(QStringLiteral("composerInput"), QStringLiteral("今天适合做什么运动？"));
        rig.click(QStringLiteral("sendButton"));

        QVERIFY(model->isGenerating());
        // Six stored messages plus the question make 7 rows, with the question at index 6. These
        // checks follow the click without a retry, so sending must update the state and the list
        // before the answer exists.
        QCOMPARE(rig.rowCount(), 7);
        QCOMPARE(rig.rowText(6), QStringLiteral("今天适合做什么运动？"));
        QVERIFY(rig.isShown(QStringLiteral("typingIndicator")));
        QVERIFY(rig.isShown(QStringLiteral("stopButton")));
        QCOMPARE(rig.textOf(QStringLiteral("composerInput")), QString());
        QTRY_VERIFY(rig.lastRowBottomVisible());

        QTRY_VERIFY_WITH_TIMEOUT(!model->isGenerating(), answerTimeoutMs);
        QVERIFY2(!model->errorMessage(), qPrintable(model->errorMessage().value_or(QString())));
        QCOMPARE(rig.rowCount(), 8);
        QVERIFY(!rig.isShown(QStringLiteral("typingIndicator")));
        QCOMPARE(rig.rows()->messages().last().role, MobileMessage::Role::assistant);
        QTRY_VERIFY(rig.lastRowBottomVisible());
        QVERIFY(rig.isShown(QStringLiteral("sendButton")));
    }

    void stoppingAnAnswerShowsNoErrorAndLeavesTheComposerEmpty()
    {
        OnlineChatRig rig;
        QList<HttpResponder> held;
        // Keeping the responder without calling it leaves the request open, so the answer stays
        // pending until the stop.
        rig.provider.routeDeferred("POST", OnlineChatRig::completionsPath,
                                   [&held](const HttpRequest &, HttpResponder responder) { held.append(responder); });
        rig.startOnline();
        MobileViewModel *model = rig.viewModel();
        rig.ask(QStringLiteral("写一首很长的诗"));
        // The stop must hit a request already under way; without this wait the click could come
        // before the provider had received anything.
        QTRY_VERIFY(!held.isEmpty());
        QVERIFY(rig.isShown(QStringLiteral("stopButton")));

        rig.click(QStringLiteral("stopButton"));
        QTRY_VERIFY(!model->isGenerating());
        // An error line could turn up a moment after generation ends, so the screen gets time
        // before its absence is checked.
        rig.settle();
        QVERIFY(!rig.isShown(QStringLiteral("errorLine")));
        // A stop differs from a failure here: a failed answer puts the question back into the
        // composer, a stopped one doesn't.
        QCOMPARE(rig.textOf(QStringLiteral("composerInput")), QString());
        QVERIFY(rig.isShown(QStringLiteral("sendButton")));
        // The send button is back but disabled, as there is neither text nor an attachment to
        // send; an attachment alone would enable it, as the file import test shows.
        QVERIFY(!rig.property(QStringLiteral("sendButton"), "enabled").toBool());
        QCOMPARE(rig.rowCount(), 1); // the question, no answer
    }

    void anOnlineProviderAnswers()
    {
        OnlineChatRig rig;
        rig.provider.route("POST", OnlineChatRig::completionsPath, [](const HttpRequest &) {
            return HttpResponse::json(completion(QStringLiteral("在线回答：适合慢跑。")));
        });
        rig.startOnline();
        QCOMPARE(rig.property(QStringLiteral("cloudAPIButton"), "label").toString(), QStringLiteral("Kimi"));
        rig.ask(QStringLiteral("今天适合做什么运动？"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.rowCount(), 2, answerTimeoutMs);
        QCOMPARE(rig.rowText(1), QStringLiteral("在线回答：适合慢跑。"));
        QVERIFY(lastUserContent(rig.provider.requestsTo(OnlineChatRig::completionsPath).first())
                    .contains(QStringLiteral("今天适合做什么运动？")));
    }

    // A failed answer gives the question back to the composer and shows
    // the error line; the composer grows, and the list keeps the question
    // in view: the phone model not installed yet, and a provider that
    // refuses.
    void afterAFailedAnswerTheListStillShowsTheNewestMessage_data()
    {
        QTest::addColumn<bool>("online");
        QTest::newRow("no phone model") << false;
        QTest::newRow("provider refuses") << true;
    }

    void afterAFailedAnswerTheListStillShowsTheNewestMessage()
    {
        QFETCH(bool, online);
        OnlineChatRig rig;
        // Registered for both rows, but it matters just when the online provider is chosen; in the
        // other row no phone model is linked into Models, and the failure comes from that.
        rig.provider.route("POST", OnlineChatRig::completionsPath, [](const HttpRequest &) {
            return HttpResponse::json(R"({"error":{"message":"服务暂时不可用"}})", 503);
        });
        // Two messages of 400 and 600 characters make the list long, so the newest row is in view
        // just if the list has scrolled to it.
        rig.storeConversations({fixtureConversation(
            QStringLiteral("之前"), {QString(400, QChar(0x95EE)), QString(600, QChar(0x7B54))}, 5)});
        if (online)
            rig.startOnline();
        else
            rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        const QString question = QStringLiteral("第一行\n第二行\n第三行\n第四行");
        model->setDraft(question);
        rig.click(QStringLiteral("sendButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!model->isGenerating(), answerTimeoutMs);
        QVERIFY(model->errorMessage());
        rig.waitForItem(QStringLiteral("errorLine"));
        QCOMPARE(rig.textOf(QStringLiteral("composerInput")), question);
        rig.settle();
        QTest::qWait(400); // any scroll has ended
        // Two stored messages plus the question: a failure leaves the question in the list as well
        // as back in the composer, and adds no answer row.
        QCOMPARE(rig.rowCount(), 3);
        QVERIFY(rig.lastRowBottomVisible());
    }

    void regeneratingUnderAnOlderAnswerAsksTheLatestQuestionAgain()
    {
        OnlineChatRig rig;
        rig.provider.route("POST", OnlineChatRig::completionsPath,
                           [](const HttpRequest &) { return HttpResponse::json(completion(QStringLiteral("新的回答"))); });
        rig.storeConversations({fixtureConversation(
            QStringLiteral("重来"), {QStringLiteral("问一"), QStringLiteral("答一"), QStringLiteral("问二"),
                                    QStringLiteral("答二")},
            5)});
        rig.startOnline();
        rig.waitForItem(QStringLiteral("messageList"));
        // The lookup starts from row 1, the older answer 答一, because the button's name alone
        // doesn't say which row is meant.
        rig.clickItem(ChatRig::descendant(rig.row(1), QStringLiteral("regenerateButton")));
        // The four old rows stay and two are added: 问二 as a new user message at index 4 and its
        // answer at index 5. Although the click was under 答一, 问一 isn't asked again.
        QTRY_COMPARE_WITH_TIMEOUT(rig.rowCount(), 6, answerTimeoutMs);
        QCOMPARE(rig.rowText(4), QStringLiteral("问二"));
        QCOMPARE(rig.rowText(5), QStringLiteral("新的回答"));
        QCOMPARE(rig.rows()->messages().at(4).role, MobileMessage::Role::user);
    }

    void picturesArePickedInOrderAsJpegAndAnOversizedOneIsRefused()
    {
        ChatRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        QQuickItem *root = rig.item(QStringLiteral("rootView"));
        const QString png = rig.dir.file(QStringLiteral("pick/a.png"));
        const QString jpeg = rig.dir.file(QStringLiteral("pick/b.jpg"));
        const QString bmp = rig.dir.file(QStringLiteral("pick/c.bmp"));
        QVERIFY(writeFile(png, encodedImage("PNG")));
        const QByteArray jpegBytes = encodedImage("JPEG");
        QVERIFY(writeFile(jpeg, jpegBytes));
        QVERIFY(writeFile(bmp, encodedImage("BMP")));

        // The function is reached by name as a QML method taking a QVariant, so the list of URLs
        // is wrapped in one. The attachments are checked right after the call with no wait, so
        // loading must be finished when it returns.
        QMetaObject::invokeMethod(
            root, "loadPickedPhotos",
            Q_ARG(QVariant, QVariant::fromValue(QList<QUrl>{QUrl::fromLocalFile(png), QUrl::fromLocalFile(jpeg),
                                                            QUrl::fromLocalFile(bmp)})));
        const QList<MobilePendingAttachment> &pending = model->pendingAttachments();
        QCOMPARE(pending.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // Names come from the position, not the source file: a.png becomes 照片-1.jpg and c.bmp
            // becomes 照片-3.jpg.
            QCOMPARE(pending.at(i).name, QStringLiteral("照片-%1.jpg").arg(i + 1));
            QVERIFY(pending.at(i).isImage);
            QVERIFY(isJpeg(pending.at(i).data));
        }
        // The second pick matching byte for byte also shows that the order was kept.
        QCOMPARE(pending.at(1).data, jpegBytes); // a JPEG goes as it is
        QVERIFY(QImage::fromData(pending.at(0).data).size() == QSize(16, 16));
        QTRY_COMPARE(ChatRig::descendants(rig.item(QStringLiteral("attachmentChips")),
                                          QStringLiteral("attachmentChip")).size(), 3);

        // A photo over 8 MB is refused with the view model's message.
        const QString large = rig.dir.file(QStringLiteral("pick/large.jpg"));
        // 4 + 9 × 1048576 = 9437188 bytes, which is above 8 MB. The content starts like a JPEG, so
        // the size is what gets it refused.
        QVERIFY(writeFile(large, QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(9 * 1024 * 1024, 'x')));
        QMetaObject::invokeMethod(root, "loadPickedPhotos",
                                  Q_ARG(QVariant, QVariant::fromValue(QList<QUrl>{QUrl::fromLocalFile(large)})));
        QCOMPARE(rig.textOf(QStringLiteral("errorLine")), QStringLiteral("照片过大，请选择 8 MB 以内的照片。"));
        QCOMPARE(model->pendingAttachments().size(), 3);
    }

    void onePickGivesAtMostTwelvePhotos()
    {
        ChatRig rig;
        rig.startInChat();
        QList<QUrl> urls;
        // Indexes 0 to 12 give 13 readable photos, one above the limit, so the count and not a bad
        // file is what drops one.
        for (int i = 0; i < 13; ++i) {
            const QString path = rig.dir.file(QStringLiteral("pick/%1.jpg").arg(i));
            QVERIFY(writeFile(path, encodedImage("JPEG")));
            urls.append(QUrl::fromLocalFile(path));
        }
        QMetaObject::invokeMethod(rig.item(QStringLiteral("rootView")), "loadPickedPhotos",
                                  Q_ARG(QVariant, QVariant::fromValue(urls)));
        QCOMPARE(rig.viewModel()->pendingAttachments().size(), 12);
    }

    void ofTwoFilesTheReadableOneIsAttachedAndTheOtherNamed()
    {
        ChatRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        const QString readable = rig.dir.file(QStringLiteral("files/清单.txt"));
        QVERIFY(writeFile(readable, QStringLiteral("牛奶\n鸡蛋\n").toUtf8()));
        const QString missing = rig.dir.file(QStringLiteral("files/不见了.pdf"));
        QMetaObject::invokeMethod(
            rig.item(QStringLiteral("rootView")), "handleFileImport",
            Q_ARG(QVariant, QVariant::fromValue(QList<QUrl>{QUrl::fromLocalFile(readable), QUrl::fromLocalFile(missing)})));
        QTRY_COMPARE(model->pendingAttachments().size(), 1);
        QCOMPARE(rig.textOf(QStringLiteral("attachmentChipName")), QStringLiteral("清单.txt"));
        QTRY_COMPARE(rig.textOf(QStringLiteral("errorLine")), QStringLiteral("以下文件无法读取：不见了.pdf"));
        QVERIFY(rig.property(QStringLiteral("sendButton"), "enabled").toBool());
    }

    void removingChipsClearsThePhotoAndHidesTheRow()
    {
        ChatRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        const QString photo = rig.dir.file(QStringLiteral("pick/p.jpg"));
        const QString text = rig.dir.file(QStringLiteral("files/t.txt"));
        QVERIFY(writeFile(photo, encodedImage("JPEG")));
        QVERIFY(writeFile(text, "text"));
        QQuickItem *root = rig.item(QStringLiteral("rootView"));
        QMetaObject::invokeMethod(root, "loadPickedPhotos",
                                  Q_ARG(QVariant, QVariant::fromValue(QList<QUrl>{QUrl::fromLocalFile(photo)})));
        QMetaObject::invokeMethod(root, "handleFileImport",
                                  Q_ARG(QVariant, QVariant::fromValue(QList<QUrl>{QUrl::fromLocalFile(text)})));
        QTRY_COMPARE(model->pendingAttachments().size(), 2);
        QVERIFY(model->pendingImageData());

        // The photo's chip comes first (leftmost).
        const auto removeButtons = [&rig] {
            // Looks the buttons up afresh on each call, since removing an attachment can destroy
            // its chip and leave an old pointer dangling.
            QList<QQuickItem *> buttons = ChatRig::descendants(rig.item(QStringLiteral("attachmentChips")),
                                                               QStringLiteral("removeAttachmentButton"));
            // Order in the item tree needn't match order on screen, so the buttons are sorted by
            // the scene x of their top-left corner.
            std::sort(buttons.begin(), buttons.end(), [](QQuickItem *a, QQuickItem *b) {
                return a->mapToScene(QPointF()).x() < b->mapToScene(QPointF()).x();
            });
            return buttons;
        };
        QTRY_COMPARE(removeButtons().size(), 2);
        // Removing either chip would leave one attachment; that pendingImageData is empty
        // afterwards shows it was the photo that went.
        rig.clickItem(removeButtons().first());
        QCOMPARE(model->pendingAttachments().size(), 1);
        QVERIFY(!model->pendingImageData());
        QTRY_COMPARE(removeButtons().size(), 1);
        rig.clickItem(removeButtons().first());
        QVERIFY(model->pendingAttachments().isEmpty());
        QVERIFY(!rig.isShown(QStringLiteral("attachmentChips")));
    }
};

QTEST_MAIN(TestAppChatSend)
#include "tst_app_chat_send.moc"
