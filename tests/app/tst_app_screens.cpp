// The shared look, the first-run setup's steps and the account form's
// signed-in rows, each shown through the real QML.
#include "AccountControllerAdapter.h"
#include "MobileAccountController.h"
#include "ScreenRig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>

using namespace brivel;
using namespace brivel::test;

namespace {
// Searches the QObject tree at any depth and gives null when nothing matches. A null root is
// passed through as null, so calls can be nested to look for a part inside a part.
QQuickItem *childNamed(QQuickItem *root, const QString &name)
{
    return root ? root->findChild<QQuickItem *>(name) : nullptr;
}
// A missing item gives an invalid QColor instead of a crash, so the failure shows up in the
// comparison that follows.
QColor colorOf(QQuickItem *item, const char *property = "color")
{
    return item ? item->property(property).value<QColor>() : QColor();
}
// Visible items of that name in the item tree below `root`.
void collectVisible(QQuickItem *root, const QString &name, QList<QQuickItem *> &out)
{
    // Walks the visual tree, not the QObject tree that `childNamed` searches. The root itself is
    // not tested, and a parent is added before its descendants.
    for (QQuickItem *child : root->childItems()) {
        // Skipping a hidden item also skips its whole subtree. Nothing is lost by that, because
        // isVisible() is false for an item below a hidden parent.
        if (!child->isVisible())
            continue;
        if (child->objectName() == name)
            out.append(child);
        // The walk goes on below a match too, so items of the same name nested in each other are
        // all collected.
        collectVisible(child, name, out);
    }
}
QList<QQuickItem *> visibleNamed(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> out;
    if (root)
        collectVisible(root, name, out);
    return out;
}
} // namespace

// Qt Test runs the private slots one after another. Each one builds its own ScreenRig, so no
// sign-in, stored default or opened URL carries over to the next.
class TestAppScreens : public QObject {
    Q_OBJECT

private slots:
    void theProminentButtonDimsAndShrinksWhilePressed()
    {
        ScreenRig rig;
        QQuickItem *root = rig.showComponent(R"(
            import QtQuick
            import Brivel
            Item {
                ProminentButton { objectName: "pressMe"; anchors.centerIn: parent; text: "新建对话" }
                ProminentButton { objectName: "disabled"; enabled: false; text: "新建对话" }
            })");
        QVERIFY(root);
        QQuickItem *button = childNamed(root, QStringLiteral("pressMe"));
        // Both buttons contain an item named "prominentFill", so the search starts at the button
        // and not at the root.
        QQuickItem *fill = childNamed(button, QStringLiteral("prominentFill"));
        QCOMPARE(button->scale(), 1.0);
        // QColor keeps its channels as integers, so 0.9 does not come back exactly. The tolerance
        // of 0.01 absorbs that and still tells 0.9 from the pressed 0.65.
        QVERIFY(qAbs(colorOf(fill).alphaF() - 0.9) < 0.01);

        rig.press(button);
        // Scale and alpha are polled, so the checks hold whether the change comes at once or over
        // some frames.
        QTRY_COMPARE(button->scale(), 0.97);
        QTRY_VERIFY(qAbs(colorOf(fill).alphaF() - 0.65) < 0.01);
        rig.release(button);
        // Waiting for the full return matters beyond this check: the disabled button's colour is
        // compared below with this fill, which must be at rest by then.
        QTRY_COMPARE(button->scale(), 1.0);
        QTRY_VERIFY(qAbs(colorOf(fill).alphaF() - 0.9) < 0.01);

        // Disabled, it looks the same.
        QQuickItem *disabled = childNamed(root, QStringLiteral("disabled"));
        QCOMPARE(colorOf(childNamed(disabled, QStringLiteral("prominentFill"))), colorOf(fill));
        // A fade put on the whole item would leave the fill colour unchanged, so the opacity is
        // checked separately.
        QCOMPARE(disabled->opacity(), 1.0);
    }

