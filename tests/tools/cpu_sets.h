#pragma once

#include <sched.h>

// The CPUs this process may use now, and a set of the first of them alone, to run a case on one
// core; every CPU is given back when it goes, also after a failed assertion.
struct CpuSets {
    cpu_set_t all;
    cpu_set_t first;
    bool ok = false;

    CpuSets()
    {
        CPU_ZERO(&all);
        CPU_ZERO(&first);
        if (::sched_getaffinity(0, sizeof all, &all) != 0)
            return;
        int cpu = 0;
        while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &all))
            ++cpu;
        CPU_SET(cpu, &first);
        ok = true;
    }
    ~CpuSets()
    {
        if (ok)
            ::sched_setaffinity(0, sizeof all, &all);
    }
    CpuSets(const CpuSets &) = delete;
    CpuSets &operator=(const CpuSets &) = delete;
};
