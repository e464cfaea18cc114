// The bench's command line: which sections run, and in which form.
#pragma once

#include <optional>

namespace kestrow::bench {

// Keeps the arguments QApplication has left, for the questions below.
void setArguments(int argc, char* argv[]);

// Whether the command line asked for this section (no names: every one).
bool sectionWanted(const char* name);
// "quick": every section short, streams of a few MB, and only what arrived
// judged (whole, in order, every reply), not how fast.
bool quickForm();
// The long runs, only when named: "long" (2048 MB streams) or "long=N"
// (N MB streams, the rest of the plan scaled to them). nullopt: not asked.
std::optional<int> longRunSize();

} // namespace kestrow::bench
