// How the screens are drawn, checked on the rendered window: spinners that
// show at their small sizes, icons in the middle of their capsule, text of
// any script in a real glyph, the chat bar and the answer actions at the
// narrowest window, the history sheet's large height, attachment names on
// one line, and segments of one width.
#include "AppFonts.h"
#include "ChatRig.h"
#include "HubDouble.h"
#include "MobileViewModel.h"

#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include <algorithm>

using namespace brivel;
using namespace brivel::test;

namespace {

// Gives each message a fresh id and the current time. Leaving attachmentNames out gives nullopt,
// which is not the same value as an empty list.
MobileMessage message(MobileMessage::Role role, const QString &text,
                      std::optional<QStringList> attachmentNames = std::nullopt)
{
    return MobileMessage{QUuid::createUuid(), role, text, Date::now(), std::move(attachmentNames)};
}

// The item's rectangle in the window's pixels.
QRect pixelRect(QQuickItem *item)
{
    // Items are laid out in logical units while a grabbed window is in device pixels. At a ratio
    // of 2 an item at x 10 with width 20 covers pixel columns 20 to 59. toAlignedRect rounds
    // outwards, so a partly covered pixel counts as the item's.
    const qreal ratio = item->window()->effectiveDevicePixelRatio();
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return QRectF(scene.topLeft() * ratio, scene.size() * ratio).toAlignedRect();
}

// Pixels inside the item that stand out from the colour at its corner.
int inkInside(QQuickItem *item)
{
    // Grabs a new frame on every call, so a retrying check such as QTRY_VERIFY2 measures the
    // current picture each time.
    const QImage image = item->window()->grabWindow().convertToFormat(QImage::Format_ARGB32);
    // Clipped to the image, since pixelColor must not be asked for a point outside it. An item
    // wholly outside the window has no ink.
    const QRect rect = pixelRect(item).intersected(image.rect());
    if (rect.isEmpty())
        return 0;
    // The item's top left pixel stands for the background, so it must be a spot where the item
    // draws nothing.
    const QColor ground = image.pixelColor(rect.topLeft());
    int ink = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are added up. On white, a grey of 230 differs by 75
            // and counts as ink; a grey of 240 differs by 45 and does not, which leaves out faint
            // edges.
            if (qAbs(c.red() - ground.red()) + qAbs(c.green() - ground.green()) + qAbs(c.blue() - ground.blue()) > 60)
                ++ink;
        }
    }
    return ink;
}

// How far the near-white pixels in the band across the middle of a capsule
// lie from its centre, sideways, in the window's pixels (the band keeps the
// light ground around the capsule's round ends out).
qreal whiteOffsetFromCentre(QQuickItem *item)
{
    // Converted to a known format like the picture in inkInside; the result is in window pixels,
    // not in logical units.
    const QImage image = item->window()->grabWindow().convertToFormat(QImage::Format_ARGB32);
    const QRect whole = pixelRect(item).intersected(image.rect());
    // Keeps about ten rows around the middle. For a capsule 40 pixels high, 40 / 2 - 5 = 15 rows
    // go at the top and at the bottom, which leaves 10. Two columns are cut off at either side as
    // well.
    const QRect rect = whole.adjusted(2, whole.height() / 2 - 5, -2, -(whole.height() / 2 - 5));
    double sumX = 0;
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 235 && c.green() > 235 && c.blue() > 235) {
                sumX += x;
                ++count;
            }
        }
    }
    // With hardly any white there is no icon to measure. The huge value fails the caller's
    // tolerance, and the division below never sees a count of zero.
    if (count < 10)
        return 1e6;
    // Half a pixel is added because column x spans x to x + 1. White in columns 18 to 21 of a
    // capsule 40 wide starting at 0 averages 19.5, plus 0.5 is 20, equal to the centre, so the
    // offset is 0. A positive result means the icon sits too far right.
    return sumX / count + 0.5 - QRectF(whole).center().x();
}

