#pragma once
// Points every online provider (through their host variables) at one
// loopback server for the life of the object, and the chat-completion
// answer such a server gives.
#include "TestHttpServer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace brivel::test {

inline QByteArray completion(const QString &content)
{
    const QJsonObject message{{"role", "assistant"}, {"content", content}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", message}}}}})
        .toJson(QJsonDocument::Compact);
}

struct LoopbackProviders {
    static constexpr const char *hostVariables[] = {"BRIVEL_KIMI_BASE_URL", "BRIVEL_DEEPSEEK_BASE_URL",
                                                    "BRIVEL_OPENAI_BASE_URL"};
    TestHttpServer server;
    LoopbackProviders()
    {
        if (!server.listen())
            qFatal("provider double cannot listen");
        const QByteArray base = server.baseUrl().toString().toUtf8();
        for (const char *name : hostVariables)
            qputenv(name, base);
    }
    ~LoopbackProviders()
    {
        for (const char *name : hostVariables)
            qunsetenv(name);
    }
};

} // namespace brivel::test
