#pragma once
// What a process holds, for benchmarks that follow memory across repeated
// work: malloc's own count of the heap in use (in-process; call
// malloc_trim(0) first so that freed pages do not blur the resident figure)
// and the resident memory of the whole process.

#include <malloc.h>

#include <fstream>
#include <string>

namespace zkbench {

// Bytes malloc has handed out and not had back, over every arena.
inline double heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// Resident memory of the process (VmRSS).
inline double residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024.0;
        }
        status.ignore(4096, '\n');
    }
    return 0.0;
}

} // namespace zkbench
