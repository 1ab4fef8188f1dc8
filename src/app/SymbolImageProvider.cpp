/*
 * Turns a symbol name, a colour and a stroke weight into a picture. A table read once from a JSON
 * resource leads from the name to an icon, whose SVG text is recoloured by plain text replacement
 * and then drawn by Qt's SVG renderer. requestImage first asks for a cutout pair, paints the body
 * and erases the marks from it; when the pair is empty it draws the single SVG instead. A name the
 * table does not know ends as a transparent picture of the requested size, not as an error.
 */
#include "SymbolImageProvider.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QUrlQuery>

namespace brivel {

namespace {
QByteArray readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
} // namespace

const SymbolTable &SymbolTable::bundled()
{
    // Built at the first call. C++ makes this initialisation thread-safe, which matters because Qt
    // may request images from several threads; afterwards the table is only read.
    static const SymbolTable table(readResource(QStringLiteral(":/brivel/symbols.json")));
    return table;
}

SymbolTable::SymbolTable(const QByteArray &json)
{
    // Text that is not a JSON object yields an empty object here, and so an empty table.
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == QLatin1String("//"))
            continue;
        SymbolIcon entry;
        // A value is either an object with an icon and optional flags, where a missing flag reads
        // as false, or just the icon name as a string.
        if (it.value().isObject()) {
            entry.icon = it.value()[QLatin1String("icon")].toString();
            entry.filled = it.value()[QLatin1String("filled")].toBool();
            entry.cutout = it.value()[QLatin1String("cutout")].toBool();
        } else {
            entry.icon = it.value().toString();
        }
        // Entries without an icon name are dropped, so a successful lookup has a name to build the
        // file path from.
        if (!entry.icon.isEmpty())
            m_entries.insert(it.key(), entry);
    }
}

std::optional<SymbolIcon> SymbolTable::lookup(const QString &symbolName) const
{
    const auto it = m_entries.constFind(symbolName);
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}

QByteArray SymbolTable::svg(const QString &symbolName, const QColor &color, double strokeWidth) const
{
    const std::optional<SymbolIcon> entry = lookup(symbolName);
    if (!entry)
        return {};
    QByteArray text = readResource(QStringLiteral(":/brivel/icons/%1.svg").arg(entry->icon));
    if (text.isEmpty())
        return {};
    // HexRgb leaves out the alpha part, so a half-transparent colour is drawn opaque.
    const QByteArray colorText = color.name(QColor::HexRgb).toLatin1();
    text.replace("currentColor", colorText);
    // Matches this exact attribute text; a shape with another stroke width keeps its own.
    text.replace("stroke-width=\"2\"", "stroke-width=\"" + QByteArray::number(strokeWidth, 'g', 3) + "\"");
    if (entry->filled)
        text.replace("fill=\"none\"", "fill=\"" + colorText + "\"");
    return text;
}

SymbolTable::Cutout SymbolTable::cutoutSvg(const QString &symbolName, const QColor &color, double strokeWidth) const
{
    const std::optional<SymbolIcon> entry = lookup(symbolName);
    if (!entry || !entry->cutout)
        return {};
    // The icons are plain SVG: one self-closing element per shape.
    static const QRegularExpression shape(
        QStringLiteral("<(?:circle|ellipse|rect|path|line|polyline|polygon)\\b[^>]*/>"));
    const QString text = QString::fromUtf8(svg(symbolName, color, strokeWidth));
    QList<QRegularExpressionMatch> shapes;
    for (auto it = shape.globalMatch(text); it.hasNext();)
        shapes.append(it.next());
    // With a single shape there is nothing to cut out; the empty result sends requestImage to the
    // plain svg().
    if (shapes.size() < 2)
        return {};
    // Each part keeps the icon's frame and drops the other part's shapes
    // (removed from the back, so the earlier offsets stay right).
    QString body = text;
    // With three shapes, i runs 2 then 1, so shape 0 alone stays in the body, while the marks
    // below lose shape 0 and keep 1 and 2.
    for (qsizetype i = shapes.size() - 1; i >= 1; --i)
        body.remove(shapes[i].capturedStart(), shapes[i].capturedLength());
    QString marks = text;
    marks.remove(shapes[0].capturedStart(), shapes[0].capturedLength());
    const QString colorText = color.name(QColor::HexRgb);
    // Only the body is filled here, so marks drawn as outlines cut just their strokes. For an
    // entry also flagged as filled, svg() has already replaced the fill in both parts.
    body.replace(QStringLiteral("fill=\"none\""), QStringLiteral("fill=\"%1\"").arg(colorText));
    return {body.toUtf8(), marks.toUtf8()};
}

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage SymbolImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const qsizetype question = id.indexOf(QLatin1Char('?'));
    const QString name = question < 0 ? id : id.left(question);
    const QUrlQuery query(question < 0 ? QString() : id.mid(question + 1));
    // Full decoding turns "%23ff0000" back into "#ff0000", which QColor can parse.
    QColor color(query.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded));
    if (!color.isValid())
        color = Qt::black;
    bool weightOk = false;
    double weight = query.queryItemValue(QStringLiteral("weight")).toDouble(&weightOk);
    // Falls back to 2, the width svg() looks for, which leaves the icon's strokes as they were
    // drawn.
    if (!weightOk || weight <= 0 || weight > 4)
        weight = 2;

    // Each side falls back by itself: a request of 48 by 0 gives 48 by 24.
    const QSize target(requestedSize.width() > 0 ? requestedSize.width() : 24,
                       requestedSize.height() > 0 ? requestedSize.height() : 24);
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const SymbolTable::Cutout cutout = SymbolTable::bundled().cutoutSvg(name, color, weight);
    if (!cutout.body.isEmpty()) {
        QSvgRenderer body(cutout.body);
        QSvgRenderer marks(cutout.marks);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        body.render(&painter);
        // Uses the marks' alpha alone, whatever their colour: full alpha clears the body, and an
        // edge pixel at 0.25 leaves 0.75 of it, so the cut stays smooth.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        marks.render(&painter);
    } else {
        QSvgRenderer renderer(SymbolTable::bundled().svg(name, color, weight));
        // Empty SVG text makes the renderer invalid, and the picture stays transparent.
        if (renderer.isValid()) {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter);
        }
    }
    if (size)
        *size = target;
    return image;
}

} // namespace brivel
