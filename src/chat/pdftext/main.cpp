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
//   stop being read once the text holds more than that and is not blank,
//   and only the first KEEP characters are written (all of a text whose
//   first KEEP are blank). The caller bounds what it reads.
// Exit status: 0 text written (possibly empty), 2 bad usage or input that
// cannot be read, 3 the bytes are no PDF document the reader can open.
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QTextBoundaryFinder>

#include <cerrno>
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

// The first `count` user-perceived characters of `text`.
QString firstCharacters(const QString &text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        end = next;
    }
    return text.left(end);
}

// Up to `limit` bytes of `fd`, waiting for each until its end; false on an
// error.
bool readAll(int fd, qint64 limit, QByteArray &bytes)
{
    bytes.resize(limit);
    qint64 got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(limit - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    return true;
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

    // The whole input, read to its end: QFile reads a pipe without waiting
    // and would hand over only what had arrived so far, cutting a document
    // larger than the pipe's buffer.
    QByteArray bytes;
    if (!readAll(STDIN_FILENO, maximumInputBytes + 1, bytes) || bytes.size() > maximumInputBytes)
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

    if (text.size() > keep) {
        const QString kept = firstCharacters(text, keep);
        if (!isBlank(kept))
            text = kept;
    }

    QFile output;
    if (!output.open(stdout, QIODevice::WriteOnly))
        return 2;
    const QByteArray utf8 = text.toUtf8();
    if (output.write(utf8) != utf8.size() || !output.flush())
        return 2;
    return 0;
}
