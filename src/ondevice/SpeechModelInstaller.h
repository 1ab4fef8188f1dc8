#pragma once
// Installs the on-device speech model: the same verified download as the
// phone model (mirrors probed, files over 64 MiB fetched in two parts, the
// digest checked off the main thread before the file is used), into the
// models directory beside the phone model. A download that fails or brings
// the wrong file is deleted and the next mirror is tried; the file in place
// is replaced only by one that passed. Every redirect a mirror answers with
// is judged by the rule the mirrors are (https, or plain http to this
// machine) before anything is sent to its target.
#include "Async.h"
#include "ModelDownloadDelegate.h"
#include "SpeechModel.h"

#include <QString>

#include <functional>

class QNetworkAccessManager;

namespace brivel {

struct SpeechModelInstallResult {
    enum class Outcome { installed, alreadyInstalled, failed };
    Outcome outcome = Outcome::failed;
    QString path;   // the model file (installed or already there)
    QString detail; // why it failed, technically, for the terminal
    QString reason; // what went wrong, in Chinese, for the owner
};

class SpeechModelInstaller {
public:
    struct Options {
        // The installed file. Empty: speechmodel::installedPath().
        QString targetPath;
        QNetworkAccessManager *network = nullptr; // null: one of its own
        DownloadLimits limits;
        ModelDownloadProgress progress; // (written, expected), any thread
        std::function<void(const QString &)> status; // steps, main thread
    };

    SpeechModelInstaller(SpeechModelDescriptor descriptor, Options options);

    // Never throws; a cancel ends it as a failure with nothing left behind.
    QCoro::Task<SpeechModelInstallResult> install(CancelToken token = {});

private:
    void say(const QString &text) const;

    SpeechModelDescriptor m_descriptor;
    Options m_options;
};

} // namespace brivel
