// The PDF helper is given nothing it does not need: stand-in helpers (small
// shell scripts run the way the loader runs the real one) report the
// environment and the address-space limit they got and write more than
// the loader reads; the real helper reads a long document whole and writes
// no more text than is kept.
#include "MobileAttachmentLoader.h"
#include "MobileAttachmentLoaderPdf.h"
#include "TestEnv.h"

#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QProcessEnvironment>
#include <QTest>
#include <QTextBoundaryFinder>

using namespace brivel;
using brivel::test::ScratchDir;

namespace {

// A stand-in helper: reads its input as the real one does, then runs `body`.
QString script(const ScratchDir &dir, const QByteArray &body)
{
    const QString path = dir.file(QStringLiteral("helper.sh"));
    if (!test::writeFile(path, "#!/bin/sh\n/bin/cat > /dev/null\n" + body + "\n"))
        qFatal("cannot write the script");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

std::optional<QByteArray> runStandIn(const QString &program)
{
    return pdfhelper::run(program, {}, QByteArray(100'000, '%'), std::chrono::minutes(2));
}

qsizetype characters(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

class TestPdfHelper : public QObject {
    Q_OBJECT

private slots:
    // No bus address (the way to the Secret Service, which holds the API
    // key and the hub token), no proxy settings (which may hold a
    // password), none of the app's settings, nothing else of the app's
    // environment but the library path.
    void theHelperGetsAMinimalEnvironment()
    {
        const QList<std::pair<const char *, QByteArray>> planted = {
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
            {"http_proxy", "http://owner:secret@proxy.example:3128"},
            {"https_proxy", "http://owner:secret@proxy.example:3128"},
            {"all_proxy", "socks5://owner:secret@proxy.example:1080"},
            {"BRIVEL_OPENAI_BASE_URL", "https://provider.example"},
            {"BRIVEL_TEST_SECRET", "sk-secret"}};
        for (const auto &[name, value] : planted)
            qputenv(name, value);
        ScratchDir dir;
        const std::optional<QByteArray> output = runStandIn(script(dir, "/usr/bin/env"));
        for (const auto &[name, value] : planted)
            qunsetenv(name);
        QVERIFY(output);
        QVERIFY2(!output->contains("secret") && !output->contains("/bus"), output->constData());

        const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
        QStringList passedOn;
        for (const QByteArray &line : output->split('\n')) {
            const QString name = QString::fromUtf8(line.left(line.indexOf('=')));
            if (name.startsWith(QLatin1String("BRIVEL_")) || name.contains(QLatin1String("proxy"), Qt::CaseInsensitive)
                || name.startsWith(QLatin1String("DBUS")))
                passedOn.append(name);
            // What the shell sets itself is not the app's.
            if (own.contains(name) && own.value(name).toUtf8() == line.mid(line.indexOf('=') + 1)
                && name != QLatin1String("LD_LIBRARY_PATH") && name != QLatin1String("LC_ALL"))
                passedOn.append(name);
        }
        QCOMPARE(passedOn, QStringList());
        QVERIFY(output->contains("LC_ALL=C.UTF-8\n"));
    }

    void theHelperHasAnAddressSpaceLimit()
    {
        ScratchDir dir;
        const std::optional<QByteArray> output = runStandIn(script(dir, "ulimit -v"));
        QVERIFY(output);
        QCOMPARE(output->trimmed(), QByteArray::number(pdfhelper::addressSpaceBytes / 1024));
    }

    // What the helper writes is read as it comes and bounded: past the bound
    // the helper is stopped and nothing is taken.
    void whatTheHelperWritesIsBounded_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("taken"); // -1: nothing
        const QByteArray bound = QByteArray::number(pdfhelper::maximumOutputBytes);
        QTest::newRow("exactly the bound") << "/usr/bin/head -c " + bound + " /dev/zero" << pdfhelper::maximumOutputBytes;
        QTest::newRow("one byte more")
            << "/usr/bin/head -c " + QByteArray::number(pdfhelper::maximumOutputBytes + 1) + " /dev/zero" << qint64(-1);
        QTest::newRow("eight times the bound, then success")
            << "/usr/bin/head -c " + QByteArray::number(8 * pdfhelper::maximumOutputBytes) + " /dev/zero" << qint64(-1);
        QTest::newRow("without end") << QByteArray("exec /usr/bin/yes") << qint64(-1);
    }
    void whatTheHelperWritesIsBounded()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, taken);
        ScratchDir dir;
        const std::optional<QByteArray> output = runStandIn(script(dir, body));
        if (taken < 0) {
            QVERIFY(!output);
        } else {
            QVERIFY(output);
            QCOMPARE(output->size(), taken);
        }
    }

    // A document larger than a pipe's buffer (87 KB here) reaches the real
    // helper whole, however the pipe fills; the helper writes only the
    // characters the loader keeps, so a long text stays far inside the bound.
    void aLongDocumentIsReadWholeAndCutToWhatIsKept()
    {
        ScratchDir dir;
        const QString path = dir.file(QStringLiteral("long.pdf"));
        {
            QPdfWriter writer(path);
            writer.setResolution(72);
            QPainter painter(&writer);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPointSize(6);
            painter.setFont(font);
            // 40 pages of 80 lines of 10 words: about 30,000 characters
            // beyond what is kept on the page where it is reached.
            for (int page = 0; page < 40; ++page) {
                if (page > 0)
                    writer.newPage();
                for (int line = 0; line < 80; ++line)
                    painter.drawText(QPointF(20, 20 + line * 9),
                                     QStringLiteral("page %1 line %2 alpha beta gamma delta epsilon zeta eta")
                                         .arg(page)
                                         .arg(line));
            }
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray document = file.readAll();
        QVERIFY(document.size() > 65536);
        const std::optional<QString> text = MobileAttachmentLoader::pdfText(document);
        QVERIFY(text);
        QVERIFY(text->startsWith(QStringLiteral("page 0 line 0")));
        QCOMPARE(characters(*text), MobileAttachmentLoader::maximumExtractedCharacters);
    }
};

QTEST_MAIN(TestPdfHelper)
#include "tst_chat_pdfhelper.moc"
