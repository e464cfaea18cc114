// Sections of the benchmark program. Each prints its own figures to stdout.
#pragma once

namespace kestrow::bench {

void runStartup();
void runTraffic();
void runPreset();

} // namespace kestrow::bench
