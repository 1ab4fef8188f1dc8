#pragma once
// The transcript of the current conversation as a list model for the chat
// screen's ListView, oldest message first. A long message is served as
// several rows (segments of a few hundred characters, cut at line ends or
// sentence ends where possible) that the screen draws as one bubble: a row
// is then cheap to build and to draw however long the answer, so scrolling
// stays smooth.
//
// It follows the view model's current conversation and tells the view only
// what changed (rows of appended messages, the rows of a message whose text
// changed, or a new list when another conversation is shown), and it
// follows the speech controller, so the read-aloud label of one message can
// change without touching the others.
#include "MobileModels.h"
#include "MobileViewModel.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

namespace brivel {

class MobileSpeechController;

class ChatMessageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brivel::MobileViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    // Messages (not rows) in the list.
    Q_PROPERTY(int messageCount READ messageCount NOTIFY messageCountChanged)
    // The conversation's title (read here, so the screen never converts the
    // whole conversation into a script value to show it).
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)

public:
    enum Role {
        MessageIDRole = Qt::UserRole + 1,
        MessageIndexRole,
        RoleRole,
        TextRole,        // the segment's text
        MessageTextRole, // the whole message's text
        AttachmentNamesRole,
        IsFirstSegmentRole,
        IsLastSegmentRole,
        SegmentCountRole,
        IsSpeakingRole,
    };
    Q_ENUM(Role)

    // A segment holds at most this many characters.
    static constexpr qsizetype segmentLength = 320;

    explicit ChatMessageListModel(QObject *parent = nullptr);
    ~ChatMessageListModel() override;

    MobileViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(MobileViewModel *viewModel);
    int messageCount() const { return int(m_messages.size()); }
    const QString &title() const { return m_title; }
    const QList<MobileMessage> &messages() const { return m_messages; }
    // The row of the last segment of a message (-1 when there is none).
    Q_INVOKABLE int lastRowOfMessage(int messageIndex) const;
    Q_INVOKABLE int firstRowOfMessage(int messageIndex) const;

    // `text` cut into segments: at the last line break, else the last
    // sentence end, else the last space within the limit, else at the limit
    // (never inside a surrogate pair). Joined again they give `text`.
    static QStringList segments(const QString &text, qsizetype limit = segmentLength);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Reads the message aloud, or stops it when it is the one being read,
    // with the voice chosen in the settings.
    Q_INVOKABLE void toggleSpeaking(int messageIndex);

signals:
    void viewModelChanged();
    void messageCountChanged();
    void titleChanged();

private:
    struct Row {
        int message = 0;
        int segment = 0;
        QString text;
    };
    void follow();
    void takeCurrentConversation();
    void speakingChanged();
    void rebuildRows();
    void setTitle(const QString &title);
    QList<Row> rowsOf(int messageIndex) const;
    void emitMessageChanged(int messageIndex, const QList<int> &roles = {});
    int indexOf(const QUuid &id) const;

    QPointer<MobileViewModel> m_viewModel;
    QPointer<MobileSpeechController> m_speech;
    QList<QMetaObject::Connection> m_connections;
    QUuid m_conversationID;
    QString m_title;
    QList<MobileMessage> m_messages;
    QList<int> m_firstRow;    // per message
    QList<int> m_segmentCount; // per message
    QList<Row> m_rows;
    QUuid m_speakingID;
};

} // namespace brivel
