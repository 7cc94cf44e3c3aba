#pragma once

#include "Models/ConcurrentQueue.h"
#include "Models/ReplyIntake.h"
#include "Models/SerialDataVo.h"
#include "PollReplyWait.h"
#include "ViewModelBase.h"

#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Velmora::Models {
class DataBase;
}
namespace Velmora::Platform {
class SerialLink;
class PeriodicTimer;
}

namespace Velmora::ViewModels {

// The main window's view model and the program's connection to the instrument.
class MainWindowViewModel : public ViewModelBase {
    Q_OBJECT

    VM_PROPERTY(QString, MainLeftUnitName, QStringLiteral(""))
    VM_PROPERTY(QString, SecLeftUnitName, QStringLiteral(""))
    VM_PROPERTY(QString, MainBwName, QStringLiteral(""))
    VM_PROPERTY(QString, SecBwName, QStringLiteral(""))
    VM_PROPERTY(QString, MainUnitName, QStringLiteral(""))
    VM_PROPERTY(QString, SecUnitName, QStringLiteral(""))
    VM_PROPERTY(QString, MainRetName, QStringLiteral(""))
    VM_PROPERTY(QString, SecRetName, QStringLiteral(""))
    VM_PROPERTY(QString, ModuleName, QStringLiteral(""))
    VM_PROPERTY(QString, ArgsName, QStringLiteral(""))
    VM_PROPERTY(QString, ModelName, QStringLiteral(""))
    VM_PROPERTY(QString, CycleName, QStringLiteral(""))
    VM_PROPERTY(QString, DianPingName, QStringLiteral(""))
    VM_PROPERTY(QString, BiasName, QStringLiteral(""))
    VM_PROPERTY(QString, SpeedName, QStringLiteral(""))
    VM_PROPERTY(QString, RangeName, QStringLiteral(""))
    VM_PROPERTY(QString, ResultName, QStringLiteral(""))
    VM_PROPERTY(QString, CompareName, QStringLiteral(""))
    VM_PROPERTY(QString, StdName, QStringLiteral(""))
    VM_PROPERTY(QString, RongXianName, QStringLiteral(""))
    VM_PROPERTY(QString, SerialName, QString())
    VM_PROPERTY(QString, LogHandle, QStringLiteral(""))
    VM_PROPERTY(bool, ReloadBtnEnable, true)
    VM_PROPERTY(QString, SpBtnText, QStringLiteral("Open"))
    // Compared by identity: a new list object is a change.
    VM_PROPERTY(std::shared_ptr<const QStringList>, ComboxArr, std::make_shared<const QStringList>())

    VM_COMMAND(BtnModuleClickCommand, BtnModuleClick)
    VM_COMMAND(BtnArgsClickCommand, BtnArgsClick)
    VM_COMMAND(BtnModelClickCommand, BtnModelClick)
    VM_COMMAND(BtnCycleClickCommand, BtnCycleClick)
    VM_COMMAND(BtnDianPingClickCommand, BtnDianPingClick)
    VM_COMMAND(BtnBiasClickCommand, BtnBiasClick)
    VM_COMMAND(BtnSpeedClickCommand, BtnSpeedClick)
    VM_COMMAND(BtnLiangChengClickCommand, BtnLiangChengClick)
    VM_COMMAND(BtnResultClickCommand, BtnResultClick)
    VM_COMMAND(BtnCompareClickCommand, BtnCompareClick)
    VM_COMMAND(BtnStdClickCommand, BtnStdClick)
    VM_COMMAND(BtnRongXianClickCommand, BtnRongXianClick)
    VM_COMMAND(ClickBtnCommand, ClickBtn)
    VM_COMMAND(ReloadComListCommand, ReloadComList)
    VM_COMMAND(showDataWindowCommand, showDataWindow)

public:
    explicit MainWindowViewModel(QObject* parent = nullptr);
    ~MainWindowViewModel() override;

    // The connection flag.
    static std::atomic<bool> isRunning;
    bool writeSQLite = true;

    void OnTimerEvent();
    void initDatabase();
    void startDB();
    void SetKey(const QString& name);
    void callbackSet(Models::SerialDataVo& data);
    void ClickBtn(const QVariant& ob);
    void serialBtnClick(int flag);
    // With `receivedBefore`, what arrived before the line goes there first (see SerialLink).
    bool sendSerialPort(const QString& scpiCmd,
                        const std::function<void(const QByteArray&)>& receivedBefore = nullptr);
    void DataReceivedHandler();
    void ErrDataReceiveHandle(const QString& kind);
    void LoadComList();
    // The port list alone, without its log-box line; any thread.
    void FillComList();
    // Waits for the start-up port scan if it still runs (UI thread): at exit, so that nothing of
    // it is cut off or logged after the shutdown.
    void FinishPortScan();
    void ReloadComList(const QVariant& ob);
    void Worker(quint64 connection);
    void showDataWindow(const QVariant& ob);
    void BtnStdClick(const QVariant& ob);
    void BtnRongXianClick(const QVariant& ob);

