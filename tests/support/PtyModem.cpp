#include "PtyModem.h"

#include <QFile>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace kestrow::test {

namespace {

// How long a sender or the reader waits on the line before it looks again
// whether the far end has hung up.
constexpr std::chrono::milliseconds kWait{20};

} // namespace

PtyModem::PtyModem(const QString& linkDir, int comNumber)
{
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Raw from the start, so that nothing the far end sends before the
    // window opens the port is cooked by the line discipline.
    termios tio{};
    ::tcgetattr(m_slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_slave, TCSANOW, &tio);
    // A blocking write on a full line could not be ended by a hang-up. The
    // slave descriptor is the modem's own open, not the window's.
    // Kept from any program the test starts: a child holding the master
    // would keep the line up after hangUp().
    for (const int fd : {m_master, m_slave}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }

    m_slavePath = QString::fromLocal8Bit(name);
    m_linkPath = linkDir + QStringLiteral("/com%1").arg(comNumber);
    QFile::remove(m_linkPath);
    if (!QFile::link(m_slavePath, m_linkPath))
        throw std::runtime_error("cannot link the pty");
    m_reader = std::thread([this] { readLoop(); });
}

PtyModem::~PtyModem()
{
    hangUp();
    QFile::remove(m_linkPath);
}

bool PtyModem::writeAll(int fd, const QByteArray& bytes) const
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (m_gone)
            return false;
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, int(kWait.count()));
        }
    }
    return true;
}

void PtyModem::send(const QByteArray& bytes)
{
    const std::shared_lock inUse(m_fdUse);
    writeAll(m_master, bytes);
}

void PtyModem::hangUp()
{
    const std::lock_guard once(m_hangingUp);
    m_gone = true;
    if (m_reader.joinable())
        m_reader.join();
    const std::unique_lock closing(m_fdUse);
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
    // With the test's own slave descriptor still open the window would never
    // see the far end go, so let it go too.
    if (m_slave >= 0)
        ::close(m_slave);
    m_slave = -1;
}

bool PtyModem::writeFromSlave(const QByteArray& bytes) const
{
    const std::shared_lock inUse(m_fdUse);
    return m_slave >= 0 && writeAll(m_slave, bytes);
}

void PtyModem::setResponder(Responder responder)
{
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

QByteArray PtyModem::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<PtyModem::Chunk> PtyModem::chunks() const
{
    std::lock_guard lock(m_mutex);
    return m_chunks;
}

std::vector<PtyModem::Clock::time_point> PtyModem::lineArrivals() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Clock::time_point> at;
    for (const Chunk& chunk : m_chunks)
        for (qsizetype i = 0; i < chunk.bytes.count('\r'); ++i)
            at.push_back(chunk.at);
    return at;
}

void PtyModem::clearReceived()
{
    std::lock_guard lock(m_mutex);
    m_received.clear();
    m_chunks.clear();
}

termios PtyModem::lineSettings() const
{
    const std::shared_lock inUse(m_fdUse);
    termios tio{};
    ::tcgetattr(m_slave >= 0 ? m_slave : m_master, &tio);
    return tio;
}

void PtyModem::readLoop()
{
    char buffer[65536];
    while (!m_gone) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, int(kWait.count())) <= 0 || !(p.revents & POLLIN))
            continue;
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        const auto now = Clock::now();
        QByteArray replies;
        Responder responder;
        {
            std::lock_guard lock(m_mutex);
            const QByteArray bytes(buffer, n);
            m_chunks.push_back({now, bytes});
            m_received += bytes;
            if (!m_responder)
                continue;
            responder = m_responder;
            m_pendingLine += bytes;
            m_pendingLine.replace(kMarker, "");
        }
        for (;;) {
            QByteArray line;
            {
                std::lock_guard lock(m_mutex);
                const qsizetype cr = m_pendingLine.indexOf('\r');
                if (cr < 0)
                    break;
                line = m_pendingLine.left(cr);
                m_pendingLine.remove(0, cr + 1);
            }
            replies += responder(line);
        }
        if (!replies.isEmpty())
            send(replies);
    }
}

} // namespace kestrow::test
