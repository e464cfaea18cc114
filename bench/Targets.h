// What the bench holds its figures to, and the verdicts it has given. The
// program exits non-zero when any figure missed: `make bench` fails then.
//
// The limits are the README's targets, each well clear of what the
// development machine measures, so a busy neighbour does not trip them.
// A timing figure is judged only in the full form; the quick form streams
// too little for timing to mean anything and runs beside the test suite.
// What arrived is judged in every form: a stream taken whole and in order,
// the box ending with its end, one reply per connect report, the preset
// on the wire as the window holds it.
#pragma once

#include <QString>
#include <QStringList>

namespace kestrow::bench {

// Start-up: median to the first shown window; resident memory at idle.
inline constexpr double kStartupMsMax = 200.0;
inline constexpr double kIdleMiBMax = 64.0;
// Lines of text: throughput and the window thread's CPU per MB.
inline constexpr double kLinesMBpsMin = 20.0;
inline constexpr double kLinesCpuPerMBMax = 0.05;
// No line break at all: 2 MB in under a second. Its cost per MB is judged
// from runs this long on, and sits just above what laying out every
// character once costs (docs/output-box.md): Qt's text shaping alone
// takes most of it.
inline constexpr double kNoBreakMBpsMin = 2.0;
inline constexpr double kNoBreakCpuPerMBMax = 0.30;
inline constexpr int kNoBreakCostFromMB = 8;
// Every byte value alike: lines of hex about a hundred bytes long. Most of
// it is never laid out, as with lines, but each byte shows as up to four
// characters.
inline constexpr double kRandomMBpsMin = 10.0;
inline constexpr double kRandomCpuPerMBMax = 0.1;
// Runs of 8 MB and more: the median MB's cost in the last quarter over
// that in the first. A cost that grows with what the box holds gives
// several times that; a busy machine gives up to about 1.5.
inline constexpr double kCostGrowthMax = 2.0;
// Runs of 4 MB and more: memory growth per MB over the last three quarters.
inline constexpr double kMiBPerMBMax = 4.0;
// Connect report to identification word at the far end: the median.
inline constexpr double kReplyMedianUsMax = 1000.0;
// The preset on the wire. A pause is never shorter than 100 ms, but the far
// end stamps a line when its reader wakes, so a gap can read a little short
// after a late stamp; the run itself is never shorter than its 22 pauses.
inline constexpr double kPresetGapMsMin = 90.0;
inline constexpr double kPresetGapMsMax = 150.0;
inline constexpr double kPresetMedianGapMsMin = 100.0;
inline constexpr double kPresetMedianGapMsMax = 105.0;
inline constexpr double kPresetRunSMin = 2.2;
inline constexpr double kPresetRunSMax = 2.5;
// The long runs: lines at both ends, the last window's cost over the first,
// and resident memory at the end.
inline constexpr double kLongLinesMBpsMin = 40.0;
inline constexpr double kLongCostGrowthMax = 1.15;
inline constexpr double kLongMiBMax = 200.0;

// The tag printed after a timing figure: on target, OFF TARGET (counted as a
// miss under `what`), or not judged in the quick form.
const char* judgeTiming(const QString& what, bool ok);
// The same for what arrived; judged in every form.
const char* judgeIntegrity(const QString& what, bool ok);
// Every miss so far, in the order they came.
const QStringList& misses();

} // namespace kestrow::bench
