#include "simulation/setup.h"

#include "physics/collision.h"
#include "physics/deposition.h"
#include "physics/mobility.h"
#include "physics/time_profile.h"
#include "simulation/evolution.h"
#include "simulation/run_growth.h"
#include "support/example_event.h"
#include "support/recording_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quolantor {
namespace {

using test::BuiltEvent;
using test::DriftParameters;
using test::EventParameters;
using test::SameBits;

// The words of a stop, or "" when the call did not stop.
template <typename F> std::string StopWords(F&& call) {
    try {
        call();
    } catch (const Refusal& refusal) {
        return refusal.Words();
    }
    return "";
}

// Growth table of the worked example (nm/h in the file, nm/s in memory).
GrowthTable ExampleTable() {
    GrowthTable t;
    t.Count = 4;
    const double rows[4][2] = {{0.5, 1}, {1.0, 2}, {3.0, 3}, {10, 5}};
    for (int i = 0; i < 4; ++i) {
        t.Rows[i + 1] = {rows[i][0], rows[i][1] / 3600};
    }
    return t;
}

RunParameters ExampleGridParameters() {
    RunParameters p = EventParameters();
    p.TotalSteps = 240;
    p.StepsPerMinute = 2;
    p.StepSeconds = 30;
    p.IntervalCount = 12;
    p.StepsPerInterval = 20;
    p.Acceleration = 1.5;
    p.DiamMin = 1.0;
    return p;
}

TEST(SizeSectionGrid, WorkedExampleWithAGrowthTable) {
    SectionGrid g;
    SizeSectionGrid(ExampleGridParameters(), ExampleTable(), g);
    // Worked example of the grid sizing: 240 steps of 30 s, acceleration 1.5, DiamMin 1.0.
    // The example gives the width to three digits only.
    EXPECT_NEAR(g.SectWidth, 0.0525, 1e-5 * 0.0525);
    EXPECT_NEAR(g.DiamMax, 7.54672, 1e-6 * 7.54672);
    EXPECT_EQ(g.SectCount, 126);
}

TEST(SizeSectionGrid, TooFewSectionsStopsWithItsMessage) {
    // Constant growth: the top lies 1.05 * 20 steps of growth above the origin, and a section
    // is 2.5 steps wide, so the count is round(8.4) + 1 = 9.
    RunParameters p = ExampleGridParameters();
    p.TotalSteps = 20;
    p.IntervalCount = 1;
    p.StepsPerInterval = 20;
    p.Acceleration = 2.5;
    GrowthTable t;
    t.Count = 2;
    t.Rows[1] = {1.0, 0.001};
    t.Rows[2] = {10.0, 0.001};
    SectionGrid g;
    EXPECT_EQ(StopWords([&] { SizeSectionGrid(p, t, g); }),
              "Too low number of sections (9), revise the control file!\n");
    p.Acceleration = 2.0; // round(10.5) + 1, whichever way the half goes: enough sections
    EXPECT_EQ(StopWords([&] { SizeSectionGrid(p, t, g); }), "");
    EXPECT_GE(g.SectCount, 11);
}

// Constant growth of 0.125 nm per 1 s step, read off a table whose first row lies above every
// diameter reached, so that each step adds exactly 0.125 nm.
RunParameters ConstantGrowthGrid(int32_t steps, double acceleration, GrowthTable& t) {
    RunParameters p = ExampleGridParameters();
    p.TotalSteps = steps;
    p.IntervalCount = 1;
    p.StepsPerInterval = steps;
    p.StepsPerMinute = 60;
    p.StepSeconds = 1;
    p.Acceleration = acceleration;
    t.Count = 2;
    t.Rows[1] = {1000.0, 0.125};
    t.Rows[2] = {2000.0, 0.125};
    return p;
}

TEST(SizeSectionGrid, SectionCountRoundsHalvesToEven) {
    struct Case {
        int32_t Steps;
        double Acceleration;
        double Ratio;  // (DiamMax - DiamMin) / SectWidth
        int32_t Count; // 0: the run stops with 9 sections
    };
    // The top lies 1.05 * steps * 0.125 nm above the origin, a section is 0.125 * acceleration
    // wide; the first two accelerations make the ratio come out exactly as listed.
    const Case cases[] = {
        {10, 1.05 * 10 / 8.5, 8.5, 0}, // round(8.5) = 8: 9 sections, too few
        {10, 1.0, 10.5, 11},           // round(10.5) = 10
        {20, 21 / 10.9, 10.9, 12},     // rounded, not truncated
    };
    for (const Case& c : cases) {
        GrowthTable t;
        const RunParameters p = ConstantGrowthGrid(c.Steps, c.Acceleration, t);
        SectionGrid g;
        const std::string words = StopWords([&] { SizeSectionGrid(p, t, g); });
        if (c.Count == 0) {
            EXPECT_EQ(words, "Too low number of sections (9), revise the control file!\n")
                << c.Ratio;
            continue;
        }
        EXPECT_EQ(words, "") << c.Ratio;
        EXPECT_EQ(g.SectCount, c.Count) << c.Ratio;
        EXPECT_DOUBLE_EQ(g.SectWidth, 0.125 * c.Acceleration) << c.Ratio;
        EXPECT_DOUBLE_EQ(g.DiamMax, 1.0 + 1.05 * c.Steps * 0.125) << c.Ratio;
    }
}

// The pre-scan grows with the main rates up to L = TotalSteps - DriftDistance / (WindSpeed.End dt)
// and with the drift rates after it; the widest step of either kind sets the width.
TEST(SizeSectionGrid, PreScanSwitchesToTheDriftRatesAfterStepL) {
    // L = 720 - 300 / (3 * 10) = 710 exactly, from the raw end wind; the wind profile of the
    // last interval (about 2.8 m/s) would put L near 709.
    const RunParameters p = DriftParameters();
    SectionGrid g;
    SizeSectionGrid(p, GrowthTable{}, g);
    const GrowthTable none;
    const auto scan = [&](int32_t firstDriftStep) {
        double d = p.DiamMin;
        double gmax = 0;
        for (int32_t i = 1; i <= p.TotalSteps; ++i) {
            const double t = i / 720.0;
            const double g1 = MainGrowthRate(p, none, d, t, 1) * p.StepSeconds;
            const double g2 = DriftGrowthRate(p, none, d, t, 1) * p.StepSeconds;
            gmax = std::max({gmax, g1, g2});
            d += i >= firstDriftStep ? g2 : g1;
        }
        return std::pair{1.5 * gmax, p.DiamMin + 1.05 * (d - p.DiamMin)};
    };
    const auto [width, top] = scan(711);
    EXPECT_DOUBLE_EQ(g.SectWidth, width);
    EXPECT_DOUBLE_EQ(g.DiamMax, top);
    // One step more or less in the drift rates moves the top visibly.
    EXPECT_GT(std::fabs(scan(710).second - top), 1e-4);
    EXPECT_GT(std::fabs(scan(712).second - top), 1e-4);
}

TEST(SizeSectionGrid, DriftRatesServeTheLastStretchOfThePreScan) {
    RunParameters p = EventParameters();
    SectionGrid plain, drift;
    SizeSectionGrid(p, GrowthTable{}, plain);
    p.DriftOn = true;
    p.DriftDistance = 300;
    p.CylinderDensity = 500;
    SizeSectionGrid(p, GrowthTable{}, drift);
    // The second members double the vapour-1 rates: wider sections and a higher top.
    EXPECT_GT(drift.SectWidth, plain.SectWidth);
    EXPECT_GT(drift.DiamMax, plain.DiamMax);
}

TEST(SizeSectionGrid, RefusesRunsThatCouldNotBeServed) {
    struct Case {
        const char* What;
        void (*Change)(RunParameters&, GrowthTable&);
        const char* Words;
    };
    const Case cases[] = {
        {"no growth",
         [](RunParameters&, GrowthTable& t) {
             t.Count = 2;
             t.Rows[1] = {1.0, 0.0};
             t.Rows[2] = {10.0, 0.0};
         },
         "The particles do not grow at any step"},
        {"calm end of the drift", [](RunParameters& p, GrowthTable&) { p.WindSpeed.End = 0; },
         "The wind speed at the end of the event must be positive for the drift"},
        {"ion mobility without a diameter", [](RunParameters& p, GrowthTable&) { p.MobNegIon = 0; },
         "The mobility of the negative small ions gives no ion diameter"},
        {"drift longer than the event",
         [](RunParameters& p, GrowthTable&) { p.DriftDistance = 1e6; },
         "The drift is longer than the whole event"},
        // The wind dies down at the end: the last time point drifts 300 steps from step 420,
        // so time point 8 (about 4 steps from step 476) would be recorded after the last step
        // of the main evolution.
        {"time point never recorded",
         [](RunParameters& p, GrowthTable&) {
             p.WindSpeed.Start = 10, p.WindSpeed.Middle = 10, p.WindSpeed.End = 0.5;
         },
         "The drift of time point 8 would start outside the main evolution"},
        {"ions without loss",
         [](RunParameters& p, GrowthTable&) {
             p.RecombCoef = 0;
             p.BackgroundConcentration.Start = p.BackgroundConcentration.Middle =
                 p.BackgroundConcentration.End = 0;
         },
         "The small ions have no loss at the start"},
    };
    for (const Case& c : cases) {
        RunParameters p = DriftParameters();
        GrowthTable t;
        c.Change(p, t);
        SectionGrid g;
        const std::string words = StopWords([&] { SizeSectionGrid(p, t, g); });
        EXPECT_EQ(words.find(c.Words), 0u) << c.What << ": " << words;
        EXPECT_NE(words.find(", revise the control file!\n"), std::string::npos) << c.What;
        EXPECT_EQ(g.SectCount, 0) << c.What;
    }
}

TEST(SizeSectionGrid, RefusesAGridWhoseTablesWouldNotFitInMemory) {
    // 1440 intervals of 27778 steps with constant growth give some 4e7 sections.
    RunParameters p = EventParameters();
    p.IntervalCount = 1440;
    p.StepsPerInterval = 27778;
    p.TotalSteps = 1440 * 27778;
    p.Acceleration = 1;
    GrowthTable t;
    t.Count = 2;
    t.Rows[1] = {1.0, 1e-3};
    t.Rows[2] = {10.0, 1e-3};
    const double bytes = SetupMemoryBytes(1.05 * p.TotalSteps, 1440, p.TotalSteps);
    if (bytes < SetupMemoryLimit()) {
        GTEST_SKIP() << "this machine could hold the tables";
    }
    // Refused before the pre-scan of its 4e7 steps, from the sections a coarse pre-scan finds.
    SectionGrid g;
    const std::string words = StopWords([&] { SizeSectionGrid(p, t, g); });
    EXPECT_EQ(words.find("The run needs "), 0u) << words;
    EXPECT_NE(words.find(" MB of memory for about 4.2e+07 size sections, this machine allows "),
              std::string::npos)
        << words;
    EXPECT_NE(words.find("; fewer steps (control lines 1, 2, 58) or wider sections (line 3) would "
                         "fit, revise the control file!\n"),
              std::string::npos)
        << words;
    EXPECT_EQ(g.SectCount, 0);
}

// The example event through the whole setup, with tables checked against direct calls of the
// models at the same diameter and relative time.
TEST(BuildCoefficientTables, TablesMatchTheModelsAtTheSectionEdges) {
    BuiltEvent e(DriftParameters());
    const RunParameters& p = e.P;
    const CoefficientTables& c = e.Sim.Coefs;
    const SectionGrid& g = e.Sim.Grid;
    ASSERT_GE(g.SectCount, 10);
    const int32_t n = g.SectCount;
    for (const int32_t k : {1, n / 2, n}) {
        const double d = p.DiamMin + k * g.SectWidth;
        for (const int32_t j : {1, 7, 12}) {
            const double t = (j + 0.5) / 12;
            EXPECT_FLOAT_EQ(c.GrowthChargedTab.At(k, j),
                            static_cast<float>(MainGrowthRate(p, e.Table, d, t, 1) / g.SectWidth));
            EXPECT_FLOAT_EQ(c.GrowthNeutralTab.At(k, j),
                            static_cast<float>(MainGrowthRate(p, e.Table, d, t, 0) / g.SectWidth));
            const double bgDiam = TimeProfile(t, 100, 105, 110, 20);
            const double bgConc = TimeProfile(t, 2000, 2100, 1900, 0);
            // The table computes each section's and interval's terms once: the same bits.
            EXPECT_EQ(c.BgCoagSink.At(k, j),
                      static_cast<float>(
                          CoagulationCoef({d, 0}, {bgDiam, 1.5, 0}, 0.1, {1.0, 0}, {288.15, 1000}) *
                          bgConc));
            EXPECT_TRUE(std::isfinite(c.BgCoagSink.At(k, j)));
            EXPECT_GT(c.GrowthChargedTab.At(k, j), 0);
        }
        const double dPos = MobilityToDiameter(1.36, {288.15, 1000}, 1.5);
        const double dNeg = MobilityToDiameter(1.56, {288.15, 1000}, 1.5);
        EXPECT_DOUBLE_EQ(c.AttachPosNeutral[k], AttachmentCoef(dPos, {d, 1.5, 0}, {288.15, 1000}));
        EXPECT_DOUBLE_EQ(c.AttachNegNeutral[k], AttachmentCoef(dNeg, {d, 1.5, 0}, {288.15, 1000}));
        EXPECT_DOUBLE_EQ(c.AttachPosOpposite[k],
                         AttachmentCoef(dPos, {d, 1.5, -1}, {288.15, 1000}));
        EXPECT_DOUBLE_EQ(c.AttachNegOpposite[k],
                         AttachmentCoef(dNeg, {d, 1.5, -1}, {288.15, 1000}));
    }
    // Column 0 of the sink serves the start; the growth tables leave it empty.
    EXPECT_GT(c.BgCoagSink.At(1, 0), 0);
    EXPECT_EQ(c.GrowthChargedTab.At(1, 0), 0);
    EXPECT_EQ(c.GrowthNeutralTab.At(n, 0), 0);
    for (int32_t j = 0; j <= 12; ++j) {
        EXPECT_EQ(c.BgCoagSink.At(0, j), 0);
        EXPECT_EQ(c.GrowthChargedTab.At(0, j), 0);
        EXPECT_EQ(c.ParticleDepositionTab.At(n / 2, j), 0); // filled before the drift only
        const double t = (j + 0.5) / 12;
        const double wind = TimeProfile(t, 3, 4, 3, 0.1);
        EXPECT_DOUBLE_EQ(c.WindProfile[j], wind);
        EXPECT_EQ(c.DelaySteps[j], static_cast<int32_t>(std::nearbyint(300 / (wind * 10))));
        EXPECT_EQ(c.IntervalStartStep[j], j * 60 - c.DelaySteps[j]);
        EXPECT_DOUBLE_EQ(c.IonRateProfile[j], TimeProfile(t, 2, 2.2, 1.8, 0));
        EXPECT_DOUBLE_EQ(c.DriftIonRateProfile[j], TimeProfile(t, 3, 3.3, 2.7, 0));
        EXPECT_DOUBLE_EQ(c.PosIonDeposition[j],
                         IonDeposition(1.36, {1.0, 500, wind}, {288.15, 1000}));
        EXPECT_GT(c.NegIonDeposition[j], c.PosIonDeposition[j]);
    }
    // The Coulomb length e^2 / (4 pi eps0 k T) at 288.15 K, by hand:
    // (1.602177e-19 C)^2 / (1.112650e-10 F/m x 1.380649e-23 J/K x 288.15 K) = 57.991 nm.
    EXPECT_NEAR(c.CoulombLen, 57.991, 0.001);
    EXPECT_DOUBLE_EQ(c.AttachPerNmNeg, 5.414e-11 * 288.15 * 1.56);
    EXPECT_EQ(e.Sim.Rec.DistPos.IntervalEntries(), 13u);
    EXPECT_EQ(e.Sim.State.ConcNeu.size(), static_cast<std::size_t>(n) + 1);
}

TEST(BuildCoefficientTables, SeveralThreadsFillTheTablesOfOneAndOnlyThoseTheRunUses) {
    for (const bool drift : {false, true}) {
        const RunParameters p = drift ? DriftParameters() : EventParameters();
        const BuiltEvent one(p, 1);
        const BuiltEvent four(p, 4, true);
        const CoefficientTables& a = one.Sim.Coefs;
        const CoefficientTables& b = four.Sim.Coefs;
        EXPECT_TRUE(SameBits(a.BgCoagSink, b.BgCoagSink)) << drift;
        EXPECT_TRUE(SameBits(a.GrowthChargedTab, b.GrowthChargedTab)) << drift;
        EXPECT_TRUE(SameBits(a.GrowthNeutralTab, b.GrowthNeutralTab)) << drift;
        // The per-section attachment is filled in blocks of sections: two here, the last one
        // partial.
        ASSERT_GT(one.Sim.Grid.SectCount, SectionBlockSize);
        EXPECT_EQ(a.AttachPosNeutral, b.AttachPosNeutral) << drift;
        EXPECT_EQ(a.AttachNegNeutral, b.AttachNegNeutral) << drift;
        EXPECT_EQ(a.AttachPosOpposite, b.AttachPosOpposite) << drift;
        EXPECT_EQ(a.AttachNegOpposite, b.AttachNegOpposite) << drift;
        EXPECT_EQ(four.Progress.Text, one.Progress.Text);
        // The particle deposition serves the drift phase alone.
        EXPECT_EQ(a.ParticleDepositionTab.IntervalEntries(), drift ? 13u : 0u);
        EXPECT_EQ(a.BgCoagSink.IntervalEntries(), 13u);
    }
}

TEST(ComputeDriftSchedule, DelaysRoundHalvesToEvenWithTheWindFloored) {
    struct Case {
        double Distance; // m
        double Wind;     // m/s, the same at start, middle and end
        int32_t Delay;   // steps of 10 s
    };
    const Case cases[] = {
        {50, 2, 2},   // 2.5 steps
        {70, 2, 4},   // 3.5 steps
        {30, 2, 2},   // 1.5 steps
        {2, 0.05, 2}, // the wind is floored at 0.1 m/s
        {0, 2, 0},    // no drift
    };
    for (const Case& c : cases) {
        RunParameters p = EventParameters();
        p.IntervalCount = 3;
        p.StepsPerInterval = 60;
        p.DriftDistance = c.Distance;
        p.WindSpeed.Start = p.WindSpeed.Middle = p.WindSpeed.End = c.Wind;
        const DriftSchedule s = ComputeDriftSchedule(p);
        for (int32_t j = 0; j <= 3; ++j) {
            EXPECT_EQ(s.DelaySteps[j], c.Delay) << c.Distance << " " << c.Wind;
            EXPECT_EQ(s.IntervalStartStep[j], j * 60 - c.Delay) << c.Distance << " " << c.Wind;
        }
    }
}

TEST(BuildCoefficientTables, ProgressRowsAndPreStartDigits) {
    RunParameters p = EventParameters();
    p.IntervalsPerProgressMark = 5; // marks for 0, 5, 10
    BuiltEvent e(p);
    const std::string light(LightShadeMark), medium(MediumShadeMark);
    EXPECT_EQ(e.Progress.Text, light + light + light + "\n" + medium + medium + medium + "\n0");
}

TEST(BuildCoefficientTables, PulseProfileFollowsRisePlateauAndDecay) {
    struct Case {
        int RiseShape, DecayShape;
        double RiseMin, PlateauMin, DecayMin;
        int32_t EndStep;
        int32_t Step;
        double Expected;
    };
    // 6 steps a minute; the rise of 2 min takes 12 steps, the plateau 1 min, the decay 2 min.
    const double s = std::sin(1.5708 * 0.5);
    const Case cases[] = {
        {1, 1, 2, 1, 2, 30, 0, 0},
        {1, 1, 2, 1, 2, 30, 3, 0.25},
        {2, 1, 2, 1, 2, 30, 6, s},
        {3, 1, 2, 1, 2, 30, 6, s * s},
        {1, 1, 2, 1, 2, 30, 12, 1},
        {1, 1, 2, 1, 2, 30, 17, 1},
        {1, 1, 2, 1, 2, 30, 24, 0.5},
        {1, 2, 2, 1, 2, 30, 24, s},
        {1, 3, 2, 1, 2, 30, 24, s * s},
        {1, 1, 2, 1, 2, 30, 30, 0},
        {1, 1, 0, 1, 2, 18, 0, 1},  // no rise: the profile starts on the plateau
        {1, 1, 2, 1, 0, 18, 18, 0}, // no decay: straight from 1 to 0
        {1, 1, 2, 1, 0, 18, 17, 1},
        // Shape codes above 3 give the sine, codes below 1 the straight line.
        {4, 1, 2, 1, 2, 30, 6, s},
        {1, 4, 2, 1, 2, 30, 24, s},
        {0, 0, 2, 1, 2, 30, 6, 0.5},
        {1, -1, 2, 1, 2, 30, 24, 0.5},
    };
    for (const Case& c : cases) {
        RunParameters p = EventParameters();
        p.PulseRiseShape = PulseShapeOf(c.RiseShape);
        p.PulseDecayShape = PulseShapeOf(c.DecayShape);
        p.PulseRiseMin = c.RiseMin;
        p.PulsePlateauMin = c.PlateauMin;
        p.PulseDecayMin = c.DecayMin;
        p.PulseEndStep = c.EndStep;
        BuiltEvent e(p);
        EXPECT_NEAR(e.Sim.Coefs.PulseProfile[c.Step], c.Expected, 1e-12)
            << c.RiseShape << c.DecayShape << " step " << c.Step;
    }
}

TEST(StartState, SteadyIonsRecordedForEveryPreStartTimePoint) {
    BuiltEvent e(DriftParameters());
    const CoefficientTables& c = e.Sim.Coefs;
    const LiveState& st = e.Sim.State;
    // The relaxed state balances production and loss.
    const double bgDiam = c.BgDiamProfile[0];
    const double diamConc = (bgDiam - 1.5) * c.BgConcProfile[0];
    const double ratio = (bgDiam + 9) / (bgDiam + 23);
    const double sinkPos = c.AttachPerNmPos * (diamConc - ratio * c.CoulombLen * st.BgNetCharge);
    const double sinkNeg = c.AttachPerNmNeg * (diamConc + ratio * c.CoulombLen * st.BgNetCharge);
    const double common = c.IonRateProfile[0] - 1.6e-6 * st.IonPos * st.IonNeg;
    EXPECT_LT(std::fabs(common - sinkPos * st.IonPos), 1e-6);
    EXPECT_LT(std::fabs(common - sinkNeg * st.IonNeg), 1e-6);
    EXPECT_LT(std::fabs(sinkPos * st.IonPos - sinkNeg * st.IonNeg), 1e-6);
    EXPECT_GT(st.IonPos, st.IonNeg); // the faster negative ions charge the aerosol negatively
    EXPECT_LT(st.BgNetCharge, 0);
    EXPECT_DOUBLE_EQ(st.BgSinkDiamConc, diamConc);
    EXPECT_DOUBLE_EQ(st.BgChargeRatio, ratio);

    // Drifts of 8-10 steps: only time point 0 begins before the start.
    ASSERT_LE(c.IntervalStartStep[0], 0);
    ASSERT_GT(c.IntervalStartStep[1], 0);
    const Records& r = e.Sim.Rec;
    EXPECT_EQ(r.IonPosByInterval[0], st.IonPos);
    EXPECT_EQ(r.BgChargeByInterval[0], static_cast<float>(st.BgNetCharge));
    EXPECT_EQ(r.LoEdgeByInterval[0], 1.0);
    EXPECT_EQ(r.HiEdgeByInterval[0], 10.0);
    EXPECT_EQ(r.IonPosByInterval[1], 0);
    EXPECT_EQ(st.LoEdge, 1.0);
    EXPECT_EQ(st.HiEdge, 10.0);
    EXPECT_EQ(st.MaxActiveHi, 0);
}

TEST(StartState, LongDriftsMakeSeveralPreStartTimePoints) {
    RunParameters p = DriftParameters();
    p.DriftDistance = 2500;         // 63 to 83 steps: time point 1 also drifts from the start
    p.IntervalsPerProgressMark = 5; // every pre-start time point gets its digit all the same
    BuiltEvent e(p);
    EXPECT_LE(e.Sim.Coefs.IntervalStartStep[1], 0);
    EXPECT_GT(e.Sim.Coefs.IntervalStartStep[2], 0);
    const std::string light(LightShadeMark), medium(MediumShadeMark);
    EXPECT_EQ(e.Progress.Text, light + light + light + "\n" + medium + medium + medium + "\n01");
    EXPECT_EQ(e.Sim.Rec.IonPosByInterval[1], e.Sim.State.IonPos);
}

TEST(RelaxSmallIons, ShorterPseudoStepsServeFastLossesAndFirstGuessWithoutRecombination) {
    struct Case {
        double BgConc;  // cm^-3
        double Recomb;  // cm^3/s
        double MaxStep; // s, the longest pseudo step that may have served
    };
    // 1e6 particles of 100 nm remove ions at about 2 / s: 10 s and 1 s pseudo steps diverge.
    for (const Case k : {Case{2000, 1.6e-6, 10}, Case{2000, 0, 10}, Case{1e6, 1.6e-6, 0.1}}) {
        CoefficientTables c;
        RunParameters p;
        p.RecombCoef = k.Recomb;
        c.BgDiamProfile[0] = 100;
        c.BgConcProfile[0] = k.BgConc;
        c.IonRateProfile[0] = 2;
        c.AttachPerNmPos = 5.414e-11 * 288.15 * 1.36;
        c.AttachPerNmNeg = 5.414e-11 * 288.15 * 1.56;
        c.CoulombLen = 16710 / 288.15;
        const SteadyIons s = RelaxSmallIons(c, p);
        ASSERT_TRUE(s.Found) << k.BgConc;
        EXPECT_LE(s.PseudoStep, k.MaxStep);
        const double diamConc = 98.5 * k.BgConc;
        const double ratio = 109.0 / 123.0;
        const double sinkPos = c.AttachPerNmPos * (diamConc - ratio * c.CoulombLen * s.BgNetCharge);
        EXPECT_NEAR(2 - k.Recomb * s.IonPos * s.IonNeg, sinkPos * s.IonPos, 1e-6);
        EXPECT_GT(s.IonPos, 0);
    }
}

TEST(StartState, IonsThatCannotSettleEndTheRun) {
    // Ions produced with no loss at all never reach a steady state.
    RunParameters p = EventParameters();
    p.RecombCoef = 0;
    p.BackgroundConcentration.Start = p.BackgroundConcentration.Middle =
        p.BackgroundConcentration.End = 0;
    Simulation sim;
    sim.Grid = {0.1, 3.0, 20};
    SilentProgress progress;
    BuildCoefficientTables(progress, p, GrowthTable{}, sim);
    const std::string words = StopWords([&] { StartState(progress, p, sim); });
    EXPECT_EQ(words, "The steady state of the small ions cannot be found, revise the control "
                     "file!\n");
}

} // namespace
} // namespace quolantor
