#include <gtest/gtest.h>

#include "support/reference_values.h"

#include <cmath>

#include "physics/deposition.h"

namespace quolantor {
namespace {

using test::P1atm;
using test::SixDigits;
using test::T20;

TEST(Deposition, ReferenceValuesAtRoomConditions) {
    // Reference values of the cylinder deposition model at 293.15 K, 1013.25 mbar: 1 mm
    // cylinders, 100 per m^2, wind 2 m/s; an ion of 1.3 cm^2/(V s) and a neutral 1.5 nm
    // particle of density 1.4 g/cm^3.
    EXPECT_NEAR(IonDeposition(1.3, {1.0, 100, 2.0}, {T20, P1atm}), 0.00274804,
                SixDigits(0.00274804));
    EXPECT_NEAR(ParticleDeposition(1.5, 1.4, {1.0, 100, 2.0}, {T20, P1atm}), 0.00161855,
                SixDigits(0.00161855));
}

TEST(Deposition, ProportionalToCollectorDensity) {
    const double one = IonDeposition(1.3, {1.0, 1, 2.0}, {T20, P1atm});
    EXPECT_NEAR(IonDeposition(1.3, {1.0, 250, 2.0}, {T20, P1atm}), 250 * one, 1e-12 * 250 * one);
    EXPECT_EQ(IonDeposition(1.3, {1.0, 0, 2.0}, {T20, P1atm}), 0);
    EXPECT_EQ(ParticleDeposition(1.5, 1.4, {1.0, 0, 2.0}, {T20, P1atm}), 0);
}

TEST(Deposition, WithoutFlowOnlyTheCorrelationConstantRemains) {
    // Zero wind or zero cylinder size: Re = 0 and Sh = 0.3.
    const double diffusion = 8.62e-9 * T20 * 1.3; // m^2/s
    const double expected = 0.3 * diffusion * 100;
    EXPECT_NEAR(IonDeposition(1.3, {0, 100, 2.0}, {T20, P1atm}), expected, 1e-12 * expected);
    EXPECT_NEAR(IonDeposition(1.3, {1.0, 100, 0}, {T20, P1atm}), expected, 1e-12 * expected);
    // and a small flow adds to it continuously.
    const double slow = IonDeposition(1.3, {1.0, 100, 1e-9}, {T20, P1atm});
    EXPECT_GT(slow, expected);
    EXPECT_NEAR(slow, expected, 1e-3 * expected);
}

// A table over winds and sizes combines terms computed once per wind and once per size. The
// reference is the correlation written out in one expression, in the order of its factors:
// the split must give the same bits, not merely close values, or the drift's records change.
TEST(Deposition, TermsComputedOncePerWindAndPerSizeGiveTheBitsOfTheWholeCorrelation) {
    const AirState air{T20, P1atm};
    const auto whole = [&](double mobility, const CollectorFlow& flow) {
        const double diffusion = 1.38e-8 * air.TemperatureK * mobility;
        if (!(diffusion > 0)) {
            return 0.0;
        }
        const double nu = 5.5e-7 * std::exp(1.8 * std::log(air.TemperatureK)) / air.PressureMbar;
        const double re = flow.WindMs * flow.CylinderDiameterMm / (2000 * nu);
        const double sc = nu / diffusion;
        double sh = 0.3;
        if (re > 0) {
            const double flowTerm = 1 + std::exp(0.625 * std::log(re / 282000));
            const double sch = 1 + std::exp(0.66667 * std::log(0.4 / sc));
            sh += 0.62 * std::sqrt(re) * std::exp(0.33333 * std::log(sc)) *
                  std::exp(0.8 * std::log(flowTerm)) / std::sqrt(std::sqrt(sch));
        }
        return sh * diffusion * flow.CylinderDensityPerM2;
    };
    const double winds[] = {0, 0.1, 0.37, 2.0, 14.5, 1e5};
    const double mobilities[] = {0, 1e-6, 0.013, 2.9, 480.0};
    const double viscosity = CollectorFlowTermsOf({1.5, 120, 0}, air).ViscosityM2s;
    for (double wind : winds) {
        const CollectorFlow flow{1.5, 120, wind};
        const CollectorFlowTerms windTerms = CollectorFlowTermsOf(flow, air);
        for (double mobility : mobilities) {
            const double expected = whole(mobility, flow);
            const CollectorDiffusionTerms sizeTerms =
                CollectorDiffusionTermsOf(ParticleDiffusion(mobility, air), viscosity);
            EXPECT_EQ(CollectorLoss(windTerms, sizeTerms, flow.CylinderDensityPerM2), expected)
                << "wind " << wind << " mobility " << mobility;
            EXPECT_EQ(ParticleDepositionOfMobility(mobility, flow, air), expected)
                << "wind " << wind << " mobility " << mobility;
        }
    }
}

} // namespace
} // namespace quolantor
