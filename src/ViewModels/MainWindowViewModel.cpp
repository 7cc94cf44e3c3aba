#include "MainWindowViewModel.h"

#include "Models/Config.h"
#include "Models/ControlText.h"
#include "Models/Data.h"
#include "Models/DataBase.h"
#include "Models/ForegroundThreads.h"
#include "Models/Logs.h"
#include "Models/NumberText.h"
#include "Models/PollReply.h"
#include "Models/ReplyIntake.h"
#include "Models/SerialTask.h"
#include "Models/StructuredLog.h"
#include "Platform/MessageBox.h"
#include "Platform/PeriodicTimer.h"
#include "Platform/SerialLink.h"

#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace Velmora::ViewModels {

using namespace Models;
using namespace std::chrono_literals;
using Platform::SerialLink;

std::atomic<bool> MainWindowViewModel::isRunning{false};

namespace {
const QString kPoll = QStringLiteral("FETCh?");
const QString kPollPurpose = QStringLiteral("defaultFunc");
constexpr int kDefaultCycleMs = 500;
// A poll's reply is looked for this often.
constexpr auto kReplyTry = 10ms;
// With no request the worker waits up to 20 ms for one (a new request ends the wait at once), so a
// cleared flag is still seen within 20 ms.
constexpr auto kIdleWait = 20ms;
// The log pump and the close watcher wake on every new item; this only bounds a missed wake-up.
constexpr auto kLongWait = 1s;
// A connection's disconnect follows its end within moments; a worker waits no longer for it.
constexpr auto kClosedWithin = std::chrono::seconds(5);

// Received bytes as the log shows them: ASCII, a byte above 0x7F as '?'.
QString asciiText(const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes)
        *out++ = (static_cast<unsigned char>(c) > 0x7F) ? QChar(u'?') : QChar(static_cast<char16_t>(c));
    return text;
}
} // namespace

MainWindowViewModel::MainWindowViewModel(QObject* parent)
    : ViewModelBase(parent), _intake(std::make_unique<ReplyIntake>())
{
    StructuredLog::Information(QStringLiteral("init MainWindowViewModel"));
    Logs::AddInfo(QStringLiteral("Version： ") + Config::VersionName + QStringLiteral("\n"));

    // The port scan itself starts below, once the rest is built; its log-box line keeps its place,
    // as the scan has no failure to report (a failed scan is an empty list).
    logComListRead();

    const QString serialName = Config::GetKey(QStringLiteral("serial"), QStringLiteral("name")).value_or(QString());
    SetSerialName(serialName);
    StructuredLog::Information(QStringLiteral("serialName=") + serialName);
    Logs::AddInfo(QStringLiteral("Last Selected SerialDevice：") + serialName);
    Logs::AddResult(QStringLiteral(""));

    _serialPort = std::make_unique<SerialLink>();
    // The port's notifications arrive on its I/O thread and are handled there.
    QObject::connect(_serialPort.get(), &SerialLink::DataReceived, this, [this] { DataReceivedHandler(); },
                     Qt::DirectConnection);
    QObject::connect(_serialPort.get(), &SerialLink::ErrorOccurred, this,
                     [this](const QString& kind) { ErrDataReceiveHandle(kind); }, Qt::DirectConnection);

    SerialTask::Instance();

    const QString cycleText =
        Config::GetKey(QStringLiteral("test"), QStringLiteral("send_cycle")).value_or(QStringLiteral("500"));
    StructuredLog::Information(QStringLiteral("timer == ") + cycleText);
    Logs::AddInfo(QStringLiteral("Data refresh rate：2Hz\n"));

    int period = kDefaultCycleMs;
    if (const auto parsed = NumberText::ParseInt32(cycleText); parsed && *parsed >= 1) {
        period = *parsed;
    } else {
        StructuredLog::Information(QStringLiteral("send_cycle \"") + cycleText +
                                   QStringLiteral("\" is not a whole number from 1 to 2147483647; using 500"));
    }
    _timer = std::make_unique<Platform::PeriodicTimer>(period, [this] { OnTimerEvent(); });

    InitDisplay();

    _logQueue = &Logs::getQueue();
    _logPump = std::thread([this] { logPump(); });
    _closeWatcher = std::thread([this] { closeWatcher(); });

    // The platform's port scan takes tens of milliseconds: it runs on a thread of its own from the
    // first turn of the event loop, when the window is up, and the list fills a moment later. The
    // saved port is shown and selected meanwhile, and stays so when the list arrives.
    QTimer::singleShot(0, this, [this] {
        _portScan = std::thread([this] {
            try {
                FillComList();
            } catch (...) {
                StructuredLog::Error(QStringLiteral("Uunobservedd task exception"),
                                     StructuredLog::ExceptionText(std::current_exception()));
            }
        });
    });
}

