// llama.cpp's log in the app's own: warnings and errors line by line, the
// rest dropped, and nothing of the library on the process's error output.
#include "EngineDoubles.h"
#include "LlamaLocalEngine.h"
#include "LlamaLog.h"
#include "TestEnv.h"

#include <QFile>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace brivel;

namespace {

struct Captured {
    QtMsgType type;
    QString category;
    QString text;
};

// Qt's message handler is a plain function without a user pointer, so the list it fills has to be
// reachable from here. There is room for one LogCapture at a time.
QList<Captured> *captured = nullptr;

// Messages are kept as copies and not passed on to the previous handler. Otherwise the app's own
// log could land on the error output, which loadingTheModelIsQuiet expects to stay empty.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (captured)
        captured->append({type, QString::fromLatin1(context.category), text});
}

// Collects the messages of the app's log while it lives.
class LogCapture {
public:
    LogCapture()
    {
        captured = &m_messages;
        m_previous = qInstallMessageHandler(capture);
    }
    ~LogCapture()
    {
        // Undoes the constructor in reverse: the handler goes first, then the list it writes to.
        qInstallMessageHandler(m_previous);
        captured = nullptr;
    }
    const QList<Captured> &messages() const { return m_messages; }

private:
    QList<Captured> m_messages;
    QtMessageHandler m_previous = nullptr;
};

// What reaches file descriptor 2 while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const QString &path) : m_path(path)
    {
        // Pushes out text buffered earlier, so that it reaches the real error output and not the
        // file.
        std::fflush(stderr);
        // Keeps a duplicate of the old target for restore(). Redirecting the descriptor itself
        // also catches writes that bypass the app's log.
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    QByteArray take()
    {
        // Ends the redirection before reading, so the flushed remainder is in the file. An
        // unreadable file yields a non-empty text, which fails a check for emptiness instead of
        // passing it.
        restore();
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }

private:
    void restore()
    {
        // Makes a second call harmless: after take() the destructor finds -1 and does nothing.
        if (m_saved < 0)
            return;
        // Has to run while descriptor 2 still points to the file, or buffered text would escape
        // the capture.
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QString m_path;
    int m_saved = -1;
};

using Piece = QPair<int, QByteArray>; // level, text

} // namespace

Q_DECLARE_METATYPE(QList<Piece>)

class TestLlamaLog : public QObject {
    Q_OBJECT

private slots:
    void linesByLevel_data()
    {
        QTest::addColumn<QList<Piece>>("pieces");
        QTest::addColumn<QStringList>("expected"); // "W text" or "E text"
        QTest::newRow("information and debugging are dropped")
            << QList<Piece>{{GGML_LOG_LEVEL_INFO, "loaded meta data\n"}, {GGML_LOG_LEVEL_DEBUG, "x\n"}}
            << QStringList{};
        QTest::newRow("a warning and an error")
            << QList<Piece>{{GGML_LOG_LEVEL_WARN, "low memory\n"}, {GGML_LOG_LEVEL_ERROR, "failed\n"}}
            << QStringList{"W low memory", "E failed"};
        // A continuation has no level of its own and takes that of the piece before it. The line
        // is reported once, when its line break arrives.
        QTest::newRow("a line in pieces")
            << QList<Piece>{{GGML_LOG_LEVEL_WARN, "part one"}, {GGML_LOG_LEVEL_CONT, ", two"},
                            {GGML_LOG_LEVEL_CONT, "\n"}}
            << QStringList{"W part one, two"};
        QTest::newRow("two lines in one piece")
            << QList<Piece>{{GGML_LOG_LEVEL_ERROR, "first\nsecond\n"}} << QStringList{"E first", "E second"};
        QTest::newRow("continued information stays dropped")
            << QList<Piece>{{GGML_LOG_LEVEL_INFO, "progress"}, {GGML_LOG_LEVEL_CONT, "...\n"},
                            {GGML_LOG_LEVEL_WARN, "after\n"}}
            << QStringList{"W after"};
        QTest::newRow("a warning left open ends with the next message")
            << QList<Piece>{{GGML_LOG_LEVEL_WARN, "no line break"}, {GGML_LOG_LEVEL_INFO, "next\n"}}
            << QStringList{"W no line break"};
    }

    void linesByLevel()
    {
        QFETCH(QList<Piece>, pieces);
        QFETCH(QStringList, expected);
        QStringList seen;
        {
            // The capture ends with this block, so the final comparison runs under the previous
            // handler again.
            LogCapture log;
            for (const Piece &piece : pieces)
                llamalog::forward(ggml_log_level(piece.first), piece.second.constData(), nullptr);
            // Closes whatever the rows left open.
            llamalog::forward(GGML_LOG_LEVEL_INFO, "\n", nullptr);
            for (const Captured &m : log.messages()) {
                QCOMPARE(m.category, QStringLiteral("brivel.llama"));
                QVERIFY(m.type == QtWarningMsg || m.type == QtCriticalMsg);
                seen << (m.type == QtCriticalMsg ? "E " : "W ") + m.text;
            }
        }
        QCOMPARE(seen, expected);
    }

    // A real load and answer: the library writes nothing of its own to the
    // error output, and what it passes on are warnings and errors only.
    void loadingTheModelIsQuiet()
    {
        // Declared before the capture, so the directory outlives the file written into it.
        test::ScratchDir dir;
        LogCapture log;
        StderrCapture stderrCapture(dir.file(QStringLiteral("stderr.txt")));
        {
            // No library is set, so the engine uses its default one. The block destroys the engine
            // before the output is read, which brings the messages of its shutdown into the check.
            LlamaLocalEngine::Options options;
            options.processorCount = [] { return 2; };
            options.seedSource = [] { return 7u; };
            LlamaLocalEngine engine(options);
            MobileChatRequest request;
            request.mode = QStringLiteral("assistant");
            request.message = QStringLiteral("你好");
            request.responseLanguage = QStringLiteral("中文");
            // The random-weight model may give nothing to show: either
            // outcome will do, the load is what speaks.
            (void)test::await(engine.generate(request, QUrl::fromLocalFile(QStringLiteral(BRIVEL_TINY_MODEL)), 4));
        }
        const QByteArray written = stderrCapture.take();
        // On failure, the first 2000 bytes of what was written are shown as the reason.
        QVERIFY2(written.isEmpty(), written.left(2000).constData());
        for (const Captured &m : log.messages())
            QVERIFY2(m.type == QtWarningMsg || m.type == QtCriticalMsg, qPrintable(m.text));
    }
};

QTEST_GUILESS_MAIN(TestLlamaLog)
#include "tst_llamalog.moc"
