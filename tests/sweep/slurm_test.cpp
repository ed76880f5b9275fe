#include "sweep/slurm.h"

#include <gtest/gtest.h>

namespace quolantor::sweep {
namespace {

// By default a task runs at least a minute of cases, or the tasks are no more than the array
// limit, whichever takes fewer cases a task.
TEST(SweepSlurm, DefaultCasesPerTask) {
    const struct {
        int Cases;
        double CaseSeconds;
        int ArrayLimit;
        int PerTask;
    } cases[] = {
        {100, 0.5, 0, 100},                    // 120 cases would make a minute: all 100 in one task
        {1000, 0.5, 0, 120},  {1000, 7, 0, 9}, // 9 x 7 s = 63 s
        {1000, 60, 0, 1},                      // a case of a minute is a task of its own
        {1000, 600, 0, 1},                     // so is a longer one
        {1000, 0.5, 50, 20}, // 50 tasks of 20 cases all run at once, before a minute is reached
        {1000, 0.5, 2000, 1}, {1000, 0, 0, 1000}, // no estimate: as few tasks as the limit allows
        {1000, 0, 10, 100},   {0, 1, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DefaultCasesPerTask(c.Cases, c.CaseSeconds, c.ArrayLimit), c.PerTask)
            << c.Cases << " cases of " << c.CaseSeconds << " s, limit " << c.ArrayLimit;
    }
}

// Array indices stay below MaxArraySize; the arrays cover the tasks once, in order.
TEST(SweepSlurm, ArraysStayBelowTheMaxArraySize) {
    const struct {
        int Cases, PerTask, MaxArraySize;
        std::vector<std::pair<int, int>> Arrays; // offset, tasks
    } cases[] = {
        {1000, 1, 1001, {{0, 1000}}},
        {1001, 1, 1001, {{0, 1000}, {1000, 1}}},
        {2500, 1, 1001, {{0, 1000}, {1000, 1000}, {2000, 500}}},
        {2500, 3, 1001, {{0, 834}}},
        {5, 2, 3, {{0, 2}, {2, 1}}},
        {1, 1, 2, {{0, 1}}},
    };
    for (const auto& c : cases) {
        const SlurmLayout layout = LayOutArrays(c.Cases, c.PerTask, c.MaxArraySize);
        std::vector<std::pair<int, int>> arrays;
        for (const SlurmArray& a : layout.Arrays) {
            arrays.emplace_back(a.Offset, a.Tasks);
            EXPECT_LT(a.Tasks, c.MaxArraySize);
        }
        EXPECT_EQ(arrays, c.Arrays) << c.Cases << " cases, " << c.PerTask << " a task";
    }
}

// The values of the #SBATCH lines are of sbatch's forms; anything else, a blank or a line
// break above all, is refused.
TEST(SweepSlurm, SbatchValuesOfSbatchsForms) {
    for (const char* time : {"30", "30:00", "2:30:00", "1-0", "1-12:00", "1-12:00:00"}) {
        EXPECT_EQ(TimeProblem(time), "") << time;
    }
    for (const char* time : {"", "1h", "2:30:00:00", "30 ", "1-", "1\n#SBATCH x"}) {
        EXPECT_NE(TimeProblem(time), "") << time;
    }
    for (const char* mem : {"500", "500M", "4G", "1T"}) {
        EXPECT_EQ(MemoryProblem(mem), "") << mem;
    }
    for (const char* mem : {"", "0", "4GB", "-1", "4 G"}) {
        EXPECT_NE(MemoryProblem(mem), "") << mem;
    }
    for (const char* name : {"short", "gpu-a100", "short,long", "proj_12.x"}) {
        EXPECT_EQ(NameListProblem(name), "") << name;
    }
    for (const char* name : {"", "a b", "a;b", "a,", "x\ny"}) {
        EXPECT_NE(NameListProblem(name), "") << name;
    }
}

} // namespace
} // namespace quolantor::sweep
