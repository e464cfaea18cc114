// Where other programs look for a device's lock: the UUCP lock folder that
// minicom, pppd and uucp share on Debian, named after the device with its
// /dev/ left out and every further '/' as '_' (LCK..pts_3 for /dev/pts/3).
#pragma once

#include <QString>

namespace kestrow::test {

inline QString lockFileOf(const QString& devicePath)
{
    QString name = devicePath.mid(devicePath.startsWith(QLatin1String("/dev/")) ? 5 : 1);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("/var/lock/LCK..") + name;
}

} // namespace kestrow::test
