/*
 * Wraps a callable as a button command that is always executable and passes the button's parameter
 * straight to it. The VM_COMMAND macro gives a class an accessor that builds its Command on the
 * first call, capturing this, and keeps it in a unique_ptr member, so each later call returns the
 * same object, which lives as long as its owner.
 */
#pragma once

#include <QVariant>
#include <functional>
#include <memory>

namespace Velmora::ViewModels {

// A command bound to a button: always executable, the parameter is handed to the method.
class Command {
public:
    // The callable is kept as given; an empty std::function would throw std::bad_function_call
    // when Execute runs it.
    explicit Command(std::function<void(const QVariant&)> run) : _run(std::move(run)) {}
    // Called without an argument, the callable receives a null QVariant.
    void Execute(const QVariant& parameter = QVariant()) { _run(parameter); }
    // Constant true, unlike AsyncCommand, which reports false while a run is in progress.
    bool CanExecute() const { return true; }

private:
    std::function<void(const QVariant&)> _run;
};

} // namespace Velmora::ViewModels

// Declares `Command& Name()`, made on first use (UI thread) and kept, running `Method(parameter)`.
#define VM_COMMAND(Name, Method)                                                                   \
public:                                                                                            \
    ::Velmora::ViewModels::Command& Name()                                                         \
    {                                                                                              \
        if (!m_##Name)                                                                             \
            m_##Name = std::make_unique<::Velmora::ViewModels::Command>(                           \
                [this](const QVariant& parameter) { Method(parameter); });                         \
        return *m_##Name;                                                                          \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    std::unique_ptr<::Velmora::ViewModels::Command> m_##Name;
