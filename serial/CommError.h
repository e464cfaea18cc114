// CommError: the failure raised by the serial component.
//
// Every cause has its own number, so that a report from the field names the
// cause even when the description is translated or cut. Numbers are 32-bit
// signed; the description names the COM port, the device and the operating
// system's reason, and where the remedy is known it says what to do.
#pragma once

#include <QString>
#include <QtGlobal>

namespace kestrow {

enum class CommErrorCode : qint32
{
    InvalidSettings = 380,     // Settings other than "<baud>,N,8,1"
    InvalidPortNumber = 8002,  // CommPort outside 1..255
    InvalidHandshaking = 8003, // Handshaking other than 0 (none) or 2 (RTS/CTS)
    InvalidThreshold = 8004,   // RThreshold other than 0 or 1
    PortAlreadyOpen = 8005,    // CommPort changed, or opened again, while open
    InvalidInputLength = 8006, // InputLen other than 0
    DeviceNotFound = 8010,     // the device node does not exist
    PermissionDenied = 8011,   // the user may not open the device
    PortBusy = 8012,           // another program holds or has locked the port
    OpenFailed = 8013,         // any other refusal to open
    NotASerialPort = 8014,     // a file, a FIFO, /dev/null: no line to set
    UnsupportedSetting = 8015, // the device refused the baud rate or framing
    PortNotOpen = 8018,        // an operation that needs an open port
    DeviceLost = 8020,         // the device vanished or stopped answering reads
    WriteFailed = 8021,        // the device refused a write
    ModemLineFailed = 8022,    // the device has no DTR line or refused to set it
};

class CommError
{
public:
    CommError() = default;
    CommError(qint32 number, QString description)
        : m_number(number), m_description(std::move(description))
    {}
    CommError(CommErrorCode code, QString description)
        : CommError(static_cast<qint32>(code), std::move(description))
    {}

    qint32 number() const { return m_number; }
    const QString& description() const { return m_description; }

private:
    qint32 m_number = 0;
    QString m_description;
};

} // namespace kestrow
