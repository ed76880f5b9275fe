#include "simulation/setup.h"

#include "physics/collision.h"
#include "physics/deposition.h"
#include "physics/mobility.h"
#include "physics/time_profile.h"
#include "simulation/evolution.h"
#include "simulation/run_growth.h"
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

// A two-hour event in the air of examples/basic: 6 steps a minute, recorded every 10 min,
// so 12 intervals of 60 steps of 10 s.
RunParameters EventParameters() {
    RunParameters p;
    p.DurationMinutes = 120;
    p.StepsPerMinute = 6;
    p.RecordInterval = 10;
    p.IntervalCount = 12;
    p.IntervalsPerProgressMark = 1;
    p.TotalSteps = 720;
    p.StepsPerInterval = 60;
    p.StepSeconds = 10;
    p.Acceleration = 1.5;
    p.AirTempC = 15;
    p.AirTempK = 288.15;
    p.AirPressure = 1000;
    p.IonRate.Start = 2, p.IonRate.Middle = 2.2, p.IonRate.End = 1.8;
    p.DriftIonRate.Start = 3, p.DriftIonRate.Middle = 3.3, p.DriftIonRate.End = 2.7;
    p.MobPosIon = 1.36;
    p.MobNegIon = 1.56;
    p.RecombCoef = 1.6e-6;
    p.ClusterDensity = 1.5;
    p.DiamMin = 1.0;
    p.SourcePositive.Main = p.SourcePositive.Drift = 0.03;
    p.SourceNegative.Main = p.SourceNegative.Drift = 0.03;
    p.SourceNeutral.Main = p.SourceNeutral.Drift = 1;
    p.PulseRiseMin = 15, p.PulseRiseShape = PulseShapeOf(2), p.PulsePlateauMin = 30;
    p.PulseDecayMin = 15, p.PulseDecayShape = PulseShapeOf(2);
    p.PulseEndStep = 360;
    p.GrowthDensity = 1.5;
    p.CollisionLayer = 0.1;
    // Rates in nm/h over 3600 s/h: nm/s, as the reader stores them.
    p.Vapours[FirstVapour] = {.Diam = 0.5,
                              .Polariz = 5,
                              .MainRate = {2 / 3600.0, 3 / 3600.0, 2.5 / 3600.0},
                              .DriftRate = {4 / 3600.0, 6 / 3600.0, 5 / 3600.0}};
    p.NYFactor1nm = 3, p.NYFactor2nm = 2, p.NYAmplitude = 4, p.NYDecay = std::log(2.0);
    p.StickDiam = 1.0, p.StickTempShift = 5;
    p.Vapours[SecondVapour] = {.Diam = 0.6,
                               .Polariz = 7,
                               .MainRate = {0.5 / 3600.0, 1.5 / 3600.0, 1 / 3600.0},
                               .DriftRate = {0.5 / 3600.0, 1.5 / 3600.0, 1 / 3600.0}};
    p.ActivDiam = 3, p.ActivExponent = 2;
    p.BackgroundDiameter.Start = 100, p.BackgroundDiameter.Middle = 105,
    p.BackgroundDiameter.End = 110;
    p.BackgroundConcentration.Start = 2000, p.BackgroundConcentration.Middle = 2100,
    p.BackgroundConcentration.End = 1900;
    p.WindSpeed.Start = 3, p.WindSpeed.Middle = 4, p.WindSpeed.End = 3;
    p.CylinderDiam = 1.0;
    p.CylinderDensity = 0;
    return p;
}

