// LockHolder: which program holds a serial device's lock file.
//
//   lockHolder(device)  the holder named in LCK..<name> for the device (its
//                       path as opened, links resolved), when the lock names
//                       a process that still runs; nullopt otherwise
//
// Lock files follow the UUCP convention that QSerialPort, minicom and picocom
// share: /var/lock/LCK..ttyUSB0 for /dev/ttyUSB0, LCK..pts_3 for /dev/pts/3,
// holding the PID in ASCII as its first word.
#pragma once

#include <QString>

#include <optional>

namespace kestrow {

struct LockHolder
{
    qint64 pid = 0;
    QString program; // the process name the kernel reports, e.g. "minicom"
};

std::optional<LockHolder> lockHolder(const QString& device);

} // namespace kestrow
