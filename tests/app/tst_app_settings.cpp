// The settings form over the real view model, account controller and
// keychain: what "完成" stores (and what closing without it does not), the
// rows that report the chat's state, the voice preview through the hub
// double, the revocation of always-allowed computers, the export request,
// and the About screen with its manual link.
#include "AccountControllerAdapter.h"
#include "BrivelVoicePreset.h"
#include "MobileAccountController.h"
#include "MobileViewModel.h"
#include "SettingsRig.h"
#include "SettingsScreenSupport.h"
#include "Presentations.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWheelEvent>

using namespace brivel;
using namespace brivel::test;

namespace {

// The form inside a stand-in for the chat screen that counts export requests.
const QByteArray formInHost = R"(
    import QtQuick
    import Brivel
    Item {
        id: host
        required property MobileViewModel model
        property int exports: 0
        function exportBackup() { exports += 1 }
        MobileSettingsForm { anchors.fill: parent; model: host.model; rootView: host }
    })";

// The form runs in the small QML host above instead of the app's window. The host is passed as the
// form's `rootView`, so an export request ends as a count in its `exports` property.
struct FormRig : SettingsRig {
    enum class Account { signedIn, signedOut };
    explicit FormRig(Account account = Account::signedIn)
    {
        // The host's `model` is a required property, filled when the host is created, so a
        // signed-out model has to be in place before the source is shown.
        if (account == Account::signedOut)
            makeSignedOutModel();
        showSource(formInHost);
        // No sheet exists in this rig, so the flag is raised by hand. Without it, a test that "完成"
        // lowers the flag could pass with the button doing nothing.
        model().setIsShowingSettings(true);
        settle();
    }
    // Hides the base's `model()`, which gives a pointer, and hands out a reference. The base has
    // to be named in the call, or this method would call itself.
    MobileViewModel &model() const { return *SettingsRig::model(); }
    // Opens the picker and chooses the option of that value.
    void pick(const QString &picker, const QString &value)
    {
        // Object names are built from the arguments: `pick("languagePicker", "English")` taps
        // `languagePickerBox`, which opens the list, then `option_English`.
        tap(picker + QStringLiteral("Box"));
        tap(QStringLiteral("option_") + value);
    }
    void toggle(const QString &name) { tap(name); }
    void done() { tap(QStringLiteral("settingsDoneButton")); }
};


// The settings sheet in the real window, the memory field in the middle of
// the page, and the wheel turned over the field.
struct WheelRig : ScreenRig {
    // The three pointers stay null until `open()` fills them, and the methods below use them
    // unchecked, so a test must verify `open()` first. The QML scene owns the items.
    QQuickItem *field = nullptr;
    QQuickItem *page = nullptr;  // the settings page's flickable
    QQuickItem *inner = nullptr; // the field's own flickable
    quint64 wheelTime = 1000;

    // Reports failure through its result because `QVERIFY` expands to a plain `return`, which does
    // not compile in a function returning bool. The caller wraps the call in `QVERIFY` instead.
    bool open(const QString &memory, QSize size)
    {
        startInChat();
        resizeWindow(window(), size);
        viewModel()->setCustomMemory(memory);
        viewModel()->setIsShowingSettings(true);
        QObject *sheet = presentations::findPopup(*this, QStringLiteral("settingsSheet"));
        if (!sheet || !QTest::qWaitFor([sheet] { return sheet->property("opened").toBool(); }))
            return false;
        field = waitForItem(QStringLiteral("memoryField"));
        QQuickItem *scroller = item(QStringLiteral("settingsScroller"));
        // The named item is a control around the flickable. Its `contentItem` is the object whose
        // `contentY` moves, and that is what the tests measure.
        page = scroller ? scroller->property("contentItem").value<QQuickItem *>() : nullptr;
        QList<QQuickItem *> below = field ? field->findChildren<QQuickItem *>() : QList<QQuickItem *>();
        below.prepend(field);
        for (QQuickItem *candidate : below) {
            // `inherits()` compares class names at run time, so no private Qt Quick header is
            // needed. The first match wins, and the field itself is tried before anything inside
            // it.
            if (candidate->inherits("QQuickFlickable")) {
                inner = candidate;
                break;
            }
        }
        return field && page && inner;
    }
    static qreal y(QQuickItem *flickable) { return flickable->property("contentY").toReal(); }
    static qreal end(QQuickItem *flickable)
    {
        // The largest `contentY` the flickable can rest at: 300 of content in a view 120 high ends
        // at 180. Content shorter than the view gives 0, never a negative end.
        return std::max(0.0, flickable->property("contentHeight").toReal() - flickable->height());
    }
    // The field's centre in the middle of the page's view.
    void centreField()
    {
        // This is the item that slides inside the flickable, not the flickable itself. A point
        // mapped to it does not depend on how far the page is scrolled now. With the field's
        // centre at 900 and a view 600 high, `contentY` becomes 600, held between 0 and the page's
        // end.
        QQuickItem *content = page->property("contentItem").value<QQuickItem *>();
        const QPointF centre = field->mapToItem(content, QPointF(field->width() / 2, field->height() / 2));
        page->setProperty("contentY", std::clamp(centre.y() - page->height() / 2, 0.0, end(page)));
        settle();
    }
    // One click of the wheel over the field's centre (negative: down), then
    // every movement it started runs to its end.
    void wheel(int delta)
    {
        // Worked out again for each click, because the page, and the field with it, may have moved
        // since the last one.
        const QPointF at = field->mapToScene(QPointF(field->width() / 2, field->height() / 2));
        // The pixel delta is left empty and only the angle delta is set, as a mouse wheel with
        // notches reports it. 120 is one notch.
        QWheelEvent event(at, window()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // A second apart, as a person turns the wheel.
        wheelTime += 1000;
        event.setTimestamp(wheelTime);
        QCoreApplication::sendEvent(window(), &event);
        // Either flickable may have taken the wheel, so both must be at rest. Otherwise the
        // positions the test reads next would be taken in the middle of a movement.
        QTRY_VERIFY(!page->property("moving").toBool() && !inner->property("moving").toBool());
        settle();
    }
};

} // namespace

