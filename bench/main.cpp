// Prints Kestrow's figures: start-up, receive throughput and reply latency,
// and the preset sequence's pacing on the wire. Run it with `make bench`.
// Naming sections runs only those, for comparing variants of one part
// without waiting for the others: startup, traffic (or one of its parts:
// lines, no-break, latency), preset. The long runs, a day of traffic that
// takes minutes, run only when named: long, or long=N for N MB streams.
#include "Bench.h"

#include <QApplication>
#include <QByteArray>

#include <cstdio>
#include <cstring>

namespace {
int g_argc = 0;
char** g_argv = nullptr;
} // namespace

bool kestrow::bench::sectionWanted(const char* name)
{
    if (g_argc < 2)
        return true;
    for (int i = 1; i < g_argc; ++i)
        if (std::strcmp(g_argv[i], name) == 0)
            return true;
    return false;
}

std::optional<int> kestrow::bench::longRunSize()
{
    for (int i = 1; i < g_argc; ++i) {
        const QByteArray arg(g_argv[i]);
        if (arg == "long")
            return 0;
        if (arg.startsWith("long="))
            return arg.mid(5).toInt();
    }
    return std::nullopt;
}

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], kestrow::bench::kStartupChildFlag) == 0)
        return kestrow::bench::startupChild(argc, argv);

    QApplication app(argc, argv);
    // After QApplication has taken its own options out of the list.
    g_argc = argc;
    g_argv = argv;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    using kestrow::bench::sectionWanted;
    if (sectionWanted("startup"))
        kestrow::bench::runStartup(argv[0]);
    kestrow::bench::runTraffic();
    if (sectionWanted("preset"))
        kestrow::bench::runPreset();
    return 0;
}
