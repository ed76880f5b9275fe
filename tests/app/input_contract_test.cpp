// The input contract as a user meets it through the built program: values the model computes
// run (with a warning where they are outside the physical range), inputs that cannot serve are
// refused before any computation, and the result files come as a whole set or not at all.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

namespace quolantor {
namespace {

using test::ControlFileText;
using test::ReadTextFile;
using test::RunBinary;
using test::RunResult;
using test::ScratchFolder;
using test::WriteTextFile;

namespace fs = std::filesystem;

const std::string ControlName = "quolantorcontrol.txt";
const std::string Letters = "TLDP";

std::string NameOf(char letter, const std::string& number) {
    return std::string(1, letter) + number + (letter == 'L' ? ".txt" : ".xl");
}

int LineCount(const std::string& text) {
    int lines = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;
         at = text.find("\r\n", at + 2)) {
        ++lines;
    }
    return lines;
}

// What is wrong with the result set of a finished run in folder, or "" when every file is
// complete (every line ended, the line count of its layout) and holds only finite numbers.
std::string ResultSetProblems(const fs::path& folder, const std::string& number, int intervals,
                              int fractions) {
    const int expected[] = {intervals + 2, 1, fractions + 1, intervals / 4 + intervals + 2};
    std::ostringstream problems;
    for (int i = 0; i < 4; ++i) {
        const std::string name = NameOf(Letters[static_cast<std::size_t>(i)], number);
        const std::string text = ReadTextFile(folder / name);
        if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) {
            problems << name << " does not end with a line end; ";
        }
        if (LineCount(text) != expected[i]) {
            problems << name << " has " << LineCount(text) << " lines, not " << expected[i] << "; ";
        }
        for (const char* bad : {"nan", "NaN", "inf", "E+308"}) {
            if (text.find(bad) != std::string::npos) {
                problems << name << " holds " << bad << "; ";
            }
        }
    }
    return problems.str();
}

// The clean-air event: no background aerosol at all. The model's diameter profile has its
// own floor, the concentration is 0, so the run has no background sink; nothing is said.
TEST(InputContract, TheCleanAirEventRuns) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / ControlName,
                  ControlFileText({{40, "0"},
                                   {41, "0"},
                                   {42, "0"},
                                   {43, "0"},
                                   {44, "0"},
                                   {45, "0"},
                                   {84, "14"}, // charge per background particle: a label
                                   {98, "none"}}));
    const RunResult r = RunBinary({}, dir.Path, "7\n\n");
    EXPECT_EQ(r.ExitStatus, 0) << r.Out;
    EXPECT_EQ(r.Err, "");
    EXPECT_NE(r.Out.find("Files T007 L007 D007 P007 are successfully saved."), std::string::npos);
    EXPECT_EQ(ResultSetProblems(dir.Path, "007", 6, 10), "");
    // The background columns: no charge per particle (the label), no sink.
    const std::string t = ReadTextFile(dir.Path / "T007.xl");
    std::istringstream rows(t);
    std::string header;
    std::getline(rows, header);
    EXPECT_NE(header.find("\tL84"), std::string::npos);
    std::string row;
    std::getline(rows, row);
    EXPECT_NE(row.find("\tnone"), std::string::npos) << row;
}

// Values outside the physical range that the model computes: each case runs to its result
// files and says so in one line per value on standard error.
TEST(InputContract, ValuesTheModelComputesRunWithAWarning) {
    struct Case {
        std::map<int, std::string> Overrides;
        std::vector<int> WarnedLines;
    };
    const Case cases[] = {
        {{{6, "-1/2"}}, {6}},
        {{{14, "-0.01"}}, {14}},
        {{{17, "-1"}}, {17}},
        {{{23, "-0.05"}}, {23}},
        {{{35, "-1"}, {39, "-1"}}, {35, 39}},
        {{{39, "0"}}, {}}, // exponent 0: vapour 2 never condenses, nothing to warn of
        {{{11, "-1e-8"}}, {11}},
        {{{95, "0.8"}}, {95}},
        {{{40, "-100"}, {43, "-10"}}, {40, 43}},
        {{{53, "3"}, {54, "3"}}, {54}},
        {{{59, "-60"}}, {59}},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        WriteTextFile(dir.Path / ControlName, ControlFileText(c.Overrides));
        const RunResult r = RunBinary({}, dir.Path, "7\n\n");
        const std::string what = "case of line " + std::to_string(c.Overrides.begin()->first);
        EXPECT_EQ(r.ExitStatus, 0) << what << "\n" << r.Out << r.Err;
        EXPECT_EQ(ResultSetProblems(dir.Path, "007", 6, 10), "") << what;
        std::string warnings;
        for (int line : c.WarnedLines) {
            warnings += "Control line " + std::to_string(line) + " is outside the physical range";
        }
        std::string seen;
        std::istringstream err(r.Err);
        for (std::string line; std::getline(err, line);) {
            seen += line.substr(0, line.find(':'));
        }
        EXPECT_EQ(seen, warnings) << what << "\n" << r.Err;
    }
}

const std::string Banner = "Quolantor KQ20060912 revised KQ20110315\n";

// Inputs that are no regular files: each ends at once with its message, no file is written.
TEST(InputContract, PipesDevicesAndDanglingNamesEndTheRunAtOnce) {
    {
        ScratchFolder dir;
        ASSERT_EQ(mkfifo((dir.Path / ControlName).c_str(), 0600), 0);
        const RunResult r = RunBinary({}, dir.Path, "\n", 20);
        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_EQ(r.Out, Banner + "\nControl file " + (dir.Path / ControlName).string() +
                             " is a named pipe, not a regular file, press ENTER for escape!\n");
    }
    {
        ScratchFolder dir;
        WriteTextFile(dir.Path / ControlName, ControlFileText());
        fs::create_symlink("/dev/zero", dir.Path / "quolantorgrowthtable.txt");
        const RunResult r = RunBinary({}, dir.Path, "7\n\n", 20);
        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_EQ(r.Out, Banner + "\n" + (dir.Path / "quolantorgrowthtable.txt").string() +
                             " is a device, not a regular file!\nPress ENTER for escape!\n");
        EXPECT_FALSE(fs::exists(dir.Path / "T007.xl"));
    }
    {
        // A link left behind after its table was moved away: the run must not use the vapour
        // models in its place.
        ScratchFolder dir;
        WriteTextFile(dir.Path / ControlName, ControlFileText());
        fs::create_symlink(dir.Path / "moved-away.txt", dir.Path / "quolantorgrowthtable.txt");
        const RunResult r = RunBinary({}, dir.Path, "7\n\n", 20);
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_EQ(r.Out, Banner);
        EXPECT_EQ(r.Err, "Quolantor fault: " + (dir.Path / "quolantorgrowthtable.txt").string() +
                             " cannot be read: a symbolic link to nothing\n");
        EXPECT_FALSE(fs::exists(dir.Path / "T007.xl"));
    }
}

} // namespace
} // namespace quolantor
