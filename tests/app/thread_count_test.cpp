#include "app/thread_count.h"

#include <gtest/gtest.h>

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
        if (c.Warns) {
            EXPECT_NE(
                choice.Warning.find(std::string("QUOLANTOR_THREADS=\"") + c.Environment + "\""),
                std::string::npos)
                << choice.Warning;
        }
    }
}

} // namespace
} // namespace quolantor
