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
    qint64 size = -1;         // bytes, as published; -1: not known
    QString approximateSize;  // for people

    // whisper's multilingual "base" model. The mirrors can be replaced with
    // BRIVEL_SPEECH_MODEL_MIRRORS (URLs of the file, separated by spaces);
    // the installer takes only those that mirrorProblem() passes.
    static SpeechModelDescriptor standard();
};

namespace speechmodel {

// The installed model's path: "BrivelMobile/Models/<file>" under the app's
// data directory (a private temporary directory when there is none).
QString installedPath(const SpeechModelDescriptor &descriptor = SpeechModelDescriptor::standard());
// The file the recogniser uses: BRIVEL_SPEECH_MODEL when set, else the
// installed path.
QString activePath();

// Why the installer may not fetch the model from `url`, or nothing: a
// mirror is https, or plain http to this machine (a loopback address or
// "localhost"), with a host and without user information.
std::optional<QString> mirrorProblem(const QUrl &url);

// Reads the file's structure without loading it: the header, the mel
// filters, the vocabulary and every tensor's header, seeking over the data.
// A usable model has a header in the range of the published models (widths
// of 64-wide heads, equal on both sides, 30 s of audio, 80 or 128 mel
// bands, one of the published vocabularies), mel filters of its bands, and
// exactly the tensors that header implies, each of its name, type and
// shape, all of its data present and nothing after the last; what the
// header implies is measured against the file's size before anything else
// is read. Returns why the file is not one, or nothing.
std::optional<QString> checkModelFile(const QString &path);

} // namespace speechmodel
} // namespace brivel
