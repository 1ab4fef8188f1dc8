// The chat screen's file dialogs, in the real window: several files picked
// in one go and attached in picking order, at most twelve photos per pick,
// and the export's save dialog that names the file, says save, asks before a
// file is replaced and writes the backup for the owner alone.
#include "ChatRig.h"
#include "ChatScreenSupport.h"
#include "FolderEntries.h"
#include "MobileViewModel.h"
#include "ThumbnailImageProvider.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QScopeGuard>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>

using namespace brivel;
using namespace brivel::test;

namespace {

// Encodes an 8 by 8 picture in memory, so a test can write many real photo files without a fixture
// on disk.
QByteArray jpeg()
{
    QImage image(8, 8, QImage::Format_RGB32);
    // A QImage made from a size starts with undefined pixels, so it has to be filled before it is
    // encoded.
    image.fill(Qt::red);
    QByteArray bytes;
    // The buffer writes straight into bytes and does not own it. Bytes is declared first and
    // therefore outlives the buffer.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// Returns the nine permission bits without the file type: a plain file's 0100600 gives 0600. A
// failed stat gives 0, so a missing file fails a comparison with 0600 instead of passing it.
// ::stat follows links, so for a link this is the mode of its target.
unsigned modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
}

// How far the label's ink lies from the middle of the button, sideways, in
// the window's pixels: the ink is what differs from the button's own fill
// (read just inside its leading edge).
qreal inkOffsetFromCentre(QQuickItem *button)
{
    // The grab comes back in device pixels, while item geometry is in logical units. That is why
    // the rectangle below is multiplied by the ratio.
    const QImage image = button->window()->grabWindow().convertToFormat(QImage::Format_ARGB32);
    const qreal ratio = button->window()->effectiveDevicePixelRatio();
    const QRectF scene = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
    // toAlignedRect rounds outward to whole pixels, and the intersection keeps the later pixel
    // reads inside the grabbed image.
    const QRect rect = QRectF(scene.topLeft() * ratio, scene.size() * ratio).toAlignedRect().intersected(image.rect());
    // The fill is sampled four pixels in, at half height. This works as long as the label does not
    // reach that far to the left.
    const QColor ground = image.pixelColor(rect.left() + 4, rect.center().y());
    double sumX = 0;
    int count = 0;
    // Two rows and four columns are left out at the edges, so a border or its smoothing is not
    // counted as ink.
    for (int y = rect.top() + 2; y <= rect.bottom() - 2; ++y) {
        for (int x = rect.left() + 4; x <= rect.right() - 4; ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are added up. A pixel 20 off in each channel gives 60
            // and is still ground; 21 off in each gives 63 and is ink. Faint smoothing around the
            // letters is left out this way.
            if (qAbs(c.red() - ground.red()) + qAbs(c.green() - ground.green()) + qAbs(c.blue() - ground.blue()) > 60) {
                sumX += x;
                ++count;
            }
        }
    }
    // With next to no ink there is no label to measure. The huge value fails the caller's limit,
    // and it also keeps a count of zero out of the division.
    if (count < 10)
        return 1e6;
    // Half a pixel turns column numbers into pixel centres: ink in columns 10 to 13 averages 11.5,
    // and its true middle is 12. The rectangle is made a QRectF first because QRect::center()
    // rounds to whole pixels. A positive result means the ink lies to the right.
    return sumX / count + 0.5 - QRectF(rect).center().x();
}

// Saving to a buffer gives QImage no file name to take the format from, so the caller has to name
// it.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The start of a PNG file that declares `width` × `height` pixels (a whole
// header with its checksum, and no picture after it).
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    // The checksum covers the chunk's type as well as its data, so both are built in one array.
    // The eight zero bytes hold the place of width and height, which are written over them at
    // offsets 4 and 8.
    QByteArray chunk("IHDR");
    chunk.append(char(0)).append(char(0)).append(char(0)).append(char(0));
    chunk.append(char(0)).append(char(0)).append(char(0)).append(char(0));
    // PNG stores its numbers with the high byte first: 20000 is written as 00 00 4e 20 whatever
    // the machine's own order.
    qToBigEndian(width, chunk.data() + 4);
    qToBigEndian(height, chunk.data() + 8);
    chunk.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0)); // 8-bit RGBA
    // This is the CRC-32 that PNG asks for: it starts with all bits set, takes the low bit first
    // and is inverted at the end. A reader that checks it accepts the header and goes on to the
    // declared size.
    quint32 crc = 0xffffffffu;
    for (const char byte : std::as_const(chunk)) {
        // char may be signed. Without the cast a byte of 0x80 or more would be widened with ones
        // and would spoil the upper bits of the sum.
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    QByteArray file("\x89PNG\r\n\x1a\n", 8);
    char length[4];
    // The length counts the data alone: 4 bytes of width, 4 of height and 5 of settings make 13.
    // The type and the checksum are not part of it.
    qToBigEndian(quint32(13), length);
    file.append(length, 4).append(chunk);
    char sum[4];
    qToBigEndian(crc, sum);
    // The result is 33 bytes: 8 of signature, 4 of length, 17 of type and data, and 4 of checksum.
    return file.append(sum, 4);
}