// What the form changes is looked for in up to three places: the model, which follows at once,
// `rig.defaults` for the preferences, and `rig.workspace` for the memory text and its switch.
class TestAppSettings : public QObject {
    Q_OBJECT

private slots:
    void doneStoresEveryPreferenceAndCloses()
    {
        FormRig rig;
        rig.pick(QStringLiteral("languagePicker"), QStringLiteral("English"));
        rig.pick(QStringLiteral("voicePicker"), QStringLiteral("heart"));
        rig.toggle(QStringLiteral("autoReadSwitch"));
        rig.type(QStringLiteral("memoryTextArea"), QStringLiteral("我叫小林，回答请简短。"));
        // Each row took effect at once ...
        QCOMPARE(rig.model().responseLanguage(), QStringLiteral("English"));
        // `QCOMPARE` wants the same type on both sides, so the expected text is wrapped in an
        // optional. An absent voice would be `std::nullopt`, which differs from an empty string.
        QCOMPARE(rig.model().selectedVoiceIdentifier(), std::optional<QString>(QStringLiteral("heart")));
        QVERIFY(rig.model().autoReadReplies());
        QCOMPARE(rig.model().customMemory(), QStringLiteral("我叫小林，回答请简短。"));
        // ... but nothing is stored before "完成".
        QVERIFY(!rig.defaults.contains(MobileViewModel::responseLanguageKey));
        QVERIFY(!rig.defaults.contains(MobileViewModel::voiceIdentifierKey));
        QVERIFY(!rig.defaults.contains(MobileViewModel::autoReadRepliesKey));

        rig.done();
        QVERIFY(!rig.model().isShowingSettings());
        QCOMPARE(rig.defaults.string(MobileViewModel::responseLanguageKey), std::optional<QString>(QStringLiteral("English")));
        QCOMPARE(rig.defaults.string(MobileViewModel::voiceIdentifierKey), std::optional<QString>(QStringLiteral("heart")));
        QCOMPARE(rig.defaults.boolValue(MobileViewModel::autoReadRepliesKey), true);
        // The memory belongs to the workspace state and not to the preferences, so it is loaded
        // back from there.
        const MobileWorkspaceState saved = rig.workspace.load().value();
        QCOMPARE(saved.customMemory, QStringLiteral("我叫小林，回答请简短。"));
        QVERIFY(saved.memoryEnabled);
    }

    void doneWithTheMemorySwitchOffStoresItOff()
    {
        FormRig rig;
        // The tap below only flips the switch, so the test depends on the memory being on at the
        // start.
        QVERIFY(rig.model().memoryEnabled());
        rig.toggle(QStringLiteral("memorySwitch"));
        QVERIFY(!rig.model().memoryEnabled());
        // The field keeps its text but cannot be edited, drawn faded.
        QQuickItem *field = rig.find(QStringLiteral("memoryField"));
        QVERIFY(field);
        QVERIFY(!field->isEnabled());
        QCOMPARE(field->opacity(), 0.4);
        rig.done();
        QVERIFY(!rig.workspace.load().value().memoryEnabled);
    }

