/*
 * Clicks the window's preset button once in the quick form and five times otherwise, each time
 * checking that the pty's far end got the preset byte for byte. It times the gaps between the far
 * end's line stamps and the length of the click handler. A run that does not arrive whole is
 * judged for integrity and left out of the timing, and the gaps of all whole runs are pooled and
 * judged together at the end.
 */
#include "Args.h"
#include "Bench.h"
#include "Targets.h"

#include "Rig.h"
#include "window/PresetSequence.h"

#include <QCoreApplication>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace kestrow::bench {

namespace {

using test::PtyModem;
using Clock = PtyModem::Clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kRuns = 5;
constexpr qsizetype kLines = qsizetype(kPresetCommands.size());
constexpr std::chrono::seconds kArrivalTimeout{5};

struct Figures
{
    double minGap = 0;
    double medianGap = 0;
    double maxGap = 0;
};

// Takes its copy by value so sorting leaves the caller's order alone; an even count averages the
// two middle values: 90, 100, 105, 110 gives a median of (100 + 105) / 2 = 102.5.
Figures spread(std::vector<double> gaps)
{
    if (gaps.empty())
        return {};
    std::sort(gaps.begin(), gaps.end());
    const std::size_t mid = gaps.size() / 2;
    const double median = gaps.size() % 2 != 0 ? gaps[mid] : (gaps[mid - 1] + gaps[mid]) / 2.0;
    return {gaps.front(), median, gaps.back()};
}

// Polls every 5 ms until the far end holds as many CRs as the preset has lines, giving up after
// five seconds.
bool waitForLines(const PtyModem& modem)
{
    const auto deadline = Clock::now() + kArrivalTimeout;
    while (modem.received().count('\r') < kLines) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The preset as it must reach the far end: each line with its one CR.
QByteArray presetOnWire()
{
    QByteArray wire;
    for (const std::string_view line : kPresetCommands)
        wire.append(line.data(), qsizetype(line.size())).append('\r');
    return wire;
}

} // namespace

void runPreset()
{
    std::printf("Preset: pacing at the far end of a pty (target: every gap %.0f-%.0f ms, "
                "median gap %.0f-%.0f ms, run %.2f-%.2f s)\n",
                kPresetGapMsMin, kPresetGapMsMax, kPresetMedianGapMsMin, kPresetMedianGapMsMax,
                kPresetRunSMin, kPresetRunSMax);
    test::Rig rig;
    QCoreApplication::processEvents();
    test::PtyModem& modem = rig.modem();
    if (!rig.open(1, QStringLiteral("115200"))) {
        std::printf("  the port did not open %s\n",
                    judgeIntegrity(QStringLiteral("preset: the port opens"), false));
        return;
    }
    QPushButton* cmdDF = rig.cmdDF();
    const QByteArray wire = presetOnWire();

    std::vector<double> allGaps;
    std::vector<double> runs;
    const int runCount = quickForm() ? 1 : kRuns;
    for (int run = 1; run <= runCount; ++run) {
        modem.clearReceived();
        const auto start = Clock::now();
        // The click returns only once the handler does, so start to end spans the whole paced
        // handler, which the run-time target of 2.2 to 2.5 s holds to.
        cmdDF->click();
        const auto end = Clock::now();
        // Paced or not, the far end must get the preset whole and in order.
        const bool whole = waitForLines(modem) && modem.received() == wire;
        const char* verdict =
            judgeIntegrity(QStringLiteral("preset run %1: the preset on the wire").arg(run), whole);
        if (!whole) {
            std::printf("  run %d: %lld of %lld lines arrived, %lld bytes, not the preset %s\n",
                        run, static_cast<long long>(modem.received().count('\r')),
                        static_cast<long long>(kLines),
                        static_cast<long long>(modem.received().size()), verdict);
            continue;
        }
        // n line stamps give n - 1 gaps, each measured from one line's arrival to the next line's.
        const auto at = modem.lineArrivals();
        std::vector<double> gaps;
        for (std::size_t i = 1; i < at.size(); ++i)
            gaps.push_back(Ms(at[i] - at[i - 1]).count());
        allGaps.insert(allGaps.end(), gaps.begin(), gaps.end());
        const double runMs = Ms(end - start).count();
        runs.push_back(runMs);
        const Figures f = spread(gaps);
        std::printf("  run %d: %zu bytes, gap min %.1f  median %.1f  max %.1f ms, "
                    "handler %.3f s, first to last line %.3f s\n",
                    run, static_cast<std::size_t>(modem.received().size()), f.minGap, f.medianGap,
                    f.maxGap, runMs / 1000.0, Ms(at.back() - at.front()).count() / 1000.0);
        // Let the window take in whatever the run left queued.
        QCoreApplication::processEvents();
    }
    // When no run arrived whole, there is nothing to time, and only the integrity misses stand.
    if (runs.empty())
        return;

    const Figures f = spread(allGaps);
    const auto [shortest, longest] = std::minmax_element(runs.begin(), runs.end());
    const bool gapsOk = f.minGap >= kPresetGapMsMin && f.maxGap <= kPresetGapMsMax &&
                        f.medianGap >= kPresetMedianGapMsMin &&
                        f.medianGap <= kPresetMedianGapMsMax;
    // Run times are kept in milliseconds, while the targets are in seconds, hence the factor of
    // 1000.
    const bool runsOk = *shortest >= kPresetRunSMin * 1000.0 && *longest <= kPresetRunSMax * 1000.0;
    std::printf("  all %zu gaps: min %.1f  median %.1f  max %.1f ms  %s\n", allGaps.size(),
                f.minGap, f.medianGap, f.maxGap,
                judgeTiming(QStringLiteral("preset: gaps between lines"), gapsOk));
    std::printf("  %zu runs: %.3f to %.3f s  %s\n", runs.size(), *shortest / 1000.0,
                *longest / 1000.0, judgeTiming(QStringLiteral("preset: run time"), runsOk));
}

} // namespace kestrow::bench