// The names a list of entries shows, top to bottom.
QStringList shownNames(QQuickItem *picker)
{
    // Rows are put in order by their height in the scene, because the order of the item tree need
    // not be the order on the screen. Hidden rows are dropped first. This suits a one-column list;
    // cells side by side in a grid would share the same height.
    QList<QQuickItem *> rows = ScreenRig::descendants(picker, QStringLiteral("filePickerEntry"));
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](QQuickItem *row) { return !row->isVisible(); }), rows.end());
    std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
    });
    QStringList names;
    for (QQuickItem *row : std::as_const(rows))
        names.append(row->property("fileName").toString());
    return names;
}

// Adds the way from the root view to a picker: a property of the root view holds the popup, and
// the popup's screenItem is the picker that the other helpers take. The name must be that of such
// a property, since page() uses what sheet() returns without a check.
struct PickerRig : ChatRig {
    QQuickItem *root() const { return item(QStringLiteral("rootView")); }
    QObject *sheet(const char *name) const { return root()->property(name).value<QObject *>(); }
    QQuickItem *page(const char *name) const { return sheet(name)->property("screenItem").value<QQuickItem *>(); }

    // Opens the picker and shows `folder` in it.
    QQuickItem *openAt(const char *name, const QString &folder)
    {
        // The loops wait by hand, up to about five seconds, because the QTRY macros leave a
        // function with a plain return and cannot be used in one that gives back a pointer.
        QObject *popup = sheet(name);
        for (int wait = 0; wait < 500 && !popup->property("opened").toBool(); ++wait)
            QTest::qWait(10);
        QQuickItem *picker = page(name);
        // Null tells the caller that the picker never opened. Callers check it with QVERIFY, so
        // the failure is reported in the test itself.
        if (!picker || !popup->property("opened").toBool())
            return nullptr;
        picker->setProperty("folder", QUrl::fromLocalFile(folder));
        // The folder is read after the property is set, so the rows are waited for. A folder that
        // shows no entries costs the full wait, and the picker is still returned.
        for (int wait = 0; wait < 500 && entries(picker).isEmpty(); ++wait)
            QTest::qWait(10);
        settle();
        return picker;
    }
    static QList<QQuickItem *> entries(QQuickItem *picker)
    {
        return descendants(picker, QStringLiteral("filePickerEntry"));
    }
    // Finds a row or cell by the file name it shows. Null means that no visible item of that name
    // exists at the moment, which the tests also use to show that a file is not offered. In a long
    // folder it can also mean that the item has not been made yet.
    static QQuickItem *entry(QQuickItem *picker, const QString &fileName)
    {
        const QList<QQuickItem *> all = entries(picker);
        for (QQuickItem *candidate : all) {
            if (candidate->property("fileName").toString() == fileName && candidate->isVisible())
                return candidate;
        }
        return nullptr;
    }
    void tap(QQuickItem *picker, const QString &fileName)
    {
        QQuickItem *found = entry(picker, fileName);
        // A failed check here leaves only tap(). The test is marked as failed but its next lines
        // still run, so the file name in the message tells which tap went wrong.
        QVERIFY2(found, qPrintable(fileName));
        clickItem(found);
    }
    void press(QQuickItem *picker, const char *name) { clickItem(descendant(picker, QString::fromLatin1(name))); }
};

} // namespace