// The glyphs of `text` set in the app's font with the system's fallbacks
// that are the "missing glyph" (a box).
int missingGlyphs(const QString &text)
{
    // Naming only the app's family leaves the choice of fallback fonts to Qt, as for text the app
    // draws in that family.
    QFont font(brivel::fonts::appFontFamily);
    font.setPixelSize(17);
    QTextLayout layout(text, font);
    layout.beginLayout();
    // The loop has no body: it ends when createLine returns an invalid line, that is, when no text
    // is left to lay out.
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    int missing = 0;
    // The layout gives separate runs for the separate fonts it used, so glyphs from fallback fonts
    // are looked at too.
    for (const QGlyphRun &run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes()) {
            // Index 0 is the "missing glyph" in TrueType and OpenType fonts, whichever font the
            // run came from.
            if (glyph == 0)
                ++missing;
        }
    }
    return missing;
}

// The colour difference of two pixels, summed over the three channels.
int colourDistance(const QColor &a, const QColor &b)
{
    // Ranges from 0 for equal colours to 765 for black against white; alpha is not looked at.
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

// The plain sum of the channels, 0 to 765, so a limit for an average of 235 per channel is written
// as 3 * 235 = 705.
int lightness(const QColor &c) { return c.red() + c.green() + c.blue(); }

// Each round draws one frame and then runs the pending events, so changes that need several passes
// of layout and drawing can settle. It does not wait for an animation to end; tests that depend on
// one poll a property for it.
void renderFrames(QQuickWindow *window, int frames = 6)
{
    for (int i = 0; i < frames; ++i) {
        window->grabWindow();
        QCoreApplication::processEvents();
    }
}

// The chat screen with one answered question, in a window `width` wide.
void startWithAnAnswer(ChatRig &rig, int width)
{
    // Stored before the app starts, so that the start finds it. The question is row 0 of the
    // message list and the answer row 1.
    rig.storeConversations({fixtureConversation(QStringLiteral("番茄炒蛋怎么做"),
                                                {QStringLiteral("番茄炒蛋怎么做才好吃？"),
                                                 QStringLiteral("先把鸡蛋炒到七成熟盛出，再炒番茄出汁。")},
                                                5)});
    rig.startInChat();
    // The window is resized once the chat screen is there, and the frames drawn at the end let the
    // new width reach the rows before a caller measures them.
    rig.window()->resize(width, 844);
    rig.waitForItem(QStringLiteral("messageList"));
    renderFrames(rig.window());
}

} // namespace

// The tests on screens each build their own ChatRig, put the view model into the wanted state,
// mostly by its setters, and then measure item geometry or the pixels of the grabbed window. The
// glyph and emoji tests need no window and draw or lay out text directly. Functions ending in
// _data supply the rows for the test of the same name.
class TestAppLook : public QObject {
    Q_OBJECT

private slots:
    // ---- spinners ------------------------------------------------------------

    void aSpinnerShowsAndTurnsAtItsSmallSize_data()
    {
        // "where" picks the way to the screen and "spinner" is the object name looked up there.
        // Any value other than "thinking" and "testing" takes the pairing branch.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("spinner");
        QTest::newRow("thinking row") << "thinking" << "typingSpinner";
        QTest::newRow("connection test") << "testing" << "testingSpinner";
        QTest::newRow("pairing button") << "pairing" << "pairProgress";
    }

