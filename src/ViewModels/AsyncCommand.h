#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <functional>

namespace Velmora::ViewModels {

// A command whose run is a task. It cannot execute while its previous run has not ended; the end
// of a run is seen on the command's own (UI) thread, where CanExecuteChanged(true) and Completed
// are raised.
class AsyncCommand : public QObject {
    Q_OBJECT
public:
    explicit AsyncCommand(std::function<QFuture<void>()> run, QObject* parent = nullptr)
        : QObject(parent), _run(std::move(run))
    {
        connect(&_watcher, &QFutureWatcher<void>::finished, this, [this] {
            _running = false;
            emit CanExecuteChanged(true);
            emit Completed();
        });
    }

    bool CanExecute() const { return !_running; }

    // Starts a run and returns its task; while a run is in progress it does nothing and returns a
    // finished task.
    QFuture<void> ExecuteAsync()
    {
        if (_running)
            return QtFuture::makeReadyFuture();
        _running = true;
        emit CanExecuteChanged(false);
        QFuture<void> task = _run();
        _watcher.setFuture(task);
        return task;
    }

    void Execute() { ExecuteAsync(); }

signals:
    void CanExecuteChanged(bool canExecute);
    void Completed();

private:
    std::function<QFuture<void>()> _run;
    QFutureWatcher<void> _watcher;
    bool _running = false;
};

} // namespace Velmora::ViewModels
