#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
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

    // The platform's serial port names, in the platform's order.
    static QStringList AvailablePorts();

    bool IsOpen() const;
    void SetPortName(const QString& name);
    QString PortName() const;
    void SetTimeouts(int readMs, int writeMs);

    // false with a message in *error on failure.
    bool Open(QString* error);
    bool Close(QString* error);
    // Writes text + "\n"; waits at most the write time-out for the bytes to leave.
    bool WriteLine(const QString& text, QString* error);
    // All bytes received and not yet delivered.
    QByteArray ReadAll();

    // Subscribes (true) or unsubscribes (false) the two notifications below.
    void SetNotificationsEnabled(bool enabled);

signals:
    // Emitted on the I/O thread when at least one byte has been received.
    void DataReceived();
    // Emitted on the I/O thread for a line error: "TXFull", "RXOver", "Overrun", "RXParity",
    // "Frame", or for other failures (e.g. the device vanished) Qt's error name.
    void ErrorOccurred(const QString& kind);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace Velmora::Platform
