// Prints Kestrow's figures: start-up, receive throughput and reply latency,
// and the preset sequence's pacing on the wire. Run it with `make bench`.
#include "Bench.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], kestrow::bench::kStartupChildFlag) == 0)
        return kestrow::bench::startupChild(argc, argv);

    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    kestrow::bench::runStartup(argv[0]);
    kestrow::bench::runTraffic();
    kestrow::bench::runPreset();
    return 0;
}
