#include "SpeechModel.h"

#include "Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace brivel {

SpeechModelDescriptor SpeechModelDescriptor::standard()
{
    SpeechModelDescriptor d;
    d.name = QStringLiteral("whisper base (multilingual)");
    d.filename = QStringLiteral("ggml-base.bin");
    d.sha1 = QStringLiteral("465707469ff3a37a2b9b8d8f89f2f99de7299dac");
    d.approximateSize = QStringLiteral("142 MiB");
    const QString configured = qEnvironmentVariable("BRIVEL_SPEECH_MODEL_MIRRORS").trimmed();
    if (!configured.isEmpty()) {
        for (const QString &url : configured.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            d.downloadURLs.append(QUrl(url, QUrl::StrictMode));
    } else {
        d.downloadURLs = {QUrl(QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin")),
                          QUrl(QStringLiteral("https://ggml.ggerganov.com/ggml-model-whisper-base.bin"))};
    }
    return d;
}

namespace speechmodel {

QString installedPath(const SpeechModelDescriptor &descriptor)
{
    QString base = paths::applicationSupportDirectory();
    if (base.isEmpty())
        base = paths::privateTemporaryDirectory();
    return base + QStringLiteral("/BrivelMobile/Models/") + descriptor.filename;
}

QString activePath()
{
    const QString configured = qEnvironmentVariable("BRIVEL_SPEECH_MODEL");
    if (!configured.isEmpty())
        return configured;
    return installedPath();
}

} // namespace speechmodel
} // namespace brivel
