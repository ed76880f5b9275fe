// Deposition of small ions and particles onto cylindrical collectors in cross-flow
// (Churchill and Bernstein 1977 mass transfer, with the Schmidt number). Results in 1/s.
#pragma once

#include "physics/properties.h"

namespace quolantor {

// The wind of the drift phase is never taken below this, m/s.
inline constexpr double WindFloorMs = 0.1;

// Loss rate (1/s) of a small ion of electrical mobility mobilityZ (cm^2/(V s)).
double IonDeposition(double mobilityZ, const CollectorFlow& flow, const AirState& air);

// Loss rate (1/s) of a neutral particle of diameterNm and densityGcm3.
double ParticleDeposition(double diameterNm, double densityGcm3, const CollectorFlow& flow,
                          const AirState& air);
// The same from the particle's mobility as a neutral particle (1e15 m/(N s)), for tables that
// compute it once per size.
double ParticleDepositionOfMobility(double mobility, const CollectorFlow& flow,
                                    const AirState& air);

} // namespace quolantor
