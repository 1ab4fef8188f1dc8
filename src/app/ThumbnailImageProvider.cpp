/*
 * Carries a file path through an image URL as hex and decodes it back into a small picture.
 * sourceFor() and requestImage() must agree on that encoding; thumbnail() does the decoding and
 * returns a transparent pixel on failure.
 */
#include "ThumbnailImageProvider.h"

#include <QImageReader>

#include <algorithm>

namespace brivel {

ThumbnailImageProvider::ThumbnailImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image, QQmlImageProviderBase::ForceAsynchronousImageLoading)
{
}

QUrl ThumbnailImageProvider::sourceFor(const QUrl &file)
{
    if (!file.isLocalFile())
        return {};
    // Hex keeps slashes, percent signs and question marks out of the URL: "/a" becomes "2f61".
    return QUrl(QStringLiteral("image://thumbnail/") + QString::fromLatin1(file.toLocalFile().toUtf8().toHex()));
}

QImage ThumbnailImageProvider::thumbnail(const QString &path, int side)
{
    side = std::clamp(side, 1, maximumSide);
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    QImage image;
    if (full.isValid() && qint64(full.width()) * full.height() <= maximumPixels) {
        // Covering the square, never larger than the picture itself.
        const QSize scaled = full.scaled(side, side, Qt::KeepAspectRatioByExpanding).boundedTo(full);
        // A 4000 × 3000 photo at side 256 becomes 341 × 256. Rotation comes after scaling, but a
        // square is covered either way.
        reader.setScaledSize(scaled.expandedTo(QSize(1, 1)));
        image = reader.read();
    }
    if (image.isNull()) {
        image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    return image;
}

QImage ThumbnailImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QString path = QString::fromUtf8(QByteArray::fromHex(id.toLatin1()));
    // A request of 120 × 0 gives 120.
    const int side = requestedSize.isValid() ? std::max(requestedSize.width(), requestedSize.height()) : 256;
    QImage image = thumbnail(path, side);
    if (size)
        *size = image.size();
    return image;
}

} // namespace brivel
