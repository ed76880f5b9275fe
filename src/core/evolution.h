// Time evolution: the explicit step, the main evolution with its snapshots and the drift
// phase that continues each snapshot past the collectors.
#pragma once

#include "core/state.h"
#include "run/console.h"
#include "run/parameters.h"

#include <cstdint>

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

} // namespace quolantor
