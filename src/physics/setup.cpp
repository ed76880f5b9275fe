/*
 * The three setup steps return at once, leaving the caller's grid and simulation unchanged.
 */
#include "physics/setup.h"
namespace quolantor {
void SizeSectionGrid(Console&, const RunParameters&, const GrowthTable&, SectionGrid&) {}
void BuildCoefficientTables(Console&, const RunParameters&, const GrowthTable&, Simulation&) {}
void StartState(Console&, const RunParameters&, Simulation&) {}
}