MainWindowViewModel::~MainWindowViewModel()
{
    FinishPortScan();
    _alive = false;
    // Empty texts wake the two waiting loops; both skip them.
    monitorSerial.Enqueue(QString());
    _logQueue->Enqueue(QString());
    if (_closeWatcher.joinable())
        _closeWatcher.join();
    if (_logPump.joinable())
        _logPump.join();

    // A connection of this view model ends with it, and its worker before the members it uses; one
    // that ended without its disconnect (the close watcher has stopped) is closed here.
    bool unclosed = false;
    {
        std::lock_guard lock(_flagMutex);
        unclosed = _closedThrough < _connection.load();
    }
    if (_connection.load() != 0 && (unclosed || isRunning || _serialPort->IsOpen()))
        serialBtnClick(0);
    {
        std::unique_lock lock(_workersMutex);
        _workersDone.wait(lock, [this] { return _workers == 0; });
    }
    _serialPort.reset();  // stops the I/O thread before the handlers' members go
    _timer.reset();
}

void MainWindowViewModel::FinishPortScan()
{
    if (_portScan.joinable())
        _portScan.join();
}

// ---- run log and close requests -----------------------------------------------------------

void MainWindowViewModel::logPump()
{
    ConcurrentQueue<QString>& queue = *_logQueue;
    QString piece;
    while (_alive) {
        if (!queue.WaitDequeue(piece, kLongWait) || piece.isEmpty())
            continue;
        QMutexLocker lock(&_propertyMutex);  // the piece's signal follows its change, in order
        AppendField(m_LogHandle, piece, "LogHandle");
        emit LogAppended(piece);
    }
}

void MainWindowViewModel::closeWatcher()
{
    QString request;
    while (_alive) {
        if (monitorSerial.WaitDequeue(request, kLongWait) && request == QStringLiteral("close"))
            serialBtnClick(0);
    }
}

// ---- port list ----------------------------------------------------------------------------

void MainWindowViewModel::LoadComList()
{
    FillComList();
    logComListRead();
}

void MainWindowViewModel::FillComList()
{
    std::lock_guard lock(_comListMutex);  // the start-up scan and a refresh fill one at a time
    try {
        _comboBoxList.clear();
        StructuredLog::Information(QStringLiteral("clear   serialList OK"));
    } catch (const std::exception& e) {
        StructuredLog::Information(QStringLiteral("clear serialList Err:") + QString::fromUtf8(e.what()));
    }
    QStringList seen;
    for (const QString& name : SerialLink::AvailablePorts()) {
        if (seen.contains(name))
            continue;
        seen.append(name);
        _comboBoxList.append(name);
        StructuredLog::Information(QStringLiteral("serialName==") + name);
    }
    SetComboxArr(std::make_shared<const QStringList>(_comboBoxList));
    StructuredLog::Information(QStringLiteral("LoadComList"));
}

void MainWindowViewModel::logComListRead()
{
    Logs::AddInfo(QStringLiteral("Read SerialDevice "));
    Logs::Adding(QStringLiteral("..."));
    Logs::AddResult(QStringLiteral("Success"));
}

void MainWindowViewModel::ReloadComList(const QVariant&) { LoadComList(); }

