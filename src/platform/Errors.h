#pragma once
// Base of the app's typed errors. Every error a user may see carries its own
// fixed message; localizedDescription() is what the owning object shows.
#include <QString>

#include <exception>

namespace brivel {

class BrivelError : public std::exception {
public:
    virtual QString localizedDescription() const = 0;
    const char *what() const noexcept override;

private:
    mutable QByteArray m_what;
};

// A record could not be read: a missing key, a wrong type, a malformed
// identifier, URL or date, an unknown raw value, or text that is no JSON.
class DecodingError : public BrivelError {
public:
    explicit DecodingError(QString detail) : m_detail(std::move(detail)) {}
    // The first problem met, with the path of keys leading to it.
    QString detail() const { return m_detail; }
    QString localizedDescription() const override;

private:
    QString m_detail;
};

// What the owner is shown for an error: the fixed message of one of ours;
// for any other (a library's, the standard library's) a generic Chinese text,
// since its own words are English and meant for a developer: they go to the
// log instead.
QString userFacingMessage(const std::exception &error);
// The generic text: "操作没有完成，出现了意外错误，请稍后重试。"
QString unexpectedErrorText();

} // namespace brivel
