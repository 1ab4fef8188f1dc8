#pragma once
// What the camera page needs besides QtMultimedia: a taken frame as the JPEG
// bytes that go with the next message. Screens reach it as the QML
// singleton CameraFrames.
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace brivel {

class CameraFrames : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(CameraFrames)
    QML_SINGLETON

public:
    // Compression quality of a taken photo (0-100).
    static constexpr int jpegQuality = 82;

    using QObject::QObject;

    // The frame as JPEG at jpegQuality; nothing for a null image or when
    // the encoder gives nothing.
    static std::optional<QByteArray> jpegData(const QImage &image);
    // The same for QML: the bytes, or null. Anything that is no image is
    // no photo.
    Q_INVOKABLE QVariant encode(const QVariant &frame) const;
};

} // namespace brivel
