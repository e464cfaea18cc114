// Receive throughput, its flatness and memory, and the connect reply latency,
// with the real window reading a real pty as fast as it can. The far end
// writes from its own thread; the figures are the window thread's.
#include "Bench.h"

#include "IdentWord.h"
#include "PtyModem.h"
#include "serial/MSComm.h"
#include "window/frmMain.h"

#include <QEventLoop>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

namespace kestrow::bench {

namespace {

using namespace std::chrono_literals;
using test::PtyModem;

constexpr qsizetype kMB = 1024 * 1024;
constexpr auto kRunLimit = 600s;
constexpr int kLatencyTrials = 1000;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// 1 MB of 64-character lines: 62 visible characters and CR LF.
QByteArray lineBlock()
{
    QByteArray block;
    block.reserve(kMB);
    for (int n = 0; block.size() < kMB; ++n) {
        QByteArray line = QByteArray::number(n).rightJustified(8, '0');
        line += " The quick brown fox jumps over the lazy dog 0123456789";
        block += line.leftJustified(62, '.', true) + "\r\n";
    }
    block.truncate(kMB);
    return block;
}

// 1 MB of a data call: printable bytes and blanks, never a line break.
QByteArray noBreakBlock()
{
    QRandomGenerator random(4242);
    QByteArray block(kMB, Qt::Uninitialized);
    for (char& c : block)
        c = static_cast<char>(random.bounded(0x20, 0x7F));
    while (block.contains("CONNECT"))
        block.replace("CONNECT", "connect");
    return block;
}

// The real component, counting the characters the window takes.
class CountingComm : public MSComm
{
public:
    using MSComm::MSComm;
    QString Input() override
    {
        QString chunk = MSComm::Input();
        received += chunk.size();
        return chunk;
    }
    qsizetype received = 0;
};

// A window with its port open on a fresh pty.
struct Rig
{
    QTemporaryDir dir;
    std::unique_ptr<PtyModem> modem;
    CountingComm* port = nullptr;
    std::unique_ptr<frmMain> window;

