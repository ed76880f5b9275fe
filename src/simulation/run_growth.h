// The growth of the run's particles: the vapour models under the run's parameters, or the
// growth table when one is in use.
#pragma once

#include "input/parameters.h"
#include "physics/growth.h"

namespace quolantor {

// Growth rate (nm/s) read off the growth table by diameter (nm).
double TabulatedGrowth(const GrowthTable& table, double diameter);

// The size factor of vapour v (FirstVapour or SecondVapour) for a particle of diameter d (nm)
// and charge q under the run's vapour, air and sticking parameters.
double RunVapourFactor(const RunParameters& p, int v, double d, double q);

// The nominal rates at relative time t, from the first members of the rate pairs (main
// evolution) or the second members (drift phase).
NominalGrowthRates MainNominalRates(const RunParameters& p, double t);
NominalGrowthRates DriftNominalRates(const RunParameters& p, double t);

// Growth rate (nm/s) of a particle of diameter d (nm) at relative time t with charge q
// (1 charged, 0 neutral): first members of the pairs, or the table when one is in use.
double MainGrowthRate(const RunParameters& p, const GrowthTable& table, double d, double t,
                      double q);

// The same with the second members of the pairs (the drift phase).
double DriftGrowthRate(const RunParameters& p, const GrowthTable& table, double d, double t,
                       double q);

} // namespace quolantor
