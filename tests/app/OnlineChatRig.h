#pragma once
// The chat screen with an online provider on loopback (and its key stored):
// answers come from the test's own routes on the provider.
#include "ChatRig.h"
#include "MobileKeychainStore.h"
#include "TestHttpServer.h"

namespace brivel::test {

struct OnlineChatRig : ChatRig {
    TestHttpServer provider;
    static inline const QString completionsPath = QStringLiteral("/v1/chat/completions");

    OnlineChatRig()
    {
        if (!provider.listen())
            qFatal("provider cannot listen");
        qputenv("BRIVEL_KIMI_BASE_URL", provider.baseUrl().toString().toUtf8());
        MobileKeychainStore(cloudService).save(QStringLiteral("sk-test-key"),
                                               keychainAccount(MobileCloudAIProvider::kimi));
    }
    ~OnlineChatRig()
    {
        try {
            MobileKeychainStore(cloudService).deleteItem(keychainAccount(MobileCloudAIProvider::kimi));
        } catch (...) {
        }
    }
    void startOnline()
    {
        startInChat();
        viewModel()->selectCloudProvider(MobileCloudAIProvider::kimi);
    }
    void ask(const QString &question)
    {
        typeInto(QStringLiteral("composerInput"), question);
        click(QStringLiteral("sendButton"));
    }
};

} // namespace brivel::test
