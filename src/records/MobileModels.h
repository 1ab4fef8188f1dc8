#pragma once
// The value records of the app: chat records (messages, conversations,
// pending attachments, answer modes, chat requests, the workspace content)
// and hub records (account, devices, session, device tasks, sync form).
// Plain values: copying one copies its content and shares nothing.
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include "Errors.h"

#include <compare>
#include <optional>

namespace brivel {

// A point in time: seconds (with fraction) since 2001-01-01T00:00:00Z.
struct Date {
    double secondsSinceReference = 0;

    static constexpr double referenceUnixSeconds = 978307200.0;
    static Date now();
    static Date fromUnixSeconds(double seconds) { return {seconds - referenceUnixSeconds}; }
    static Date fromDateTime(const QDateTime &dateTime);
    double unixSeconds() const { return secondsSinceReference + referenceUnixSeconds; }
    QDateTime toDateTime() const;
    Date addingSeconds(double seconds) const { return {secondsSinceReference + seconds}; }

    friend bool operator==(const Date &, const Date &) = default;
    friend auto operator<=>(const Date &, const Date &) = default;
};

// Identifiers are written as 36 upper-case characters.
QString uuidText(const QUuid &id);
// Reads the 36-character hyphenated form in either case; anything else
// (braces included) gives no identifier.
std::optional<QUuid> uuidFromText(const QString &text);

struct MobileMessage {
    enum class Role { user, assistant };

    QUuid id;
    Role role = Role::user;
    QString text;
    Date createdAt;
    std::optional<QStringList> attachmentNames;

    friend bool operator==(const MobileMessage &, const MobileMessage &) = default;
};

QString rawValue(MobileMessage::Role role);
std::optional<MobileMessage::Role> roleFromRawValue(const QString &raw);

struct MobileConversation {
    QUuid id;
    QString title;
    Date createdAt;
    Date updatedAt;
    QList<MobileMessage> messages;

    friend bool operator==(const MobileConversation &, const MobileConversation &) = default;
};

// A photo or file waiting to go with the next message; never stored.
struct MobilePendingAttachment {
    QUuid id;
    QString name;
    QByteArray data;
    bool isImage = false;
    std::optional<QString> extractedText;

    friend bool operator==(const MobilePendingAttachment &, const MobilePendingAttachment &) = default;
};

enum class MobileAnswerMode { assistant, reasoning, native, agent };
QString rawValue(MobileAnswerMode mode);
std::optional<MobileAnswerMode> answerModeFromRawValue(const QString &raw);
// All cases in declaration order.
QList<MobileAnswerMode> allAnswerModes();

// What one answering engine is given for one answer; memory only.
struct MobileChatRequest {
    QString mode;
    QString message;
    QList<MobileMessage> history;
    std::optional<QString> memory;
    std::optional<QByteArray> imageData;
    std::optional<QString> documentContext;
    std::optional<QString> webSearchContext;
    bool deepThinking = false;
    QString responseLanguage;
};

// The content of the workspace file.
struct MobileWorkspaceState {
    qint64 version = 1;
    QList<MobileConversation> conversations;
    QUuid selectedConversationID;
    bool memoryEnabled = false;
    QString customMemory;

    friend bool operator==(const MobileWorkspaceState &, const MobileWorkspaceState &) = default;
};

struct MobileAccountSummary {
    QUuid id;
    QString username;

    friend bool operator==(const MobileAccountSummary &, const MobileAccountSummary &) = default;
};

struct MobileDeviceSummary {
    QUuid id;
    QString name;
    QString kind;
    QStringList capabilities;
    std::optional<QString> lastSeenAt;

    friend bool operator==(const MobileDeviceSummary &, const MobileDeviceSummary &) = default;
};

struct MobileAccountSession {
    QUrl baseURL;
    QString token;
    MobileAccountSummary account;
    MobileDeviceSummary device;
    // The base URL as the stored session writes it (empty for a session made
    // in memory). QUrl rewrites some hosts as it reads them ("192.168.1"
    // becomes 192.168.0.1, escapes are decoded), so address rules that judge
    // the text as written look here. Not part of the record's value.
    QString writtenBaseURL = {};

