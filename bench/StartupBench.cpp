#include "Bench.h"

#include <cstdio>

namespace kestrow::bench {

void runStartup()
{
    std::puts("Startup: not measured yet");
}

} // namespace kestrow::bench
