#include "physics/growth.h"

#include <cmath>

#include "physics/collision.h"
#include "physics/constants.h"

namespace quolantor {

namespace {

// 8 k / pi, J/K: the mean thermal speed of a molecule of mass m is sqrt(8 k T / (pi m)).
constexpr double MeanSpeedCoef = 3.516e-23;
static_assert(RoundedFrom(MeanSpeedCoef, 8 * BoltzmannConstant / Pi, 1e-4));

// 4 / pi times 1e18 nm^2/m^2: over d^2 (nm) and the speed, the collision rate relative to the
// kinetic flux onto the cross-section (pi / 4) d^2.
constexpr double KineticRatioCoef = 1.273e18;
static_assert(RoundedFrom(KineticRatioCoef, 4 / Pi * 1e18, 2e-4));

// Mean thermal speed (m/s) of a vapour molecule of mass m1 (kg).
inline double ThermalSpeed(double temperatureK, double m1) {
    return std::sqrt(MeanSpeedCoef * temperatureK / m1);
}

// Collision rate (m^3/s) over the kinetic flux onto the cross-section (pi/4) d2^2 c1, for d2
// in nm and c1 in m/s.
inline double KineticRatio(double collision, double d2, double c1) {
    return KineticRatioCoef * collision / (d2 * d2 * c1);
}

} // namespace

double Vapour1FactorOfPartners(const CollisionPartner& vapour, double polarizabilityA3,
                               const CollisionPartner& particle, double charge, double layerNm,
                               const StickingProperties& sticking,
                               const ChargeEnhancement& enhancement, double temperatureK) {
    const double d2 = particle.DiameterNm;
    const double e = StickingFactor(sticking, d2, temperatureK);
    if (e == 0) {
        return 0; // no molecule sticks: no growth
    }
    const KernelTerms k =
        KernelOfPartners(vapour, particle, polarizabilityA3, charge, layerNm, temperatureK);
    const double h = k.H0 + (1 - e) * k.X / e;
    const double collision = k.Omega * k.KT2Pi * k.B12 * k.D12 / h; // m^3/s
    double g = KineticRatio(collision, d2, ThermalSpeed(temperatureK, k.M1));
    // The enhancement of charged particles (Nadykto and Yu 2003)
    if (enhancement.Amplitude != 0 && charge != 0) {
        g *= 1 + enhancement.Amplitude * std::exp(-enhancement.DecayPerNm * d2);
    }
    return g;
}

double Vapour1Factor(const VapourProperties& vapour, const ParticleProperties& particle,
                     double layerNm, const StickingProperties& sticking,
                     const ChargeEnhancement& enhancement, const AirState& air) {
    const double density = particle.DensityGcm3;
    return Vapour1FactorOfPartners(
        NeutralCollisionPartner(vapour.DiameterNm, density, air), vapour.PolarizabilityA3,
        NeutralCollisionPartner(particle.DiameterNm, density, air), particle.Charge, layerNm,
        sticking, enhancement, air.TemperatureK);
}

double Vapour2FactorOfPartners(const CollisionPartner& vapour, double polarizabilityA3,
                               const CollisionPartner& particle, double charge, double layerNm,
                               const VapourActivation& activation, double temperatureK) {
    const double d2 = particle.DiameterNm;
    double factor;
    if (activation.DiameterNm <= 0) {
        // (0/d2)^p tends to 0 for p > 0; for p <= 0 there is no activation to speak of.
        factor = activation.Exponent > 0 ? 1.0 : 0.0;
    } else if (d2 < activation.DiameterNm) {
        factor = 0;
    } else {
        factor = 1 - std::exp(activation.Exponent * std::log(activation.DiameterNm / d2));
    }
    if (factor == 0) {
        return 0;
    }
    const KernelTerms k =
        KernelOfPartners(vapour, particle, polarizabilityA3, charge, layerNm, temperatureK);
    const double collision = k.Omega * k.KT2Pi * k.B12 * k.D12 / k.H0; // m^3/s
    return KineticRatio(collision, d2, ThermalSpeed(temperatureK, k.M1)) * factor;
}

double Vapour2Factor(const VapourProperties& vapour, const ParticleProperties& particle,
                     double layerNm, const VapourActivation& activation, const AirState& air) {
    const double density = particle.DensityGcm3;
    return Vapour2FactorOfPartners(NeutralCollisionPartner(vapour.DiameterNm, density, air),
                                   vapour.PolarizabilityA3,
                                   NeutralCollisionPartner(particle.DiameterNm, density, air),
                                   particle.Charge, layerNm, activation, air.TemperatureK);
}

} // namespace quolantor
