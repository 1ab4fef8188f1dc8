#pragma once
// The screen rig set up for the chat screen: a speech controller whose
// player holds every reading open until it is stopped (so "停止朗读" stays
// while a reading runs), and helpers to reach the rows of the transcript.
#include "AudioPlayer.h"
#include "AudioSession.h"
#include "ChatMessageListModel.h"
#include "MobileViewModel.h"
#include "ScreenRig.h"

#include <QQuickItem>
#include <QTest>

namespace brivel::test {

// Plays until stopped; never reports an end of its own.
class HoldingPlayer final : public AudioPlayer {
public:
    bool play() override { return true; }
    void stop() override {}
};

class QuietAudioSession final : public AudioSession {
public:
    void setCategory(Category, Mode, unsigned) override {}
    void setActive(bool, unsigned) override {}
};

struct ChatRig : ScreenRig {
    QuietAudioSession audio;

    ChatRig()
    {
        configure = [this](AppEnvironment &env) {
            env.voiceService = MobileVoiceService{};
            MobileSpeechController::Platform platform;
            platform.audioSession = &audio;
            platform.makePlayer = [](const QByteArray &) -> std::unique_ptr<AudioPlayer> {
                return std::make_unique<HoldingPlayer>();
            };
            env.speechPlatform = platform;
        };
    }

    QQuickItem *list() const { return item(QStringLiteral("messageList")); }
    ChatMessageListModel *rows() const
    {
        return list() ? qobject_cast<ChatMessageListModel *>(list()->property("model").value<QObject *>()) : nullptr;
    }
    // Messages in the transcript.
    int rowCount() const { return rows() ? rows()->messageCount() : -1; }
    // The delegate of the first row of message `message`, built on the way
    // when needed.
    QQuickItem *row(int message)
    {
        QQuickItem *view = list();
        if (!view)
            return nullptr;
        const int index = rows()->firstRowOfMessage(message);
        QQuickItem *found = nullptr;
        QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, found), Q_ARG(int, index));
        if (!found) {
            QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 0));
            settle();
            QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, found), Q_ARG(int, index));
        }
        return found;
    }
    // The text the rows of message `message` show, joined.
    QString rowText(int message) const
    {
        QString text;
        for (int r = rows()->firstRowOfMessage(message); r >= 0 && r <= rows()->lastRowOfMessage(message); ++r)
            text += rows()->index(r).data(ChatMessageListModel::TextRole).toString();
        return text;
    }
    QString readAloudLabel(int index)
    {
        return descendant(row(index), QStringLiteral("readAloudButton"))->property("text").toString();
    }
    // Whether the bottom edge of the last row lies inside the visible part.
    bool lastRowBottomVisible()
    {
        QQuickItem *view = list();
        if (!view || rowCount() <= 0)
            return false;
        QQuickItem *last = nullptr;
        QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, last),
                                  Q_ARG(int, view->property("count").toInt() - 1));
        if (!last)
            return false;
        const qreal top = view->property("contentY").toReal();
        const qreal bottom = last->y() + last->height();
        return bottom <= top + view->height() + 1 && bottom >= top;
    }
};

} // namespace brivel::test
