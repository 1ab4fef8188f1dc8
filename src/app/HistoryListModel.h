#pragma once
// The history's rows as a list model: one row per conversation, in the view
// model's order (pinned first, then the most recently updated), each with
// only what a row shows or acts on: its id, title, last update, number of
// messages, whether it is pinned and whether the search finds it (a row the
// search does not find is hidden, not taken out, so a letter typed or taken
// back makes no row). The screen never sees a conversation's messages.
//
// It follows the view model and tells the view only what changed: rows
// that left (deleted), rows that came, rows that moved (a pin, a new
// message: taken out and put back, the fewest of them, since the screen lays
// its rows out in the order they were made, which a move would keep) and
// rows whose title, date, count, pin or finding changed. The texts the search reads are kept folded, each as long as its
// message does not change, and what each query found is kept until a
// conversation changes: a letter typed looks only among what the search
// found before it, a letter taken back finds at least that again.
#include "MobileModels.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace brivel {

class MobileViewModel;

namespace text {
class CaseInsensitiveMatcher;
}

class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brivel::MobileViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // While paused (the history is kept but not shown) changes wait and are
    // taken together when it goes on: a sync that brings many conversations
    // makes no rows behind a chat being scrolled.
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)

public:
    enum Role {
        ConversationIDRole = Qt::UserRole + 1,
        TitleRole,
        UpdatedAtRole,
        MessageCountRole,
        PinnedRole,
        FoundRole,
    };
    Q_ENUM(Role)

    explicit HistoryListModel(QObject *parent = nullptr);
    ~HistoryListModel() override;

    MobileViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(MobileViewModel *viewModel);
    int count() const { return int(m_rows.size()); }
    bool paused() const { return m_paused; }
    void setPaused(bool paused);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void viewModelChanged();
    void countChanged();
    void pausedChanged();

private:
    struct Row {
        QUuid id;
        QString title;
        QDateTime updatedAt;
        int messageCount = 0;
        bool pinned = false;
        bool found = true;
        friend bool operator==(const Row &, const Row &) = default;
    };
    // A text as it was last folded for the search.
    struct Folded {
        QString source;
        QString folded;
    };
    void follow();
    void refresh();
    void takeChanges();
    QList<Row> wantedRows();
    // The conversations the query finds (by what earlier queries found,
    // when they tell).
    QSet<QUuid> matching(const text::CaseInsensitiveMatcher &matcher);
    bool found(const MobileConversation &conversation, const text::CaseInsensitiveMatcher &matcher);
    const QString &foldedText(const QUuid &key, const QString &text, const text::CaseInsensitiveMatcher &matcher);
    // Lets go of the texts of messages that are gone, once they are many.
    void forgetGoneTexts();

    QPointer<MobileViewModel> m_viewModel;
    bool m_paused = false;
    bool m_stale = false; // a change came while paused
    QList<QMetaObject::Connection> m_connections;
    QList<Row> m_rows;
    // By message id (a title by its conversation's id, which no message has).
    QHash<QUuid, Folded> m_folded;
    std::optional<QString> m_foldedFor; // the locale the texts were folded for
    // By folded query, what it found, since the conversations last changed.
    QHash<QString, QSet<QUuid>> m_found;
};

} // namespace brivel
