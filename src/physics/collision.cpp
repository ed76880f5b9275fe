#include "physics/collision.h"

#include <cmath>

#include "physics/mobility.h"

namespace quolantor {

double CoulombFactor(double x) {
    if (x < -33) {
        return -x;
    }
    if (std::fabs(x) < 1e-6) {
        return 1;
    }
    if (x > 33) {
        return 0;
    }
    return x / (std::exp(x) - 1);
}

double StickingFactor(double stickDiameter, double diameter, double temperature, double shift) {
    if (stickDiameter == 0) {
        return 1;
    }
    const double ratio = stickDiameter / diameter;
    const double y = ratio * ratio * ratio * 273 / (temperature + shift);
    // y^2 e^y / (e^y - 1)^2 is even in y; written with e^-|y| it cannot overflow and tends
    // to y^2 e^-y for large y, reaching 0 once that falls below the smallest double.
    const double ay = std::fabs(y);
    if (ay == 0) {
        return 1;
    }
    const double em = std::exp(-ay);
    if (em == 0) {
        return 0;
    }
    const double den = -std::expm1(-ay); // 1 - e^-|y|
    return ay * (ay * em) / (den * den);
}

KernelTerms KernelCore(double d1, double d2, double layer, double density, double charge,
                       double polarizability, double temperature, double pressure) {
    KernelTerms k;
    k.KT2Pi = 8.674e-23 * temperature;
    k.D12 = (d1 + d2 + 2 * layer) * 1e-9;
    k.M1 = 5.236e-25 * density * d1 * d1 * d1;
    k.M2 = 5.236e-25 * density * d2 * d2 * d2;
    // The mobilities are those of neutral partners whatever the charge; the charge acts only
    // through the dipole enhancement below.
    k.B12 = (AirParticleMobility(pressure, temperature, density, 0, d2) +
             AirParticleMobility(pressure, temperature, density, 0, d1)) *
            1e15;
    k.X = 2 * k.B12 / k.D12 * std::sqrt(k.KT2Pi * k.M1 * k.M2 / (k.M1 + k.M2));

    if (charge == 0 || polarizability == 0) {
        k.Omega = 1;
    } else {
        const double half = k.D12 / 2;
        const double half2 = half * half;
        const double tStar =
            119700 * temperature * half2 * half2 / (charge * charge * polarizability * 1e-30);
        if (tStar > 1) {
            k.Omega = 1 + 0.106 / tStar + 0.263 / std::exp((4.0 / 3.0) * std::log(tStar));
        } else {
            const double s = std::sqrt(tStar);
            const double r = std::sqrt(s);
            k.Omega = 1.4691 / s - 0.341 / r + 0.182 * tStar * r + 0.059;
        }
    }

    k.H0 = 1 + k.X - 0.299 * k.X / (std::exp(1.1 * std::log(k.X)) + 0.64);
    return k;
}

double AttachmentCoef(double charge, double ionDiameter, double density, double particleDiameter,
                      double temperature, double pressure) {
    const double q = charge;
    const double a = 8.674e-8 * temperature *
                     AirParticleMobility(pressure, temperature, density, 1, ionDiameter);
    const double b =
        8.674e-8 * temperature *
        AirParticleMobility(pressure, temperature, density, std::fabs(q), particleDiameter);
    const double s = particleDiameter + ionDiameter + 0.23; // nm
    const double x = 2 * q * (16710 / temperature) / s;
    const double f = CoulombFactor(x);
    const double w = 1 - 1 / (1 + 0.3 * q * (q - 1) + s / 15);
    return std::sqrt(a * a + b * b) * 0.001 * w * s * f;
}

double CoagulationCoef(double d1, double d2, double layer, double density, double charge,
                       double polarizability, double stickDiameter, double stickTempShift,
                       double temperature, double pressure) {
    const KernelTerms k =
        KernelCore(d1, d2, layer, density, charge, polarizability, temperature, pressure);
    const double e = StickingFactor(stickDiameter, d2, temperature, stickTempShift);
    if (e == 0) {
        return 0; // nothing sticks: the limit of an infinite transition denominator
    }
    const double h = k.H0 + (1 - e) * k.X / e;
    return 1e6 * k.Omega * k.KT2Pi * k.B12 * k.D12 / h;
}

} // namespace quolantor
