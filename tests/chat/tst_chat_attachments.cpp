// The attachment loader on real files: sizes at and past the limit (a sparse
// 4 GB file among them), images kept as bytes, PDF files with and without a
// text layer written here and one the PDF reader never finishes, text in
// UTF-8, UTF-16 and legacy encodings beside binary data, and files that are
// no regular file (kernel files too).
#include "MobileAttachmentLoader.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QStringEncoder>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace brivel;
using brivel::test::ScratchDir;

namespace {

// Each setup failure ends the program through qFatal, so a test never mistakes a missing or short
// file for a verdict of the loader. An empty `bytes` passes, because write then returns 0, which
// equals the size. The QFile is closed as the function returns, so the bytes are on disk before a
// caller uses the URL.
QUrl writeFile(const ScratchDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.file(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(name));
    return QUrl::fromLocalFile(file.fileName());
}

// A one-page PDF; with `text` it carries a text layer, without it only a
// drawn picture (what a scanner gives).
QUrl writePdf(const ScratchDir &dir, const QString &name, const QString &text)
{
    const QString path = dir.file(name);
    {
        // The inner block matters: the painter, declared last, is destroyed before the writer, and
        // together they finish the file. Without the block the function's end would do this only
        // after the URL was built.
        QPdfWriter writer(path);
        // At 72 dots per inch one unit is one point, so the text below starts 40 points from the
        // left and 80 from the top of the paint area.
        writer.setResolution(72);
        QPainter painter(&writer);
        if (!text.isEmpty()) {
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPointSize(14);
            painter.setFont(font);
            painter.drawText(QPointF(40, 80), text);
        } else {
            QImage scan(200, 100, QImage::Format_RGB32);
            scan.fill(Qt::white);
            QPainter ink(&scan);
            ink.fillRect(20, 40, 160, 10, Qt::black);
            // Painting on the image has to end before another painter takes it as its source.
            ink.end();
            painter.drawImage(QPointF(40, 40), scan);
        }
    }
    return QUrl::fromLocalFile(path);
}

// The explicit LE and BE encodings write no byte order mark by default, so `withMark` alone
// decides whether FF FE or FE FF comes first.
QByteArray utf16(const QString &text, QStringConverter::Encoding encoding, bool withMark)
{
    QStringEncoder encoder(encoding, withMark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder(text);
}

// Helper programs still running under this test.
int helperProcesses()
{
    int count = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile status(QStringLiteral("/proc/%1/stat").arg(entry));
        // Entries without a readable stat file are skipped. That covers the directories that are
        // no process and a process that ended after the listing was taken.
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = status.readAll();
        // "pid (name) state ppid ..."
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // Linux keeps at most 15 characters of a process name, and this one has exactly 15, so it
        // appears uncut. A longer program name would never match here in full.
        if (line.contains("(brivel-pdf-text)") && fields.size() > 1 && fields.at(1).toLongLong() == ::getpid())
            ++count;
    }
    return count;
}

QByteArray legacy(const char *encoding, const QString &text)
{
    // Whether an encoding is known by name depends on how Qt was built. An unknown one stops the
    // run, instead of feeding a test empty bytes.
    QStringEncoder encoder(encoding);
    if (!encoder.isValid())
        qFatal("no encoder for %s", encoding);
    return encoder(text);
}

// Returns the kind of the loader's MobileAttachmentError. An exception of an unrelated type, such
// as one that reports a failed read, is not caught here and reaches the caller. An accepted file
// ends the whole run, since there is no kind to return.
MobileAttachmentError::Kind refusal(const QUrl &url)
{
    try {
        MobileAttachmentLoader::loadPendingAttachment(url);
    } catch (const MobileAttachmentError &error) {
        return error.kind();
    }
    qFatal("the file was accepted");
}

} // namespace

// Qt Test runs the private slots in order; a slot ending in _data fills a table, and its partner
// runs once per row, fetching columns by name. The class has no fields, and each test that needs
// files makes its own ScratchDir, so neither tests nor rows depend on one another.
class AttachmentTest : public QObject {
    Q_OBJECT

private slots:
    void messages()
    {
        // The texts are compared to the letter, so changing a limit means changing its message as
        // well: 16 MB and 8 MB here are the bounds the size tests below use.
        QCOMPARE(MobileAttachmentError::tooLarge().localizedDescription(),
                 QStringLiteral("文件过大，请选择 16 MB 以内的文件。"));
        QCOMPARE(MobileAttachmentError::unreadable().localizedDescription(),
                 QStringLiteral("无法读取这个文件的文字内容。"));
        QCOMPARE(MobileAttachmentLoader::photoTooLargeText(), QStringLiteral("照片过大，请选择 8 MB 以内的照片。"));
        QCOMPARE(MobileAttachmentLoader::unreadableFilesText({QStringLiteral("a.pdf"), QStringLiteral("c.txt")}),
                 QStringLiteral("以下文件无法读取：a.pdf、c.txt"));
    }

