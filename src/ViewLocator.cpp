/*
 * Maps a view model object to a new view widget by name: Build takes the object's Qt class name,
 * replaces every "ViewModel" with "View" and calls the factory registered under the result. The
 * registry is one process-wide table, made on first use with the four window types and extended
 * through Register; a mutex serialises lookups and registrations from any thread.
 */
#include "ViewLocator.h"

#include "ViewModels/MainWindowViewModel.h"  // MainWindow.h needs the complete type
#include "ViewModels/ViewModelBase.h"
#include "Views/DataViewWindow.h"
#include "Views/ExportWindow.h"
#include "Views/MainWindow.h"
#include "Views/StdRongXianWindow.h"

#include <QHash>
#include <QLabel>
#include <QObject>
#include <mutex>

namespace Velmora {

namespace {

struct Registry {
    std::mutex mutex;
    QHash<QString, ViewLocator::Factory> factories;

    Registry()
    {
        add<Views::MainWindow>("Velmora::Views::MainWindow");
        add<Views::StdRongXianWindow>("Velmora::Views::StdRongXianWindow");
        add<Views::DataViewWindow>("Velmora::Views::DataViewWindow");
        add<Views::ExportWindow>("Velmora::Views::ExportWindow");
    }

    template <typename View>
    void add(const char* name)
    {
        // Each factory builds a fresh window and hands ownership of it to Build's caller.
        factories.insert(QString::fromLatin1(name), [] { return static_cast<QWidget*>(new View()); });
    }
};

Registry& registry()
{
    // A function-local static is built once, thread-safely, on the first call from Build or
    // Register.
    static Registry r;
    return r;
}

} // namespace

QWidget* ViewLocator::Build(QObject* data) const
{
    if (!data)
        return nullptr;
    QString name = QString::fromLatin1(data->metaObject()->className());
    // Every occurrence is replaced, the namespace included: "Velmora::ViewModels::" becomes
    // "Velmora::Views::".
    name.replace(QStringLiteral("ViewModel"), QStringLiteral("View"));
    Factory factory;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        // The factory is copied out and called only after the lock is released, so a factory may
        // itself call Register without deadlocking on the non-recursive mutex.
        factory = r.factories.value(name);
    }
    if (factory)
        return factory();
    return new QLabel(QStringLiteral("Not Found: ") + name);
}

bool ViewLocator::Match(QObject* data) const { return qobject_cast<ViewModels::ViewModelBase*>(data) != nullptr; }

void ViewLocator::Register(const QString& fullName, Factory factory)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.factories.insert(fullName, std::move(factory));
}

} // namespace Velmora