    void aSpinnerShowsAndTurnsAtItsSmallSize()
    {
        QFETCH(QString, where);
        QFETCH(QString, spinner);
        ChatRig rig;
        if (where == QLatin1String("thinking")) {
            startWithAnAnswer(rig, 390);
            MobileViewModel *model = rig.viewModel();
            model->append(message(MobileMessage::Role::user, QStringLiteral("那周日呢？")), model->selectedConversationID());
            // Set directly rather than by sending a question, so the thinking row shows with no
            // real answer under way that could end it.
            model->setIsGenerating(true);
        } else if (where == QLatin1String("testing")) {
            rig.startInChat();
            rig.viewModel()->selectCloudProvider(MobileCloudAIProvider::deepSeek);
            // The test state is set before the sheet is opened, so the spinner belongs to the
            // sheet's first picture and no real connection test has to be running.
            rig.viewModel()->setIsTestingCloudAPI(true);
            rig.click(QStringLiteral("cloudAPIButton"));
        } else {
            rig.start();
            rig.passLaunch();
            // Must come before the form is sent: the hub keeps its reply back, so the pairing
            // stays in progress while the spinner is measured.
            rig.hub.holdNext(HubDouble::Route::Redeem);
            rig.pairThroughForm();
        }
        QQuickItem *item = rig.waitForItem(spinner);
        QVERIFY(item);
        renderFrames(item->window());
        // The limit is in logical units and guards the premise of the test, that the spinner is
        // drawn at a small size.
        QVERIFY2(item->width() <= 24 && item->height() <= 24, qPrintable(QString::number(item->width())));
        // A visible wheel, not an empty square: at 20 points its spokes
        // cover well over a hundred pixels.
        // (A sheet may still be sliding in.)
        QTRY_VERIFY2(inkInside(item) > 40, qPrintable(QString::number(inkInside(item))));
        // Ink alone would also be there for a wheel standing still.
        QVERIFY(item->property("spinning").toBool());
        // Lets the held pairing reply go before the rig is torn down; the other two rows have held
        // nothing.
        rig.hub.releaseAll();
    }

    // ---- the composer's send and stop ---------------------------------------

    void sendAndStopIconsSitInTheMiddleOfTheirCapsule_data()
    {
        QTest::addColumn<bool>("generating");
        QTest::newRow("send") << false;
        QTest::newRow("stop") << true;
    }

    void sendAndStopIconsSitInTheMiddleOfTheirCapsule()
    {
        QFETCH(bool, generating);
        ChatRig rig;
        rig.startInChat();
        rig.viewModel()->setDraft(QStringLiteral("你好"));
        rig.viewModel()->setIsGenerating(generating);
        // The composer shows one button or the other depending on the generating state, so waiting
        // by name also checks that the right one came up.
        QQuickItem *button = rig.waitForItem(generating ? QStringLiteral("stopButton") : QStringLiteral("sendButton"));
        renderFrames(button->window());
        const qreal offset = whiteOffsetFromCentre(button);
        // The tolerance is in window pixels and applies to both sides. A capsule without a white
        // icon gives 1e6 and fails here too.
        QVERIFY2(qAbs(offset) <= 1.5, qPrintable(QString::number(offset)));
    }

    // ---- text of any script ---------------------------------------------------

    void everyScriptAnAnswerMayHoldHasGlyphs_data()
    {
        QTest::addColumn<QString>("text");
        // The heart at the end is two code points, the heart itself and the variation selector
        // that asks for the emoji form, so the selector must not leave a box either.
        QTest::newRow("emoji") << QStringLiteral("好的😀👍🎉🚀❤️");
        QTest::newRow("Thai") << QStringLiteral("สวัสดีครับ ภาษาไทย ก่อน น้ำ");
        QTest::newRow("Latin, accents") << QStringLiteral("Tiếng Việt, Ça va, Straße");
        QTest::newRow("Greek and Cyrillic") << QStringLiteral("Ελληνικά Русский");
        QTest::newRow("Arabic") << QStringLiteral("مرحبا بالعالم");
        QTest::newRow("Hebrew") << QStringLiteral("שלום עולם");
        QTest::newRow("Devanagari") << QStringLiteral("नमस्ते दुनिया");
        QTest::newRow("Korean and Japanese") << QStringLiteral("안녕하세요 こんにちは カタカナ");
        QTest::newRow("Khmer, Lao, Myanmar") << QStringLiteral("សួស្តី ສະບາຍດີ မင်္ဂလာပါ");
    }

    void everyScriptAnAnswerMayHoldHasGlyphs()
    {
        QFETCH(QString, text);
        // Depends on the fonts installed where the test runs: one character that no font covers
        // makes the count nonzero.
        QCOMPARE(missingGlyphs(text), 0);
    }

