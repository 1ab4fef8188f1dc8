#pragma once
// The downloadable phone model: what it is, where it can be fetched from and
// the digest its file must have.
#include <QList>
#include <QString>
#include <QUrl>

namespace brivel {

struct LocalModelDescriptor {
    QString name;           // for people
    QString technicalName;  // the publisher's model name
    QString quantization;   // of the GGUF file
    QString filename;       // inside the models directory
    QList<QUrl> downloadURLs; // the mirrors, in configured order
    QString approximateSize;  // for people
    QString sha256;           // 64 lower-case hexadecimal characters

    // The built-in model, made once on first use (thread-safe).
    static const LocalModelDescriptor &phoneText();

    friend bool operator==(const LocalModelDescriptor &, const LocalModelDescriptor &) = default;
};

} // namespace brivel
