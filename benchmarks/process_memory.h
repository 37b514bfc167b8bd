#pragma once

// This process's resident size, read from /proc/self, for the benchmarks that report what a run adds.

#include <cstdio>
#include <cstdlib>
#include <cstring>

// A "KiB" field of /proc/self/status ("VmRSS:", "VmHWM:"); 0 when it cannot be read.
inline long statusKiB(const char *field)
{
    long value = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t length = std::strlen(field);
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, field, length) == 0) {
                value = std::atol(line + length);
                break;
            }
        }
        std::fclose(f);
    }
    return value;
}

// Sets the peak resident size back to the present one: a later VmHWM is the peak of what came since.
inline bool resetPeak()
{
    FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}
