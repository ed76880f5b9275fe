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

// The vapour molecules' own collision terms under the run's parameters, computed once for
// many particles.
struct RunVapourPartners {
    std::array<CollisionPartner, VapourCount> Vapour;
};
RunVapourPartners ComputeVapourPartners(const RunParameters& p);

// RunVapourFactor of vapour v for a particle whose own collision terms are given
// (NeutralCollisionPartner of its diameter at the run's growth density): the same value.
double RunVapourFactorOfPartners(const RunParameters& p, const RunVapourPartners& vapours, int v,
                                 const CollisionPartner& particle, double q);

// The particle's own collision terms for RunVapourFactorOfPartners.
CollisionPartner RunParticlePartner(const RunParameters& p, double d);
// The same with the run's air terms made once (GasMobilityTermsOf(Air, RunAir(p))).
CollisionPartner RunParticlePartner(const RunParameters& p, const GasMobilityTerms& air, double d);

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
