#include "LocalModelDescriptor.h"

namespace brivel {

const LocalModelDescriptor &LocalModelDescriptor::phoneText()
{
    // A function-local static is initialised exactly once, even when first
    // reached from several threads at the same time.
    static const LocalModelDescriptor descriptor{
        QStringLiteral("Brivel 手机文字模型"),
        QStringLiteral("Qwen2.5-1.5B-Instruct"),
        QStringLiteral("Q4_K_M"),
        QStringLiteral("qwen2.5-1.5b-instruct-q4_k_m.gguf"),
        {
            QUrl(QStringLiteral("https://www.modelscope.cn/models/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/master/"
                                "qwen2.5-1.5b-instruct-q4_k_m.gguf")),
            QUrl(QStringLiteral("https://huggingface.co/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/"
                                "a615a81362316d7b9f5a7a9c4313adfdf9b54588/qwen2.5-1.5b-instruct-q4_k_m.gguf")),
        },
        QStringLiteral("约 1.12 GB"),
        // The published digest of that exact file (1,117,320,736 bytes).
        QStringLiteral("6a1a2eb6d15622bf3c96857206351ba97e1af16c30d7a74ee38970e434e9407e"),
    };
    return descriptor;
}

} // namespace brivel
