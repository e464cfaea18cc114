/*
 * Keeps a serial device to one program at a time through LCK.. lock files, flock and the tty's
 * exclusive mode, and reports what holds it when it is taken. clearFor looks at each folder's lock
 * under each of the device's names: it reports a live or unreadable holder and removes a dead
 * one's lock. take writes this process's lock into the first writable folder and keeps each placed
 * file open and flocked in m_held. release, which the destructor also calls, removes only the
 * names still naming those files. holderOf checks the lock files first, then /proc/locks, then
 * each process's open descriptors.
 */
#include "serial/PortLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace kestrow {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool isAlive(qint64 pid)
{
    // Signal 0 sends nothing and only checks the process; EPERM means it exists under another
    // user, so it still counts as alive.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

QString programOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    // When the process has gone or /proc hides it, a generic name stands in.
    if (!comm.open(QIODevice::ReadOnly))
        return QStringLiteral("a program");
    return QString::fromLocal8Bit(comm.readAll().trimmed());
}

// The first word of the file as a PID: "     14289\n", "14289 minicom root"
// and "14289\nkestrow\nhost\n" all start with it. 0 when there is none.
qint64 pidIn(const QByteArray& content)
{
    // simplified() folds every run of spaces and newlines into one space and trims both ends, so "
    // 14289\n" leaves "14289" as the first word.
    const QByteArray first = content.simplified().split(' ').value(0);
    bool ok = false;
    const qint64 pid = first.toLongLong(&ok);
    // Zero, negative values and values beyond pid_t give 0, so clearFor treats such a lock as
    // Unreadable and never calls isAlive with it.
    return ok && pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid : 0;
}

// The program is named while its process runs; a dead holder's is gone.
PortHolder holder(PortHolder::Way way, qint64 pid, const QString& lockFile = {},
                  const QString& reason = {})
{
    PortHolder holder;
    holder.way = way;
    holder.pid = pid;
    // A StaleStuck holder's process is dead, so /proc has no name to read for it.
    if (pid > 0 && way != PortHolder::Way::StaleStuck)
        holder.program = programOf(pid);
    holder.lockFile = lockFile;
    holder.reason = reason;
    return holder;
}

} // namespace

// One placed lock file: its path and the descriptor that keeps the flock on it, which release also
// uses to check that the path still names this file.
struct PortLock::Held
{
    QString path;
    int fd = -1;
};

QString lockName(const QString& devicePath)
{
    // For example, /dev/pts/1 becomes "pts/1" and then "pts_1", and /home/u/com3 becomes
    // "home_u_com3".
    QString name = devicePath;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    else if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name;
}

