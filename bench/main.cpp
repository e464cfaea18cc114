// Prints Kestrow's figures: start-up, receive throughput and reply latency,
// and the preset sequence's pacing on the wire, each against its target,
// and exits non-zero when one misses or a stream did not arrive whole and
// in order. Run it with `make bench`.
// Naming sections runs only those, for comparing variants of one part
// without waiting for the others: startup, traffic (or one of its parts:
// lines, no-break, random, latency), preset. "quick" runs them short and judges
// only what arrived. The long runs, a day of traffic that takes minutes,
// run only when named: long, or long=N for N MB streams.
#include "Args.h"
#include "Bench.h"
#include "Targets.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    namespace bench = kestrow::bench;
    // The figures are a window's with no display server behind it, wherever
    // the bench runs; the start-up child inherits this.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::strcmp(argv[1], bench::kStartupChildFlag) == 0)
        return bench::startupChild(argc, argv);

    QApplication app(argc, argv);
    // After QApplication has taken its own options out of the list.
    bench::setArguments(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (bench::sectionWanted("startup"))
        bench::runStartup(argv[0]);
    bench::runTraffic();
    if (bench::sectionWanted("preset"))
        bench::runPreset();

    const QStringList& missed = bench::misses();
    if (missed.isEmpty()) {
        std::puts(bench::quickForm() ? "Everything arrived whole and in order."
                                     : "Every figure on target.");
        return 0;
    }
    std::printf("%lld missed:\n", static_cast<long long>(missed.size()));
    for (const QString& what : missed)
        std::printf("  %s\n", qPrintable(what));
    return 1;
}
