// Collision-rate coefficients: ion attachment to clusters and particles, and coagulation of
// two particles in the transition regime (cm^3/s).
#pragma once

#include "physics/mobility.h"
#include "physics/properties.h"

#include <cstdint>

namespace quolantor {

// Coulomb factor of the attachment coefficient for the Coulomb parameter x (dimensionless,
// positive for repulsion).
double CoulombFactor(double x);

// Sticking probability of a partner of diameterNm; 1 when sticking.DiameterNm is 0, falling to
// exactly 0 (never NaN) when the partner is far smaller than sticking.DiameterNm.
double StickingFactor(const StickingProperties& sticking, double diameterNm, double temperatureK);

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

// What a collision partner brings on its own: its diameter, mass and mobility as a neutral
// particle. A table of collisions computes these once per partner.
struct CollisionPartner {
    double DiameterNm = 0;
    double MassKg = 0;
    double Mobility = 0; // 1e15 m/(N s), as a neutral particle
};
CollisionPartner NeutralCollisionPartner(double diameterNm, double densityGcm3,
                                         const AirState& air);
// The same, for many particles in one air.
CollisionPartner NeutralCollisionPartner(double diameterNm, double densityGcm3,
                                         const GasMobilityTerms& air);

// KernelCore from the two partners' own terms; the charge number of the particle attracts the
// partner's polarizability (A^3).
KernelTerms KernelOfPartners(const CollisionPartner& partner, const CollisionPartner& particle,
                             double polarizabilityA3, double charge, double layerNm,
                             double temperatureK);

// CoagulationCoef from the two partners' own terms and the sticking factor of the pair
// (StickingFactor of the particle's diameter).
double CoagulationCoefOfPartners(const CollisionPartner& partner, const CollisionPartner& particle,
                                 double polarizabilityA3, double charge, double layerNm,
                                 double stickingFactor, double temperatureK);

// CoagulationCoefOfPartners(partners[k], particle, 0, 0, layerNm, stickingFactor,
// temperatureK) times scale, as a float, for k below count: a table's column onto one
// particle, with that particle's terms taken once; the same values to the last bit.
void NeutralCoagulationColumn(const CollisionPartner* partners, int32_t count,
                              const CollisionPartner& particle, double layerNm,
                              double stickingFactor, double temperatureK, double scale, float* out);

// Collision of a small neutral partner (a vapour molecule or cluster) with a particle whose
// charge number attracts the partner's polarizability. Both partners are of the particle's
// matter density; layerNm is added to each radius of the collision diameter.
KernelTerms KernelCore(const VapourProperties& partner, const ParticleProperties& particle,
                       double layerNm, const AirState& air);

// Attachment coefficient (cm^3/s) of a singly charged ion of diameter ionDiameterNm to a
// particle; the particle's Charge is the product of the two charge numbers (0 neutral
// particle, -1 opposite sign), and the ion is of the particle's matter density.
double AttachmentCoef(double ionDiameterNm, const ParticleProperties& particle,
                      const AirState& air);

// AttachmentCoef from the mobilities (AirParticleMobility) of the singly charged ion and of
// the particle with the absolute value of its Charge, so that a table computes each once.
double AttachmentCoefOfMobilities(double ionDiameterNm, double ionMobility,
                                  const ParticleProperties& particle, double particleMobility,
                                  double temperatureK);

// Coagulation coefficient (cm^3/s) of a small partner with a particle; the sticking factor
// takes the particle's diameter.
double CoagulationCoef(const VapourProperties& partner, const ParticleProperties& particle,
                       double layerNm, const StickingProperties& sticking, const AirState& air);

} // namespace quolantor