// ---- connect and disconnect ---------------------------------------------------------------

void MainWindowViewModel::ClickBtn(const QVariant&)
{
    serialBtnClick(SpBtnText() == QStringLiteral("Open") ? 1 : 0);
}

void MainWindowViewModel::serialBtnClick(int flag)
{
    if (flag == 1)
        connectPort();
    else
        disconnectPort();
}

bool MainWindowViewModel::isCurrent(quint64 connection) const
{
    std::lock_guard lock(_flagMutex);
    return isRunning && _connection == connection;
}

bool MainWindowViewModel::endConnection(quint64 connection)
{
    std::lock_guard lock(_flagMutex);
    if (!isRunning || _connection != connection)
        return false;
    isRunning = false;
    return true;
}

void MainWindowViewModel::connectPort()
{
    const QString name = SerialName();
    if (name.isEmpty()) {
        Logs::AddResult(QStringLiteral("... Serialport invalid"));
        Platform::MessageBox::Show(QStringLiteral("Please select a serialport device first"));
        return;
    }

    std::lock_guard connectLock(_connectMutex);
    Logs::AddInfo(QStringLiteral("connecting to ：") + name);
    if (!_serialPort->IsOpen())
        _serialPort->SetPortName(name);
    _serialPort->SetTimeouts(100, 100);
    Logs::Adding(QStringLiteral("..."));
    // What the port held at the open came before this connection: no poll of it is answered by it.
    ReplyIntake::Received before;
    QString error;
    // On before the open, so that nothing arriving after it waits unread.
    _serialPort->SetNotificationsEnabled(true);
    const bool opened = _serialPort->Open(
        &error, [&](const QByteArray& bytes) { before = _intake->TakeBefore(SerialTask::getRecvQueue(), bytes); });
    if (opened) {
        Logs::AddResult(QStringLiteral("success"));
    } else {
        _serialPort->SetNotificationsEnabled(false);
        // The system's reason tells a missing device from one held by another program.
        Logs::AddResult(QStringLiteral("fail: ") + error);
        StructuredLog::Error(QStringLiteral("open ") + name + QStringLiteral(" failed: ") + error);
    }

    SetSpBtnText(QStringLiteral("Close"));
    SetReloadBtnEnable(false);
    StructuredLog::Information(QStringLiteral("open "));
    quint64 connection = 0;
    size_t stalePolls = 0;
    std::optional<PollReplyWait::Duration> owedFor;
    {
        // The new connection starts clean: no poll or reply of an earlier one carries over;
        // settings queued meanwhile stay, in their order.
        std::lock_guard sendLock(_sendMutex);
        std::lock_guard lock(_flagMutex);
        connection = ++_connection;
        isRunning = true;
        const auto now = std::chrono::steady_clock::now();
        // A poll of the closed connection that the meter may still answer holds this one's polls
        // back until that answer, which is dropped, or until it is too old to come.
        _replyWait.Connected(now);
        owedFor = _replyWait.OwedFor(now);
        _pollBusy = _replyWait.Outstanding();
        _tickMissed = false;
        _lastWritten.clear();
        stalePolls = SerialTask::getQueue().RemoveIf(
            [](const SerialDataVo& request) { return request.FuncName == kPollPurpose; });
    }
    if (stalePolls > 0)
        StructuredLog::Debug(QStringLiteral("connect: dropped %1 polls of an earlier connection").arg(stalePolls));
    // Even the answer such a poll is owed: when it came is unknown, so the wait for it stands.
    dropReceived(before, QStringLiteral("before the port was opened"));
    if (owedFor && opened) {
        Logs::AddInfo(QStringLiteral("Waiting for the meter's answer to a poll sent before the port was closed: "
                                     "the next poll goes when it comes, in %1 s at most\n")
                          .arg(double(owedFor->count()) / 1000.0, 0, 'f', 1));
    }
    // Started after the flag is set, so even a 1 ms period cannot tick into a clear flag.
    _timer->Start();
    {
        std::lock_guard lock(_workersMutex);
        ++_workers;
    }
    ForegroundThreads::Start(QStringLiteral("serial worker"), [this, connection] {
        Worker(connection);
        std::lock_guard lock(_workersMutex);
        --_workers;
        _workersDone.notify_all();
    });

    std::this_thread::sleep_for(100ms);
    if (writeSQLite) {
        std::this_thread::sleep_for(100ms);
        StructuredLog::Debug(QStringLiteral("onclick start db"));
        startDB();
    }
}

