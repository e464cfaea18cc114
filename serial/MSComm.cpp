#include "serial/MSComm.h"

#include "serial/WireText.h"

#include <QFileInfo>
#include <QScopedValueRollback>
#include <QStringList>

#include <algorithm>
#include <optional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kestrow {

namespace {

constexpr qint16 kMaxPort = 255;

const QString kUnplugged = QStringLiteral("the device was unplugged or closed at the far end");

// The baud rate of a settings text the component supports: digits, then the
// framing the window uses.
std::optional<qint32> baudOf(const QString& settings)
{
    if (!settings.endsWith(comFraming))
        return std::nullopt;
    const QStringView baud = QStringView(settings).chopped(comFraming.size());
    // Digits only: toInt alone would take "+9600" or " 9600".
    if (baud.isEmpty() ||
        !std::all_of(baud.begin(), baud.end(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    bool ok = false;
    const qint32 rate = baud.toInt(&ok);
    if (!ok || rate <= 0)
        return std::nullopt;
    return rate;
}

// Whether path is a terminal at all. Asked after QSerialPort has refused
// the line settings, since a file, a FIFO or /dev/null opens and then
// refuses them just as a modem refusing the baud rate does.
bool isTerminal(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true; // cannot tell; the open error already says what it can
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

// Who holds the port and how, for the busy message; then what to do.
QString holderText(const PortHolder& holder)
{
    const QString who = holder.pid > 0
                            ? QStringLiteral("%1 (PID %2)").arg(holder.program).arg(holder.pid)
                            : QStringLiteral("another program");
    switch (holder.way) {
    case PortHolder::Way::LockFile:
        return QStringLiteral("%1 holds it (lock file %2)").arg(who, holder.lockFile);
    case PortHolder::Way::Unreadable:
        return QStringLiteral("the lock file %1 does not name a program").arg(holder.lockFile);
    case PortHolder::Way::StaleStuck:
        return QStringLiteral("the lock file %1 of a program that has ended (PID %2) cannot be "
                              "removed: %3")
            .arg(holder.lockFile)
            .arg(holder.pid)
            .arg(holder.reason);
    case PortHolder::Way::Flock:
        return QStringLiteral("%1 holds it (a lock on the device)").arg(who);
    case PortHolder::Way::Exclusive:
        return QStringLiteral("%1 has it open for itself").arg(who);
    }
    return {};
}

QString busyAdvice(const PortHolder& holder)
{
    switch (holder.way) {
    case PortHolder::Way::Unreadable:
        return QStringLiteral("If no program uses the port, remove that file.");
    case PortHolder::Way::StaleStuck:
        return QStringLiteral("Remove it (sudo rm %1).").arg(holder.lockFile);
    default:
        break;
    }
    if (holder.program.compare(QLatin1String("ModemManager"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("It is the modem manager service: stop it (sudo systemctl stop "
                              "ModemManager) or tell it to leave the device alone.");
    return holder.pid > 0 ? QStringLiteral("Close that program first.")
                          : QStringLiteral("Close the program that uses it first.");
}

} // namespace

MSComm::MSComm(QObject* parent) : MSComm(QStringLiteral("/dev"), parent) {}

MSComm::MSComm(QString deviceDir, QObject* parent) : MSComm(PortMap(std::move(deviceDir)), parent)
{}

MSComm::MSComm(PortMap map, QObject* parent) : QObject(parent), m_map(std::move(map))
{
    // Parity, data bits and stop bits stay at QSerialPort's defaults, which
    // are the only framing accepted: none, 8, 1.
    connect(&m_port, &QSerialPort::readyRead, this, &MSComm::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &MSComm::onPortError);
}

MSComm::~MSComm()
{
    closePort();
}

void MSComm::setCommPort(qint16 port)
{
    if (port < 1 || port > kMaxPort)
        throw CommError(
            CommErrorCode::InvalidPortNumber,
            QStringLiteral("Invalid port number %1: use 1 to %2.").arg(port).arg(kMaxPort));
    if (PortOpen())
        throw CommError(
            CommErrorCode::PortAlreadyOpen,
            QStringLiteral("%1 is open: close it before choosing another port.").arg(portLabel()));
    if (port != m_commPort)
        m_openedLabel.clear();
    m_commPort = port;
}

void MSComm::setHandshaking(qint16 mode)
{
    if (mode != comNone && mode != comRTS)
        throw CommError(
            CommErrorCode::InvalidHandshaking,
            QStringLiteral("Invalid handshaking %1: use 0 (none) or 2 (RTS/CTS).").arg(mode));
    m_handshaking = mode;
    if (PortOpen())
        applyHandshaking();
}

void MSComm::setSettings(const QString& settings)
{
    const std::optional<qint32> baud = baudOf(settings);
    if (!baud)
        throw CommError(CommErrorCode::InvalidSettings,
                        QStringLiteral("Invalid settings \"%1\": use the baud rate followed by "
                                       "%2, such as 9600%2.")
                            .arg(settings, comFraming));
    m_settings = settings;
    m_baud = *baud;
    if (PortOpen())
        applyBaudRate();
}

void MSComm::setRThreshold(qint16 threshold)
{
    if (threshold != 0 && threshold != 1)
        throw CommError(CommErrorCode::InvalidThreshold,
                        QStringLiteral("Invalid receive threshold %1: use 0 (no receive events) "
                                       "or 1 (an event whenever characters arrive).")
                            .arg(threshold));
    m_rThreshold = threshold;
}

void MSComm::setInputLen(qint16 length)
{
    if (length != 0)
        throw CommError(CommErrorCode::InvalidInputLength,
                        QStringLiteral("Invalid input length %1: use 0 (Input takes everything "
                                       "waiting).")
                            .arg(length));
}

void MSComm::setDTREnable(bool enable)
{
    m_dtrEnable = enable;
    if (PortOpen())
        applyDtr(enable);
}

void MSComm::applyDtr(bool enable)
{
    const QScopedValueRollback inOwnCall(m_inOwnCall, true);
    if (m_port.setDataTerminalReady(enable))
        return;
    const QString reason = m_port.errorString();
    m_port.clearError();
    throwPortFailure(
        CommErrorCode::ModemLineFailed,
        enable ? QStringLiteral("cannot raise DTR") : QStringLiteral("cannot drop DTR"), reason,
        QStringLiteral("The device has no modem control lines (a virtual or network "
                       "port), so the modem cannot be reset from here."));
}

bool MSComm::PortOpen() const
{
    return m_port.isOpen();
}

void MSComm::setPortOpen(bool open)
{
    if (!open) {
        closePort();
        return;
    }
    if (PortOpen())
        throw CommError(CommErrorCode::PortAlreadyOpen,
                        QStringLiteral("%1 is already open.").arg(portLabel()));
    openPort();
}

QString MSComm::openedDevice() const
{
    return PortOpen() ? m_openedDevice : QString();
}

QString MSComm::portLabel() const
{
    return m_openedLabel.isEmpty() ? m_map.portLabel(m_commPort) : m_openedLabel;
}

QString MSComm::describeFailure(const QString& what, const QString& reason,
                                const QString& advice) const
{
    QString text = QStringLiteral("%1: %2: %3.").arg(portLabel(), what, reason);
    if (!advice.isEmpty())
        text += QLatin1Char(' ') + advice;
    return text;
}

void MSComm::throwPortFailure(CommErrorCode code, const QString& what, const QString& reason,
                              const QString& advice)
{
    throw CommError(code, describeFailure(what, reason, advice));
}

void MSComm::throwIfClosed() const
{
    if (!PortOpen())
        throw CommError(CommErrorCode::PortNotOpen,
                        QStringLiteral("%1 is not open.").arg(portLabel()));
}

void MSComm::openPort()
{
    const QScopedValueRollback inOwnCall(m_inOwnCall, true);
    m_openedLabel.clear();
    const QString path = devicePath(m_commPort);
    if (!m_map.isPresent(m_commPort))
        throwNotFound();

    // QSerialPort folds a refused permission and a held lock into one error;
    // the remedies differ, so tell them apart before opening.
    const QByteArray nativePath = QFile::encodeName(path);
    if (::access(nativePath.constData(), R_OK | W_OK) != 0) {
        const int err = errno;
        const QString reason = QString::fromLocal8Bit(std::strerror(err));
        if (err == EACCES || err == EPERM)
            throwPortFailure(CommErrorCode::PermissionDenied, QStringLiteral("cannot open"), reason,
                             QStringLiteral("Join the dialout group (sudo usermod -aG dialout "
                                            "$USER), then log out and in again."));
        if (err == ENOENT || err == ENOTDIR)
            throwNotFound();
        throwPortFailure(CommErrorCode::OpenFailed, QStringLiteral("cannot open"), reason);
    }
    // Opened by its real name, which is what minicom and its kind lock; the
    // alias is locked as well, for a program that opens it by that name.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString target = canonical.isEmpty() ? path : canonical;
    QStringList lockNames{lockName(target)};
    if (target != path)
        lockNames << lockName(path);
    m_port.setPortName(target);
    m_openedDevice = target;
    m_openedLabel = portLabel();

    if (const std::optional<PortHolder> holder = m_lock.clearFor(lockNames))
        throwBusy(*holder);

    applyBaudRate();
    applyHandshaking();
    ++m_openings;
    if (!m_port.open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = m_port.error();
        const QString reason = m_port.errorString();
        m_port.clearError();
        switch (error) {
        case QSerialPort::DeviceNotFoundError:
            throwNotFound();
        case QSerialPort::PermissionError:
            // Qt's own text here blames permissions for what is a holder.
            throwBusy(m_lock.holderOf(target, lockNames));
        case QSerialPort::UnsupportedOperationError:
            if (!isTerminal(target))
                throwPortFailure(CommErrorCode::NotASerialPort, QStringLiteral("not a serial port"),
                                 reason,
                                 QStringLiteral("It is a file, a pipe or a device with no line "
                                                "settings; point the COM alias at the modem."));
            throwPortFailure(CommErrorCode::UnsupportedSetting,
                             QStringLiteral("cannot use settings %1").arg(m_settings), reason);
        default:
            throwPortFailure(CommErrorCode::OpenFailed, QStringLiteral("cannot open"), reason);
        }
    }

    const int fd = static_cast<int>(m_port.handle());
    std::optional<PortHolder> holder;
    if (!PortLock::lockOpen(fd))
        holder = PortLock::flockHolder(target);
    else
        holder = m_lock.take(lockNames);
    if (holder) {
        closePort();
        throwBusy(*holder);
    }

    // The kernel raises DTR when a tty opens, which matches the initial true.
    // A DTR left low by a reset pulse is applied here; a device with no modem
    // lines cannot, and that must not keep the port from opening: the pulse
    // that set it has already reported the failure.
    try {
        applyDtr(m_dtrEnable);
    } catch (const CommError&) {
    }
}

void MSComm::closePort()
{
    if (!m_port.isOpen())
        return;
    const QScopedValueRollback inOwnCall(m_inOwnCall, true);
    PortLock::unlockOpen(static_cast<int>(m_port.handle()));
    m_port.close();
    m_port.clearError();
    // After the close: QSerialPort removes its lock file by name, and that
    // file is ours by now.
    m_lock.release();
}

void MSComm::throwNotFound()
{
    const QStringList present = m_map.present();
    const QString others =
        present.isEmpty() ? QStringLiteral("No serial device is present.")
                          : QStringLiteral("Present: %1.").arg(present.join(QStringLiteral(", ")));
    throw CommError(CommErrorCode::DeviceNotFound,
                    QStringLiteral("%1: device not found. %2").arg(portLabel(), others));
}

void MSComm::throwBusy(const PortHolder& holder)
{
    throwPortFailure(CommErrorCode::PortBusy, QStringLiteral("the port is busy"),
                     holderText(holder), busyAdvice(holder));
}

bool MSComm::deviceIsGone() const
{
    pollfd device{static_cast<int>(m_port.handle()), POLLIN, 0};
    int n = 0;
    do
        n = ::poll(&device, 1, 0);
    while (n < 0 && errno == EINTR);
    return n < 0 || (device.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void MSComm::applyBaudRate()
{
    if (!m_port.setBaudRate(m_baud) && m_port.isOpen()) {
        const QString reason = m_port.errorString();
        m_port.clearError();
        throwPortFailure(CommErrorCode::UnsupportedSetting,
                         QStringLiteral("cannot use settings %1").arg(m_settings), reason);
    }
}

void MSComm::applyHandshaking()
{
    m_port.setFlowControl(m_handshaking == comRTS ? QSerialPort::HardwareControl
                                                  : QSerialPort::NoFlowControl);
}

void MSComm::setOutput(const QString& text)
{
    throwIfClosed();
    const QByteArray bytes = toWire(text);
    if (bytes.isEmpty())
        return;

    const QScopedValueRollback inOwnCall(m_inOwnCall, true);
    const qint64 queued = m_port.write(bytes);
    // write() only queues; the event loop would send it later, and the preset
    // sequence blocks the thread right after each write. Push it to the kernel
    // now.
    if (queued == bytes.size())
        pushQueuedOutput();
    if (queued != bytes.size() || m_port.error() != QSerialPort::NoError) {
        const QString reason = m_port.errorString();
        const CommError why(CommErrorCode::WriteFailed,
                            describeFailure(QStringLiteral("write failed"), reason,
                                            QStringLiteral("The port has been closed.")));
        closePort();
        throw why;
    }
}

void MSComm::pushQueuedOutput()
{
    // flush() on a full kernel buffer meets EAGAIN and reports it as a
    // ResourceError, the same error as a device that is gone. So room is
    // asked for first; what does not fit now (a long line at a low baud rate,
    // or RTS/CTS holding us) stays queued, and the event loop sends it as
    // room appears. A hung-up device polls ready, so its failure still shows.
    const int fd = static_cast<int>(m_port.handle());
    while (m_port.bytesToWrite() > 0) {
        pollfd ready{fd, POLLOUT, 0};
        const int n = ::poll(&ready, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !m_port.flush())
            return;
    }
}

qint64 MSComm::OutBufferCount() const
{
    return PortOpen() ? m_port.bytesToWrite() : 0;
}

QString MSComm::Input()
{
    throwIfClosed();
    const QScopedValueRollback inOwnCall(m_inOwnCall, true);
    return fromWire(m_port.readAll());
}

void MSComm::onReadyRead()
{
    if (m_rThreshold == 0 || m_port.bytesAvailable() == 0)
        return;
    m_commEvent = comEvReceive;
    emit OnComm();
}

void MSComm::onPortError(QSerialPort::SerialPortError error)
{
    // Only errors of the open device's traffic mean it is gone. While one of
    // our calls runs, that call reports the error itself.
    const bool fatal = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                       error == QSerialPort::WriteError;
    if (!fatal || m_inOwnCall || !m_port.isOpen())
        return;
    if (!deviceIsGone()) {
        // A wake with nothing to read: another reader of the same line (one
        // that opened it before us, or root's) took the bytes first.
        // QSerialPort stops watching the device after such a read until it
        // is next read from; a read into nothing resumes it, and whatever it
        // already holds stays for Input().
        m_port.clearError();
        if (m_port.bytesAvailable() == 0) {
            char none = 0;
            m_port.read(&none, 0);
        }
        return;
    }

    // Qt keeps the read notifier armed after a ReadError and raises it again
    // at once, forever; closing here stops that at the first one, and also
    // makes this the only report of the loss. The OS text says nothing true
    // here: a read that met the end of the file leaves errno stale, and a
    // flood cut mid-read reports EAGAIN. Name what happened instead.
    const CommError why(CommErrorCode::DeviceLost,
                        QStringLiteral("%1: the device is gone: %2. The port has been closed.")
                            .arg(portLabel(), kUnplugged));
    closePort();
    // Told from the event loop, not from inside QSerialPort's notification;
    // a port opened again meanwhile is not the one that was lost.
    const quint64 opening = m_openings;
    QMetaObject::invokeMethod(
        this,
        [this, why, opening] {
            if (opening == m_openings)
                emit PortLost(why);
        },
        Qt::QueuedConnection);
}

} // namespace kestrow
