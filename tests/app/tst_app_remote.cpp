// The device-task page, the computer-control sheet and the camera page, each
// on its own over the real app: the view model and account controller that
// the gates build, the hub double on loopback, the real keychain.
#include "AccountControllerAdapter.h"
#include "CameraFrames.h"
#include "MobileAccountController.h"
#include "MobileViewModel.h"
#include "ScreenRig.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCameraDevice>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTest>

using namespace brivel;
using namespace brivel::test;
using namespace std::chrono_literals;

namespace {

// A bare page: showTask passes in the model and the task, so the page is tested without the screen
// that normally presents it.
const QByteArray taskPageQml = R"(
import QtQuick
import Brivel
MobileDeviceTaskPage {}
)";

// The two actions a presenting screen would supply are replaced by counters, so a test can read
// how often each was run without a real sync or a closing sheet.
const QByteArray remoteQml = R"(
import QtQuick
import Brivel
RemoteComputerControlView {
    property int syncs: 0
    property int dismissals: 0
    synchronize: function () { syncs += 1 }
    dismiss: function () { dismissals += 1 }
}
)";

// Records what the camera page hands out, in order.
class CameraRecorder : public QObject {
    Q_OBJECT
public:
    // "events" holds every call in order, while "images" grows only on attach, so the two lists do
    // not share indexes once a dismissal is recorded.
    QStringList events;
    QList<QVariant> images;
    Q_INVOKABLE void attach(const QVariant &data)
    {
        // A missing value can arrive as an invalid variant or as a null one, depending on whether
        // QML passes undefined or null, and both count as "none".
        events.append(data.isNull() || !data.isValid() ? QStringLiteral("none") : QStringLiteral("image"));
        images.append(data);
    }
    Q_INVOKABLE void dismissed() { events.append(QStringLiteral("dismiss")); }
};

const QByteArray cameraQml = R"(
import QtQuick
import Brivel
CameraPicker {
    required property QtObject recorder
    attachImage: function (data) { recorder.attach(data) }
    dismiss: function () { recorder.dismissed() }
}
)";

// Searches depth first and returns the first match, which can be the root itself. A null root
// comes straight back as null, and so does a name that is nowhere in the tree.
QQuickItem *descendant(QQuickItem *root, const QString &name)
{
    if (!root || root->objectName() == name)
        return root;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = descendant(child, name))
            return found;
    }
    return nullptr;
}

// A gradient and not a flat colour, because the quality setting changes the encoded bytes far more
// surely when there is detail. The largest values are 63 * 4 = 252 and 47 * 5 = 235, so both
// channels stay within 255.
QImage testFrame()
{
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, 128));
    return image;
}

} // namespace

// showTask stands outside the private slots, so QtTest does not take it for a test. Each test has
// its own rig and with it its own hub double.
class TestAppRemote : public QObject {
    Q_OBJECT

    // Signed in, in the chat, with a task of the double's Mac published to
    // the view model; the page is shown for it.
    QQuickItem *showTask(ScreenRig &rig, const QString &action, const QJsonObject &payload, QUuid *id,
                         const QString &status = QStringLiteral("pending_confirmation"))
    {
        // The start comes first because the task is addressed to the rig's phone, which has to be
        // signed in to receive it.
        rig.startInChat();
        const QJsonObject task = rig.hub.addTask(rig.phone.id, status, action, 0, payload);
        *id = QUuid::fromString(task.value(QStringLiteral("id")).toString());
        MobileViewModel *model = rig.viewModel();
        // The task reaches the phone by polling, so the rig is advanced one poll interval at a
        // time until it shows up. After 40 rounds without one the helper gives back null, which
        // callers check before or while they use the page.
        for (int i = 0; i < 40 && !model->pendingDeviceTask(); ++i)
            rig.advance(model->accountController()->options().pollInterval);
        if (!model->pendingDeviceTask())
            return nullptr;
        // The page gets the task as the view model publishes it, not the JSON that was added, so
        // the whole way from the hub to the screen is covered.
        return rig.showComponent(taskPageQml, {{QStringLiteral("model"), QVariant::fromValue(model)},
                                               {QStringLiteral("task"), model->pendingDeviceTaskForQml()}});
    }

private slots:
    // ---- the device-task page ----------------------------------------------

