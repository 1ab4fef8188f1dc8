/*
 * Encodes camera frames as JPEG in memory. encode() is the QML side: it unwraps the variant and
 * leaves the work to jpegData().
 */
#include "CameraFrames.h"

#include <QBuffer>

namespace brivel {

std::optional<QByteArray> CameraFrames::jpegData(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", jpegQuality) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

QVariant CameraFrames::encode(const QVariant &frame) const
{
    // The type must be exactly QImage; nothing is converted, so other image types are refused too.
    if (frame.metaType() != QMetaType::fromType<QImage>())
        return QVariant();
    const std::optional<QByteArray> bytes = jpegData(frame.value<QImage>());
    return bytes ? QVariant(*bytes) : QVariant();
}

} // namespace brivel
