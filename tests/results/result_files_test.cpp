/*
 * Checks the text files that WriteResultFiles forms from a run, down to single cells. A test
 * adjusts the small hand-built run of the fixture, has the chosen files written into a scratch
 * folder and reads them back as lines and tab-separated cells. The expected text is worked out by
 * hand or formatted from the series that DeriveResults gives for the same run. Changes to the run
 * last until the test ends, so a second write in a test sees what was set for the first. Entry 0
 * of a T or P file is its header: time point j is entry j + 1 in T, and j + 2 in P because of its
 * one row before the start.
 */
#include "results/result_files.h"

#include "input/failures.h"
#include "input/parameter_table.h"
#include "results/cell_writers.h"
#include "results/postprocess.h"
#include "results/result_fixture.h"
#include "simulation/run_growth.h"
#include "support/recording_progress.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quolantor {
namespace {

namespace fs = std::filesystem;

// Splits at CR LF only. Text after the last CR LF comes back with a marker, so "a\r\nb" gives "a"
// and "b<no line end>" and cannot match an expected line; a bare LF stays inside its line and
// shows up the same way. A closing CR LF adds no empty line, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Keeps empty cells, which the tests of blanked values and of cell counts rely on: "a\t\tb" gives
// three cells, a trailing tab gives a last empty one, and an empty line gives one empty cell.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // With no further tab the length is npos, which makes substr run to the end of the line.
        cells.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) {
            return cells;
        }
        start = tab + 1;
    }
}

// GoogleTest builds a new fixture object for each test, so folder, run and progress text start
// afresh and no test depends on another.
class ResultFilesTest : public ::testing::Test {
  protected:
    // Clears the progress text first, so that it holds the output of this call alone. The thread
    // count is left to the default of WriteResultFiles.
    void Write() {
        progress.Text.clear();
        WriteResultFiles(progress, dir.Path, "007", run.P, run.Text, run.Table, run.Sim);
    }
    std::vector<std::string> File(const std::string& name) {
        return Lines(test::ReadTextFile(dir.Path / name));
    }
    // Sets all four switches, so a file chosen earlier in the test is switched off again.
    void Only(char letter) {
        run.P.WantT = letter == 'T';
        run.P.WantL = letter == 'L';
        run.P.WantD = letter == 'D';
        run.P.WantP = letter == 'P';
    }
    test::ScratchFolder dir;
    test::SmallRun run;
    test::RecordingProgress progress;
};

TEST_F(ResultFilesTest, WritesTheSelectedFilesWithAnEmptyConsoleLineAfterLAndD) {
    run.P.WantT = run.P.WantL = run.P.WantD = run.P.WantP = true;
    Write();
    for (const char* name : {"T007.xl", "L007.txt", "D007.xl", "P007.xl"}) {
        EXPECT_TRUE(fs::exists(dir.Path / name)) << name;
    }
    EXPECT_EQ(progress.Text, "\n\n");
    // Line counts: T IntervalCount + 2, L 1, D FractionCount + 1, P PreRows + IntervalCount + 2.
    EXPECT_EQ(File("T007.xl").size(), 6u);
    EXPECT_EQ(File("L007.txt").size(), 1u);
    EXPECT_EQ(File("D007.xl").size(), 3u);
    EXPECT_EQ(File("P007.xl").size(), 7u);

    // Empties the folder, since files left by the first call would make the checks for absent
    // files fail and those for D and P pass without a second write.
    for (const fs::directory_entry& e : fs::directory_iterator(dir.Path)) {
        fs::remove(e.path());
    }
    run.P.WantT = run.P.WantL = false;
    Write();
    EXPECT_FALSE(fs::exists(dir.Path / "T007.xl"));
    EXPECT_FALSE(fs::exists(dir.Path / "L007.txt"));
    EXPECT_TRUE(fs::exists(dir.Path / "D007.xl"));
    EXPECT_TRUE(fs::exists(dir.Path / "P007.xl"));
    // Only D is left of the two files that add an empty console line.
    EXPECT_EQ(progress.Text, "\n");
    // Exactly the two result files: nothing temporary may stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 2);
}

