/*
 * Connects view-model properties to Qt widgets. Every binding goes through BindOneWay, which reads
 * the current value once and then follows PropertyChanged over a queued connection, filtering by
 * name. Two-way bindings write the operator's changes back with SetPropertyValue. The combo-box
 * binding keeps the item list, the selected value and the last reported text in one state object
 * shared by its lambdas, and rebuilds the box from it whenever either property changes.
 */
#include "Binding.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStringList>
#include <QWidget>
#include <memory>

namespace Velmora::Views {

void BindOneWay(ViewModels::ViewModelBase* vm, const QString& name, QObject* context,
                std::function<void(const QVariant&)> apply)
{
    // Connected before the first read: a change made in between is then applied twice (read,
    // then queued) rather than lost.
    QObject::connect(
        vm, &ViewModels::ViewModelBase::PropertyChanged, context,
        [name, apply](const QString& changed, const QVariant& value) {
            // Each binding hears every property of the view model, so it keeps only changes to its
            // own name.
            if (changed == name)
                apply(value);
        },
        Qt::QueuedConnection);
    apply(vm->GetPropertyValue(name));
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

void BindTextTwoWay(ViewModels::ViewModelBase* vm, const QString& name, QLineEdit* edit)
{
    BindOneWay(vm, name, edit, [edit](const QVariant& v) {
        const QString text = v.toString();
        if (edit->text() != text)  // an echo of the operator's own edit keeps the cursor
            edit->setText(text);
    });
    // textEdited fires only for the operator's edits, not for setText, so applying the property
    // never writes it back.
    QObject::connect(edit, &QLineEdit::textEdited, vm,
                     [vm, name](const QString& text) { vm->SetPropertyValue(name, text); });
}

namespace {
QStringList toStringList(const QVariant& v)
{
    // A null list pointer shows as no items.
    if (v.metaType() == QMetaType::fromType<std::shared_ptr<const QStringList>>()) {
        const auto list = v.value<std::shared_ptr<const QStringList>>();
        return list ? *list : QStringList();
    }
    return v.toStringList();
}

// Shared by the lambdas and kept alive by them. items and selected mirror the two properties;
// shown is the text last passed to onSelectionChanged.
struct ComboState {
    QStringList items;
    QString selected;
    QString shown;
};
} // namespace

void BindComboBox(ViewModels::ViewModelBase* vm, const QString& itemsName, const QString& selectedName,
                  QComboBox* combo, MissingSelection missing,
                  std::function<void(const QString&)> onSelectionChanged)
{
    auto state = std::make_shared<ComboState>();
    auto notifyIfChanged = [combo, state, onSelectionChanged] {
        // shown starts empty, so an initial empty selection reports nothing.
        const QString now = combo->currentIndex() < 0 ? QString() : combo->currentText();
        if (now == state->shown)
            return;
        state->shown = now;
        if (onSelectionChanged)
            onSelectionChanged(now);
    };
    auto rebuild = [combo, state, missing, notifyIfChanged] {
        {
            const QSignalBlocker blocker(combo);
            QStringList entries = state->items;
            // Example: with items {pF, nF} and "uF" selected, ShowAsItem makes {pF, nF, uF} and
            // selects index 2. Hide leaves two items, and indexOf gives -1, so nothing is
            // selected.
            if (missing == MissingSelection::ShowAsItem && !state->selected.isEmpty() &&
                !entries.contains(state->selected))
                entries.append(state->selected);
            QStringList current;
            for (int i = 0; i < combo->count(); ++i)
                current.append(combo->itemText(i));
            // Items are replaced only when they differ, so a change of selection alone keeps the
            // box's items.
            if (current != entries) {
                combo->clear();
                combo->addItems(entries);
            }
            combo->setCurrentIndex(state->selected.isEmpty() ? -1 : entries.indexOf(state->selected));
        }
        // Runs once the signals are unblocked. Programmatic changes are reported only here, since
        // currentIndexChanged was blocked for them.
        notifyIfChanged();
    };

    // Read before the items are bound, so the first rebuild already selects the stored value.
    state->selected = vm->GetPropertyValue(selectedName).toString();
    BindOneWay(vm, itemsName, combo, [state, rebuild](const QVariant& v) {
        state->items = toStringList(v);
        rebuild();
    });
    BindOneWay(vm, selectedName, combo, [state, rebuild](const QVariant& v) {
        state->selected = v.toString();
        rebuild();
    });
    // Programmatic changes are made with signals blocked, so this is the operator's choice.
    QObject::connect(combo, &QComboBox::currentIndexChanged, vm,
                     [vm, combo, state, selectedName, notifyIfChanged](int index) {
                         const QString text = index < 0 ? QString() : combo->itemText(index);
                         // The state follows the operator's choice at once, so a rebuild caused by
                         // a new item list keeps that choice.
                         state->selected = text;
                         vm->SetPropertyValue(selectedName, text);
                         notifyIfChanged();
                     });
}

} // namespace Velmora::Views
