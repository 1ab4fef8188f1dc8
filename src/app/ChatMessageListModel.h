#pragma once
// The transcript of the current conversation as a list model for the chat
// screen's ListView: one row per message, oldest first. It follows the view
// model's current conversation and tells the view only what changed (rows
// appended, rows whose text changed, or a new list when another
// conversation is shown), so a long conversation is never rebuilt for one
// new answer. It also follows the speech controller, so the read-aloud label
// of each row can change without touching the others.
#include "MobileModels.h"
#include "MobileViewModel.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

namespace brivel {

class ChatMessageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brivel::MobileViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        MessageIDRole = Qt::UserRole + 1,
        RoleRole,
        TextRole,
        AttachmentNamesRole,
        IsSpeakingRole,
    };
    Q_ENUM(Role)

    explicit ChatMessageListModel(QObject *parent = nullptr);
    ~ChatMessageListModel() override;

    MobileViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(MobileViewModel *viewModel);
    int count() const { return int(m_messages.size()); }
    const QList<MobileMessage> &messages() const { return m_messages; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Reads the row's answer aloud, or stops it when it is the one being
    // read, with the voice chosen in the settings.
    Q_INVOKABLE void toggleSpeaking(int row);

signals:
    void viewModelChanged();
    void countChanged();

private:
    void follow();
    void takeCurrentConversation();
    void speakingChanged();
    int rowOf(const QUuid &id) const;

    QPointer<MobileViewModel> m_viewModel;
    QPointer<MobileSpeechController> m_speech;
    QList<QMetaObject::Connection> m_connections;
    QUuid m_conversationID;
    QList<MobileMessage> m_messages;
    QUuid m_speakingID;
};

} // namespace brivel
