// The chat screen's file dialogs, in the real window: several files picked
// in one go and attached in picking order, at most twelve photos per pick,
// and the export's save dialog that names the file, says save, asks before a
// file is replaced and writes the backup for the owner alone.
#include "ChatRig.h"
#include "ChatScreenSupport.h"
#include "MobileViewModel.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>

#include <sys/stat.h>

using namespace brivel;
using namespace brivel::test;

namespace {

QByteArray jpeg()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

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
    const QImage image = button->window()->grabWindow().convertToFormat(QImage::Format_ARGB32);
    const qreal ratio = button->window()->effectiveDevicePixelRatio();
    const QRectF scene = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
    const QRect rect = QRectF(scene.topLeft() * ratio, scene.size() * ratio).toAlignedRect().intersected(image.rect());
    const QColor ground = image.pixelColor(rect.left() + 4, rect.center().y());
    double sumX = 0;
    int count = 0;
    for (int y = rect.top() + 2; y <= rect.bottom() - 2; ++y) {
        for (int x = rect.left() + 4; x <= rect.right() - 4; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - ground.red()) + qAbs(c.green() - ground.green()) + qAbs(c.blue() - ground.blue()) > 60) {
                sumX += x;
                ++count;
            }
        }
    }
    if (count < 10)
        return 1e6;
    return sumX / count + 0.5 - QRectF(rect).center().x();
}

struct PickerRig : ChatRig {
    QQuickItem *root() const { return item(QStringLiteral("rootView")); }
    QObject *sheet(const char *name) const { return root()->property(name).value<QObject *>(); }
    QQuickItem *page(const char *name) const { return sheet(name)->property("screenItem").value<QQuickItem *>(); }

    // Opens the picker and shows `folder` in it.
    QQuickItem *openAt(const char *name, const QString &folder)
    {
        QObject *popup = sheet(name);
        for (int wait = 0; wait < 500 && !popup->property("opened").toBool(); ++wait)
            QTest::qWait(10);
        QQuickItem *picker = page(name);
        if (!picker || !popup->property("opened").toBool())
            return nullptr;
        picker->setProperty("folder", QUrl::fromLocalFile(folder));
        for (int wait = 0; wait < 500 && entries(picker).isEmpty(); ++wait)
            QTest::qWait(10);
        settle();
        return picker;
    }
    static QList<QQuickItem *> entries(QQuickItem *picker)
    {
        return descendants(picker, QStringLiteral("filePickerEntry"));
    }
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
        QVERIFY2(found, qPrintable(fileName));
        clickItem(found);
    }
    void press(QQuickItem *picker, const char *name) { clickItem(descendant(picker, QString::fromLatin1(name))); }
};

} // namespace

class TestAppFilePickers : public QObject {
    Q_OBJECT

private slots:
    void severalFilesArePickedInOneGoAndAttachedInPickingOrder()
    {
        PickerRig rig;
        rig.startInChat();
        const QString folder = rig.dir.file(QStringLiteral("files"));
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
        QVERIFY(!ScreenRig::descendant(picker, QStringLiteral("filePickerAccept"))->isEnabled());

        // Into a folder and back up.
        rig.tap(picker, QStringLiteral("旧的"));
        QTRY_VERIFY(PickerRig::entry(picker, QStringLiteral("d.txt")));
        rig.press(picker, "filePickerUp");
        QTRY_VERIFY(PickerRig::entry(picker, QStringLiteral("a 清单.txt")));

        rig.tap(picker, QStringLiteral("c 说明.txt"));
        rig.tap(picker, QStringLiteral("a 清单.txt"));
        rig.tap(picker, QStringLiteral("b 数据.csv"));
        rig.tap(picker, QStringLiteral("b 数据.csv")); // ticked off again
        QCOMPARE(ScreenRig::descendant(picker, QStringLiteral("filePickerAccept"))->property("text").toString(),
                 QStringLiteral("添加（2）"));
        rig.press(picker, "filePickerAccept");

        QTRY_COMPARE(rig.viewModel()->pendingAttachments().size(), 2);
        QCOMPARE(rig.viewModel()->pendingAttachments().at(0).name, QStringLiteral("c 说明.txt"));
        QCOMPARE(rig.viewModel()->pendingAttachments().at(1).name, QStringLiteral("a 清单.txt"));
        QVERIFY(!rig.root()->property("isShowingFileImporter").toBool());
        QTRY_VERIFY(!rig.sheet("fileImporter")->property("visible").toBool());
    }

