// Coefficient setup: sizes the section grid and precomputes every table the evolution reads,
// then sets the steady start state of the small ions and the records before the start.
#pragma once

#include "input/failures.h"
#include "input/parameters.h"
#include "simulation/progress.h"
#include "simulation/state.h"

#include <cstdint>

namespace quolantor {

// Growth pre-scan of one charged particle over the event: sets SectWidth, DiamMax and
// SectCount, or stops the run when the grid is unusable. It also refuses, before any table
// is built, a run whose drift, small ions or memory needs could not be served.
// Tables that cannot fit are refused before the pre-scan (CheckRunLimits); preScanProgress,
// when given, shows the pre-scan's progress.
void SizeSectionGrid(const RunParameters& p, const GrowthTable& table, SectionGrid& grid,
                     ProgressSink* preScanProgress = nullptr);

// The grid reaches this factor beyond the growth of the pre-scan's particle.
inline constexpr double GridHeadroom = 1.05;

// Allocates and fills the coefficient tables (and allocates the records and live state),
// printing the setup's progress rows. The section-by-interval tables are filled on up to
// `threads` threads, with the same values as on one: fewer where the work does not pay for
// them, unless forceThreads (for checks of the side-by-side fill on small events).
void BuildCoefficientTables(ProgressSink& progress, const RunParameters& p,
                            const GrowthTable& table, Simulation& sim, int threads = 1,
                            bool forceThreads = false);

// Steady state of the small ions and the background charge, the records of the time points
// that precede the start, and the cleared sections.
void StartState(ProgressSink& progress, const RunParameters& p, Simulation& sim);

// Wind, drift length and snapshot step of every time point 0..IntervalCount.
struct DriftSchedule {
    PerTimePoint<double> WindProfile{};        // m/s
    PerTimePoint<int32_t> DelaySteps{};        // steps
    PerTimePoint<int32_t> IntervalStartStep{}; // step
};
DriftSchedule ComputeDriftSchedule(const RunParameters& p);

// The first time point 1..IntervalCount with a positive snapshot step, or 0 when there is
// none (every drift is longer than the event).
int32_t FirstRecordedTimePoint(const PerTimePoint<int32_t>& intervalStartStep,
                               int32_t intervalCount);

// Bytes of the tables that the setup and the evolution allocate for this grid.
double SetupMemoryBytes(double sectCount, int32_t intervalCount, int32_t totalSteps);
// The most the tables may take: half of the machine's physical memory.
double SetupMemoryLimit();

// The steady state of the small ions and the background charge under the interval-0
// coefficients, relaxed with explicit pseudo steps.
struct SteadyIons {
    double IonPos = 0;      // cm^-3
    double IonNeg = 0;      // cm^-3
    double BgNetCharge = 0; // elementary charges per cm^3
    double PseudoStep = 0;  // s, the pseudo step that reached the steady state
    bool Found = false;
};
SteadyIons RelaxSmallIons(const CoefficientTables& coefs, const RunParameters& p);

} // namespace quolantor