// Except for the sorting of plain names and the bounds of a thumbnail, each test starts a
// PickerRig of its own, opens a picker in the real window through openAt(), works it by taps and
// typing, and then looks at the view model or the disk for the result.
class TestAppFilePickers : public QObject {
    Q_OBJECT

private slots:
    // The taps run against the listed order: c, a, then b on and off. The attachments must be c
    // and then a, so a picker that sorted its result by name, or did not untick b, would fail.
    void severalFilesArePickedInOneGoAndAttachedInPickingOrder()
    {
        PickerRig rig;
        rig.startInChat();
        const QString folder = rig.dir.file(QStringLiteral("files"));
        // Nothing else creates this folder or the one inside it, so writeFile has to make missing
        // parents.
        QVERIFY(writeFile(folder + QStringLiteral("/a 清单.txt"), "milk"));
        QVERIFY(writeFile(folder + QStringLiteral("/b 数据.csv"), "1,2"));
        QVERIFY(writeFile(folder + QStringLiteral("/c 说明.txt"), "read me"));
        QVERIFY(writeFile(folder + QStringLiteral("/程序.sh"), "echo no")); // not offered
        QVERIFY(writeFile(folder + QStringLiteral("/旧的/d.txt"), "inside"));

        rig.click(QStringLiteral("attachMenuButton"));
        rig.click(QStringLiteral("importFilesItem"));
        QQuickItem *picker = rig.openAt("fileImporter", folder);
        QVERIFY(picker);
        QCOMPARE(picker->property("title").toString(), QStringLiteral("添加多个文件"));
        QVERIFY(!PickerRig::entry(picker, QStringLiteral("程序.sh")));
        // Nothing is ticked yet, so there is nothing to accept.
        QVERIFY(!ScreenRig::descendant(picker, QStringLiteral("filePickerAccept"))->isEnabled());

        // Into a folder and back up.
        rig.tap(picker, QStringLiteral("旧的"));
        // Entering a folder reloads the rows, so the test waits for a file that exists only inside
        // it. The way back up is checked by the same means.
        QTRY_VERIFY(PickerRig::entry(picker, QStringLiteral("d.txt")));
        rig.press(picker, "filePickerUp");
        QTRY_VERIFY(PickerRig::entry(picker, QStringLiteral("a 清单.txt")));

        rig.tap(picker, QStringLiteral("c 说明.txt"));
        rig.tap(picker, QStringLiteral("a 清单.txt"));
        rig.tap(picker, QStringLiteral("b 数据.csv"));
        rig.tap(picker, QStringLiteral("b 数据.csv")); // ticked off again
        // The label counts what is ticked now, not the taps: three on and one off leave 2.
        QCOMPARE(ScreenRig::descendant(picker, QStringLiteral("filePickerAccept"))->property("text").toString(),
                 QStringLiteral("添加（2）"));
        rig.press(picker, "filePickerAccept");

        // The size is waited for first; at(0) and at(1) below need both attachments to be there.
        QTRY_COMPARE(rig.viewModel()->pendingAttachments().size(), 2);
        QCOMPARE(rig.viewModel()->pendingAttachments().at(0).name, QStringLiteral("c 说明.txt"));
        QCOMPARE(rig.viewModel()->pendingAttachments().at(1).name, QStringLiteral("a 清单.txt"));
        // The root view's flag must be off as soon as the attachments are there, while the sheet
        // itself is given time to disappear.
        QVERIFY(!rig.root()->property("isShowingFileImporter").toBool());
        QTRY_VERIFY(!rig.sheet("fileImporter")->property("visible").toBool());
    }

