// Every sheet, cover and menu of the chat screen in its real presentation,
// in the default window and at the window's minimum size, with long
// content: each visible, enabled control must be inside the window or
// inside a scrollable area that can bring it in.
#include "ChatRig.h"
#include "Presentations.h"
#include "Reachability.h"

#include <QTest>

using namespace brivel;
using namespace brivel::test;

class TestAppPresentations : public QObject {
    Q_OBJECT

private slots:
    void everyControlCanBeReached_data()
    {
        QTest::addColumn<QString>("presentation");
        QTest::addColumn<bool>("minimum");
        const QList<QString> keys = presentations::table().keys();
        for (const QString &key : keys) {
            QTest::addRow("%s default", qPrintable(key)) << key << false;
            QTest::addRow("%s minimum", qPrintable(key)) << key << true;
        }
    }

    void everyControlCanBeReached()
    {
        QFETCH(QString, presentation);
        QFETCH(bool, minimum);
        ChatRig rig;
        QObject *popup = presentations::open(rig, presentation, minimum);
        QVERIFY2(popup, qPrintable(presentation));
        QCOMPARE(rig.window()->size(), minimum ? minimumWindowSize(rig.window()) : defaultWindowSize());
        // Rows of wrapped text settle over a few frames.
        resizeWindow(rig.window(), rig.window()->size());

        const QList<UnreachableControl> unreachable = unreachableControls(presentations::popupItem(popup));
        QVERIFY2(unreachable.isEmpty(), qPrintable(QStringLiteral("\n") + describe(unreachable)));
    }

    // The three choices (or the two and the note) stay in view without any
    // scrolling, however long the task's summary; the summary scrolls above
    // them to its end; a choice made at the smallest window is carried out.
    void theDeviceTaskChoicesStayInViewAboveAScrollingSummary_data()
    {
        QTest::addColumn<QString>("presentation");
        QTest::addColumn<bool>("minimum");
        QTest::addColumn<QString>("third"); // the always-allow button or the note instead
        for (const bool minimum : {false, true}) {
            const char *size = minimum ? "minimum" : "default";
            QTest::addRow("send_prompt %s", size) << "deviceTaskSheet" << minimum << "alwaysAllowButton";
            QTest::addRow("run_shortcut %s", size) << "deviceTaskSheet/run_shortcut" << minimum
                                                   << "deviceTaskAlwaysAsksNote";
        }
    }

    void theDeviceTaskChoicesStayInViewAboveAScrollingSummary()
    {
        QFETCH(QString, presentation);
        QFETCH(bool, minimum);
        QFETCH(QString, third);
        ChatRig rig;
        QObject *popup = presentations::open(rig, presentation, minimum);
        QVERIFY(popup);
        resizeWindow(rig.window(), rig.window()->size());
        QQuickItem *sheet = presentations::popupItem(popup);
        const QRectF window(0, 0, rig.window()->width(), rig.window()->height());
        const QRectF sheetBox = sheet->mapRectToScene(QRectF(0, 0, sheet->width(), sheet->height()));
        QVERIFY(window.contains(sheetBox));
        for (const QString &name : {QStringLiteral("rejectButton"), QStringLiteral("allowOnceButton"), third}) {
            QQuickItem *choice = ScreenRig::descendant(sheet, name);
            QVERIFY2(choice && choice->isVisible(), qPrintable(name));
            const QRectF box = choice->mapRectToScene(QRectF(0, 0, choice->width(), choice->height()));
            QVERIFY2(sheetBox.contains(box), qPrintable(name));
        }

        QQuickItem *scroller = ScreenRig::descendant(sheet, QStringLiteral("deviceTaskScroller"));
        QQuickItem *summary = ScreenRig::descendant(sheet, QStringLiteral("deviceTaskSummary"));
        QVERIFY(scroller && summary);
        QVERIFY(summary->property("text").toString().contains(presentations::longSummaryPrompt.left(500)));
        QQuickItem *content = scroller->property("contentItem").value<QQuickItem *>();
        const QRectF inContent = summary->mapRectToItem(content, QRectF(0, 0, summary->width(), summary->height()));
        QVERIFY(scroller->property("contentHeight").toReal() >= inContent.bottom());
        QVERIFY(scroller->property("interactive").toBool());

        rig.clickItem(ScreenRig::descendant(sheet, QStringLiteral("rejectButton")));
        QTRY_VERIFY(!rig.viewModel()->pendingDeviceTask());
        QTRY_VERIFY(!popup->property("visible").toBool());
    }
};

QTEST_MAIN(TestAppPresentations)
#include "tst_app_presentations.moc"
