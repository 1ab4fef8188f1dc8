#pragma once
// The view-model rig for the sending tests: the tiny model in the models
// directory when asked for, a speech controller that plays nothing (reading
// aloud is judged by the hub's speech requests), and helpers for the
// loopback servers that stand in for the online providers and the search
// page.
#include "AudioPlayer.h"
#include "AudioSession.h"
#include "TestHttpServer.h"
#include "ViewModelRig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace brivel::test {

class SilentPlayer final : public AudioPlayer {
public:
    bool play() override { return true; }
    void stop() override {}
};

class QuietAudioSession final : public AudioSession {
public:
    void setCategory(Category, Mode, unsigned) override {}
    void setActive(bool, unsigned) override {}
};

// The reply body of a chat-completion provider.
inline QByteArray completion(const QString &content)
{
    const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
                              {QStringLiteral("content"), content}};
    const QJsonObject choice{{QStringLiteral("message"), message}};
    return QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

// The messages of a chat-completion request body.
inline QJsonArray requestMessages(const HttpRequest &request)
{
    return QJsonDocument::fromJson(request.body).object().value(QStringLiteral("messages")).toArray();
}

inline QString lastUserContent(const HttpRequest &request)
{
    const QJsonArray messages = requestMessages(request);
    return messages.isEmpty() ? QString() : messages.last().toObject().value(QStringLiteral("content")).toString();
}

struct SendRig : ViewModelRig {
    static inline const QString completionsPath = QStringLiteral("/v1/chat/completions");
    static inline const QString searchPath = QStringLiteral("/html/");

    QuietAudioSession audio;

    // The tiny model is the phone model's file when `modelReady`; otherwise
    // the store finds no model and the phone answers with its refusal.
    explicit SendRig(bool modelReady = false, bool signedIn = false)
    {
        if (modelReady) {
            QDir().mkpath(modelsDirectory());
            const QString file = modelsDirectory() + QLatin1Char('/') + LocalModelDescriptor::phoneText().filename;
            if (!QFile::link(QStringLiteral(BRIVEL_TINY_MODEL), file))
                qFatal("cannot place the tiny model");
            modelStore->refresh();
        }
        // One engine thread: the machine running the tests is shared, and
        // spinning threads of a loaded engine slow every test down.
        LlamaLocalEngine::Options engineOptions;
        engineOptions.processorCount = [] { return 1; };
        engineOptions.seedSource = [] { return 7u; };
        assistant = std::make_shared<OnDeviceBrivel>(modelStore, std::make_shared<LlamaLocalEngine>(engineOptions));
        if (signedIn)
            hubRig.makeSignedIn();
        else
            hubRig.make();
        remake();
    }

    MobileViewModel &remake()
    {
        model.reset();
        MobileViewModelEnvironment speaking = environment();
        speaking.voiceService = MobileVoiceService{};
        MobileSpeechController::Platform platform;
        platform.audioSession = &audio;
        platform.makePlayer = [](const QByteArray &) -> std::unique_ptr<AudioPlayer> {
            return std::make_unique<SilentPlayer>();
        };
        speaking.speechPlatform = platform;
        model = std::make_unique<MobileViewModel>(*workspace, assistant, hubRig.controller.get(), modelStore, speaking);
        return *model;
    }

    void storeKey(MobileCloudAIProvider provider, const QString &key = QStringLiteral("sk-test-key"))
    {
        cloudKeychain.save(key, keychainAccount(provider));
    }
    // Online answers from `provider`, with a key stored for it.
    void goOnline(MobileCloudAIProvider provider = MobileCloudAIProvider::kimi)
    {
        storeKey(provider);
        model->setCloudProvider(provider);
        model->setCloudModelName(model->cloudModelName(provider));
    }

    const MobileConversation &conversation() const { return model->conversations().first(); }
    bool waitIdle() { return QTest::qWaitFor([this] { return !model->isGenerating(); }, 60000); }
    // A stopped generation ends as a cancellation by clearing the error line:
    // put a line there after the stop to see when it has ended.
    bool waitCancellationEnd()
    {
        return QTest::qWaitFor([this] { return !model->errorMessage().has_value(); }, 60000);
    }
};

} // namespace brivel::test