    // Thirteen photos are tapped in turn. The thirteenth must be refused by its own cell, and the
    // twelve before it must stay ticked.
    void onePhotoPickTakesAtMostTwelve()
    {
        PickerRig rig;
        rig.startInChat();
        const QString folder = rig.dir.file(QStringLiteral("photos"));
        const QByteArray bytes = jpeg();
        // The number is padded to two digits, so the files run from 01 to 13 and the last one
        // tapped is also the last by name.
        for (int i = 1; i <= 13; ++i)
            QVERIFY(writeFile(folder + QStringLiteral("/照片 %1.jpg").arg(i, 2, 10, QLatin1Char('0')), bytes));

        rig.click(QStringLiteral("attachMenuButton"));
        rig.click(QStringLiteral("pickPhotosItem"));
        QQuickItem *picker = rig.openAt("photoPicker", folder);
        QVERIFY(picker);
        for (int i = 1; i <= 13; ++i)
            rig.tap(picker, QStringLiteral("照片 %1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        QCOMPARE(picker->property("selected").toList().size(), 12);
        // With twelve ticked, a cell that is not ticked is disabled, so the thirteenth tap had no
        // effect.
        QVERIFY(!PickerRig::entry(picker, QStringLiteral("照片 13.jpg"))->isEnabled());
        QVERIFY(ScreenRig::descendant(picker, QStringLiteral("filePickerSelection"))
                    ->property("text").toString().contains(QStringLiteral("最多选择 12 张照片")));
        rig.press(picker, "filePickerAccept");
        QTRY_COMPARE(rig.viewModel()->pendingAttachments().size(), 12);
        // The photo's attachment name has a hyphen where the file name has a space. The file
        // importer, by contrast, keeps the space, as the test above shows.
        QCOMPARE(rig.viewModel()->pendingAttachments().last().name, QStringLiteral("照片-12.jpg"));
    }

    // Names are listed as a person reads them: folders first, numbers by
    // their value, letters without regard to case (here in the app's own
    // language, Chinese, which the test's "C" locale leaves to it: Chinese
    // before Latin).
    void theEntriesAreSortedAsAPersonReadsThem()
    {
        PickerRig rig;
        rig.startInChat();
        const QString folder = rig.dir.file(QStringLiteral("sorted"));
        // The names are written out of order. Compared as plain text, 10 and 11 would come before
        // 2, and chapter 12 before chapter 3.
        for (const QString &name : {QStringLiteral("10.txt"), QStringLiteral("2.txt"), QStringLiteral("1.txt"),
                                    QStringLiteral("b.txt"), QStringLiteral("20.txt"), QStringLiteral("A.txt"),
                                    QStringLiteral("11.txt"), QStringLiteral("第 12 章.txt"), QStringLiteral("第 3 章.txt")})
            QVERIFY(writeFile(folder + QLatin1Char('/') + name, "x"));
        QVERIFY(writeFile(folder + QStringLiteral("/相册 12/a.txt"), "x"));
        QVERIFY(writeFile(folder + QStringLiteral("/相册 3/a.txt"), "x"));
        rig.click(QStringLiteral("attachMenuButton"));
        rig.click(QStringLiteral("importFilesItem"));
        QQuickItem *picker = rig.openAt("fileImporter", folder);
        QVERIFY(picker);
        // Nine files and two folders make 11. The files inside the folders must not be listed, and
        // the count is waited for because rows may still be on their way.
        QTRY_COMPARE(shownNames(picker).size(), 11);
        QCOMPARE(shownNames(picker),
                 (QStringList{QStringLiteral("相册 3"), QStringLiteral("相册 12"), QStringLiteral("1.txt"),
                              QStringLiteral("2.txt"), QStringLiteral("10.txt"), QStringLiteral("11.txt"),
                              QStringLiteral("20.txt"), QStringLiteral("第 3 章.txt"), QStringLiteral("第 12 章.txt"),
                              QStringLiteral("A.txt"), QStringLiteral("b.txt")}));
    }

    // Chinese names follow the order of the owner's language (by their
    // reading in Chinese, not by code point).
    void namesFollowTheOrderOfTheLanguage()
    {
        // A default-made QLocale takes the current default, so it has to be made before the
        // default is changed.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        // The default locale belongs to the whole process. The guard puts it back even when a
        // failed comparison leaves the test early, so the tests after this one are not affected.
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        QList<FolderEntries::Entry> entries;
        // The input is the exact reverse of the wanted order, so a sort that did nothing would
        // fail. So would one by code point, which gives 上 (4E0A), 北 (5317), 天 (5929).
        for (const QString &name : {QStringLiteral("天津.txt"), QStringLiteral("上海.txt"), QStringLiteral("北京.txt")})
            entries.append({name, name, false});
        FolderEntries::sortNames(entries);
        QStringList names;
        for (const FolderEntries::Entry &entry : std::as_const(entries))
            names.append(entry.name);
        // bei, shang, tian.
        QCOMPARE(names, (QStringList{QStringLiteral("北京.txt"), QStringLiteral("上海.txt"), QStringLiteral("天津.txt")}));
    }

    // A name holding a control character (a line break, an escape, a tab,
    // DEL, a C1 code) is refused, on the screen and where the file is named.
    void aNameWithAControlCharacterIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("line break and escape") << QStringLiteral("a\nb\x1b[31m.md");
        QTest::newRow("tab") << QStringLiteral("周末\t备份.md");
        QTest::newRow("carriage return") << QStringLiteral("备份\r.md");
        QTest::newRow("delete") << QStringLiteral("备份\x7f.md");
        QTest::newRow("C1 next line") << (QStringLiteral("备份") + QChar(0x85) + QStringLiteral(".md"));
        // A QString keeps its length apart from its text, so this name goes on with ".md" after
        // the nul instead of ending there.
        QTest::newRow("nul") << (QStringLiteral("备份") + QChar(0) + QStringLiteral(".md"));
    }

    // The refusal is checked at three places: the accept button is off, the picker's own accept
    // function saves nothing when called directly, and fileInFolder() gives an empty URL. The
    // folder must then hold just what it held before.
    void aNameWithAControlCharacterIsRefused()
    {
        QFETCH(QString, name);
        PickerRig rig;
        rig.startInChat();
        const QString folder = rig.dir.file(QStringLiteral("export"));
        // This gives openAt() a row to wait for and the last comparison a known content.
        QVERIFY(writeFile(folder + QStringLiteral("/已有.md"), "x"));
        QMetaObject::invokeMethod(rig.root(), "exportBackup");
        QQuickItem *picker = rig.openAt("fileExporter", folder);
        QVERIFY(picker);
        // As a paste would put it there.
        ScreenRig::descendant(picker, QStringLiteral("fileNameField"))->setProperty("text", name);
        rig.settle();
        QVERIFY(!ScreenRig::descendant(picker, QStringLiteral("filePickerAccept"))->isEnabled());
        QQuickItem *problem = ScreenRig::descendant(picker, QStringLiteral("fileNameProblem"));
        QVERIFY(problem->isVisible());
        QCOMPARE(problem->property("text").toString(), QStringLiteral("文件名不能包含换行等控制字符。"));
        // A disabled button cannot be clicked, so accepting is called directly to show that the
        // refusal does not rest on the button alone.
        QMetaObject::invokeMethod(picker, "acceptPicked");
        rig.settle();
        ChatScreenSupport support;
        QVERIFY(support.fileInFolder(QUrl::fromLocalFile(folder), name).isEmpty());
        // Hidden files are listed too, so a leftover whose name starts with a dot would also be
        // noticed.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("已有.md")});
    }

    // Photos are picked from a grid of thumbnails: each cell shows its
    // picture (an unreadable file its name), cells are made only near the
    // visible part, and the ticks keep the picking order.
    void photosArePickedFromAGridOfThumbnails()
    {
        PickerRig rig;
        rig.startInChat();
        const QString folder = rig.dir.file(QStringLiteral("photos"));
        QImage picture(800, 600, QImage::Format_RGB32);
        picture.fill(QColor(40, 170, 230));
        const QByteArray png = encoded(picture, "PNG");
        for (int i = 1; i <= 60; ++i)
            QVERIFY(writeFile(folder + QStringLiteral("/照片 %1.png").arg(i), png));
        // The digit puts this name before the Chinese ones, so its cell is among the first made
        // and can be checked without scrolling.
        QVERIFY(writeFile(folder + QStringLiteral("/0 坏的.jpg"), "not a picture"));

        rig.click(QStringLiteral("attachMenuButton"));
        rig.click(QStringLiteral("pickPhotosItem"));
        QQuickItem *picker = rig.openAt("photoPicker", folder);
        QVERIFY(picker);
        QQuickItem *grid = ScreenRig::descendant(picker, QStringLiteral("filePickerGrid"));
        QVERIFY(grid && grid->isVisible());
        // The picker holds both a list and a grid; for photos the grid is shown and the list is
        // hidden.
        QVERIFY(!ScreenRig::descendant(picker, QStringLiteral("filePickerEntries"))->isVisible());
        const qreal cell = grid->property("cellWidth").toReal();
        QVERIFY(cell >= 80);
        QCOMPARE(grid->property("cellHeight").toReal(), cell);
        // Several across, and not all 61 made.
        const QList<QQuickItem *> cells = PickerRig::entries(picker);
        // The folder holds 61 files. Fewer cells than that shows that the grid makes them as they
        // are needed.
        QVERIFY(cells.size() < 61);
        QVERIFY(grid->width() / cell >= 3);

        // Every visible cell's picture arrives, at about its cell's size.
        const qreal ratio = grid->window()->effectiveDevicePixelRatio();
        QQuickItem *broken = PickerRig::entry(picker, QStringLiteral("0 坏的.jpg"));
        QVERIFY(broken);
        for (QQuickItem *entry : cells) {
            QQuickItem *image = ScreenRig::descendant(entry, QStringLiteral("filePickerThumbnail"));
            QVERIFY(image);
            // The unreadable file becomes Ready as well: the provider answers it with a one-pixel
            // picture, not with an error. The size checked next is what tells the two cases apart.
            QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
            const QSize decoded(image->property("implicitWidth").toInt(), image->property("implicitHeight").toInt());
            if (entry == broken) {
                QCOMPARE(decoded, QSize(1, 1));
                QVERIFY(!image->isVisible());
                continue;
            }
            // Covering the cell's square (the shorter side fits it), cropped.
            const qreal shown = std::max(image->width(), image->height()) * ratio;
            // The shorter decoded side must match the cell in device pixels, give or take one for
            // rounding. In a square of 130 pixels, an 800 by 600 photo is decoded to about 173 by
            // 130.
            QVERIFY2(qAbs(std::min(decoded.width(), decoded.height()) - shown) <= 1,
                     qPrintable(QStringLiteral("%1 x %2 for %3").arg(decoded.width()).arg(decoded.height()).arg(shown)));
            QVERIFY(image->isVisible());
        }

        rig.tap(picker, QStringLiteral("照片 3.png"));
        rig.tap(picker, QStringLiteral("照片 1.png"));
        rig.press(picker, "filePickerAccept");
        QTRY_COMPARE(rig.viewModel()->pendingAttachments().size(), 2);
    }

    // However large a photo is, its thumbnail is at most 512 across; a
    // file that declares more pixels than are ever decoded, or cannot be
    // read, gives the one-pixel picture without decoding anything.
    void aThumbnailIsBoundedWhateverThePhoto_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("side");
        QTest::addColumn<QSize>("expected");
        QImage wide(3000, 1500, QImage::Format_RGB32);
        wide.fill(Qt::red);
        // The shorter side is brought to the cell's size: 1500 becomes 130, and 3000 becomes 260
        // by the same factor.
        QTest::newRow("large jpeg, small cell") << encoded(wide, "JPEG") << 130 << QSize(260, 130);
        // The bound applies to the shorter side. A request for 5000 is cut to 512, and the longer
        // side of this photo is then 1024.
        QTest::newRow("large jpeg, huge request") << encoded(wide, "JPEG") << 5000 << QSize(1024, 512);
        QImage small(40, 30, QImage::Format_RGB32);
        small.fill(Qt::blue);
        QTest::newRow("small png is not enlarged") << encoded(small, "PNG") << 130 << QSize(40, 30);
        // The header is well formed, so it is the declared 400 million pixels that lead to the
        // one-pixel answer, not damage to the file.
        QTest::newRow("declares 20000 x 20000") << pngHeaderOnly(20000, 20000) << 130 << QSize(1, 1);
        QTest::newRow("not a picture") << QByteArray("hello") << 130 << QSize(1, 1);
    }