    void glassBackgroundsLayerTheirFillAndStroke()
    {
        ScreenRig rig;
        QQuickItem *root = rig.showComponent(R"(
            import QtQuick
            import Brivel
            Column {
                GlassCard { objectName: "plain"; cornerRadius: 20; contentItem: Text { text: "卡片" } }
                GlassCard { objectName: "tinted"; cornerRadius: 18; tint: Qt.rgba(0.2, 0.6, 0.9, 0.3); contentItem: Text { text: "气泡" } }
                GlassCapsule { objectName: "capsule"; contentItem: Text { text: "本机" } }
                GlassCircle { objectName: "circle"; contentItem: Text { text: "B" } }
            })");
        QVERIFY(root);
        QQuickItem *plain = childNamed(root, QStringLiteral("plain"));
        const QColor plainFill = colorOf(childNamed(plain, QStringLiteral("glassTintFill")));
        // rgb() reports an opaque alpha in its top byte. The mask removes it, so white is compared
        // as 0xffffff and the real alpha is checked on its own.
        QCOMPARE(plainFill.rgb() & 0xffffff, 0xffffffu);
        QVERIFY(qAbs(plainFill.alphaF() - 0.06) < 0.01);
        QQuickItem *tinted = childNamed(root, QStringLiteral("tinted"));
        const QColor tint = colorOf(childNamed(tinted, QStringLiteral("glassTintFill")));
        // A given tint replaces the white fill and keeps its own alpha: 0.3 stays 0.3 and is not
        // scaled by the 0.06 of the plain card.
        QVERIFY(qAbs(tint.alphaF() - 0.3) < 0.01);
        QVERIFY(qAbs(tint.blueF() - 0.9) < 0.01);

        // The circle is left out of this list because it must have no stroke; that is checked
        // after the loop.
        for (const QString &name : {QStringLiteral("plain"), QStringLiteral("tinted"), QStringLiteral("capsule")}) {
            QQuickItem *stroke = childNamed(childNamed(root, name), QStringLiteral("glassStroke"));
            QVERIFY2(stroke, qPrintable(name));
            // The border is a grouped property, an object of its own, so its colour takes two
            // property reads.
            const QColor border = stroke->property("border").value<QObject *>()->property("color").value<QColor>();
            QVERIFY(qAbs(border.alphaF() - 0.35) < 0.01);
            QCOMPARE(stroke->property("lineWidth").toReal(), 0.7);
        }
        QQuickItem *capsule = childNamed(root, QStringLiteral("capsule"));
        // The ends are half circles only if the radius follows the real height: a capsule 30 high
        // needs a radius of 15. The expected value is therefore computed and not fixed.
        QCOMPARE(childNamed(capsule, QStringLiteral("glassStroke"))->property("cornerRadius").toReal(),
                 capsule->height() / 2);
        QVERIFY(!childNamed(childNamed(root, QStringLiteral("circle")), QStringLiteral("glassStroke")));
        // The decorations add no padding.
        QCOMPARE(plain->property("padding").toReal(), 0.0);
    }

    void theSystemSettingsButtonAsksTheOpenerOnly()
    {
        ScreenRig rig;
        rig.startSignedIn();
        rig.waitForItem(QStringLiteral("firstRunSetup"));

        // This desktop has no settings page for one app: nothing is asked.
        rig.click(QStringLiteral("openSystemSettingsButton"));
        QVERIFY(rig.opener.openedURLs.isEmpty());

        // The URL is set while the setup is already on screen, so the button has to look at the
        // opener at the time of the click.
        rig.opener.settingsURL = QUrl(QStringLiteral("app-settings:"));
        rig.click(QStringLiteral("openSystemSettingsButton"));
        // Comparing the whole list, not just its last entry, also shows that the first click left
        // no late request behind.
        QTRY_COMPARE(rig.opener.openedURLs, QList<QUrl>{QUrl(QStringLiteral("app-settings:"))});
        // The refusal is not reported and the setup stays.
        QVERIFY(rig.isShown(QStringLiteral("firstRunSetup")));
        // Going to the system settings does not count as finishing the setup, so the first-run
        // flag must not be set.
        QVERIFY(!rig.defaults.boolValue(BrivelMobileApp::firstRunKey));
    }

    void theOnlineAPILinkPushesItsScreenAndComesBack()
    {
        ScreenRig rig;
        rig.startSignedIn();
        // The link's label is its text alone; the disclosure mark is drawn apart.
        QCOMPARE(rig.item(QStringLiteral("configureCloudAPILink"))->property("text").toString(),
                 QStringLiteral("配置 Kimi / DeepSeek / GPT"));
        rig.click(QStringLiteral("configureCloudAPILink"));
        rig.waitForItem(QStringLiteral("cloudAPISettingsView"));
        // Polled, since the old page need not disappear in the same moment the new one appears.
        // The way back is checked in the same manner.
        QTRY_VERIFY(!rig.isShown(QStringLiteral("enterButton")));
        rig.click(QStringLiteral("navigationBack"));
        rig.waitForItem(QStringLiteral("enterButton"));
        QTRY_VERIFY(!rig.isShown(QStringLiteral("cloudAPISettingsView")));
    }

