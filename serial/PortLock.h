// PortLock: a serial device used by one program at a time, by the
// conventions that Linux serial programs keep.
//
//   lock files  LCK..<name> in the lock folders, one per name of the device
//               (LCK..com10 and LCK..ttyUSB0 for /dev/com10 → /dev/ttyUSB0,
//               LCK..pts_1 for /dev/pts/1). Read in the three text forms in
//               use: HDB UUCP's, the PID right-aligned in ten columns and a
//               newline (minicom, pppd, uucp); "PID program user"; Qt's
//               "PID\nprogram\nhost". Their first word is the PID; a lock
//               without one (an old binary PID) names no process. A lock
//               whose process lives is never taken, however old; one whose
//               process is gone is removed, however young. Ours is written in
//               HDB UUCP's form, in one step, and held with flock so that
//               Qt's own lock files do not judge it stale.
//   flock       LOCK_EX | LOCK_NB on the open device, as picocom and tio do.
//   TIOCEXCL    exclusive mode on the open device.
//
//   clearFor(names)   the holder of any name's lock; stale locks go
//   lockOpen(fd)      flock and exclusive mode on the open device
//   take(names)       our lock files for every name
//   release()         removes those that are still ours
//   holderOf(device)  who has the device, by any of the three ways
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace kestrow {

struct PortHolder
{
    enum class Way
    {
        LockFile,   // a live process's lock file
        Unreadable, // a lock file that names no process
        StaleStuck, // a dead process's lock file that cannot be removed
        Flock,      // flock on the device
        Exclusive,  // the device is open in exclusive mode
    };
    Way way = Way::LockFile;
    qint64 pid = 0;   // 0: not known
    QString program;  // the process name the kernel reports, e.g. "minicom"
    QString lockFile; // for the lock file ways
    QString reason;   // for StaleStuck: why it could not be removed
};

// "ttyUSB0" for /dev/ttyUSB0, "pts_1" for /dev/pts/1; a path outside /dev is
// named whole, so two folders' com3 never share a lock.
QString lockName(const QString& devicePath);

class PortLock
{
public:
    // /var/lock first, as minicom, pppd and uucp use, then the rest of the
    // folders that Qt's serial port tries.
    static QStringList systemLockDirs();

    explicit PortLock(QStringList dirs = systemLockDirs());
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    std::optional<PortHolder> clearFor(const QStringList& names) const;
    // Fails when another process holds flock on the device.
    static bool lockOpen(int fd);
    // Releases the exclusive mode before the device closes, so that a far
    // end this process still holds open can be opened again.
    static void unlockOpen(int fd);
    // A lock of this process's own PID (Qt's for the same open) is rewritten
    // in our form; any other is a holder that came first.
    std::optional<PortHolder> take(const QStringList& names);
    void release();

    // Who holds flock on the device; pid 0 where /proc/locks does not say.
    static PortHolder flockHolder(const QString& devicePath);
    // What holds the device: a lock file, flock, or an exclusive open.
    PortHolder holderOf(const QString& devicePath, const QStringList& names) const;

private:
    struct Held;
    QStringList m_dirs;
    std::vector<std::unique_ptr<Held>> m_held;
};

} // namespace kestrow
