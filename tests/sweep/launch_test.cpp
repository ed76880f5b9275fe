#include "sweep/launch.h"
#include "sweep/plan.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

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

// A job runs in this program only when its first word leads, as the shell would follow it, to
// the quolantor beside this program.
TEST(SweepLaunch, NamesTheProgramOnlyByAPathToIt) {
    test::ScratchFolder dir;
    fs::create_directories(dir.Path / "bin");
    test::WriteTextFile(dir.Path / "bin/quolantor", "");
    test::WriteTextFile(dir.Path / "other", "");
    fs::create_symlink(dir.Path / "bin/quolantor", dir.Path / "link");
    const fs::path own = fs::canonical(dir.Path / "bin/quolantor");
    const std::string d = dir.Path.string();
    const std::pair<std::string, bool> cases[] = {
        {d + "/bin/quolantor", true},
        {d + "/link", true},
        {d + "/bin/../bin/quolantor", true},
        {d + "/other", false},
        {d + "/missing", false},
        {"quolantor", false},                 // a name the shell looks up in the PATH
        {"A=" + d + "/bin/quolantor", false}, // an assignment to the shell
    };
    for (const auto& [program, expected] : cases) {
        EXPECT_EQ(NamesProgram({program, "c.txt"}, own), expected) << program;
    }
    EXPECT_FALSE(NamesProgram({d + "/bin/quolantor"}, fs::path()));
}

// The default batch size: the jobs fill their rounds of one a thread, so that no thread idles
// through a last round of a few jobs, and a job does several cases when there are many.
TEST(SweepLaunch, DefaultBatchesFillTheirRounds) {
    const struct {
        int Cases, Threads, PerJob;
    } cases[] = {
        {200, 15, 7},  // 29 jobs, two rounds (of 4 a job: 50 jobs, the fourth round a third full)
        {1000, 15, 7}, // 143 jobs, ten rounds, the last one half full
        {200, 2, 8},   // 25 jobs in 13 rounds: the longest jobs
        {16, 15, 2},   // 8 jobs in one round, rather than a second round for one case
        {3, 15, 1},    {1, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DefaultCasesPerJob(c.Cases, c.Threads), c.PerJob)
            << c.Cases << " cases on " << c.Threads;
    }
    for (const int count : {1, 29, 31, 5000}) {
        EXPECT_GE(DefaultCasesPerJob(count, 64), 1);
        EXPECT_LE(DefaultCasesPerJob(count, 64), 8);
    }
}

} // namespace
} // namespace quolantor::sweep