// A day recorded every minute on a grid of 1200 sections is work enough for the series and
// the rows of the T and P files to go on several threads: the files are those of one thread,
// byte for byte, with rows in blocks of which the last is partial and a window that starts and
// ends inside the grid.
TEST_F(ResultFilesTest, ADayOfRecordsOnSeveralThreadsGivesTheFilesOfOne) {
    auto& p = run.P;
    p.WantT = p.WantL = p.WantD = p.WantP = true;
    p.IntervalCount = 1440;
    // Two steps per interval, as the fixture has it in StepsPerInterval; the pulse profile below
    // needs one value more than there are steps, for step 0.
    p.TotalSteps = 2 * p.IntervalCount;
    p.FractionCount = 5;
    p.RangeLow = 1.5;
    p.RangeHigh = 9.5;
    p.ColumnPosition[LineOf("t_column_fractions_positive")] = 2;
    p.ColumnPosition[68] = 1;
    p.ColumnDivisor[90] = 1000;
    Simulation& sim = run.Sim;
    sim.Grid.SectCount = 1200;
    sim.Grid.SectWidth = 0.01;
    // Follows from the grid: 1 nm + 1200 * 0.01 nm = 13 nm. The three grid values have to change
    // together.
    sim.Grid.DiamMax = 13;
    sim.State.MaxActiveHi = 1100;
    sim.Coefs.PulseProfile.assign(static_cast<std::size_t>(p.TotalSteps) + 1, 0.5);
    // Has to come after the new section and interval counts, which give the tables their size, and
    // before the loop that fills them.
    run.Allocate();
    for (int32_t j = 0; j <= p.IntervalCount; ++j) {
        sim.Rec.IonPosByInterval[j] = 1000 + j;
        sim.Rec.IonNegByInterval[j] = 900 + 2 * j;
        for (int32_t k = 1; k <= sim.Grid.SectCount; ++k) {
            // The remainder runs from 0 to 100 and values below 20 become zero: j = 0, k = 1 gives
            // 13 and so 0, while j = 1, k = 1 gives 20 and so 7.4.
            const int spread = (7 * j + 13 * k) % 101; // zeros among them
            sim.Rec.DistPos.At(k, j) = spread < 20 ? 0.0f : 0.37f * spread;
            sim.Rec.DistNeg.At(k, j) = 0.11f * ((3 * j + k) % 53);
            sim.Rec.DistNeu.At(k, j) = 5.0f + 0.9f * (k % 37);
        }
    }
    test::ScratchFolder many;
    // The last argument is the number of threads: 1 for the reference, 8 for the files compared
    // with it.
    WriteResultFiles(progress, dir.Path, "007", p, run.Text, run.Table, sim, 1);
    WriteResultFiles(progress, many.Path, "007", p, run.Text, run.Table, sim, 8);
    for (const char* name : {"T007.xl", "L007.txt", "D007.xl", "P007.xl"}) {
        const std::string one = test::ReadTextFile(dir.Path / name);
        EXPECT_EQ(test::ReadTextFile(many.Path / name), one) << name;
        // Two empty files would also be equal, so the comparison counts only if there is content.
        EXPECT_GT(one.size(), 0u) << name;
    }
    // Header plus time points 0 to 1440.
    EXPECT_EQ(File("T007.xl").size(), 1442u);
}

