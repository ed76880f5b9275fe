// Condensation growth: the size- and charge-dependent factors of the two vapours, and the
// growth rate from the nominal rates of both at one moment.
#pragma once

namespace quolantor {

// Factor on the nominal vapour-1 growth rate for a particle of diameter d2 (nm).
double Vapour1Factor(double d1, double d2, double layer, double density, double charge,
                     double polarizability, double stickDiameter, double stickTempShift,
                     double temperature, double pressure, double amplitude, double decay);

// Factor on the nominal vapour-2 growth rate; 0 at and below the activation diameter. A zero
// activation diameter means full activation for a positive exponent.
double Vapour2Factor(double d1, double d2, double layer, double density, double charge,
                     double polarizability, double activDiameter, double activExponent,
                     double temperature, double pressure);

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
