#include "SerialLink.h"

#include <QDeadlineTimer>
#include <QMetaEnum>
#include <QMetaObject>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
#include <unistd.h>
#endif

namespace Velmora::Platform {

namespace {

// ASCII with one '?' per character outside 7-bit ASCII (a surrogate pair is one character).
QByteArray ToAscii(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() + 1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() < 0x80) {
            out.append(char(c.unicode()));
            continue;
        }
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        out.append('?');
    }
    return out;
}

QString ErrorName(QSerialPort::SerialPortError error)
{
    return QString::fromLatin1(QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error));
}

bool HungUp(qintptr handle)
{
#ifdef Q_OS_UNIX
    if (handle < 0)
        return false;
    pollfd pfd { int(handle), POLLIN, 0 };
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    Q_UNUSED(handle);
    return false;
#endif
}

// Failed reads in a row, with no bytes read between them, after which a line that has not hung
// up is taken as failed all the same.
constexpr int kFailedReadsAllowed = 3;

// Bytes from before a step that are read to be handed over; the rest of a flood is discarded
// unread.
constexpr qsizetype kMostTakenBefore = 4096;

} // namespace

struct SerialLink::Impl {
    QThread thread;
    QSerialPort* port = nullptr; // lives on `thread`: used and deleted there only

    mutable std::mutex settingsMutex;
    QString portName;
    int readTimeoutMs = 100;
    int writeTimeoutMs = 100;

    std::atomic<bool> open{false};
    std::atomic<bool> notify{false};
    // True while one of our own calls runs on the I/O thread: the errors it raises are its
    // result, not notifications.
    bool inCall = false;
    // Marks one of our calls for its lifetime; a handler may call us from inside another call.
    class CallScope {
    public:
        explicit CallScope(Impl* impl) : _flag(impl->inCall), _outer(std::exchange(impl->inCall, true)) {}
        ~CallScope() { _flag = _outer; }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        bool& _flag;
        bool _outer;
    };
    // The line failed since the last open: reported once, then the port is closed.
    bool gone = false;
    // Read failures since bytes were last read (I/O thread).
    int failedReads = 0;

    // Every byte received and not yet delivered, Qt's buffer and the system's queue alike (I/O
    // thread, port open). Qt reads the system's queue only when its notifier fires, which may
    // still be pending.
    QByteArray TakeReceived()
    {
        QByteArray bytes = port->readAll();
#ifdef Q_OS_UNIX
        const int fd = int(port->handle());
        char chunk[4096];
        while (fd >= 0 && bytes.size() < kMostTakenBefore) {
            const auto wanted = std::min<qsizetype>(sizeof chunk, kMostTakenBefore - bytes.size());
            const ssize_t n = ::read(fd, chunk, size_t(wanted));
            if (n > 0) {
                bytes.append(chunk, n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;  // none left; a failure is for Qt's own next read to report
            }
        }
        if (!bytes.isEmpty())
            failedReads = 0;
#endif
        // Whatever is left, or came meanwhile, is from before the caller's next step as well.
        port->clear(QSerialPort::Input);
        return bytes;
    }

    // Runs fn on the I/O thread and waits for it; direct when already there.
    void Run(const std::function<void()>& fn)
    {
        if (QThread::currentThread() == &thread) {
            fn();
            return;
        }
        if (!thread.isRunning())
            return;
        QMetaObject::invokeMethod(port, fn, Qt::BlockingQueuedConnection);
    }
};

SerialLink::SerialLink()
    : _impl(std::make_unique<Impl>())
{
    Impl* impl = _impl.get();
    impl->port = new QSerialPort();
    QObject::connect(impl->port, &QSerialPort::readyRead, impl->port, [this, impl] {
        impl->failedReads = 0;
        if (impl->notify.load())
            emit DataReceived();
    });
    QObject::connect(impl->port, &QSerialPort::errorOccurred, impl->port,
        [this, impl](QSerialPort::SerialPortError error) {
            if (error == QSerialPort::NoError)
                return;
            if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError) {
                if (HungUp(impl->port->handle())) {
                    // Qt reports a hang-up (the device vanished) as a read of nothing; name it as such.
                    error = QSerialPort::ResourceError;
                } else if (impl->port->isOpen() && ++impl->failedReads < kFailedReadsAllowed) {
                    // A read notification that came after its bytes had been taken (a write's wait
                    // reads what arrives meanwhile) reads nothing, and new bytes may follow at once;
                    // Qt reports that as a failure, with whatever error number was left, and may
                    // stop reading. The line is sound: read on. A line that fails every read keeps
                    // failing and is taken as failed.
                    impl->port->clearError();
                    impl->port->setReadBufferSize(impl->port->readBufferSize());
                    return;
                }
            }
            const bool lineGone = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
            if (lineGone) {
                if (impl->gone)
                    return;
                // Qt keeps the descriptor after a hang-up; close it (outside the notifier that is
                // reporting) so nothing fires again and later writes fail with "not open".
                impl->gone = true;
                impl->open = false;
                QMetaObject::invokeMethod(
                    impl->port, [impl] { impl->port->close(); }, Qt::QueuedConnection);
            }
            if (impl->inCall && !lineGone)
                return;
            if (impl->notify.load())
                emit ErrorOccurred(ErrorName(error));
        });
    // The port is served by the event loop of its own thread from here on.
    impl->port->moveToThread(&impl->thread);
    impl->thread.setObjectName(QStringLiteral("SerialLink"));
    impl->thread.start();
}