TEST_F(ResultFilesTest, TFileColumnsFollowTheirPositionsThenTheLineOrder) {
    Only('T');
    auto& p = run.P;
    p.ColumnPosition[71] = 1;
    p.ColumnPosition[68] = 1;
    p.ColumnPosition[70] = 2;
    p.ColumnPosition[76] = 3;
    p.ColumnPosition[84] = 4;
    p.ColumnPosition[62] = 5;
    p.ColumnPosition[63] = 0; // outside 1..99: left out
    p.ColumnPosition[64] = 100;
    p.ColumnPosition[65] = -3;
    p.ColumnDivisor[90] = 1000;
    p.ColumnDivisor[91] = 1;
    // Gives L68 = 1500 * (j + 1) / 1000, thus 1.50 to 7.50, and L84 = 100 * 5 / 100 = 5.00
    // wherever there is background.
    for (int j = 0; j <= 4; ++j) {
        run.Sim.Rec.IonPosByInterval[j] = 1500.0 * (j + 1);
        run.Sim.Rec.BgChargeByInterval[j] = 5;
        run.Sim.Coefs.BgConcProfile[j] = 100;
    }
    run.Sim.Coefs.BgConcProfile[2] = 0; // no background: the charge per particle is a code
    for (int s = 0; s <= 8; ++s) {
        // Time point j ends at step 2j, so L62 is 3 * 2j / 8: 0.75 at time point 1 and 3.00 at
        // time point 4.
        run.Sim.Coefs.PulseProfile[s] = s / 8.0;
    }
    // The one filled section: L70 is its centre, 3.50, L71 its content, 2.00, and L76 is 10 * 2 /
    // 2 = 10.00. At the other time points L70 and L76 have nothing to average and hold codes,
    // whereas the total L71 is a true 0.00.
    run.Sim.Rec.DistPos.At(3, 3) = 2;
    Write();
    const std::vector<std::string> expected = {
        "time\tL68/1000\tL71/1\tL70\tL76\tL84\tL62", "0\t1.50\t0.00\t1.00\t7.50\t5.00\t0.00",
        "10\t3.00\t0.00\t1.00\t5.00\t5.00\t0.75",    "20\t4.50\t0.00\t11.00\t5.00\t0.00\t1.50",
        "30\t6.00\t2.00\t3.50\t10.00\t5.00\t2.25",   "40\t7.50\t0.00\t11.00\t5.00\t5.00\t3.00",
    };
    EXPECT_EQ(File("T007.xl"), expected);

    // With the fixture's "#" the codes are printed as numbers. "-" leaves their cells empty, with
    // the tabs kept so that later columns stay in place, and other text is printed itself. The
    // 5.00 of L84 at time 0 is a real value and stays.
    p.SentinelLabel = std::string("-");
    Write();
    EXPECT_EQ(File("T007.xl")[3], "20\t4.50\t0.00\t\t\t\t1.50");
    p.SentinelLabel = std::string("none");
    Write();
    EXPECT_EQ(File("T007.xl")[1], "0\t1.50\t0.00\tnone\tnone\t5.00\t0.00");
}

