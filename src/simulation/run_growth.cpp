/*
 * Gives the growth rate of a particle either from the growth table or from the vapour models. In
 * the models, nominal rates come from the time profiles, a size factor for each vapour comes from
 * the collision terms of vapour and particle, and CombineGrowth joins the two. The collision terms
 * can be passed in ready-made, so that loops over many particles need not recompute them. All
 * functions are free of shared state and depend on their arguments alone.
 */
#include "simulation/run_growth.h"

#include "physics/time_profile.h"

#include <algorithm>

namespace quolantor {

double TabulatedGrowth(const GrowthTable& table, double diameter) {
    const auto& rows = table.Rows;
    // Rows are counted from 1, and the clamp keeps the index within the array whatever Count says.
    const int n = std::clamp<int>(table.Count, 1, GrowthTableCapacity);
    const double d = diameter;
    if (d <= rows[1].Diameter) {
        return rows[1].GrowthRate;
    }
    if (d >= rows[n].Diameter) {
        return rows[n].GrowthRate;
    }
    // The last row below d wins, so that rows are used in file order.
    int i = 1;
    // The search does not stop at the first match. With diameters 2, 5, 3, 8 and d = 4, row 3 wins
    // and the interval is 3 to 8.
    for (int k = 1; k <= n - 1; ++k) {
        if (rows[k].Diameter < d) {
            i = k;
        }
    }
    const double e1 = d - rows[i].Diameter;
    const double e2 = rows[i + 1].Diameter - d;
    if (!(e1 + e2 > 0)) {
        return rows[i].GrowthRate; // neighbours out of order: no interval to interpolate in
    }
    // Each rate is weighted by the distance to the other row, so the nearer row counts more: rates
    // 1 at 3 nm and 6 at 8 nm give (4 * 1 + 1 * 6) / 5 = 2 at 4 nm.
    return (e2 * rows[i].GrowthRate + e1 * rows[i + 1].GrowthRate) / (e1 + e2);
}

RunVapourPartners ComputeVapourPartners(const RunParameters& p) {
    RunVapourPartners partners;
    for (int v = 0; v < VapourCount; ++v) {
        partners.Vapour[v] = NeutralCollisionPartner(p.Vapours[v].Diam, p.GrowthDensity, RunAir(p));
    }
    return partners;
}

CollisionPartner RunParticlePartner(const RunParameters& p, double d) {
    return NeutralCollisionPartner(d, p.GrowthDensity, RunAir(p));
}

CollisionPartner RunParticlePartner(const RunParameters& p, const GasMobilityTerms& air, double d) {
    return NeutralCollisionPartner(d, p.GrowthDensity, air);
}

double RunVapourFactorOfPartners(const RunParameters& p, const RunVapourPartners& vapours, int v,
                                 const CollisionPartner& particle, double q) {
    const double polarizability = p.Vapours[v].Polariz;
    const double temperature = RunAir(p).TemperatureK;
    // The two vapours take different parameters: sticking and NY values for the first, activation
    // values for the second. An index other than FirstVapour is treated as the second.
    if (v == FirstVapour) {
        return Vapour1FactorOfPartners(vapours.Vapour[v], polarizability, particle, q,
                                       p.CollisionLayer, {p.StickDiam, p.StickTempShift},
                                       {p.NYAmplitude, p.NYDecay}, temperature);
    }
    return Vapour2FactorOfPartners(vapours.Vapour[v], polarizability, particle, q, p.CollisionLayer,
                                   {p.ActivDiam, p.ActivExponent}, temperature);
}

double RunVapourFactor(const RunParameters& p, int v, double d, double q) {
    // Only entry v is filled, which is enough because the call below reads no other.
    RunVapourPartners vapours;
    vapours.Vapour[v] = NeutralCollisionPartner(p.Vapours[v].Diam, p.GrowthDensity, RunAir(p));
    return RunVapourFactorOfPartners(p, vapours, v, RunParticlePartner(p, d), q);
}

namespace {

// The member pointer selects the main or the drift profile, so both phases share one evaluation.
NominalGrowthRates NominalRates(const RunParameters& p, double t, RateProfile Vapour::*phase) {
    NominalGrowthRates r{};
    for (int v = 0; v < VapourCount; ++v) {
        const RateProfile& rate = p.Vapours[v].*phase;
        r[v] = TimeProfile(t, rate.Start, rate.Middle, rate.End, 0);
    }
    return r;
}

} // namespace

NominalGrowthRates MainNominalRates(const RunParameters& p, double t) {
    return NominalRates(p, t, &Vapour::MainRate);
}

NominalGrowthRates DriftNominalRates(const RunParameters& p, double t) {
    return NominalRates(p, t, &Vapour::DriftRate);
}

namespace {

// Vapour-model growth rate; a factor whose nominal rate is 0 is not evaluated.
double ModelGrowthRate(const RunParameters& p, const NominalGrowthRates& r, double d, double q) {
    const CollisionPartner particle = RunParticlePartner(p, d); // serves both vapours
    RunVapourPartners vapours;
    VapourFactors factors{};
    for (int v = 0; v < VapourCount; ++v) {
        if (r[v] != 0) {
            // Made only for a vapour with a rate, since its terms would otherwise go unused.
            vapours.Vapour[v] =
                NeutralCollisionPartner(p.Vapours[v].Diam, p.GrowthDensity, RunAir(p));
            factors[v] = RunVapourFactorOfPartners(p, vapours, v, particle, q);
        }
    }
    return CombineGrowth(r, factors);
}

} // namespace

double MainGrowthRate(const RunParameters& p, const GrowthTable& table, double d, double t,
                      double q) {
    // With a table in use, time and charge have no influence on the rate.
    if (table.Count > 1) {
        return TabulatedGrowth(table, d);
    }
    return ModelGrowthRate(p, MainNominalRates(p, t), d, q);
}

double DriftGrowthRate(const RunParameters& p, const GrowthTable& table, double d, double t,
                       double q) {
    // The same table serves the drift, so both phases then grow a particle of a given diameter
    // equally fast.
    if (table.Count > 1) {
        return TabulatedGrowth(table, d);
    }
    return ModelGrowthRate(p, DriftNominalRates(p, t), d, q);
}

} // namespace quolantor
