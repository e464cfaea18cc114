#include "Bench.h"

#include <cstdio>

namespace kestrow::bench {

void runPreset()
{
    std::puts("Preset: not measured yet");
}

} // namespace kestrow::bench