void MainWindowViewModel::disconnectPort()
{
    std::lock_guard connectLock(_connectMutex);
    SetReloadBtnEnable(true);
    SetSpBtnText(QStringLiteral("Open"));
    _timer->Stop();
    {
        // After this no worker of the closed connection starts another write.
        std::lock_guard sendLock(_sendMutex);
        std::lock_guard lock(_flagMutex);
        isRunning = false;
    }
    const quint64 connection = _connection.load();  // the one closing: no other starts meanwhile
    _serialPort->SetNotificationsEnabled(false);
    QString error;
    // Closed on the port's thread, after any notification it was handling: nothing more arrives.
    if (!_serialPort->Close(&error)) {
        StructuredLog::Information(QStringLiteral("close ee::") + error);
        std::this_thread::sleep_for(1s);
    }
    // What the closed connection received is still its own, however quickly it ended (a hang-up
    // right after a reading, a Close, the exit): each reading goes to the poll it answers, before
    // the writer is told to stop, and never waits for a later connection.
    takeReplies(connection, SerialTask::getRecvQueue(), true);
    dropReceived({{}, _intake->TakeUnfinished()}, QStringLiteral("before the connection closed"));
    if (writeSQLite) {
        if (DataBase* db = dbInstance.load())
            db->StopWriter();
    }
    {
        std::lock_guard lock(_flagMutex);
        _closedThrough = std::max(_closedThrough, connection);
    }
    _closed.notify_all();
    Logs::AddInfo(QStringLiteral("connection closed\n"));
}

void MainWindowViewModel::initDatabase()
{
    StructuredLog::Debug(QStringLiteral("initDatabase "));
    DataBase* db = &DataBase::Instance(Config::Instance().getPath());
    dbInstance = db;
    StructuredLog::Debug(QStringLiteral("initDatabase get Instance"));
    try {
        db->_init();
    } catch (const std::exception& e) {
        // Shown to the operator; storing then fails with the same cause, shown in the log box.
        StructuredLog::Error(QStringLiteral("initDatabase failed for ") + db->FilePath(), QString::fromUtf8(e.what()));
        Platform::MessageBox::Show(QString::fromUtf8(e.what()));
    }
    StructuredLog::Debug(QStringLiteral("initDatabase init over"));
}

void MainWindowViewModel::startDB()
{
    initDatabase();
    StructuredLog::Debug(QStringLiteral("startDB inti over"));
    DataBase* db = dbInstance.load();
    const quint64 run = db->StartWriter();
    StructuredLog::Debug(QStringLiteral("startDB thread start"));
    ForegroundThreads::Start(QStringLiteral("record writer"), [db, run] { db->Run(run); });
    StructuredLog::Debug(QStringLiteral("startDB thread over"));
}

// ---- requests ---------------------------------------------------------------------------------

void MainWindowViewModel::OnTimerEvent()
{
    bool running = false;
    {
        // One poll at a time: a tick while the last poll is queued or unanswered queues nothing.
        std::lock_guard lock(_flagMutex);
        running = isRunning;
        if (running && !_pollBusy) {
            queuePoll();
        } else if (running) {
            _tickMissed = true;
        }
    }
    if (!running)
        _timer->Stop();
}

void MainWindowViewModel::SetKey(const QString& name)
{
    if (!isRunning)
        return;
    SerialTask::Send(SerialDataVo(Data::GetCmd(name), name, QStringLiteral("set")));
}

