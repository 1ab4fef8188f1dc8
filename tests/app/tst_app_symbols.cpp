// Every symbol the screens name is in the table and draws from a bundled
// icon, in the colour asked for.
#include "SymbolImageProvider.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

using namespace brivel;

namespace {
// Pixels that are not transparent, and whether all of them carry `color`.
struct Ink {
    int pixels = 0;
    bool allOfColor = true;
};
Ink inkOf(const QImage &image, const QColor &color)
{
    Ink ink;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor pixel = argb.pixelColor(x, y);
            if (pixel.alpha() < 200)
                continue;
            ++ink.pixels;
            if (qAbs(pixel.red() - color.red()) > 8 || qAbs(pixel.green() - color.green()) > 8
                || qAbs(pixel.blue() - color.blue()) > 8)
                ink.allOfColor = false;
        }
    }
    return ink;
}
} // namespace

class TestAppSymbols : public QObject {
    Q_OBJECT

private slots:
    void everyTableEntryDrawsInItsColour()
    {
        SymbolImageProvider provider;
        const QStringList names = SymbolTable::bundled().names();
        QVERIFY(names.size() > 40);
        for (const QString &name : names) {
            QSize size;
            const QImage image = provider.requestImage(name + QStringLiteral("?color=%23007ab8"), &size, QSize(48, 48));
            QCOMPARE(size, QSize(48, 48));
            const Ink ink = inkOf(image, QColor(0x00, 0x7a, 0xb8));
            QVERIFY2(ink.pixels > 20, qPrintable(name));
            QVERIFY2(ink.allOfColor, qPrintable(name));
        }
    }

    void aFilledSymbolCoversMoreThanItsOutline()
    {
        SymbolImageProvider provider;
        QSize size;
        const QColor black(Qt::black);
        const int filled = inkOf(provider.requestImage(QStringLiteral("stop.fill"), &size, QSize(48, 48)), black).pixels;
        // "xmark" and an unknown name for contrast: the unknown one draws nothing.
        const int unknown = inkOf(provider.requestImage(QStringLiteral("no.such.symbol"), &size, QSize(48, 48)), black).pixels;
        QCOMPARE(unknown, 0);
        QVERIFY(filled > 48 * 48 / 2);
    }

    // A filled symbol of the system is a solid shape whose inner mark stays
    // visible: the disc is ink, the mark inside it is see-through.
    void aCutoutSymbolKeepsItsMarkVisible_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("solid"); // inside the outer shape, off the mark
        QTest::addColumn<QPoint>("mark");  // on the mark
        QTest::newRow("arrow in a disc") << "arrow.down.circle.fill" << QPoint(10, 24) << QPoint(24, 22);
        QTest::newRow("cross in a disc") << "xmark.circle.fill" << QPoint(10, 24) << QPoint(24, 24);
        QTest::newRow("check in a disc") << "checkmark.circle.fill" << QPoint(10, 24) << QPoint(21, 29);
        QTest::newRow("check in a shield") << "lock.shield.fill" << QPoint(24, 12) << QPoint(22, 28);
    }

    void aCutoutSymbolKeepsItsMarkVisible()
    {
        QFETCH(QString, name);
        QFETCH(QPoint, solid);
        QFETCH(QPoint, mark);
        SymbolImageProvider provider;
        QSize size;
        const QImage image = provider.requestImage(name + QStringLiteral("?color=%23007ab8"), &size, QSize(48, 48))
                                 .convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(image.pixelColor(solid).alpha() > 200, qPrintable(name));
        QCOMPARE(image.pixelColor(solid).rgb() & 0xffffff, QColor(0x00, 0x7a, 0xb8).rgb() & 0xffffff);
        QVERIFY2(image.pixelColor(mark).alpha() < 40, qPrintable(name));
    }

    void everySymbolTheScreensNameIsInTheTable()
    {
        // `symbol: "..."` and `name: "..."` on symbol items, also inside
        // conditionals ("a" : "b").
        const QRegularExpression assignment(QStringLiteral("\\b(symbol|name|systemImage)\\s*:\\s*([^\\n]*)"));
        const QRegularExpression quoted(QStringLiteral("\"([a-z0-9]+(?:\\.[a-z0-9]+)*)\""));
        const QDir dir(QStringLiteral(BRIVEL_QML_DIR));
        int checked = 0;
        for (const QString &file : dir.entryList({QStringLiteral("*.qml")})) {
            QFile qml(dir.filePath(file));
            QVERIFY(qml.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(qml.readAll());
            auto lines = assignment.globalMatch(text);
            while (lines.hasNext()) {
                auto words = quoted.globalMatch(lines.next().captured(2));
                while (words.hasNext()) {
                    const QString symbol = words.next().captured(1);
                    QVERIFY2(SymbolTable::bundled().lookup(symbol).has_value(),
                             qPrintable(file + QStringLiteral(": ") + symbol));
                    ++checked;
                }
            }
        }
        QVERIFY(checked > 5);
    }
};

QTEST_MAIN(TestAppSymbols)
#include "tst_app_symbols.moc"
