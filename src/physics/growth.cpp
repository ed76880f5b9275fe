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

} // namespace quolantor
