// Deposition of small ions and particles onto cylindrical collectors in cross-flow
// (Churchill and Bernstein 1977 mass transfer, with the Schmidt number). Results in 1/s.
#pragma once

#include "physics/properties.h"

namespace quolantor {

// The wind of the drift phase is never taken below this, m/s.
inline constexpr double WindFloorMs = 0.1;

// The loss rate to the collectors splits into terms of the flow alone (the wind, the cylinders,
// the air) and terms of the diffusion alone, combined per (wind, size) pair by CollectorLoss
// with the operations of the whole correlation in their order: a table over many winds and
// sizes computes each logarithm and power once per wind or per size, to the same bits.
struct CollectorFlowTerms {
    double ViscosityM2s = 0;   // kinematic viscosity of the air
    double Reynolds = 0;       // of the cylinders; the flow terms below only when it is > 0
    double FlowFactor = 0;     // 0.62 Re^(1/2)
    double ReynoldsFactor = 0; // (1 + (Re / 282000)^(5/8))^(4/5)
};
struct CollectorDiffusionTerms {
    double DiffusionM2s = 0;   // the terms below only when it is > 0
    double SchmidtFactor = 0;  // Sc^(1/3)
    double SchmidtDivisor = 0; // (1 + (0.4 / Sc)^(2/3))^(1/4)
};

CollectorFlowTerms CollectorFlowTermsOf(const CollectorFlow& flow, const AirState& air);
// viscosityM2s is the flow terms' ViscosityM2s, the same for every wind in the same air.
CollectorDiffusionTerms CollectorDiffusionTermsOf(double diffusionM2s, double viscosityM2s);
// Diffusion coefficient (m^2/s) of a particle of mobility as a neutral particle
// (1e15 m/(N s)).
double ParticleDiffusion(double mobility, const AirState& air);

// Loss rate (1/s); collectorDensityPerM2 as in CollectorFlow.
inline double CollectorLoss(const CollectorFlowTerms& flow, const CollectorDiffusionTerms& d,
                            double collectorDensityPerM2) {
    constexpr double ShStill = 0.3; // the Sherwood number without flow
    if (!(d.DiffusionM2s > 0)) {
        return 0; // nothing diffuses, nothing deposits
    }
    double sh = ShStill;
    // Without flow (zero wind or cylinder size) only the constant of the correlation remains.
    if (flow.Reynolds > 0) {
        sh += flow.FlowFactor * d.SchmidtFactor * flow.ReynoldsFactor / d.SchmidtDivisor;
    }
    return sh * d.DiffusionM2s * collectorDensityPerM2;
}

// Loss rate (1/s) of a small ion of electrical mobility mobilityZ (cm^2/(V s)).
double IonDeposition(double mobilityZ, const CollectorFlow& flow, const AirState& air);

// Loss rate (1/s) of a neutral particle of diameterNm and densityGcm3.
double ParticleDeposition(double diameterNm, double densityGcm3, const CollectorFlow& flow,
                          const AirState& air);
// The same from the particle's mobility as a neutral particle (1e15 m/(N s)), for tables that
// compute it once per size.
double ParticleDepositionOfMobility(double mobility, const CollectorFlow& flow,
                                    const AirState& air);

} // namespace quolantor
