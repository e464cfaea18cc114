#include "Bench.h"

#include <cstdio>

namespace kestrow::bench {

void runTraffic()
{
    std::puts("Traffic: not measured yet");
}

} // namespace kestrow::bench