void MainWindowViewModel::Worker(quint64 connection)
{
    const std::shared_ptr<SerialTask> task = SerialTask::Current();
    ConcurrentQueue<SerialDataVo>& queue = task->queue;
    ConcurrentQueue<QString>& replies = task->recvQueue;

    while (isCurrent(connection)) {
        // First, so that a reading that has arrived is stored also when the program is ending.
        takeReplies(connection, replies);
        if (!Config::IsRunning) {
            if (endConnection(connection))
                serialBtnClick(0);
            break;
        }
        const bool waiting = advanceReplyWait(connection);

        SerialDataVo request;
        bool sent = false;
        {
            // Taken and written under one look at the connection: a request queued for a later
            // connection is never taken by this worker, nor written once this one is closed.
            std::lock_guard sendLock(_sendMutex);
            if (!isCurrent(connection))
                break;
            if (!queue.WaitDequeue(request, waiting ? kReplyTry : kIdleWait))
                continue;
            // Settings go at once, also while a poll's reply is awaited: the meter never answers
            // one with a reading. A query is written only when none is outstanding.
            sent = request.Operation == QStringLiteral("set") ? sendSerialPort(request.ScpiCmd)
                                                               : writePoll(request, replies);
            if (sent) {
                std::lock_guard lock(_flagMutex);
                _lastWritten = request.ScpiCmd;
            }
        }
        if (!sent) {
            if (endConnection(connection)) {
                monitorSerial.Enqueue(QStringLiteral("close"));
                _timer->Stop();
            }
            StructuredLog::Information(QStringLiteral("send ") + request.ScpiCmd + QStringLiteral(" error"));
            break;
        }
    }
    {
        // The worker keeps the program alive until its connection's disconnect has handed over
        // what it received: at an exit that follows a hang-up, that disconnect runs on the close
        // watcher. It comes within moments; the bound only guards against a stuck close.
        std::unique_lock lock(_flagMutex);
        if (!_closed.wait_for(lock, kClosedWithin, [&] { return _closedThrough >= connection; }))
            StructuredLog::Information(QStringLiteral("connection %1 not closed within %2 s of its end")
                                           .arg(connection)
                                           .arg(kClosedWithin.count()));
    }
    StructuredLog::Information(QStringLiteral("thread stop"));
}

void MainWindowViewModel::takeReplies(quint64 connection, ConcurrentQueue<QString>& replies, bool ended)
{
    std::lock_guard handOver(_handOverMutex);
    for (;;) {
        QString line;
        enum { Echo, NotAReading, Judged } what = Judged;
        PollReplyWait::Reading reading;
        SerialDataVo answered;
        {
            // Taken and judged under one look at the connection: a reply that a newer connection
            // awaits is never consumed by this worker.
            std::lock_guard lock(_flagMutex);
            if ((!ended && !isRunning) || _connection != connection || !replies.TryDequeue(line))
                return;
            if (line == _lastWritten) {
                what = Echo;
            } else if (_query.ScpiCmd == kPoll && !PollReply::IsReading(line)) {
                // An acknowledgement of a setting, a status line or noise: the reading may still come.
                what = NotAReading;
            } else {
                reading = _replyWait.ReadingArrived(std::chrono::steady_clock::now());
                // A poll skipped meanwhile is made up only while the connection runs.
                if (reading.kind != PollReplyWait::Kind::Unasked)
                    freePoll(!ended && reading.kind == PollReplyWait::Kind::Owed);
                answered = _query;
            }
        }
        if (what == Echo) {
            StructuredLog::Debug(QStringLiteral("echo skipped: ") + line);
            continue;
        }
        if (what == NotAReading) {
            StructuredLog::Debug(QStringLiteral("not a reading, skipped: ") + line);
            continue;
        }
        const auto ms = [](PollReplyWait::Duration d) { return QString::number(d.count()); };
        switch (reading.kind) {
        case PollReplyWait::Kind::Unasked:
            StructuredLog::Information(QStringLiteral("dropped a reading that no poll waited for: ") +
                                       ControlText::EscapedMeterText(line));
            if (reading.firstUnasked)
                warnUnasked();
            continue;
        case PollReplyWait::Kind::Owed:
            StructuredLog::Information(QStringLiteral("dropped a reply that came ") + ms(reading.after) +
                                       QStringLiteral(" ms after a poll of the closed connection: ") + line);
            continue;
        case PollReplyWait::Kind::Answer:
            break;
        }
        if (reading.late)
            StructuredLog::Information(QStringLiteral("late reply: came ") + ms(reading.after) +
                                       QStringLiteral(" ms after its poll, stored as its reading"));
        if (reading.changedWait) {
            StructuredLog::Information(QStringLiteral("each poll now waits up to ") + ms(*reading.changedWait) +
                                       QStringLiteral(" ms for its reply"));
        }
        if (reading.firstLengthening) {
            Logs::AddInfo(QStringLiteral("The meter answers late (%1 s): each poll now waits up to %2 s for its reply\n")
                              .arg(double(reading.after.count()) / 1000.0, 0, 'f', 1)
                              .arg(double(reading.changedWait->count()) / 1000.0, 0, 'f', 1));
        }
        answered.Value = answered.ScpiCmd == kPoll ? line + QStringLiteral(",,,") : line;
        callbackSet(answered);
    }
}

