// Condensation growth: the size- and charge-dependent factors of the two vapours, and the
// growth rate from the nominal rates of both at one moment.
#pragma once

#include "physics/properties.h"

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

// Nominal growth rates (nm/s) of the two vapours at one moment.
struct NominalGrowthRates {
    double Vapour1 = 0; // nm/s
    double Vapour2 = 0; // nm/s
};

// Growth rate (nm/s) from the nominal rates and the size factors. A vapour whose nominal rate
// is 0 contributes nothing, whatever its factor.
inline double CombineGrowth(const NominalGrowthRates& r, double factor1, double factor2) {
    double result = 0;
    if (r.Vapour1 != 0) {
        result += r.Vapour1 * factor1;
    }
    if (r.Vapour2 != 0) {
        result += r.Vapour2 * factor2;
    }
    return result;
}

} // namespace quolantor
