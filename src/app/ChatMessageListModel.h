#pragma once
// The transcript of the current conversation as a list model for the chat
// screen's ListView, oldest message first. A message of several paragraphs
// is served as several rows (paragraphs joined into rows of a few hundred
// characters, cut only at the text's own line breaks) that the screen draws
// as one bubble: rows stay cheap to build and to draw, so scrolling stays
// smooth, and they show no line break that the text does not have.
//
// It follows the view model's current conversation and tells the view only
// what changed (rows of messages inserted, removed or moved, the rows of a
// message that changed, or a new list when another conversation is shown:
// never a new list for the same conversation), and it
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
    // Why the last reading aloud ended early (no audio output, no hub), as
    // the speech controller says it; empty otherwise.
    Q_PROPERTY(QString readAloudError READ readAloudError NOTIFY readAloudErrorChanged)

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

    // A segment holds at most this many characters, unless it is one
    // paragraph longer than that.
    static constexpr qsizetype segmentLength = 320;

    explicit ChatMessageListModel(QObject *parent = nullptr);
    ~ChatMessageListModel() override;

    MobileViewModel *viewModel() const { return m_viewModel; }
    QString readAloudError() const { return m_speech ? m_speech->errorMessageText() : QString(); }
    void setViewModel(MobileViewModel *viewModel);
    int messageCount() const { return int(m_messages.size()); }
    const QString &title() const { return m_title; }
    const QList<MobileMessage> &messages() const { return m_messages; }
    // The row of the last segment of a message (-1 when there is none).
    Q_INVOKABLE int lastRowOfMessage(int messageIndex) const;
    Q_INVOKABLE int firstRowOfMessage(int messageIndex) const;
    // The whole text of a message (empty when there is none), asked for
    // only when it is needed, so the rows never copy it.
    Q_INVOKABLE QString textOfMessage(int messageIndex) const;

    // `text` cut into segments of whole paragraphs: only right after a line
    // break that a line of text follows (never inside a grapheme), as many
    // paragraphs per segment as fit in `limit`. Joined again they give
    // `text`.
    static QStringList segments(const QString &text, qsizetype limit = segmentLength);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Reads the message aloud, or stops it when it is the one being read,
    // with the voice chosen in the settings.
    Q_INVOKABLE void toggleSpeaking(int messageIndex);
    // Asks the list to show the newest message at once (a conversation
    // opened from outside opens there).
    Q_INVOKABLE void showNewestMessage() { emit newestMessageRequested(); }

signals:
    void newestMessageRequested();
    void viewModelChanged();
    void messageCountChanged();
    void titleChanged();
    void readAloudErrorChanged();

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
    // Takes `next` (the same conversation) as the fewest row changes: runs
    // of messages removed, a message moved (several out of place: the
    // stretch between them taken out and put back in order), rows of
    // changed messages replaced, runs inserted. False, changing nothing, when either list
    // holds a message twice.
    bool applyChanges(const QList<MobileMessage> &next);
    void removeMessages(int first, int last);
    // The message at `from` ends at position `to`.
    void moveMessage(int from, int to);
    void replaceMessage(int at, const MobileMessage &message);
    // `ready`: the messages' rows as they are already cut.
    void insertMessages(int at, const QList<MobileMessage> &messages, const QList<QList<Row>> *ready = nullptr);
    // Row starts and the rows' message positions from `fromMessage` on.
    void reindex(int fromMessage);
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
