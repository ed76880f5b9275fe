/*
 * Both step functions return 0 and Evolve returns at once; none of them touches its arguments.
 */
#include "core/evolution.h"
namespace quolantor {
int EvolutionStep(LiveState&, const CoefficientTables&, const RunParameters&, const SectionGrid&, int32_t, EvolutionPhase) { return 0; }
int PreStartStep(LiveState&, const CoefficientTables&, const RunParameters&) { return 0; }
void Evolve(Console&, const RunParameters&, const GrowthTable&, Simulation&) {}
}
