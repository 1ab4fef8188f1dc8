// What reaches the terminal: the font engine's lines about scripts it
// shapes without OpenType tables are dropped, every other message passes.
#include "AppLogging.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStringList>
#include <QTest>

namespace {
// Filled by capture and emptied by init before each test function, so a comparison sees just the
// messages of the running test.
QStringList g_passed;

// Records instead of printing, and leaves the message type out: the comparisons see wording and
// order, not severity.
void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_passed.append(message);
}

// as_const keeps the range loop from detaching the list, which Qt shares implicitly.
QStringList fontScriptLines()
{
    QStringList lines;
    for (const QString &line : std::as_const(g_passed)) {
        if (line.contains(QLatin1String("OpenType support missing")))
            lines.append(line);
    }
    return lines;
}
} // namespace

class TestAppLogging : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Ours comes on top of whatever handler was there (here: the capture).
        qInstallMessageHandler(capture);
        // Has to come after capture is installed. The other way round capture would replace the
        // filter, and the font lines would land in g_passed.
        brivel::quietFontScriptWarnings();
    }

    void init() { g_passed.clear(); }

    void onlyTheFontScriptLinesAreDropped()
    {
        // As the font engine words it (indented).
        qWarning("  OpenType support missing for \"%s\", script %d", "Noto Sans CJK SC", 11);
        // Another family name and script number, so the match cannot hang on the values of the
        // first line.
        qWarning("  OpenType support missing for \"%s\", script %d", "noto color emoji", 32);
        qWarning("the file was not saved");
        qCritical("OpenType support missing for \"%s\", script %d", "Noto Sans CJK SC", 11);
        // The phrase in the middle of a warning is not enough for it to be dropped.
        qWarning("Something else: OpenType support missing for \"x\"");
        QCOMPARE(g_passed, QStringList({QStringLiteral("the file was not saved"),
                                        QStringLiteral("OpenType support missing for \"Noto Sans CJK SC\", script 11"),
                                        QStringLiteral("Something else: OpenType support missing for \"x\"")}));
    }

    void textOfManyScriptsDrawsWithoutThem()
    {
        QQuickView view;
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(390, 600);
        QQuickItem *text = nullptr;
        QQmlComponent component(view.engine());
        component.setData(R"(
            import QtQuick
            Text {
                width: 390
                wrapMode: Text.Wrap
                font.family: "Noto Sans CJK SC"
                text: "你好 Hello Привет नमस्ते ສະບາຍດີ ជំរាបសួរ မင်္ဂလာပါ ಕನ್ನಡ ગુજરાતી ਪੰਜਾਬੀ සිංහල ภาษาไทย ᠮᠣᠩᠭᠣᠯ ትግርኛ"
            })", QUrl());
        text = qobject_cast<QQuickItem *>(component.create());
        QVERIFY(text);
        text->setParentItem(view.contentItem());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Grabbing renders the scene, which shapes the text. Without a drawn frame an empty list
        // of font lines would prove nothing.
        QVERIFY(!view.grabWindow().isNull());
        QVERIFY2(fontScriptLines().isEmpty(), qPrintable(fontScriptLines().join(QLatin1Char('\n'))));
        // setParentItem sets the visual parent only; the object made by create() still belongs to
        // this function.
        delete text;
    }
};

QTEST_MAIN(TestAppLogging)
#include "tst_app_logging.moc"
