#pragma once
// Placed on a chat screen: while it exists, every URL the app is opened with
// arrives as opened(url), the ones that came before it first, and
// handedOff() tells it that a later start of the program may have left an
// intent's request in the defaults.
#include <QObject>
#include <QQmlParserStatus>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace brivel {

class IncomingURLs : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

public:
    explicit IncomingURLs(QObject *parent = nullptr);
    ~IncomingURLs() override;

    void classBegin() override {}
    void componentComplete() override;
    void deliver(const QUrl &url) { emit opened(url); }
    void deliverHandOff() { emit handedOff(); }

signals:
    void opened(const QUrl &url);
    void handedOff();
};

} // namespace brivel