    void aTaskFromTheComputerShowsItsSummaryAndChoices_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("note"); // empty: the always-allow button instead
        // The prompt has 520 characters and the summary is expected to show exactly the first 500
        // after its heading line.
        QTest::newRow("send_prompt") << "send_prompt" << QJsonObject{{"prompt", QString(520, u'问')}}
                                     << QStringLiteral("在手机聊天中发送：\n") + QString(500, u'问') << "";
        QTest::newRow("run_shortcut") << "run_shortcut" << QJsonObject{{"name", "打卡"}, {"input", "上班"}}
                                      << "运行快捷指令：打卡\n输入：上班" << "快捷指令每次都需要你确认";
        QTest::newRow("start_voice") << "start_voice" << QJsonObject{}
                                     << "打开手机语音通话；进入后会使用麦克风，需要你每次确认"
                                     << "麦克风任务每次都需要你确认";
        // A link is judged by where it leads: this one opens the voice page, so it gets the
        // microphone note just as start_voice does.
        QTest::newRow("voice link") << "open_brivel_url" << QJsonObject{{"url", "brivel://voice"}}
                                    << "打开 Brivel 链接：brivel://voice" << "麦克风任务每次都需要你确认";
        QTest::newRow("unknown") << "format_disk" << QJsonObject{} << "不支持的手机任务" << "";
    }

    void aTaskFromTheComputerShowsItsSummaryAndChoices()
    {
        QFETCH(QString, action);
        QFETCH(QJsonObject, payload);
        QFETCH(QString, summary);
        QFETCH(QString, note);
        ScreenRig rig;
        QUuid id;
        QVERIFY(showTask(rig, action, payload, &id));
        QCOMPARE(rig.textOf(QStringLiteral("deviceTaskSummary")), summary);
        // The double names its Mac as the sender.
        QVERIFY(rig.isShown(QStringLiteral("deviceTaskSource")));
        // Only the start of the line is compared, since the name after it is whatever the double
        // calls its Mac.
        QVERIFY(rig.property(QStringLiteral("deviceTaskSource"), "text").toString().startsWith(QStringLiteral("来自 ")));
        QVERIFY(rig.isShown(QStringLiteral("rejectButton")));
        QVERIFY(rig.isShown(QStringLiteral("allowOnceButton")));
        // The button and the note exclude each other: an empty note in the table means the button
        // is there and the note is not.
        QCOMPARE(rig.isShown(QStringLiteral("alwaysAllowButton")), note.isEmpty());
        QCOMPARE(rig.isShown(QStringLiteral("deviceTaskAlwaysAsksNote")), !note.isEmpty());
        if (!note.isEmpty())
            QCOMPARE(rig.property(QStringLiteral("deviceTaskAlwaysAsksNote"), "text").toString(), note);
    }

    void eachChoiceSendsItsStatusesToTheHub_data()
    {
        // "statuses" is the exact sequence the hub must receive for the task, and "trusted" says
        // whether the sending computer is on the trusted list afterwards.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("always") << "alwaysAllowButton" << QStringList{"confirmed", "executing", "completed"} << true;
        QTest::newRow("once") << "allowOnceButton" << QStringList{"confirmed", "executing", "completed"} << false;
        QTest::newRow("reject") << "rejectButton" << QStringList{"rejected"} << false;
    }

    void eachChoiceSendsItsStatusesToTheHub()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, statuses);
        QFETCH(bool, trusted);
        ScreenRig rig;
        QUuid id;
        // A new chat is used because its effect can be counted: one more conversation if the task
        // ran, none if it was rejected.
        QVERIFY(showTask(rig, QStringLiteral("new_chat"), {}, &id));
        MobileViewModel *model = rig.viewModel();
        const qsizetype conversationsBefore = model->conversations().size();
        rig.click(button);
        // The statuses go to the hub one after another, so they are compared only after the
        // pending task has been cleared.
        QTRY_VERIFY(!model->pendingDeviceTask());
        QCOMPARE(rig.hub.statusesSent(id), statuses);
        MobileAccountController *account = model->accountController();
        QCOMPARE(account->trustedAgentDeviceIDs().contains(rig.hub.macId()), trusted);
        // Only an allowed task ran.
        QCOMPARE(model->conversations().size(), conversationsBefore + (button == "rejectButton" ? 0 : 1));
        // The settings offer to take the trust back exactly when it was given.
        QVERIFY(rig.showComponent("import QtQuick\nimport Brivel\nSettingsAccountSections {}\n",
                                  {{QStringLiteral("model"), QVariant::fromValue(model)},
                                   {QStringLiteral("account"), QVariant::fromValue(AccountControllerAdapter::of(account))}}));
        QCOMPARE(rig.isShown(QStringLiteral("revokeTrustedButton")), trusted);
        if (trusted) {
            // Kept for the account, where the settings read the trusted computers.
            const QStringList stored = rig.defaults.stringArray(*MobileAccountController::trustedDevicesKey(account->session())).value_or(QStringList());
            // Letter case is ignored because only the presence of the id matters here; the list
            // for the screens, checked next, must have it in upper case without braces.
            QVERIFY(stored.join(' ').contains(rig.hub.macId().toString(QUuid::WithoutBraces), Qt::CaseInsensitive));
            const QStringList forScreens = AccountControllerAdapter::of(account)->trustedAgentDeviceIDsForQml();
            QVERIFY(forScreens.contains(rig.hub.macId().toString(QUuid::WithoutBraces).toUpper()));
        }
    }

    void aVoiceTaskTheComputerConfirmedStillWaitsForTheOwner()
    {
        ScreenRig rig;
        QUuid id;
        // The task arrives already confirmed on the computer's side. For a microphone task that
        // must not be enough to start it.
        QVERIFY(showTask(rig, QStringLiteral("start_voice"), {}, &id, QStringLiteral("confirmed")));
        MobileViewModel *model = rig.viewModel();
        QVERIFY(!rig.isShown(QStringLiteral("alwaysAllowButton")));
        // No status has gone out so far, which shows that the task was not begun before the owner
        // tapped.
        QVERIFY(rig.hub.statusesSent(id).isEmpty());
        rig.click(QStringLiteral("allowOnceButton"));
        QTRY_VERIFY(!model->pendingDeviceTask());
        // There is no "confirmed" in the sequence, because the task already had that status when
        // it arrived.
        QCOMPARE(rig.hub.statusesSent(id), (QStringList{"executing", "completed"}));
        QVERIFY(model->accountController()->trustedAgentDeviceIDs().isEmpty());
    }

    void thePageIgnoresEscapeAndStaysUntilTheTaskIsAnswered()
    {
        ScreenRig rig;
        QUuid id;
        QQuickItem *page = showTask(rig, QStringLiteral("new_chat"), {}, &id);
        QVERIFY(page);
        // The key goes to the window that holds the page, as a real key press would. The three
        // checks below then cover the screen, the model and the hub in turn.
        QTest::keyClick(page->window(), Qt::Key_Escape);
        rig.settle();
        QVERIFY(rig.isShown(QStringLiteral("deviceTaskPage")));
        QVERIFY(rig.viewModel()->pendingDeviceTask());
        QVERIFY(rig.hub.statusesSent(id).isEmpty());
    }

    // ---- the computer-control sheet ------------------------------------------

    void signedOutTheSheetOffersThePairingFormAndAsksTheHubNothing()
    {
        ScreenRig rig;
        rig.start();
        rig.passLaunch();
        rig.waitForItem(QStringLiteral("loginGate"));
        AccountControllerAdapter *account = rig.app().account();
        QVERIFY(account);
        // The count is compared with itself later on, so requests made while the app was starting
        // do not matter.
        const int deviceRequests = rig.hub.requestCount(HubDouble::Route::DeviceList);
        QQuickItem *sheet = rig.showComponent(remoteQml, {{QStringLiteral("controller"), QVariant::fromValue(account)}});
        QVERIFY(sheet);
        QVERIFY(rig.isShown(QStringLiteral("signInSection")));
        QVERIFY(!rig.isShown(QStringLiteral("chooseComputerSection")));
        QVERIFY(!rig.isShown(QStringLiteral("crossDeviceSection")));
        QCOMPARE(rig.hub.requestCount(HubDouble::Route::DeviceList), deviceRequests);

        // Pairing from the embedded form switches the sheet to the Macs.
        // (The login gate behind has fields of the same names: the sheet's own
        // are driven through what they bind to.)
        account->setHubAddressDraft(QStringLiteral("127.0.0.1"));
        // The code comes from the hub double itself, so the pairing that follows is a real
        // exchange and not a preset result.
        account->setPairingCodeDraft(rig.hub.issuePairingCode());
        rig.clickItem(descendant(sheet, QStringLiteral("pairButton")));
        // The controller's own error text is the failure message, so a refused pairing explains
        // itself in the test log.
        QTRY_VERIFY2(account->isSignedIn(), qPrintable(account->errorMessageForQml().toString()));
        QTRY_VERIFY(rig.isShown(QStringLiteral("chooseComputerSection")));
        QTRY_VERIFY(rig.isShown(QStringLiteral("computerPicker")));
        QVERIFY(!rig.isShown(QStringLiteral("signInSection")));
    }

    void signedInTheSheetSendsAnApplicationToTheChosenMac()
    {
        ScreenRig rig;
        // Letter case of the kind does not matter; the capability must be "agent".
        const HubDouble::Device studio = rig.hub.addDevice(QStringLiteral("<b>工作室</b> Mac"), QStringLiteral("MAC"),
                                                           {QStringLiteral("agent")});
        // This Mac lacks the "agent" capability and must not be listed: the expected two are the
        // double's own Mac and the one added above.
        rig.hub.addDevice(QStringLiteral("旧 Mac"), QStringLiteral("mac"), {QStringLiteral("sync")});
        rig.startInChat();
        AccountControllerAdapter *account = rig.app().account();
        QQuickItem *sheet = rig.showComponent(remoteQml, {{QStringLiteral("controller"), QVariant::fromValue(account)}});
        QVERIFY(sheet);
        // The appearance refresh fills the picker and selects the first Mac.
        QTRY_COMPARE(account->agentComputersForQml().size(), 2);
        QTRY_VERIFY(!account->selectedComputerIDForQml().isNull());
        QCOMPARE(account->selectedComputerIDForQml().toString(), rig.hub.macId().toString(QUuid::WithoutBraces).toUpper());
        QQuickItem *picker = rig.waitForItem(QStringLiteral("computerPicker"));
        // The picker is checked as well as the controller, since a correct list could still fail
        // to reach the screen.
        QCOMPARE(picker->property("count").toInt(), 2);
        QVERIFY(!rig.isShown(QStringLiteral("computerTaskStatus")));

        // Choosing the other Mac; its name stays plain text.
        QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 1));
        rig.settle();
        // Index 1 is the second listed Mac, the one added in this test. Sending the "activated"
        // signal runs the same handler as a choice made by hand.
        QCOMPARE(account->selectedComputerIDForQml().toString(), studio.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(picker->property("displayText").toString(), QStringLiteral("<b>工作室</b> Mac"));

        // A name of nothing but spaces counts as empty, so there is nothing to send yet.
        rig.typeInto(QStringLiteral("applicationNameField"), QStringLiteral("   "));
        QVERIFY(!rig.property(QStringLiteral("openApplicationButton"), "enabled").toBool());
        // The spaces around the name are there on purpose: the button accepts the text, and the
        // hub must receive plain "Xcode".
        rig.typeInto(QStringLiteral("applicationNameField"), QStringLiteral("  Xcode "));
        QVERIFY(rig.property(QStringLiteral("openApplicationButton"), "enabled").toBool());
        rig.click(QStringLiteral("openApplicationButton"));
        QTRY_COMPARE(rig.property(QStringLiteral("computerTaskStatus"), "text").toString(),
                     QStringLiteral("已发送 · 等待电脑确认"));
        // A successful send empties the field; a refused one keeps the text, as another test here
        // checks.
        QCOMPARE(rig.textOf(QStringLiteral("applicationNameField")), QString());
        const QJsonObject created = rig.hub.tasks().last();
        QCOMPARE(created.value(QStringLiteral("action")).toString(), QStringLiteral("open_application"));
        // Both ids are put in upper case first, so the comparison does not depend on how either
        // side writes them.
        QCOMPARE(created.value(QStringLiteral("targetDeviceID")).toString().toUpper(),
                 studio.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(created.value(QStringLiteral("payload")).toObject().value(QStringLiteral("applicationName")).toString(),
                 QStringLiteral("Xcode"));

        // The sync button runs what the presenting screen gave; "完成" only closes.
        rig.click(QStringLiteral("syncComputerChatsButton"));
        QCOMPARE(sheet->property("syncs").toInt(), 1);
        rig.click(QStringLiteral("remoteDoneButton"));
        QCOMPARE(sheet->property("dismissals").toInt(), 1);
    }

    void withoutAnAgentMacTheSheetOnlyWarnsAndRefreshes()
    {
        ScreenRig rig;
        rig.startInChat();
        // The account's devices: this phone and a Mac without the assistant.
        const QJsonArray devices{
            QJsonObject{{"id", rig.phone.id.toString(QUuid::WithoutBraces)}, {"name", rig.phone.name},
                        {"kind", "iphone"}, {"capabilities", QJsonArray{"sync"}}},
            QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"name", "旧 Mac"},
                        {"kind", "mac"}, {"capabilities", QJsonArray{"sync"}}}};
        // The next device list is answered with status 200 and this body, so it is a replaced
        // answer and not an error. It is placed after the start and before the sheet, so the
        // refresh made when the sheet appears is the one that uses it up.
        rig.hub.failNextWithBody(HubDouble::Route::DeviceList, 200,
                                 QJsonDocument(QJsonObject{{"devices", devices}}).toJson(QJsonDocument::Compact));
        AccountControllerAdapter *account = rig.app().account();
        QVERIFY(rig.showComponent(remoteQml, {{QStringLiteral("controller"), QVariant::fromValue(account)}}));
        QTRY_COMPARE(account->devicesForQml().size(), 2);
        QVERIFY(rig.isShown(QStringLiteral("noComputerLabel")));
        QVERIFY(rig.isShown(QStringLiteral("refreshComputersButton")));
        QVERIFY(!rig.isShown(QStringLiteral("computerPicker")));
        QVERIFY(!rig.isShown(QStringLiteral("openApplicationButton")));
        // With no suitable Mac, nothing may be selected, not even the Mac that can only sync.
        QVERIFY(account->selectedComputerIDForQml().isNull());
        QVERIFY(rig.isShown(QStringLiteral("crossDeviceSection")));

        // The refresh asks again and finds the agent Mac.
        rig.click(QStringLiteral("refreshComputersButton"));
        // The replaced answer was good for one request, so this time the double sends its own
        // list, which includes its agent Mac.
        QTRY_VERIFY(rig.isShown(QStringLiteral("computerPicker")));
        QVERIFY(!rig.isShown(QStringLiteral("noComputerLabel")));
    }

    void aRefusedSendShowsTheControllersTextAndKeepsTheDraft()
    {
        ScreenRig rig;
        rig.startInChat();
        AccountControllerAdapter *account = rig.app().account();
        QVERIFY(rig.showComponent(remoteQml, {{QStringLiteral("controller"), QVariant::fromValue(account)}}));
        // A Mac has to be selected before sending, so that the length of the name is the only
        // reason left for a refusal.
        QTRY_VERIFY(!account->selectedComputerIDForQml().isNull());
        const int created = int(rig.hub.tasks().size());
        // One character over the limit of 120.
        const QString tooLong(121, u'a');
        rig.typeInto(QStringLiteral("applicationNameField"), tooLong);
        // The button only asks for some text; the upper limit is checked by the controller when
        // the name is sent.
        QVERIFY(rig.property(QStringLiteral("openApplicationButton"), "enabled").toBool());
        rig.click(QStringLiteral("openApplicationButton"));
        QTRY_COMPARE(rig.property(QStringLiteral("remoteErrorText"), "text").toString(),
                     QStringLiteral("请输入 1–120 个字符的应用名称。"));
        QCOMPARE(account->computerApplicationDraft(), tooLong);
        // The refusal happens on the phone: the hub has no more tasks than before.
        QCOMPARE(int(rig.hub.tasks().size()), created);
    }

    // ---- the camera page -------------------------------------------------------

    void aTakenFrameGoesOnceAsJpegThenThePageCloses()
    {
        ScreenRig rig;
        CameraRecorder recorder;
        // The recorder is passed as a plain QObject pointer, which is the type that the QML
        // property expects.
        QQuickItem *page = rig.showComponent(cameraQml, {{QStringLiteral("recorder"), QVariant::fromValue<QObject *>(&recorder)}});
        QVERIFY(page);
        const QImage frame = testFrame();
        QMetaObject::invokeMethod(page, "finishPicking", Q_ARG(QVariant, QVariant(frame)));
        // A second frame (a late capture) is not handed over.
        QMetaObject::invokeMethod(page, "finishPicking", Q_ARG(QVariant, QVariant(frame)));
        rig.settle();
        // The order counts: the image must be handed over before the page closes, and each of the
        // two must happen exactly once.
        QCOMPARE(recorder.events, (QStringList{"image", "dismiss"}));
        const QByteArray bytes = recorder.images.first().toByteArray();
        QCOMPARE(bytes, *CameraFrames::jpegData(frame));
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer);
        // The format is detected from the bytes, as a buffer has no file name to go by.
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        QCOMPARE(reader.read().size(), frame.size());
        // Encoded at quality 82: the same frame at another quality differs.
        QByteArray other;
        QBuffer otherBuffer(&other);
        otherBuffer.open(QIODevice::WriteOnly);
        frame.save(&otherBuffer, "JPEG", 90);
        QVERIFY(bytes != other);
    }

    void noUsablePhotoStillClosesAndCancelHandsNothingOver()
    {
        ScreenRig rig;
        CameraRecorder recorder;
        QQuickItem *page = rig.showComponent(cameraQml, {{QStringLiteral("recorder"), QVariant::fromValue<QObject *>(&recorder)}});
        QVERIFY(page);
        // A null image stands for a capture that went wrong, for which there is nothing to encode.
        QMetaObject::invokeMethod(page, "finishPicking", Q_ARG(QVariant, QVariant(QImage())));
        // The callback is still run, but without data, so the receiver learns that there is no
        // photo before the page closes.
        QCOMPARE(recorder.events, (QStringList{"none", "dismiss"}));

        CameraRecorder cancelled;
        page = rig.showComponent(cameraQml, {{QStringLiteral("recorder"), QVariant::fromValue<QObject *>(&cancelled)}});
        rig.click(QStringLiteral("cameraCancelButton"));
        // A cancel skips the attach callback entirely, unlike a failed capture, which reports
        // "none".
        QCOMPARE(cancelled.events, QStringList{"dismiss"});
        // Nothing is handed over after a cancel.
        QMetaObject::invokeMethod(page, "finishPicking", Q_ARG(QVariant, QVariant(testFrame())));
        QCOMPARE(cancelled.events, QStringList{"dismiss"});
    }

    void aPhotoFromTheCameraIsAttachedAndNoPhotoOnlyClearsThePendingOne()
    {
        ScreenRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        // Here the callback is bound to the real view model and no dismiss is given, so only the
        // effect on the model is tested.
        const QByteArray boundToModel = R"(
            import QtQuick
            import Brivel
            CameraPicker {
                required property MobileViewModel model
                attachImage: function (data) { model.attachPhotoData(data) }
            })";
        QQuickItem *page = rig.showComponent(boundToModel, {{QStringLiteral("model"), QVariant::fromValue(model)}});
        QVERIFY(page);
        const QImage frame = testFrame();
        QMetaObject::invokeMethod(page, "finishPicking", Q_ARG(QVariant, QVariant(frame)));
        QCOMPARE(model->pendingAttachments().size(), 1);
        QCOMPARE(model->pendingAttachments().first().name, QStringLiteral("照片-1.jpg"));
        QVERIFY(model->pendingAttachments().first().isImage);
        // The model must keep the very bytes that the page encoded, without a second encoding.
        QCOMPARE(model->pendingImageData(), CameraFrames::jpegData(frame));

        // No usable photo: nothing is attached and no error is shown.
        page = rig.showComponent(boundToModel, {{QStringLiteral("model"), QVariant::fromValue(model)}});
        QMetaObject::invokeMethod(page, "finishPicking", Q_ARG(QVariant, QVariant(QImage())));
        QCOMPARE(model->pendingAttachments().size(), 1);
        // The list keeps the earlier photo while the pending image data is cleared; the two are
        // separate pieces of state.
        QVERIFY(!model->pendingImageData());
        QVERIFY(!model->errorMessage());
    }

    void withoutACameraThePageSaysSoAndOnlyCancels()
    {
        // The page looks different when there is a camera, so this test can run only on a machine
        // without one.
        if (!QMediaDevices::videoInputs().isEmpty())
            QSKIP("this machine has a camera");
        ScreenRig rig;
        CameraRecorder recorder;
        QVERIFY(rig.showComponent(cameraQml, {{QStringLiteral("recorder"), QVariant::fromValue<QObject *>(&recorder)}}));
        QVERIFY(rig.isShown(QStringLiteral("noCameraNotice")));
        QVERIFY(!rig.property(QStringLiteral("cameraShutterButton"), "enabled").toBool());
        rig.click(QStringLiteral("cameraShutterButton"));
        // A click on the disabled shutter must do nothing at all: no photo, no "none" and no
        // dismissal.
        QVERIFY(recorder.events.isEmpty());
    }
};

// The camera recorder and the test class are both Q_OBJECT types of this .cpp file, so the moc
// output included below is needed for the two of them.
QTEST_MAIN(TestAppRemote)
#include "tst_app_remote.moc"
