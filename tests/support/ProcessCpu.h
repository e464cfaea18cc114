// CPU time this process has used, on all its threads: an error loop shows up
// here even while the test's own thread only waits.
#pragma once

#include <chrono>
#include <ctime>

namespace kestrow::test {

inline std::chrono::nanoseconds processCpuTime()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

} // namespace kestrow::test
