// Condensation growth: the size- and charge-dependent factors of the two vapours, and the
// growth rate from the nominal rates of both at one moment.
#pragma once

#include "physics/collision.h"
#include "physics/properties.h"

#include <array>

namespace quolantor {

// Factor (dimensionless) on the nominal vapour-1 growth rate of a particle; its Charge is the
// charge number (1 charged, 0 neutral), its density that of the vapour matter too.
double Vapour1Factor(const VapourProperties& vapour, const ParticleProperties& particle,
                     double layerNm, const StickingProperties& sticking,
                     const ChargeEnhancement& enhancement, const AirState& air);

// Factor (dimensionless) on the nominal vapour-2 growth rate; 0 at and below the activation
// diameter. A zero activation diameter means full activation for a positive exponent.
double Vapour2Factor(const VapourProperties& vapour, const ParticleProperties& particle,
                     double layerNm, const VapourActivation& activation, const AirState& air);

// The same two factors from the collision partners' own terms (NeutralCollisionPartner of the
// vapour molecule and of the particle, both of the particle's density), so that a table of
// particles computes the vapours' terms once and each particle's once for both vapours and
// both charges; the values are those of Vapour1Factor and Vapour2Factor to the last bit.
double Vapour1FactorOfPartners(const CollisionPartner& vapour, double polarizabilityA3,
                               const CollisionPartner& particle, double charge, double layerNm,
                               const StickingProperties& sticking,
                               const ChargeEnhancement& enhancement, double temperatureK);
double Vapour2FactorOfPartners(const CollisionPartner& vapour, double polarizabilityA3,
                               const CollisionPartner& particle, double charge, double layerNm,
                               const VapourActivation& activation, double temperatureK);

// Nominal growth rates (nm/s) of the vapours at one moment, in the order of VapourIndex.
using NominalGrowthRates = std::array<double, VapourCount>;
// Size factors (dimensionless) of the vapours for one particle, in the same order.
using VapourFactors = std::array<double, VapourCount>;

// Growth rate (nm/s) from the nominal rates and the size factors, the vapours added in order.
// A vapour whose nominal rate is 0 contributes nothing, whatever its factor.
inline double CombineGrowth(const NominalGrowthRates& r, const VapourFactors& factors) {
    double result = 0;
    for (int v = 0; v < VapourCount; ++v) {
        if (r[v] != 0) {
            result += r[v] * factors[v];
        }
    }
    return result;
}

} // namespace quolantor