// Each quantity gets its own number at time point 1, and the five divisors differ, so that a
// swapped source, charge or divisor shows in a cell.
TEST_F(ResultFilesTest, TFileSingleValueColumnsHoldTheirQuantities) {
    Only('T');
    auto& p = run.P;
    for (int line = 62; line <= 86; ++line) {
        p.ColumnPosition[line] = line - 61; // every single-value column, in line order
    }
    p.ColumnDivisor[90] = 10;
    p.ColumnDivisor[91] = 2;
    p.ColumnDivisor[92] = 4;
    p.ColumnDivisor[93] = 5;
    p.ColumnDivisor[94] = 8;
    p.SourceNeutral.Main = 5;
    p.SourcePositive.Drift = 7;
    p.SourceNegative.Drift = 11;
    p.SourceNeutral.Drift = 13;
    for (int s = 0; s <= 8; ++s) {
        run.Sim.Coefs.PulseProfile[s] = s / 8.0; // step 2 ends time point 1: 0.25
    }
    Records& rec = run.Sim.Rec;
    rec.IonPosByInterval[1] = 1230;
    rec.IonNegByInterval[1] = 450;
    rec.BgChargeByInterval[1] = 30;
    run.Sim.Coefs.BgConcProfile[1] = 1200;
    run.Sim.Coefs.BgDiamProfile[1] = 101.5;
    // Window sections 2..4 (centres 2.5..4.5 nm).
    rec.DistPos.At(3, 1) = 2;
    rec.DistPos.At(9, 1) = 6;
    rec.DistNeg.At(4, 1) = 4;
    // Neutral particles: the mean over all is (8 * 2.5 + 8 * 7.5) / 16 = 5.00 nm and the total 16
    // / 4 = 4.00; in the window only section 2 counts, giving 2.50 and 2.00.
    rec.DistNeu.At(2, 1) = 8;
    rec.DistNeu.At(7, 1) = 8;
    Write();
    const std::vector<std::string> lines = File("T007.xl");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0],
              "time\tL62\tL63\tL64\tL65\tL66\tL67\tL68/10\tL69/10\tL70\tL71/2\tL72\tL73/"
              "2\tL74\tL75/4\tL76\tL77\tL78/2\tL79\tL80/2\tL81\tL82/4\tL83\tL84\tL85/5\tL86/8");
    const std::vector<std::string> expected = {
        "10",     "0.75",  "0.25", "1.25", "1.75", "2.75", "3.25", // sources times the pulse
        "123.00", "45.00",                                         // small ions / 10
        "8.00",   "4.00",  "4.50", "2.00", "5.00", "4.00", // means, totals / 2, / 4 over all
        "6.67",                                            // 10 * 8 / 12
        "3.50",   "1.00",  "4.50", "2.00", "2.50", "2.00", // the same over the window
        "3.33",                                            // 10 * 2 / 6
        "2.50",                                            // 100 * 30 / 1200
        "6.00",                                            // 30 / 5
        "15.00",                                           // 0.001 * 100 * 1200 / 8
    };
    EXPECT_EQ(Cells(lines[2]), expected);
}

TEST_F(ResultFilesTest, TFileWithoutColumnsHoldsTheTimeAlone) {
    Only('T');
    Write();
    const std::vector<std::string> expected = {"time", "0", "10", "20", "30", "40"};
    EXPECT_EQ(File("T007.xl"), expected);
}

// The cell is time point * 10 / unit. The cases stand on both sides of each change of format: no
// decimals up to unit 14, two from 15 to 89, three from 90. Unit 4 gives 2.5, printed as 3, so a
// half is rounded up.
TEST_F(ResultFilesTest, TimeCellFormatFollowsTheTimeUnit) {
    Only('T');
    struct Case {
        double Unit;
        int TimePoint;
        const char* Cell;
    };
    const Case cases[] = {{1, 3, "30"},    {4, 1, "3"},     {14, 1, "1"},     {15, 3, "2.00"},
                          {60, 3, "0.50"}, {89, 1, "0.11"}, {90, 1, "0.111"}, {1440, 3, "0.021"}};
    for (const Case& c : cases) {
        run.P.TimeUnit = c.Unit;
        Write();
        EXPECT_EQ(File("T007.xl")[c.TimePoint + 1], c.Cell) << c.Unit;
    }
}

TEST_F(ResultFilesTest, TFileFractionGroupsCarryPrefixedLabels) {
    Only('T');
    run.P.ColumnPosition[89] = 2;
    run.P.ColumnPosition[87] = 1;
    run.P.FractionUnitMode = FractionContentOf(2); // per nm; both fractions are 1.5 nm wide
    run.Sim.Rec.DistNeu.At(3, 4) = 3;
    run.Sim.Rec.DistPos.At(4, 4) = 0.3f;
    Write();
    const std::vector<std::string> lines = File("T007.xl");
    EXPECT_EQ(lines[0], "time\tp3.25\tp4.75\tz3.25\tz4.75");
    EXPECT_EQ(lines[5], "40\t0.0\t0.2\t2.0\t0.0");
}

