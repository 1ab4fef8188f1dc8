#pragma once
// On-device recognition of Mandarin with whisper.cpp, behind the platform's
// speech-recognition interface.
//
// Each recognition task resamples the captured audio to 16 kHz mono, waits
// for speech (a gate on the speech band, SpeechAudio.h), and from then on
// decodes the utterance so far again and again on a thread of its own,
// reporting each transcription in Simplified Chinese. A decoding pass can
// take longer than the listener's patience, so while speech goes on the
// latest transcription is reported again every quarter second of audio.
// When the speech pauses (a tenth of a second), a pass over the whole
// utterance starts at once, stopping one over less; its result is reported
// even into the silence that follows, and then nothing until speech comes
// back.
//
// An utterance of any length is transcribed whole: once the audio not yet
// settled grows past a window, the start of it (up to a pause, if one came)
// is decoded once more and its text kept, and later passes decode only the
// rest, their text reported after the kept one. The window keeps the pass
// after the end of the speech short, so its result comes in time. When the
// speech ends where the start is to be settled, the settling pass takes the
// end with it (the audio after its cut is quiet, or little enough to decode
// in the same pass, which then stops a settling pass under way): its text is
// the last result and no pass over the rest follows. Of a long pause only
// its first second is kept.
//
// A pass takes the processors that are free now (ProcessorShare.h), and the
// pass after the end of the speech makes an on-device answer pause between
// two tokens until it is done.
//
// cancel() (and destroying the task) never waits for a pass: the pass is
// aborted and its thread ends on its own; nothing is reported after cancel()
// returns.
#include "SpeechRecognizer.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct whisper_context;
struct whisper_state;

namespace brivel {

// A pass that ran to its end, as tests and benchmarks see it.
struct WhisperPassDone {
    // Its audio: 16 kHz samples counted from the start of the utterance.
    qint64 from = 0;
    qint64 to = 0;
    // The pass over the end of the speech (called after its report).
    bool wholeUtterance = false;
    // Its text is kept for [from, to); later passes start at `to`.
    bool settles = false;
    QString text;
    int threads = 0;
    // Where the utterance began: 16 kHz samples since the task started.
    qint64 utteranceStart = 0;
};

struct WhisperSettings {
    // Threads of one decoding pass.
    int threads = 0; // 0: chosen before each pass from the processors free now (ProcessorShare.h)
    // Re-report the latest transcription after this much speech without a
    // new result.
    std::chrono::milliseconds repeatInterval{250};
    // A new pass waits for at least this much new audio.
    std::chrono::milliseconds minimumNewAudio{200};
    // Audio not yet settled beyond this is settled (at most the engine's
    // 30 s window; less while passes run slowly, so that the pass after the
    // end of the speech stays short).
    std::chrono::milliseconds window{12000};
};

// Sees the decoding threads at work, for tests and benchmarks: the app never
// gives a recogniser one. Every call comes on a decoding thread.
class WhisperObserver {
public:
    virtual ~WhisperObserver();
    // Before each pass (a test may make passes slow on purpose).
    virtual void beforePass() {}
    // After each pass that ran to its end, and after its report.
    virtual void afterPass(const WhisperPassDone &) {}
    // Each time the thread has found nothing to do and is about to wait.
    // The task's lock is held meanwhile (so that a test can stand between
    // the thread's look at the stop flag and its wait): nothing here may
    // call into the task.
    virtual void beforeWait() {}
};

// How one decoding pass runs.
struct WhisperPass {
    int threads = 0; // 0: as many as the processors free now allow
    // Tokens at most; 0: the engine's own limit. forAudio() bounds them by
    // the audio's length.
    int maxTokens = 0;
    // Encoder positions (50 a second of audio); 0: the whole 30 s window.
    // forAudio() fits them to the audio, which makes a short utterance's
    // pass several times faster.
    int audioContext = 0;
    // The pass stops soon after either turns true.
    const std::atomic<bool> *stop = nullptr;
    const std::atomic<bool> *stopToo = nullptr;

    // The recogniser's passes over `samples` of 16 kHz audio.
    static WhisperPass forAudio(size_t samples, int threads);
};

// A loaded model, shared by the recognisers and tasks that use it.
class WhisperModel {
public:
    ~WhisperModel();
    // Checks the file's structure, then loads it. Nothing when either
    // fails; `error` then says why.
    static std::shared_ptr<WhisperModel> load(const QString &path, QString *error = nullptr);
    whisper_context *context() const { return m_context; }
    QString path() const { return m_path; }

    // One pass over 16 kHz mono audio in `state` (of this model): the
    // transcription in Simplified Chinese, trimmed, or nothing when the
    // engine failed or was stopped. Never throws.
    std::optional<QString> transcribe(whisper_state *state, const std::vector<float> &audio,
                                      const WhisperPass &pass) const;

private:
    WhisperModel() = default;
    whisper_context *m_context = nullptr;
    QString m_path;
};

class WhisperSpeechRecognizer final : public SpeechRecognizer {
public:
    // `observer`: tests and benchmarks only.
    explicit WhisperSpeechRecognizer(std::shared_ptr<WhisperModel> model, WhisperSettings settings = {},
                                     std::shared_ptr<WhisperObserver> observer = {});
    std::unique_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechRecognitionRequest> request,
                                                           SpeechResultHandler handler) override;

    // Blocks until the decoding thread of every task that was cancelled or
    // destroyed has ended, and joins it (the app's end, tests, benchmarks;
    // at the latest the same happens at exit).
    static void waitForStoppedTasks();

private:
    std::shared_ptr<WhisperModel> m_model;
    WhisperSettings m_settings;
    std::shared_ptr<WhisperObserver> m_observer;
};

// The system backend: authorises, and offers a recogniser for Mandarin
// ("zh-CN", "zh-Hans", "zh") when a whole model file is at
// speechmodel::activePath(). The loaded model is shared while any
// recogniser holds it.
class WhisperSpeechBackend final : public SpeechRecognitionBackend {
public:
    // `observer`: tests and benchmarks only; every recogniser gets it.
    explicit WhisperSpeechBackend(WhisperSettings settings = {}, std::shared_ptr<WhisperObserver> observer = {});
    void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> answer) override;
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const QString &localeIdentifier) override;

private:
    WhisperSettings m_settings;
    std::shared_ptr<WhisperObserver> m_observer;
    std::weak_ptr<WhisperModel> m_model;
};

// Turns Traditional Chinese characters into Simplified ones (ICU's
// "Traditional-Simplified" transform); other text passes unchanged.
QString toSimplifiedChinese(const QString &text);

} // namespace brivel
