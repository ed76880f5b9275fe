#include "physics/collision.h"

#include <cmath>

#include "physics/constants.h"
#include "physics/mobility.h"

namespace quolantor {

namespace {

// Beyond |x| = 33 the Coulomb factor takes its limits; below 1e-6 it is 1.
constexpr double CoulombFactorLimit = 33;
constexpr double CoulombFactorNeutral = 1e-6;

// Temperature scale of the sticking factor, K: the model's 273, not 273.15.
constexpr double StickingTempK = 273;

// 2 pi k, J/K.
constexpr double TwoPiBoltzmann = 8.674e-23;
static_assert(RoundedFrom(TwoPiBoltzmann, 2 * Pi * BoltzmannConstant, 2e-4));

// 2 pi k in units of the mobility model: 2 pi k T B (B in 1e15 m/(N s)) is 2 pi times the
// diffusion coefficient in m^2/s.
constexpr double TwoPiBoltzmannPerMobilityUnit = 8.674e-8;
static_assert(RoundedFrom(TwoPiBoltzmannPerMobilityUnit, 2 * Pi * BoltzmannConstant * 1e15, 2e-4));

constexpr double MPerNm = 1e-9;
constexpr double MobilityUnit = 1e15; // m/(N s) per unit of ParticleMobility
constexpr double M3PerA3 = 1e-30;     // polarizability volume
constexpr double Cm3PerM3 = 1e6;
constexpr double Cm3PerM2Nm = 0.001; // m^2 times nm in cm^3

// Mass of a sphere, kg per (g/cm^3 nm^3): (pi / 6) 1e3 (kg/m^3 per g/cm^3) 1e-27 (m^3/nm^3).
constexpr double SphereMassKg = 5.236e-25;
static_assert(RoundedFrom(SphereMassKg, Pi / 6 * 1e-24, 1e-5));

// Reduced temperature of the ion-induced-dipole interaction per T delta^4 / (q^2 alpha), in
// 1/(K m) (delta and alpha in m and m^3): 8 pi eps0 k / e^2.
constexpr double DipoleReducedTempCoef = 119700;
static_assert(RoundedFrom(DipoleReducedTempCoef,
                          8 * Pi * VacuumPermittivity * BoltzmannConstant /
                              (ElementaryCharge * ElementaryCharge),
                          2e-4));

// The dipole enhancement is the mobility model's collision integral (Tammet 1995), with 0.182
// in place of 0.181 in its lower branch.
constexpr double EnhancementUpperA = 0.106;
constexpr double EnhancementUpperB = 0.263;
constexpr double EnhancementUpperPower = 4.0 / 3.0;
constexpr double EnhancementLowerC = 1.4691;
constexpr double EnhancementLowerD = 0.341;
constexpr double EnhancementLowerE = 0.182;
constexpr double EnhancementLowerF = 0.059;

// Transition denominator H0 = 1 + X - A X / (X^P + B): the continuum limit for a small kinetic
// ratio X, the free-molecule limit for a large one (the model's interpolation).
constexpr double TransitionA = 0.299;
constexpr double TransitionP = 1.1;
constexpr double TransitionB = 0.64;

// Attachment of a small ion: collision diameter s = dp + di + ContactNm, and the size-charge
// factor w = 1 - 1 / (1 + ChargeTerm q (q - 1) + s / SizeScaleNm) (the model's fit).
constexpr double AttachContactNm = 0.23;
constexpr double AttachChargeTerm = 0.3;
constexpr double AttachSizeScaleNm = 15;

} // namespace

double CoulombFactor(double x) {
    if (x < -CoulombFactorLimit) {
        return -x;
    }
    if (std::fabs(x) < CoulombFactorNeutral) {
        return 1;
    }
    if (x > CoulombFactorLimit) {
        return 0;
    }
    return x / (std::exp(x) - 1);
}

double StickingFactor(const StickingProperties& sticking, double diameterNm, double temperatureK) {
    if (sticking.DiameterNm == 0) {
        return 1;
    }
    const double ratio = sticking.DiameterNm / diameterNm;
    const double y = ratio * ratio * ratio * StickingTempK / (temperatureK + sticking.TempShiftK);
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

CollisionPartner NeutralCollisionPartner(double diameterNm, double densityGcm3,
                                         const AirState& air) {
    return NeutralCollisionPartner(diameterNm, densityGcm3, GasMobilityTermsOf(Air, air));
}

CollisionPartner NeutralCollisionPartner(double diameterNm, double densityGcm3,
                                         const GasMobilityTerms& air) {
    const double d = diameterNm;
    return {d, SphereMassKg * densityGcm3 * d * d * d, ParticleMobility(air, {d, densityGcm3, 0})};
}

KernelTerms KernelOfPartners(const CollisionPartner& partner, const CollisionPartner& particle,
                             double polarizabilityA3, double charge, double layerNm,
                             double temperatureK) {
    const double temperature = temperatureK;
    const double polarizability = polarizabilityA3;
    KernelTerms k;
    k.KT2Pi = TwoPiBoltzmann * temperature;
    k.D12 = (partner.DiameterNm + particle.DiameterNm + 2 * layerNm) * MPerNm;
    k.M1 = partner.MassKg;
    k.M2 = particle.MassKg;
    // The mobilities are those of neutral partners whatever the charge; the charge acts only
    // through the dipole enhancement below.
    k.B12 = (particle.Mobility + partner.Mobility) * MobilityUnit;
    k.X = 2 * k.B12 / k.D12 * std::sqrt(k.KT2Pi * k.M1 * k.M2 / (k.M1 + k.M2));

    if (charge == 0 || polarizability == 0) {
        k.Omega = 1;
    } else {
        const double half = k.D12 / 2;
        const double half2 = half * half;
        const double tStar = DipoleReducedTempCoef * temperature * half2 * half2 /
                             (charge * charge * polarizability * M3PerA3);
        if (tStar > 1) {
            k.Omega = 1 + EnhancementUpperA / tStar +
                      EnhancementUpperB / std::exp(EnhancementUpperPower * std::log(tStar));
        } else {
            const double s = std::sqrt(tStar);
            const double r = std::sqrt(s);
            k.Omega = EnhancementLowerC / s - EnhancementLowerD / r +
                      EnhancementLowerE * tStar * r + EnhancementLowerF;
        }
    }

    k.H0 = 1 + k.X - TransitionA * k.X / (std::exp(TransitionP * std::log(k.X)) + TransitionB);
    return k;
}

KernelTerms KernelCore(const VapourProperties& partner, const ParticleProperties& particle,
                       double layerNm, const AirState& air) {
    const double density = particle.DensityGcm3;
    return KernelOfPartners(NeutralCollisionPartner(partner.DiameterNm, density, air),
                            NeutralCollisionPartner(particle.DiameterNm, density, air),
                            partner.PolarizabilityA3, particle.Charge, layerNm, air.TemperatureK);
}

double AttachmentCoefOfMobilities(double ionDiameterNm, double ionMobility,
                                  const ParticleProperties& particle, double particleMobility,
                                  double temperatureK) {
    const double q = particle.Charge;
    const double temperature = temperatureK;
    const double a = TwoPiBoltzmannPerMobilityUnit * temperature * ionMobility;
    const double b = TwoPiBoltzmannPerMobilityUnit * temperature * particleMobility;
    const double s = particle.DiameterNm + ionDiameterNm + AttachContactNm; // nm
    const double x = 2 * q * (CoulombLengthNmK / temperature) / s;
    const double f = CoulombFactor(x);
    const double w = 1 - 1 / (1 + AttachChargeTerm * q * (q - 1) + s / AttachSizeScaleNm);
    return std::sqrt(a * a + b * b) * Cm3PerM2Nm * w * s * f;
}

double AttachmentCoef(double ionDiameterNm, const ParticleProperties& particle,
                      const AirState& air) {
    return AttachmentCoefOfMobilities(
        ionDiameterNm, AirParticleMobility(air, {ionDiameterNm, particle.DensityGcm3, 1}), particle,
        AirParticleMobility(
            air, {particle.DiameterNm, particle.DensityGcm3, std::fabs(particle.Charge)}),
        air.TemperatureK);
}

double CoagulationCoefOfPartners(const CollisionPartner& partner, const CollisionPartner& particle,
                                 double polarizabilityA3, double charge, double layerNm,
                                 double stickingFactor, double temperatureK) {
    const KernelTerms k =
        KernelOfPartners(partner, particle, polarizabilityA3, charge, layerNm, temperatureK);
    const double e = stickingFactor;
    if (e == 0) {
        return 0; // nothing sticks: the limit of an infinite transition denominator
    }
    const double h = k.H0 + (1 - e) * k.X / e;
    return Cm3PerM3 * k.Omega * k.KT2Pi * k.B12 * k.D12 / h;
}

void NeutralCoagulationColumn(const CollisionPartner* partners, int32_t count,
                              const CollisionPartner& particle, double layerNm,
                              double stickingFactor, double temperatureK, double scale,
                              float* out) {
    const double e = stickingFactor;
    if (e == 0) {
        for (int32_t k = 0; k < count; ++k) {
            out[k] = static_cast<float>(0.0 * scale);
        }
        return;
    }
    // KernelOfPartners and CoagulationCoefOfPartners without charge, with the particle's and
    // the air's terms taken out of the loop: the same operations in the same order.
    const double kT2Pi = TwoPiBoltzmann * temperatureK;
    const double twoLayers = 2 * layerNm;
    const double m2 = particle.MassKg;
    const double notSticking = 1 - e;
    const double lead = Cm3PerM3 * 1.0 * kT2Pi; // the enhancement of neutral partners is 1
    for (int32_t k = 0; k < count; ++k) {
        const CollisionPartner& partner = partners[k];
        const double d12 = (partner.DiameterNm + particle.DiameterNm + twoLayers) * MPerNm;
        const double m1 = partner.MassKg;
        const double b12 = (particle.Mobility + partner.Mobility) * MobilityUnit;
        const double x = 2 * b12 / d12 * std::sqrt(kT2Pi * m1 * m2 / (m1 + m2));
        const double h0 =
            1 + x - TransitionA * x / (std::exp(TransitionP * std::log(x)) + TransitionB);
        const double h = h0 + notSticking * x / e;
        out[k] = static_cast<float>(lead * b12 * d12 / h * scale);
    }
}

double CoagulationCoef(const VapourProperties& partner, const ParticleProperties& particle,
                       double layerNm, const StickingProperties& sticking, const AirState& air) {
    const double density = particle.DensityGcm3;
    return CoagulationCoefOfPartners(
        NeutralCollisionPartner(partner.DiameterNm, density, air),
        NeutralCollisionPartner(particle.DiameterNm, density, air), partner.PolarizabilityA3,
        particle.Charge, layerNm, StickingFactor(sticking, particle.DiameterNm, air.TemperatureK),
        air.TemperatureK);
}

} // namespace quolantor
