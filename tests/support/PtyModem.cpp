#include "PtyModem.h"

#include <QFile>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace kestrow::test {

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

    m_slavePath = QString::fromLocal8Bit(name);
    m_linkPath = linkDir + QStringLiteral("/com%1").arg(comNumber);
    QFile::remove(m_linkPath);
    if (!QFile::link(m_slavePath, m_linkPath))
        throw std::runtime_error("cannot link the pty");
    m_reader = std::thread([this] { readLoop(); });
}

PtyModem::~PtyModem()
{
    m_stop = true;
    if (m_reader.joinable())
        m_reader.join();
    if (m_master >= 0)
        ::close(m_master);
    // Held open all along: a pty whose slave has no opener reports a hang-up
    // to the master, which would make the reader spin.
    if (m_slave >= 0)
        ::close(m_slave);
    QFile::remove(m_linkPath);
}

void PtyModem::send(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(m_master, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
    }
}

void PtyModem::hangUp()
{
    m_stop = true;
    if (m_reader.joinable())
        m_reader.join();
    ::close(m_master);
    m_master = -1;
    // With the test's own slave descriptor still open the window would never
    // see the far end go, so let it go too.
    ::close(m_slave);
    m_slave = -1;
}

bool PtyModem::writeFromSlave(const QByteArray& bytes) const
{
    if (m_slave < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(m_slave, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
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
    termios tio{};
    ::tcgetattr(m_slave >= 0 ? m_slave : m_master, &tio);
    return tio;
}

void PtyModem::readLoop()
{
    char buffer[65536];
    while (!m_stop) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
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