bool MainWindowViewModel::advanceReplyWait(quint64 connection)
{
    PollReplyWait::Turn turn;
    bool waiting = false;
    {
        std::lock_guard lock(_flagMutex);
        if (!isRunning || _connection != connection)
            return false;
        turn = _replyWait.Advance(std::chrono::steady_clock::now());
        if (turn.gaveUp)
            freePoll(true);
        waiting = _replyWait.Outstanding();
    }
    if (turn.timedOut && _alive)
        Logs::AddResult(QStringLiteral("Read Serial port timeout"));
    if (turn.gaveUp)
        StructuredLog::Information(QStringLiteral("no reply within %1 ms of the poll: the next poll goes")
                                       .arg(PollReplyWait::Longest.count()));
    return waiting;
}

void MainWindowViewModel::freePoll(bool makeUpMissedTick)
{
    _pollBusy = false;
    // A poll held back for a reply that could still come goes as soon as it is freed, not a period
    // later; after an answer the timer's rhythm stands.
    if (std::exchange(_tickMissed, false) && makeUpMissedTick)
        queuePoll();
}

void MainWindowViewModel::queuePoll()
{
    _pollBusy = true;
    SerialTask::Send(SerialDataVo(kPoll, kPollPurpose, QStringLiteral("query")));
}

bool MainWindowViewModel::writePoll(const SerialDataVo& request, ConcurrentQueue<QString>& replies)
{
    // Whatever arrived before the poll is taken out as it is written, queued, begun or still in
    // the port: its answer can only come after it.
    ReplyIntake::Received before;
    if (!sendSerialPort(request.ScpiCmd,
                        [&](const QByteArray& bytes) { before = _intake->TakeBefore(replies, bytes); }))
        return false;
    QString lastWritten;
    {
        std::lock_guard lock(_flagMutex);
        lastWritten = _lastWritten;
    }
    const bool readingBefore = dropReceived(before, QStringLiteral("before its poll was written"), lastWritten);
    bool firstUnasked = false;
    {
        std::lock_guard lock(_flagMutex);
        const auto now = std::chrono::steady_clock::now();
        // A reading that came while no poll waited was sent unasked.
        if (readingBefore)
            firstUnasked = _replyWait.ReadingArrived(now).firstUnasked;
        _replyWait.PollWritten(now);
        _query = request;
    }
    if (firstUnasked)
        warnUnasked();
    return true;
}

