// Thread pools follow the CPUs the process may use, not the machine's count.
#include "usable_cpus.h"

#include <gtest/gtest.h>

#include <sched.h>

TEST(UsableCpus, followsTheAffinityMask)
{
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(usableCpus(), static_cast<unsigned>(CPU_COUNT(&original)));

    int first = 0;
    while (!CPU_ISSET(first, &original))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usableCpus(), 1u);
    ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
}
