#pragma once
// Types of other libraries that the screens name: the view model is made by
// the workspace gate, never by a screen.
#include "MobileViewModel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace brivel {

struct MobileViewModelForeign {
    Q_GADGET
    QML_FOREIGN(brivel::MobileViewModel)
    QML_NAMED_ELEMENT(MobileViewModel)
    QML_UNCREATABLE("made by the workspace gate")
};

} // namespace brivel
