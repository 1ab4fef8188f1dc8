#pragma once
// The on-device speech model: which file the recogniser loads, where the
// installer puts it, what it is checked against, and whether a file is a
// whole whisper model at all.
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace brivel {

struct SpeechModelDescriptor {
    QString name;            // for people
    QString filename;        // inside the models directory
    QList<QUrl> downloadURLs; // the publisher's hosts, in order
    QString sha1;             // 40 lower-case hexadecimal characters, as published
    QString approximateSize;  // for people

    // whisper's multilingual "base" model. The mirrors can be replaced with
    // BRIVEL_SPEECH_MODEL_MIRRORS (URLs of the file, separated by spaces).
    static SpeechModelDescriptor standard();
};

namespace speechmodel {

// The installed model's path: "BrivelMobile/Models/<file>" under the app's
// data directory (a private temporary directory when there is none).
QString installedPath(const SpeechModelDescriptor &descriptor = SpeechModelDescriptor::standard());
// The file the recogniser uses: BRIVEL_SPEECH_MODEL when set, else the
// installed path.
QString activePath();

// Reads the file's structure without loading it: the header, the mel
// filters, the vocabulary and every tensor's header, seeking over the data.
// A whole model has every tensor its shape calls for, all of it present, and
// nothing after the last. Returns why the file is not one, or nothing.
std::optional<QString> checkModelFile(const QString &path);

} // namespace speechmodel
} // namespace brivel
