/*
 * Measures start-up by relaunching this program's own binary with the start-up flag; the child
 * shows the main window, stamps its first paint and, one second later, prints that stamp and its
 * resident memory. Both processes read CLOCK_MONOTONIC, so the parent can subtract its own launch
 * stamp from the child's paint stamp. Runs are repeated ten times, or once in the quick form, and
 * the medians are judged.
 */
#include "Args.h"
#include "Bench.h"
#include "Targets.h"

#include "window/frmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace kestrow::bench {

namespace {

constexpr int kRuns = 10;
constexpr std::chrono::milliseconds kIdleSettle{1000};

qint64 monotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds are folded into one count of nanoseconds, which both processes can
    // compare.
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Stops the clock at the window's first paint: that is when a user sees it.
class FirstPaint : public QObject
{
public:
    qint64 at = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the first paint is kept; later repaints leave the stamp alone.
        if (event->type() == QEvent::Paint && at == 0)
            at = monotonicNs();
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int startupChild(int argc, char* argv[])
{
    QApplication app(argc, argv);
    FirstPaint firstPaint;
    frmMain window;
    window.installEventFilter(&firstPaint);
    window.show();
    // Memory is read after a second of idling, not at first paint, so that it reflects the window
    // at rest.
    QTimer::singleShot(kIdleSettle, &app, [&] {
        std::printf("%lld %.3f\n", static_cast<long long>(firstPaint.at), residentMiB());
        QApplication::quit();
    });
    return QApplication::exec();
}

void runStartup(const char* self)
{
    std::vector<double> startMs;
    std::vector<double> rssMiB;
    const int runs = quickForm() ? 1 : kRuns;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        const qint64 launched = monotonicNs();
        child.start(QString::fromLocal8Bit(self), {QString::fromLatin1(kStartupChildFlag)});
        // A child that has not ended within 30 s is skipped and counts as one window not shown.
        if (!child.waitForFinished(30'000))
            continue;
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        // A zero stamp means the window never painted, so the run is dropped.
        if (fields.size() != 2 || fields[0].toLongLong() == 0)
            continue;
        startMs.push_back(double(fields[0].toLongLong() - launched) / 1e6);
        rssMiB.push_back(fields[1].toDouble());
    }
    std::printf("Start-up: %zu of %d windows shown %s\n", startMs.size(), runs,
                judgeIntegrity(QStringLiteral("start-up: every window shows"),
                               startMs.size() == std::size_t(runs)));
    if (startMs.empty())
        return;
    std::sort(startMs.begin(), startMs.end());
    // Each list is sorted on its own, so the two medians may come from different runs.
    std::sort(rssMiB.begin(), rssMiB.end());
    // With ten entries, index 5 is the upper of the two middle values; no average is taken here.
    const double medianMs = startMs[startMs.size() / 2];
    const double medianMiB = rssMiB[rssMiB.size() / 2];
    std::printf("Start-up to first shown window (offscreen): median %.1f ms, "
                "min %.1f ms, max %.1f ms (target <= %.0f ms) %s\n",
                medianMs, startMs.front(), startMs.back(), kStartupMsMax,
                judgeTiming(QStringLiteral("start-up median"), medianMs <= kStartupMsMax));
    std::printf("Resident memory at idle: median %.1f MiB (target <= %.0f MiB) %s\n", medianMiB,
                kIdleMiBMax,
                judgeTiming(QStringLiteral("resident memory at idle"), medianMiB <= kIdleMiBMax));
}

} // namespace kestrow::bench