    void photoLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        // 8 x 1024 x 1024 = 8,388,608 is the last accepted size, so the limit is inclusive and the
        // "MB" of the message is a binary one.
        QTest::newRow("exactly 8 MiB") << qint64(8'388'608) << true;
        QTest::newRow("one byte more") << qint64(8'388'609) << false;
        QTest::newRow("empty") << qint64(0) << true;
    }
    void photoLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        // A run of FF bytes is no picture, yet it passes up to the limit: this check does not ask
        // for a decodable image.
        QCOMPARE(MobileAttachmentLoader::isAcceptablePhoto(QByteArray(size, '\xFF')), accepted);
    }

    void fileSizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exactly 16 MiB") << qint64(16'777'216) << true;
        QTest::newRow("one byte more") << qint64(16'777'217) << false;
    }
    void fileSizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        ScratchDir dir;
        const QUrl url = writeFile(dir, QStringLiteral("notes.txt"), QByteArray(size, 'a'));
        if (!accepted) {
            QCOMPARE(refusal(url), MobileAttachmentError::Kind::tooLarge);
            return;
        }
        const MobilePendingAttachment attachment = MobileAttachmentLoader::loadPendingAttachment(url);
        QCOMPARE(attachment.data.size(), size);
        // Two separate limits meet here: the attachment keeps all 16,777,216 bytes as data, while
        // its text stops at 24,000 characters.
        QCOMPARE(attachment.extractedText, QString(24'000, QLatin1Char('a')));
    }

    // The size is judged before reading: a 4 GB file is refused at once
    // instead of being read into memory first.
    void hugeSparseFileIsRefusedUnread()
    {
        ScratchDir dir;
        QFile file(dir.file(QStringLiteral("disk.img")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // resize sets the length without writing data, so the file takes next to no disk space.
        // The qint64 is needed because 4 x 1024 x 1024 x 1024 overflows an int. The result is 2 to
        // the power 32, which a size cut to 32 bits would turn into 0 and let through.
        QVERIFY(file.resize(qint64(4) * 1024 * 1024 * 1024));
        file.close();
        QCOMPARE(refusal(QUrl::fromLocalFile(file.fileName())), MobileAttachmentError::Kind::tooLarge);
        QCOMPARE(refusal(QUrl::fromLocalFile(file.fileName())), MobileAttachmentError::Kind::tooLarge);
    }

    // The extension decides; the bytes of an image are not looked at.
    void imagesStayBytes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("png") << QStringLiteral("shot.png");
        QTest::newRow("upper-case JPG") << QStringLiteral("IMG_0001.JPG");
        QTest::newRow("heic") << QStringLiteral("photo.heic");
    }
    void imagesStayBytes()
    {
        QFETCH(QString, name);
        ScratchDir dir;
        // The length is given because the literal holds a NUL, where a plain C string would end:
        // 20 characters of text and 3 bytes make 23.
        const QByteArray bytes("not really an image \x00\x01\x02", 23);
        const MobilePendingAttachment attachment
            = MobileAttachmentLoader::loadPendingAttachment(writeFile(dir, name, bytes));
        QVERIFY(attachment.isImage);
        QCOMPARE(attachment.name, name);
        QCOMPARE(attachment.data, bytes);
        // An image has no text at all, which differs from having an empty one.
        QVERIFY(!attachment.extractedText.has_value());
        QVERIFY(!attachment.id.isNull());
    }

    void pdfWithTextLayer()
    {
        ScratchDir dir;
        const QUrl url = writePdf(dir, QStringLiteral("report.pdf"), QStringLiteral("Quarterly figures 2026"));
        const MobilePendingAttachment attachment = MobileAttachmentLoader::loadPendingAttachment(url);
        QVERIFY(!attachment.isImage);
        QCOMPARE(attachment.name, QStringLiteral("report.pdf"));
        // Only containment is asked for, so spaces or line ends that the extraction adds around
        // the text do no harm.
        QVERIFY2(attachment.extractedText && attachment.extractedText->contains(QStringLiteral("Quarterly figures 2026")),
                 qPrintable(attachment.extractedText.value_or(QStringLiteral("<none>"))));
        QFile file(url.toLocalFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The data must be the PDF itself, byte for byte, and not the text taken from it.
        QCOMPARE(attachment.data, file.readAll());
    }

    // Qt's PDF reader spins for ever on this small file: the loader gives up
    // after its time bound, with the unreadable-file error, and the helper
    // it ran is gone.
    void pdfThatNeverEndsIsUnreadable()
    {
        ScratchDir dir;
        QFile hang(QStringLiteral(BRIVEL_TEST_DATA "/pdf-hang.pdf"));
        QVERIFY(hang.open(QIODevice::ReadOnly));
        const QUrl url = writeFile(dir, QStringLiteral("hang.pdf"), hang.readAll());
        QCOMPARE(refusal(url), MobileAttachmentError::Kind::unreadable);
        // Counted at once, without waiting: the loader has to end its helper and reap it before it
        // reports the error.
        QCOMPARE(helperProcesses(), 0);
    }

    // The bound is the caller's: the same endless document under a shorter
    // one, beside a document that is read.
    void pdfTextBound()
    {
        QFile hang(QStringLiteral(BRIVEL_TEST_DATA "/pdf-hang.pdf"));
        QVERIFY(hang.open(QIODevice::ReadOnly));
        QVERIFY(!MobileAttachmentLoader::pdfText(hang.readAll(), std::chrono::milliseconds(300)));
        ScratchDir dir;
        QFile file(writePdf(dir, QStringLiteral("ok.pdf"), QStringLiteral("Bounded text")).toLocalFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // No bound is passed here, so the default one applies.
        const std::optional<QString> text = MobileAttachmentLoader::pdfText(file.readAll());
        QVERIFY(text && text->contains(QStringLiteral("Bounded text")));
        QCOMPARE(helperProcesses(), 0);
    }

    void unreadableFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // This decodes without trouble, but text of white space alone counts as unreadable.
        QTest::newRow("only spaces and blank lines") << QStringLiteral("blank.txt") << QByteArray("   \n\n\t  \r\n");
        QTest::newRow("empty file") << QStringLiteral("empty.csv") << QByteArray();
        // Even in length, but read as UTF-16 it holds a lone surrogate.
        QTest::newRow("binary data") << QStringLiteral("report.docx") << QByteArray("PK\x03\x04\xDA\x00\x00\x41", 8);
        QByteArray noise;
        // A fixed seed gives the same 4096 bytes on every run, so a failure can be repeated. The
        // unsigned product wraps at 32 bits by definition, and bits 16 to 23 are taken because the
        // lowest bits of such a generator repeat after very few steps.
        quint32 seed = 20261219;
        for (int i = 0; i < 4096; ++i) {
            seed = seed * 1103515245u + 12345u;
            noise.append(char(seed >> 16));
        }
        QTest::newRow("random bytes") << QStringLiteral("dump.bin") << noise;
        // The literal is split after 7F because E is a hex digit and would be drawn into the
        // escape. The explicit 20 keeps the NUL bytes.
        QTest::newRow("program") << QStringLiteral("tool")
                                 << QByteArray("\x7F" "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00\x3E\x00", 20)
                                        + noise.left(200);
        // The counterpart of the image test: real PNG bytes under a .txt name are judged as text
        // and refused.
        QTest::newRow("picture named as text")
            << QStringLiteral("photo.txt") << QByteArray("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16) + noise.left(64);
        // After the two-byte mark come one whole unit, "a", and half of another. The stray byte
        // makes the file unreadable instead of being dropped.
        QTest::newRow("marked UTF-16 of odd length") << QStringLiteral("odd.txt") << QByteArray("\xFF\xFE" "a\x00" "b", 5);
        // A PDF is never tried as plain text.
        QTest::newRow("pdf that is plain text") << QStringLiteral("fake.pdf") << QByteArray("hello, plain text");
    }
    void unreadableFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        ScratchDir dir;
        QCOMPARE(refusal(writeFile(dir, name, bytes)), MobileAttachmentError::Kind::unreadable);
    }

    void scannedPdfIsUnreadable()
    {
        // The document opens and is read normally; it merely holds no text, and that gives the
        // same error as a broken one.
        ScratchDir dir;
        QCOMPARE(refusal(writePdf(dir, QStringLiteral("scan.pdf"), QString())),
                 MobileAttachmentError::Kind::unreadable);
    }

    void textEncodings_data()
    {
        // The sample mixes Latin, Chinese and an emoji, which takes two units in UTF-16 and four
        // bytes in UTF-8.
        const QString text = QStringLiteral("第一行 first line\n第二行，含 emoji 😀");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("UTF-8, no extension") << QStringLiteral("README") << text.toUtf8() << text;
        // The expected text lacks the mark, so it must be stripped from the text, though the
        // stored data keeps it.
        QTest::newRow("UTF-8 with mark") << QStringLiteral("notes.md") << QByteArray("\xEF\xBB\xBF") + text.toUtf8()
                                         << text;
        QTest::newRow("UTF-16 little-endian with mark")
            << QStringLiteral("table.tsv") << utf16(text, QStringConverter::Utf16LE, true) << text;
        QTest::newRow("UTF-16 big-endian with mark")
            << QStringLiteral("table.csv") << utf16(text, QStringConverter::Utf16BE, true) << text;
        QTest::newRow("UTF-16 big-endian without mark")
            << QStringLiteral("plain.txt") << utf16(text, QStringConverter::Utf16BE, false) << text;
        const QString english = QStringLiteral("Minutes of the meeting, 19 December\n");
        // Each ASCII letter is followed by a zero byte, "M" being 4D 00, so the zeros stand at odd
        // offsets. In big-endian order they would stand at even ones.
        QTest::newRow("UTF-16 little-endian without mark")
            << QStringLiteral("minutes.txt") << utf16(english, QStringConverter::Utf16LE, false) << english;
        // Chinese or Japanese in UTF-16 has too few zero bytes to show its
        // order: what it decodes to does.
        const QString cjk = QStringLiteral("中文测试内容请总结这个文件");
        // Decoding without an error proves little here: 中 is U+4E2D, and with its bytes swapped it
        // reads as U+2D4E, also a valid character.
        QTest::newRow("UTF-16 little-endian Chinese without mark")
            << QStringLiteral("brief.txt") << utf16(cjk, QStringConverter::Utf16LE, false) << cjk;
        QTest::newRow("UTF-16 big-endian Chinese without mark")
            << QStringLiteral("brief.txt") << utf16(cjk, QStringConverter::Utf16BE, false) << cjk;
        const QString kana = QStringLiteral("これは日本語のテストファイルです。要点をまとめてください。");
        QTest::newRow("UTF-16 little-endian Japanese without mark")
            << QStringLiteral("memo.txt") << utf16(kana, QStringConverter::Utf16LE, false) << kana;
        // Valid UTF-8 is read so, a NUL byte in it or not.
        const QByteArray withNul("abc\0def \xE4\xB8\xAD\xE6\x96\x87", 14);
        // The array knows its length of 14, so the expected string keeps the NUL and all that
        // follows it.
        QTest::newRow("UTF-8 holding a NUL byte") << QStringLiteral("log.txt") << withNul << QString::fromUtf8(withNul);
        // Legacy encodings: ICU names those of a sentence or more; shorter
        // texts are tried as GBK, then the Western Windows page.
        const QString chinese = QStringLiteral("中文测试内容，请总结");
        QTest::newRow("GBK") << QStringLiteral("notes.txt") << legacy("GBK", chinese) << chinese;
        QTest::newRow("GBK, two characters") << QStringLiteral("hi.txt") << QByteArray("\xC4\xE3\xBA\xC3!")
                                             << QStringLiteral("你好!");
        const QString western = QStringLiteral("Café crème");
        // Here é is E9 followed by a space, which is neither valid UTF-8 nor a GBK pair, so only
        // the Western page is left.
        QTest::newRow("Windows-1252") << QStringLiteral("menu.txt") << legacy("windows-1252", western) << western;
        const QString simplified = QStringLiteral("这是一份简体中文的测试文件，内容包括会议记录与工作安排。请总结重点并列出下一步行动。");
        QTest::newRow("GB18030 sentence") << QStringLiteral("gb.txt") << legacy("GB18030", simplified) << simplified;
        const QString traditional = QStringLiteral("這是一份繁體中文的測試文件，內容包括會議記錄與工作安排。請總結重點並列出下一步行動。");
        // Many Big5 byte pairs are legal in GBK as well, so trying GBK first would risk giving
        // wrong characters without any error.
        QTest::newRow("Big5 sentence") << QStringLiteral("big5.txt") << legacy("Big5", traditional) << traditional;
        const QString japanese = QStringLiteral("これは日本語のテストファイルです。会議の記録と作業の予定が含まれています。要点をまとめてください。");
        QTest::newRow("Shift-JIS sentence") << QStringLiteral("sjis.txt") << legacy("Shift_JIS", japanese) << japanese;
        const QString russian = QStringLiteral("Привет мир, это тестовый файл для проверки.");
        // The same risk with one byte per letter: "Пр" is CF F0, which GBK would take for a single
        // character.
        QTest::newRow("Windows-1251") << QStringLiteral("ru.txt") << legacy("windows-1251", russian) << russian;
    }
    void textEncodings()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        ScratchDir dir;
        const MobilePendingAttachment attachment
            = MobileAttachmentLoader::loadPendingAttachment(writeFile(dir, name, bytes));
        QVERIFY(!attachment.isImage);
        QCOMPARE(attachment.extractedText, expected);
        QCOMPARE(attachment.data, bytes);
    }

    // The text is cut by characters, not bytes or UTF-16 units, and kept
    // untrimmed.
    void longTextKeepsItsStart()
    {
        ScratchDir dir;
        const QString start = QStringLiteral("  \n");
        QString text = start;
        // Each round adds 2 characters in 3 units, so 19,999 rounds end at exactly 60,000 units,
        // or 40,001 characters, well past the 24,000 kept.
        while (text.size() < 60'000)
            text += QStringLiteral("字😀");
        const MobilePendingAttachment attachment = MobileAttachmentLoader::loadPendingAttachment(
            writeFile(dir, QStringLiteral("long.txt"), text.toUtf8()));
        QVERIFY(attachment.extractedText);
        const QString kept = *attachment.extractedText;
        QVERIFY(kept.startsWith(start));
        // 3 white-space characters, then 23,997 alternating characters:
        // 11,998 pairs of 3 UTF-16 units each and one more "字".
        QCOMPARE(kept.size(), 3 + 11'998 * 3 + 1);
        // The next character would have been the emoji, so the cut falls between characters and
        // splits no surrogate pair.
        QVERIFY(kept.endsWith(QStringLiteral("字😀字")));
    }

    void readFailures_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("missing file") << QStringLiteral("gone.txt");
        QTest::newRow("directory") << QStringLiteral("folder.txt");
        // Opening a pipe for reading normally blocks until a writer comes, and none does here, so
        // the kind of file has to be known before such an open.
        QTest::newRow("named pipe") << QStringLiteral("pipe.txt");
        // Kernel files look regular but are live views of the machine: a
        // process's environment, its status, device settings.
        QTest::newRow("link to a process's environment") << QStringLiteral("environ.txt");
        QTest::newRow("link to a process's status") << QStringLiteral("status.txt");
        QTest::newRow("link into /sys") << QStringLiteral("cpus.txt");
        // The whole chain of links has to be followed, since the first target is an ordinary path
        // in the scratch directory.
        QTest::newRow("link to a link into /proc") << QStringLiteral("again.txt");
    }
    void readFailures()
    {
        QFETCH(QString, relative);
        ScratchDir dir;
        // Everything is made for every row, and the row only picks a name; gone.txt is the one
        // that is never made.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.txt")));
        // Mode 0600 lets the owner read the pipe, so missing permission cannot be the reason for
        // the refusal.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.file(QStringLiteral("pipe.txt"))).constData(), 0600), 0);
        QVERIFY(QFile::link(QStringLiteral("/proc/self/environ"), dir.file(QStringLiteral("environ.txt"))));
        QVERIFY(QFile::link(QStringLiteral("/proc/self/status"), dir.file(QStringLiteral("status.txt"))));
        QVERIFY(QFile::link(QStringLiteral("/sys/devices/system/cpu/online"), dir.file(QStringLiteral("cpus.txt"))));
        QVERIFY(QFile::link(dir.file(QStringLiteral("status.txt")), dir.file(QStringLiteral("again.txt"))));
        try {
            MobileAttachmentLoader::loadPendingAttachment(QUrl::fromLocalFile(dir.file(relative)));
            QFAIL("loaded");
        } catch (const MobileFileReadError &error) {
            // The error names the file the user picked, such as environ.txt, and not the target of
            // its link.
            QCOMPARE(error.fileName(), relative);
            QVERIFY(!error.localizedDescription().isEmpty());
        }
    }
};

// The macro creates the application object before any slot runs; the fonts and text drawing in
// writePdf need a GUI one.
QTEST_MAIN(AttachmentTest)
#include "tst_chat_attachments.moc"
