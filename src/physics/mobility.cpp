#include "physics/mobility.h"

#include <cmath>

namespace quolantor {

namespace {

// Collision diameter of a gas molecule at temperature theta (K), nm. The molecules look
// larger at low temperature.
inline double GasMoleculeDiameter(double moleculeDiameter, double diameterTemp,
                                  double diameterExponent, double theta) {
    return moleculeDiameter * (1 + std::exp(diameterExponent * std::log(diameterTemp / theta)));
}

// The effective-temperature iteration converges in a few passes for physical inputs; the
// limit only keeps a pathological argument (NaN, absurd sizes) from looping forever.
constexpr int EffectiveTempPassLimit = 1000;

constexpr double ThreeHalvesFactor = 45.0 / 34.0; // 1.3235294117647058
constexpr double ElevenOver34 = 11.0 / 34.0;      // 0.3235294117647059
constexpr double SixPi = 18.84955592153876;

} // namespace

double CollisionIntegral(double tStar) {
    if (tStar > 1) {
        return 1 + 0.106 / tStar + 0.263 / std::exp((4.0 / 3.0) * std::log(tStar));
    }
    const double s = std::sqrt(tStar);
    const double r = std::sqrt(s);
    return 1.4691 / s - 0.341 / r + 0.181 * tStar * r + 0.059;
}

double ParticleMobility(double molarMass, double polarizability, double moleculeDiameter,
                        double diameterTemp, double diameterExponent, double pressure,
                        double temperature, double density, double charge, double diameter) {
    const double M = molarMass;
    const double T = temperature;
    const double d = diameter;

    const double dgAir = GasMoleculeDiameter(moleculeDiameter, diameterTemp, diameterExponent, T);
    const double eta = 0.02713 * std::sqrt(M * T) / (dgAir * dgAir); // uPa s
    const double c = 145.5 * std::sqrt(T / M);                       // m/s
    const double lambda = 166251 * eta * T / (M * pressure * c);     // nm
    const double mass = 315.3 * density * std::exp(3 * std::log(d)); // Da

    // The dipole attraction of a charged particle heats the collisions; the gas molecule's
    // size follows that effective temperature.
    double teff = T;
    double delta = 0; // nm
    double u = 0;     // K
    for (int pass = 0; pass < EffectiveTempPassLimit; ++pass) {
        const double prev = teff;
        const double dg =
            teff == T ? dgAir
                      : GasMoleculeDiameter(moleculeDiameter, diameterTemp, diameterExponent, teff);
        delta = d / 2 + 0.115 + dg / 2;
        const double delta2 = delta * delta;
        u = charge * charge * 8355 * polarizability / (delta2 * delta2);
        teff = T + u;
        if (std::fabs(prev - teff) < 0.01) {
            break;
        }
    }

    const double omega = charge == 0 ? 1.0 : CollisionIntegral(T / u);
    const double kn = lambda / delta;
    const double sk = kn < 0.03 ? 0.0 : std::exp(-1 / kn);

    const double ratio = 2.48 / d;
    const double x = ratio * ratio * ratio * 273.15 / teff;
    double f;
    if (x > 30) {
        f = 1;
    } else if (x <= 0.001) {
        f = ThreeHalvesFactor;
    } else {
        const double ex = std::exp(x);
        const double w = x / (ex - 1);
        f = 1 + ElevenOver34 * ex * w * w;
    }

    return std::sqrt(1 + M / mass) * ThreeHalvesFactor / (omega + f - 1) *
           (1 + kn * (1.2 + 0.5 * sk)) / (SixPi * eta * delta);
}

double AirParticleMobility(double pressure, double temperature, double density, double charge,
                           double diameter) {
    return ParticleMobility(Air.AirMolarMass, Air.AirPolarizability, Air.AirMoleculeDiameter,
                            Air.AirDiameterTemp, Air.AirDiameterExponent, pressure, temperature,
                            density, charge, diameter);
}

double DiameterFromMobility(double pressure, double temperature, double density, double charge,
                            double mobility) {
    const double target = mobility;
    // g scales a crude continuum-plus-slip law 200/u^2 + 1.2/u to the full model; each pass
    // inverts the scaled law and re-measures the scale at the new diameter.
    double g = 300;
    for (int pass = 1; pass <= 99; ++pass) {
        const double gz = g * target;
        const double d = (std::sqrt(200 * gz + 0.36) + 0.6) / gz - 0.3;
        const double computed = AirParticleMobility(pressure, temperature, density, charge, d);
        const double u = d + 0.3;
        g = (200 / (u * u) + 1.2 / u) / computed;
        if (std::fabs(computed / target - 1) < 0.0001) {
            return pass < 99 ? d : 0.0;
        }
    }
    return 0;
}

double MobilityToDiameter(double mobility, double pressure, double temperature,
                          double clusterDensity) {
    return DiameterFromMobility(pressure, temperature, clusterDensity, 1, MobilityZToB * mobility);
}

double DiameterToMobility(double diameter, double pressure, double temperature,
                          double clusterDensity) {
    return MobilityBToZ * AirParticleMobility(pressure, temperature, clusterDensity, 1, diameter);
}

} // namespace quolantor
