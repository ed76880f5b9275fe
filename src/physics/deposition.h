// Deposition of small ions and particles onto cylindrical collectors in cross-flow
// (Churchill-Bernstein mass transfer with the Schmidt number). Results in 1/s.
#pragma once

namespace quolantor {

// Loss rate (1/s) of a small ion of electrical mobility Z (cm^2/(V s)).
double IonDeposition(double mobility, double cylinderDiam, double cylinderDensity, double wind,
                     double temperature, double pressure);

// Loss rate (1/s) of a neutral particle of diameter d (nm).
double ParticleDeposition(double diameter, double density, double cylinderDiam,
                          double cylinderDensity, double wind, double temperature, double pressure);

} // namespace quolantor