TEST_F(ResultFilesTest, LFileRepeatsLinesTwoTo57AndTheRunFigures) {
    Only('L');
    run.P.SentinelLabel = std::string("x");
    // Builds the whole line for one separator: the fixture's labels and values, then the section
    // count, the largest diameter, the sentinel label and the time unit.
    auto expected = [](char sep) {
        std::string text;
        for (int i = 2; i <= 57; ++i) {
            text += 'L';
            text += std::to_string(i);
            text += "=v";
            text += std::to_string(i);
            text += sep;
        }
        return text + "sct=10" + sep + "max=11.00" + sep + "?=x" + sep + "unit=1";
    };
    struct Case {
        int Mode;
        char Separator;
    };
    // Code 0 gives a space and 2 a comma; 1 and the otherwise unused 7 both give a tab.
    for (const Case& c : {Case{0, ' '}, Case{2, ','}, Case{1, '\t'}, Case{7, '\t'}}) {
        run.P.LFileSeparator = LFileSeparatorOf(c.Mode);
        Write();
        EXPECT_EQ(File("L007.txt"), std::vector<std::string>{expected(c.Separator)}) << c.Mode;
    }
    run.P.LFileSeparator = LFileSeparatorOf(0);
    run.P.TimeUnit = 60;
    // A growth table with rows adds the closing words to the line.
    run.Table.Count = 2;
    Write();
    const std::string line = File("L007.txt").at(0);
    const std::string ending = " ?=x unit=60 tabulated growth";
    // Keeps the unsigned subtraction below from wrapping round when the line is too short.
    ASSERT_GT(line.size(), ending.size());
    EXPECT_EQ(line.substr(line.size() - ending.size()), ending);
}

// Middle diameters have three decimals, charged contents two and neutral ones one. The exact half
// 7.25 has to print as 7.3, so rounding to even would fail here.
TEST_F(ResultFilesTest, DFileHoldsTheLastTimePointByFraction) {
    Only('D');
    run.Sim.Rec.DistPos.At(3, 4) = 12.345f;
    run.Sim.Rec.DistNeg.At(4, 4) = 0.004f;
    run.Sim.Rec.DistNeu.At(3, 4) = 7.25f;
    run.Sim.Rec.DistNeu.At(3, 3) = 99; // not the last time point
    Write();
    const std::vector<std::string> expected = {
        "d\tN+\tN-\tN0",
        "3.250\t12.35\t0.00\t7.3",
        "4.750\t0.00\t0.00\t0.0",
    };
    EXPECT_EQ(File("D007.xl"), expected);
}

TEST_F(ResultFilesTest, DFileInMobilityLayoutStartsAtTheSmallestMobility) {
    Only('D');
    run.P.RangeKind = SizeRangeKindOf(3);
    run.P.RangeLow = 2;
    run.P.RangeHigh = 8;
    // A flat table of 2 nm/h.
    run.Table.Count = 2;
    // Rows count from 1 and hold a diameter and a rate per second, hence the division by 3600;
    // equal rates at both ends give 2.000 nm/h in the last column at whatever diameter is looked
    // up.
    run.Table.Rows[1] = {1, 2 / 3600.0};
    run.Table.Rows[2] = {20, 2 / 3600.0};
    run.Sim.Rec.DistNeu.At(6, 4) = 8; // 6..7 nm: the large fraction
    Write();
    auto r = std::make_unique<ResultSeries>();
    DeriveResults(run.P, run.Sim, *r);
    const std::vector<std::string> lines = File("D007.xl");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Z\tN+\tN-\tN0\td\tGr_fr");
    const std::vector<std::string> first = Cells(lines[1]);
    ASSERT_EQ(first.size(), 6u);
    // Mobility falls as diameter grows, so the first row is fraction 2, the larger one, and the
    // second row is fraction 1.
    EXPECT_EQ(first[0], FormatFixed(r->FracMidMob[2], 0, 4));
    EXPECT_EQ(first[3], "8.0");
    EXPECT_EQ(first[4], FormatFixed(r->FracMidDiam[2], 0, 3));
    EXPECT_EQ(first[5], "2.000");
    EXPECT_EQ(Cells(lines[2])[0], FormatFixed(r->FracMidMob[1], 0, 4));
    EXPECT_LT(r->FracMidMob[2], r->FracMidMob[1]);
}

