#pragma once
// Starts of the program itself, for the tests that run it as a later start
// beside a running app (or as the app) in a home of its own, and what those
// tests read back: the questions the app asked, and held online answers.
#include "LoopbackProviders.h"
#include "MobileCloudModelClient.h"
#include "MobileKeychainStore.h"
#include "MobileViewModel.h"
#include "SingleInstance.h"
#include "TestHttpServer.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <memory>

namespace brivel::test {

inline const QString program = QStringLiteral(BRIVEL_TEST_BINARY_DIR "/src/app/brivel-mobile");

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program while this process keeps serving its events (the
// running app answers on its socket meanwhile).
inline Run runProgram(const QStringList &arguments, const QProcessEnvironment &environment, const QByteArray &input = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {};
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    for (int waited = 0; process.state() != QProcess::NotRunning && waited < 20000; waited += 10)
        QTest::qWait(10);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// A home of its own for programs started as the app: runtime, configuration
// and data folders, and the environment that points at them.
struct AppHome {
    ScratchDir dir;
    AppHome()
    {
        for (const char *name : {"runtime", "config", "data", "cache", "tmp"})
            QDir().mkpath(dir.file(QString::fromLatin1(name)));
        QFile::setPermissions(dir.file(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString runtime() const { return dir.file(QStringLiteral("runtime")); }
    QString socketPath() const { return dir.file(QStringLiteral("runtime/brivel-mobile.socket")); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.file(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.file(QStringLiteral("cache")));
        env.insert(QStringLiteral("TMPDIR"), dir.file(QStringLiteral("tmp")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }
};

// Starts the program without waiting for it.
inline std::unique_ptr<QProcess> startProgram(const QStringList &arguments, const QProcessEnvironment &environment)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->start(program, arguments);
    return process;
}

// Waits until a running app answers on `socketPath`.
inline bool appAnswers(const QString &socketPath, int timeoutMs = 30000)
{
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (SingleInstance(socketPath).handOver({}, std::chrono::milliseconds(200)))
            return true;
        QTest::qWait(50);
    }
    return false;
}

inline void stopProgram(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
    }
}

// The user messages of the current conversation, in order.
inline QStringList questionsAsked(const MobileViewModel &model)
{
    QStringList questions;
    for (const MobileMessage &message : model.currentConversation().messages)
        if (message.role == MobileMessage::Role::user)
            questions.append(message.text);
    return questions;
}

inline QString lastUserContent(const HttpRequest &request)
{
    const QJsonArray messages =
        QJsonDocument::fromJson(request.body).object().value(QStringLiteral("messages")).toArray();
    return messages.isEmpty() ? QString() : messages.last().toObject().value(QStringLiteral("content")).toString();
}

// Answers from an online provider (Kimi) on loopback that holds every
// question until the test answers it; the key is in the keychain service
// given while this lives. The app is to select Kimi once it runs.
struct HeldAnswers {
    LoopbackProviders providers;
    QList<HttpResponder> held;
    QString cloudService;

    explicit HeldAnswers(QString service) : cloudService(std::move(service))
    {
        providers.server.routeDeferred("POST", QStringLiteral("/v1/chat/completions"),
                                       [this](const HttpRequest &, HttpResponder responder) { held.append(responder); });
        MobileKeychainStore(cloudService).save(QStringLiteral("sk-test-key"), keychainAccount(MobileCloudAIProvider::kimi));
    }
    ~HeldAnswers()
    {
        try {
            MobileKeychainStore(cloudService).deleteItem(keychainAccount(MobileCloudAIProvider::kimi));
        } catch (...) {
        }
    }
    // What the provider was asked the `index`-th time (the question, with
    // whatever the app put around it).
    QString asked(int index) const { return lastUserContent(providers.server.requests().at(index)); }
    void answer(int index, const QString &text) { held.at(index).respond(HttpResponse::json(completion(text))); }
};

} // namespace brivel::test