    Rig()
    {
        modem = std::make_unique<PtyModem>(dir.path(), 1);
        auto comm = std::make_unique<CountingComm>(dir.path());
        port = comm.get();
        window = std::make_unique<frmMain>(std::move(comm));
        window->show();
        window->findChild<QPushButton*>(QStringLiteral("cmdSwitchPort"))->click();
    }
};

struct StreamFigures
{
    double wallSeconds = 0;
    double cpuSeconds = 0;
    std::vector<double> cpuPerMB;
    std::vector<double> rssAtMB;
    double rssBefore = 0;
    bool complete = false;
};

StreamFigures runStream(const QByteArray& block, int megabytes)
{
    Rig rig;
    StreamFigures f;
    const qsizetype target = qsizetype(megabytes) * kMB;
    QEventLoop loop;
    QTimer::singleShot(kRunLimit, &loop, &QEventLoop::quit);

    f.rssBefore = residentMiB();
    qsizetype nextMark = kMB;
    double lastCpu = threadCpuSeconds();
    const double startCpu = lastCpu;
    const auto start = std::chrono::steady_clock::now();

    // Runs after the window's own handler, so it sees what that has taken.
    QObject::connect(rig.port, &MSComm::OnComm, &loop, [&] {
        const qsizetype got = rig.port->received;
        while (got >= nextMark) {
            const double now = threadCpuSeconds();
            f.cpuPerMB.push_back(now - lastCpu);
            f.rssAtMB.push_back(residentMiB());
            lastCpu = now;
            nextMark += kMB;
        }
        if (got >= target) {
            f.complete = true;
            loop.quit();
        }
    });

    std::atomic<bool> stop{false};
    std::thread farEnd([&] {
        for (int i = 0; i < megabytes && !stop; ++i)
            rig.modem->send(block);
    });
    loop.exec();
    f.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.cpuSeconds = threadCpuSeconds() - startCpu;
    stop = true;
    if (!f.complete)
        rig.modem->hangUp(); // unblock the far end's write
    farEnd.join();
    return f;
}

void printStream(const char* name, int megabytes, const StreamFigures& f)
{
    if (!f.complete) {
        std::printf("  %-9s %3d MB: did not finish within %llds\n", name, megabytes,
                    static_cast<long long>(kRunLimit.count()));
        return;
    }
    const double mb = double(megabytes);
    std::printf("  %-9s %3d MB: %7.1f MB/s  %.4f CPU-s/MB", name, megabytes, mb / f.wallSeconds,
                f.cpuSeconds / mb);
    if (f.cpuPerMB.size() >= 2)
        std::printf("  last/first MB %.2f", f.cpuPerMB.back() / f.cpuPerMB.front());
    // One MB takes a few milliseconds, so one noisy neighbour moves a single
    // MB's cost; four on each end show the trend.
    if (f.cpuPerMB.size() >= 8) {
        const auto sum = [](auto from, auto to) { return std::accumulate(from, to, 0.0); };
        std::printf(" (last/first 4 MB %.2f)", sum(f.cpuPerMB.end() - 4, f.cpuPerMB.end()) /
                                                   sum(f.cpuPerMB.begin(), f.cpuPerMB.begin() + 4));
    }
    std::printf("  wall %.3f s  RSS +%.1f MB (%.2f MB per MB shown", f.wallSeconds,
                f.rssAtMB.back() - f.rssBefore, (f.rssAtMB.back() - f.rssBefore) / mb);
    // Memory freed by an earlier run is reused first, so past a quarter of the
    // stream the slope is the honest growth.
    if (megabytes >= 4) {
        const std::size_t from = f.rssAtMB.size() / 4;
        const double slope =
            (f.rssAtMB.back() - f.rssAtMB[from - 1]) / double(f.rssAtMB.size() - from);
        std::printf("; %.2f over the last %zu MB", slope, f.rssAtMB.size() - from);
    }
    std::printf(")\n");
}

void runLatency()
{
    Rig rig;
    const QByteArray word(kIdentWord);
    std::vector<double> micros;
    micros.reserve(kLatencyTrials);
    std::atomic<bool> done{false};

    std::thread farEnd([&] {
        for (int i = 0; i < kLatencyTrials; ++i) {
            rig.modem->clearReceived();
            rig.modem->send("\r\nCONNEC");
            std::this_thread::sleep_for(300us); // let the window take the first part
            const auto sent = PtyModem::Clock::now();
            rig.modem->send("T 115200\r\n");
            const auto deadline = sent + 2s;
            bool answered = false;
            while (!answered && PtyModem::Clock::now() < deadline) {
                for (const PtyModem::Chunk& c : rig.modem->chunks())
                    if (c.bytes.contains(word)) {
                        micros.push_back(
                            std::chrono::duration<double, std::micro>(c.at - sent).count());
                        answered = true;
                    }
                if (!answered)
                    std::this_thread::sleep_for(20us);
            }
        }
        done = true;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    poll.start(10ms);
    loop.exec();
    farEnd.join();

    if (micros.empty()) {
        std::puts("  reply latency: no reply seen");
        return;
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[std::size_t(q * double(micros.size() - 1))]; };
    std::printf("  reply latency over %zu of %d trials: median %.0f us, 99th percentile %.0f us, "
                "max %.0f us\n",
                micros.size(), kLatencyTrials, at(0.5), at(0.99), micros.back());
}

} // namespace

void runTraffic()
{
    const bool all = sectionWanted("traffic");
    const bool lines = all || sectionWanted("lines");
    const bool noBreak = all || sectionWanted("no-break");
    const bool latency = all || sectionWanted("latency");
    if (!lines && !noBreak && !latency)
        return;
    std::puts("Traffic (window thread, real pty, offscreen window):");
    if (lines) {
        const QByteArray block = lineBlock();
        for (const int mb : {1, 16, 64}) {
            printStream("lines", mb, runStream(block, mb));
            malloc_trim(0);
        }
    }
    if (noBreak) {
        const QByteArray block = noBreakBlock();
        for (const int mb : {2, 16}) {
            printStream("no-break", mb, runStream(block, mb));
            malloc_trim(0);
        }
    }
    if (latency)
        runLatency();
}

} // namespace kestrow::bench
