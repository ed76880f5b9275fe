/*
 * Pins down where thread counts come from: the choice between command line, environment and
 * hardware, the CPUs left by a quota or an affinity mask, and the threads that an amount of work
 * justifies. The choice, the quota and the work are tables of plain arguments, so their results do
 * not depend on the machine. The affinity test asks the kernel instead and narrows the calling
 * thread's own mask for a moment.
 */
#include "app/thread_count.h"

#include "simulation/parallel.h"

#include <gtest/gtest.h>

#include <sched.h>

namespace quolantor {
namespace {

TEST(ChooseThreads, CommandLineThenEnvironmentThenHardware) {
    struct Case {
        int Requested;
        const char* Environment;
        unsigned Hardware;
        int Threads;
        bool Warns;
    };
    // A request of 0 means that the command line names no count. The environment may hold 1 to
    // 1024, and the hardware is no upper limit for it: 1024 is taken on 8 threads. A leading blank
    // or a trailing letter spoils the whole value.
    const Case cases[] = {
        {3, "7", 16, 3, false},     // --threads wins over the environment
        {1, nullptr, 16, 1, false}, // the serial run
        {0, "7", 16, 7, false},     // QUOLANTOR_THREADS
        {0, "1", 16, 1, false},      {0, nullptr, 16, 16, false}, // the hardware threads
        {0, nullptr, 0, 1, false},                                // unknown hardware: serial
        {0, "0", 8, 8, true}, // unusable values are named and left aside
        {0, "-2", 8, 8, true},       {0, "4x", 8, 8, true},       {0, "", 8, 8, true},
        {0, " 4", 8, 8, true},       {0, "1025", 8, 8, true},     {0, "99999999999", 8, 8, true},
        {0, "1024", 8, 1024, false},
    };
    for (const Case& c : cases) {
        const ThreadChoice choice = ChooseThreads(c.Requested, c.Environment, c.Hardware);
        EXPECT_EQ(choice.Threads, c.Threads)
            << c.Requested << " " << (c.Environment ? c.Environment : "unset");
        EXPECT_EQ(!choice.Warning.empty(), c.Warns) << (c.Environment ? c.Environment : "unset");
        // The cases that warn have an environment text, which the concatenation below needs: it
        // must not be given a null pointer.
        if (c.Warns) {
            EXPECT_NE(
                choice.Warning.find(std::string("QUOLANTOR_THREADS=\"") + c.Environment + "\""),
                std::string::npos)
                << choice.Warning;
        }
    }
}

TEST(UsableCpus, TheQuotaOfAControlGroupInCpusRoundedUp) {
    // The text is a quota and a period: 150000 / 100000 = 1.5 gives 2 CPUs and 0.5 gives 1. Zero
    // stands for no usable limit, and a huge quotient ends at 1024.
    const struct {
        const char* Text;
        unsigned Cpus;
    } cases[] = {
        {"max 100000\n", 0},
        {"200000 100000\n", 2},
        {"150000 100000", 2},
        {"50000 100000", 1},
        {"-1 100000", 0},
        {"100000 0", 0},
        {"", 0},
        {"lots 100000", 0},
        {"300000", 0},
        {"99999999999999 1", 1024},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CpusOfQuota(c.Text), c.Cpus) << '"' << c.Text << '"';
    }
}

// taskset, or a batch system's binding, leaves the process fewer CPUs than the machine has:
// the default thread count follows the mask.
TEST(UsableCpus, FollowTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const unsigned before = UsableCpus();
    ASSERT_GE(before, 1U);
    // At most, not equal: a quota may leave fewer CPUs than the mask.
    ASSERT_LE(before, static_cast<unsigned>(CPU_COUNT(&all)));
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    int kept = 0;
    // The CPUs are picked from the present mask, since the system may not let the thread run on
    // others.
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &fewer);
            ++kept;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof fewer, &fewer), 0);
    const unsigned bound = UsableCpus();
    // Put back before the comparison, so that later tests run with the full mask whatever comes
    // out.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(bound, std::min(before, static_cast<unsigned>(kept)));
}

// A stage's threads: never more than asked, never fewer than one, and one a
// ThreadWorkSeconds of its work.
TEST(ThreadsForWork, AStageTakesOnlyTheThreadsItsWorkPaysFor) {
    // Work is given in multiples of the constant, and fractions are dropped: 7.5 shares pay for 7
    // threads. 1e300 gives a quotient far beyond an int and must still end at the 4 threads asked
    // for.
    const double w = ThreadWorkSeconds;
    const struct {
        int Threads;
        double Work;
        int Expected;
    } cases[] = {
        {15, 0, 1},    {15, 0.5 * w, 1}, {15, 1.99 * w, 1}, {15, 2 * w, 2}, {15, 7.5 * w, 7},
        {15, 1e3, 15}, {1, 1e3, 1},      {0, 1e3, 1},       {4, 4 * w, 4},  {4, 1e300, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThreadsForWork(c.Threads, c.Work), c.Expected) << c.Threads << " " << c.Work;
    }
}

} // namespace
} // namespace quolantor
