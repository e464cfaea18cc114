// Receive throughput, its flatness and memory, and the connect reply latency,
// with the real window reading a real pty as fast as it can. The far end
// writes from its own thread; the figures are the window thread's.
#include "Args.h"
#include "Bench.h"
#include "Targets.h"

#include "IdentWord.h"
#include "Rig.h"
#include "window/DisplayMapper.h"
#include "window/frmMain.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <malloc.h>
#include <time.h>

namespace kestrow::bench {

namespace {

using namespace std::chrono_literals;
using test::PtyModem;
using test::RecordingComm;
using test::Rig;

constexpr qsizetype kMB = 1024 * 1024;
constexpr auto kRunLimit = 600s;
constexpr auto kLongRunLimit = 3600s;
constexpr int kLatencyTrials = 1000;
constexpr int kQuickLatencyTrials = 50;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

// The same MB with a connect report for its last line.
QByteArray reportBlock()
{
    QByteArray block = lineBlock();
    const QByteArray report("CONNECT 115200\r\n");
    block.replace(block.size() - report.size(), report.size(), report);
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

// 1 MB of line noise: every byte value alike, so most of it shows as hex
// and a line break comes every hundred bytes or so.
QByteArray randomBlock()
{
    QRandomGenerator random(2424);
    QByteArray block(kMB, Qt::Uninitialized);
    for (char& c : block)
        c = static_cast<char>(random.bounded(0x100));
    while (block.contains("CONNECT"))
        block.replace("CONNECT", "connect");
    return block;
}

// What the window takes, folded into a hash as it goes: a stream far larger
// than anything the window keeps can still be checked whole and in order.
// The hashing's own time is kept apart, so the figures stay the window's.
class HashingComm : public RecordingComm
{
public:
    using RecordingComm::RecordingComm;
    QString Input() override
    {
        QString chunk = RecordingComm::Input();
        const double cpu = threadCpuSeconds();
        const auto wall = std::chrono::steady_clock::now();
        m_hash.addData(chunk.toLatin1());
        m_cpuSpent += threadCpuSeconds() - cpu;
        m_wallSpent += secondsSince(wall);
        return chunk;
    }
    QByteArray hash() const { return m_hash.result(); }
    double cpuSpent() const { return m_cpuSpent; }
    double wallSpent() const { return m_wallSpent; }

private:
    QCryptographicHash m_hash{QCryptographicHash::Sha1};
    double m_cpuSpent = 0;
    double m_wallSpent = 0;
};

// A rig with its port open, keeping none of the text it takes.
std::unique_ptr<Rig> openRig()
{
    auto rig = std::make_unique<Rig>(1, Rig::component<HashingComm>());
    rig->comm().keepText(false);
    if (!rig->open(1, QStringLiteral("115200")))
        std::puts("  the port did not open");
    return rig;
}

// A stream of megabytes; block(i) is its MB number i, and `reports` the
// connect reports in all of them, each owed one reply.
struct Stream
{
    int megabytes = 0;
    std::function<const QByteArray&(int i)> block;
    qsizetype reports = 0;
};

// Each kind is held to its own throughput and cost per MB: a stream with no
// line break lands every chunk on one growing line, which must be laid out
// to be split (docs/output-box.md).
enum class Kind
{
    Lines,
    NoBreak,
    Random
};

// The end of a stream as the box shows it, through the display rule. An LF
// at the tail's start may complete a CR before it and show as nothing.
QString shownTail(const QByteArray& last)
{
    QByteArray tail = last.right(256);
    if (tail.startsWith('\n'))
        tail.remove(0, 1);
    return DisplayMapper().map(QString::fromLatin1(tail));
}

// Time, CPU and memory at each MB the window has taken.
struct StreamFigures
{
    std::vector<double> wallAtMB;
    std::vector<double> cpuAtMB;
    std::vector<double> rssAtMB;
    double rssBefore = 0;
    bool complete = false;
    bool whole = false;     // taken whole and in order
    bool tailShown = false; // the box ends with the stream's end
    qsizetype replies = 0;
};

StreamFigures runStream(const Stream& stream, std::chrono::seconds limit)
{
    const std::unique_ptr<Rig> rig = openRig();
    const auto& hashing = rig->commAs<HashingComm>();
    StreamFigures f;
    const qsizetype target = qsizetype(stream.megabytes) * kMB;
    QEventLoop loop;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);

    f.rssBefore = residentMiB();
    qsizetype nextMark = kMB;
    const double startCpu = threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();

    // Runs after the window's own handler, so it sees what that has taken.
    QObject::connect(&rig->comm(), &MSComm::OnComm, &loop, [&] {
        const qsizetype got = rig->comm().takenCount();
        while (got >= nextMark) {
            f.wallAtMB.push_back(secondsSince(start) - hashing.wallSpent());
            f.cpuAtMB.push_back(threadCpuSeconds() - startCpu - hashing.cpuSpent());
            f.rssAtMB.push_back(residentMiB());
            nextMark += kMB;
        }
        if (got >= target) {
            f.complete = true;
            loop.quit();
        }
    });

    std::atomic<bool> stop{false};
    std::thread farEnd([&] {
        for (int i = 0; i < stream.megabytes && !stop; ++i)
            rig->modem().send(stream.block(i));
    });
    loop.exec();
    stop = true;
    if (!f.complete)
        rig->modem().hangUp(); // unblock the far end's write
    farEnd.join();
    if (!f.complete)
        return f;

    QCryptographicHash sent(QCryptographicHash::Sha1);
    for (int i = 0; i < stream.megabytes; ++i)
        sent.addData(stream.block(i));
    f.whole = hashing.hash() == sent.result() && hashing.takenCount() == target;
    f.tailShown = rig->shown().endsWith(shownTail(stream.block(stream.megabytes - 1)));
    f.replies = rig->written().count(kIdentWord);
    return f;
}

// The verdicts on one run, printed on one line under its figures.
class Verdicts
{
public:
    explicit Verdicts(QString run) : m_run(std::move(run)) {}
    ~Verdicts() { std::printf("    %s\n", qPrintable(m_line.join(QStringLiteral(", ")))); }
    Verdicts(const Verdicts&) = delete;
    Verdicts& operator=(const Verdicts&) = delete;