TEST_F(ResultFilesTest, DFileGrowthRateIsThatOfANeutralParticleAtTheEnd) {
    Only('D');
    auto& p = run.P;
    p.RangeKind = SizeRangeKindOf(3);
    p.RangeLow = 2;
    p.RangeHigh = 8;
    p.FractionCount = 1;
    // Vapour 1 alone, growing only at the end of the event (2 nm/h), with a Nadykto-Yu
    // enhancement that a charged particle would get.
    p.GrowthDensity = 1.4;
    p.CollisionLayer = 0.1;
    p.Vapours[FirstVapour].Diam = 0.5;
    p.Vapours[FirstVapour].Polariz = 5;
    p.NYAmplitude = 4;
    p.NYDecay = std::log(2.0);
    // Only the end value is set, so the growth rate in the file has to be taken at the end of the
    // event.
    p.Vapours[FirstVapour].MainRate.End = 2 / 3600.0;
    Write();
    auto r = std::make_unique<ResultSeries>();
    DeriveResults(p, run.Sim, *r);
    const double mid = r->FracMidDiam[1];
    // The literals repeat the settings made above and have to change with them. The result is a
    // factor on the plain rate, which is 2 nm/h, hence 2 * neutral below.
    const double neutral = Vapour1Factor({0.5, 5}, {mid, 1.4, 0}, 0.1, {0, 0}, {4, std::log(2.0)},
                                         {p.AirTempK, p.AirPressure});
    const std::vector<std::string> lines = File("D007.xl");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Cells(lines[1])[5], FormatFixed(2 * neutral, 0, 3));
}

TEST_F(ResultFilesTest, PFileRepeatsTimePointZeroBeforeTheStart) {
    Only('P');
    run.P.SpectrumPairCode = 2; // positive and neutral
    run.P.SpectrumPair = SpectrumPairOf(2);
    run.Sim.Rec.IonPosByInterval[0] = 1000;
    run.Sim.Rec.DistNeu.At(4, 3) = 6.5; // 4..5 nm
    Write();
    const std::vector<std::string> lines = File("P007.xl");
    ASSERT_EQ(lines.size(), 7u); // PreRows 1 + 4 intervals + 2
    const std::vector<std::string> header = Cells(lines[0]);
    // One label cell and two groups of 20 fractions; the second group repeats the diameters of the
    // first.
    ASSERT_EQ(header.size(), 41u);
    EXPECT_EQ(header[0], "2");
    EXPECT_EQ(header[1], "0.539");
    EXPECT_EQ(header[20], "9.278");
    EXPECT_EQ(header[21], "0.539");
    EXPECT_EQ(header[40], "9.278");
    const std::vector<std::string> labels = {"-1", "0", "1", "2", "3", "4"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::vector<std::string> row = Cells(lines[i + 1]);
        ASSERT_EQ(row.size(), 41u);
        EXPECT_EQ(row[0], labels[i]);
    }
    // Cuts off the labels "-1" and "0", which differ in length, and compares the rest including
    // the leading tab.
    EXPECT_EQ(lines[1].substr(2), lines[2].substr(1)); // row -1 repeats time point 0

    auto r = std::make_unique<ResultSeries>();
    DeriveResults(run.P, run.Sim, *r);
    DeriveSpectrum(run.P, run.Sim, *r);
    const std::vector<std::string> row0 = Cells(lines[2]);
    const std::vector<std::string> row3 = Cells(lines[5]);
    // The positive group fills cells 1 to 20 and the neutral one 21 to 40. Contents are divided by
    // the width of a fraction in decades before they are printed.
    for (int k = 1; k <= SpectrumFractions; ++k) {
        EXPECT_EQ(row0[k],
                  FormatFixed(r->SpectrumContent[PositiveCharge].At(k, 0) / r->DecadeWidth, 3, 1));
        EXPECT_EQ(row3[20 + k],
                  FormatFixed(r->SpectrumContent[NeutralCharge].At(k, 3) / r->DecadeWidth, 3, 1));
    }
}

