#include "physics/deposition.h"
#include "simulation/evolution.h"
#include "simulation/growth_columns.h"
#include "simulation/run_growth.h"
#include "support/recording_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace quolantor {
namespace {

// A small simulation with every coefficient 0 and one interval's worth of defaults; each test
// sets the few values its case needs.
struct SmallSim {
    RunParameters P;
    Simulation Sim;
    test::RecordingProgress Progress;

    explicit SmallSim(int32_t sectCount = 12, int32_t intervalCount = 2,
                      int32_t stepsPerInterval = 3, double stepSeconds = 2) {
        P.IntervalCount = intervalCount;
        P.StepsPerInterval = stepsPerInterval;
        P.TotalSteps = intervalCount * stepsPerInterval;
        P.StepSeconds = stepSeconds;
        P.IntervalsPerProgressMark = 1;
        P.PulseEndStep = P.TotalSteps + 100; // the lower edge stays unless a test moves it
        Sim.Grid.SectCount = sectCount;
        Sim.Grid.SectWidth = 0.1;
        CoefficientTables& c = Sim.Coefs;
        AllocateSimulation(Sim, intervalCount, P.TotalSteps);
        std::fill(c.PulseProfile.begin(), c.PulseProfile.end(), 1.0);
        for (int32_t j = 0; j <= intervalCount; ++j) {
            c.BgDiamProfile[j] = 1.5; // no background sink unless a test sets one
            c.IntervalStartStep[j] = j * stepsPerInterval;
        }
    }
    LiveState& St() { return Sim.State; }
    CoefficientTables& C() { return Sim.Coefs; }
    int Step(int32_t k, EvolutionPhase phase = EvolutionPhase::Main) {
        return FailureCode(EvolutionStep(Sim.State, Sim.Coefs, P, Sim.Grid, k, phase));
    }
    void SetGrowth(SectionIntervalTable& t, float value) {
        for (int32_t s = 1; s <= P.IntervalCount; ++s) {
            for (int32_t j = 1; j <= Sim.Grid.SectCount; ++j) {
                t.At(j, s) = value;
            }
        }
    }
};

// The positive-ion balance that would go below zero (worked example of the step).
TEST(EvolutionStep, PositiveIonsThatWouldGoNegativeAreEmptiedAndLowerTheSource) {
    SmallSim s(12, 1, 1, 10);
    s.St().IonPos = 50;
    s.St().IonNeg = 0;
    s.C().AttachPerNmPos = 0.01; // IonSinkPos = 0.01 / s through BgSinkDiamConc = 1
    s.C().BgDiamProfile[1] = 2.5;
    s.C().BgConcProfile[1] = 1;
    s.C().IonRateProfile[1] = 2;
    s.P.SourcePositive.Main = 20;
    ASSERT_EQ(s.Step(1), 0);
    EXPECT_DOUBLE_EQ(s.St().IonSinkPos, 0.01);
    EXPECT_DOUBLE_EQ(s.St().IonPosRate, -5);
    EXPECT_DOUBLE_EQ(s.St().SourceRatePos, 6.5);
    EXPECT_DOUBLE_EQ(s.St().IonPos, 0);
    // The lowered source is the inflow of section 1 in the same step.
    EXPECT_DOUBLE_EQ(s.St().ConcPos[1], 10 * 6.5);
}

TEST(EvolutionStep, LoweredSourceBelowToleranceFailsWithTheIonCodes) {
    struct Case {
        bool Positive;
        EvolutionPhase Phase;
        int Code;
    };
    for (const Case c :
         {Case{true, EvolutionPhase::Main, 1}, Case{false, EvolutionPhase::Main, 2},
          Case{true, EvolutionPhase::Drift, 8}, Case{false, EvolutionPhase::Drift, 9}}) {
        SmallSim s(12, 1, 1, 10);
        s.C().BgDiamProfile[1] = 2.5;
        s.C().BgConcProfile[1] = 1;
        // A sink of 1/s over 10 s overshoots: the lowered source is 2000 / 10 - 2000 = -1800.
        (c.Positive ? s.C().AttachPerNmPos : s.C().AttachPerNmNeg) = 1;
        (c.Positive ? s.St().IonPos : s.St().IonNeg) = 2000;
        EXPECT_EQ(s.Step(1, c.Phase), c.Code) << c.Code;
    }
}

// Growth flux with the top outflow returned (worked example of the step); all three charge
// states hold the same content, so the last flux pass leaves the same fluxes.
TEST(EvolutionStep, GrowthFluxReturnsTheTopOutflowToTheBottomOfTheRange) {
    SmallSim s;
    s.St().LoEdge = 3.0;
    s.St().HiEdge = 5.0;
    s.SetGrowth(s.C().GrowthChargedTab, 0.2f);
    s.SetGrowth(s.C().GrowthNeutralTab, 0.2f);
    for (SectionValues* conc : {&s.St().ConcPos, &s.St().ConcNeg, &s.St().ConcNeu}) {
        (*conc)[3] = 100;
        (*conc)[4] = 50;
        (*conc)[5] = 10;
    }
    ASSERT_EQ(s.Step(1), 0);
    EXPECT_EQ(s.St().ActiveLo, 3);
    EXPECT_EQ(s.St().ActiveHi, 5); // 5 + 1.1 * 0.2 * 2
    EXPECT_NEAR(s.St().HiEdge, 5.44, 1e-6);
    // The table holds 0.2 as a 32-bit float, hence the relative tolerance.
    const SectionValues& f = s.St().GrowthFlux;
    EXPECT_NEAR(f[2], 2, 1e-6 * 2);
    EXPECT_NEAR(f[3], 20, 1e-6 * 20);
    EXPECT_NEAR(f[4], 10, 1e-6 * 10);
    EXPECT_NEAR(f[5], 2, 1e-6 * 2);
    for (const SectionValues* conc : {&s.St().ConcPos, &s.St().ConcNeg, &s.St().ConcNeu}) {
        EXPECT_NEAR((*conc)[3], 100 + 2 * (2 - 20.0), 1e-5);
        EXPECT_NEAR((*conc)[4], 50 + 2 * (20 - 10.0), 1e-5);
        EXPECT_NEAR((*conc)[5], 10 + 2 * (10 - 2.0), 1e-5);
        EXPECT_EQ((*conc)[6], 0);
        EXPECT_EQ((*conc)[2], 0);
    }
}

// Charging in one section: the ions are updated before the particles, the negative ions see
// the updated positive ones, and the neutral gain uses the updated charged particles.
TEST(EvolutionStep, EachQuantityIsUsedWithItsValueAtThatPointOfTheStep) {
    SmallSim s(12, 1, 1, 1);
    CoefficientTables& c = s.C();
    c.AttachPosNeutral[2] = 0.01;
    c.AttachNegNeutral[2] = 0.02;
    c.AttachPosOpposite[2] = 0.03;
    c.AttachNegOpposite[2] = 0.01;
    c.BgCoagSink.At(2, 1) = 0.001f;
    s.P.RecombCoef = 0.02;
    LiveState& st = s.St();
    st.IonPos = 1;
    st.IonNeg = 2;
    st.ConcPos[2] = 10;
    st.ConcNeg[2] = 20;
    st.ConcNeu[2] = 30;
    ASSERT_EQ(s.Step(1), 0);
    const double sink = static_cast<double>(0.001f);
    EXPECT_DOUBLE_EQ(st.BgNetCharge, (10 - 20) * sink);
    const double ionPos = 1 - 0.02 * 1 * 2 - (0.01 * 30 + 0.03 * 20) * 1;
    const double ionNeg = 2 - 0.02 * ionPos * 2 - (0.02 * 30 + 0.01 * 10) * 2;
    EXPECT_DOUBLE_EQ(st.IonPos, ionPos);
    EXPECT_DOUBLE_EQ(st.IonNeg, ionNeg);
    const double pos = 10 + 0.01 * ionPos * 30 - (0.01 * ionNeg + sink) * 10;
    const double neg = 20 + 0.02 * ionNeg * 30 - (0.03 * ionPos + sink) * 20;
    const double neu = 30 + 0.03 * ionPos * neg + 0.01 * ionNeg * pos -
                       (0.01 * ionPos + 0.02 * ionNeg + sink) * 30;
    EXPECT_DOUBLE_EQ(st.ConcPos[2], pos);
    EXPECT_DOUBLE_EQ(st.ConcNeg[2], neg);
    EXPECT_DOUBLE_EQ(st.ConcNeu[2], neu);
}

TEST(EvolutionStep, FluxIsLimitedToTheContentAndNegativeContentPassesOnWhole) {
    struct Case {
        float Growth;    // sections/s
        double Content;  // cm^-3 in section 3
        double Section3; // after the step
        double Section4;
    };
    // dt = 2 s; the range is 3..5 so section 3 receives the (zero) outflow of section 5.
    for (const Case c : {Case{0.8f, 100, 0, 100}, Case{0.2f, -10, 0, -10}, Case{0.0f, -10, 0, -10},
                         Case{0.0f, 10, 10, 0}}) {
        SmallSim s;
        s.St().LoEdge = 3.0;
        s.St().HiEdge = 5.0;
        s.SetGrowth(s.C().GrowthChargedTab, c.Growth);
        s.St().ConcPos[3] = c.Content;
        ASSERT_EQ(s.Step(1), 0);
        EXPECT_NEAR(s.St().ConcPos[3], c.Section3, 1e-12) << c.Growth << " " << c.Content;
        EXPECT_NEAR(s.St().ConcPos[4], c.Section4, 1e-12) << c.Growth << " " << c.Content;
    }
}

TEST(EvolutionStep, FromSectionOneTheTopOutflowIsLostAndTheSourceFeedsSectionOne) {
    SmallSim s;
    s.St().HiEdge = 3.0;
    s.SetGrowth(s.C().GrowthChargedTab, 0.25f);
    s.St().ConcPos[3] = 40; // outflow 10 / s leaves the range
    s.St().IonPos = 1000;   // enough ions for the whole positive source
    s.P.SourcePositive.Main = 4;
    s.C().PulseProfile[1] = 0.5;
    ASSERT_EQ(s.Step(1), 0);
    EXPECT_EQ(s.St().ActiveLo, 1);
    EXPECT_EQ(s.St().ActiveHi, 3);
    EXPECT_DOUBLE_EQ(s.St().ConcPos[1], 2 * 2.0);
    EXPECT_DOUBLE_EQ(s.St().ConcPos[3], 40 - 2 * 10.0);
    EXPECT_EQ(s.St().ConcPos[4], 0);
}

TEST(EvolutionStep, EdgesMoveAsTheGrowthTablesSayWithinTheirLimits) {
    SmallSim s(12, 1, 20, 1);
    s.P.PulseEndStep = 2;
    s.SetGrowth(s.C().GrowthNeutralTab, 1.1f);
    s.SetGrowth(s.C().GrowthChargedTab, 1.0f);
    s.St().ConcNeu[1] = 5;
    ASSERT_EQ(s.Step(1), 0);
    EXPECT_DOUBLE_EQ(s.St().LoEdge, 1.0); // no lower-edge motion before the pulse has ended
    EXPECT_NEAR(s.St().HiEdge, 11.1, 1e-12);
    ASSERT_EQ(s.Step(2), 0);
    EXPECT_DOUBLE_EQ(s.St().LoEdge, 1.0);
    EXPECT_DOUBLE_EQ(s.St().HiEdge, 12.0); // capped at SectCount
    ASSERT_EQ(s.Step(3), 0);
    EXPECT_NEAR(s.St().LoEdge, 2.0, 1e-6); // 1.1 / 1.1 sections per step
    EXPECT_EQ(s.St().ActiveLo, 2);
    EXPECT_EQ(s.St().ConcNeu[1], 0); // emptied below the range
    for (int32_t k = 4; k <= 20; ++k) {
        ASSERT_EQ(s.Step(k), 0);
    }
    EXPECT_DOUBLE_EQ(s.St().LoEdge, 11.0); // capped at SectCount - 1
    EXPECT_DOUBLE_EQ(s.St().HiEdge, 12.0);
    EXPECT_EQ(s.St().MaxActiveHi, 12);
}

// Each edge moves by the growth of the section holding it (the integer part of the edge, at
// most SectCount); the lower edge is capped at SectCount - 1 in every step, moving or not.
TEST(EvolutionStep, EdgesReadTheGrowthOfTheSectionTheyAreIn) {
    // Growth of 0.1 j (neutral) and 0.05 j (charged) sections per second in section j.
    const auto neutral = [](int32_t j) {
        return static_cast<double>(0.1f * static_cast<float>(j));
    };
    const auto charged = [](int32_t j) {
        return static_cast<double>(0.05f * static_cast<float>(j));
    };
    struct Case {
        double Lo, Hi;
        int32_t PulseEnd; // the step is step 1
        EvolutionPhase Phase;
        int32_t MaxBefore;
        double LoAfter, HiAfter;
        int32_t MaxAfter;
    };
    const Case cases[] = {
        {2.7, 5.6, 0, EvolutionPhase::Main, 0, 2.7 + neutral(2) / 1.1, 5.6 + 1.1 * charged(5), 5},
        {2.7, 5.6, 1, EvolutionPhase::Main, 0, 2.7, 5.6 + 1.1 * charged(5), 5},   // pulse not over
        {11.5, 9.0, 5, EvolutionPhase::Main, 0, 11.0, 9.0 + 1.1 * charged(9), 9}, // capped anyway
        {12.5, 11.5, 0, EvolutionPhase::Main, 0, 11.0, 12.0, 12},
        {3.0, 12.0, 0, EvolutionPhase::Main, 0, 3.0 + neutral(3) / 1.1, 12.0, 12},
        // The main evolution sets the top section reached, the drift only raises it.
        {2.7, 5.6, 0, EvolutionPhase::Main, 20, 2.7 + neutral(2) / 1.1, 5.6 + 1.1 * charged(5), 5},
        {2.7, 5.6, 0, EvolutionPhase::Drift, 20, 2.7 + neutral(2) / 1.1, 5.6 + 1.1 * charged(5),
         20},
        {2.7, 5.6, 0, EvolutionPhase::Drift, 4, 2.7 + neutral(2) / 1.1, 5.6 + 1.1 * charged(5), 5},
    };
    for (const Case& c : cases) {
        SmallSim s(12, 1, 1, 1);
        s.P.PulseEndStep = c.PulseEnd;
        for (int32_t j = 1; j <= 12; ++j) {
            s.C().GrowthNeutralTab.At(j, 1) = 0.1f * static_cast<float>(j);
            s.C().GrowthChargedTab.At(j, 1) = 0.05f * static_cast<float>(j);
        }
        s.St().LoEdge = c.Lo;
        s.St().HiEdge = c.Hi;
        s.St().MaxActiveHi = c.MaxBefore;
        ASSERT_EQ(s.Step(1, c.Phase), 0);
        EXPECT_DOUBLE_EQ(s.St().LoEdge, c.LoAfter) << c.Lo << " " << c.Hi;
        EXPECT_DOUBLE_EQ(s.St().HiEdge, c.HiAfter) << c.Lo << " " << c.Hi;
        EXPECT_EQ(s.St().ActiveLo, static_cast<int32_t>(c.LoAfter)) << c.Lo << " " << c.Hi;
        EXPECT_EQ(s.St().ActiveHi, static_cast<int32_t>(c.HiAfter)) << c.Lo << " " << c.Hi;
        EXPECT_EQ(s.St().MaxActiveHi, c.MaxAfter) << c.Lo << " " << c.Hi;
    }
}

TEST(EvolutionStep, SectionBelowToleranceFailsWithItsCode) {
    struct Case {
        int Charge; // 0 positive, 1 negative, 2 neutral
        EvolutionPhase Phase;
        int Code;
    };
    for (const Case c : {Case{0, EvolutionPhase::Main, 3}, Case{1, EvolutionPhase::Main, 4},
                         Case{2, EvolutionPhase::Main, 5}, Case{0, EvolutionPhase::Drift, 10},
                         Case{1, EvolutionPhase::Drift, 11}, Case{2, EvolutionPhase::Drift, 12}}) {
        SmallSim s;
        SectionValues& conc =
            c.Charge == 0 ? s.St().ConcPos : (c.Charge == 1 ? s.St().ConcNeg : s.St().ConcNeu);
        s.C().BgCoagSink.At(3, 1) = 5.6f; // 100 - 2 * 5.6 * 100 = -1020
        conc[3] = 100;
        EXPECT_EQ(s.Step(1, c.Phase), c.Code) << c.Code;
        // What the failure path reads besides the code: the range of the failing step.
        EXPECT_EQ(s.St().ActiveSectionSteps, 10) << c.Code;
        EXPECT_EQ(s.St().MaxActiveHi, 10) << c.Code;
    }
}

// The charge states are checked in the order of their updates, positive, negative, neutral:
// the first of them with a section below the tolerance gives the code, whichever section of
// the range fails first.
TEST(EvolutionStep, FirstFailingChargeStateInUpdateOrderGivesTheCode) {
    struct Case {
        int PosSection, NegSection, NeuSection; // 0: that charge state does not fail
        int Code;
    };
    for (const Case c : {Case{9, 3, 2, 3}, Case{0, 9, 2, 4}, Case{0, 0, 9, 5}, Case{2, 0, 9, 3},
                         Case{10, 1, 0, 3}, Case{0, 10, 1, 4}}) {
        SmallSim s;
        for (int32_t j = 1; j <= 12; ++j) { // 100 - 2 * 5.6 * 100 = -1020 in every section
            s.C().BgCoagSink.At(j, 1) = 5.6f;
        }
        const std::pair<SectionValues*, int> failing[] = {{&s.St().ConcPos, c.PosSection},
                                                          {&s.St().ConcNeg, c.NegSection},
                                                          {&s.St().ConcNeu, c.NeuSection}};
        for (const auto& [conc, section] : failing) {
            if (section > 0) {
                (*conc)[section] = 100;
            }
        }
        EXPECT_EQ(s.Step(1), c.Code) << c.PosSection << " " << c.NegSection << " " << c.NeuSection;
    }
}

TEST(EvolutionStep, ExactlyMinusThousandPassesAndStaysInTheState) {
    SmallSim s;
    s.C().BgCoagSink.At(3, 1) = 5.5f; // 100 - 2 * 5.5 * 100 = -1000
    s.St().ConcPos[3] = 100;
    ASSERT_EQ(s.Step(1), 0);
    EXPECT_DOUBLE_EQ(s.St().ConcPos[3], -1000);
}

TEST(EvolutionStep, JustBelowMinusThousandFails) {
    SmallSim s;
    s.C().BgCoagSink.At(3, 1) = 5.5f; // 100.001 - 2 * 5.5 * 100.001 = -1000.01
    s.St().ConcPos[3] = 100.001;
    EXPECT_EQ(s.Step(1), 3);
}

// The ion sinks onto the background aerosol take the aerosol of the step's interval (index 0
// before the start): the effective diameter sum (d - 1.5) N, and the charge term with its
// factor (d + 9) / (d + 23) on the charge from before the step.
TEST(EvolutionStep, BackgroundSinksOfTheIntervalsAerosolInTheStepAndBeforeTheStart) {
    for (const bool preStart : {false, true}) {
        SmallSim s(12, 2, 3, 2);
        for (int32_t j = 0; j <= 2; ++j) {
            s.C().BgDiamProfile[j] = 50 + 25 * j;
            s.C().BgConcProfile[j] = 1000 + j;
        }
        s.C().AttachPerNmPos = 1e-5;
        s.C().AttachPerNmNeg = 2e-5;
        s.C().CoulombLen = 60;
        s.St().BgNetCharge = -40;
        const int code = preStart ? FailureCode(PreStartStep(s.St(), s.C(), s.P))
                                  : s.Step(4); // step 4: interval 2
        ASSERT_EQ(code, 0) << preStart;
        const int32_t j = preStart ? 0 : 2;
        const double d = 50 + 25 * j, n = 1000 + j;
        const double ratio = (d + 9) / (d + 23);
        EXPECT_DOUBLE_EQ(s.St().BgSinkDiamConc, (d - 1.5) * n) << preStart;
        EXPECT_DOUBLE_EQ(s.St().BgChargeRatio, ratio) << preStart;
        EXPECT_DOUBLE_EQ(s.St().BgSinkPos, 1e-5 * ((d - 1.5) * n + ratio * 60 * 40)) << preStart;
        EXPECT_DOUBLE_EQ(s.St().BgSinkNeg, 2e-5 * ((d - 1.5) * n - ratio * 60 * 40)) << preStart;
    }
}

TEST(EvolutionStep, DriftAddsDepositionAndUsesTheSecondMembers) {
    SmallSim s(12, 1, 1, 1);
    s.P.SourceNeutral.Main = 1;
    s.P.SourceNeutral.Drift = 3;
    s.C().IonRateProfile[1] = 5;
    s.C().DriftIonRateProfile[1] = 7;
    s.C().PosIonDeposition[1] = 0.5;
    s.C().ParticleDepositionTab.At(2, 1) = 0.25f;
    s.St().IonPos = 10;
    s.St().ConcNeu[2] = 8;
    ASSERT_EQ(s.Step(1, EvolutionPhase::Drift), 0);
    EXPECT_DOUBLE_EQ(s.St().ConcNeu[1], 3);
    EXPECT_DOUBLE_EQ(s.St().ConcNeu[2], 8 - 0.25 * 8);
    EXPECT_DOUBLE_EQ(s.St().IonPos, 10 + 7 - 0.5 * 10);
    EXPECT_DOUBLE_EQ(s.St().IonNeg, 7);
}

// Over many steps with sources, charging, growth and a moving lower edge, the invariants of
// the state hold after every step.
TEST(EvolutionStep, InvariantsHoldOverARun) {
    SmallSim s(30, 4, 50, 5);
    s.P.PulseEndStep = 60;
    s.P.SourcePositive.Main = 0.5;
    s.P.SourceNegative.Main = 0.5;
    s.P.SourceNeutral.Main = 20;
    s.P.RecombCoef = 1.6e-6;
    for (int32_t j = 1; j <= 30; ++j) {
        s.C().AttachPosNeutral[j] = 1e-6 * j;
        s.C().AttachNegNeutral[j] = 1.2e-6 * j;
        s.C().AttachPosOpposite[j] = 3e-6 * j;
        s.C().AttachNegOpposite[j] = 3.5e-6 * j;
        for (int32_t i = 1; i <= 4; ++i) {
            s.C().GrowthChargedTab.At(j, i) = 0.02f;
            s.C().GrowthNeutralTab.At(j, i) = 0.015f;
            s.C().BgCoagSink.At(j, i) = 1e-3f;
        }
    }
    s.C().AttachPerNmPos = 2e-8;
    s.C().AttachPerNmNeg = 2.4e-8;
    s.C().CoulombLen = 57;
    for (int32_t i = 0; i <= 4; ++i) {
        s.C().BgDiamProfile[i] = 100;
        s.C().BgConcProfile[i] = 2000;
        s.C().IonRateProfile[i] = 2;
    }
    for (int32_t k = 0; k <= s.P.TotalSteps; ++k) {
        s.C().PulseProfile[k] = k < 60 ? 1.0 : 0.0;
    }
    s.St().IonPos = s.St().IonNeg = 700;
    double lastLo = s.St().LoEdge, lastHi = s.St().HiEdge;
    for (int32_t k = 1; k <= s.P.TotalSteps; ++k) {
        ASSERT_EQ(s.Step(k), 0);
        const LiveState& st = s.St();
        ASSERT_GE(st.IonPos, -1e-9); // emptied ions may end a rounding error below zero
        ASSERT_GE(st.IonNeg, -1e-9);
        ASSERT_GE(st.LoEdge, lastLo);
        ASSERT_GE(st.HiEdge, lastHi);
        ASSERT_LE(st.LoEdge, 29);
        ASSERT_LE(st.HiEdge, 30);
        lastLo = st.LoEdge;
        lastHi = st.HiEdge;
        for (const SectionValues* conc : {&st.ConcPos, &st.ConcNeg, &st.ConcNeu}) {
            ASSERT_EQ((*conc)[0], 0) << k;
            for (int32_t j = 1; j < st.ActiveLo; ++j) {
                ASSERT_EQ((*conc)[j], 0) << k << " " << j;
            }
            for (int32_t j = st.ActiveHi + 1; j <= 30; ++j) {
                ASSERT_EQ((*conc)[j], 0) << k << " " << j;
            }
        }
    }
    EXPECT_GT(s.St().ActiveLo, 1); // the lower edge did move after the pulse
    EXPECT_GT(s.St().ConcNeu[s.St().ActiveLo], 0);
}

TEST(PreStartStep, RelaxesTheIonsWithoutClampingAndFailsBelowTolerance) {
    struct Case {
        double IonPos, IonNeg;
        int Code;
    };
    // Deposition of 1/s over 10 s takes each ion polarity to -9 times its value.
    for (const Case c : {Case{50, 60, 0}, Case{150, 60, 6}, Case{50, 150, 7}}) {
        SmallSim s(12, 1, 1, 10);
        s.C().PosIonDeposition[0] = 1;
        s.C().NegIonDeposition[0] = 1;
        s.St().IonPos = c.IonPos;
        s.St().IonNeg = c.IonNeg;
        s.St().ConcPos[2] = 3;
        s.St().LoEdge = 1.5;
        EXPECT_EQ(FailureCode(PreStartStep(s.St(), s.C(), s.P)), c.Code);
        if (c.Code == 0) {
            EXPECT_DOUBLE_EQ(s.St().IonPos, -450);
            EXPECT_DOUBLE_EQ(s.St().IonNeg, -540);
        }
        EXPECT_EQ(s.St().ConcPos[2], 3);
        EXPECT_EQ(s.St().LoEdge, 1.5);
    }
}

TEST(PreStartStep, UsesTheInterval0DriftIonizationAndBackground) {
    SmallSim s(12, 1, 1, 2);
    s.C().DriftIonRateProfile[0] = 3;
    s.C().IonRateProfile[0] = 100;
    s.C().BgDiamProfile[0] = 11.5;
    s.C().BgConcProfile[0] = 1;
    s.C().AttachPerNmPos = 0.01; // BgSinkPos = 0.1 / s
    s.P.RecombCoef = 0.001;
    s.St().IonPos = 10;
    s.St().IonNeg = 20;
    ASSERT_EQ(FailureCode(PreStartStep(s.St(), s.C(), s.P)), 0);
    const double common = 3 - 0.001 * 10 * 20;
    EXPECT_DOUBLE_EQ(s.St().IonPos, 10 + 2 * (common - 0.1 * 10));
    EXPECT_DOUBLE_EQ(s.St().IonNeg, 20 + 2 * common);
    EXPECT_DOUBLE_EQ(s.St().BgNetCharge, 2 * 0.1 * 10);
}

// The worked schedule: IntervalCount 5, StepsPerInterval 3, DelaySteps 2, 4, 1, 0, 5, 3. Every
// step is made visible: a main step k adds k to section 1 (neutral source 1 times a pulse of
// k) and 1 to IonPos; a drift step adds 1000 k and 100; a pre-start step adds 10000 to IonPos.
struct ScheduleSim : SmallSim {
    ScheduleSim() : SmallSim(12, 5, 3, 1) {
        P.DriftOn = true;
        P.IntervalsPerProgressMark = 2;
        P.SourceNeutral.Main = 1;
        P.SourceNeutral.Drift = 1000;
        const int32_t delay[] = {2, 4, 1, 0, 5, 3};
        for (int32_t i = 0; i <= 5; ++i) {
            C().DelaySteps[i] = delay[i];
            C().IntervalStartStep[i] = i * 3 - delay[i];
            C().IonRateProfile[i] = 1;
            C().DriftIonRateProfile[i] = i == 0 ? 10000 : 100;
            C().WindProfile[i] = 3;
        }
        for (int32_t k = 0; k <= P.TotalSteps; ++k) {
            C().PulseProfile[k] = k;
        }
        // Pre-start records of time points 0 and 1, as the setup leaves them
        for (int32_t i = 0; i <= 1; ++i) {
            Sim.Rec.LoEdgeByInterval[i] = 1.0;
            Sim.Rec.HiEdgeByInterval[i] = 10.0;
        }
        // A growth table of zero growth keeps every particle in section 1 in the drift too.
        Table.Count = 2;
        Table.Rows[1] = {1.0, 0.0};
        Table.Rows[2] = {10.0, 0.0};
    }
    GrowthTable Table;
};

TEST(Evolve, WorkedScheduleMakesTheRightStepsAndProgressRows) {
    ScheduleSim s;
    EXPECT_EQ(SnapshotOrder(s.C(), 5, 12), (std::vector<int32_t>{2, 4, 3, 5}));
    ASSERT_FALSE(Evolve(s.Progress, s.P, s.Table, s.Sim).Failed());
    EXPECT_EQ(s.Progress.Text, "24\n" + std::string(DoubleLineMark) + std::string(DoubleLineMark) +
                                   std::string(DoubleLineMark) + "\n024\n");
    const Records& r = s.Sim.Rec;
    // time point: {IonPos, section 1 neutral}
    const double expected[6][2] = {{20000, 0},                  // pre-start steps -1, 0
                                   {10000 + 300, 1000 * 6},     // pre-start 0, drift 1..3
                                   {5 + 100, 15 + 1000 * 6},    // snapshot after 5, drift 6
                                   {9, 45},                     // snapshot after 9, no drift
                                   {7 + 500, 28 + 1000 * 50},   // snapshot after 7, drift 8..12
                                   {12 + 300, 78 + 1000 * 42}}; // snapshot after 12, drift 13..15
    for (int32_t i = 0; i <= 5; ++i) {
        EXPECT_DOUBLE_EQ(r.IonPosByInterval[i], expected[i][0]) << i;
        EXPECT_FLOAT_EQ(r.DistNeu.At(1, i), static_cast<float>(expected[i][1])) << i;
        EXPECT_EQ(r.DistNeu.At(0, i), 0) << i;
    }
    // The edges keep the snapshot; pre-start time points keep the start edges.
    EXPECT_EQ(r.LoEdgeByInterval[1], 1.0);
    EXPECT_EQ(r.HiEdgeByInterval[4], 10.0);
    EXPECT_EQ(s.Sim.State.MaxActiveHi, 10);
}

TEST(Evolve, WithoutDriftEachTimePointHoldsTheStateAfterItsOwnStep) {
    SmallSim s(12, 4, 5, 1);
    s.P.IntervalsPerProgressMark = 2;
    s.P.SourceNeutral.Main = 1;
    s.C().IonRateProfile[1] = 3;
    s.Sim.Rec.IonPosByInterval[0] = 42; // the pre-start record stays as the setup left it
    GrowthTable none;
    ASSERT_FALSE(Evolve(s.Progress, s.P, none, s.Sim).Failed());
    EXPECT_EQ(s.Progress.Text, "24\n\n");
    for (int32_t i = 1; i <= 4; ++i) {
        EXPECT_FLOAT_EQ(s.Sim.Rec.DistNeu.At(1, i), static_cast<float>(5 * i)) << i;
        EXPECT_DOUBLE_EQ(s.Sim.Rec.LoEdgeByInterval[i], 1.0);
    }
    EXPECT_EQ(s.Sim.Rec.IonPosByInterval[0], 42);
    EXPECT_DOUBLE_EQ(s.Sim.Rec.IonPosByInterval[1], 15);
}

TEST(Evolve, NoMainStepWhenTheLastSnapshotStepIsNotPositive) {
    SmallSim s(12, 2, 3, 1);
    s.C().IntervalStartStep[2] = 0;
    s.P.SourceNeutral.Main = 1;
    EXPECT_EQ(EvolveMain(s.Progress, s.P, s.Sim).Code(), 0);
    EXPECT_EQ(s.Progress.Text, "\n");
    EXPECT_EQ(s.St().ConcNeu[1], 0);
}

TEST(Evolve, SharedSnapshotStepRecordsBothTimePointsFromOneState) {
    SmallSim s(12, 3, 2, 1);
    s.C().IntervalStartStep[1] = 4;
    s.C().IntervalStartStep[2] = 4;
    s.C().IntervalStartStep[3] = 6;
    s.P.SourceNeutral.Main = 1;
    EXPECT_EQ(SnapshotOrder(s.C(), 3, 6), (std::vector<int32_t>{1, 2, 3}));
    ASSERT_EQ(EvolveMain(s.Progress, s.P, s.Sim).Code(), 0);
    EXPECT_EQ(s.Progress.Text, "123\n");
    EXPECT_EQ(s.Sim.Rec.DistNeu.At(1, 1), 4);
    EXPECT_EQ(s.Sim.Rec.DistNeu.At(1, 2), 4);
}

TEST(Evolve, MaxActiveHiIsTheHighestOfMainAndDriftStepsAndEdgesKeepTheSnapshot) {
    SmallSim s(30, 2, 3, 1);
    s.C().IntervalStartStep[1] = 3;
    s.C().IntervalStartStep[2] = 3; // a drift of 3 steps
    s.Sim.Rec.LoEdgeByInterval[0] = 1.0;
    s.Sim.Rec.HiEdgeByInterval[0] = 10.0;
    ASSERT_EQ(EvolveMain(s.Progress, s.P, s.Sim).Code(), 0);
    EXPECT_EQ(s.St().MaxActiveHi, 10);
    for (int32_t j = 1; j <= 30; ++j) {
        s.C().GrowthChargedTab.At(j, 2) = 2.0f; // the drift's upper edge runs 2.2 per step
    }
    ASSERT_EQ(EvolveDrift(s.Progress, s.P, s.Sim).Code(), 0);
    EXPECT_EQ(s.St().MaxActiveHi, 16);
    EXPECT_EQ(s.Sim.Rec.HiEdgeByInterval[2], 10.0);
}

TEST(Evolve, StepFailureEndsTheEvolutionWithItsReason) {
    SmallSim s(12, 2, 3, 2);
    s.C().BgCoagSink.At(1, 2) = 100.0f;
    s.P.SourceNeutral.Main = 10;
    GrowthTable none;
    EXPECT_EQ(Evolve(s.Progress, s.P, none, s.Sim).Reason, FailureReason::NeutralParticlesMain);
    // The time point before the failure was recorded; the failing one was not.
    EXPECT_GT(s.Sim.Rec.DistNeu.At(1, 1), 0);
    EXPECT_EQ(s.Sim.Rec.DistNeu.At(1, 2), 0);
}

TEST(Evolve, DriftFailureCodeIsReturnedAndLaterRecordsStay) {
    ScheduleSim s;
    // The first pre-start step of time point 0 takes IonPos from 3000 to 3000 - 2 * 3000.
    s.C().PosIonDeposition[0] = 1;
    s.C().DriftIonRateProfile[0] = 0;
    s.P.StepSeconds = 2;
    s.Sim.Rec.IonPosByInterval[0] = 3000;
    s.Sim.Rec.IonPosByInterval[5] = 77;
    EXPECT_EQ(EvolveDrift(s.Progress, s.P, s.Sim).Code(), 6);
    EXPECT_EQ(s.Sim.Rec.IonPosByInterval[0], 3000);
    EXPECT_EQ(s.Sim.Rec.IonPosByInterval[5], 77);
}

TEST(Evolve, NonFiniteValuesEndTheRunAsAFaultNamingStepAndQuantity) {
    {
        SmallSim s(12, 2, 3, 1);
        s.C().IntervalStartStep[1] = 1;
        s.C().GrowthChargedTab.At(2, 1) = std::nanf(""); // the flux out of section 2
        try {
            (void)EvolveMain(s.Progress, s.P, s.Sim);
            FAIL() << "no fault";
        } catch (const Fault& f) {
            const std::string what = f.what();
            EXPECT_NE(what.find("ConcPos[2]"), std::string::npos) << what;
            EXPECT_NE(what.find("step 1 "), std::string::npos) << what;
            EXPECT_NE(what.find("time point 1"), std::string::npos) << what;
        }
        EXPECT_EQ(s.Sim.Rec.DistPos.At(2, 1), 0); // nothing non-finite reached the records
    }
    {
        ScheduleSim s;
        s.Sim.Rec.IonNegByInterval[3] = 1;
        s.C().NegIonDeposition[0] = std::numeric_limits<double>::infinity();
        try {
            (void)EvolveDrift(s.Progress, s.P, s.Sim);
            FAIL() << "no fault";
        } catch (const Fault& f) {
            const std::string what = f.what();
            EXPECT_NE(what.find("Ion"), std::string::npos) << what;
            EXPECT_NE(what.find("drift of time point 0"), std::string::npos) << what;
        }
        EXPECT_EQ(s.Sim.Rec.IonNegByInterval[0], 0);
    }
    {
        LiveState st;
        SectionGrid g;
        g.SectCount = 3;
        st.Allocate(3);
        EXPECT_EQ(FindNonFiniteValue(st, g), "");
        st.ConcNeu[3] = 1e39; // finite, but not as a 32-bit record
        EXPECT_EQ(FindNonFiniteValue(st, g), "ConcNeu[3]");
        st.BgNetCharge = std::nan("");
        EXPECT_EQ(FindNonFiniteValue(st, g), "BgNetCharge");
    }
}

TEST(Evolve, SnapshotRoundsToSinglePrecisionAndRestoresEverythingButTheRange) {
    SmallSim s(12, 2, 3, 1);
    LiveState& st = s.St();
    st.IonPos = 1.0 / 3;
    st.BgNetCharge = 1.0 / 3;
    st.LoEdge = 2.25;
    st.HiEdge = 7.5;
    st.ConcPos[12] = 0.1;
    TakeSnapshot(st, s.Sim.Grid, s.Sim.Rec, 2);
    LiveState back;
    back.Allocate(12);
    back.ActiveLo = 9;
    RestoreSnapshot(s.Sim.Rec, s.Sim.Grid, back, 2);
    EXPECT_EQ(back.IonPos, 1.0 / 3); // small ions come back unrounded
    EXPECT_EQ(back.BgNetCharge, static_cast<double>(static_cast<float>(1.0 / 3)));
    EXPECT_EQ(back.ConcPos[12], static_cast<double>(0.1f));
    EXPECT_EQ(back.LoEdge, 2.25);
    EXPECT_EQ(back.HiEdge, 7.5);
    EXPECT_EQ(back.ActiveLo, 9);
}

// The drift's tables: its deposition always, its growth only where it differs from the main
// evolution's; the main tables stay as the main evolution read them.
TEST(FillDriftTables, FillsTheDriftsOwnGrowthAndDepositionAndKeepsTheMainTables) {
    const auto driftRun = [](SmallSim& s) {
        s.P.IntervalsPerProgressMark = 2;
        s.P.DriftOn = true;
        s.P.DiamMin = 1.0;
        s.P.AirTempK = 288.15;
        s.P.AirPressure = 1000;
        s.P.GrowthDensity = 1.5;
        s.P.CollisionLayer = 0.1;
        s.P.CylinderDiam = 1.0;
        s.P.CylinderDensity = 300;
        s.P.Vapours[FirstVapour] = {.Diam = 0.5,
                                    .Polariz = 5,
                                    .MainRate = {1 / 3600.0, 2 / 3600.0, 1 / 3600.0},
                                    .DriftRate = {4 / 3600.0, 6 / 3600.0, 5 / 3600.0}};
        s.P.Vapours[SecondVapour] = {.Diam = 0.6, .Polariz = 7, .MainRate = {}, .DriftRate = {}};
        for (int32_t i = 0; i <= 5; ++i) {
            s.C().WindProfile[i] = 1.0 + i;
        }
    };
    GrowthTable tabulated;
    tabulated.Count = 2;
    tabulated.Rows[1] = {1.0, 1e-4};
    tabulated.Rows[2] = {3.0, 5e-4};
    const double d = 4 * 0.1 + 1.0; // upper edge of section 4, nm
    const double t = 3.5 / 5;       // the middle of interval 3
    const double dep = ParticleDeposition(d, 1.5, {1.0, 300, 4.0}, {288.15, 1000});
    EXPECT_GT(dep, 0);

    for (const bool ownGrowth : {true, false}) {
        SmallSim s(12, 5, 3, 1);
        driftRun(s);
        const GrowthTable table = ownGrowth ? GrowthTable{} : tabulated;
        ASSERT_EQ(DriftGrowthDiffers(s.P, table), ownGrowth);
        AllocateSimulation(s.Sim, 5, s.P.TotalSteps, true, ownGrowth);
        s.C().GrowthChargedTab.At(4, 3) = 9.0f; // as the main evolution read it
        s.C().GrowthNeutralTab.At(4, 3) = 8.0f;
        FillDriftTables(s.Progress, s.P, table, s.Sim);
        const std::string mark(DoubleLineMark);
        EXPECT_EQ(s.Progress.Text, mark + mark + mark + "\n");
        EXPECT_EQ(s.C().GrowthChargedTab.At(4, 3), 9.0f) << ownGrowth;
        EXPECT_EQ(s.C().GrowthNeutralTab.At(4, 3), 8.0f) << ownGrowth;
        EXPECT_EQ(s.C().DriftHasOwnGrowth(), ownGrowth);
        if (ownGrowth) {
            EXPECT_FLOAT_EQ(s.C().DriftGrowthCharged().At(4, 3),
                            static_cast<float>(DriftGrowthRate(s.P, table, d, t, 1) / 0.1));
            EXPECT_FLOAT_EQ(s.C().DriftGrowthNeutral().At(4, 3),
                            static_cast<float>(DriftGrowthRate(s.P, table, d, t, 0) / 0.1));
            EXPECT_GT(s.C().DriftGrowthCharged().At(4, 3), s.C().DriftGrowthNeutral().At(4, 3));
            EXPECT_EQ(s.C().DriftGrowthCharged().At(4, 0), 0.0f); // column 0 is not written
        } else { // the growth table serves both phases: the drift reads the main tables
            EXPECT_EQ(&s.C().DriftGrowthCharged(), &s.C().GrowthChargedTab);
            EXPECT_EQ(&s.C().DriftGrowthNeutral(), &s.C().GrowthNeutralTab);
        }
        EXPECT_FLOAT_EQ(s.C().ParticleDepositionTab.At(4, 3), static_cast<float>(dep));
        EXPECT_EQ(s.C().ParticleDepositionTab.At(0, 3), 0.0f);
    }

    SmallSim off(12, 5, 3, 1);
    FillDriftTables(off.Progress, off.P, tabulated, off.Sim);
    EXPECT_EQ(off.Progress.Text, "\n");
    EXPECT_EQ(off.C().GrowthChargedTab.At(4, 3), 0.0f);
}

} // namespace
} // namespace quolantor
