// brivel-pdf-text: reads a PDF document from standard input and writes the
// text of its pages, joined by a line feed, to standard output as UTF-8.
//
// It exists because Qt's PDF library can spin for ever on a small hostile
// file and offers no way to stop it: the attachment loader runs this program,
// bounds its time and kills it when it is over, so a bad file costs a few
// seconds and never the app.
//
// Usage: brivel-pdf-text KEEP
//   KEEP: the number of user-perceived characters the caller keeps; pages
//   stop being read once the text holds more than that and is not blank.
// Exit status: 0 text written (possibly empty), 2 bad usage or input that
// cannot be read, 3 the bytes are no PDF document the reader can open.
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QTextBoundaryFinder>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The loader never passes more than this; more is refused unread.
constexpr qint64 maximumInputBytes = 16'777'216;
// A backstop should the caller die without killing us first.
constexpr rlim_t cpuSecondsLimit = 60;

qsizetype charactersUpTo(const QString &text, qsizetype limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (count <= limit && finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool isBlank(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Die with the caller; a caller that died before this line left us to init.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        return 2;
    const rlimit cpu{cpuSecondsLimit, cpuSecondsLimit};
    ::setrlimit(RLIMIT_CPU, &cpu);

    QCoreApplication app(argc, argv);
    bool ok = false;
    const qsizetype keep = argc == 2 ? QByteArray(argv[1]).toLongLong(&ok) : 0;
    if (!ok || keep <= 0)
        return 2;

    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return 2;
    QByteArray bytes = input.read(maximumInputBytes + 1);
    if (input.error() != QFileDevice::NoError || bytes.size() > maximumInputBytes)
        return 2;

    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return 2;
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready)
        return 3;

    QString text;
    for (int page = 0; page < document.pageCount(); ++page) {
        if (page > 0)
            text += QLatin1Char('\n');
        text += document.getAllText(page).text();
        // Characters never outnumber UTF-16 units: count only when it may matter.
        if (text.size() > keep && charactersUpTo(text, keep) > keep && !isBlank(text))
            break;
    }

    QFile output;
    if (!output.open(stdout, QIODevice::WriteOnly))
        return 2;
    const QByteArray utf8 = text.toUtf8();
    if (output.write(utf8) != utf8.size() || !output.flush())
        return 2;
    return 0;
}
