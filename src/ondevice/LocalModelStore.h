#pragma once
// The one place that knows which model file the phone needs, where it lives,
// whether it is there, and which file the engine loads. Publishes the install
// state, the download progress and a one-line status text, and runs the
// install and upgrade of the model file. Lives on the main thread.
#include "Async.h"
#include "LocalModelDescriptor.h"
#include "LocalModelInstallState.h"
#include "ModelDownloadDelegate.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <optional>

class QNetworkAccessManager;

namespace brivel {

// A byte count as file sizes are shown: decimal multiples (1 KB = 1000
// bytes) with a unit suffix, the same in every locale. "0 bytes", "1 byte",
// "999 bytes", "12 KB", "12.3 MB", "1.12 GB".
QString formatByteCount(qint64 bytes);

class LocalModelStore : public QObject, public ModelStateSource {
    Q_OBJECT
    // Kind of `state` as LocalModelInstallState::Kind, and the failure text.
    Q_PROPERTY(int stateKind READ stateKind NOTIFY stateChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY stateChanged)
    // A number from 0 to 1, or null while the size is unknown.
    Q_PROPERTY(QVariant downloadProgress READ downloadProgressValue NOTIFY downloadProgressChanged)
    Q_PROPERTY(qint64 downloadedBytes READ downloadedBytes NOTIFY downloadedBytesChanged)
    Q_PROPERTY(qint64 expectedDownloadBytes READ expectedDownloadBytes NOTIFY expectedDownloadBytesChanged)
    Q_PROPERTY(QString downloadStatus READ downloadStatus NOTIFY downloadStatusChanged)
    Q_PROPERTY(bool isUpgrading READ isUpgrading NOTIFY isUpgradingChanged)

public:
    static constexpr qint64 kMinimumModelBytes = 104'857'601; // larger than 100 MiB

    struct Options {
        // Where the model files live. Empty: "BrivelMobile/Models" under
        // Application Support (a private temporary directory when there is
        // none).
        QString modelsDirectory;
        // The shared network manager for the one-byte probes. Null: the
        // store makes its own.
        QNetworkAccessManager *network = nullptr;
        DownloadLimits limits;
    };

    static const QStringList &legacyFilenames();

    explicit LocalModelStore(LocalModelDescriptor descriptor, QObject *parent = nullptr);
    LocalModelStore(LocalModelDescriptor descriptor, Options options, QObject *parent = nullptr);
    ~LocalModelStore() override;

    // Published state. Every assignment notifies, also of an equal value.
    LocalModelInstallState state() const override { return m_state; }
    std::optional<double> downloadProgress() const { return m_downloadProgress; }
    qint64 downloadedBytes() const { return m_downloadedBytes; }
    qint64 expectedDownloadBytes() const { return m_expectedDownloadBytes; }
    QString downloadStatus() const { return m_downloadStatus; }
    bool isUpgrading() const { return m_isUpgrading; }

    const LocalModelDescriptor &descriptor() const { return m_descriptor; }
    QUrl preferredModelURL() const { return m_preferredModelURL; }
    QUrl modelURL() const override { return m_modelURL; }
    // The private directory (0700) beside the models directory where files
    // are downloaded before they are moved into place.
    QString downloadDirectory() const { return m_downloadDirectory; }

    // Looks at the two model files again and sets modelURL and state. While
    // an install runs it leaves `downloading` (and modelURL) alone, so that
    // the install guard keeps holding.
    void refresh();

    // One install (isUpgrade false) or upgrade run. Returns when it has
    // ended, or at once when a run is already going on. Never throws; the
    // outcome is only in the published fields.
    QCoro::Task<> download(bool isUpgrade);
    // Upgrades a legacy model in use to the preferred file; returns at once
    // when none is due.
    QCoro::Task<> upgradeIfNeeded();

    // Progress fields and status text from (written, expected).
    void applyProgress(qint64 written, qint64 expected);
    // A progress callback for a downloader: callable from any thread, it
    // holds the store weakly and applies every report in a main-thread task
    // of its own; a report arriving after the store is gone is dropped.
    ModelDownloadProgress progressCallback();

    // The mirrors in the order to try (see orderMirrors in ModelMirrors.h).
    QCoro::Task<QList<QUrl>> orderMirrors(QList<QUrl> mirrors);
    QCoro::Task<bool> probeMirror(QUrl url);
    static QString sha256Hex(const QString &filePath);

    // For the state machine of the screens.
    int stateKind() const { return int(m_state.kind()); }
    QString failureMessage() const { return m_state.failureMessage(); }
    QVariant downloadProgressValue() const
    {
        return m_downloadProgress ? QVariant(*m_downloadProgress) : QVariant();
    }

signals:
    void stateChanged();
    void downloadProgressChanged();
    void downloadedBytesChanged();
    void expectedDownloadBytesChanged();
    void downloadStatusChanged();
    void isUpgradingChanged();

private:
    enum class RunOutcome { succeeded, failed, gone };
    QCoro::Task<RunOutcome> runInstall(bool isUpgrade);
    QUrl chooseModelFile() const;

    void setState(LocalModelInstallState state);
    void setDownloadProgress(std::optional<double> progress);
    void setDownloadedBytes(qint64 bytes);
    void setExpectedDownloadBytes(qint64 bytes);
    void setDownloadStatus(QString status);
    void setIsUpgrading(bool upgrading);
    void resetProgress();

    LocalModelDescriptor m_descriptor;
    Options m_options;
    QNetworkAccessManager *m_network = nullptr;
    QString m_downloadDirectory;
    QUrl m_preferredModelURL;
    QUrl m_modelURL;

    LocalModelInstallState m_state = LocalModelInstallState::missing();
    std::optional<double> m_downloadProgress;
    qint64 m_downloadedBytes = 0;
    qint64 m_expectedDownloadBytes = 0;
    QString m_downloadStatus;
    bool m_isUpgrading = false;

    // Set for the whole of a run, whatever `state` says; the guard checks it.
    bool m_running = false;
    // Cancelled when the store is destroyed: a running download stops.
    CancelToken m_lifetime;
};

} // namespace brivel