QStringList PortLock::systemLockDirs()
{
    QStringList dirs;
    const QStringList candidates{QStringLiteral("/var/lock"),
                                 QStringLiteral("/run/lock"),
                                 QStringLiteral("/etc/locks"),
                                 QStringLiteral("/var/spool/locks"),
                                 QStringLiteral("/var/spool/uucp"),
                                 QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
    QStringList seen;
    for (const QString& dir : candidates) {
        // /var/lock is /run/lock on Debian: one folder, asked once.
        const QString real = QFileInfo(dir).canonicalFilePath();
        if (real.isEmpty() || seen.contains(real))
            continue;
        seen << real;
        dirs << dir;
    }
    return dirs;
}

PortLock::PortLock(QStringList dirs) : m_dirs(std::move(dirs)) {}

PortLock::~PortLock()
{
    release();
}

std::optional<PortHolder> PortLock::clearFor(const QStringList& names) const
{
    for (const QString& dir : m_dirs) {
        for (const QString& name : names) {
            // Every folder is checked under every name, so a lock in any folder under any of the
            // device's names blocks it.
            const QString path = dir + QStringLiteral("/LCK..") + name;
            QFile file(path);
            if (!file.exists())
                continue;
            // A lock that cannot be read, or names no process, may still be
            // some program's: only its holder, or the user, can tell.
            const qint64 pid = file.open(QIODevice::ReadOnly) ? pidIn(file.read(128)) : 0;
            if (pid == 0)
                return holder(PortHolder::Way::Unreadable, 0, path);
            if (isAlive(pid))
                return holder(PortHolder::Way::LockFile, pid, path);
            // ENOENT means someone else removed the stale lock first, which leaves the name just
            // as free; the loop then goes on to the next name.
            if (::unlink(native(path).constData()) != 0 && errno != ENOENT)
                return holder(PortHolder::Way::StaleStuck, pid, path,
                              QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    return std::nullopt;
}

bool PortLock::lockOpen(int fd)
{
    // LOCK_NB makes the call fail at once, rather than wait, when another open file already holds
    // the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    // Other opens fail with EBUSY from now on (root's excepted).
    ::ioctl(fd, TIOCEXCL);
    return true;
}

void PortLock::unlockOpen(int fd)
{
    ::ioctl(fd, TIOCNXCL);
}

std::optional<PortHolder> PortLock::take(const QStringList& names)
{
    QString dir;
    for (const QString& candidate : m_dirs) {
        // Only the first writable folder gets the lock; the other folders are only read, by
        // clearFor.
        if (::access(native(candidate).constData(), W_OK) == 0) {
            dir = candidate;
            break;
        }
    }
    if (dir.isEmpty())
        return std::nullopt; // nowhere to write; the device's own locks still hold

    const qint64 self = ::getpid();
    // HDB UUCP's form; a Linux PID (at most 2^22) never needs more than the
    // ten columns.
    char content[32];
    // A PID that fits ten columns gives length 11, the ten columns plus the newline: 14289 becomes
    // "     14289\n".
    const int length = std::snprintf(content, sizeof content, "%10lld\n", (long long)self);
    for (const QString& name : names) {
        const QString path = dir + QStringLiteral("/LCK..") + name;
        QByteArray temp =
            native(dir + QStringLiteral("/.LCK..") + name + QStringLiteral(".XXXXXX"));
        // mkstemp fills in the XXXXXX in temp itself, so temp then names the file it created; the
        // leading dot keeps that file from being read as a lock.
        const int fd = ::mkstemp(temp.data());
        if (fd < 0)
            continue;
        // Readable by all, as the other programs' locks are.
        const bool written = ::fchmod(fd, 0644) == 0 &&
                             ::write(fd, content, size_t(length)) == length &&
                             ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        bool placed = false;
        if (written) {
            QFile existing(path);
            // A lock already carrying this PID is replaced in one step by rename; otherwise link
            // creates the name only when it is absent, so two programs cannot both place it.
            if (existing.open(QIODevice::ReadOnly) && pidIn(existing.read(128)) == self) {
                placed = ::rename(temp.constData(), native(path).constData()) == 0;
            } else if (::link(temp.constData(), native(path).constData()) == 0) {
                placed = true;
            } else if (errno == EEXIST) {
                // Another program locked the name since it was checked.
                if (std::optional<PortHolder> found = clearFor({name})) {
                    ::unlink(temp.constData());
                    ::close(fd);
                    return found;
                }
            }
        }
        ::unlink(temp.constData()); // after a rename, already gone
        // A name that could not be placed is skipped without undoing the others; take still
        // returns nullopt.
        if (!placed) {
            ::close(fd);
            continue;
        }
        auto held = std::make_unique<Held>();
        held->path = path;
        held->fd = fd;
        m_held.push_back(std::move(held));
    }
    return std::nullopt;
}

void PortLock::release()
{
    // Comparing device and inode leaves alone a lock that another program put under the same name
    // after this one was removed.
    for (const std::unique_ptr<Held>& held : m_held) {
        struct stat mine
        {};
        struct stat there
        {};
        // Only while the name is still the file this process wrote.
        if (::fstat(held->fd, &mine) == 0 && ::stat(native(held->path).constData(), &there) == 0 &&
            mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
            ::unlink(native(held->path).constData());
        ::close(held->fd);
    }
    // Emptying the list makes a second call, such as the destructor's, do nothing.
    m_held.clear();
}

PortHolder PortLock::flockHolder(const QString& devicePath)
{
    struct stat device
    {};
    // A device that cannot be stat'ed is reported as a Flock holder with pid 0, meaning not known.
    if (::stat(native(devicePath).constData(), &device) != 0)
        return holder(PortHolder::Way::Flock, 0);

    // /proc/locks: "1: FLOCK  ADVISORY  WRITE 4242 00:1a:3 0 EOF".
    QFile locks(QStringLiteral("/proc/locks"));
    if (locks.open(QIODevice::ReadOnly)) {
        // The key matches the form /proc/locks uses: major and minor in two hex digits, then the
        // inode in decimal, so major 136, minor 1 and inode 5 give "88:01:5".
        const QByteArray inode = QStringLiteral("%1:%2:%3")
                                     .arg(::major(device.st_dev), 2, 16, QLatin1Char('0'))
                                     .arg(::minor(device.st_dev), 2, 16, QLatin1Char('0'))
                                     .arg(device.st_ino)
                                     .toLatin1();
        for (const QByteArray& line : locks.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // In each line, field 0 is the index, field 1 the lock type, field 4 the PID and field
            // 5 the key.
            if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == inode)
                return holder(PortHolder::Way::Flock, fields[4].toLongLong());
        }
    }
    return holder(PortHolder::Way::Flock, 0);
}

PortHolder PortLock::holderOf(const QString& devicePath, const QStringList& names) const
{
    if (std::optional<PortHolder> found = clearFor(names))
        return *found;
    // A pid of 0 means /proc/locks did not name the holder, so the search goes on.
    if (const PortHolder flock = flockHolder(devicePath); flock.pid > 0)
        return flock;

    // Open in exclusive mode: whoever has it open, as far as /proc lets us see.
    const QString target = QFileInfo(devicePath).canonicalFilePath();
    // Non-numeric entries such as "self" fail toLongLong and are skipped, as is this process,
    // which has the device open itself.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : pids) {
        bool ok = false;
        const qint64 number = pid.toLongLong(&ok);
        if (!ok || number == ::getpid())
            continue;
        const QDir fds(QStringLiteral("/proc/") + pid + QStringLiteral("/fd"));
        // System lists the descriptor links whose targets are device nodes, which Files alone
        // leaves out.
        for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System))
            if (fd.symLinkTarget() == target)
                return holder(PortHolder::Way::Exclusive, number);
    }
    // No process was found with the device open, so the holder's pid stays 0.
    return holder(PortHolder::Way::Exclusive, 0);
}

} // namespace kestrow