    void anEmojiIsDrawnInColour_data()
    {
        QTest::addColumn<QString>("emoji");
        QTest::newRow("face") << QStringLiteral("😀");
        QTest::newRow("thumbs up") << QStringLiteral("👍");
        QTest::newRow("heart") << QStringLiteral("❤️");
        QTest::newRow("star") << QStringLiteral("⭐");
    }

    void anEmojiIsDrawnInColour()
    {
        QFETCH(QString, emoji);
        // Comes before the font is built and the text is drawn, so that the app's font setup is in
        // force for the drawing.
        brivel::fonts::applyAppFont();
        QFont font(brivel::fonts::appFontFamily);
        font.setPixelSize(40);
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            // The inner scope ends the painter before the pixels are read below.
            QPainter painter(&image);
            painter.setFont(font);
            // With a black pen on white, an emoji drawn as a plain outline comes out in black and
            // grey.
            painter.setPen(Qt::black);
            painter.drawText(image.rect(), Qt::AlignCenter, emoji);
        }
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The spread between the strongest and the weakest channel tells colour from grey:
                // (255, 200, 60) has a spread of 195, while any grey has 0, however dark it is.
                if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80)
                    ++coloured;
            }
        }
        // Out of 64 x 64 = 4096 pixels, enough that a few stray tinted ones at the edges do not
        // pass for a coloured emoji.
        QVERIFY2(coloured > 100, qPrintable(QString::number(coloured)));
    }

    // ---- the narrowest window -------------------------------------------------

    void atTheNarrowestWindowTheBarKeepsEveryButtonApart_data()
    {
        // The provider travels as an int and is cast back to the enum in the test.
        QTest::addColumn<int>("provider");
        QTest::newRow("local") << int(MobileCloudAIProvider::local);
        QTest::newRow("DeepSeek") << int(MobileCloudAIProvider::deepSeek);
    }

    void atTheNarrowestWindowTheBarKeepsEveryButtonApart()
    {
        QFETCH(int, provider);
        ChatRig rig;
        rig.startInChat();
        // Both kinds of provider are tried because the choice can change what the bar has to fit
        // in.
        rig.viewModel()->selectCloudProvider(MobileCloudAIProvider(provider));
        rig.window()->resize(320, 844);
        renderFrames(rig.window());
        QQuickItem *history = rig.waitForItem(QStringLiteral("historyButton"));
        // The right edge of the history button in scene coordinates, the same system the entries'
        // rectangles are mapped to below.
        const qreal historyRight = history->mapToScene(QPointF(history->width(), 0)).x();
        for (const char *name : {"cloudAPIButton", "computerControlButton", "localRunBadge", "settingsButton"}) {
            QQuickItem *entry = rig.item(QString::fromLatin1(name));
            QVERIFY2(entry, name);
            const QRectF rect = entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height()));
            // At least 4 units must stay free. With a history button ending at 60, an entry may
            // start at 64 but not at 63.
            QVERIFY2(rect.left() >= historyRight + 4, name);
            QVERIFY2(rect.right() <= 320, name);
            // Never squeezed below what its content needs.
            QVERIFY2(entry->width() + 0.5 >= entry->implicitWidth(), name);
        }
        // Clicks reach the history button.
        rig.clickItem(history);
        // Geometry alone would not show an item lying over the button and taking its clicks; the
        // changed state shows that the click arrived.
        QVERIFY(rig.viewModel()->isShowingHistory());
    }

    void atTheNarrowestWindowTheAnswerActionsAreWhole()
    {
        ChatRig rig;
        startWithAnAnswer(rig, 320);
        // Row 0 is the question; the actions are looked up inside the answer's own row, not in the
        // whole window.
        QQuickItem *row = rig.row(1);
        QVERIFY(row);
        renderFrames(rig.window());
        QQuickItem *bubble = ScreenRig::descendant(row, QStringLiteral("messageBubble"));
        const QRectF bubbleRect = bubble->mapRectToScene(QRectF(0, 0, bubble->width(), bubble->height()));
        for (const char *name : {"readAloudButton", "shareButton", "regenerateButton"}) {
            QQuickItem *action = ScreenRig::descendant(row, QString::fromLatin1(name));
            // Checks the pointer first, so a missing action fails with its name instead of being
            // dereferenced.
            QVERIFY2(action && action->isVisible(), name);
            // The half unit allows for rounding; anything narrower means the label or icon has
            // been squeezed.
            QVERIFY2(action->width() + 0.5 >= action->implicitWidth(), name);
            const QRectF rect = action->mapRectToScene(QRectF(0, 0, action->width(), action->height()));
            // Both rectangles are in scene coordinates, so an action that sticks out of the bubble
            // on any side fails.
            QVERIFY2(bubbleRect.contains(rect), name);
        }
    }

    // ---- bars and menus --------------------------------------------------------

    // "‹ 返回" is the label alone on the bar: no box behind it.
    void theBackControlOfAPushedPageHasNoBox()
    {
        ChatRig rig;
        rig.startInChat();
        // The sheet is opened through the view model, and the page is then pushed by a real click,
        // which is what brings up the back control.
        rig.viewModel()->setIsShowingSettings(true);
        rig.click(QStringLiteral("cloudAPILink"));
        QQuickItem *back = rig.waitForItem(QStringLiteral("navigationBack"));
        QObject *sheet = rig.item(QStringLiteral("rootView"))->property("settingsSheet").value<QObject *>();
        // Two animations have to end before the picture is taken: the sheet's opening here and the
        // page's sliding in below. A frame taken midway would show the control over other colours.
        QTRY_VERIFY(sheet->property("opened").toBool());
        // The page has finished sliding in.
        QQuickItem *stack = rig.item(QStringLiteral("settingsForm"));
        QVERIFY(stack);
        QTRY_VERIFY(!stack->property("busy").toBool());
        renderFrames(rig.window());
        const QImage image = rig.window()->grabWindow().convertToFormat(QImage::Format_ARGB32);
        // Taken after the slide has ended, as the rectangle would otherwise belong to a place the
        // control has already left.
        const QRect box = pixelRect(back);
        // Inside the control's corners, and the bar just beside it.
        const QColor bar = image.pixelColor(box.right() + 3, box.center().y());
        // The points lie two pixels inside each corner, where a box behind the label would show
        // but the label itself is not expected. Moving in from the edge keeps blended edge pixels
        // out of the comparison.
        for (const QPoint &corner : {box.topLeft() + QPoint(2, 2), box.bottomLeft() + QPoint(2, -2),
                                     box.topRight() + QPoint(-2, 2), box.bottomRight() + QPoint(-2, -2)}) {
            const QColor inside = image.pixelColor(corner);
            // A sum of 6 allows about two steps per channel, enough for rounding in the blending
            // but not for a visible box.
            QVERIFY2(colourDistance(inside, bar) <= 6,
                     qPrintable(QStringLiteral("%1 inside, %2 beside").arg(inside.name(), bar.name())));
        }
    }

    // The attach and mode menus are drawn in the shared look: rounded
    // corners, the light material with no dark frame, a soft shadow.
    void theComposerMenusAreDrawnInTheSharedLook_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("menu");
        QTest::newRow("attach") << QStringLiteral("attachMenuButton") << QStringLiteral("attachMenu");
        QTest::newRow("mode") << QStringLiteral("modeMenuButton") << QStringLiteral("modeMenu");
    }

    void theComposerMenusAreDrawnInTheSharedLook()
    {
        QFETCH(QString, button);
        QFETCH(QString, menu);
        ChatRig rig;
        rig.startInChat();
        rig.waitForItem(QStringLiteral("welcomePanel"));
        rig.click(button);
        // A popup is a QObject and not an item, so it is searched for among the window's object
        // children; the part that is drawn is its background item.
        QObject *popup = rig.window()->findChild<QObject *>(menu);
        QVERIFY(popup);
        // "opened" turns true only after the enter transition, so the pixels below are not those
        // of a menu still fading in.
        QTRY_VERIFY(popup->property("opened").toBool());
        QQuickItem *background = popup->property("background").value<QQuickItem *>();
        QVERIFY(background);
        renderFrames(rig.window());
        const QImage image = rig.window()->grabWindow().convertToFormat(QImage::Format_ARGB32);
        const QRect box = pixelRect(background);
        // Ten pixels in from the left edge at half height, which serves as the menu's own colour
        // for the checks that follow.
        const QColor fill = image.pixelColor(box.left() + 10, box.center().y());
        auto at = [&](int x, int y) { return image.pixelColor(x, y); };
        // All five samples go into one text, so whichever check fails prints the whole set of
        // colours.
        const QString where = QStringLiteral("fill %1, edge %2, corner %3, beside %4, away %5")
                                  .arg(fill.name(), at(box.left(), box.center().y()).name(),
                                       at(box.left(), box.top()).name(), at(box.right() + 3, box.center().y()).name(),
                                       at(box.right() + 30, box.center().y()).name());
        // Light, with no dark line along its edge.
        QVERIFY2(lightness(fill) >= 3 * 235, qPrintable(where));
        // A dark frame would show here: an edge of (200, 200, 200) on a fill of (250, 250, 250) is
        // 150 away, far over 24. The middle of the left side is used because the rounded corners
        // do not reach it.
        QVERIFY2(colourDistance(at(box.left(), box.center().y()), fill) <= 24, qPrintable(where));
        // The same check on the top edge, again at its middle.
        QVERIFY2(colourDistance(at(box.center().x(), box.top()), fill) <= 24, qPrintable(where));
        // The corner lies outside the rounded shape.
        QVERIFY2(colourDistance(at(box.left(), box.top()), fill) > 12, qPrintable(where));
        // Beside it a shadow, darker than the screen farther off.
        QVERIFY2(lightness(at(box.right() + 3, box.center().y())) + 8 < lightness(at(box.right() + 30, box.center().y())),
                 qPrintable(where));
    }

    // ---- sheets, bubbles, segments ---------------------------------------------

    void theHistorySheetGrowsToItsLargeHeightAndBack()
    {
        ChatRig rig;
        rig.startInChat();
        rig.click(QStringLiteral("historyButton"));
        QQuickItem *content = rig.waitForItem(QStringLiteral("historySheet"));
        QQuickItem *grabber = rig.waitForItem(QStringLiteral("sheetGrabber"));
        // The sheet object is read from a property of the root view, since its position is needed
        // as well as its content item.
        auto *sheet = rig.item(QStringLiteral("rootView"))->property("historySheet").value<QObject *>();
        QVERIFY(sheet);
        // Position 1 means the sheet has slid in fully. Heights and click points taken before that
        // would be those of a moving sheet.
        QTRY_COMPARE(sheet->property("position").toReal(), 1.0);
        const qreal windowHeight = rig.window()->height();
        QVERIFY(content->height() > 0);
        // The first height is at most half the window; the extra unit allows for rounding.
        QVERIFY(content->height() <= windowHeight / 2 + 1);

        rig.clickItem(grabber);
        // The large height may leave up to 40 units free at the top, so the check does not depend
        // on the exact margin.
        QTRY_VERIFY(content->height() >= windowHeight - 40);
        QVERIFY(rig.viewModel()->isShowingHistory());
        // The height can change before the grabber has arrived at the top. The next click is aimed
        // at the grabber's place at that moment, so the test waits for it to get there.
        QTRY_VERIFY(grabber->mapToScene(QPointF(0, 0)).y() <= 12);
        rig.clickItem(grabber);
        QTRY_VERIFY(content->height() <= windowHeight / 2 + 1);

        // A drag upwards on the grabber also takes it to the large height.
        QTRY_VERIFY(grabber->mapToScene(QPointF(0, 0)).y() >= windowHeight / 2 - 1);
        // Read after the sheet is back at half height; the whole drag is reckoned from this one
        // point in window coordinates.
        const QPoint from = grabber->mapToScene(QPointF(grabber->width() / 2, grabber->height() / 2)).toPoint();
        // The drag is sent as a press, eight moves of 12 units and a release, rather than one
        // jump, so that the handler sees a movement under way.
        QTest::mousePress(rig.window(), Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(rig.window(), from - QPoint(0, step * 12));
        // Released at the point of the last move, 8 * 12 = 96 units above the press.
        QTest::mouseRelease(rig.window(), Qt::LeftButton, Qt::NoModifier, from - QPoint(0, 96));
        QTRY_VERIFY(content->height() >= windowHeight - 40);
        // The upward drag must resize the sheet and not close it.
        QVERIFY(rig.viewModel()->isShowingHistory());
    }

    void anAttachmentNameInABubbleStaysOnOneLine()
    {
        ChatRig rig;
        rig.startInChat();
        MobileViewModel *model = rig.viewModel();
        // Chosen much longer than the bubble is wide, so it would wrap if the name were allowed
        // more than one line.
        const QString longName = QStringLiteral("二〇二六年第四季度华东区销售数据与门店客流统计（最终修订版）.csv");
        // The short name comes first and the long one second; the checks on names[0] and names[1]
        // rely on this order.
        model->append(message(MobileMessage::Role::user, QStringLiteral("看看这两个文件"),
                              QStringList{QStringLiteral("照片-1.jpg"), longName}),
                      model->selectedConversationID());
        rig.waitForItem(QStringLiteral("messageList"));
        QQuickItem *row = rig.row(0);
        QVERIFY(row);
        renderFrames(rig.window());
        const QList<QQuickItem *> names = ScreenRig::descendants(row, QStringLiteral("attachmentName"));
        QCOMPARE(names.size(), 2);
        // Without this, two names of height zero would pass the comparison below.
        QVERIFY(names[0]->height() > 0);
        // The short name fits on one line and so gives the height of a line; a wrapped long name
        // would be taller.
        QCOMPARE(names[1]->height(), names[0]->height());
        QQuickItem *bubble = ScreenRig::descendant(row, QStringLiteral("messageBubble"));
        const QRectF bubbleRect = bubble->mapRectToScene(QRectF(0, 0, bubble->width(), bubble->height()));
        // One line alone is not enough: the long name must also end inside the bubble instead of
        // running out of it.
        QVERIFY(bubbleRect.contains(names[1]->mapRectToScene(QRectF(0, 0, names[1]->width(), names[1]->height()))));
    }

    void providerSegmentsShareTheWidthEqually_data()
    {
        // Both choices are tried because a selected segment may be drawn differently, and that
        // must not change its width.
        QTest::addColumn<int>("provider");
        QTest::newRow("local chosen") << int(MobileCloudAIProvider::local);
        QTest::newRow("DeepSeek chosen") << int(MobileCloudAIProvider::deepSeek);
    }

    void providerSegmentsShareTheWidthEqually()
    {
        QFETCH(int, provider);
        ChatRig rig;
        rig.startInChat();
        // Chosen before the sheet opens, so the segments are laid out with this selection from the
        // start.
        rig.viewModel()->selectCloudProvider(MobileCloudAIProvider(provider));
        rig.click(QStringLiteral("cloudAPIButton"));
        QQuickItem *first = rig.waitForItem(QStringLiteral("segment_local"));
        renderFrames(first->window());
        // The other three segments are measured against the local one, so together the four have
        // one width.
        for (const char *raw : {"segment_kimi", "segment_deepSeek", "segment_openAI"}) {
            QQuickItem *segment = rig.item(QString::fromLatin1(raw));
            QVERIFY2(segment, raw);
            // One unit of difference is allowed, for a total width that does not divide evenly by
            // the number of segments.
            QVERIFY2(qAbs(segment->width() - first->width()) <= 1, raw);
        }
    }
};

QTEST_MAIN(TestAppLook)
#include "tst_app_look.moc"
