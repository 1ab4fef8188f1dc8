#pragma once
// Thumbnails of the owner's photos for the photo picker, served as
// "image://thumbnail/<path as hex of its UTF-8>" at the size the Image asks
// for. Each is decoded off the UI thread, straight at a small size where the
// format allows it, and never larger than maximumSide across; a file that
// cannot be read, or that declares more pixels than maximumPixels, gives a
// one-pixel transparent picture instead (the cell then shows its name).
#include <QImage>
#include <QQuickImageProvider>
#include <QString>
#include <QUrl>

namespace brivel {

class ThumbnailImageProvider : public QQuickImageProvider {
public:
    static constexpr int maximumSide = 512;
    static constexpr qint64 maximumPixels = 100'000'000;

    ThumbnailImageProvider();

    // The image source of a file's thumbnail.
    static QUrl sourceFor(const QUrl &file);
    // A thumbnail of the file covering `side` × `side` (cropped by the
    // screen), or the one-pixel placeholder.
    static QImage thumbnail(const QString &path, int side);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace brivel
