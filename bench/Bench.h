// Sections of the benchmark program. Each prints its own figures to stdout.
#pragma once

#include <optional>

namespace kestrow::bench {

// The start-up section runs the window in a child process of this program,
// started with kStartupChildFlag; startupChild() is that child's whole work.
inline constexpr char kStartupChildFlag[] = "--startup-child";
int startupChild(int argc, char* argv[]);

// Whether the command line asked for this section (no names: every one).
bool sectionWanted(const char* name);
// The long runs, only when named: "long" (2048 MB streams) or "long=N"
// (N MB streams, the rest of the plan scaled to them). nullopt: not asked.
std::optional<int> longRunSize();

// This process's resident memory, in MiB.
double residentMiB();

void runStartup(const char* self);
void runTraffic();
void runPreset();

} // namespace kestrow::bench
