// Time evolution: the explicit step, the main evolution with its snapshots and the drift
// phase that continues each snapshot past the collectors.
#pragma once

#include "input/failures.h"
#include "input/parameters.h"
#include "simulation/progress.h"
#include "simulation/state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quolantor {

enum class EvolutionPhase { Main, Drift };

// Why a step failed: the first value that left the tolerated range. The numbers are the
// failure codes the failure report shows.
enum class FailureReason : int {
    None = 0,
    PosIonSourceMain = 1,     // the positive cluster source the positive ions can supply
    NegIonSourceMain = 2,     // the same for the negative ions
    PosParticlesMain = 3,     // a section of positive particles
    NegParticlesMain = 4,     // a section of negative particles
    NeutralParticlesMain = 5, // a section of neutral particles
    PosIonsBeforeStart = 6,   // the positive small ions in a drift step before the start
    NegIonsBeforeStart = 7,   // the negative small ions in a drift step before the start
    PosIonSourceDrift = 8,    // codes 8-12: those of 1-5 in the drift phase
    NegIonSourceDrift = 9,
    PosParticlesDrift = 10,
    NegParticlesDrift = 11,
    NeutralParticlesDrift = 12,
};

constexpr int FailureCode(FailureReason reason) {
    return static_cast<int>(reason);
}

// The outcome of the main evolution or of the drift phase.
struct [[nodiscard]] EvolutionResult {
    FailureReason Reason = FailureReason::None;
    bool Failed() const { return Reason != FailureReason::None; }
    int Code() const { return FailureCode(Reason); }
};

// The builds of the step: the fastest one the processor runs (AVX-512, else AVX2 where it has
// them), the AVX2 one (where the processor has it), or the baseline x86-64 one, which any
// machine runs. All give the same bits.
enum class StepBuild { Fastest, Avx2, Baseline };

// The name of the build that StepBuild::Fastest runs on this machine: "AVX-512", "AVX2" or
// "baseline x86-64".
const char* FastestStepBuildName();

// One explicit Euler step k >= 1: None, or the reason of the first value that left the
// tolerated range. Of the charge states, positive, negative and neutral in this order, the
// first with a section below the tolerance gives the reason.
[[nodiscard]] FailureReason EvolutionStep(LiveState& state, const CoefficientTables& coefs,
                                          const RunParameters& p, const SectionGrid& grid,
                                          int32_t k, EvolutionPhase phase,
                                          StepBuild build = StepBuild::Fastest);

// Steps first..last (first >= 1) of one phase, up to the first that fails: the same state
// and the same reason as EvolutionStep for each of them in turn.
[[nodiscard]] FailureReason EvolutionSteps(LiveState& state, const CoefficientTables& coefs,
                                           const RunParameters& p, const SectionGrid& grid,
                                           int32_t first, int32_t last, EvolutionPhase phase,
                                           StepBuild build = StepBuild::Fastest);

// The reduced step of the drift phase for step indices 0 and below: None,
// PosIonsBeforeStart or NegIonsBeforeStart.
[[nodiscard]] FailureReason PreStartStep(LiveState& state, const CoefficientTables& coefs,
                                         const RunParameters& p);

// Runs the main evolution and, when the drift option is on, the drift phase, up to the first
// step that fails. A value that is not a finite number is a Fault. The drift tables and the
// drifts of the time points run on up to `threads` threads, with the results, progress rows
// and failures of a run on one.
EvolutionResult Evolve(ProgressSink& progress, const RunParameters& p, const GrowthTable& table,
                       Simulation& sim, int threads = 1);

// The stages of Evolve.
EvolutionResult EvolveMain(ProgressSink& progress, const RunParameters& p, Simulation& sim);
// The drift's tables on up to `threads` threads: fewer where the work does not pay for them,
// unless forceThreads (for checks of the side-by-side fill on small events).
void FillDriftTables(ProgressSink& progress, const RunParameters& p, const GrowthTable& table,
                     Simulation& sim, int threads = 1, bool forceThreads = false);
EvolutionResult EvolveDrift(ProgressSink& progress, const RunParameters& p, Simulation& sim,
                            int threads = 1);

// How the drift phase spreads over threads: at most Threads workers, fewer where its work
// does not pay for them unless Forced, in a window of Window working states (0: sized by the
// work and the memory). Forced and Window serve checks of the side-by-side drifts on events
// too small to be spread by themselves.
struct DriftThreading {
    int Threads = 1;
    bool Forced = false;
    int32_t Window = 0;
};
EvolutionResult EvolveDrift(ProgressSink& progress, const RunParameters& p, Simulation& sim,
                            const DriftThreading& threading);

// The time points 1..IntervalCount whose snapshot step lies in 1..lastStep, ordered by
// snapshot step and, within one step, by ascending time point.
std::vector<int32_t> SnapshotOrder(const CoefficientTables& coefs, int32_t intervalCount,
                                   int32_t lastStep);

// Copies the live state into the records of time point i, and back.
void TakeSnapshot(const LiveState& state, const SectionGrid& grid, Records& rec, int32_t i);
void RestoreSnapshot(const Records& rec, const SectionGrid& grid, LiveState& state, int32_t i);

// The name of the first quantity of the live state that is not a finite number or that
// would not be one once rounded to the width of its record ("ConcNeu[12]"), or "" when
// every value is fine.
std::string FindNonFiniteValue(const LiveState& state, const SectionGrid& grid);

// What the drift of one time point leaves besides its records.
struct DriftOutcome {
    FailureReason Failure = FailureReason::None;
    int32_t MaxActiveHi = 0;        // the highest ActiveHi of this drift's steps
    int64_t ActiveSectionSteps = 0; // sections updated by this drift's steps
    std::string FaultMessage;       // a non-finite value at the end of the drift
};

// Continues the snapshot of time point i through its drift in `work`, a working state of
// this time point alone, where the result stays. Reads only the coefficients and that time
// point's records, so drifts of different time points may run side by side.
DriftOutcome RunDrift(const CoefficientTables& coefs, const RunParameters& p,
                      const SectionGrid& grid, const Records& rec, int32_t i, LiveState& work);

// RunDrift, then the result stored in the records of time point i (not when it failed or
// left a value that is not a finite number); the range keeps the snapshot's.
DriftOutcome DriftTimePoint(const CoefficientTables& coefs, const RunParameters& p,
                            const SectionGrid& grid, Records& rec, int32_t i, LiveState& work);

} // namespace quolantor
