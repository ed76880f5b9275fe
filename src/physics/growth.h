// Condensation growth: the size- and charge-dependent factors of the two vapours and the
// growth rate of a particle at a moment of the event, from the vapour models or the table.
#pragma once

#include "run/parameters.h"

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

// Growth rate (nm/s) read off the growth table by diameter (nm).
double TabulatedGrowth(const GrowthTable& table, double diameter);

// The two vapours' factors for a particle of diameter d (nm) and charge q under the run's
// vapour, air and sticking parameters.
double RunVapour1Factor(const RunParameters& p, double d, double q);
double RunVapour2Factor(const RunParameters& p, double d, double q);

// Nominal growth rates (nm/s) of the two vapours at relative time t, from the first members
// of the rate pairs (main evolution) or the second members (drift phase).
struct NominalGrowthRates {
    double Vapour1 = 0; // nm/s
    double Vapour2 = 0; // nm/s
};
NominalGrowthRates MainNominalRates(const RunParameters& p, double t);
NominalGrowthRates DriftNominalRates(const RunParameters& p, double t);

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

// Growth rate (nm/s) of a particle of diameter d (nm) at relative time t with charge q
// (1 charged, 0 neutral): first members of the pairs, or the table when one is in use.
double MainGrowthRate(const RunParameters& p, const GrowthTable& table, double d, double t,
                      double q);

// The same with the second members of the pairs (the drift phase).
double DriftGrowthRate(const RunParameters& p, const GrowthTable& table, double d, double t,
                       double q);

} // namespace quolantor
