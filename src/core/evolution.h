// Time evolution: the explicit step, the main evolution with its snapshots and the drift
// phase that continues each snapshot past the collectors.
#pragma once

#include "core/state.h"
#include "run/console.h"
#include "run/parameters.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quolantor {

enum class EvolutionPhase { Main, Drift };

// One explicit Euler step k >= 1. Returns 0, or the failure code (1-5 main, 8-12 drift) of
// the first value that left the tolerated range.
int EvolutionStep(LiveState& state, const CoefficientTables& coefs, const RunParameters& p,
                  const SectionGrid& grid, int32_t k, EvolutionPhase phase);

// The reduced step of the drift phase for step indices 0 and below. Returns 0, 6 or 7.
int PreStartStep(LiveState& state, const CoefficientTables& coefs, const RunParameters& p);

// Runs the main evolution and, when the drift option is on, the drift phase; ends the run
// through the failure report when a step fails.
void Evolve(Console& con, const RunParameters& p, const GrowthTable& table, Simulation& sim);

// The stages of Evolve. EvolveMain and EvolveDrift return 0 or the failure code of the step
// that failed; a value that is not a finite number ends the run as a fault.
int EvolveMain(Console& con, const RunParameters& p, Simulation& sim);
void FillDriftTables(Console& con, const RunParameters& p, const GrowthTable& table,
                     Simulation& sim);
int EvolveDrift(Console& con, const RunParameters& p, Simulation& sim);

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
    int FailureCode = 0;            // 0, or the code of the failed step
    int32_t MaxActiveHi = 0;        // the highest ActiveHi of this drift's steps
    int64_t ActiveSectionSteps = 0; // sections updated by this drift's steps
    std::string FaultMessage;       // a non-finite value at the end of the drift
};

// Continues the snapshot of time point i through its drift in `work`, a working state of
// this time point alone, and stores the result in the records of time point i (not when it
// failed). Reads only the coefficients and that time point's records, so drifts of different
// time points may run side by side.
DriftOutcome DriftTimePoint(const CoefficientTables& coefs, const RunParameters& p,
                            const SectionGrid& grid, Records& rec, int32_t i, LiveState& work);

} // namespace quolantor
