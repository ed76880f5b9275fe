#include "physics/growth.h"

#include <algorithm>
#include <cmath>

#include "physics/collision.h"
#include "physics/time_profile.h"

namespace quolantor {

namespace {

// Mean thermal speed (m/s) of a vapour molecule of mass m1 (kg); 3.516e-23 is 8k/pi.
inline double ThermalSpeed(double temperature, double m1) {
    return std::sqrt(3.516e-23 * temperature / m1);
}

// Collision rate over the kinetic flux onto the cross-section (pi/4) d2^2 c1; 1.273e18 is
// 4/pi times 1e18 for d2 in nm.
inline double KineticRatio(double collision, double d2, double c1) {
    return 1.273e18 * collision / (d2 * d2 * c1);
}

} // namespace

double Vapour1Factor(double d1, double d2, double layer, double density, double charge,
                     double polarizability, double stickDiameter, double stickTempShift,
                     double temperature, double pressure, double amplitude, double decay) {
    const double e = StickingFactor(stickDiameter, d2, temperature, stickTempShift);
    if (e == 0) {
        return 0; // no molecule sticks: no growth
    }
    const KernelTerms k =
        KernelCore(d1, d2, layer, density, charge, polarizability, temperature, pressure);
    const double h = k.H0 + (1 - e) * k.X / e;
    const double collision = k.Omega * k.KT2Pi * k.B12 * k.D12 / h; // m^3/s
    double g = KineticRatio(collision, d2, ThermalSpeed(temperature, k.M1));
    if (amplitude != 0 && charge != 0) {
        g *= 1 + amplitude * std::exp(-decay * d2);
    }
    return g;
}

double Vapour2Factor(double d1, double d2, double layer, double density, double charge,
                     double polarizability, double activDiameter, double activExponent,
                     double temperature, double pressure) {
    double activation;
    if (activDiameter <= 0) {
        // (0/d2)^p tends to 0 for p > 0; for p <= 0 there is no activation to speak of.
        activation = activExponent > 0 ? 1.0 : 0.0;
    } else if (d2 < activDiameter) {
        activation = 0;
    } else {
        activation = 1 - std::exp(activExponent * std::log(activDiameter / d2));
    }
    if (activation == 0) {
        return 0;
    }
    const KernelTerms k =
        KernelCore(d1, d2, layer, density, charge, polarizability, temperature, pressure);
    const double collision = k.Omega * k.KT2Pi * k.B12 * k.D12 / k.H0; // m^3/s
    return KineticRatio(collision, d2, ThermalSpeed(temperature, k.M1)) * activation;
}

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
    return Vapour1Factor(p.Vapour1Diam, d, p.CollisionLayer, p.GrowthDensity, q, p.Vapour1Polariz,
                         p.StickDiam, p.StickTempShift, p.AirTempK, p.AirPressure, p.NYAmplitude,
                         p.NYDecay);
}

double RunVapour2Factor(const RunParameters& p, double d, double q) {
    return Vapour2Factor(p.Vapour2Diam, d, p.CollisionLayer, p.GrowthDensity, q, p.Vapour2Polariz,
                         p.ActivDiam, p.ActivExponent, p.AirTempK, p.AirPressure);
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
