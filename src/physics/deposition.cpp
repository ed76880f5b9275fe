#include "physics/deposition.h"

#include <cmath>

#include "physics/mobility.h"

namespace quolantor {

namespace {

// Churchill-Bernstein convective mass transfer to a cylinder in cross-flow, with the
// Schmidt number in place of the Prandtl number. diffusion in m^2/s, result in 1/s.
double CylinderLoss(double diffusion, double cylinderDiam, double cylinderDensity, double wind,
                    double temperature, double pressure) {
    if (!(diffusion > 0)) {
        return 0; // nothing diffuses, nothing deposits
    }
    const double nu = 5.5e-7 * std::exp(1.8 * std::log(temperature)) / pressure; // m^2/s
    const double re = wind * cylinderDiam / (2000 * nu);
    const double sc = nu / diffusion;
    double sh = 0.3;
    // Without flow (zero wind or cylinder size) only the constant of the correlation remains.
    if (re > 0) {
        const double flow = 1 + std::exp(0.625 * std::log(re / 282000));
        const double sch = 1 + std::exp(0.66667 * std::log(0.4 / sc));
        sh += 0.62 * std::sqrt(re) * std::exp(0.33333 * std::log(sc)) *
              std::exp(0.8 * std::log(flow)) / std::sqrt(std::sqrt(sch));
    }
    return sh * diffusion * cylinderDensity;
}

} // namespace

double IonDeposition(double mobility, double cylinderDiam, double cylinderDensity, double wind,
                     double temperature, double pressure) {
    const double diffusion = 8.62e-9 * temperature * mobility; // m^2/s
    return CylinderLoss(diffusion, cylinderDiam, cylinderDensity, wind, temperature, pressure);
}

double ParticleDeposition(double diameter, double density, double cylinderDiam,
                          double cylinderDensity, double wind, double temperature,
                          double pressure) {
    const double diffusion =
        1.38e-8 * temperature * AirParticleMobility(pressure, temperature, density, 0, diameter);
    return CylinderLoss(diffusion, cylinderDiam, cylinderDensity, wind, temperature, pressure);
}

} // namespace quolantor
