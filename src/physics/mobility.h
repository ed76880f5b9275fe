// Size-mobility model of clusters and particles in air (Tammet 1995): slip-regime drag with a
// collision distance that adds the gas molecule's size, an ion-induced-dipole correction for
// charged particles and a smooth change of collision character for the smallest clusters.
#pragma once

#include "physics/properties.h"

namespace quolantor {

// The five constants of air passed unchanged to every mobility evaluation.
struct AirConstants {
    double AirMolarMass = 28.96;         // g/mol
    double AirPolarizability = 0.00171;  // nm^3
    double AirMoleculeDiameter = 0.3036; // nm, at high temperature
    double AirDiameterTemp = 44;         // K
    double AirDiameterExponent = 0.8;
};
inline constexpr AirConstants Air{};

// Factors between mechanical mobility B (1/(uPa s nm)) and electrical mobility Z
// (cm^2/(V s)) of a singly charged particle: e in C times 1e15 m/(N s) per unit of B, times
// 1e4 cm^2/m^2, rounded. They are not exact reciprocals.
inline constexpr double MobilityBToZ = 1.602;
inline constexpr double MobilityZToB = 0.624;

// Reduced collision integral of the ion-induced-dipole interaction at the reduced temperature
// tStar = kT / (dipole energy), tStar > 0.
double CollisionIntegral(double tStar);

// Mechanical mobility B in 1e15 m/(N s) = 1/(uPa s nm) of a particle in a gas. The particle's
// charge is its charge number; only its square matters.
double ParticleMobility(const AirConstants& gas, const AirState& air,
                        const ParticleProperties& particle);

// The terms of ParticleMobility that depend on the gas and the air alone, the same for every
// particle in that air: made once for many particles, they give the same mobilities.
struct GasMobilityTerms {
    AirConstants Gas;
    double TemperatureK = 0;     // K
    double MoleculeDiameter = 0; // nm, the gas molecules' collision diameter at TemperatureK
    double Viscosity = 0;        // uPa s
    double FreePath = 0;         // nm, of the gas molecules
};
GasMobilityTerms GasMobilityTermsOf(const AirConstants& gas, const AirState& air);
double ParticleMobility(const GasMobilityTerms& terms, const ParticleProperties& particle);

// ParticleMobility in air.
double AirParticleMobility(const AirState& air, const ParticleProperties& particle);

// Mass diameter (nm) of a particle of the given density and charge number whose mobility is
// mobilityB (1/(uPa s nm)); 0 when the search fails.
double DiameterFromMobility(const AirState& air, double densityGcm3, double charge,
                            double mobilityB);

// Mass diameter (nm) of a singly charged particle of electrical mobility Z (cm^2/(V s)).
double MobilityToDiameter(double mobilityZ, const AirState& air, double densityGcm3);

// Electrical mobility Z (cm^2/(V s)) of a singly charged particle of diameter d (nm).
double DiameterToMobility(double diameterNm, const AirState& air, double densityGcm3);

} // namespace quolantor
