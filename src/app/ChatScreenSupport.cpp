#include "ChatScreenSupport.h"

#include "MobileBackupDocument.h"
#include "MobileViewModel.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QCameraDevice>
#include <QMediaDevices>
#include <QPainter>

namespace brivel {

namespace {
std::optional<bool> g_cameraOverride;

const QString moduleDirectory = QStringLiteral(":/qt/qml/Brivel/");

// A picked file is read whole; one past this is no photo to attach. (The
// view model judges the size of what it is given against its own limit.)
constexpr qint64 readLimit = 64 * 1024 * 1024;

bool isJpeg(const QByteArray &bytes)
{
    return bytes.size() >= 3 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 && uchar(bytes[2]) == 0xFF;
}
} // namespace

ChatScreenSupport::ChatScreenSupport(QObject *parent) : QObject(parent) {}

bool ChatScreenSupport::hasCamera() const
{
    if (g_cameraOverride)
        return *g_cameraOverride;
    return !QMediaDevices::videoInputs().isEmpty();
}

void ChatScreenSupport::setCameraAvailableOverride(std::optional<bool> available) { g_cameraOverride = available; }

QUrl ChatScreenSupport::exportFolder() const
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(folder);
}

QUrl ChatScreenSupport::exportFile() const
{
    const QString name = MobileBackupDocument::defaultFileName() + QLatin1Char('.') + MobileBackupDocument::fileExtension();
    return QUrl::fromLocalFile(QDir(exportFolder().toLocalFile()).filePath(name));
}

bool ChatScreenSupport::hasScreen(const QString &fileName) { return QFile::exists(moduleDirectory + fileName); }

QUrl ChatScreenSupport::screenSource(const QString &fileName) const
{
    const QString file = hasScreen(fileName) ? fileName : placeholderScreen;
    return QUrl(QStringLiteral("qrc") + moduleDirectory + file);
}

std::optional<QByteArray> ChatScreenSupport::jpegData(const QString &path)
{
    // Only regular files: reading a pipe or device would wait or never end.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > readLimit)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(readLimit);
    if (bytes.isEmpty())
        return std::nullopt;
    if (isJpeg(bytes))
        return bytes;
    QImage image;
    if (!image.loadFromData(bytes) || image.isNull())
        return std::nullopt;
    // JPEG has no transparency: flatten onto white as a photo would look.
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = flat;
    }
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 90))
        return std::nullopt;
    return encoded;
}

void ChatScreenSupport::attachPickedPhotos(MobileViewModel *model, const QList<QUrl> &urls) const
{
    if (!model)
        return;
    const qsizetype taken = std::min<qsizetype>(urls.size(), maximumPhotosPerPick);
    for (qsizetype i = 0; i < taken; ++i) {
        const QUrl &url = urls.at(i);
        model->attachPhoto(url.isLocalFile() ? jpegData(url.toLocalFile()) : std::nullopt);
    }
}

bool ChatScreenSupport::writeBackup(const QUrl &file, const QString &text) const
{
    if (!file.isLocalFile())
        return false;
    return MobileBackupDocument(text).writeTo(file.toLocalFile());
}

void ChatScreenSupport::share(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    m_shareNotice = sharedNotice;
    emit shareNoticeChanged();
}

void ChatScreenSupport::clearShareNotice()
{
    if (m_shareNotice.isEmpty())
        return;
    m_shareNotice.clear();
    emit shareNoticeChanged();
}

} // namespace brivel
