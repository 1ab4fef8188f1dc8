#pragma once
// What the settings, the online-API screen and the About screen need beyond
// the view model and the account controller: the voice preview (a fresh
// assistant message read aloud with the chosen voice), the address of the
// online manual (a build setting) and opening a link in the desktop's
// browser through the app's URL opener. Screens reach it as the QML
// singleton SettingsScreen.
#include "MobileModels.h"
#include "MobileViewModel.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace brivel {

class SettingsScreenSupport : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SettingsScreen)
    QML_SINGLETON
    Q_PROPERTY(QUrl manualURL READ manualURL CONSTANT)

public:
    static inline const QString previewText = QStringLiteral("你好，我是 Brivel，由Oskaro公司生产。");

    explicit SettingsScreenSupport(QObject *parent = nullptr);

    // The online manual: an https address ending in "#manual", fixed when
    // the app is built.
    static QUrl manualURL();

    // The message the preview reads: new every time, so the speech
    // controller never takes a tap for "stop this one".
    static MobileMessage previewMessage(const Date &now);
    // Reads the preview aloud with the model's current voice (saved or not),
    // stopping whatever was being read.
    Q_INVOKABLE void previewVoice(brivel::MobileViewModel *model) const;

    // Hands the URL to the app's URL opener; linkNotOpened(url) when nothing
    // on the desktop could open it (no browser).
    Q_INVOKABLE void openLink(const QUrl &url);

signals:
    void linkNotOpened(const QUrl &url);
};

} // namespace brivel