    void timing(const QString& target, bool ok)
    {
        add(target, judgeTiming(m_run + QStringLiteral(": ") + target, ok));
    }
    void integrity(const QString& target, bool ok)
    {
        add(target, judgeIntegrity(m_run + QStringLiteral(": ") + target, ok));
    }

private:
    void add(const QString& target, const char* tag)
    {
        m_line.append(target + QLatin1Char(' ') + QLatin1StringView(tag));
    }
    QString m_run;
    QStringList m_line;
};

void printStream(const char* name, Kind kind, const Stream& stream, const StreamFigures& f)
{
    const int megabytes = stream.megabytes;
    const QString run = QStringLiteral("%1 %2 MB").arg(QLatin1StringView(name)).arg(megabytes);
    if (!f.complete) {
        std::printf("  %-9s %3d MB: did not finish within %llds %s\n", name, megabytes,
                    static_cast<long long>(kRunLimit.count()),
                    judgeIntegrity(run + QStringLiteral(": finished"), false));
        return;
    }
    const double mb = double(megabytes);
    const double wall = f.wallAtMB.back();
    const double cpu = f.cpuAtMB.back();
    const auto cpuOfMB = [&](std::size_t i) {
        return f.cpuAtMB[i] - (i == 0 ? 0.0 : f.cpuAtMB[i - 1]);
    };
    std::printf("  %-9s %3d MB: %7.1f MB/s  %.4f CPU-s/MB", name, megabytes, mb / wall, cpu / mb);
    if (f.cpuAtMB.size() >= 2)
        std::printf("  last/first MB %.2f", cpuOfMB(f.cpuAtMB.size() - 1) / cpuOfMB(0));
    // One MB takes a few milliseconds, so one noisy neighbour moves a single
    // MB's cost, and even the sum of a few; the median MB of each end quarter
    // shows the trend, and is what is judged.
    std::optional<double> growth;
    if (f.cpuAtMB.size() >= 8) {
        const std::size_t n = f.cpuAtMB.size();
        const auto medianCost = [&](std::size_t from, std::size_t to) {
            std::vector<double> costs;
            for (std::size_t i = from; i < to; ++i)
                costs.push_back(cpuOfMB(i));
            std::sort(costs.begin(), costs.end());
            const std::size_t mid = costs.size() / 2;
            return costs.size() % 2 != 0 ? costs[mid] : (costs[mid - 1] + costs[mid]) / 2.0;
        };
        growth = medianCost(n - n / 4, n) / medianCost(0, n / 4);
        std::printf(" (median MB, last/first quarter %.2f)", *growth);
    }
    std::printf("  wall %.3f s  RSS +%.1f MB (%.2f MB per MB shown", wall,
                f.rssAtMB.back() - f.rssBefore, (f.rssAtMB.back() - f.rssBefore) / mb);
    // Memory freed by an earlier run is reused first, so past a quarter of the
    // stream the slope is the honest growth.
    std::optional<double> slope;
    if (megabytes >= 4) {
        const std::size_t from = f.rssAtMB.size() / 4;
        slope = (f.rssAtMB.back() - f.rssAtMB[from - 1]) / double(f.rssAtMB.size() - from);
        std::printf("; %.2f over the last %zu MB", *slope, f.rssAtMB.size() - from);
    }
    std::printf(")  %lld replies\n", static_cast<long long>(f.replies));

    Verdicts verdicts(run);
    const auto pace = [&](double mbpsMin, std::optional<double> cpuPerMBMax) {
        verdicts.timing(QStringLiteral(">= %1 MB/s").arg(mbpsMin), mb / wall >= mbpsMin);
        if (cpuPerMBMax)
            verdicts.timing(QStringLiteral("<= %1 CPU-s/MB").arg(*cpuPerMBMax),
                            cpu / mb <= *cpuPerMBMax);
    };
    switch (kind) {
    case Kind::Lines:
        pace(kLinesMBpsMin, kLinesCpuPerMBMax);
        break;
    case Kind::Random:
        pace(kRandomMBpsMin, kRandomCpuPerMBMax);
        break;
    case Kind::NoBreak:
        // A short run's cost is mostly its first layouts; its pace is
        // judged alone.
        pace(kNoBreakMBpsMin,
             megabytes >= kNoBreakCostFromMB ? std::optional(kNoBreakCpuPerMBMax) : std::nullopt);
        break;
    }
    if (growth)
        verdicts.timing(QStringLiteral("cost last/first quarter <= %1").arg(kCostGrowthMax),
                        *growth <= kCostGrowthMax);
    if (slope)
        verdicts.timing(QStringLiteral("RSS <= %1 MB per MB").arg(kMiBPerMBMax),
                        *slope <= kMiBPerMBMax);
    // What the window took is checked whole against what was sent.
    verdicts.integrity(QStringLiteral("taken whole and in order"), f.whole);
    verdicts.integrity(QStringLiteral("the box ends with the stream's end"), f.tailShown);
    verdicts.integrity(QStringLiteral("%1 replies").arg(stream.reports),
                       f.replies == stream.reports);
}

void runLatency()
{
    const std::unique_ptr<Rig> rig = openRig();
    PtyModem& modem = rig->modem();
    const QByteArray word(kIdentWord);
    const int trials = quickForm() ? kQuickLatencyTrials : kLatencyTrials;
    std::vector<double> micros;
    micros.reserve(std::size_t(trials));
    std::atomic<bool> done{false};

    std::thread farEnd([&] {
        for (int i = 0; i < trials; ++i) {
            modem.clearReceived();
            modem.send("\r\nCONNEC");
            std::this_thread::sleep_for(300us); // let the window take the first part
            const auto sent = PtyModem::Clock::now();
            modem.send("T 115200\r\n");
            const auto deadline = sent + 2s;
            bool answered = false;
            while (!answered && PtyModem::Clock::now() < deadline) {
                for (const PtyModem::Chunk& c : modem.chunks())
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
    rig->waitUntil([&done] { return done.load(); }, kRunLimit);
    farEnd.join();

    const char* answered = judgeIntegrity(QStringLiteral("reply latency: every report answered"),
                                          micros.size() == std::size_t(trials));
    if (micros.empty()) {
        std::printf("  reply latency: no reply seen %s\n", answered);
        return;
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[std::size_t(q * double(micros.size() - 1))]; };
    std::printf("  reply latency, %zu of %d trials answered %s: median %.0f us (target <= %.0f us) "
                "%s, 99th percentile %.0f us, max %.0f us\n",
                micros.size(), trials, answered, at(0.5), kReplyMedianUsMax,
                judgeTiming(QStringLiteral("reply latency median"), at(0.5) <= kReplyMedianUsMax),
                at(0.99), micros.back());
}

// The long runs: a day of traffic, shortened only by a size given on the
// command line ("long=256" runs 256 MB streams instead of 2048).
struct LongPlan
{
    int linesMB = 2048;
    int noBreakMB = 512;
    int connectEveryMB = 100;
    int windowMB = 64;
    int rssMarkMB = 1024;
};

LongPlan longPlan(int linesMB)
{
    LongPlan plan;
    if (linesMB <= 0 || linesMB == plan.linesMB)
        return plan;
    plan.linesMB = linesMB;
    plan.noBreakMB = std::max(1, linesMB / 4);
    plan.connectEveryMB = std::max(1, linesMB * 100 / 2048);
    plan.windowMB = std::clamp(linesMB / 8, 1, 64);
    plan.rssMarkMB = std::max(1, linesMB / 2);
    return plan;
}

// Lines are held to their pace from start to end; replies to one per report.
void printLong(const QString& name, const LongPlan& plan, const Stream& stream,
               const StreamFigures& f, Kind kind)
{
    const int megabytes = stream.megabytes;
    if (!f.complete || int(f.wallAtMB.size()) < megabytes) {
        std::printf("  %s, %d MB: did not finish within %llds %s\n", qPrintable(name), megabytes,
                    static_cast<long long>(kLongRunLimit.count()),
                    judgeIntegrity(name + QStringLiteral(": finished"), false));
        return;
    }
    const std::size_t w = std::size_t(std::min(plan.windowMB, megabytes));
    const std::size_t n = std::size_t(megabytes);
    const auto span = [&](const std::vector<double>& at, std::size_t from, std::size_t to) {
        return at[to - 1] - (from == 0 ? 0.0 : at[from - 1]);
    };
    const double firstRate = double(w) / span(f.wallAtMB, 0, w);
    const double lastRate = double(w) / span(f.wallAtMB, n - w, n);
    const double firstCost = span(f.cpuAtMB, 0, w) / double(w);
    const double lastCost = span(f.cpuAtMB, n - w, n) / double(w);
    const double rssEnd = f.rssAtMB.back();
    std::printf("  %s, %d MB in %.1f s:\n", qPrintable(name), megabytes, f.wallAtMB.back());
    std::printf("    first %zu MB: %6.1f MB/s  %.4f CPU-s/MB\n", w, firstRate, firstCost);
    std::printf("    last  %zu MB: %6.1f MB/s  %.4f CPU-s/MB  (cost last/first %.2f)\n", w,
                lastRate, lastCost, lastCost / firstCost);
    std::printf("    RSS: %.1f MB before, %.1f MB at %zu MB", f.rssBefore, f.rssAtMB[w - 1], w);
    if (plan.rssMarkMB <= megabytes)
        std::printf(", %.1f MB at %d MB", f.rssAtMB[std::size_t(plan.rssMarkMB) - 1],
                    plan.rssMarkMB);
    std::printf(", %.1f MB at the end; %lld replies\n", rssEnd, static_cast<long long>(f.replies));

    Verdicts verdicts(name);
    if (kind == Kind::Lines)
        verdicts.timing(QStringLiteral(">= %1 MB/s at both ends").arg(kLongLinesMBpsMin),
                        std::min(firstRate, lastRate) >= kLongLinesMBpsMin);
    verdicts.timing(QStringLiteral("cost last/first <= %1").arg(kLongCostGrowthMax),
                    lastCost / firstCost <= kLongCostGrowthMax);
    verdicts.timing(QStringLiteral("RSS at the end <= %1 MB").arg(kLongMiBMax),
                    rssEnd <= kLongMiBMax);
    verdicts.integrity(QStringLiteral("taken whole and in order"), f.whole);
    verdicts.integrity(QStringLiteral("the box ends with the stream's end"), f.tailShown);
    verdicts.integrity(QStringLiteral("%1 replies").arg(stream.reports),
                       f.replies == stream.reports);
}

// A stream of `megabytes` MB, every one `block` but each `every`th, which
// is `report` (the line block with a connect report for its last line).
Stream withReports(int megabytes, const QByteArray& block, const QByteArray& report, int every)
{
    const auto isReport = [every](int i) { return (i + 1) % every == 0; };
    return {megabytes,
            [&block, &report, isReport](int i) -> const QByteArray& {
                return isReport(i) ? report : block;
            },
            megabytes / every};
}

Stream uniform(int megabytes, const QByteArray& block)
{
    return {megabytes, [&block](int) -> const QByteArray& { return block; }};
}

void runLong(int linesMB)
{
    const LongPlan plan = longPlan(linesMB);
    std::printf("Long runs (window thread, real pty; the first and the last %d MB compared):\n",
                plan.windowMB);
    const QByteArray lines = lineBlock();
    const QByteArray report = reportBlock();
    const QByteArray noBreak = noBreakBlock();

    const auto run = [&plan](const QString& name, const Stream& stream, Kind kind) {
        printLong(name, plan, stream, runStream(stream, kLongRunLimit), kind);
        malloc_trim(0);
    };
    run(QStringLiteral("lines"), uniform(plan.linesMB, lines), Kind::Lines);
    run(QStringLiteral("no line break"), uniform(plan.noBreakMB, noBreak), Kind::NoBreak);
    run(QStringLiteral("lines with a CONNECT every %1 MB").arg(plan.connectEveryMB),
        withReports(plan.linesMB, lines, report, plan.connectEveryMB), Kind::Lines);
}

} // namespace

void runTraffic()
{
    const bool all = sectionWanted("traffic");
    const bool lines = all || sectionWanted("lines");
    const bool noBreak = all || sectionWanted("no-break");
    const bool random = all || sectionWanted("random");
    const bool latency = all || sectionWanted("latency");
    const bool quick = quickForm();
    if (lines || noBreak || random || latency)
        std::puts("Traffic (window thread, real pty, offscreen window):");
    const auto run = [](const char* name, const Stream& stream, Kind kind) {
        printStream(name, kind, stream, runStream(stream, kRunLimit));
        malloc_trim(0);
    };
    if (lines) {
        const QByteArray block = lineBlock();
        for (const int mb : quick ? std::vector{4} : std::vector{1, 16, 64})
            run("lines", uniform(mb, block), Kind::Lines);
        // A connect report closing every MB: each one answered, none twice.
        const QByteArray report = reportBlock();
        run("connects", withReports(quick ? 4 : 16, block, report, 1), Kind::Lines);
    }
    if (noBreak) {
        const QByteArray block = noBreakBlock();
        for (const int mb : quick ? std::vector{2} : std::vector{2, 16})
            run("no-break", uniform(mb, block), Kind::NoBreak);
    }
    if (random) {
        const QByteArray block = randomBlock();
        for (const int mb : quick ? std::vector{2} : std::vector{2, 16})
            run("random", uniform(mb, block), Kind::Random);
    }
    if (latency)
        runLatency();
    if (const std::optional<int> size = longRunSize())
        runLong(*size);
}

} // namespace kestrow::bench
