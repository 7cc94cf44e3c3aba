#include "Binding.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

namespace Velmora::Views {

void BindOneWay(ViewModels::ViewModelBase* vm, const QString& name, QObject* context,
                std::function<void(const QVariant&)> apply)
{
    apply(vm->GetPropertyValue(name));
    QObject::connect(
        vm, &ViewModels::ViewModelBase::PropertyChanged, context,
        [name, apply](const QString& changed, const QVariant& value) {
            if (changed == name)
                apply(value);
        },
        Qt::QueuedConnection);
}

void BindText(ViewModels::ViewModelBase* vm, const QString& name, QLabel* label)
{
    BindOneWay(vm, name, label, [label](const QVariant& v) { label->setText(v.toString()); });
}

void BindText(ViewModels::ViewModelBase* vm, const QString& name, QAbstractButton* button)
{
    BindOneWay(vm, name, button, [button](const QVariant& v) { button->setText(v.toString()); });
}

void BindEnabled(ViewModels::ViewModelBase* vm, const QString& name, QWidget* widget)
{
    BindOneWay(vm, name, widget, [widget](const QVariant& v) { widget->setEnabled(v.toBool()); });
}

} // namespace Velmora::Views
