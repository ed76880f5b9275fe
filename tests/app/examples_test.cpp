// The example control files run through the whole evolution with its progress rows.
#include "app/console.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quolantor {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string Repeat(std::string_view mark, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        s += mark;
    }
    return s;
}

struct ExampleRun {
    test::RunResult Result;
    std::vector<std::string> Out;
    std::string TFile;
    explicit ExampleRun(const std::string& example) {
        test::ScratchFolder dir;
        // The control file and, where the example has one, its growth table.
        for (const char* name : {"quolantorcontrol.txt", "quolantorgrowthtable.txt"}) {
            const std::string text =
                test::ReadTextFile(test::SourceDir + "/examples/" + example + "/" + name);
            if (!text.empty()) {
                test::WriteTextFile(dir.Path / name, text);
            }
        }
        Result = test::RunBinary({}, dir.Path, "7\n\n");
        Out = Lines(Result.Out);
        TFile = test::ReadTextFile(dir.Path / "T007.xl");
        DFile = test::ReadTextFile(dir.Path / "D007.xl");
        LFile = test::ReadTextFile(dir.Path / "L007.txt");
    }
    std::string DFile;
    std::string LFile;
    // The index of the ruler line, or Out.size() when there is none.
    std::size_t Ruler() const {
        for (std::size_t i = 0; i < Out.size(); ++i) {
            if (!Out[i].empty() && Out[i].find_first_not_of('_') == std::string::npos) {
                return i;
            }
        }
        return Out.size();
    }
};

// Twelve hours recorded every 10 minutes: 72 intervals, a mark for each of the 73 time points.
const std::string Digits = [] {
    std::string s;
    for (int i = 0; i <= 72; ++i) {
        s += static_cast<char>('0' + i % 10);
    }
    return s;
}();

TEST(Examples, BasicEventRunsWithItsProgressRows) {
    ExampleRun run("basic");
    ASSERT_EQ(run.Result.ExitStatus, 0) << run.Result.Out << run.Result.Err;
    const std::size_t r = run.Ruler();
    ASSERT_LT(r + 5, run.Out.size()) << run.Result.Out;
    EXPECT_EQ(run.Out[r + 1], Repeat(LightShadeMark, 73));
    EXPECT_EQ(run.Out[r + 2], Repeat(MediumShadeMark, 73));
    EXPECT_EQ(run.Out[r + 3], Digits);
    EXPECT_EQ(run.Out[r + 4], ""); // no drift: an empty drift-table row
    EXPECT_FALSE(run.TFile.empty());
    EXPECT_EQ(run.TFile.find("nan"), std::string::npos);
    EXPECT_EQ(run.TFile.find("inf"), std::string::npos);
}

TEST(Examples, DriftEventRunsWithItsProgressRowsAndChangesTheRecords) {
    ExampleRun drift("drift");
    ASSERT_EQ(drift.Result.ExitStatus, 0) << drift.Result.Out << drift.Result.Err;
    const std::size_t r = drift.Ruler();
    ASSERT_LT(r + 5, drift.Out.size()) << drift.Result.Out;
    EXPECT_EQ(drift.Out[r + 1], Repeat(LightShadeMark, 73));
    EXPECT_EQ(drift.Out[r + 2], Repeat(MediumShadeMark, 73));
    EXPECT_EQ(drift.Out[r + 3], Digits); // time point 0 alone drifts from the start
    EXPECT_EQ(drift.Out[r + 4], Repeat(DoubleLineMark, 73));
    EXPECT_EQ(drift.Out[r + 5], Digits);
    EXPECT_EQ(drift.TFile.find("nan"), std::string::npos);
    EXPECT_EQ(drift.TFile.find("inf"), std::string::npos);
    // The same event without the drift: the collectors and the drift's own members change
    // what is recorded.
    ExampleRun basic("basic");
    ASSERT_FALSE(basic.TFile.empty());
    EXPECT_NE(drift.TFile, basic.TFile);
}

TEST(Examples, GrowthTableEventUsesTheTableAndTheMobilityLayout) {
    ExampleRun run("growth-table");
    ASSERT_EQ(run.Result.ExitStatus, 0) << run.Result.Out << run.Result.Err;
    EXPECT_NE(run.Result.Out.find("\nquolantorgrowthtable loaded\n"), std::string::npos);
    EXPECT_EQ(run.DFile.rfind("Z\tN+\tN-\tN0\td\tGr_fr\r\n", 0), 0u) << run.DFile;
    const std::string tail = " tabulated growth\r\n";
    ASSERT_GE(run.LFile.size(), tail.size());
    EXPECT_EQ(run.LFile.substr(run.LFile.size() - tail.size()), tail);
    EXPECT_EQ(run.TFile.find("nan"), std::string::npos);
    EXPECT_EQ(run.TFile.find("inf"), std::string::npos);
}

} // namespace
} // namespace quolantor