SerialLink::~SerialLink()
{
    Impl* impl = _impl.get();
    impl->notify = false;
    if (impl->thread.isRunning()) {
        QMetaObject::invokeMethod(
            impl->port,
            [impl] {
                impl->port->close();
                delete impl->port;
                impl->port = nullptr;
            },
            Qt::BlockingQueuedConnection);
        impl->thread.quit();
        impl->thread.wait();
    }
}

QStringList SerialLink::AvailablePorts()
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_UNIX
        names.append(info.systemLocation().isEmpty() ? info.portName() : info.systemLocation());
#else
        names.append(info.portName());
#endif
    }
    return names;
}

bool SerialLink::IsOpen() const
{
    return _impl->open.load();
}

void SerialLink::SetPortName(const QString& name)
{
    std::lock_guard lock(_impl->settingsMutex);
    _impl->portName = name;
}

QString SerialLink::PortName() const
{
    std::lock_guard lock(_impl->settingsMutex);
    return _impl->portName;
}

void SerialLink::SetTimeouts(int readMs, int writeMs)
{
    std::lock_guard lock(_impl->settingsMutex);
    _impl->readTimeoutMs = readMs;
    _impl->writeTimeoutMs = writeMs;
}

bool SerialLink::Open(QString* error, const ReceivedBefore& receivedBefore)
{
    Impl* impl = _impl.get();
    QString name = PortName();
    bool ok = false;
    QString message = QStringLiteral("The serial link is shut down.");
    impl->Run([&] {
        QSerialPort* port = impl->port;
        if (port->isOpen()) {
            message = QStringLiteral("The port is already open.");
            return;
        }
        if (name.isEmpty()) {
            message = QStringLiteral("No port name.");
            return;
        }
        const Impl::CallScope call(impl);
        port->setPortName(name);
        port->setBaudRate(QSerialPort::Baud9600);
        port->setDataBits(QSerialPort::Data8);
        port->setParity(QSerialPort::NoParity);
        port->setStopBits(QSerialPort::OneStop);
        port->setFlowControl(QSerialPort::NoFlowControl);
        ok = port->open(QIODevice::ReadWrite);
        if (ok) {
            // Not asserted; a pseudo-terminal has no modem lines, so failures here are ignored.
            port->setDataTerminalReady(false);
            port->setRequestToSend(false);
            port->clearError();
            impl->open = true;
            impl->gone = false;
            impl->failedReads = 0;
            const QByteArray before = impl->TakeReceived();
            if (receivedBefore)
                receivedBefore(before);
        } else {
            message = port->errorString();
            port->clearError();
        }
    });
    if (!ok && error)
        *error = message;
    return ok;
}

bool SerialLink::Close(QString* error)
{
    Impl* impl = _impl.get();
    bool ok = true;
    impl->Run([&] {
        const Impl::CallScope call(impl);
        impl->open = false;
        if (impl->port->isOpen()) {
            impl->port->close();
            if (impl->port->error() != QSerialPort::NoError) {
                ok = false;
                if (error)
                    *error = impl->port->errorString();
                impl->port->clearError();
            }
        }
    });
    return ok;
}

bool SerialLink::WriteLine(const QString& text, QString* error, const ReceivedBefore& receivedBefore)
{
    Impl* impl = _impl.get();
    const QByteArray bytes = ToAscii(text) + '\n';
    int writeTimeoutMs;
    {
        std::lock_guard lock(impl->settingsMutex);
        writeTimeoutMs = impl->writeTimeoutMs;
    }
    bool ok = false;
    QString message = QStringLiteral("The serial link is shut down.");
    impl->Run([&] {
        QSerialPort* port = impl->port;
        if (!port->isOpen() || !impl->open.load()) {
            message = QStringLiteral("The port is not open.");
            return;
        }
        const Impl::CallScope call(impl);
        port->clearError();
        if (receivedBefore)
            receivedBefore(impl->TakeReceived());
        if (port->write(bytes) != bytes.size()) {
            message = port->errorString();
        } else {
            const QDeadlineTimer deadline(writeTimeoutMs);
            while (port->bytesToWrite() > 0 && !deadline.hasExpired()) {
                if (!port->waitForBytesWritten(int(deadline.remainingTime())))
                    break;
            }
            if (port->bytesToWrite() == 0 && port->error() == QSerialPort::NoError) {
                ok = true;
            } else if (port->error() == QSerialPort::TimeoutError || port->error() == QSerialPort::NoError) {
                // The rest stays queued: cutting a line short would glue its head onto the next
                // command. Closing the port discards it.
                message = QStringLiteral("The write timed out.");
            } else {
                message = port->errorString();
            }
        }
        port->clearError();
    });
    if (!ok && error)
        *error = message;
    return ok;
}

QByteArray SerialLink::ReadAll()
{
    Impl* impl = _impl.get();
    QByteArray bytes;
    impl->Run([&] {
        if (impl->port->isOpen())
            bytes = impl->port->readAll();
    });
    return bytes;
}

void SerialLink::SetNotificationsEnabled(bool enabled)
{
    _impl->notify = enabled;
}

} // namespace Velmora::Platform
