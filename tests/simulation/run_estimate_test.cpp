#include "simulation/run_estimate.h"

#include "input/control_file.h"
#include "input/growth_table_file.h"
#include "simulation/run_growth.h"
#include "simulation/setup.h"
#include "support/example_event.h"
#include "support/recording_progress.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quolantor {
namespace {

struct Example {
    RunParameters P;
    GrowthTable Table;
};

// An example's parameters, with the steps a minute replaced.
Example LoadExample(const std::string& name, int32_t stepsPerMinute) {
    Example e;
    const std::string folder = test::SourceDir + "/examples/" + name;
    ControlText text;
    ReadControlFile(folder + "/quolantorcontrol.txt", text);
    LoadGrowthTable(folder, e.Table);
    ParseControlLines(text, e.P);
    e.P.StepsPerMinute = stepsPerMinute;
    DeriveTimeDimensions(e.P);
    return e;
}

// The coarse pre-scan finds the sections that the full pre-scan gives, within a few per cent,
// for a model event, a drift and a table; with steps a minute beyond the coarse scan's.
TEST(EstimateRun, TheCoarsePreScanFindsTheSectionsOfTheGrid) {
    for (const std::string example : {"basic", "drift", "growth-table"}) {
        for (const int32_t stepsPerMinute : {6, 60}) {
            const Example e = LoadExample(example, stepsPerMinute);
            SectionGrid grid;
            SizeSectionGrid(e.P, e.Table, grid);
            const RunEstimate before = EstimateRun(e.P, e.Table);
            EXPECT_NEAR(before.Sections / grid.SectCount, 1.0, 0.03)
                << example << " at " << stepsPerMinute << ": " << before.Sections << " vs "
                << grid.SectCount;
            const RunEstimate after = EstimateRun(e.P, grid);
            EXPECT_EQ(after.Sections, grid.SectCount);
            EXPECT_EQ(after.MainSteps, e.P.TotalSteps);
            EXPECT_EQ(after.DriftSteps > 0, e.P.DriftOn) << example;
        }
    }
}

// The two-hour event of 720 steps of 10 s and 12 intervals on a grid of 100 sections, with a
// drift of 300 m at a steady 3 m/s: 300 / (3 x 10) = 10 steps before each of the 13 time
// points. By hand:
//   section-steps (720 + 13 x 10) x 100 = 85 000;
//   memory: seven float tables of 101 sections by 13 columns, 7 x 4 x 101 x 13 = 36 764 B,
//   twelve doubles a section, 12 x 8 x 101 = 9 696 B, and the pulse profile of 721 steps,
//   8 x 721 = 5 768 B: 52 228 B in all.
TEST(EstimateRun, WorkAndMemoryOfAGridByHand) {
    RunParameters p = test::DriftParameters();
    p.WindSpeed.Start = p.WindSpeed.Middle = p.WindSpeed.End = 3;
    SectionGrid grid;
    grid.SectCount = 100;
    const RunEstimate e = EstimateRun(p, grid);
    EXPECT_EQ(e.Sections, 100);
    EXPECT_EQ(e.MainSteps, 720);
    EXPECT_EQ(e.DriftSteps, 130);
    EXPECT_EQ(e.SectionSteps, 85000);
    EXPECT_EQ(e.MemoryBytes, 52228);
    p.DriftOn = false;
    EXPECT_EQ(EstimateRun(p, grid).SectionSteps, 72000);
}

// The pre-scan that sizes the grid shows its progress when asked: 50 marks and the row's end.
TEST(SizeSectionGridProgress, FiftyMarksThenTheEndOfTheRow) {
    const Example e = LoadExample("basic", 6);
    test::RecordingProgress progress;
    SectionGrid grid;
    SizeSectionGrid(e.P, e.Table, grid, &progress);
    EXPECT_EQ(progress.Text, std::string(50, '.') + "\n");
    SectionGrid quiet;
    SizeSectionGrid(e.P, e.Table, quiet);
    EXPECT_EQ(quiet.SectCount, grid.SectCount);
}

TEST(EstimateText, WorkMemoryAndTime) {
    struct Case {
        double SectionSteps, Bytes, Seconds;
        std::string Text;
    };
    const Case cases[] = {
        {2.8e6, 1.5e6, 0.5, "about 2.8e+06 section-steps, 2 MB of tables, less than a minute"},
        {1.1e11, 274e6, 130, "about 1.1e+11 section-steps, 262 MB of tables, about 3 min"},
        {2.9e12, 8.1e9, 3 * 3600 + 600,
         "about 2.9e+12 section-steps, 7725 MB of tables, about 3 h 10 min"},
    };
    for (const Case& c : cases) {
        RunEstimate e;
        e.SectionSteps = c.SectionSteps;
        e.MemoryBytes = c.Bytes;
        e.Seconds = c.Seconds;
        EXPECT_EQ(EstimateText(e), c.Text);
    }
}

// 1440 minutes at 1,000,000 steps a minute: the pulse profile alone of 1.44e9 steps, and the
// sections the coarse pre-scan finds, are known at once; the run is refused before its pre-scan.
TEST(CheckRunLimits, RefusesAtOnceWhatCannotFit) {
    Example e = LoadExample("basic", 6);
    e.P.StepsPerMinute = 1000000;
    e.P.DurationMinutes = 1440;
    DeriveTimeDimensions(e.P);
    ASSERT_EQ(e.P.TotalSteps, 1440000000);
    if (EstimateRun(e.P, e.Table).MemoryBytes < 2 * SetupMemoryLimit()) {
        GTEST_SKIP() << "this machine could hold the tables";
    }
    try {
        CheckRunLimits(e.P, e.Table);
        ADD_FAILURE() << "not refused";
    } catch (const Refusal& refusal) {
        EXPECT_EQ(refusal.Words().rfind("The run needs ", 0), 0u) << refusal.Words();
        EXPECT_NE(refusal.Words().find("control lines 1, 2, 58"), std::string::npos);
        EXPECT_EQ(refusal.ControlLine(), 2);
    }
    // The example as it is fits.
    EXPECT_NO_THROW(CheckRunLimits(LoadExample("basic", 6).P, e.Table));
}

// The pre-scan step by step as the growth rates of the main evolution and of the drift give it,
// each rate on its own.
PreScanResult PreScanOfRates(const RunParameters& p, const GrowthTable& table) {
    double d = p.DiamMin;
    double gmax = 0;
    const double n = static_cast<double>(p.TotalSteps);
    const double mainSteps =
        p.DriftOn ? n - p.DriftDistance / (p.WindSpeed.End * p.StepSeconds) : n;
    for (int64_t i = 1; i <= p.TotalSteps; ++i) {
        const double t = static_cast<double>(i) / n;
        const double g1 = MainGrowthRate(p, table, d, t, 1) * p.StepSeconds;
        const double g2 = p.DriftOn ? DriftGrowthRate(p, table, d, t, 1) * p.StepSeconds : g1;
        gmax = std::max({gmax, g1, g2});
        d += static_cast<double>(i) > mainSteps ? g2 : g1;
    }
    return {d, gmax};
}

// The pre-scan's main and drift rates share the particle's size factors: to the last bit the
// same as each rate on its own, also where a vapour grows the particles only in the drift or
// only in the main evolution.
TEST(GrowthPreScan, SharedSizeFactorsGiveEachRatesOwnScan) {
    struct Case {
        const char* Example;
        double MainVapour2;  // nominal rate of vapour 2 in the main evolution, nm/s; < 0: as is
        double DriftVapour1; // nominal rate of vapour 1 in the drift, nm/s; < 0: as is
    };
    for (const Case c : {Case{"basic", -1, -1}, Case{"drift", -1, -1}, Case{"drift", 0, -1},
                         Case{"drift", -1, 0}, Case{"growth-table", -1, -1}}) {
        Example e = LoadExample(c.Example, 6);
        if (c.MainVapour2 >= 0) {
            e.P.Vapours[SecondVapour].MainRate = {c.MainVapour2, c.MainVapour2, c.MainVapour2};
        }
        if (c.DriftVapour1 >= 0) {
            e.P.Vapours[FirstVapour].DriftRate = {c.DriftVapour1, c.DriftVapour1, c.DriftVapour1};
        }
        const PreScanResult scan = GrowthPreScan(e.P, e.Table, e.P.TotalSteps, e.P.StepSeconds);
        const PreScanResult reference = PreScanOfRates(e.P, e.Table);
        SCOPED_TRACE(c.Example);
        EXPECT_EQ(scan.FinalDiameter, reference.FinalDiameter);
        EXPECT_EQ(scan.LargestStep, reference.LargestStep);
    }
}

// The pre-scan that the limits hand to the grid's sizing is the event's own pre-scan to the
// last bit (a model event, a drift with rates of its own, a table); an event longer than the
// coarse pre-scan gets none, so that its grid comes from the full pre-scan.
TEST(CheckRunLimits, HandsOnlyTheEventsOwnPreScan) {
    for (const std::string example : {"basic", "drift", "growth-table"}) {
        for (const int32_t stepsPerMinute : {6, 60}) {
            const Example e = LoadExample(example, stepsPerMinute);
            const std::optional<PreScanResult> handed = CheckRunLimits(e.P, e.Table);
            SCOPED_TRACE(example + " at " + std::to_string(stepsPerMinute) + " steps a minute");
            if (e.P.TotalSteps > 20000) {
                EXPECT_FALSE(handed.has_value());
                continue;
            }
            ASSERT_TRUE(handed.has_value());
            const PreScanResult own = GrowthPreScan(e.P, e.Table, e.P.TotalSteps, e.P.StepSeconds);
            EXPECT_EQ(handed->FinalDiameter, own.FinalDiameter);
            EXPECT_EQ(handed->LargestStep, own.LargestStep);
        }
    }
}

} // namespace
} // namespace quolantor
