#pragma once
// A stand-in for the desktop hub on loopback: a real HTTP server that speaks
// the hub's JSON API (pairing, session, devices, conversation sync, device
// tasks, speech) with bearer tokens checked, plus switches that let tests
// fail, hold or silence single requests and bend the answers.
#include "TestHttpServer.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <random>

namespace brivel::test {

class HubDouble : public QObject {
    Q_OBJECT
public:
    enum class Route {
        Redeem,              // POST /v1/pairing-codes/redeem
        SessionDelete,       // DELETE /v1/accounts/session
        DeviceList,          // GET /v1/devices
        DeclareCapabilities, // PUT /v1/devices/<id>
        ConversationPage,    // GET /v1/conversations?cursor=
        ConversationPut,     // PUT /v1/conversations/<id>
        ConversationDelete,  // DELETE /v1/conversations/<id>
        TaskList,            // GET /v1/device-tasks?after=
        TaskUpdate,          // PATCH /v1/device-tasks/<id>
        TaskCreate,          // POST /v1/device-tasks
        Speech,              // POST /v1/speech
        Unknown,
    };
    Q_ENUM(Route)

    struct StoredConversation {
        QJsonObject record; // the wire record as last accepted (deleted ones carry no messages)
        qint64 revision = 0;
        qint64 sequence = 0; // position in the change feed
        bool deleted = false;
    };

    struct Device {
        QUuid id;
        QString name;
        QString kind;
        QStringList capabilities;
        QString lastSeenAt;
    };

    explicit HubDouble(QObject *parent = nullptr);
    ~HubDouble() override;

    // Listens on 127.0.0.1 (0: a free port).
    bool listen(quint16 port = 0);
    quint16 port() const;
    QUrl baseUrl() const;
    TestHttpServer &server() { return m_server; }

    // ---- the account -------------------------------------------------------
    QUuid accountId() const { return m_accountId; }
    QString username() const { return m_username; }
    // A fresh one-time 8-digit code (ASCII digits). Every code stays valid
    // until a redeem spends it (pairingCodeSpent).
    QString issuePairingCode();
    // Accepts exactly this text as a one-time code (e.g. full-width digits).
    void addPairingCode(const QString &code);
    // A Mac of the account that accepts tasks ("mac", with "agent").
    QUuid macId() const { return m_macId; }
    Device addDevice(const QString &name, const QString &kind, const QStringList &capabilities);
    QList<Device> devices() const { return m_devices; }
    std::optional<Device> device(const QUuid &id) const;
    // Valid bearer tokens and the device each one belongs to.
    QHash<QString, QUuid> tokens() const { return m_tokens; }
    // A token for a device without pairing (tests that start signed in).
    QString issueToken(const QUuid &deviceId);
    QList<QJsonObject> redeemBodies() const { return m_redeemBodies; }

    // ---- conversations -----------------------------------------------------
    // Page size of the change feed.
    void setPageSize(int size) { m_pageSize = size; }
    QMap<QUuid, StoredConversation> conversations() const { return m_conversations; }
    // Stores a record as if another device had pushed it.
    void putConversation(const QJsonObject &record);
    // Marks a conversation deleted as if another device had deleted it.
    void deleteConversation(const QUuid &id);
    QList<QUuid> deletedIds() const; // every DELETE that succeeded, in order
    // Answers pushes whose revision is below the stored one with a 409
    // {"error": "云端版本较新"}; on by default.
    void setRejectOlderRevisions(bool on) { m_rejectOlder = on; }

    // ---- device tasks ------------------------------------------------------
    // Adds a task to the feed; cursor 0 takes the next running number.
    QJsonObject addTask(const QUuid &target, const QString &status, const QString &action = QStringLiteral("new_chat"),
                        qint64 cursor = 0, const QJsonObject &payload = {});
    QList<QJsonObject> tasks() const { return m_tasks; }
    std::optional<QJsonObject> task(const QUuid &id) const;
    // The next update that sets `status` gets `httpStatus` with the JSON body
    // {"error": errorText}; the task keeps its status.
    void refuseNextTaskStatus(const QString &status, int httpStatus, const QString &errorText);
    // The statuses the phone sent for `id`, in order (refused ones too).
    QStringList statusesSent(const QUuid &id) const;
    // Status given to tasks the phone creates for a Mac.
    void setCreatedTaskStatus(const QString &status) { m_createdTaskStatus = status; }

    // ---- speech ------------------------------------------------------------
    QList<QJsonObject> speechBodies() const { return m_speechBodies; }
    // The WAV the speech route answers with (mono 16-bit, 16 kHz, 0.1 s).
    static QByteArray generatedWav();

