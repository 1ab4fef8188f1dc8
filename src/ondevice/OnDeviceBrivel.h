#pragma once
// The answering engine that works without a network: a fixed
// self-introduction for who-made-you questions, a refusal for photos or a
// missing model, and otherwise a run of the phone model.
#include "Async.h"
#include "Errors.h"
#include "LlamaLocalEngine.h"
#include "LocalModelInstallState.h"
#include "MobileModels.h"

#include <QString>

#include <memory>
#include <optional>

namespace brivel {

// The model's state as the app shows it.
class OnDeviceModelState {
public:
    enum class Kind { failed, ready, modelMissing, modelDownloading };

    static OnDeviceModelState failed(QString message) { return OnDeviceModelState(Kind::failed, std::move(message)); }
    static OnDeviceModelState ready() { return OnDeviceModelState(Kind::ready); }
    static OnDeviceModelState modelMissing() { return OnDeviceModelState(Kind::modelMissing); }
    static OnDeviceModelState modelDownloading() { return OnDeviceModelState(Kind::modelDownloading); }

    Kind kind() const { return m_kind; }
    // The failure text shown to the user; empty for the other cases.
    const QString &failureMessage() const { return m_message; }

    friend bool operator==(const OnDeviceModelState &a, const OnDeviceModelState &b)
    {
        return a.m_kind == b.m_kind && (a.m_kind != Kind::failed || a.m_message == b.m_message);
    }

private:
    explicit OnDeviceModelState(Kind kind, QString message = {})
        : m_kind(kind), m_message(kind == Kind::failed ? std::move(message) : QString())
    {
    }
    Kind m_kind;
    QString m_message;
};

class OnDeviceBrivelError : public BrivelError {
public:
    enum class Case { unavailable, photosUnavailable };

    static OnDeviceBrivelError unavailable(OnDeviceModelState state) { return OnDeviceBrivelError(std::move(state)); }
    static OnDeviceBrivelError photosUnavailable() { return OnDeviceBrivelError(); }

    Case errorCase() const { return m_case; }
    // The state an `unavailable` error carries.
    const std::optional<OnDeviceModelState> &modelState() const { return m_state; }
    QString errorDescription() const;
    QString localizedDescription() const override { return errorDescription(); }

private:
    explicit OnDeviceBrivelError(OnDeviceModelState state) : m_case(Case::unavailable), m_state(std::move(state)) {}
    OnDeviceBrivelError() : m_case(Case::photosUnavailable) {}
    Case m_case;
    std::optional<OnDeviceModelState> m_state;
};

// Lives on the main thread; only the model run happens on the engine's
// worker thread.
class OnDeviceBrivel {
public:
    static constexpr int32_t replyTokenBudget = 384;

    OnDeviceBrivel(std::shared_ptr<ModelStateSource> modelStore, std::shared_ptr<LlamaLocalEngine> engine);

    // Throws OnDeviceBrivelError, LlamaLocalError from the engine, or
    // CancelledError when `token` is cancelled during generation.
    QCoro::Task<QString> reply(MobileChatRequest request, CancelToken token = {});

    static std::optional<QString> identityAnswer(const QString &text);

    const std::shared_ptr<ModelStateSource> &modelStore() const { return m_modelStore; }
    const std::shared_ptr<LlamaLocalEngine> &engine() const { return m_engine; }

private:
    std::shared_ptr<ModelStateSource> m_modelStore;
    std::shared_ptr<LlamaLocalEngine> m_engine;
};

} // namespace brivel
