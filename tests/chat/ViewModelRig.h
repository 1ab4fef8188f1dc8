#pragma once
// A view model over real parts for the chat tests: its own defaults file,
// workspace directory, keychain services, a hub double on loopback with an
// account controller (signed in or not), a model store over a private models
// directory (mirrors given by the test), the on-device assistant and a
// manual clock.
#include "../hub/HubRig.h"

#include "LlamaLocalEngine.h"
#include "LocalModelStore.h"
#include "MobileViewModel.h"
#include "MobileWorkspace.h"
#include "OnDeviceBrivel.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QUuid>

#include <memory>

namespace brivel::test {

struct ViewModelRig {
    HubRig hubRig;
    ScratchDir files;
    ManualClock clock;
    QNetworkAccessManager modelNetwork;
    QString cloudService =
        QStringLiteral("local.brivel.mobile.cloud-api.test-") + QUuid::createUuid().toString(QUuid::Id128);
    MobileKeychainStore cloudKeychain{cloudService};
    std::unique_ptr<MobileWorkspaceStore> workspace;
    std::shared_ptr<LocalModelStore> modelStore;
    std::shared_ptr<OnDeviceBrivel> assistant;
    std::unique_ptr<MobileViewModel> model;

    explicit ViewModelRig(QList<QUrl> mirrors = {}, QString sha256 = {})
    {
        workspace = std::make_unique<MobileWorkspaceStore>(files.file(QStringLiteral("data")));
        LocalModelDescriptor descriptor = LocalModelDescriptor::phoneText();
        if (!mirrors.isEmpty())
            descriptor.downloadURLs = mirrors;
        else
            descriptor.downloadURLs = {QUrl(QStringLiteral("http://127.0.0.1:9/models/none.gguf"))};
        if (!sha256.isEmpty())
            descriptor.sha256 = sha256;
        DownloadLimits limits;
        limits.probeTimeout = std::chrono::milliseconds(3000);
        limits.requestTimeout = std::chrono::milliseconds(3000);
        modelStore = std::make_shared<LocalModelStore>(
            descriptor, LocalModelStore::Options{modelsDirectory(), &modelNetwork, limits});
        assistant = std::make_shared<OnDeviceBrivel>(modelStore, std::make_shared<LlamaLocalEngine>());
    }

    ~ViewModelRig()
    {
        model.reset();
        QCoreApplication::processEvents();
        for (MobileCloudAIProvider provider : allCloudAIProviders()) {
            try {
                cloudKeychain.deleteItem(keychainAccount(provider));
            } catch (...) {
            }
        }
    }

    QString modelsDirectory() const { return files.file(QStringLiteral("models")); }
    UserDefaults &defaults() { return hubRig.defaults; }
    HubDouble &hub() { return hubRig.hub; }

    MobileViewModelEnvironment environment()
    {
        MobileViewModelEnvironment environment;
        environment.defaults = &hubRig.defaults;
        environment.clock = &clock;
        environment.cloudKeychainService = cloudService;
        return environment;
    }

    // The view model with a signed-out account controller (made when none
    // exists yet).
    MobileViewModel &make()
    {
        if (!hubRig.controller)
            hubRig.make();
        return remake();
    }
    // The view model with a signed-in account controller.
    MobileViewModel &makeSignedIn()
    {
        if (!hubRig.controller)
            hubRig.makeSignedIn();
        return remake();
    }
    // A new view model over the same parts (as after a restart of the
    // workspace gate).
    MobileViewModel &remake()
    {
        model.reset();
        model = std::make_unique<MobileViewModel>(*workspace, assistant, hubRig.controller.get(), modelStore,
                                                  environment());
        return *model;
    }
    MobileAccountController &account() { return *hubRig.controller; }
};

inline MobileMessage userMessage(const QString &text, const Date &at = Date::now())
{
    return MobileMessage{QUuid::createUuid(), MobileMessage::Role::user, text, at, QStringList()};
}

} // namespace brivel::test
