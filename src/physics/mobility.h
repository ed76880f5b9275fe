// Size-mobility model of clusters and particles in air: slip-regime drag with a collision
// distance that adds the gas molecule's size, an ion-induced-dipole correction for charged
// particles and a smooth change of collision character for the smallest clusters.
#pragma once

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
// (cm^2/(V s)) of a singly charged particle. They are not exact reciprocals.
inline constexpr double MobilityBToZ = 1.602;
inline constexpr double MobilityZToB = 0.624;

// Reduced collision integral of the ion-induced-dipole interaction (tStar > 0).
double CollisionIntegral(double tStar);

// Mechanical mobility B in 1e15 m/(N s) of a particle of mass diameter `diameter` (nm).
double ParticleMobility(double molarMass, double polarizability, double moleculeDiameter,
                        double diameterTemp, double diameterExponent, double pressure,
                        double temperature, double density, double charge, double diameter);

// ParticleMobility with the air constants.
double AirParticleMobility(double pressure, double temperature, double density, double charge,
                           double diameter);

// Mass diameter (nm) whose mobility is the target B; 0 when the search fails.
double DiameterFromMobility(double pressure, double temperature, double density, double charge,
                            double mobility);

// Mass diameter (nm) of a singly charged particle of electrical mobility Z (cm^2/(V s)).
double MobilityToDiameter(double mobility, double pressure, double temperature,
                          double clusterDensity);

// Electrical mobility Z (cm^2/(V s)) of a singly charged particle of diameter d (nm).
double DiameterToMobility(double diameter, double pressure, double temperature,
                          double clusterDensity);

} // namespace quolantor