    void BtnModuleClick(const QVariant&) { SetKey(QStringLiteral("Module")); }
    void BtnArgsClick(const QVariant&) { SetKey(QStringLiteral("Args")); }
    void BtnModelClick(const QVariant&) { SetKey(QStringLiteral("Model")); }
    void BtnCycleClick(const QVariant&) { SetKey(QStringLiteral("Cycle")); }
    void BtnDianPingClick(const QVariant&) { SetKey(QStringLiteral("DianPing")); }
    void BtnBiasClick(const QVariant&) { SetKey(QStringLiteral("Bias")); }
    void BtnSpeedClick(const QVariant&) { SetKey(QStringLiteral("Speed")); }
    void BtnLiangChengClick(const QVariant&) { SetKey(QStringLiteral("Range")); }
    void BtnResultClick(const QVariant&) { SetKey(QStringLiteral("Result")); }
    void BtnCompareClick(const QVariant&) { SetKey(QStringLiteral("Compare")); }

    // Reply parser and display.
    void parseParameter(Models::SerialDataVo& data);
    void SetDisplay(const QString& name, const QString& val);
    void InitDisplay();

signals:
    // Requests to open windows, handled by the view layer (the main window owns them).
    void OpenStdRongXianWindowRequested();
    void OpenDataViewWindowRequested();
    // Each new run-log piece, in order, for a view that appends instead of re-setting LogHandle.
    void LogAppended(const QString& piece);

private:
    void connectPort();
    void disconnectPort();
    // Ends connection `connection` if it is still the current, running one; true if it did.
    bool endConnection(quint64 connection);
    bool isCurrent(quint64 connection) const;
    // Hands each reply that has arrived to the outstanding query when it is its answer, skipping
    // echoes and, for a poll, lines that are not readings; drops the rest. While `connection` runs,
    // or, with `ended`, once it has ended and its port no longer delivers: what it received is
    // still its own.
    void takeReplies(quint64 connection, Models::ConcurrentQueue<QString>& replies, bool ended = false);
    // Writes a poll; what arrived before it is never its answer, and a reading among that was sent
    // unasked.
    bool writePoll(const Models::SerialDataVo& request, Models::ConcurrentQueue<QString>& replies);
    // Drops what arrived before a step, each reading and the unfinished line with a day's-log
    // line; true when a reading was among it (an echo of `lastWritten` is none).
    static bool dropReceived(const Models::ReplyIntake::Received& received, const QString& when,
                             const QString& lastWritten = QString());
    // Said once per connection, when it first sees a reading that no poll waited for.
    static void warnUnasked();
    // Reports a reply wait that ran out and frees the next poll once the last is given up; true
    // while a query of `connection` is outstanding.
    bool advanceReplyWait(quint64 connection);
    // The outstanding poll is answered or given up (_flagMutex held); with `makeUpMissedTick`, a
    // tick skipped meanwhile queues the next poll at once.
    void freePoll(bool makeUpMissedTick);
    // Queues a poll and marks it busy (_flagMutex held).
    void queuePoll();
    void logPump();
    void closeWatcher();
    void logComListRead();

    std::unique_ptr<Platform::SerialLink> _serialPort;
    std::mutex _comListMutex;
    QStringList _comboBoxList;  // guarded by _comListMutex
    std::thread _portScan;      // the start-up port scan
    Models::ConcurrentQueue<QString> monitorSerial;
    std::unique_ptr<Platform::PeriodicTimer> _timer;
    std::atomic<Models::DataBase*> dbInstance{nullptr};
    std::unique_ptr<Models::ReplyIntake> _intake;
    std::mutex _connectMutex;  // connect and disconnect never interleave
    // Held by the worker from its last check of the connection through its write, and by connect
    // and disconnect while they change the connection: a closed connection writes nothing more.
    std::mutex _sendMutex;
    // Guards the connection number, the connection flag, _pollBusy and _replyWait as one; held for
    // a moment.
    mutable std::mutex _flagMutex;
    bool _pollBusy = false;  // a poll is queued or outstanding
    bool _tickMissed = false;  // a tick came while _pollBusy
    // Outlive a connection: a poll of the closed one may still be answered after a reopen.
    PollReplyWait _replyWait;
    Models::SerialDataVo _query;  // the query written last
    QString _lastWritten;         // the command written last: a meter may echo it
    // Replies are handed over one at a time and in order, by the worker while its connection runs
    // and by the disconnect once it has ended.
    std::mutex _handOverMutex;
    std::atomic<quint64> _connection{0};
    // The newest connection whose disconnect has handed over what it received (_flagMutex).
    quint64 _closedThrough = 0;
    std::condition_variable _closed;
    std::atomic<bool> _alive{true};

    std::mutex _workersMutex;
    std::condition_variable _workersDone;
    int _workers = 0;

    Models::ConcurrentQueue<QString>* _logQueue = nullptr;  // the run log the pump drains
    std::thread _logPump;
    std::thread _closeWatcher;
};

} // namespace Velmora::ViewModels
