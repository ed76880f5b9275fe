// Collision-rate coefficients: ion attachment to clusters and particles, and coagulation of
// two particles in the transition regime (cm^3/s).
#pragma once

namespace quolantor {

// Coulomb factor of the attachment coefficient for the Coulomb parameter x.
double CoulombFactor(double x);

// Sticking probability of a small partner; 1 when stickDiameter is 0, falling to exactly 0
// (never NaN) when the partner is far smaller than stickDiameter.
double StickingFactor(double stickDiameter, double diameter, double temperature, double shift);

// Intermediate results of the transition-regime collision computation shared by the
// coagulation coefficient and the condensation-growth factors.
struct KernelTerms {
    double KT2Pi = 0; // J, 2 pi k T
    double D12 = 0;   // m, collision diameter
    double M1 = 0;    // kg
    double M2 = 0;    // kg
    double B12 = 0;   // m/(N s), summed mobility of the neutral partners
    double X = 0;     // kinetic ratio
    double Omega = 1; // dipole enhancement
    double H0 = 0;    // transition denominator
};

KernelTerms KernelCore(double d1, double d2, double layer, double density, double charge,
                       double polarizability, double temperature, double pressure);

// Attachment coefficient (cm^3/s) of a singly charged ion to a particle; charge is the
// product of the charge numbers (0 neutral particle, -1 opposite sign).
double AttachmentCoef(double charge, double ionDiameter, double density, double particleDiameter,
                      double temperature, double pressure);

// Coagulation coefficient (cm^3/s) of two particles.
double CoagulationCoef(double d1, double d2, double layer, double density, double charge,
                       double polarizability, double stickDiameter, double stickTempShift,
                       double temperature, double pressure);

} // namespace quolantor