RunParameters DriftParameters() {
    RunParameters p = EventParameters();
    p.DriftOn = true;
    p.DriftDistance = 300; // 300 m at 3-4 m/s: 8 to 10 steps of 10 s
    p.CylinderDensity = 500;
    return p;
}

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
struct BuiltEvent {
    RunParameters P;
    GrowthTable Table;
    Simulation Sim;
    test::RecordingProgress Progress;
    explicit BuiltEvent(const RunParameters& p, int threads = 1) : P(p) {
        SizeSectionGrid(P, Table, Sim.Grid);
        BuildCoefficientTables(Progress, P, Table, Sim, threads);
        StartState(Progress, P, Sim);
    }
};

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
    EXPECT_DOUBLE_EQ(c.CoulombLen, 16710 / 288.15);
    EXPECT_DOUBLE_EQ(c.AttachPerNmNeg, 5.414e-11 * 288.15 * 1.56);
    EXPECT_EQ(e.Sim.Rec.DistPos.IntervalEntries(), 13u);
    EXPECT_EQ(e.Sim.State.ConcNeu.size(), static_cast<std::size_t>(n) + 1);
}

bool SameBits(const SectionIntervalTable& a, const SectionIntervalTable& b) {
    const std::size_t size = a.SectionEntries() * a.IntervalEntries();
    return size == b.SectionEntries() * b.IntervalEntries() &&
           (size == 0 || std::memcmp(a.Column(0), b.Column(0), size * sizeof(float)) == 0);
}

