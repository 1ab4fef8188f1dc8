#pragma once
// A refusal of the audio platform: a session call, a player that cannot
// take the bytes, a microphone that cannot start. It carries no message for
// the user; callers show texts of their own.
#include <QByteArray>
#include <QString>

#include <exception>

namespace brivel {

class AudioError : public std::exception {
public:
    explicit AudioError(QString detail) : m_detail(detail.toUtf8()) {}
    const char *what() const noexcept override { return m_detail.constData(); }

private:
    QByteArray m_detail;
};

} // namespace brivel
