// Stream threads of every instance keep to one CPU that each picks alike from the CPUs it may use: the
// highest. A thread restricted to some CPUs picks among those, and the threads it starts keep to its CPU.

#include <plugin-core/core/SharedCpu.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <initializer_list>
#include <thread>
#include <vector>

namespace brisel {
namespace {

cpu_set_t setOf(std::initializer_list<int> cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus)
        CPU_SET(cpu, &set);
    return set;
}

std::vector<int> callingThreadCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::pthread_getaffinity_np(::pthread_self(), sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

TEST(SharedCpu, TheHighestCpuOfASetIsPickedAndAnEmptySetHasNone) {
    const struct {
        cpu_set_t set;
        int highest;
    } cases[] = {
        { setOf({}), -1 },
        { setOf({ 0 }), 0 },
        { setOf({ 0, 3 }), 3 },
        { setOf({ 6, 2, 5 }), 6 },
        { setOf({ 1, CPU_SETSIZE - 1 }), CPU_SETSIZE - 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(highestCpu(c.set), c.highest) << c.highest;
}

TEST(SharedCpu, AThreadKeepsToTheHighestOfItsOwnCpusAndTheThreadsItStartsFollow) {
    const std::vector<int> process = callingThreadCpus();
    if (process.size() < 3)
        GTEST_SKIP() << "this test needs three CPUs to choose from";
    // The lowest and a middle one: the process's highest CPU is not among them.
    const int low = process.front(), middle = process[process.size() / 2];
    std::vector<int> own, started;
    bool kept = false;
    std::thread([&] {
        const cpu_set_t restricted = setOf({ low, middle });
        ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof restricted, &restricted), 0);
        kept = keepCallingThreadOnSharedCpu();
        own = callingThreadCpus();
        std::thread([&] { started = callingThreadCpus(); }).join();
    }).join();
    EXPECT_TRUE(kept);
    EXPECT_EQ(own, std::vector<int> { middle });
    EXPECT_EQ(started, std::vector<int> { middle });
}

} // namespace
} // namespace brisel
