/*
 * Takes the second field of /proc/self/statm (resident pages) times the page size; if the file
 * will not open or parse, it gives 0.
 */
#include "Bench.h"

#include <cstdio>

#include <unistd.h>

namespace kestrow::bench {

double residentMiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace kestrow::bench
