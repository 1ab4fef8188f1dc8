// The chat behind a sheet and small faults of the look, in the real window:
// the chat stays drawn live behind an open sheet, a press while a sheet
// slides away opens it again, the history's half height shows
// conversations in the smallest window, the history kept while closed opens
// as a new one would and shows what changed meanwhile, and switches, the back control and
// picker values are drawn as the rest of the app.
#include "ChatRig.h"
#include "InView.h"
#include "Presentations.h"
#include "Reachability.h"

#include <QImage>
#include <QPointer>
#include <QQuickWindow>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {

MobileMessage answer(const QString &text)
{
    return MobileMessage{QUuid::createUuid(), MobileMessage::Role::assistant, text, Date::now(), std::nullopt};
}

int colourDistance(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

QImage grab(ScreenRig &rig)
{
    rig.settle();
    return rig.window()->grabWindow().convertToFormat(QImage::Format_ARGB32);
}

// Rows of the window's picture, inside `rect`, with a pixel near `colour`.
int inkRows(const QImage &image, const QRectF &rect, const QColor &colour)
{
    const qreal ratio = image.devicePixelRatio();
    const QRect pixels = QRectF(rect.topLeft() * ratio, rect.size() * ratio).toAlignedRect().intersected(image.rect());
    int rows = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            if (colourDistance(image.pixelColor(x, y), colour) < 90) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

int changedPixels(const QImage &a, const QImage &b)
{
    int changed = 0;
    for (int y = 0; y < qMin(a.height(), b.height()); ++y) {
        for (int x = 0; x < qMin(a.width(), b.width()); ++x)
            changed += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    }
    return changed;
}

QRectF sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

const QColor cyan = QColor::fromRgbF(0.196f, 0.678f, 0.902f);
const QColor blue = QColor::fromRgbF(0.0f, 0.478f, 1.0f);

} // namespace

class TestAppScreenFaults : public QObject {
    Q_OBJECT

private slots:
    // ---- the chat behind a sheet ---------------------------------------------------

    void anAnswerArrivingBehindAnOpenSheetIsDrawnAtOnce_data()
    {
        QTest::addColumn<QString>("presentation");
        QTest::newRow("history") << "historySheet";
        QTest::newRow("device task") << "deviceTaskSheet";
    }

    void anAnswerArrivingBehindAnOpenSheetIsDrawnAtOnce()
    {
        QFETCH(QString, presentation);
        ChatRig rig;
        QObject *popup = presentations::open(rig, presentation, false);
        QVERIFY(popup);
        QQuickItem *cover = rig.waitForItem(QStringLiteral("coveredChatScreen"));
        QVERIFY(cover);
        // The part of the chat above the sheet.
        const qreal sheetTop = sceneRect(presentations::popupItem(popup)).top();
        QVERIFY(sheetTop > 200);
        const QRect above(0, 0, rig.window()->width(), int(sheetTop) - 2);
        const QImage before = grab(rig).copy(above);
        QCOMPARE(changedPixels(grab(rig).copy(above), before), 0); // nothing moves by itself

        MobileViewModel *model = rig.viewModel();
        model->append(answer(presentations::repeated(QStringLiteral("新到的回答，一行又一行。"), 600)),
                      model->selectedConversationID());
        // Drawn while the sheet stays open: the list scrolls to it, and
        // much of what shows above the sheet changes (not a few pixels of
        // the text's smoothing).
        const int much = above.width() * above.height() / 10;
        QTRY_VERIFY_WITH_TIMEOUT(changedPixels(grab(rig).copy(above), before) > much, 10000);
        QVERIFY(popup->property("opened").toBool());
    }

    // ---- a press while a sheet slides away ---------------------------------------------

    void aPressWhileASheetClosesOpensItAgain()
    {
        ChatRig rig;
        rig.startInChat();
        QObject *sheet = presentations::findPopup(rig, QStringLiteral("historySheet"));
        QVERIFY(sheet);
        rig.click(QStringLiteral("historyButton"));
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), 5000);

        // Dismissed, and pressed again at once, while it is still sliding
        // away (no event has run in between).
        QTest::keyClick(rig.window(), Qt::Key_Escape);
        QVERIFY(!rig.viewModel()->isShowingHistory());
        QVERIFY(sheet->property("visible").toBool());
        QVERIFY(sheet->property("position").toReal() > 0.5);
        QQuickItem *button = rig.item(QStringLiteral("historyButton"));
        const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        QTest::mouseClick(rig.window(), Qt::LeftButton, Qt::NoModifier, centre);
        QVERIFY(rig.viewModel()->isShowingHistory());
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool() && sheet->property("position").toReal() == 1.0, 5000);
    }

    // ---- the history kept while closed -------------------------------------------------

    // The sheet makes the history before it is first opened and keeps it
    // while closed: the next opening shows what changed meanwhile, at the
    // top, with no row left pulled aside or holding the focus.
    void theHistoryKeptWhileClosedOpensAsNewAndFollowsChanges()
    {
        ChatRig rig;
        const QString kept = QStringLiteral("留着的对话");
        const QString pinned = QStringLiteral("要置顶的对话");
        const QString gone = QStringLiteral("要删除的对话");
        rig.storeConversations({fixtureConversation(pinned, {QStringLiteral("一")}, 30),
                                fixtureConversation(gone, {QStringLiteral("二")}, 20),
                                fixtureConversation(kept, {QStringLiteral("三")}, 10)});
        rig.startInChat();
        QObject *sheet = presentations::findPopup(rig, QStringLiteral("historySheet"));
        QVERIFY(sheet);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("screenItem").value<QQuickItem *>(), 10000);
        const QPointer<QQuickItem> made = sheet->property("screenItem").value<QQuickItem *>();
        auto rowOf = [&](const QString &title) -> QQuickItem * {
            for (QQuickItem *row : ScreenRig::descendants(made, QStringLiteral("conversationRow"))) {
                if (row->isVisible() && ScreenRig::descendant(row, QStringLiteral("conversationTitle"))
                                                ->property("text")
                                                .toString()
                                            == title)
                    return row;
            }
            return nullptr;
        };

        rig.viewModel()->setIsShowingHistory(true);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), 5000);
        // One row reached by the keyboard (its actions uncovered), another
        // pulled aside, the list scrolled.
        QQuickItem *focused = rowOf(kept);
        QVERIFY(focused);
        focused->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(focused->property("actionsOpen").toBool());
        QQuickItem *pulled = rowOf(pinned);
        QVERIFY(pulled);
        pulled->setProperty("offset", -pulled->property("actionsWidth").toReal());
        QQuickItem *scroller = nullptr;
        for (QQuickItem *at = focused->parentItem(); at && !scroller; at = at->parentItem()) {
            if (at->inherits("QQuickFlickable"))
                scroller = at;
        }
        QVERIFY(scroller);
        scroller->setProperty("contentY", 40);

        rig.viewModel()->setIsShowingHistory(false);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), 5000);
        const MobileViewModel *model = rig.viewModel();
        auto idOf = [&](const QString &title) {
            for (const MobileConversation &c : model->conversations()) {
                if (c.title == title)
                    return c.id;
            }
            return QUuid();
        };
        rig.viewModel()->togglePin(idOf(pinned));
        rig.viewModel()->deleteConversation(idOf(gone));
        // Closed, it does no row work for what changed: that waits for the
        // next showing (a sync of many conversations arriving behind a chat
        // being scrolled made 48 rows in one frame).
        rig.settle();
        QCOMPARE(ScreenRig::descendants(made, QStringLiteral("conversationRow")).size(), 3);

        rig.viewModel()->setIsShowingHistory(true);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), 5000);
        QCOMPARE(sheet->property("screenItem").value<QQuickItem *>(), made.data());
        rig.settle();
        QStringList titles;
        for (QQuickItem *row : ScreenRig::descendants(made, QStringLiteral("conversationRow"))) {
            if (row->isVisible())
                titles << ScreenRig::descendant(row, QStringLiteral("conversationTitle"))->property("text").toString();
            QCOMPARE(row->property("offset").toReal(), 0.0);
            QCOMPARE(ScreenRig::descendant(row, QStringLiteral("rowFace"))->x(), 0.0);
            QVERIFY(!row->hasFocus());
        }
        QCOMPARE(titles.value(0), pinned);
        QVERIFY(titles.contains(kept));
        QVERIFY(!titles.contains(gone));
        QVERIFY(ScreenRig::descendant(rowOf(pinned), QStringLiteral("pinnedMark"))->isVisible());
        QCOMPARE(scroller->property("contentY").toReal(), 0.0);
    }

    // ---- the history's half height ------------------------------------------------------

    void theHistorysHalfHeightShowsConversationsInTheSmallestWindow()
    {
        ChatRig rig;
        QObject *sheet = presentations::open(rig, QStringLiteral("historySheet"), true);
        QVERIFY(sheet);
        QVERIFY(!sheet->property("grown").toBool());
        rig.settle();
        int shown = 0;
        for (QQuickItem *row : ScreenRig::descendants(rig.window()->contentItem(), QStringLiteral("conversationRow"))) {
            if (row->isVisible() && outOfView(row).isEmpty())
                ++shown;
        }
        QVERIFY2(shown >= 1, qPrintable(QString::number(shown)));
    }

    // ---- the look ---------------------------------------------------------------------------

    void aSwitchThatIsOnIsTheAppsCyan()
    {
        ChatRig rig;
        rig.startInChat();
        rig.viewModel()->setAutoReadReplies(true);
        rig.viewModel()->setIsShowingSettings(true);
        QQuickItem *toggle = rig.waitForItem(QStringLiteral("autoReadSwitch"));
        QObject *sheet = presentations::findPopup(rig, QStringLiteral("settingsSheet"));
        QTRY_VERIFY(sheet->property("opened").toBool());
        rig.scrollIntoView(toggle);
        QVERIFY(toggle->property("checked").toBool());
        QQuickItem *indicator = toggle->property("indicator").value<QQuickItem *>();
        QVERIFY(indicator);
        // The track at its left end, clear of the knob on the right.
        const QRectF track = sceneRect(indicator);
        const QImage image = grab(rig);
        const qreal ratio = image.devicePixelRatio();
        const QColor seen = image.pixelColor((QPointF(track.left() + 6, track.center().y()) * ratio).toPoint());
        QVERIFY2(colourDistance(seen, cyan) < 40, qPrintable(seen.name()));
    }

    void theBackChevronIsAsTallAsItsLabel()
    {
        ChatRig rig;
        rig.startInChat();
        rig.viewModel()->setIsShowingSettings(true);
        rig.click(QStringLiteral("cloudAPILink"));
        rig.waitForItem(QStringLiteral("navigationBack"));
        QQuickItem *stack = rig.item(QStringLiteral("settingsForm"));
        QTRY_VERIFY(!stack->property("busy").toBool());
        QQuickItem *chevron = rig.item(QStringLiteral("navigationBackChevron"));
        QQuickItem *label = rig.item(QStringLiteral("navigationBackLabel"));
        QVERIFY(chevron && label);
        const QImage image = grab(rig);
        const int chevronRows = inkRows(image, sceneRect(chevron), blue);
        const int labelRows = inkRows(image, sceneRect(label), blue);
        QVERIFY(labelRows > 8);
        QVERIFY2(chevronRows * 10 >= labelRows * 7, qPrintable(QStringLiteral("%1 rows beside %2").arg(chevronRows).arg(labelRows)));
    }

    void thePickersShowTheirValuesAtOneSize()
    {
        ChatRig rig;
        rig.startInChat();
        rig.viewModel()->setIsShowingSettings(true);
        const qreal formValue = rig.waitForItem(QStringLiteral("modePickerValue"))->property("font").value<QFont>().pixelSize();
        QVERIFY(formValue > 0);
        rig.viewModel()->setIsShowingSettings(false);
        rig.item(QStringLiteral("rootView"))->setProperty("isShowingComputerControl", true);
        QQuickItem *computers = rig.waitForItem(QStringLiteral("computerPicker"));
        QQuickItem *value = computers->property("contentItem").value<QQuickItem *>();
        QVERIFY(value);
        QCOMPARE(value->property("font").value<QFont>().pixelSize(), formValue);
    }
};

QTEST_MAIN(TestAppScreenFaults)
#include "tst_app_screen_faults.moc"
