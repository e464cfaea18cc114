// Prints Kestrow's figures: start-up, receive throughput and reply latency,
// and the preset sequence's pacing on the wire. Run it with `make bench`.
#include "Bench.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    kestrow::bench::runStartup();
    kestrow::bench::runTraffic();
    kestrow::bench::runPreset();
    return 0;
}
