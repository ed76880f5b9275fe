#include "physics/mobility.h"

#include <cmath>

#include "physics/constants.h"

namespace quolantor {

namespace {

// Coefficients of the size-mobility model (Tammet 1995) in the units of its inputs: d in nm,
// T in K, P in mbar, M in g/mol, rho in g/cm^3.

// The factors between B and Z of mobility.h.
static_assert(RoundedFrom(MobilityBToZ, ElementaryCharge * 1e15 * 1e4, 2e-4));
static_assert(RoundedFrom(MobilityZToB, 1 / (ElementaryCharge * 1e15 * 1e4), 3e-4));

// Viscosity of a gas of hard spheres, uPa s nm^2 / sqrt(g/mol K): (5/16) sqrt(m k T / pi) / dg^2
// with its higher-approximation factor 1.016 (Chapman and Cowling 1970).
constexpr double ViscosityCoef = 0.02713;
static_assert(RoundedFrom(ViscosityCoef * ViscosityCoef,
                          (1.016 * 5.0 / 16) * (1.016 * 5.0 / 16) * 1e-3 * BoltzmannConstant /
                              (AvogadroConstant * Pi) * 1e48,
                          1e-3));

// Mean thermal speed of gas molecules, m/s per sqrt(K mol/g): sqrt(8 R / (pi M)).
constexpr double MeanSpeedCoef = 145.5;
static_assert(RoundedFrom(MeanSpeedCoef * MeanSpeedCoef, 8 * MolarGasConstant * 1e3 / Pi, 2e-4));

// Mean free path lambda = 2 eta / (rho c) with rho = P M / (R T): turns eta T / (M P c) in
// uPa s, K, g/mol, mbar and m/s into nm (2 R 1e4, with an older R).
constexpr double FreePathCoef = 166251;
static_assert(RoundedFrom(FreePathCoef, 2 * MolarGasConstant * 1e4, 3e-4));

// Mass of a sphere, Da per (g/cm^3 nm^3): (pi / 6) N_A 1e-21.
constexpr double SphereMassDa = 315.3;
static_assert(RoundedFrom(SphereMassDa, Pi / 6 * AvogadroConstant * 1e-21, 1e-4));

// Extra distance of closest approach between a particle and a gas molecule, nm.
constexpr double ExtraDistanceNm = 0.115;

// Ion-induced-dipole energy in kelvins per q^2 alpha / delta^4, K nm (alpha in nm^3, delta in
// nm): e^2 / (8 pi eps0 k).
constexpr double DipoleEnergyKNm = 8355;
static_assert(RoundedFrom(DipoleEnergyKNm,
                          ElementaryCharge* ElementaryCharge /
                              (8 * Pi * VacuumPermittivity * BoltzmannConstant) * 1e9,
                          1e-5));

// The effective-temperature iteration stops when a pass changes it by less than this, K.
constexpr double EffectiveTempSettledK = 0.01;

// The effective-temperature iteration converges in a few passes for physical inputs; the
// limit only keeps a pathological argument (NaN, absurd sizes) from looping forever.
constexpr int EffectiveTempPassLimit = 1000;

// Slip correction 1 + Kn (A + B exp(-1 / Kn)), of the Cunningham-Millikan form (Millikan
// 1923) with the model's A and B; below a Knudsen number of 0.03 the exponential is dropped.
constexpr double SlipA = 1.2;
constexpr double SlipB = 0.5;
constexpr double SlipExpKnudsenMin = 0.03;

// Collision-character factor f: x = (CharacterDiameterNm / d)^3 CharacterTempK / Teff; f is 1
// for the smallest clusters (x above 30) and 45/34 for large particles (x at most 0.001).
constexpr double CharacterDiameterNm = 2.48;
constexpr double CharacterTempK = ZeroCelsiusK;
constexpr double CharacterSmallX = 0.001;
constexpr double CharacterLargeX = 30;
constexpr double LargeParticleCharacter = 45.0 / 34.0; // 1.3235294117647058
constexpr double CharacterRise = 11.0 / 34.0;          // 0.3235294117647059, 45/34 - 1
constexpr double SixPi = 18.84955592153876;            // Stokes drag 6 pi eta delta

// Upper branch of the collision integral (tStar > 1): 1 + A / tStar + B / tStar^(4/3); lower
// branch: C / s - D / r + E tStar r + F with s = sqrt(tStar), r = sqrt(s) (Tammet 1995).
constexpr double IntegralUpperA = 0.106;
constexpr double IntegralUpperB = 0.263;
constexpr double IntegralUpperPower = 4.0 / 3.0;
constexpr double IntegralLowerC = 1.4691;
constexpr double IntegralLowerD = 0.341;
constexpr double IntegralLowerE = 0.181; // the collision kernels carry 0.182 here
constexpr double IntegralLowerF = 0.059;

// Search of a diameter by its mobility: a crude continuum-plus-slip law
// B = (ContinuumCoef / u^2 + SlipCoef / u) / g with u = d + OffsetNm, inverted for u, and
// its scale g re-measured against the full model at each pass.
constexpr double SearchContinuumCoef = 200;    // nm^2 per unit of g B
constexpr double SearchSlipCoef = 1.2;         // nm per unit of g B
constexpr double SearchHalfSlip = 0.6;         // SearchSlipCoef / 2
constexpr double SearchHalfSlipSquared = 0.36; // SearchHalfSlip^2
constexpr double SearchOffsetNm = 0.3;
constexpr double SearchInitialScale = 300;
constexpr int SearchPassLimit = 99;        // a match only in the last pass counts as none
constexpr double SearchTolerance = 0.0001; // relative

// Collision diameter of a gas molecule at temperature theta (K), nm. The molecules look
// larger at low temperature.
inline double GasMoleculeDiameter(const AirConstants& gas, double thetaK) {
    return gas.AirMoleculeDiameter *
           (1 + std::exp(gas.AirDiameterExponent * std::log(gas.AirDiameterTemp / thetaK)));
}

} // namespace

double CollisionIntegral(double tStar) {
    if (tStar > 1) {
        return 1 + IntegralUpperA / tStar +
               IntegralUpperB / std::exp(IntegralUpperPower * std::log(tStar));
    }
    const double s = std::sqrt(tStar);
    const double r = std::sqrt(s);
    return IntegralLowerC / s - IntegralLowerD / r + IntegralLowerE * tStar * r + IntegralLowerF;
}

GasMobilityTerms GasMobilityTermsOf(const AirConstants& gas, const AirState& air) {
    const double M = gas.AirMolarMass;
    const double T = air.TemperatureK;
    const double dgAir = GasMoleculeDiameter(gas, T);
    const double eta = ViscosityCoef * std::sqrt(M * T) / (dgAir * dgAir);     // uPa s
    const double c = MeanSpeedCoef * std::sqrt(T / M);                         // m/s
    const double lambda = FreePathCoef * eta * T / (M * air.PressureMbar * c); // nm
    return {gas, T, dgAir, eta, lambda};
}

double ParticleMobility(const AirConstants& gas, const AirState& air,
                        const ParticleProperties& particle) {
    return ParticleMobility(GasMobilityTermsOf(gas, air), particle);
}

double ParticleMobility(const GasMobilityTerms& terms, const ParticleProperties& particle) {
    const AirConstants& gas = terms.Gas;
    const double M = gas.AirMolarMass;
    const double T = terms.TemperatureK;
    const double d = particle.DiameterNm;
    const double charge = particle.Charge;

    const double dgAir = terms.MoleculeDiameter;
    const double eta = terms.Viscosity;
    const double lambda = terms.FreePath;
    const double mass = SphereMassDa * particle.DensityGcm3 * std::exp(3 * std::log(d)); // Da

    // The dipole attraction of a charged particle heats the collisions; the gas molecule's
    // size follows that effective temperature.
    double teff = T;
    double delta = 0; // nm
    double u = 0;     // K
    for (int pass = 0; pass < EffectiveTempPassLimit; ++pass) {
        const double prev = teff;
        const double dg = teff == T ? dgAir : GasMoleculeDiameter(gas, teff);
        delta = d / 2 + ExtraDistanceNm + dg / 2;
        const double delta2 = delta * delta;
        u = charge * charge * DipoleEnergyKNm * gas.AirPolarizability / (delta2 * delta2);
        teff = T + u;
        if (std::fabs(prev - teff) < EffectiveTempSettledK) {
            break;
        }
    }

    const double omega = charge == 0 ? 1.0 : CollisionIntegral(T / u);
    const double kn = lambda / delta;
    const double sk = kn < SlipExpKnudsenMin ? 0.0 : std::exp(-1 / kn);

    const double ratio = CharacterDiameterNm / d;
    const double x = ratio * ratio * ratio * CharacterTempK / teff;
    double f;
    if (x > CharacterLargeX) {
        f = 1;
    } else if (x <= CharacterSmallX) {
        f = LargeParticleCharacter;
    } else {
        const double ex = std::exp(x);
        const double w = x / (ex - 1);
        f = 1 + CharacterRise * ex * w * w;
    }

    return std::sqrt(1 + M / mass) * LargeParticleCharacter / (omega + f - 1) *
           (1 + kn * (SlipA + SlipB * sk)) / (SixPi * eta * delta);
}

double AirParticleMobility(const AirState& air, const ParticleProperties& particle) {
    return ParticleMobility(Air, air, particle);
}

double DiameterFromMobility(const AirState& air, double densityGcm3, double charge,
                            double mobilityB) {
    const double target = mobilityB;
    // Each pass inverts the scaled crude law and re-measures the scale at the new diameter.
    double g = SearchInitialScale;
    for (int pass = 1; pass <= SearchPassLimit; ++pass) {
        const double gz = g * target;
        const double d =
            (std::sqrt(SearchContinuumCoef * gz + SearchHalfSlipSquared) + SearchHalfSlip) / gz -
            SearchOffsetNm;
        const double computed = AirParticleMobility(air, {d, densityGcm3, charge});
        const double u = d + SearchOffsetNm;
        g = (SearchContinuumCoef / (u * u) + SearchSlipCoef / u) / computed;
        if (std::fabs(computed / target - 1) < SearchTolerance) {
            return pass < SearchPassLimit ? d : 0.0;
        }
    }
    return 0;
}

double MobilityToDiameter(double mobilityZ, const AirState& air, double densityGcm3) {
    return DiameterFromMobility(air, densityGcm3, 1, MobilityZToB * mobilityZ);
}

double DiameterToMobility(double diameterNm, const AirState& air, double densityGcm3) {
    return MobilityBToZ * AirParticleMobility(air, {diameterNm, densityGcm3, 1});
}

} // namespace quolantor
