// MSComm: the serial-port component of the window, over QSerialPort.
//
// Properties: set them while closed; PortOpen = true opens with them.
//   CommPort     1..255; the device it maps to is devicePath()
//   Handshaking  0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both
//   Settings     "baud,parity,data,stop", e.g. "115200,N,8,1"; read back as set
//   RThreshold   0: no receive events; n: OnComm once n characters wait
//   InputLen     0: Input takes everything waiting; n: at most n characters
//   DTREnable    starts true; stored while closed and applied at open; while
//                open it drives the DTR line at once
//   PortOpen     true opens; false closes, and closing twice is harmless
// Traffic:
//   setOutput(t) one byte per character (see WireText.h); the bytes are in the
//                operating system's hands when it returns, as far as its buffer
//                has room; the event loop sends any rest as room appears
//   Input()      what has arrived, as Latin-1 text; the read removes it
//   CommEvent    the code being reported (comEvReceive = 2)
// Signals:
//   OnComm()       on the owner's thread, whenever there is something to report
//   PortLost(why)  the component has closed its own port after a fault: at
//                  once when a write fails (and the write then throws why), or
//                  from the event loop when the device vanished while no call
//                  ran. Once per opening.
// Every other failure throws CommError.
//
// Port N opens the device PortMap gives (PortMap.h), and only when nothing
// else holds it: the lock files, flock and exclusive mode of PortLock.h are
// checked, then kept while the port is open, and the lock files are removed
// at close. Messages name the device as it was resolved when the port
// opened, since an unplugged modem's alias is gone by the time its loss is
// told.
#pragma once

#include "serial/CommError.h"
#include "serial/PortLock.h"
#include "serial/PortMap.h"

#include <QObject>
#include <QSerialPort>
#include <QString>

namespace kestrow {

inline constexpr qint16 comEvReceive = 2;

// The line as the settings text gives it; 9600,N,8,1 until set.
struct LineSettings
{
    qint32 baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

class MSComm : public QObject
{
    Q_OBJECT

public:
    explicit MSComm(QObject* parent = nullptr);
    // Ports mapped in deviceDir instead of /dev, as the tests do.
    explicit MSComm(QString deviceDir, QObject* parent = nullptr);
    explicit MSComm(PortMap map, QObject* parent = nullptr);
    ~MSComm() override;

    qint16 CommPort() const { return m_commPort; }
    void setCommPort(qint16 port);

    qint16 Handshaking() const { return m_handshaking; }
    void setHandshaking(qint16 mode);

    QString Settings() const { return m_settings; }
    void setSettings(const QString& settings);

    qint16 RThreshold() const { return m_rThreshold; }
    void setRThreshold(qint16 threshold);

    qint16 InputLen() const { return m_inputLen; }
    void setInputLen(qint16 length);

    bool DTREnable() const { return m_dtrEnable; }
    virtual void setDTREnable(bool enable);

    bool PortOpen() const;
    // Virtual so that a test can stand in for refusals a pty cannot give.
    virtual void setPortOpen(bool open);

    // Virtual for the same reason: a write the device refuses while its
    // input still reads.
    virtual void setOutput(const QString& text);
    // Virtual so that a test can record what the window takes.
    virtual QString Input();
    qint16 CommEvent() const { return m_commEvent; }

    const PortMap& portMap() const { return m_map; }
    // The device port N maps to now; it need not exist.
    QString devicePath(qint16 port) const { return m_map.devicePath(port); }
    // The device the open port runs on, links resolved; empty while closed.
    QString openedDevice() const;

signals:
    void OnComm();
    void PortLost(const kestrow::CommError& why);

protected:
    // Drives the DTR line of the open port; the one place that touches the
    // modem lines, so that a test can stand in for hardware a pty lacks.
    virtual void applyDtr(bool enable);

private:
    void openPort();
    void closePort();
    [[noreturn]] void throwNotFound();
    [[noreturn]] void throwBusy(const PortHolder& holder);
    // A failure of the port's traffic that is not the device going away.
    bool deviceIsGone() const;
    void applyLineSettings();
    void applyHandshaking();
    void pushQueuedOutput();
    void onReadyRead();
    void onPortError(QSerialPort::SerialPortError error);
    // Closes the port after a fault and tells the owner, once per opening.
    void losePort(const CommError& why);
    QString portLabel() const;
    QString describeFailure(const QString& what, const QString& reason,
                            const QString& advice = {}) const;
    [[noreturn]] void throwPortFailure(CommErrorCode code, const QString& what,
                                       const QString& reason, const QString& advice = {});

    QSerialPort m_port;
    PortMap m_map;
    PortLock m_lock;
    qint16 m_commPort = 1;
    qint16 m_handshaking = 0;
    QString m_settings = QStringLiteral("9600,N,8,1");
    LineSettings m_line;
    qint16 m_rThreshold = 0;
    qint16 m_inputLen = 0;
    bool m_dtrEnable = true;
    qint16 m_commEvent = 0;
    // Errors raised while one of our own calls runs are reported by that call.
    int m_callDepth = 0;
    // "COMn (<device>)" as resolved when the port last opened.
    QString m_openedLabel;
    QString m_openedDevice;
    quint64 m_openings = 0;
    bool m_lostReported = false;
};

} // namespace kestrow
