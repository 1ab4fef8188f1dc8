#pragma once
// The screen rig set up for the history, settings, online-API and About
// screens: one of those screens shown in a window of its own over a real
// view model (the signed-in app's, or one made here over the signed-out
// app's account controller), and lookups that stay inside that window, so
// the chat screen behind it never answers for the screen under test.
#include "LlamaLocalEngine.h"
#include "LocalModelStore.h"
#include "MobileViewModel.h"
#include "OnDeviceBrivel.h"
#include "ScreenRig.h"

#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <memory>

namespace brivel::test {

struct SettingsRig : ScreenRig {
    QQuickItem *screen = nullptr;

    ~SettingsRig()
    {
        // The screen goes before the view model it shows.
        stop();
        ownModel.reset();
    }

    // The view model the screen shows: the signed-in app's.
    MobileViewModel *model() const { return ownModel ? ownModel.get() : viewModel(); }

    // Starts the app signed out (the login gate shows) and makes a view
    // model of its own over the app's account controller.
    MobileViewModel *makeSignedOutModel()
    {
        start();
        passLaunch();
        waitForItem(QStringLiteral("loginGate"));
        const AppEnvironment &env = app().environment();
        LocalModelStore::Options options = env.modelStore;
        options.network = env.urlSession;
        m_modelStore = std::make_shared<LocalModelStore>(*env.modelDescriptor, options);
        m_assistant = std::make_shared<OnDeviceBrivel>(m_modelStore, std::make_shared<LlamaLocalEngine>());
        MobileViewModelEnvironment modelEnvironment;
        modelEnvironment.defaults = &defaults;
        modelEnvironment.clock = &clock;
        modelEnvironment.cloudKeychainService = cloudService;
        ownModel = std::make_unique<MobileViewModel>(workspace, m_assistant, app().accountController(), m_modelStore,
                                                     std::move(modelEnvironment));
        return ownModel.get();
    }

    // Shows `qml` (QML source importing Brivel whose root takes `model`),
    // signed in and in the chat unless a view model was made here.
    QQuickItem *showSource(const QByteArray &qml, const QVariantMap &extra = {})
    {
        if (!isRunning()) {
            startInChat();
            waitForStartupSync();
        }
        QVariantMap properties = extra;
        properties.insert(QStringLiteral("model"), QVariant::fromValue(model()));
        screen = showComponent(qml, properties);
        return screen;
    }
    QQuickItem *showScreen(const QByteArray &element, const QVariantMap &extra = {})
    {
        return showSource("import QtQuick\nimport Brivel\n" + element + " {}\n", extra);
    }

    // ---- lookups inside the screen's window (its popups included) -----------
    QQuickItem *windowRoot() const { return screen && screen->window() ? screen->window()->contentItem() : nullptr; }
    QQuickItem *find(const QString &name) const
    {
        const QList<QQuickItem *> found = visibleItems(windowRoot(), name);
        return found.isEmpty() ? nullptr : found.first();
    }
    bool shows(const QString &name) const { return find(name) != nullptr; }
    QQuickItem *waitFor(const QString &name, int timeoutMs = 10000)
    {
        if (!QTest::qWaitFor([&] { return find(name) != nullptr; }, timeoutMs))
            QTest::qFail(qPrintable(QStringLiteral("no visible item \"%1\"").arg(name)), __FILE__, __LINE__);
        return find(name);
    }
    // Waits out any page transition around the item (a stack takes no input
    // meanwhile), scrolls it into the middle of its list and clicks it.
    void tap(const QString &name) { tapItem(waitFor(name)); }
    void tapItem(QQuickItem *target)
    {
        if (!target)
            return;
        for (QQuickItem *parent = target->parentItem(); parent; parent = parent->parentItem()) {
            if (parent->inherits("QQuickStackView"))
                QTRY_VERIFY(!parent->property("busy").toBool());
        }
        scrollTo(target, 0.5);
        settle();
        clickItem(target);
    }
    // Scrolls every list around the item that does not show it whole so the
    // item's centre lies at `fraction` of the list's height (or as near as
    // the list goes).
    static void scrollTo(QQuickItem *target, qreal fraction)
    {
        for (QQuickItem *parent = target->parentItem(); parent; parent = parent->parentItem()) {
            if (!parent->inherits("QQuickFlickable"))
                continue;
            QQuickItem *content = parent->property("contentItem").value<QQuickItem *>();
            const qreal extent = parent->property("contentHeight").toReal() - parent->height();
            if (!content || extent <= 0)
                continue;
            const QRectF box = target->mapRectToItem(content, QRectF(0, 0, target->width(), target->height()));
            const qreal top = parent->property("contentY").toReal();
            if (fraction == 0.5 && box.top() >= top && box.bottom() <= top + parent->height())
                continue;
            parent->setProperty("contentY", std::clamp(box.center().y() - parent->height() * fraction, 0.0, extent));
        }
    }
    QString text(const QString &name) const
    {
        QQuickItem *found = find(name);
        return found ? found->property("text").toString() : QString();
    }
    QVariant valueOf(const QString &name, const char *property) const
    {
        QQuickItem *found = find(name);
        return found ? found->property(property) : QVariant();
    }
    // Focuses the field, clears it and types `typed` one character at a time.
    void type(const QString &name, const QString &typed) { typeIntoItem(waitFor(name), typed); }

    // Every visible item of that name under `root`, top to bottom.
    static QList<QQuickItem *> visibleItems(QQuickItem *root, const QString &name)
    {
        QList<QQuickItem *> out;
        collectVisible(root, name, out);
        std::stable_sort(out.begin(), out.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        return out;
    }
    QList<QQuickItem *> visibleItems(const QString &name) const { return visibleItems(windowRoot(), name); }
    static void collectVisible(QQuickItem *root, const QString &name, QList<QQuickItem *> &out)
    {
        if (!root || !root->isVisible() || root->opacity() <= 0)
            return;
        if (root->objectName() == name && root->window())
            out.append(root);
        const QList<QQuickItem *> children = root->childItems();
        for (QQuickItem *child : children)
            collectVisible(child, name, out);
    }
    static QString textIn(QQuickItem *root, const QString &name)
    {
        QQuickItem *found = descendant(root, name);
        return found ? found->property("text").toString() : QString();
    }

    std::unique_ptr<MobileViewModel> ownModel;

private:
    std::shared_ptr<LocalModelStore> m_modelStore;
    std::shared_ptr<OnDeviceBrivel> m_assistant;
};

} // namespace brivel::test
