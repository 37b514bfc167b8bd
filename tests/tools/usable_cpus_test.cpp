// Thread pools follow the CPUs the process may use, not the machine's count.
#include "utils/work_pool.h"

#include "cpu_sets.h"

#include <gtest/gtest.h>

#include <sched.h>

TEST(UsableCpus, followsTheAffinityMask)
{
    const CpuSets cpus;
    ASSERT_TRUE(cpus.ok);
    EXPECT_EQ(usableCpus(), static_cast<unsigned>(CPU_COUNT(&cpus.all)));
    ASSERT_EQ(::sched_setaffinity(0, sizeof cpus.first, &cpus.first), 0);
    EXPECT_EQ(usableCpus(), 1u);
    ASSERT_EQ(::sched_setaffinity(0, sizeof cpus.all, &cpus.all), 0);
}
