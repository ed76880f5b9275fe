#include "simulation/run_growth.h"

#include "physics/time_profile.h"

#include <algorithm>

namespace quolantor {

double TabulatedGrowth(const GrowthTable& table, double diameter) {
    const auto& rows = table.Rows;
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
    return (e2 * rows[i].GrowthRate + e1 * rows[i + 1].GrowthRate) / (e1 + e2);
}

double RunVapour1Factor(const RunParameters& p, double d, double q) {
    return Vapour1Factor({p.Vapour1Diam, p.Vapour1Polariz}, {d, p.GrowthDensity, q},
                         p.CollisionLayer, {p.StickDiam, p.StickTempShift},
                         {p.NYAmplitude, p.NYDecay}, RunAir(p));
}

double RunVapour2Factor(const RunParameters& p, double d, double q) {
    return Vapour2Factor({p.Vapour2Diam, p.Vapour2Polariz}, {d, p.GrowthDensity, q},
                         p.CollisionLayer, {p.ActivDiam, p.ActivExponent}, RunAir(p));
}

NominalGrowthRates MainNominalRates(const RunParameters& p, double t) {
    return {TimeProfile(t, p.GrowthRate1A1, p.GrowthRate1B1, p.GrowthRate1C1, 0),
            TimeProfile(t, p.GrowthRate2A1, p.GrowthRate2B1, p.GrowthRate2C1, 0)};
}

NominalGrowthRates DriftNominalRates(const RunParameters& p, double t) {
    return {TimeProfile(t, p.GrowthRate1A2, p.GrowthRate1B2, p.GrowthRate1C2, 0),
            TimeProfile(t, p.GrowthRate2A2, p.GrowthRate2B2, p.GrowthRate2C2, 0)};
}

namespace {

// Vapour-model growth rate; a factor whose nominal rate is 0 is not evaluated.
double ModelGrowthRate(const RunParameters& p, const NominalGrowthRates& r, double d, double q) {
    return CombineGrowth(r, r.Vapour1 != 0 ? RunVapour1Factor(p, d, q) : 0.0,
                         r.Vapour2 != 0 ? RunVapour2Factor(p, d, q) : 0.0);
}

} // namespace

double MainGrowthRate(const RunParameters& p, const GrowthTable& table, double d, double t,
                      double q) {
    if (table.Count > 1) {
        return TabulatedGrowth(table, d);
    }
    return ModelGrowthRate(p, MainNominalRates(p, t), d, q);
}

double DriftGrowthRate(const RunParameters& p, const GrowthTable& table, double d, double t,
                       double q) {
    if (table.Count > 1) {
        return TabulatedGrowth(table, d);
    }
    return ModelGrowthRate(p, DriftNominalRates(p, t), d, q);
}

} // namespace quolantor
