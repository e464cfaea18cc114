// Sections of the benchmark program. Each prints its own figures to stdout.
#pragma once

namespace kestrow::bench {

// The start-up section runs the window in a child process of this program,
// started with kStartupChildFlag; startupChild() is that child's whole work.
inline constexpr char kStartupChildFlag[] = "--startup-child";
int startupChild(int argc, char* argv[]);

// This process's resident memory, in MiB.
double residentMiB();

void runStartup(const char* self);
void runTraffic();
void runPreset();

} // namespace kestrow::bench
