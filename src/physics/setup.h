// Coefficient setup: sizes the section grid and precomputes every table the evolution reads,
// then sets the steady start state of the small ions and the records before the start.
#pragma once

#include "core/state.h"
#include "run/console.h"
#include "run/parameters.h"

namespace quolantor {

// Growth pre-scan of one charged particle over the event: sets SectWidth, DiamMax and
// SectCount, or stops the run when the grid is unusable.
void SizeSectionGrid(Console& con, const RunParameters& p, const GrowthTable& table,
                     SectionGrid& grid);

// Allocates and fills the coefficient tables (and allocates the records and live state),
// printing the setup's progress rows.
void BuildCoefficientTables(Console& con, const RunParameters& p, const GrowthTable& table,
                            Simulation& sim);

// Steady state of the small ions and the background charge, the records of the time points
// that precede the start, and the cleared sections.
void StartState(Console& con, const RunParameters& p, Simulation& sim);

} // namespace quolantor
