#pragma once
// System symbols drawn from the bundled icon set. symbols.json maps each
// symbol name the screens use to an icon; the provider serves
// "image://symbol/<name>?color=<#rrggbb>&weight=<stroke>" as a picture of
// that icon in that colour, at the size the Image asks for.
#include <QColor>
#include <QHash>
#include <QQuickImageProvider>
#include <QString>

#include <optional>

namespace brivel {

struct SymbolIcon {
    QString icon;        // file name in the icon set, without ".svg"
    bool filled = false; // a solid shape rather than an outline
    // A solid outer shape (the icon's first shape, filled) with the marks
    // inside it (its other shapes) cut out, so an arrow in a disc stays
    // visible: the filled symbols of the system.
    bool cutout = false;
};

class SymbolTable {
public:
    // The table bundled with the app.
    static const SymbolTable &bundled();
    explicit SymbolTable(const QByteArray &json);

    std::optional<SymbolIcon> lookup(const QString &symbolName) const;
    QStringList names() const { return m_entries.keys(); }
    // The icon's SVG text coloured and weighted; empty when unknown.
    QByteArray svg(const QString &symbolName, const QColor &color, double strokeWidth) const;
    // For a cutout symbol: the filled outer shape, and the marks that are
    // cut out of it; both empty for any other.
    struct Cutout {
        QByteArray body;
        QByteArray marks;
    };
    Cutout cutoutSvg(const QString &symbolName, const QColor &color, double strokeWidth) const;

private:
    QHash<QString, SymbolIcon> m_entries;
};

class SymbolImageProvider : public QQuickImageProvider {
public:
    SymbolImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace brivel