    // The wheel over the memory field moves the page, except while the
    // field holds more than it shows and can still move that way: then it
    // scrolls the field's text, and the page once the field is at its end.
    void theWheelOverTheMemoryFieldScrollsThePageUnlessTheFieldCanMove_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("minimum");
        QTest::newRow("empty, default window") << 0 << false;
        QTest::newRow("empty, smallest window") << 0 << true;
        QTest::newRow("12 lines, default window") << 12 << false;
        QTest::newRow("12 lines, smallest window") << 12 << true;
    }

    void theWheelOverTheMemoryFieldScrollsThePageUnlessTheFieldCanMove()
    {
        QFETCH(int, lines);
        QFETCH(bool, minimum);
        WheelRig rig;
        QStringList memory;
        for (int line = 1; line <= lines; ++line)
            memory.append(QStringLiteral("第 %1 行：回答请先给结论。").arg(line));
        // With no lines the join gives an empty string, which is the empty field of the first two
        // rows.
        QVERIFY(rig.open(memory.join(QLatin1Char('\n')), minimum ? minimumWindowSize(rig.window()) : defaultWindowSize()));
        // Twelve lines are more than the field shows; an empty field holds
        // nothing to scroll.
        QCOMPARE(WheelRig::end(rig.inner) > 0, lines > 10);

        // Down comes first on purpose of the trace: it leaves a long text at its end, so the
        // upward pass has that text to scroll back before the page may move.
        for (const int delta : {-120, 120}) {
            // The pass before has moved the page. Centring again puts the field back under the
            // wheel, with room to scroll either way where the page allows it.
            rig.centreField();
            bool pageMoved = false;
            // The limit only stops a field that never reaches its end. `pageMoved` is then still
            // false and the check after the loop fails.
            for (int click = 0; click < 60 && !pageMoved; ++click) {
                // Read before the wheel turns, since the position at that moment decides who
                // should take the click. Half a pixel of slack allows for fractional positions:
                // with the end at 180, 179.6 counts as there. An empty field is at both ends at
                // once, so its first click must move the page.
                const bool fieldAtEnd = delta < 0 ? WheelRig::y(rig.inner) >= WheelRig::end(rig.inner) - 0.5
                                                  : WheelRig::y(rig.inner) <= 0.5;
                const qreal pageBefore = WheelRig::y(rig.page);
                const qreal fieldBefore = WheelRig::y(rig.inner);
                rig.wheel(delta);
                const qreal pageAfter = WheelRig::y(rig.page);
                const qreal fieldAfter = WheelRig::y(rig.inner);
                const QString where = QStringLiteral("click %1 of %2: page %3 -> %4, field %5 -> %6 (end %7)")
                                          .arg(click).arg(delta).arg(pageBefore).arg(pageAfter)
                                          .arg(fieldBefore).arg(fieldAfter).arg(WheelRig::end(rig.inner));
                if (fieldAtEnd) {
                    // The field stays; the page moves the way of the wheel.
                    QVERIFY2(qFuzzyCompare(fieldAfter + 1, fieldBefore + 1), qPrintable(where));
                    // A negative delta turns the wheel down, which raises `contentY`; a positive
                    // one lowers it.
                    QVERIFY2(delta < 0 ? pageAfter > pageBefore : pageAfter < pageBefore, qPrintable(where));
                    pageMoved = true;
                } else {
                    // `qFuzzyCompare` is relative and does not work against 0, a common position
                    // here, so both sides are shifted by 1. The check also covers the click that
                    // brings the field to its end: whatever is left of that click must not reach
                    // the page, which moves only with the next one.
                    QVERIFY2(qFuzzyCompare(pageAfter + 1, pageBefore + 1), qPrintable(where));
                    QVERIFY2(delta < 0 ? fieldAfter > fieldBefore : fieldAfter < fieldBefore, qPrintable(where));
                }
            }
            QVERIFY(pageMoved);
        }
    }

    void aClearedVoiceRemovesItsKey()
    {
        FormRig rig;
        // Written straight to the store so that there is a key to remove. Without it the last
        // check would hold even if "完成" never touched the key.
        rig.defaults.setString(MobileViewModel::voiceIdentifierKey, QStringLiteral("yunxi"));
        rig.model().setSelectedVoiceIdentifier(std::nullopt);
        rig.settle();
        // No row is chosen for an absent voice.
        QCOMPARE(rig.valueOf(QStringLiteral("voicePickerBox"), "currentIndex").toInt(), -1);
        rig.done();
        QVERIFY(!rig.defaults.contains(MobileViewModel::voiceIdentifierKey));
    }

    void closingWithoutDoneStoresNothing()
    {
        FormRig rig;
        rig.pick(QStringLiteral("languagePicker"), QStringLiteral("日本語"));
        // Closes by lowering the model's flag, without the button. The choice stays in the running
        // model, and only the store is left as it was.
        rig.model().setIsShowingSettings(false);
        rig.settle();
        QCOMPARE(rig.model().responseLanguage(), QStringLiteral("日本語"));
        QVERIFY(!rig.defaults.contains(MobileViewModel::responseLanguageKey));
    }

    void theModeTakesEffectAtOnceAndIsNotStored()
    {
        FormRig rig;
        rig.pick(QStringLiteral("modePicker"), QStringLiteral("agent"));
        QCOMPARE(rig.model().mode(), MobileAnswerMode::agent);
        rig.done();
        // Reads the whole stored file, so the mode would be noticed under whatever key it was
        // written. `toString()` gives an empty string for other JSON types, so only text values
        // are searched.
        const QJsonObject stored = QJsonDocument::fromJson([&] {
            QFile file(rig.defaults.filePath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }()).object();
        for (const QString &key : stored.keys())
            QVERIFY2(!stored.value(key).toString().contains(QStringLiteral("agent")), qPrintable(key));
    }

    void theOverviewReportsTheComposerSwitches()
    {
        FormRig rig;
        QCOMPARE(rig.text(QStringLiteral("statusSummaryRow")), rig.model().statusSummary());
        QCOMPARE(rig.text(QStringLiteral("webSearchRow")), QStringLiteral("联网搜索已关闭"));
        // Set on the model and not through the form, so the new text shows that the row follows
        // the model while the form is open. The other row must not change with it.
        rig.model().setIsWebSearchEnabled(true);
        rig.settle();
        QCOMPARE(rig.text(QStringLiteral("webSearchRow")), QStringLiteral("联网搜索已开启"));
        QCOMPARE(rig.text(QStringLiteral("deepThinkingRow")), QStringLiteral("深度思考已关闭"));
    }

    void thePreviewSpeaksTheChosenVoiceAfreshOnEveryTap()
    {
        FormRig rig;
        QCOMPARE(rig.valueOf(QStringLiteral("previewVoiceButton"), "enabled").toBool(), true);
        QVERIFY(!rig.shows(QStringLiteral("connectComputerNote")));
        rig.pick(QStringLiteral("voicePicker"), QStringLiteral("heart"));
        rig.tap(QStringLiteral("previewVoiceButton"));
        rig.tap(QStringLiteral("previewVoiceButton"));
        // Requests reach the hub after the taps return, hence the wait. A preview kept from the
        // first tap would leave the count at 1.
        QTRY_COMPARE(rig.hub.speechBodies().size(), 2);
        for (const QJsonObject &body : rig.hub.speechBodies()) {
            QCOMPARE(body.value(QStringLiteral("text")).toString(), SettingsScreenSupport::previewText);
            QCOMPARE(body.value(QStringLiteral("voice")).toString(), hubVoice(BrivelVoicePreset::heart));
        }
        // Not stored: the preview used the picker's value before "完成".
        QVERIFY(!rig.defaults.contains(MobileViewModel::voiceIdentifierKey));
    }

    void signedOutThePreviewIsOffAndTheNoteSaysWhere()
    {
        FormRig rig(FormRig::Account::signedOut);
        QVERIFY(rig.shows(QStringLiteral("pairButton")));
        QCOMPARE(rig.valueOf(QStringLiteral("previewVoiceButton"), "enabled").toBool(), false);
        QCOMPARE(rig.text(QStringLiteral("connectComputerNote")), QStringLiteral("请先在“账户与设备”中连接电脑端"));
    }

    void revokingTrustedComputersEmptiesTheStoredList()
    {
        FormRig rig;
        MobileAccountController &account = *rig.model().accountController();
        QVERIFY(!rig.shows(QStringLiteral("revokeTrustedButton")));
        account.setTrustedAgentDeviceIDs({QUuid::createUuid(), QUuid::createUuid()});
        account.saveTrustedDevices();
        // The key is derived from the session, so it is asked for here instead of written out. The
        // rig's default account is signed in.
        const QString key = MobileAccountController::trustedDevicesKey(account.session()).value();
        QCOMPARE(rig.defaults.stringArray(key).value().size(), 2);
        rig.settle();
        QVERIFY(rig.shows(QStringLiteral("revokeTrustedNote")));

        rig.tap(QStringLiteral("revokeTrustedButton"));
        QVERIFY(account.trustedAgentDeviceIDs().isEmpty());
        // Revoking stores an empty list and keeps the key. An optional holding an empty list is
        // not equal to `std::nullopt`, so a removed key would fail here.
        QCOMPARE(rig.defaults.stringArray(key), std::optional<QStringList>(QStringList{}));
        QVERIFY(!rig.shows(QStringLiteral("revokeTrustedButton")));
        QVERIFY(!rig.shows(QStringLiteral("revokeTrustedNote")));
    }

    void exportAsksTheChatScreenForEveryConversation()
    {
        FormRig rig;
        rig.tap(QStringLiteral("exportAllButton"));
        QCOMPARE(rig.screen->property("exports").toInt(), 1);
    }

    void theAccountFormIsEmbeddedWithTheViewModelsSync()
    {
        FormRig rig;
        QVERIFY(rig.shows(QStringLiteral("accountSettingsView")));
        rig.tap(QStringLiteral("syncButton"));
        // The sync finishes later, and only the start of its status is compared, so whatever
        // follows "已同步" is free to vary.
        QTRY_VERIFY(rig.model().accountController()->syncStatus().startsWith(QStringLiteral("已同步")));
    }

    void theAboutScreenShowsSixStepsAndOpensTheManual()
    {
        FormRig rig;
        rig.tap(QStringLiteral("aboutLink"));
        QQuickItem *about = rig.waitFor(QStringLiteral("aboutView"));
        const QList<QQuickItem *> steps = SettingsRig::visibleItems(about, QStringLiteral("tutorialStep"));
        QCOMPARE(steps.size(), 6);
        for (int i = 0; i < steps.size(); ++i)
            QCOMPARE(steps.at(i)->property("number").toInt(), i + 1);
        QCOMPARE(SettingsRig::textIn(steps.at(4), QStringLiteral("tutorialTitle")), QStringLiteral("第 5 步 · 连接 Mac"));
        // Long details wrap instead of being cut.
        QQuickItem *detail = SettingsRig::descendant(steps.at(0), QStringLiteral("tutorialDetail"));
        // Both checks are needed: a text can wrap to several lines and still be cut at the last
        // one.
        QVERIFY(detail->property("lineCount").toInt() > 1);
        QVERIFY(!detail->property("truncated").toBool());

        rig.tap(QStringLiteral("manualLink"));
        QTRY_COMPARE(rig.opener.openedURLs.size(), 1);
        const QUrl manual = rig.opener.openedURLs.at(0);
        QCOMPARE(manual, SettingsScreenSupport::manualURL());
        // The comparison above holds for whatever `manualURL()` returns, so the scheme and
        // fragment are also held to fixed values.
        QCOMPARE(manual.scheme(), QStringLiteral("https"));
        QCOMPARE(manual.fragment(), QStringLiteral("manual"));

        rig.tap(QStringLiteral("navigationBack"));
        // The screen may take a moment to leave, hence the wait. The form's own button then shows
        // that going back left the settings open.
        QTRY_VERIFY(!rig.shows(QStringLiteral("aboutView")));
        QVERIFY(rig.shows(QStringLiteral("settingsDoneButton")));
    }

    void theCloudAPIScreenIsPushedAndItsChoiceShowsOnReturn()
    {
        FormRig rig;
        QCOMPARE(rig.text(QStringLiteral("answerSourceLine")),
                 QStringLiteral("当前回答来源：本地。API 密钥只保存在系统钥匙串。"));
        rig.tap(QStringLiteral("cloudAPILink"));
        rig.waitFor(QStringLiteral("cloudAPISettingsView"));
        QVERIFY(!rig.shows(QStringLiteral("doneButton")));
        rig.tap(QStringLiteral("segment_deepSeek"));
        rig.tap(QStringLiteral("navigationBack"));
        QTRY_VERIFY(!rig.shows(QStringLiteral("cloudAPISettingsView")));
        // The line changes without "完成" having been tapped: the source chosen on the pushed screen
        // takes effect at once.
        QCOMPARE(rig.text(QStringLiteral("answerSourceLine")),
                 QStringLiteral("当前回答来源：DeepSeek。API 密钥只保存在系统钥匙串。"));
    }
};

// The test class carries `Q_OBJECT` inside a .cpp file, so the moc output has to be included after
// the class; without it the program does not link.
QTEST_MAIN(TestAppSettings)
#include "tst_app_settings.moc"
