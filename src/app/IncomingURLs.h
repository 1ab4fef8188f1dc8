#pragma once
// Placed on a chat screen: while it exists, every URL the app is opened with
// arrives as opened(url), the ones that came before it first.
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

signals:
    void opened(const QUrl &url);
};

} // namespace brivel
