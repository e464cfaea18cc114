#include "serial/MSComm.h"

#include "serial/WireText.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <optional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kestrow {

namespace {

constexpr qint16 kMaxPort = 255;

const QString kUnplugged = QStringLiteral("the device was unplugged or closed at the far end");

std::optional<LineSettings> parseSettings(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;

    LineSettings s;
    bool ok = false;
    const QString& baud = parts[0];
    // Digits only: toInt alone would take "+9600" or " 9600".
    if (baud.isEmpty() ||
        !std::all_of(baud.begin(), baud.end(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    s.baud = baud.toInt(&ok);
    if (!ok || s.baud <= 0)
        return std::nullopt;

    const QString parity = parts[1].toUpper();
    if (parity == QLatin1String("N"))
        s.parity = QSerialPort::NoParity;
    else if (parity == QLatin1String("E"))
        s.parity = QSerialPort::EvenParity;
    else if (parity == QLatin1String("O"))
        s.parity = QSerialPort::OddParity;
    else if (parity == QLatin1String("M"))
        s.parity = QSerialPort::MarkParity;
    else if (parity == QLatin1String("S"))
        s.parity = QSerialPort::SpaceParity;
    else
        return std::nullopt;

    const QString& data = parts[2];
    if (data == QLatin1String("5"))
        s.dataBits = QSerialPort::Data5;
    else if (data == QLatin1String("6"))
        s.dataBits = QSerialPort::Data6;
    else if (data == QLatin1String("7"))
        s.dataBits = QSerialPort::Data7;
    else if (data == QLatin1String("8"))
        s.dataBits = QSerialPort::Data8;
    else
        return std::nullopt;

    const QString& stop = parts[3];
    if (stop == QLatin1String("1"))
        s.stopBits = QSerialPort::OneStop;
    else if (stop == QLatin1String("1.5"))
        s.stopBits = QSerialPort::OneAndHalfStop;
    else if (stop == QLatin1String("2"))
        s.stopBits = QSerialPort::TwoStop;
    else
        return std::nullopt;
    return s;
}

// Whether the device behind path is a terminal at all: a file, a FIFO or
// /dev/null opens, then refuses every line setting.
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

// Runs while one of MSComm's own calls is in QSerialPort, so that an error the
// port signals meanwhile is reported by that call and not a second time.
class CallScope
{
public:
    explicit CallScope(int& depth) : m_depth(depth) { ++m_depth; }
    ~CallScope() { --m_depth; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    int& m_depth;
};

} // namespace

MSComm::MSComm(QObject* parent) : MSComm(QStringLiteral("/dev"), parent) {}

MSComm::MSComm(QString deviceDir, QObject* parent) : MSComm(PortMap(std::move(deviceDir)), parent)
{}

MSComm::MSComm(PortMap map, QObject* parent) : QObject(parent), m_map(std::move(map))
{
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
    if (mode < 0 || mode > 3)
        throw CommError(CommErrorCode::InvalidHandshaking,
                        QStringLiteral("Invalid handshaking %1: use 0 (none), 1 (XON/XOFF), "
                                       "2 (RTS/CTS) or 3 (both).")
                            .arg(mode));
    m_handshaking = mode;
    if (PortOpen())
        applyHandshaking();
}

void MSComm::setSettings(const QString& settings)
{
    const std::optional<LineSettings> line = parseSettings(settings);
    if (!line)
        throw CommError(CommErrorCode::InvalidSettings,
                        QStringLiteral("Invalid settings \"%1\": use baud,parity,data,stop "
                                       "such as 9600,N,8,1.")
                            .arg(settings));
    m_settings = settings;
    m_line = *line;
    if (PortOpen())
        applyLineSettings();
}

void MSComm::setRThreshold(qint16 threshold)
{
    if (threshold < 0)
        throw CommError(
            CommErrorCode::InvalidThreshold,
            QStringLiteral("Invalid receive threshold %1: use 0 or more.").arg(threshold));
    m_rThreshold = threshold;
}

void MSComm::setInputLen(qint16 length)
{
    if (length < 0)
        throw CommError(CommErrorCode::InvalidInputLength,
                        QStringLiteral("Invalid input length %1: use 0 or more.").arg(length));
    m_inputLen = length;
}

void MSComm::setDTREnable(bool enable)
{
    m_dtrEnable = enable;
    if (PortOpen())
        applyDtr(enable);
}

void MSComm::applyDtr(bool enable)
{
    CallScope scope(m_callDepth);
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
    if (!m_openedLabel.isEmpty())
        return m_openedLabel;
    return QStringLiteral("COM%1 (%2)").arg(m_commPort).arg(m_map.deviceLabel(m_commPort));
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

void MSComm::openPort()
{
    CallScope scope(m_callDepth);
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

    applyLineSettings();
    applyHandshaking();
    m_lostReported = false;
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

    // Handshaking 3 needs XON/XOFF on top of RTS/CTS, which QSerialPort cannot
    // express; it is added to the line's termios once the port is open.
    if (m_handshaking == 3)
        applyHandshaking();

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
    CallScope scope(m_callDepth);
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

void MSComm::losePort(const CommError& why)
{
    closePort();
    if (m_lostReported)
        return;
    m_lostReported = true;
    emit PortLost(why);
}

void MSComm::applyLineSettings()
{
    const bool ok = m_port.setBaudRate(m_line.baud) && m_port.setParity(m_line.parity) &&
                    m_port.setDataBits(m_line.dataBits) && m_port.setStopBits(m_line.stopBits);
    if (!ok && m_port.isOpen()) {
        const QString reason = m_port.errorString();
        m_port.clearError();
        throwPortFailure(CommErrorCode::UnsupportedSetting,
                         QStringLiteral("cannot use settings %1").arg(m_settings), reason);
    }
}

void MSComm::applyHandshaking()
{
    m_port.setFlowControl(m_handshaking == 1   ? QSerialPort::SoftwareControl
                          : m_handshaking == 0 ? QSerialPort::NoFlowControl
                                               : QSerialPort::HardwareControl);
    if (m_handshaking == 3 && m_port.isOpen()) {
        termios tio{};
        const int fd = static_cast<int>(m_port.handle());
        if (::tcgetattr(fd, &tio) == 0) {
            tio.c_iflag |= IXON | IXOFF;
            ::tcsetattr(fd, TCSANOW, &tio);
        }
    }
}

void MSComm::setOutput(const QString& text)
{
    if (!PortOpen())
        throw CommError(CommErrorCode::PortNotOpen,
                        QStringLiteral("%1 is not open.").arg(portLabel()));
    const QByteArray bytes = toWire(text);
    if (bytes.isEmpty())
        return;

    CallScope scope(m_callDepth);
    const qint64 queued = m_port.write(bytes);
    // write() only queues; the event loop would send it later, and the preset
    // sequence blocks the thread right after each write. Push it to the kernel
    // now.
    if (queued == bytes.size())
        pushQueuedOutput();
    if (queued != bytes.size() || m_port.error() != QSerialPort::NoError) {
        const QString reason = m_port.errorString();
        m_port.clearError();
        const CommError why(CommErrorCode::WriteFailed,
                            describeFailure(QStringLiteral("write failed"), reason,
                                            QStringLiteral("The port has been closed.")));
        losePort(why);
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

QString MSComm::Input()
{
    if (!PortOpen())
        throw CommError(CommErrorCode::PortNotOpen,
                        QStringLiteral("%1 is not open.").arg(portLabel()));
    CallScope scope(m_callDepth);
    return fromWire(m_inputLen == 0 ? m_port.readAll() : m_port.read(m_inputLen));
}

void MSComm::onReadyRead()
{
    if (m_rThreshold <= 0 || m_port.bytesAvailable() < m_rThreshold)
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
    if (!fatal || m_callDepth > 0 || !m_port.isOpen())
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
    // at once, forever; closing here stops that at the first one. The OS
    // text says nothing true here: a read that met the end of the file
    // leaves errno stale, and a flood cut mid-read reports EAGAIN. Name what
    // happened instead.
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
                losePort(why);
        },
        Qt::QueuedConnection);
}

} // namespace kestrow