    friend bool operator==(const MobileAccountSession &a, const MobileAccountSession &b)
    {
        return a.baseURL == b.baseURL && a.token == b.token && a.account == b.account && a.device == b.device;
    }
};

struct MobileDeviceTask {
    QUuid id;
    qint64 cursor = 0;
    QUuid sourceDeviceID;
    QUuid targetDeviceID;
    std::optional<QString> sourceDeviceName;
    QString action;
    QMap<QString, QString> payload;
    QString status;
    QString createdAt;
    QString expiresAt;

    friend bool operator==(const MobileDeviceTask &, const MobileDeviceTask &) = default;
};

struct MobileSyncMessage {
    QUuid id;
    QString role;
    QString text;
    Date createdAt;
    QStringList attachmentNames;

    friend bool operator==(const MobileSyncMessage &, const MobileSyncMessage &) = default;
};

struct MobileSyncConversation {
    QUuid id;
    QString title;
    qint64 revision = 1;
    Date updatedAt;
    bool deleted = false;
    QList<MobileSyncMessage> messages;

    // The wire form of a local conversation, never marked deleted: the last
    // 500 messages, at most 24 attachment names each, revision in whole
    // milliseconds since 1970 (at least 1).
    static MobileSyncConversation fromConversation(const MobileConversation &conversation);
    // The local form, or nothing for a deleted conversation.
    std::optional<MobileConversation> localConversation() const;

    friend bool operator==(const MobileSyncConversation &, const MobileSyncConversation &) = default;
};

// ---- JSON forms -----------------------------------------------------------
// Keys equal field names; optional fields may be missing or null and are left
// out when absent; unknown keys are ignored; required fields are never
// defaulted. Reading throws DecodingError (Errors.h) naming the first problem.
namespace json {

// How points in time are written: the plain coder of the workspace file and
// the keychain (seconds since 2001 as a number), or the hub's coder (RFC 3339
// text in whole seconds, "...Z" on writing).
enum class DateForm { ReferenceSeconds, Iso8601 };

// A value that has no JSON form: a point in time that is not a finite number
// (or lies outside the calendar), or a URL that is not valid absolute text.
class EncodingError : public BrivelError {
public:
    explicit EncodingError(QString detail) : m_detail(std::move(detail)) {}
    QString detail() const { return m_detail; }
    QString localizedDescription() const override;

private:
    QString m_detail;
};

template <typename T> struct Codec;

#define BRIVEL_DECLARE_CODEC(Type)                                                      \
    template <> struct Codec<Type> {                                                   \
        static QJsonValue encode(const Type &value, DateForm form);                    \
        static Type decode(const QJsonValue &value, DateForm form, const QString &path); \
    };
BRIVEL_DECLARE_CODEC(MobileMessage)
BRIVEL_DECLARE_CODEC(MobileConversation)
BRIVEL_DECLARE_CODEC(MobileWorkspaceState)
BRIVEL_DECLARE_CODEC(MobileAccountSummary)
BRIVEL_DECLARE_CODEC(MobileDeviceSummary)
BRIVEL_DECLARE_CODEC(MobileAccountSession)
BRIVEL_DECLARE_CODEC(MobileDeviceTask)
BRIVEL_DECLARE_CODEC(MobileSyncMessage)
BRIVEL_DECLARE_CODEC(MobileSyncConversation)
BRIVEL_DECLARE_CODEC(QString)
#undef BRIVEL_DECLARE_CODEC

// Whole documents: compact UTF-8 JSON. A text encodes as a JSON string
// literal. decode throws DecodingError for text that is no JSON or does not
// hold the record; encode throws EncodingError only for a value that has no
// JSON form (a non-finite date, an invalid URL), which the app never makes.
template <typename T>
QByteArray encode(const T &value, DateForm form = DateForm::ReferenceSeconds);
template <typename T>
T decode(const QByteArray &bytes, DateForm form = DateForm::ReferenceSeconds);

QByteArray encodeValue(const QJsonValue &value);
QJsonValue parseValue(const QByteArray &bytes); // throws DecodingError

template <typename T>
QByteArray encode(const T &value, DateForm form)
{
    return encodeValue(Codec<T>::encode(value, form));
}
template <typename T>
T decode(const QByteArray &bytes, DateForm form)
{
    return Codec<T>::decode(parseValue(bytes), form, QString());
}

// Point-in-time helpers of the hub coder.
QString iso8601Text(const Date &date);
std::optional<Date> dateFromIso8601(const QString &text);

} // namespace json
} // namespace brivel
