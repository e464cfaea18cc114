// PortMap: which device a COM number opens, and which are there now.
//
//   COMn, when <dev>/comn exists      <dev>/comn, an alias: it always wins,
//                                     even dangling (its modem unplugged)
//   COM1-COM4                         <dev>/ttyS0-ttyS3, the PC's own ports
//   COM5-COM12                        <dev>/ttyUSB0-ttyUSB7, USB adapters and
//                                     most USB modems
//   COM13-COM19                       <dev>/ttyACM0-ttyACM6, USB modem class
//   any other COMn                    <dev>/comn only
//
// A device is present when its node exists and, for ttyS, a port is really
// behind it: the kernel makes ttyS0-ttyS3 whether or not the machine has
// them, and sysfs (<sys>/class/tty/ttySn/type, 0 for none) tells them apart.
// Nothing here opens a device. <dev> is /dev and <sys> is /sys; tests give
// folders of their own.
#pragma once

#include <QString>
#include <QStringList>

namespace kestrow {

class PortMap
{
public:
    explicit PortMap(QString devDir = QStringLiteral("/dev"),
                     QString sysDir = QStringLiteral("/sys"));

    // The highest port the table maps without an alias.
    static constexpr qint16 kTablePorts = 19;

    // The device port N opens; it need not exist.
    QString devicePath(qint16 port) const;
    // "<path>", or "<path> → <target>" for an alias, the target resolved as
    // far as it exists; what messages and tooltips name.
    QString deviceLabel(qint16 port) const;
    // "COM3 (<deviceLabel>)": how every message names a port.
    QString portLabel(qint16 port) const;
    bool isPresent(qint16 port) const;
    // What port N is: an alias, or the kind of device the table expects.
    QString kindOf(qint16 port) const;
    // The portLabel of each port up to kTablePorts with a device
    // present, in port order.
    QStringList present() const;

private:
    QString aliasPath(qint16 port) const;
    bool hasSerialPortBehind(const QString& ttySName) const;

    QString m_devDir;
    QString m_sysDir;
};

} // namespace kestrow