bool MainWindowViewModel::dropReceived(const ReplyIntake::Received& received, const QString& when,
                                       const QString& lastWritten)
{
    bool reading = false;
    for (const QString& line : received.lines) {
        if (line == lastWritten || !PollReply::IsReading(line))
            continue;
        reading = true;
        StructuredLog::Information(QStringLiteral("dropped a reading received ") + when + QStringLiteral(": ") +
                                   ControlText::EscapedMeterText(line));
    }
    if (!received.unfinished.isEmpty()) {
        StructuredLog::Information(QStringLiteral("dropped a line received ") + when +
                                   QStringLiteral(" without its line end: ") +
                                   ControlText::EscapedMeterText(received.unfinished));
    }
    return reading;
}

void MainWindowViewModel::warnUnasked()
{
    Logs::AddInfo(QStringLiteral("The meter sends readings it was not asked for, so a stored row may not be its "
                                 "poll's reading: check that its automatic sending (trigger) mode is off\n"));
}

bool MainWindowViewModel::sendSerialPort(const QString& scpiCmd,
                                         const std::function<void(const QByteArray&)>& receivedBefore)
{
    QString error;
    if (_serialPort->WriteLine(scpiCmd, &error, receivedBefore))
        return true;
    Logs::AddDebug(scpiCmd + QStringLiteral(" send fail:") + error + QStringLiteral("\n"));
    return false;
}

void MainWindowViewModel::callbackSet(SerialDataVo& data)
{
    StructuredLog::Information(QStringLiteral("send ") + data.ScpiCmd + QStringLiteral(" recv:") + data.Value +
                               QStringLiteral(",type=") + data.Type + QStringLiteral(",secTType=") + data.SecType);
    if (data.FuncName != kPollPurpose)
        return;
    try {
        parseParameter(data);
    } catch (const std::exception& e) {
        // The worker outlives any single reply.
        StructuredLog::Error(QStringLiteral("reply not parsed: ") + data.Value, QString::fromUtf8(e.what()));
    }
}

// ---- port notifications (I/O thread) ----------------------------------------------------------

void MainWindowViewModel::DataReceivedHandler()
{
    try {
        const QByteArray bytes = _serialPort->ReadAll();
        StructuredLog::Information(QStringLiteral("load data::") + asciiText(bytes));
        const QStringList lines = _intake->Frame(bytes);
        int dropped = 0;
        for (const QString& line : lines) {
            const std::optional<QString> out = SerialTask::Add(line);
            if (!out)
                continue;
            if (PollReply::IsReading(*out)) {
                StructuredLog::Information(QStringLiteral("reply queue full: dropped a reading behind %1 others: ")
                                               .arg(SerialTask::RecvCapacity) +
                                           ControlText::EscapedMeterText(*out));
            } else {
                ++dropped;
            }
        }
        if (dropped > 0)
            StructuredLog::Debug(
                QStringLiteral("reply queue full: dropped %1 lines that are not readings").arg(dropped));
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        Logs::AddInfo(QStringLiteral("serialport device read error：：") + message + QStringLiteral("\n"));
        StructuredLog::Information(QStringLiteral("serial Err::") + message);
    }
}

void MainWindowViewModel::ErrDataReceiveHandle(const QString& kind)
{
    StructuredLog::Information(QStringLiteral("serialErr:") + kind);
    Logs::AddInfo(QStringLiteral("serialport device response error：") + kind + QStringLiteral("\n"));
    // The device is gone (the link has closed the port): end the connection as a failed write
    // would, without waiting for the worker's next write.
    const bool lineGone = kind == QStringLiteral("ResourceError") || kind == QStringLiteral("ReadError");
    if (lineGone && endConnection(_connection.load())) {
        _timer->Stop();
        monitorSerial.Enqueue(QStringLiteral("close"));
    }
}

// ---- windows ------------------------------------------------------------------------------

void MainWindowViewModel::showDataWindow(const QVariant&)
{
    initDatabase();
    emit OpenDataViewWindowRequested();
}

void MainWindowViewModel::BtnStdClick(const QVariant&) { emit OpenStdRongXianWindowRequested(); }

void MainWindowViewModel::BtnRongXianClick(const QVariant&) { emit OpenStdRongXianWindowRequested(); }

} // namespace Velmora::ViewModels
