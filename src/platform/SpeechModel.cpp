/*
 * Describes the speech model from fixed values and the environment, derives its file paths and
 * judges download URLs one at a time. Nothing is cached: the environment is read again on each
 * call. The URL list is built without vetting, so whoever downloads must pass each entry through
 * mirrorProblem(), which looks only at the URL itself.
 */
#include "SpeechModel.h"

#include "Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

namespace brivel {

SpeechModelDescriptor SpeechModelDescriptor::standard()
{
    SpeechModelDescriptor d;
    d.name = QStringLiteral("whisper base (multilingual)");
    d.filename = QStringLiteral("ggml-base.bin");
    d.sha1 = QStringLiteral("465707469ff3a37a2b9b8d8f89f2f99de7299dac");
    d.size = 147'951'465;
    d.approximateSize = QStringLiteral("142 MiB");
    const QString configured = qEnvironmentVariable("BRIVEL_SPEECH_MODEL_MIRRORS").trimmed();
    // A value of nothing but whitespace was trimmed to empty and counts as unset; otherwise the
    // listed URLs replace both defaults instead of adding to them.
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
    // Taken as it stands, neither trimmed nor checked for existence.
    const QString configured = qEnvironmentVariable("BRIVEL_SPEECH_MODEL");
    if (!configured.isEmpty())
        return configured;
    return installedPath();
}

std::optional<QString> mirrorProblem(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return scheme.isEmpty() ? QStringLiteral("no scheme (https only, or http to this machine)")
                                : QStringLiteral("the scheme %1 is not https (nor http to this machine)").arg(scheme);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("no host");
    if (!url.userInfo().isEmpty())
        return QStringLiteral("user information in the URL");
    // Returning only here keeps the host and user information checks in force for https too.
    if (scheme == QLatin1String("https"))
        return std::nullopt;
    // QUrl has already rewritten shorthand and octal IPv4 forms into the
    // address Qt will connect to, so the check judges that address.
    const QString host = url.host().toLower();
    QHostAddress address;
    // setAddress() parses literal addresses and looks no name up, so a host name other than
    // localhost is refused even if it would resolve to this machine.
    if (host == QLatin1String("localhost") || (address.setAddress(host) && address.isLoopback()))
        return std::nullopt;
    return QStringLiteral("plain http to another machine (https only, or http to this machine)");
}

} // namespace speechmodel
} // namespace brivel
