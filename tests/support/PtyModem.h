// PtyModem: the far end of a real pseudo-terminal, playing the modem.
//
// The slave side is published as <dir>/com<N>, a link the serial component
// opens as port N. A reader thread takes every byte the window writes and
// stamps it on arrival, so pacing can be measured while the window's thread
// is blocked. A responder, if set, answers each CR-terminated line.
//
// A test that wants to know that everything the window wrote has arrived
// writes kMarker behind it (Rig::written()): the far end keeps it in what it
// received, but no responder ever sees it.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <termios.h>

namespace kestrow::test {

class PtyModem
{
public:
    using Clock = std::chrono::steady_clock;
    struct Chunk
    {
        Clock::time_point at;
        QByteArray bytes;
    };
    // Given one line without its CR; returns what the modem sends back.
    using Responder = std::function<QByteArray(const QByteArray& line)>;

    // No CR, so that it never ends a line a responder answers.
    static constexpr char kMarker[] = "\x02written so far\x03";

    PtyModem(const QString& linkDir, int comNumber);
    ~PtyModem();
    PtyModem(const PtyModem&) = delete;
    PtyModem& operator=(const PtyModem&) = delete;

    QString slavePath() const { return m_slavePath; }
    QString linkPath() const { return m_linkPath; }

    // Far end to window. Blocks until the kernel has taken every byte, or
    // until the far end hangs up.
    void send(const QByteArray& bytes);
    // The far end vanishes, as an unplugged USB modem does. From any thread
    // but the responder's; a send in progress on another thread ends.
    void hangUp();
    bool isGone() const { return m_gone; }
    // Writes into the window's side of the line through the modem's own
    // descriptor: the bytes reach the far end behind everything written
    // there before, through any descriptor of the line.
    bool writeFromSlave(const QByteArray& bytes) const;

    void setResponder(Responder responder);

    QByteArray received() const;
    std::vector<Chunk> chunks() const;
    // When each CR-terminated line arrived: the stamp of the chunk that
    // brought its CR.
    std::vector<Clock::time_point> lineArrivals() const;
    void clearReceived();

    // The line settings as the window left them on the pty.
    termios lineSettings() const;

private:
    void readLoop();
    // Waits for room as long as the far end is there; false if it went.
    bool writeAll(int fd, const QByteArray& bytes) const;

    // Closed only under m_fdUse held alone, once every send has left, so
    // that no thread writes to a number the process has reused meanwhile.
    int m_master = -1;
    // Held open all along: a pty whose slave has no opener reports a hang-up
    // to the master, which would make the reader spin.
    int m_slave = -1;
    mutable std::shared_mutex m_fdUse;
    std::mutex m_hangingUp;
    QString m_slavePath;
    QString m_linkPath;

    mutable std::mutex m_mutex;
    std::vector<Chunk> m_chunks;
    QByteArray m_received;
    QByteArray m_pendingLine;
    Responder m_responder;

    // Senders and the reader look at it between short waits on the line.
    std::atomic<bool> m_gone{false};
    std::thread m_reader;
};

} // namespace kestrow::test
