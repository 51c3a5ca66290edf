// Thread counts follow the CPUs the process may use, not the machine's.
#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

#include "platform/process/cpu_count.h"

namespace tolvane::platform {
namespace {

TEST(CpuCount, FollowsTheAffinityMask) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(usable_cpu_count(), static_cast<unsigned>(CPU_COUNT(&allowed)));

    // A thread held to one CPU sees one.
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    unsigned seen = 0;
    std::thread held([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) seen = usable_cpu_count();
    });
    held.join();
    EXPECT_EQ(seen, 1u);
}

}  // namespace
}  // namespace tolvane::platform
