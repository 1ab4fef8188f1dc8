#pragma once
// Hub records in the forms the screens read (see MobileQmlForms.h): a
// device, and a login without its token, which never reaches a screen.
#include "MobileModels.h"
#include "MobileQmlForms.h"

#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace brivel::qml {

QVariantMap form(const MobileDeviceSummary &device);
QVariantMap form(const MobileAccountSession &session);
QVariantList forms(const QList<MobileDeviceSummary> &devices);

// Null when absent, else the value's form.
template <typename T>
QVariant optionalForm(const std::optional<T> &value)
{
    return value ? QVariant(form(*value)) : QVariant();
}

} // namespace brivel::qml
