// MSComm: the serial-port component of the window, over QSerialPort.
//
// Properties: set them while closed; PortOpen = true opens with them. Only
// the values the window uses are accepted; any other is refused with the
// number given (CommError.h) and leaves the property as it was.
//   CommPort     1..255 (8002); the device it maps to is devicePath(): beyond
//                COM19 only an alias <dev>/comN names one
//   Handshaking  0 none, 2 RTS/CTS (8003)
//   Settings     "<baud>,N,8,1", e.g. "115200,N,8,1" (380); read back as set;
//                a baud rate the device refuses fails the open (8015)
//   RThreshold   0: no receive events; 1: OnComm whenever characters wait (8004)
//   InputLen     0: Input takes everything waiting (8006)
//   DTREnable    starts true; stored while closed and applied at open; while
//                open it drives the DTR line at once
//   PortOpen     true opens; false closes, and closing twice is harmless
// Traffic:
//   setOutput(t) one byte per character (see WireText.h); the bytes are in the
//                operating system's hands when it returns, as far as its buffer
//                has room; the event loop sends any rest as room appears
//   OutBufferCount()  bytes written and not yet handed to the operating system
//   Input()      what has arrived, as Latin-1 text; the read removes it
//   CommEvent    the code being reported (comEvReceive = 2)
// Signals:
//   OnComm()       on the owner's thread, whenever there is something to report
//   PortLost(why)  the device vanished while none of the component's calls
//                  ran. The port is closed by then; this tells it from the
//                  event loop, once, and not at all if the port was opened
//                  again meanwhile.
// Every failure inside a call throws CommError. A fault of the open port met
// inside a call (a write the device refuses) closes the port before the
// throw, and is not told through PortLost as well.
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
// The Handshaking values accepted, and the framing every Settings text ends with.
inline constexpr qint16 comNone = 0;
inline constexpr qint16 comRTS = 2;
inline constexpr QLatin1StringView comFraming{",N,8,1"};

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

    qint16 InputLen() const { return 0; }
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
    qint64 OutBufferCount() const;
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
    void throwIfClosed() const;
    // Whether the open device has hung up, as opposed to a read that found
    // nothing because another reader of the line came first.
    bool deviceIsGone() const;
    void applyBaudRate();
    void applyHandshaking();
    void pushQueuedOutput();
    void onReadyRead();
    void onPortError(QSerialPort::SerialPortError error);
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
    qint32 m_baud = 9600;
    qint16 m_rThreshold = 0;
    bool m_dtrEnable = true;
    qint16 m_commEvent = 0;
    // While one of the component's own calls is in QSerialPort: an error the
    // port signals meanwhile is that call's to report.
    bool m_inOwnCall = false;
    // "COMn (<device>)" as resolved when the port last opened.
    QString m_openedLabel;
    QString m_openedDevice;
    quint64 m_openings = 0;
};

} // namespace kestrow
