#include "sweep/launch.h"
#include "sweep/plan.h"

#include "simulation/parallel.h"
#include "simulation/usable_cpus.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace quolantor::sweep {
namespace {

namespace fs = std::filesystem;

// The words a POSIX shell makes of the line, each in brackets: the reference the plain words
// of the line must agree with.
std::string ShellWords(const std::string& line) {
    test::ScratchFolder dir;
    const test::RunResult r =
        test::RunProgram("/bin/sh", {"-c", "printf '[%s]' " + line}, dir.Path, "");
    EXPECT_EQ(r.ExitStatus, 0) << line << r.Err;
    return r.Out;
}

// Lines in the planner's own quoting are taken apart into the words the shell would pass on;
// every other line is left to the shell.
TEST(SweepLaunch, PlainWordsAreTheShellsWords) {
    const std::vector<std::string> tricky = {
        "/a/b-c_d.txt", "it's", "a b", "",  "'",  "''",   "$(x)", "`x`", "\"q\"",
        "back\\slash",  "a;b",  "*",   "~", "#x", "x  y", "%s",   "=",   "--number"};
    std::vector<std::string> lines = {
        CaseCommand({.Program = "/opt/my q/quolantor", .Netcdf = true}, "/s/it's/c.txt"),
        "/q/quolantor   --batch  x  ", "/q/quolantor a'b'c\\'d"};
    for (const std::string& w : tricky) {
        lines.push_back("/q/quolantor " + ShellQuote(w) + " " + ShellQuote(w + w));
    }
    for (const std::string& line : lines) {
        const auto words = PlainCommandWords(line);
        ASSERT_TRUE(words.has_value()) << line;
        std::string bracketed;
        for (const std::string& word : *words) {
            bracketed += "[" + word + "]";
        }
        EXPECT_EQ(bracketed, ShellWords(line)) << line;
    }
    EXPECT_EQ(
        PlainCommandWords(lines[0]),
        (std::vector<std::string>{"/opt/my q/quolantor", "--batch", "--number", "1", "--overwrite",
                                  "--quiet", "--threads", "1", "--netcdf", "/s/it's/c.txt"}));

    for (const char* line :
         {"", "   ", "/q/quolantor \"/s/c.txt\"", "/q/quolantor $HOME/c.txt", "/q/quolantor 'c.txt",
          "/q/quolantor c.txt >log", "/q/quolantor c.txt; rm x", "/q/quolantor\tc.txt",
          "/q/quolantor c.txt\r", "/q/quolantor *.txt", "/q/quolantor ~/c.txt", "/q/quolantor a\\b",
          "/q/quolantor c.txt # note", "cd /s && /q/quolantor c.txt"}) {
        EXPECT_FALSE(PlainCommandWords(line).has_value()) << line;
    }
}

// Workers on several threads take every case of the queue exactly once, in ascending order
// each; a closed queue, or one never opened, gives none.
TEST(SweepLaunch, TheQueueHandsOutEveryCaseOnce) {
    test::ScratchFolder dir;
    constexpr int Cases = 400;
    EXPECT_EQ(TakeNextCase(dir.Path, Cases), 0);
    OpenQueue(dir.Path);
    constexpr int Workers = 6;
    std::vector<std::vector<int>> taken(Workers);
    ParallelFor(Workers, 0, Workers, [&](int32_t w, int) {
        for (int i = TakeNextCase(dir.Path, Cases); i > 0; i = TakeNextCase(dir.Path, Cases)) {
            taken[static_cast<std::size_t>(w)].push_back(i);
        }
    });
    std::vector<int> all;
    for (const std::vector<int>& mine : taken) {
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<int> expected(Cases);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(all, expected);

    OpenQueue(dir.Path); // a rerun's queue holds every case again
    EXPECT_EQ(TakeNextCase(dir.Path, Cases), 1);
    CloseQueue(dir.Path, Cases);
    EXPECT_EQ(TakeNextCase(dir.Path, Cases), 0);
}

// One worker a slot: --jobs (or the usable CPUs) on each machine, a login file's own counts,
// never more workers than cases.
TEST(SweepLaunch, OneWorkerASlot) {
    test::ScratchFolder dir;
    const fs::path logins = dir.Path / "logins";
    test::WriteTextFile(logins, "# the machines\n4/node1\n:\n\n  2/ssh -p 2222 node2\nnode3\n");
    const struct {
        int Jobs;
        bool LoginFile;
        int Cases, Workers;
    } cases[] = {
        {3, false, 200, 3}, {3, false, 2, 2}, {3, true, 200, 4 + 3 + 2 + 3},
        {1, true, 5, 5},    {1, true, 1, 1},  {16, false, 0, 1},
    };
    for (const auto& c : cases) {
        LaunchOptions options;
        options.Jobs = c.Jobs;
        options.SshLoginFile = c.LoginFile ? logins.string() : "";
        EXPECT_EQ(WorkerCount(options, c.Cases), c.Workers)
            << c.Jobs << " jobs, " << c.Cases << " cases";
    }
    LaunchOptions usable; // the default: one worker a usable CPU
    EXPECT_EQ(WorkerCount(usable, 100000), std::max(1, static_cast<int>(UsableCpus())));
}

} // namespace
} // namespace quolantor::sweep
