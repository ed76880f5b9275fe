// End-to-end runs of the program on the short fixture: the result files it leaves, their
// layout, and the physical sanity of what they hold.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quolantor {
namespace {

namespace fs = std::filesystem;
using test::ControlFileText;
using test::ReadTextFile;
using test::RunBinary;
using test::RunResult;
using test::ScratchFolder;
using test::WriteTextFile;

using Table = std::vector<std::vector<std::string>>;

std::vector<std::string> SplitLines(const std::string& text, bool* allCrLf) {
    std::vector<std::string> lines;
    *allCrLf = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            *allCrLf = false;
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (line.empty() || line.back() != '\r') {
            *allCrLf = false;
        } else {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> SplitCells(const std::string& line, char sep = '\t') {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = line.find(sep, start);
        cells.push_back(line.substr(start, at == std::string::npos ? at : at - start));
        if (at == std::string::npos) {
            return cells;
        }
        start = at + 1;
    }
}

// A result file as rows of cells; fails the test when a line does not end with CR LF.
Table ReadTable(const fs::path& file) {
    bool crlf = false;
    const std::vector<std::string> lines = SplitLines(ReadTextFile(file), &crlf);
    EXPECT_TRUE(crlf) << file << " has a line without CR LF";
    Table t;
    for (const std::string& line : lines) {
        t.push_back(SplitCells(line));
    }
    return t;
}

double Number(const std::string& cell) {
    char* end = nullptr;
    const double v = std::strtod(cell.c_str(), &end);
    EXPECT_TRUE(!cell.empty() && *end == '\0') << "not a number: '" << cell << "'";
    return v;
}

int ColumnOf(const Table& t, const std::string& heading) {
    for (std::size_t i = 0; i < t.at(0).size(); ++i) {
        if (t[0][i] == heading) {
            return static_cast<int>(i);
        }
    }
    ADD_FAILURE() << "no column " << heading;
    return 0;
}

struct FixtureRun {
    ScratchFolder Dir;
    RunResult Result;
    FixtureRun(const std::map<int, std::string>& overrides, const std::string& number = "7") {
        WriteTextFile(Dir.Path / "quolantorcontrol.txt", ControlFileText(overrides));
        Result = RunBinary({}, Dir.Path, number + "\n\n");
        EXPECT_EQ(Result.ExitStatus, 0) << Result.Out << Result.Err;
    }
    fs::path File(const std::string& name) const { return Dir.Path / name; }
};

TEST(ResultFilesEndToEnd, WritesTheFourFilesWithTheirLayout) {
    const FixtureRun run({});
    EXPECT_NE(run.Result.Out.find("Files T007 L007 D007 P007 are successfully saved."),
              std::string::npos)
        << run.Result.Out;

    // 60 minutes recorded every 10: 6 intervals; 10 fractions from 1.5 to 5 nm.
    const Table t = ReadTable(run.File("T007.xl"));
    ASSERT_EQ(t.size(), 8u);
    std::vector<std::string> heading = {"time", "L64",   "L68/1", "L69/1", "L70", "L71/1",
                                        "L72",  "L73/1", "L74",   "L75/1", "L76"};
    const char* labels[] = {"1.50-1.85", "1.85-2.20", "2.20-2.55", "2.55-2.90", "2.90-3.25",
                            "3.25-3.60", "3.60-3.95", "3.95-4.30", "4.30-4.65", "4.65-5.00"};
    for (const char* prefix : {"p", "n", "z"}) {
        for (const char* label : labels) {
            heading.push_back(std::string(prefix) + label);
        }
    }
    EXPECT_EQ(t[0], heading);
    for (std::size_t j = 1; j < t.size(); ++j) {
        EXPECT_EQ(t[j].size(), heading.size()) << "row " << j;
        EXPECT_EQ(t[j][0], std::to_string((j - 1) * 10));
    }

    const Table l = ReadTable(run.File("L007.txt"));
    ASSERT_EQ(l.size(), 1u);
    const std::vector<std::string>& parameters = l[0]; // tab-separated (line 60 holds 1)
    ASSERT_EQ(parameters.size(), 60u);
    EXPECT_EQ(parameters[0], "L2=2");
    EXPECT_EQ(parameters[55], "L57=1");
    EXPECT_EQ(parameters[56].rfind("sct=", 0), 0u);
    EXPECT_EQ(parameters[57].rfind("max=", 0), 0u);
    EXPECT_EQ(parameters[58], "?=-");
    EXPECT_EQ(parameters[59], "unit=1");

    const Table d = ReadTable(run.File("D007.xl"));
    ASSERT_EQ(d.size(), 11u);
    EXPECT_EQ(d[0], (std::vector<std::string>{"d", "N+", "N-", "N0"}));
    EXPECT_EQ(d[1][0], "1.675");
    EXPECT_EQ(d[10][0], "4.825");

    const Table p = ReadTable(run.File("P007.xl"));
    ASSERT_EQ(p.size(), 9u); // 6 div 4 = 1 row before the start, 7 time points, the header
    ASSERT_EQ(p[0].size(), 41u);
    EXPECT_EQ(p[0][0], "1");
    for (int group : {0, 20}) {
        EXPECT_EQ(p[0][group + 1], "0.539");
        EXPECT_EQ(p[0][group + 2], "0.626");
        EXPECT_EQ(p[0][group + 19], "7.988");
        EXPECT_EQ(p[0][group + 20], "9.278");
    }
    EXPECT_EQ(p[1][0], "-1");
    EXPECT_EQ(p[2][0], "0");
    EXPECT_EQ(p[8][0], "6");
    EXPECT_EQ(std::vector<std::string>(p[1].begin() + 1, p[1].end()),
              std::vector<std::string>(p[2].begin() + 1, p[2].end()));
}

// A tab or blanks after a label (an editor's leftovers) are taken off with a warning naming
// the line: the T heading has as many cells as every row.
TEST(ResultFilesEndToEnd, BlanksAfterALabelAreNoPartOfIt) {
    ScratchFolder dir;
    std::vector<std::string> lines = test::ControlFileLines({{68, "1"}, {69, "2"}});
    lines[67] += "\t";   // line 68
    lines[68] += " \t "; // line 69
    WriteTextFile(dir.Path / "quolantorcontrol.txt", test::JoinControlFile(lines));
    const RunResult r = RunBinary({}, dir.Path, "7\n\n");
    ASSERT_EQ(r.ExitStatus, 0) << r.Err;
    const Table t = ReadTable(dir.Path / "T007.xl");
    ASSERT_GE(t.size(), 2u);
    for (const auto& row : t) {
        EXPECT_EQ(row.size(), t[0].size());
    }
    for (const char* heading : {"L68/1", "L69/1"}) {
        EXPECT_NE(std::find(t[0].begin(), t[0].end(), heading), t[0].end()) << heading;
    }
    EXPECT_NE(r.Err.find("warning: control line 68: the blanks or tabs after the label \"L68\" "
                         "are taken off"),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("warning: control line 69: the blanks or tabs after the label"),
              std::string::npos)
        << r.Err;
}

TEST(ResultFilesEndToEnd, WritesOnlyTheSelectedLetters) {
    const FixtureRun run({{61, "dp"}}, "5");
    EXPECT_TRUE(fs::exists(run.File("D005.xl")));
    EXPECT_TRUE(fs::exists(run.File("P005.xl")));
    EXPECT_FALSE(fs::exists(run.File("T005.xl")));
    EXPECT_FALSE(fs::exists(run.File("L005.txt")));
    EXPECT_NE(run.Result.Out.find("Files D005 P005 are successfully saved."), std::string::npos);
}

TEST(ResultFilesEndToEnd, LabelCodesFollowTheSentinelLabel) {
    // Time point 0 carries the initial polarity index, 10 * 0.03 / (0.03 + 0.03) = 5, as a
    // code; the empty distributions give their lower grid end, 1 nm, as mean diameter.
    struct Case {
        const char* Sentinel;
        const char* Polarity;
        const char* Mean;
    };
    for (const Case& c :
         {Case{"#", "5.00", "1.00"}, Case{"-", "", ""}, Case{"none", "none", "none"}}) {
        const FixtureRun run({{98, c.Sentinel}});
        const Table t = ReadTable(run.File("T007.xl"));
        ASSERT_GE(t.size(), 2u);
        EXPECT_EQ(t[1][ColumnOf(t, "L76")], c.Polarity) << c.Sentinel;
        EXPECT_EQ(t[1][ColumnOf(t, "L70")], c.Mean) << c.Sentinel;
        EXPECT_EQ(t[1].size(), t[0].size()) << c.Sentinel;
    }
}

TEST(ResultFilesEndToEnd, RunIsPhysicallySane) {
    // Window columns too: mean diameters and totals over the output range.
    const FixtureRun run({{77, "14"}, {78, "15"}, {81, "16"}, {82, "17"}});
    const Table t = ReadTable(run.File("T007.xl"));
    ASSERT_EQ(t.size(), 8u);
    for (const char* total : {"L71/1", "L73/1", "L75/1", "L78/1", "L82/1"}) {
        const int col = ColumnOf(t, total);
        for (std::size_t j = 1; j < t.size(); ++j) {
            EXPECT_GE(Number(t[j][col]), -0.01) << total << " at row " << j;
        }
    }
    // The neutral particles of the window grow: once the window holds particles, their mean
    // diameter rises towards the end of the event.
    const int mean = ColumnOf(t, "L81");
    std::vector<double> means;
    for (std::size_t j = 1; j < t.size(); ++j) {
        if (!t[j][mean].empty()) {
            means.push_back(Number(t[j][mean]));
        }
    }
    ASSERT_GE(means.size(), 2u) << "the window never held particles";
    EXPECT_GT(means.back(), means.front());
    for (double m : means) {
        EXPECT_GE(m, 1.5 - 0.5); // inside the output range, up to half a section
        EXPECT_LE(m, 5 + 0.5);
    }
    // The D file holds no negative content beyond rounding.
    const Table d = ReadTable(run.File("D007.xl"));
    for (std::size_t k = 1; k < d.size(); ++k) {
        for (std::size_t c = 1; c < d[k].size(); ++c) {
            EXPECT_GE(Number(d[k][c]), -0.01) << "row " << k;
        }
    }
}

TEST(ResultFilesEndToEnd, SmallIonsStartAtTheirSteadyState) {
    // Without cluster sources nothing but the small ions and the background evolve, so the
    // steady start state must hold throughout; with sources, the start is the same state.
    const FixtureRun quiet({{14, "0"}, {15, "0"}, {16, "0"}});
    const FixtureRun event({});
    const Table tq = ReadTable(quiet.File("T007.xl"));
    const Table te = ReadTable(event.File("T007.xl"));
    ASSERT_EQ(tq.size(), 8u);
    ASSERT_EQ(te.size(), 8u);
    for (const char* ions : {"L68/1", "L69/1"}) {
        const int col = ColumnOf(tq, ions);
        const double start = Number(tq[1][col]);
        // Ionization 2 cm^-3 s^-1 against recombination alone would give sqrt(2 / 1.6e-6).
        EXPECT_GT(start, 10);
        EXPECT_LT(start, 1118.1);
        for (std::size_t j = 2; j < tq.size(); ++j) {
            EXPECT_NEAR(Number(tq[j][col]), start, 0.01 * start) << ions << " row " << j;
        }
        EXPECT_EQ(te[1][ColumnOf(te, ions)], tq[1][col]);
    }
}

TEST(ResultFilesEndToEnd, MobilityLayoutRunsFromSmallToLargeMobility) {
    const FixtureRun run({{52, "3"}, {57, "2"}});
    const Table d = ReadTable(run.File("D007.xl"));
    ASSERT_EQ(d.size(), 11u);
    EXPECT_EQ(d[0], (std::vector<std::string>{"Z", "N+", "N-", "N0", "d", "Gr_fr"}));
    for (std::size_t k = 2; k < d.size(); ++k) {
        EXPECT_GT(Number(d[k][0]), Number(d[k - 1][0])) << "mobility at row " << k;
        EXPECT_LT(Number(d[k][4]), Number(d[k - 1][4])) << "diameter at row " << k;
    }
    for (std::size_t k = 1; k < d.size(); ++k) {
        EXPECT_GT(Number(d[k][5]), 0) << "growth rate at row " << k;
    }
    // The first D row is the fraction of the largest diameters, below the 5 nm end.
    EXPECT_LT(Number(d[1][4]), 5);
    EXPECT_GT(Number(d[1][4]), 3);
}

TEST(ResultFilesEndToEnd, TabulatedGrowthIsNotedInTheLFile) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / "quolantorcontrol.txt", ControlFileText({{60, "0"}}));
    WriteTextFile(dir.Path / "quolantorgrowthtable.txt", "1 2\n3 4\n10 6\n");
    const RunResult r = RunBinary({}, dir.Path, "7\n\n");
    EXPECT_EQ(r.ExitStatus, 0) << r.Out << r.Err;
    const std::string l = ReadTextFile(dir.Path / "L007.txt");
    const std::string ending = "?=- unit=1 tabulated growth\r\n";
    ASSERT_GT(l.size(), ending.size());
    EXPECT_EQ(l.substr(l.size() - ending.size()), ending);
}

} // namespace
} // namespace quolantor
