#pragma once

#include <QString>
#include <functional>

class QObject;
class QWidget;

namespace Velmora {

// Finds the view of a view model by name: the view model's full type name with every
// "ViewModel" replaced by "View", looked up among the program's own views.
class ViewLocator {
public:
    // nullptr for null; else a new instance of the named view, or a label "Not Found: <name>".
    QWidget* Build(QObject* data) const;
    // True for a ViewModels::ViewModelBase or any class derived from it.
    bool Match(QObject* data) const;

    // Adds a view type under its full name ("Velmora::Views::X"); the program's windows are
    // known from the start.
    using Factory = std::function<QWidget*()>;
    static void Register(const QString& fullName, Factory factory);
};

} // namespace Velmora