    // Compares the values handed to QML with the typed state of the controller behind them, in
    // both directions: the session is read, then selections are written.
    void theAccountAsTheScreensSeeIt()
    {
        ScreenRig rig;
        rig.startInChat();
        AccountControllerAdapter *account = rig.app().account();
        MobileAccountController *controller = account->controller();
        const QVariantMap session = account->sessionForQml().toMap();
        QCOMPARE(session.value(QStringLiteral("device")).toMap().value(QStringLiteral("id")).toString(),
                 uuidText(rig.phone.id));
        // The login token is a secret: no form of the session carries it.
        const QString token = controller->session()->token;
        // Must come before the search below, which says nothing about an empty token.
        QVERIFY(!token.isEmpty());
        // Searching the serialised session finds the token at any depth and under any key; the
        // later key check looks at the top level only.
        const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(session)).toJson();
        QVERIFY(!json.contains(token.toUtf8()));
        QVERIFY(!session.contains(QStringLiteral("token")));

        QVERIFY(account->errorMessageForQml().isNull());
        // The lower-case text must select the same computer: the id is parsed as a UUID and not
        // compared as a string.
        account->setSelectedComputerIDForQml(uuidText(rig.hub.macId()).toLower());
        QCOMPARE(controller->selectedComputerID(), std::optional<QUuid>(rig.hub.macId()));
        // Text that is no UUID clears the selection. The Mac was selected just before, so keeping
        // the old value would fail here.
        account->setSelectedComputerIDForQml(QStringLiteral("kein UUID"));
        QCOMPARE(controller->selectedComputerID(), std::nullopt);
        // Selects the Mac again so that the null variant in the next line has something to clear.
        account->setSelectedComputerIDForQml(uuidText(rig.hub.macId()));
        account->setSelectedComputerIDForQml(QVariant());
        QCOMPARE(controller->selectedComputerID(), std::nullopt);

        // In a list, an unreadable entry is dropped and the valid one kept. Read back, the id has
        // the form of `uuidText`, not the lower case it was given in.
        account->setTrustedAgentDeviceIDsForQml({uuidText(rig.hub.macId()).toLower(), QStringLiteral("x")});
        QCOMPARE(controller->trustedAgentDeviceIDs(), QSet<QUuid>{rig.hub.macId()});
        QCOMPARE(account->trustedAgentDeviceIDsForQml(), QStringList{uuidText(rig.hub.macId())});
    }

    void signedInRowsMarkThisPhoneAndTellKindsApart()
    {
        ScreenRig rig;
        // The extra devices give the list a second computer and a phone that is not this one, so a
        // mark chosen by kind alone would land on the wrong row.
        rig.hub.addDevice(QStringLiteral("书房的 Mac"), QStringLiteral("mac"), {QStringLiteral("agent")});
        rig.hub.addDevice(QStringLiteral("旧手机"), QStringLiteral("iPhone"), {});
        rig.startInChat();
        AccountControllerAdapter *account = rig.app().account();
        QQuickItem *card = rig.showComponent(R"(
            import QtQuick
            import Brivel
            Item {
                required property AccountController controller
                MobileAccountQuickStartCard { width: parent.width; controller: parent.controller }
            })",
                                             {{QStringLiteral("controller"), QVariant::fromValue(account)}});
        QVERIFY(card);
        rig.click(QStringLiteral("refreshDevicesButton"));
        // The rows appear only after the hub has answered the refresh, so their number is polled
        // against the devices the hub double holds.
        QTRY_COMPARE(visibleNamed(card, QStringLiteral("deviceRow")).size(), rig.hub.devices().size());

        int marked = 0;
        for (QQuickItem *row : visibleNamed(card, QStringLiteral("deviceRow"))) {
            const QVariantMap device = row->property("modelData").toMap();
            const bool isPhone = row->property("isPhone").toBool();
            // The comparison works both ways: a computer shown as a phone fails just as a phone
            // shown as a computer does.
            QCOMPARE(isPhone, device.value(QStringLiteral("kind")).toString() == QStringLiteral("iphone"));
            if (!visibleNamed(row, QStringLiteral("thisDeviceMark")).isEmpty()) {
                ++marked;
                QCOMPARE(device.value(QStringLiteral("id")).toString(), uuidText(rig.phone.id));
            }
        }
        // The loop would also pass if no row were marked, so the count demands exactly one.
        QCOMPARE(marked, 1);
        QVERIFY(rig.isShown(QStringLiteral("signOutButton")));
        QVERIFY(!rig.isShown(QStringLiteral("pairButton")));
    }
};

// Supplies main() with the application object the QML items need. The moc include after it is
// required because a Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestAppScreens)
#include "tst_app_screens.moc"
