// The evolution of a whole event: its drift phase on several threads and the builds of the
// step, each against a run of the same event that must give the same bits.
#include "simulation/evolution.h"

#include "support/example_event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace quolantor {
namespace {

using test::BuiltEvent;
using test::DriftParameters;
using test::SameBits;

// The event's state with contents in every section, of a spread of sizes, so that every
// section's terms count in the sums; the active range from section 1 to hiEdge.
LiveState StateFilledEverywhere(const BuiltEvent& e, double hiEdge) {
    LiveState st = e.Sim.State;
    for (int32_t j = 1; j <= e.Sim.Grid.SectCount; ++j) {
        st.ConcPos[j] = 10 + std::fmod(j * 7.31, 97.0);
        st.ConcNeg[j] = 12 + std::fmod(j * 5.17, 89.0);
        st.ConcNeu[j] = 500 + std::fmod(j * 37.9, 1013.0);
    }
    st.LoEdge = 1;
    st.HiEdge = hiEdge;
    return st;
}

// The drift phase of a whole event, after the main evolution, spread as `threading` says; the
// particle deposition of the intervals from `from` on is replaced by `deposition` (from < 0:
// left as computed).
struct DriftRun {
    BuiltEvent Event;
    int Code = -1;
    std::string FaultText;
    DriftRun(const RunParameters& p, const DriftThreading& threading, float deposition,
             int32_t from)
        : Event(p, threading.Threads, threading.Forced) {
        Simulation& sim = Event.Sim;
        EXPECT_FALSE(EvolveMain(Event.Progress, p, sim).Failed());
        FillDriftTables(Event.Progress, p, Event.Table, sim, threading.Threads, threading.Forced);
        for (int32_t s = std::max(from, 0); from >= 0 && s <= p.IntervalCount; ++s) {
            for (int32_t k = 1; k <= sim.Grid.SectCount; ++k) {
                sim.Coefs.ParticleDepositionTab.At(k, s) = deposition;
            }
        }
        try {
            Code = EvolveDrift(Event.Progress, p, sim, threading).Code();
        } catch (const Fault& fault) {
            FaultText = fault.what();
        }
    }
};

// The event is too small for its drifts to be spread by themselves: they are spread by
// force, on four workers with the window sized as usual, and on eight with a window of nine
// working states and on three with a window of three, where drifts wait for room and finish
// out of order, so that commits are handed from thread to thread.
TEST(EvolveDrift, DriftsSideBySideGiveTheRecordsProgressAndFailureOfOne) {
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
    const DriftThreading spreads[] = {{.Threads = 4, .Forced = true},
                                      {.Threads = 8, .Forced = true, .Window = 9},
                                      {.Threads = 3, .Forced = true, .Window = 3}};
    for (const Case& c : cases) {
        const DriftRun one(p, {.Threads = 1}, c.Deposition, c.From);
        EXPECT_EQ(one.Code, c.Code) << c.Name;
        EXPECT_EQ(one.FaultText.empty(), c.Code >= 0) << c.Name << one.FaultText;
        for (const DriftThreading& spread : spreads) {
            SCOPED_TRACE(std::to_string(spread.Threads) + " workers, window " +
                         std::to_string(spread.Window));
            const DriftRun many(p, spread, c.Deposition, c.From);
            EXPECT_EQ(many.Code, one.Code) << c.Name;
            EXPECT_EQ(many.FaultText, one.FaultText) << c.Name;
            EXPECT_EQ(many.Event.Progress.Text, one.Event.Progress.Text) << c.Name;
            const Simulation& a = one.Event.Sim;
            const Simulation& b = many.Event.Sim;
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
        LiveState fast = StateFilledEverywhere(
            e, 10 + (phase == EvolutionPhase::Main ? 0 : e.Sim.Grid.SectCount / 2));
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

// Stretches of steps run as one (EvolutionSteps, where each step makes the next one's first
// pass within its own second pass) against the same steps one at a time on the baseline build:
// the same contents, outflows, small ions, charge, edges, counts and failure after every
// stretch. The stretches are of many lengths and cross the intervals (60 steps each); the
// lower edge starts to move at step 360; the cases add sections whose outflow is capped and a
// drift whose particles go below zero, within the tolerance and below it.
TEST(EvolutionSteps, StretchesGiveTheBitsOfSingleSteps) {
    struct Case {
        const char* Name;
        StepBuild Build;
        EvolutionPhase Phase;
        float GrowthFactor; // charged growth of sections 20..40 in interval 3, times this
        float Deposition;   // 1/s, particle deposition of interval 8 (< 0: as computed)
        int Code;           // the failure the run ends with
        bool Capped;        // whether some outflow is capped
    };
    const Case cases[] = {
        {"main", StepBuild::Fastest, EvolutionPhase::Main, 1, -1, 0, false},
        {"drift", StepBuild::Fastest, EvolutionPhase::Drift, 1, -1, 0, false},
        {"main AVX2", StepBuild::Avx2, EvolutionPhase::Main, 1, -1, 0, false},
        {"drift baseline", StepBuild::Baseline, EvolutionPhase::Drift, 1, -1, 0, false},
        // More than a section a step: outflows over the content, capped.
        {"capped", StepBuild::Fastest, EvolutionPhase::Main, 400, -1, 0, true},
        {"capped AVX2", StepBuild::Avx2, EvolutionPhase::Drift, 400, -1, 0, true},
        // Contents that go below zero, where each outflow is capped, and far below the
        // tolerance.
        {"negative", StepBuild::Fastest, EvolutionPhase::Drift, 1, 0.12f, 0, true},
        {"failing", StepBuild::Fastest, EvolutionPhase::Drift, 1, 1e6f, 10, false},
    };
    const int32_t lengths[] = {1, 2, 7, 60, 13, 3, 150, 1, 31, 5, 90};
    for (const Case& c : cases) {
        BuiltEvent e(DriftParameters());
        FillDriftTables(e.Progress, e.P, e.Table, e.Sim);
        CoefficientTables& coefs = e.Sim.Coefs;
        for (int32_t j = 20; j <= 40; ++j) {
            for (SectionIntervalTable* t :
                 {&coefs.GrowthChargedTab, &coefs.DriftGrowthChargedTab}) {
                t->At(j, 3) *= c.GrowthFactor;
            }
            if (c.Deposition >= 0) {
                coefs.ParticleDepositionTab.At(j, 8) = c.Deposition;
            }
        }
        LiveState stretched = StateFilledEverywhere(
            e, 10 + (c.Phase == EvolutionPhase::Main ? 0 : e.Sim.Grid.SectCount / 2));
        LiveState single = stretched;
        int code = 0;
        int32_t capped = 0; // stretches in which the single steps capped an outflow
        for (int32_t first = 1, n = 0; first <= e.P.TotalSteps && code == 0; ++n) {
            const int32_t last =
                std::min(first + lengths[n % std::size(lengths)] - 1, e.P.TotalSteps);
            int singleCode = 0;
            bool cap = false;
            for (int32_t k = first; k <= last && singleCode == 0; ++k) {
                const SectionValues before = single.ConcPos;
                singleCode = FailureCode(
                    EvolutionStep(single, coefs, e.P, e.Sim.Grid, k, c.Phase, StepBuild::Baseline));
                for (int32_t j = std::max(single.ActiveLo, 1); j <= single.ActiveHi; ++j) {
                    cap =
                        cap || (before[j] != 0 && single.FluxPos[j] == before[j] / e.P.StepSeconds);
                }
            }
            capped += cap;
            code = FailureCode(
                EvolutionSteps(stretched, coefs, e.P, e.Sim.Grid, first, last, c.Phase, c.Build));
            ASSERT_EQ(code, singleCode) << c.Name << " " << first;
            ASSERT_TRUE(SameBits(stretched.ConcPos, single.ConcPos)) << c.Name << " " << first;
            ASSERT_TRUE(SameBits(stretched.ConcNeg, single.ConcNeg)) << c.Name << " " << first;
            ASSERT_TRUE(SameBits(stretched.ConcNeu, single.ConcNeu)) << c.Name << " " << first;
            if (code == 0) {
                ASSERT_TRUE(SameBits(stretched.FluxPos, single.FluxPos)) << c.Name << " " << first;
                ASSERT_TRUE(SameBits(stretched.FluxNeg, single.FluxNeg)) << c.Name << " " << first;
                ASSERT_TRUE(SameBits(stretched.GrowthFlux, single.GrowthFlux))
                    << c.Name << " " << first;
            }
            for (const auto member :
                 {&LiveState::IonPos, &LiveState::IonNeg, &LiveState::BgNetCharge,
                  &LiveState::LoEdge, &LiveState::HiEdge}) {
                ASSERT_EQ(std::memcmp(&(stretched.*member), &(single.*member), sizeof(double)), 0)
                    << c.Name << " " << first;
            }
            ASSERT_EQ(stretched.ActiveSectionSteps, single.ActiveSectionSteps) << c.Name;
            ASSERT_EQ(stretched.MaxActiveHi, single.MaxActiveHi) << c.Name;
            first = last + 1;
        }
        EXPECT_EQ(code, c.Code) << c.Name;
        EXPECT_GT(stretched.ActiveLo, 1) << c.Name; // the lower edge moved
        EXPECT_EQ(capped > 0, c.Capped) << c.Name;
    }
}

// Sections whose growth is too fast for the sign of a content to stand for the step's tests,
// above the range at the first step of an interval and reached by the upper edge later in it:
// a stretch over the interval still tests them section by section, and gives the bits of
// single steps, outflows capped where a section would lose more than it holds.
TEST(EvolutionSteps, FastSectionsReachedWithinAnIntervalKeepTheBitsOfSingleSteps) {
    for (const EvolutionPhase phase : {EvolutionPhase::Main, EvolutionPhase::Drift}) {
        BuiltEvent e(DriftParameters());
        FillDriftTables(e.Progress, e.P, e.Table, e.Sim);
        CoefficientTables& coefs = e.Sim.Coefs;
        LiveState start = StateFilledEverywhere(e, 10);
        // Where the upper edge stands when interval 3 (steps 121..180) begins.
        LiveState probe = start;
        ASSERT_EQ(EvolutionSteps(probe, coefs, e.P, e.Sim.Grid, 1, 120, phase, StepBuild::Baseline),
                  FailureReason::None);
        const int32_t top = probe.ActiveHi;
        for (int32_t j = top + 3; j <= std::min(top + 40, e.Sim.Grid.SectCount); ++j) {
            for (SectionIntervalTable* t :
                 {&coefs.GrowthChargedTab, &coefs.DriftGrowthChargedTab}) {
                t->At(j, 3) *= 40;
            }
        }
        LiveState stretched = start;
        LiveState single = start;
        int code = 0;
        for (int32_t first = 1; first <= 180 && code == 0; first += 60) {
            const int32_t last = first + 59;
            int singleCode = 0;
            for (int32_t k = first; k <= last && singleCode == 0; ++k) {
                singleCode = FailureCode(
                    EvolutionStep(single, coefs, e.P, e.Sim.Grid, k, phase, StepBuild::Baseline));
            }
            code =
                FailureCode(EvolutionSteps(stretched, coefs, e.P, e.Sim.Grid, first, last, phase));
            ASSERT_EQ(code, singleCode) << first;
            EXPECT_TRUE(SameBits(stretched.ConcPos, single.ConcPos)) << first;
            EXPECT_TRUE(SameBits(stretched.ConcNeg, single.ConcNeg)) << first;
            EXPECT_TRUE(SameBits(stretched.ConcNeu, single.ConcNeu)) << first;
        }
        EXPECT_GE(single.ActiveHi, top + 3); // the edge reached the fast sections
    }
}

} // namespace
} // namespace quolantor