TEST(BuildCoefficientTables, SeveralThreadsFillTheTablesOfOneAndOnlyThoseTheRunUses) {
    for (const bool drift : {false, true}) {
        const RunParameters p = drift ? DriftParameters() : EventParameters();
        const BuiltEvent one(p, 1);
        const BuiltEvent four(p, 4);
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

// The drift phase of a whole event, after the main evolution, on `threads` threads; the
// particle deposition of the intervals from `from` on is replaced by `deposition` (from < 0:
// left as computed).
struct DriftRun {
    BuiltEvent Event;
    int Code = -1;
    std::string FaultText;
    DriftRun(const RunParameters& p, int threads, float deposition, int32_t from)
        : Event(p, threads) {
        Simulation& sim = Event.Sim;
        EXPECT_FALSE(EvolveMain(Event.Progress, p, sim).Failed());
        FillDriftTables(Event.Progress, p, Event.Table, sim, threads);
        for (int32_t s = std::max(from, 0); from >= 0 && s <= p.IntervalCount; ++s) {
            for (int32_t k = 1; k <= sim.Grid.SectCount; ++k) {
                sim.Coefs.ParticleDepositionTab.At(k, s) = deposition;
            }
        }
        try {
            Code = EvolveDrift(Event.Progress, p, sim, threads).Code();
        } catch (const Fault& fault) {
            FaultText = fault.what();
        }
    }
};

TEST(EvolveDrift, FourThreadsGiveTheRecordsProgressAndFailureOfOne) {
    struct Case {
        const char* Name;
        float Deposition; // 1/s
        int32_t From;
        int Code; // -1: no code, a fault
    };
    const Case cases[] = {
        {"complete", 0, -1, 0},
        // Particles drifting through interval 7 or later go far below zero: the drift of
        // some later time point fails first while others run ahead of it.
        {"failure", 1e6f, 7, 10},
        {"fault", std::numeric_limits<float>::quiet_NaN(), 7, -1},
    };
    RunParameters p = DriftParameters();
    p.DriftDistance = 2000; // 50 to 67 steps: the first drifts begin before the start
    for (const Case& c : cases) {
        const DriftRun one(p, 1, c.Deposition, c.From);
        const DriftRun four(p, 4, c.Deposition, c.From);
        EXPECT_EQ(one.Code, c.Code) << c.Name;
        EXPECT_EQ(one.FaultText.empty(), c.Code >= 0) << c.Name << one.FaultText;
        EXPECT_EQ(four.Code, one.Code) << c.Name;
        EXPECT_EQ(four.FaultText, one.FaultText) << c.Name;
        EXPECT_EQ(four.Event.Progress.Text, one.Event.Progress.Text) << c.Name;
        const Simulation& a = one.Event.Sim;
        const Simulation& b = four.Event.Sim;
        EXPECT_TRUE(SameBits(a.Rec.DistPos, b.Rec.DistPos)) << c.Name;
        EXPECT_TRUE(SameBits(a.Rec.DistNeg, b.Rec.DistNeg)) << c.Name;
        EXPECT_TRUE(SameBits(a.Rec.DistNeu, b.Rec.DistNeu)) << c.Name;
        EXPECT_EQ(std::memcmp(&a.Rec.IonPosByInterval, &b.Rec.IonPosByInterval,
                              sizeof a.Rec.IonPosByInterval),
                  0)
            << c.Name;
        EXPECT_EQ(std::memcmp(&a.Rec.IonNegByInterval, &b.Rec.IonNegByInterval,
                              sizeof a.Rec.IonNegByInterval),
                  0)
            << c.Name;
        EXPECT_EQ(std::memcmp(&a.Rec.BgChargeByInterval, &b.Rec.BgChargeByInterval,
                              sizeof a.Rec.BgChargeByInterval),
                  0)
            << c.Name;
        EXPECT_EQ(b.State.MaxActiveHi, a.State.MaxActiveHi) << c.Name;
        EXPECT_EQ(b.State.ActiveSectionSteps, a.State.ActiveSectionSteps) << c.Name;
    }
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The whole example event, every step in both phases, on the fastest build of the step (with
// eight sections a vector where the processor has AVX-512), on the AVX2 one and on the
// baseline one: ranges of every length, so both the vector passes and the single sections
// after them.
TEST(EvolutionStep, FastestAndBaselineBuildsGiveTheSameBits) {
    BuiltEvent e(DriftParameters());
    FillDriftTables(e.Progress, e.P, e.Table, e.Sim);
    for (const auto& [build, phase] : {std::pair{StepBuild::Fastest, EvolutionPhase::Main},
                                       std::pair{StepBuild::Fastest, EvolutionPhase::Drift},
                                       std::pair{StepBuild::Avx2, EvolutionPhase::Main},
                                       std::pair{StepBuild::Avx2, EvolutionPhase::Drift}}) {
        // Contents in every section, of a spread of sizes, so that every section's terms
        // count in the sums.
        LiveState fast = e.Sim.State;
        for (int32_t j = 1; j <= e.Sim.Grid.SectCount; ++j) {
            fast.ConcPos[j] = 10 + std::fmod(j * 7.31, 97.0);
            fast.ConcNeg[j] = 12 + std::fmod(j * 5.17, 89.0);
            fast.ConcNeu[j] = 500 + std::fmod(j * 37.9, 1013.0);
        }
        fast.LoEdge = 1;
        fast.HiEdge = 10 + (phase == EvolutionPhase::Main ? 0 : e.Sim.Grid.SectCount / 2);
        LiveState base = fast;
        for (int32_t k = 1; k <= e.P.TotalSteps; ++k) {
            const FailureReason a =
                EvolutionStep(fast, e.Sim.Coefs, e.P, e.Sim.Grid, k, phase, build);
            const FailureReason b =
                EvolutionStep(base, e.Sim.Coefs, e.P, e.Sim.Grid, k, phase, StepBuild::Baseline);
            ASSERT_EQ(a, FailureReason::None) << k;
            ASSERT_EQ(b, a) << k;
            ASSERT_TRUE(SameBits(fast.ConcPos, base.ConcPos)) << k;
            ASSERT_TRUE(SameBits(fast.ConcNeg, base.ConcNeg)) << k;
            ASSERT_TRUE(SameBits(fast.ConcNeu, base.ConcNeu)) << k;
            ASSERT_EQ(std::memcmp(&fast.IonPos, &base.IonPos, sizeof(double)), 0) << k;
            ASSERT_EQ(std::memcmp(&fast.IonNeg, &base.IonNeg, sizeof(double)), 0) << k;
            ASSERT_EQ(std::memcmp(&fast.BgNetCharge, &base.BgNetCharge, sizeof(double)), 0) << k;
        }
        EXPECT_GT(fast.MaxActiveHi, 50); // the range grew over many sections
        EXPECT_GT(*std::max_element(fast.ConcNeu.begin(), fast.ConcNeu.end()), 0);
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