    // ---- switches ----------------------------------------------------------
    // The next request on `route` gets `status` with the JSON body {"error": text}.
    void failNext(Route route, int status, const QString &errorText);
    // The next request on `route` gets `status` with an HTML page.
    void failNextWithHtml(Route route, int status = 500);
    // The next request on `route` gets `status` and exactly `body`.
    void failNextWithBody(Route route, int status, const QByteArray &body,
                          const QByteArray &contentType = "application/json");
    // The next request on `route` waits until releaseHeld. It is answered
    // from the state at release time, as the caller it was when it arrived
    // (so a sign-out meanwhile does not turn it into a 401).
    void holdNext(Route route);
    int heldCount(Route route) const;
    void releaseHeld(Route route);
    void releaseAll();
    // The next request on `route` is never answered (the connection stays open).
    void neverAnswerNext(Route route);
    // The next request on `route` is carried out as usual, but the connection
    // is then closed without an answer.
    void actThenDropNext(Route route);
    // Dates of conversation records carry fractional seconds (".500Z").
    void setFractionalDates(bool on) { m_fractionalDates = on; }
    // Conversation pages answer with the cursor they were asked for.
    void setNonRisingCursor(bool on) { m_nonRisingCursor = on; }
    // Drops this share of all requests (closing the connection without an
    // answer), chosen by a seeded generator. 0 switches it off.
    void setDropRate(double share, quint32 seed);
    // Of the dropped requests, this share is carried out before the
    // connection closes: the change is made, only the answer is lost.
    void setDropsAfterActing(double share) { m_dropsAfterActing = share; }
    int droppedCount() const { return m_dropped; }
    int droppedAfterActingCount() const { return m_droppedAfterActing; }

    // Requests received per route (answered or not).
    int requestCount(Route route) const { return m_counts.value(route); }
    QList<HttpRequest> requestsOn(Route route) const;
    static Route routeOf(const QByteArray &method, const QString &path);

signals:
    void requestArrived(brivel::test::HubDouble::Route route);
    void requestHeld(brivel::test::HubDouble::Route route);
    // A redeem succeeded with `code`, which no longer pairs.
    void pairingCodeSpent(const QString &code);

private:
    struct Held {
        HttpRequest request;
        HttpResponder responder;
        std::optional<QUuid> caller;
    };
    struct Switch {
        enum Kind { Fail, Hold, Never, ActThenDrop } kind = Fail;
        HttpResponse response;
    };

    void dispatch(const HttpRequest &request, HttpResponder responder);
    HttpResponse handle(Route route, const HttpRequest &request, std::optional<QUuid> caller = std::nullopt);
    std::optional<QUuid> authorise(const HttpRequest &request) const;
    QJsonObject deviceJson(const Device &device) const;
    QJsonObject conversationForWire(const StoredConversation &stored) const;
    QJsonObject makeTask(const QUuid &source, const QUuid &target, const QString &status, const QString &action,
                         qint64 cursor, const QJsonObject &payload);

    HttpResponse redeem(const HttpRequest &request);
    HttpResponse conversationPage(const HttpRequest &request);
    HttpResponse conversationPut(const QUuid &id, const HttpRequest &request);
    HttpResponse taskList(const HttpRequest &request);
    HttpResponse taskUpdate(const QUuid &id, const HttpRequest &request);
    HttpResponse taskCreate(const QUuid &source, const HttpRequest &request);
    HttpResponse speech(const HttpRequest &request);

    TestHttpServer m_server;
    QUuid m_accountId;
    QString m_username = QStringLiteral("owner");
    QUuid m_macId;
    QSet<QString> m_codes;
    QList<Device> m_devices;
    QHash<QString, QUuid> m_tokens;
    QList<QJsonObject> m_redeemBodies;
    QMap<QUuid, StoredConversation> m_conversations;
    QList<QUuid> m_deletedIds;
    qint64 m_sequence = 0;
    int m_pageSize = 20;
    bool m_rejectOlder = true;
    QList<QJsonObject> m_tasks;
    qint64 m_taskCursor = 0;
    QString m_createdTaskStatus = QStringLiteral("pending_confirmation");
    QHash<QString, QList<std::pair<int, QString>>> m_refusedStatuses;
    QList<QJsonObject> m_speechBodies;
    QHash<Route, QList<Switch>> m_switches;
    QHash<Route, QList<Held>> m_held;
    QHash<Route, int> m_counts;
    QHash<Route, QList<HttpRequest>> m_requests;
    bool m_fractionalDates = false;
    bool m_nonRisingCursor = false;
    double m_dropRate = 0;
    std::mt19937 m_random;
    int m_dropped = 0;
    double m_dropsAfterActing = 0;
    int m_droppedAfterActing = 0;
};

// Whole-second RFC 3339 text in UTC ("2027-01-15T08:00:00Z").
QString hubDateText(const QDateTime &dateTime);
// Reads the hub's date form strictly (whole seconds, a zone designator).
std::optional<QDateTime> parseHubDate(const QString &text);

} // namespace brivel::test