// With positive ions alone, only a positive group can hold anything other than "0.0". Codes 0, 1
// and 2 put that group first; 3 and 7 do not have it at all.
TEST_F(ResultFilesTest, PFilePairSelectionChoosesTheGroups) {
    Only('P');
    run.Sim.Rec.IonPosByInterval[2] = 1000; // positive only
    run.Sim.Rec.IonNegByInterval[2] = 0;
    struct Case {
        int Sel;
        bool FirstHoldsIons;
    };
    for (const Case& c :
         {Case{0, true}, Case{1, true}, Case{2, true}, Case{3, false}, Case{7, false}}) {
        run.P.SpectrumPairCode = c.Sel;
        run.P.SpectrumPair = SpectrumPairOf(c.Sel);
        Write();
        const std::vector<std::string> row = Cells(File("P007.xl")[4]); // time point 2
        bool firstNonZero = false;
        bool secondNonZero = false;
        for (int k = 1; k <= 20; ++k) {
            firstNonZero |= row[k] != "0.0";
            secondNonZero |= row[20 + k] != "0.0";
        }
        EXPECT_EQ(firstNonZero, c.FirstHoldsIons) << c.Sel;
        EXPECT_FALSE(secondNonZero) << c.Sel; // negative or neutral: empty here
    }
}

TEST_F(ResultFilesTest, AFaultWhileFormingAFileKeepsThePreviousResult) {
    Only('T');
    test::WriteTextFile(dir.Path / "T007.xl", "previous results\r\n");
    run.P.ColumnPosition[68] = 1;
    // A zero divisor makes the L68 column impossible to form, so the fault comes before the old
    // file is touched.
    run.P.ColumnDivisor[90] = 0;
    EXPECT_THROW(Write(), Fault);
    EXPECT_EQ(test::ReadTextFile(dir.Path / "T007.xl"), "previous results\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 1);

    // Once the file can be formed, it replaces the old one.
    run.P.ColumnDivisor[90] = 1;
    Write();
    EXPECT_EQ(File("T007.xl").at(0), "time\tL68/1");
}

TEST_F(ResultFilesTest, AFailingFileOperationIsAFaultNamingTheFile) {
    Only('D');
    // A folder in the way of the result file: the final rename fails.
    fs::create_directories(dir.Path / "D007.xl" / "inside");
    try {
        Write();
        // Reached only if Write returns normally; without it a missing fault would let the test
        // pass.
        ADD_FAILURE() << "no fault";
    } catch (const Fault& f) {
        // rfind with position 0 tests for a prefix. The rest of the message is left open, as it
        // gives the reason for the failure.
        EXPECT_EQ(std::string(f.what()).rfind("cannot write D007.xl: ", 0), 0u) << f.what();
    }
    EXPECT_TRUE(fs::is_directory(dir.Path / "D007.xl" / "inside"));
    // The folder in the way is the only entry, so the failed write has removed its own temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 1);

    // A folder that does not exist.
    EXPECT_THROW(WriteResultFiles(progress, dir.Path / "missing", "007", run.P, run.Text, run.Table,
                                  run.Sim),
                 Fault);
}

} // namespace
} // namespace quolantor
