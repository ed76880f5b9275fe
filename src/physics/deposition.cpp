#include "physics/deposition.h"

#include <cmath>

#include "physics/constants.h"
#include "physics/mobility.h"

namespace quolantor {

namespace {

// Kinematic viscosity of air nu = A T^P / P, m^2/s with T in K and P in mbar (a power law
// fitted to air near room temperature).
constexpr double AirKinematicViscosityA = 5.5e-7;
constexpr double AirKinematicViscosityP = 1.8;

// The Reynolds number takes the cylinder size dc (mm) as dc / 2000 m.
constexpr double ReynoldsMmPerM = 2000;

// Mass transfer to a cylinder in cross-flow (Churchill and Bernstein 1977):
// Sh = 0.3 + 0.62 Re^(1/2) Sc^(1/3) (1 + (Re / 282000)^(5/8))^(4/5) / (1 + (0.4 / Sc)^(2/3))^(1/4),
// with the thirds rounded to five digits as the model has them. The constant 0.3 is in
// CollectorLoss.
constexpr double ShFlowCoef = 0.62;
constexpr double ShReynoldsScale = 282000;
constexpr double ShReynoldsPower = 0.625;
constexpr double ShReynoldsOuterPower = 0.8;
constexpr double ShSchmidtScale = 0.4;
constexpr double ShSchmidtInnerPower = 0.66667;
constexpr double ShSchmidtPower = 0.33333;

// Einstein relation D = k T Z / e: k / e in V/K times 1e-4 m^2/cm^2, rounded; D in m^2/s
// with Z in cm^2/(V s).
constexpr double IonDiffusionCoef = 8.62e-9;
static_assert(RoundedFrom(IonDiffusionCoef, BoltzmannConstant / ElementaryCharge * 1e-4, 5e-4));

// D = k T B: k times 1e15 m/(N s) per unit of ParticleMobility, rounded.
constexpr double ParticleDiffusionCoef = 1.38e-8;
static_assert(RoundedFrom(ParticleDiffusionCoef, BoltzmannConstant * 1e15, 5e-4));

// Convective mass transfer to the collectors; diffusion in m^2/s, result in 1/s.
double CylinderLoss(double diffusion, const CollectorFlow& flow, const AirState& air) {
    const CollectorFlowTerms terms = CollectorFlowTermsOf(flow, air);
    return CollectorLoss(terms, CollectorDiffusionTermsOf(diffusion, terms.ViscosityM2s),
                         flow.CylinderDensityPerM2);
}

} // namespace

CollectorFlowTerms CollectorFlowTermsOf(const CollectorFlow& flow, const AirState& air) {
    CollectorFlowTerms f;
    f.ViscosityM2s = AirKinematicViscosityA *
                     std::exp(AirKinematicViscosityP * std::log(air.TemperatureK)) /
                     air.PressureMbar;
    f.Reynolds = flow.WindMs * flow.CylinderDiameterMm / (ReynoldsMmPerM * f.ViscosityM2s);
    if (f.Reynolds > 0) {
        const double flowTerm =
            1 + std::exp(ShReynoldsPower * std::log(f.Reynolds / ShReynoldsScale));
        f.FlowFactor = ShFlowCoef * std::sqrt(f.Reynolds);
        f.ReynoldsFactor = std::exp(ShReynoldsOuterPower * std::log(flowTerm));
    }
    return f;
}

CollectorDiffusionTerms CollectorDiffusionTermsOf(double diffusionM2s, double viscosityM2s) {
    CollectorDiffusionTerms d;
    d.DiffusionM2s = diffusionM2s;
    if (diffusionM2s > 0) {
        const double sc = viscosityM2s / diffusionM2s;
        const double sch = 1 + std::exp(ShSchmidtInnerPower * std::log(ShSchmidtScale / sc));
        d.SchmidtFactor = std::exp(ShSchmidtPower * std::log(sc));
        d.SchmidtDivisor = std::sqrt(std::sqrt(sch));
    }
    return d;
}

double ParticleDiffusion(double mobility, const AirState& air) {
    return ParticleDiffusionCoef * air.TemperatureK * mobility;
}

double IonDeposition(double mobilityZ, const CollectorFlow& flow, const AirState& air) {
    const double diffusion = IonDiffusionCoef * air.TemperatureK * mobilityZ; // m^2/s
    return CylinderLoss(diffusion, flow, air);
}

double ParticleDepositionOfMobility(double mobility, const CollectorFlow& flow,
                                    const AirState& air) {
    return CylinderLoss(ParticleDiffusion(mobility, air), flow, air);
}

double ParticleDeposition(double diameterNm, double densityGcm3, const CollectorFlow& flow,
                          const AirState& air) {
    return ParticleDepositionOfMobility(AirParticleMobility(air, {diameterNm, densityGcm3, 0}),
                                        flow, air);
}

} // namespace quolantor