    void aThumbnailIsBoundedWhateverThePhoto()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, side);
        QFETCH(QSize, expected);
        ScratchDir dir;
        // The name says nothing about the format, so the provider has to recognise JPEG and PNG by
        // their content.
        const QString path = dir.file(QStringLiteral("照片.bin"));
        QVERIFY(writeFile(path, bytes));
        const QUrl source = ThumbnailImageProvider::sourceFor(QUrl::fromLocalFile(path));
        ThumbnailImageProvider provider;
        QSize size;
        // A provider receives the part of the image URL after the leading slash, so the test cuts
        // that slash off as the QML engine would.
        const QImage image = provider.requestImage(source.path().mid(1), &size, QSize(side, side));
        QCOMPARE(image.size(), expected);
        // The size reported through the pointer is that of the returned picture, not the photo's
        // own 3000 by 1500.
        QCOMPARE(size, expected);
    }

    // The backup holds every chat: a file already there is replaced only on
    // the owner's yes, and what is written is the owner's alone.
    void theExportSavesAsksBeforeReplacingAndWritesPrivately()
    {
        PickerRig rig;
        // The chats are stored before the start because the app reads them from the file when it
        // builds the chat screen.
        rig.storeConversations({fixtureConversation(QStringLiteral("第一个"), {QStringLiteral("一")}, 30),
                                fixtureConversation(QStringLiteral("第二个"), {QStringLiteral("二")}, 20)});
        rig.startInChat();
        const QString folder = rig.dir.file(QStringLiteral("export"));
        // The folder exists but is empty, so the first save finds no file of that name and has
        // nothing to ask about.
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/Brivel-聊天备份.md");
        // The text is taken once and compared with both saves, so it must stay the same for as
        // long as the chats do.
        const QString expected = rig.viewModel()->exportMarkdown(std::nullopt);

        // From the settings, as the owner does it; the picker comes over
        // the settings sheet.
        rig.viewModel()->setIsShowingSettings(true);
        QMetaObject::invokeMethod(rig.root(), "exportBackup");
        QQuickItem *picker = rig.openAt("fileExporter", folder);
        QVERIFY(picker);
        QCOMPARE(ScreenRig::descendant(picker, QStringLiteral("filePickerAccept"))->property("text").toString(),
                 QStringLiteral("保存"));
        QCOMPARE(ScreenRig::descendant(picker, QStringLiteral("fileNameField"))->property("text").toString(),
                 QStringLiteral("Brivel-聊天备份.md"));
        QQuickItem *field = ScreenRig::descendant(picker, QStringLiteral("fileNameField"));
        QVERIFY(field->width() >= 200);
        rig.press(picker, "filePickerAccept");
        QTRY_VERIFY(QFile::exists(path));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()), expected);
        QCOMPARE(modeOf(path), 0600u);
        QTRY_COMPARE(rig.textOf(QStringLiteral("shareNoticeText")), QStringLiteral("已导出到“Brivel-聊天备份.md”"));
        // Saving closes the picker only; the settings sheet it was opened over stays.
        QVERIFY(rig.viewModel()->isShowingSettings());
        QTRY_VERIFY(!rig.sheet("fileExporter")->property("visible").toBool());

        // Someone else's file of that name: kept unless the owner says yes.
        QVERIFY(writeFile(path, "# 别人的笔记\n"));
        // The old file becomes 0604. If the replacement took over the old mode, the last check for
        // 0600 would fail.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        QMetaObject::invokeMethod(rig.root(), "exportBackup");
        picker = rig.openAt("fileExporter", folder);
        QVERIFY(picker);
        rig.press(picker, "filePickerAccept");
        QTRY_VERIFY(rig.isShown(QStringLiteral("replaceQuestion")));
        QCOMPARE(rig.textOf(QStringLiteral("replaceQuestionText")), QStringLiteral("“Brivel-聊天备份.md”已经存在。要替换它吗？"));
        // Each answer's label sits in the middle of its wide button.
        for (int frame = 0; frame < 6; ++frame) {
            // Several rounds of drawing and event handling let the question settle before its
            // pixels are measured.
            rig.window()->grabWindow();
            QCoreApplication::processEvents();
        }
        for (const QString &name : {QStringLiteral("keepFileButton"), QStringLiteral("replaceFileButton")}) {
            QQuickItem *button = rig.item(name);
            // In a narrow button almost any label would sit near the middle, so the measurement
            // means something only when the button is wide.
            QVERIFY(button && button->width() > 100);
            const qreal offset = inkOffsetFromCentre(button);
            QVERIFY2(qAbs(offset) <= 2, qPrintable(name + QStringLiteral(": ") + QString::number(offset)));
        }
        // Keeping the file closes the question but leaves the picker open. The next press uses the
        // same picker without opening it again.
        rig.click(QStringLiteral("keepFileButton"));
        QVERIFY(!rig.isShown(QStringLiteral("replaceQuestion")));
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("# 别人的笔记\n"));
        kept.close();

        rig.press(picker, "filePickerAccept");
        QTRY_VERIFY(rig.isShown(QStringLiteral("replaceQuestion")));
        rig.click(QStringLiteral("replaceFileButton"));
        // The file was there all along, so its existence tells nothing about this save. The test
        // waits for the root view's export flag to go off before it reads the file.
        QTRY_VERIFY(!rig.root()->property("isExportingBackup").toBool());
        QFile replaced(path);
        QVERIFY(replaced.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(replaced.readAll()), expected);
        QCOMPARE(modeOf(path), 0600u);
    }

    // A name the owner types gets the extension; a name with a slash cannot
    // be saved.
    void theTypedNameGetsTheExtensionAndASlashIsRefused()
    {
        PickerRig rig;
        rig.startInChat();
        const QString folder = rig.dir.file(QStringLiteral("export"));
        QDir().mkpath(folder);
        QMetaObject::invokeMethod(rig.root(), "exportBackup");
        QQuickItem *picker = rig.openAt("fileExporter", folder);
        QVERIFY(picker);
        QQuickItem *field = ScreenRig::descendant(picker, QStringLiteral("fileNameField"));
        // A slash would make the text a path into another folder and not a name in this one.
        rig.typeIntoItem(field, QStringLiteral("a/b"));
        QVERIFY(!ScreenRig::descendant(picker, QStringLiteral("filePickerAccept"))->isEnabled());
        QVERIFY(ScreenRig::descendant(picker, QStringLiteral("fileNameProblem"))->isVisible());
        // Typing replaces what the field held: the saved name has no trace of "a/b". The extension
        // is added to it on saving.
        rig.typeIntoItem(field, QStringLiteral("周末备份"));
        rig.press(picker, "filePickerAccept");
        QTRY_VERIFY(QFile::exists(folder + QStringLiteral("/周末备份.md")));
    }

    // "替换" on a name that is a link replaces the link, never the file it
    // points to; and a name as long as a folder takes (83 Chinese
    // characters and ".md": 252 bytes) is saved.
    void theExportReplacesALinkAndSavesTheLongestNames()
    {
        PickerRig rig;
        rig.storeConversations({fixtureConversation(QStringLiteral("第一个"), {QStringLiteral("一")}, 30)});
        rig.startInChat();
        const QString folder = rig.dir.file(QStringLiteral("export"));
        QDir().mkpath(folder);
        QDir().mkpath(rig.dir.file(QStringLiteral("elsewhere")));
        const QString victim = rig.dir.file(QStringLiteral("elsewhere/victim.txt"));
        QVERIFY(writeFile(victim, "别人的文件\n"));
        // The target gets the unusual mode 0604, so a change of its permissions would be noticed
        // as well as a change of its text.
        QFile::setPermissions(victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        const QString link = folder + QStringLiteral("/export.md");
        QVERIFY(QFile::link(victim, link));
        const QString expected = rig.viewModel()->exportMarkdown(std::nullopt);

        QMetaObject::invokeMethod(rig.root(), "exportBackup");
        QQuickItem *picker = rig.openAt("fileExporter", folder);
        QVERIFY(picker);
        // The name already ends in the extension, which must not be added twice; the notice below
        // shows it as "export.md".
        rig.typeIntoItem(ScreenRig::descendant(picker, QStringLiteral("fileNameField")), QStringLiteral("export.md"));
        rig.press(picker, "filePickerAccept");
        QTRY_VERIFY(rig.isShown(QStringLiteral("replaceQuestion")));
        rig.click(QStringLiteral("replaceFileButton"));
        QTRY_COMPARE(rig.textOf(QStringLiteral("shareNoticeText")), QStringLiteral("已导出到“export.md”"));
        // This has to be checked before the text. Had the export written through the link, reading
        // the same path would show the expected text too, and only the target would be spoilt.
        QVERIFY(!QFileInfo(link).isSymLink());
        QFile written(link);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()), expected);
        QFile untouched(victim);
        QVERIFY(untouched.open(QIODevice::ReadOnly));
        QCOMPARE(untouched.readAll(), QByteArray("别人的文件\n"));
        QCOMPARE(modeOf(victim), 0604u);
        QTRY_VERIFY(!rig.sheet("fileExporter")->property("visible").toBool());

        // Each of these characters takes three bytes in UTF-8: 83 of them make 249, and ".md"
        // brings the name to 252. With the usual limit of 255 bytes, a working file named by
        // adding more than three bytes to it could not be created.
        const QString longName = QString(83, u'聊');
        QMetaObject::invokeMethod(rig.root(), "exportBackup");
        picker = rig.openAt("fileExporter", folder);
        QVERIFY(picker);
        rig.typeIntoItem(ScreenRig::descendant(picker, QStringLiteral("fileNameField")), longName);
        rig.press(picker, "filePickerAccept");
        const QString longPath = folder + u'/' + longName + QStringLiteral(".md");
        // Checks the test's own arithmetic, so that the length tried is really the one meant.
        QCOMPARE(QFile::encodeName(QFileInfo(longPath).fileName()).size(), 252);
        QTRY_VERIFY(QFile::exists(longPath));
        QTRY_COMPARE(rig.textOf(QStringLiteral("shareNoticeText")),
                     QStringLiteral("已导出到“%1.md”").arg(longName));
        // The two files are export.md and the long name. Hidden and system entries are counted
        // too, so a leftover working file or a broken link would raise the number.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
    }
};

// The test class is declared in a .cpp, so the moc output has to be included here; without it the
// class's meta-object would be missing when the program is linked.
QTEST_MAIN(TestAppFilePickers)
#include "tst_app_file_pickers.moc"
