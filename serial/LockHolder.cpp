#include "serial/LockHolder.h"

#include <QDir>
#include <QFile>

namespace kestrow {

namespace {

// Where programs put their locks, in the order QSerialPort tries them.
QStringList lockDirectories()
{
    QStringList dirs{QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"),
                     QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp")};
    dirs << QDir::tempPath();
    return dirs;
}

QString lockName(const QString& device)
{
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

} // namespace

std::optional<LockHolder> lockHolder(const QString& device)
{
    const QString name = lockName(device);
    for (const QString& dir : lockDirectories()) {
        QFile lock(dir + QLatin1Char('/') + name);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        // A PID is ten digits at most; anything longer is not a lock we know.
        const QByteArray head = lock.read(64).simplified();
        bool ok = false;
        const qint64 pid = head.split(' ').value(0).toLongLong(&ok);
        if (!ok || pid <= 0)
            return std::nullopt;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly))
            return std::nullopt; // a stale lock: its process is gone
        return LockHolder{pid, QString::fromLocal8Bit(comm.readAll().trimmed())};
    }
    return std::nullopt;
}

} // namespace kestrow
