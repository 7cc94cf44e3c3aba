/*
 * Keeps each view model's table from property name to accessors. The property registrations fill
 * it during construction, and bindings use it to read and write properties by name.
 */
#include "ViewModelBase.h"

namespace Velmora::ViewModels {

PropertyRegistration::PropertyRegistration(ViewModelBase* owner, const char* name,
                                           std::function<QVariant()> get,
                                           std::function<void(const QVariant&)> set)
{
    // QHash::insert replaces an earlier entry with the same name, so the last registration wins.
    owner->_accessors.insert(QString::fromLatin1(name), {std::move(get), std::move(set)});
}

ViewModelBase::ViewModelBase(QObject* parent) : QObject(parent) {}

ViewModelBase::~ViewModelBase() = default;

QVariant ViewModelBase::GetPropertyValue(const QString& name) const
{
    auto it = _accessors.constFind(name);
    return it == _accessors.constEnd() ? QVariant() : it->get();
}

bool ViewModelBase::SetPropertyValue(const QString& name, const QVariant& value)
{
    auto it = _accessors.constFind(name);
    if (it == _accessors.constEnd())
        return false;
    // Goes through the typed setter, so an equal value raises nothing, just as a direct set would.
    it->set(value);
    return true;
}

bool ViewModelBase::HasProperty(const QString& name) const { return _accessors.contains(name); }

} // namespace Velmora::ViewModels
