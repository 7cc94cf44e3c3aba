#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QThread;

namespace Velmora::Platform {

// The one serial port object of the process. The QSerialPort lives on a dedicated I/O thread;
// Open, Close, WriteLine and ReadAll are marshalled to it (blocking the caller) and return their
// outcome, so any thread may call them. Line settings: 9600 8N1, no flow control, DTR/RTS not
// asserted; text is ASCII, non-ASCII characters are written as '?'.
class SerialLink : public QObject {
    Q_OBJECT
public:
    SerialLink();
    ~SerialLink() override;

    // The platform's serial port names, in the platform's order (the device path on Unix, e.g.
    // /dev/ttyUSB0). SetPortName takes these, or any device path or symlink to one.
    static QStringList AvailablePorts();

    bool IsOpen() const;
    // Takes effect at the next Open.
    void SetPortName(const QString& name);
    QString PortName() const;
    // The write time-out bounds WriteLine; reads never wait (ReadAll takes what has arrived).
    void SetTimeouts(int readMs, int writeMs);

    // Hands over every byte received and not yet delivered, on the I/O thread; no DataReceived
    // comes between that and what the call does next.
    using ReceivedBefore = std::function<void(const QByteArray& bytes)>;

    // false with a message in *error on failure. The bytes the port held at the open arrived
    // before it (a USB adapter keeps what came while the port was closed): they go to
    // `receivedBefore`, never to DataReceived.
    bool Open(QString* error, const ReceivedBefore& receivedBefore = nullptr);
    bool Close(QString* error);
    // Writes text + "\n"; waits at most the write time-out for the bytes to leave. What arrived
    // before the line was written goes to `receivedBefore` first, so that nothing delivered
    // afterwards predates the line: a query's answer can only come after it.
    bool WriteLine(const QString& text, QString* error, const ReceivedBefore& receivedBefore = nullptr);
    // All bytes received and not yet delivered.
    QByteArray ReadAll();

    // Subscribes (true) or unsubscribes (false) the two notifications below; off initially.
    void SetNotificationsEnabled(bool enabled);

signals:
    // Emitted on the I/O thread when at least one byte has been received. Connect with
    // Qt::DirectConnection; calling ReadAll (or WriteLine) from the handler is fine. Do not destroy
    // the link from a handler.
    void DataReceived();
    // Emitted on the I/O thread for a failure of the line that no call of ours reported, with Qt's
    // error name. Qt 6 reports no parity, framing, break or overrun errors, so "RXParity", "Frame",
    // "Overrun", "RXOver" and "TXFull" never occur here. A vanished device (hang-up) is reported
    // once as "ResourceError", any other read failure once as "ReadError"; either closes the port,
    // so nothing fires again and later writes fail with "not open". A read that finds nothing on a
    // line that has not hung up is no failure and is not reported, unless reads keep failing with
    // no bytes between them. Failures of Open, Close and WriteLine are their results, not
    // notifications.
    void ErrorOccurred(const QString& kind);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace Velmora::Platform