    void onePhotoPickTakesAtMostTwelve()
    {
        PickerRig rig;
        rig.startInChat();
        const QString folder = rig.dir.file(QStringLiteral("photos"));
        const QByteArray bytes = jpeg();
        for (int i = 1; i <= 13; ++i)
            QVERIFY(writeFile(folder + QStringLiteral("/照片 %1.jpg").arg(i, 2, 10, QLatin1Char('0')), bytes));

        rig.click(QStringLiteral("attachMenuButton"));
        rig.click(QStringLiteral("pickPhotosItem"));
        QQuickItem *picker = rig.openAt("photoPicker", folder);
        QVERIFY(picker);
        for (int i = 1; i <= 13; ++i)
            rig.tap(picker, QStringLiteral("照片 %1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        QCOMPARE(picker->property("selected").toList().size(), 12);
        QVERIFY(!PickerRig::entry(picker, QStringLiteral("照片 13.jpg"))->isEnabled());
        QVERIFY(ScreenRig::descendant(picker, QStringLiteral("filePickerSelection"))
                    ->property("text").toString().contains(QStringLiteral("最多选择 12 张照片")));
        rig.press(picker, "filePickerAccept");
        QTRY_COMPARE(rig.viewModel()->pendingAttachments().size(), 12);
        QCOMPARE(rig.viewModel()->pendingAttachments().last().name, QStringLiteral("照片-12.jpg"));
    }

    // The backup holds every chat: a file already there is replaced only on
    // the owner's yes, and what is written is the owner's alone.
    void theExportSavesAsksBeforeReplacingAndWritesPrivately()
    {
        PickerRig rig;
        rig.storeConversations({fixtureConversation(QStringLiteral("第一个"), {QStringLiteral("一")}, 30),
                                fixtureConversation(QStringLiteral("第二个"), {QStringLiteral("二")}, 20)});
        rig.startInChat();
        const QString folder = rig.dir.file(QStringLiteral("export"));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/Brivel-聊天备份.md");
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
        QVERIFY(rig.viewModel()->isShowingSettings());
        QTRY_VERIFY(!rig.sheet("fileExporter")->property("visible").toBool());

        // Someone else's file of that name: kept unless the owner says yes.
        QVERIFY(writeFile(path, "# 别人的笔记\n"));
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        QMetaObject::invokeMethod(rig.root(), "exportBackup");
        picker = rig.openAt("fileExporter", folder);
        QVERIFY(picker);
        rig.press(picker, "filePickerAccept");
        QTRY_VERIFY(rig.isShown(QStringLiteral("replaceQuestion")));
        QCOMPARE(rig.textOf(QStringLiteral("replaceQuestionText")), QStringLiteral("“Brivel-聊天备份.md”已经存在。要替换它吗？"));
        // Each answer's label sits in the middle of its wide button.
        for (int frame = 0; frame < 6; ++frame) {
            rig.window()->grabWindow();
            QCoreApplication::processEvents();
        }
        for (const QString &name : {QStringLiteral("keepFileButton"), QStringLiteral("replaceFileButton")}) {
            QQuickItem *button = rig.item(name);
            QVERIFY(button && button->width() > 100);
            const qreal offset = inkOffsetFromCentre(button);
            QVERIFY2(qAbs(offset) <= 2, qPrintable(name + QStringLiteral(": ") + QString::number(offset)));
        }
        rig.click(QStringLiteral("keepFileButton"));
        QVERIFY(!rig.isShown(QStringLiteral("replaceQuestion")));
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("# 别人的笔记\n"));
        kept.close();

        rig.press(picker, "filePickerAccept");
        QTRY_VERIFY(rig.isShown(QStringLiteral("replaceQuestion")));
        rig.click(QStringLiteral("replaceFileButton"));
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
        rig.typeIntoItem(field, QStringLiteral("a/b"));
        QVERIFY(!ScreenRig::descendant(picker, QStringLiteral("filePickerAccept"))->isEnabled());
        QVERIFY(ScreenRig::descendant(picker, QStringLiteral("fileNameProblem"))->isVisible());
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
        QFile::setPermissions(victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        const QString link = folder + QStringLiteral("/export.md");
        QVERIFY(QFile::link(victim, link));
        const QString expected = rig.viewModel()->exportMarkdown(std::nullopt);

        QMetaObject::invokeMethod(rig.root(), "exportBackup");
        QQuickItem *picker = rig.openAt("fileExporter", folder);
        QVERIFY(picker);
        rig.typeIntoItem(ScreenRig::descendant(picker, QStringLiteral("fileNameField")), QStringLiteral("export.md"));
        rig.press(picker, "filePickerAccept");
        QTRY_VERIFY(rig.isShown(QStringLiteral("replaceQuestion")));
        rig.click(QStringLiteral("replaceFileButton"));
        QTRY_COMPARE(rig.textOf(QStringLiteral("shareNoticeText")), QStringLiteral("已导出到“export.md”"));
        QVERIFY(!QFileInfo(link).isSymLink());
        QFile written(link);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()), expected);
        QFile untouched(victim);
        QVERIFY(untouched.open(QIODevice::ReadOnly));
        QCOMPARE(untouched.readAll(), QByteArray("别人的文件\n"));
        QCOMPARE(modeOf(victim), 0604u);
        QTRY_VERIFY(!rig.sheet("fileExporter")->property("visible").toBool());

        const QString longName = QString(83, u'聊');
        QMetaObject::invokeMethod(rig.root(), "exportBackup");
        picker = rig.openAt("fileExporter", folder);
        QVERIFY(picker);
        rig.typeIntoItem(ScreenRig::descendant(picker, QStringLiteral("fileNameField")), longName);
        rig.press(picker, "filePickerAccept");
        const QString longPath = folder + u'/' + longName + QStringLiteral(".md");
        QCOMPARE(QFile::encodeName(QFileInfo(longPath).fileName()).size(), 252);
        QTRY_VERIFY(QFile::exists(longPath));
        QTRY_COMPARE(rig.textOf(QStringLiteral("shareNoticeText")),
                     QStringLiteral("已导出到“%1.md”").arg(longName));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
    }
};

QTEST_MAIN(TestAppFilePickers)
#include "tst_app_file_pickers.moc"
