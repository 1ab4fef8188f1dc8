/*
 * Turns PDF bytes into text by handing them to a separate helper process and decoding the UTF-8 it
 * writes back. pdfText locates the helper and calls run, which starts it with a small environment,
 * a memory cap and one deadline shared by starting, writing and reading. A missing helper or a
 * failed run reaches the caller as nullopt, never as partial text.
 */
#include "MobileAttachmentLoaderPdf.h"

#include "LegacyTextDecoding.h"
#include "MobileAttachmentLoader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

#include <sys/resource.h>

namespace brivel {

namespace pdfhelper {

QProcessEnvironment environment()
{
    // A default-constructed environment is empty, so the helper inherits no variable that is not
    // inserted here.
    QProcessEnvironment minimal;
    minimal.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const QString libraries = qEnvironmentVariable("LD_LIBRARY_PATH");
    if (!libraries.isEmpty())
        minimal.insert(QStringLiteral("LD_LIBRARY_PATH"), libraries);
    return minimal;
}

std::optional<QByteArray> run(const QString &program, const QStringList &arguments, const QByteArray &input,
                              std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    // At least 1 ms: QProcess takes -1 as "wait without limit", and expiry is decided by the loop
    // below.
    const auto remaining = [&deadline] { return int(std::max<qint64>(1, deadline.remainingTime())); };
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Error output is discarded; kept, it would pile up in QProcess outside the output limit.
    process.setStandardErrorFile(QProcess::nullDevice());
    // Between fork and exec: only the system call.
    process.setChildProcessModifier([] {
        // Soft and hard limit are equal, so an unprivileged helper cannot raise its own cap. It is
        // set in the child and survives exec; the app itself stays unlimited.
        const rlimit space{rlim_t(addressSpaceBytes), rlim_t(addressSpaceBytes)};
        ::setrlimit(RLIMIT_AS, &space);
    });
    const auto stop = [&process] {
        // kill() only sends the signal; the wait lets QProcess collect the child before its
        // destructor runs.
        process.kill();
        process.waitForFinished(1'000);
        return std::nullopt;
    };
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(remaining())) {
        qWarning("PDF text: the helper did not start: %s", qPrintable(process.errorString()));
        return stop();
    }
    process.write(input);
    // The channel closes once the buffered input is written, which gives the helper its end of
    // file. The waits below do the actual writing.
    process.closeWriteChannel();
    // Read as it comes, so what the helper writes never piles up unread.
    QByteArray output;
    for (;;) {
        // Reading comes before the state check, so output that arrived together with the exit is
        // still collected.
        output += process.readAllStandardOutput();
        if (output.size() > maximumOutputBytes) {
            qWarning("PDF text: the helper wrote more than %lld bytes; given up",
                     static_cast<long long>(maximumOutputBytes));
            return stop();
        }
        if (process.state() == QProcess::NotRunning)
            break;
        if (deadline.hasExpired()) {
            qWarning("PDF text: reading the document took longer than %lld ms; given up",
                     static_cast<long long>(timeout.count()));
            return stop();
        }
        process.waitForReadyRead(remaining());
    }
    // A crash or a nonzero status discards the output, even if some text arrived.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return output;
}

} // namespace pdfhelper

namespace {

QString pdfTextHelperPath()
{
    // Looked up once, at the first call; the result then holds for the life of the process.
    static const QString path = [] {
        const QString name = QStringLiteral("brivel-pdf-text");
        if (QCoreApplication::instance()) {
            const QFileInfo beside(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name);
            if (beside.isFile() && beside.isExecutable())
                return beside.filePath();
        }
#ifdef BRIVEL_PDF_TEXT_HELPER
        // Not checked for existence here: a wrong path shows up as a failed start in run.
        return QStringLiteral(BRIVEL_PDF_TEXT_HELPER);
#else
        return QString();
#endif
    }();
    return path;
}

} // namespace

std::optional<QString> MobileAttachmentLoader::pdfText(const QByteArray &bytes, std::chrono::milliseconds timeout)
{
    const QString helper = pdfTextHelperPath();
    if (helper.isEmpty()) {
        qWarning("PDF text: the helper brivel-pdf-text was not found");
        return std::nullopt;
    }
    const std::optional<QByteArray> output =
        pdfhelper::run(helper, {QString::number(maximumExtractedCharacters)}, bytes, timeout);
    if (!output)
        return std::nullopt;
    return decodeUtf8Strictly(*output);
}

} // namespace brivel
