#pragma once

#include "ViewModels/ViewModelBase.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace Velmora::Views {

// Applies a view-model property to a widget: once now, then on every change, on the UI thread
// (queued, so changes made on any thread arrive in the order they were made). The connection
// ends with `context`.
void BindOneWay(ViewModels::ViewModelBase* vm, const QString& name, QObject* context,
                std::function<void(const QVariant&)> apply);

void BindText(ViewModels::ViewModelBase* vm, const QString& name, QLabel* label);
void BindText(ViewModels::ViewModelBase* vm, const QString& name, QAbstractButton* button);
void BindEnabled(ViewModels::ViewModelBase* vm, const QString& name, QWidget* widget);

// Two-way: the property shows in the box; every edit by the operator sets the property.
void BindTextTwoWay(ViewModels::ViewModelBase* vm, const QString& name, QLineEdit* edit);

// What a combo box shows when the selected value is not among its items.
enum class MissingSelection {
    Hide,        // nothing is selected
    ShowAsItem,  // the value is added as an extra, last item and selected
};

// Items (a QStringList or std::shared_ptr<const QStringList> property) one-way, the selected
// value (a QString property) two-way. Only the operator's choice writes the property; a new item
// list never changes it. `onSelectionChanged`, if given, runs with the shown text whenever the
// shown selection changes (the empty text when nothing is selected), whatever the cause.
void BindComboBox(ViewModels::ViewModelBase* vm, const QString& itemsName, const QString& selectedName,
                  QComboBox* combo, MissingSelection missing,
                  std::function<void(const QString&)> onSelectionChanged = {});

} // namespace Velmora::Views
