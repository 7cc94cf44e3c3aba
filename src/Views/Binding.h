#pragma once

#include "ViewModels/ViewModelBase.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

class QAbstractButton;
class QLabel;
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

} // namespace Velmora::Views
