#include <gtest/gtest.h>

#include "support/reference_values.h"

#include <cmath>
#include <vector>

#include "physics/collision.h"
#include "physics/mobility.h"

namespace quolantor {
namespace {

using test::P1atm;
using test::SixDigits;
using test::T20;

TEST(CoulombFactor, GuardsAndRegularRange) {
    struct Case {
        double X;
        double Expected;
    };
    const Case cases[] = {
        {-40, 40},                         // strong attraction: linear in -x
        {-33, 33 / (1 - std::exp(-33.0))}, // still the regular formula at -33
        {0, 1},                            // no charge
        {5e-7, 1},                         // below the 1e-6 guard
        {-5e-7, 1},
        {1, 1 / (std::exp(1.0) - 1)},
        {33, 33 / (std::exp(33.0) - 1)},
        {33.5, 0}, // repulsion: no attachment
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(CoulombFactor(c.X), c.Expected, 1e-12 * c.Expected) << c.X;
    }
}

TEST(AttachmentCoef, ReferenceValuesAtRoomConditions) {
    // Reference values of the attachment model: a 0.9 nm ion and a 1.5 nm particle of density
    // 1 g/cm^3 at 293.15 K, 1013.25 mbar, neutral and oppositely charged particle.
    EXPECT_NEAR(AttachmentCoef(0.9, {1.5, 1.0, 0}, {T20, P1atm}), 8.65559e-9,
                SixDigits(8.65559e-9));
    EXPECT_NEAR(AttachmentCoef(0.9, {1.5, 1.0, -1}, {T20, P1atm}), 1.09598e-6,
                SixDigits(1.09598e-6));
}

TEST(AttachmentCoef, SameSignOnSmallParticleIsExactlyZero) {
    // x = 2 * 16710/T / s is far above 33 for a collision diameter of about 1.4 nm.
    EXPECT_EQ(AttachmentCoef(0.6, {0.6, 1.0, 1}, {T20, P1atm}), 0);
}

TEST(AttachmentCoef, NeutralParticleCombinesDiffusionAsRootSumOfSquares) {
    const double di = 0.9, dp = 1.5;
    const double a = 8.674e-8 * T20 * AirParticleMobility({T20, P1atm}, {di, 1, 1});
    const double b = 8.674e-8 * T20 * AirParticleMobility({T20, P1atm}, {dp, 1, 0});
    const double s = dp + di + 0.23;
    const double expected = std::sqrt(a * a + b * b) * 0.001 * (1 - 1 / (1 + s / 15)) * s;
    EXPECT_NEAR(AttachmentCoef(di, {dp, 1, 0}, {T20, P1atm}), expected, 1e-12 * expected);
}

TEST(StickingFactor, ValuesAndLargeArgumentLimit) {
    // With T + shift = 273 K the argument is y = (stickDiameter / d)^3.
    EXPECT_EQ(StickingFactor({0, 0}, 1.0, T20), 1);
    const double y8 = 8;
    EXPECT_NEAR(StickingFactor({2, 73}, 1, 200),
                y8 * y8 * std::exp(y8) / std::pow(std::exp(y8) - 1, 2), 1e-12);
    // Small argument: 1 - y^2/12.
    EXPECT_NEAR(StickingFactor({0.1, 73}, 1, 200), 1 - 1e-6 / 12, 1e-12);
    // y = 512: the direct formula overflows; the factor is y^2 e^-y.
    const double y512 = 512;
    const double expected = y512 * y512 * std::exp(-y512);
    EXPECT_NEAR(StickingFactor({8, 73}, 1, 200), expected, 1e-12 * expected);
    // y = 1e6: below the smallest double.
    EXPECT_EQ(StickingFactor({100, 73}, 1, 200), 0);
}

TEST(CoagulationCoef, ReferenceValuesAtRoomConditions) {
    // Reference values of the transition-regime coagulation model at 293.15 K, 1013.25 mbar:
    // a 1.5 nm cluster on a 20 nm particle with sticking (1 nm) and layer 0.1 nm, and a 3 nm
    // cluster on a 100 nm particle without sticking.
    EXPECT_NEAR(CoagulationCoef({1.5, 0}, {20, 1.4, 0}, 0.1, {1.0, 0}, {T20, P1atm}), 2.18742e-8,
                SixDigits(2.18742e-8));
    EXPECT_NEAR(CoagulationCoef({3, 0}, {100, 1.0, 0}, 0.05, {0, 0}, {T20, P1atm}), 1.33848e-7,
                SixDigits(1.33848e-7));
}

TEST(CoagulationCoef, NothingStickingGivesZeroNotNaN) {
    // A sticking diameter far above the partner's size drives the sticking factor to 0.
    EXPECT_EQ(CoagulationCoef({1.5, 0}, {2, 1.4, 0}, 0.1, {200, 0}, {T20, P1atm}), 0);
    const double tiny = CoagulationCoef({1.5, 0}, {2, 1.4, 0}, 0.1, {16.5, 0}, {T20, P1atm});
    EXPECT_TRUE(std::isfinite(tiny));
    EXPECT_GE(tiny, 0);
}

TEST(KernelCore, DipoleEnhancementBranches) {
    // Neutral partners or a non-polarizable molecule: no enhancement.
    EXPECT_EQ(KernelCore({0.5, 5}, {2, 1.4, 0}, 0.1, {T20, P1atm}).Omega, 1);
    EXPECT_EQ(KernelCore({0.5, 0}, {2, 1.4, 1}, 0.1, {T20, P1atm}).Omega, 1);

    // Choose the polarizability that puts the reduced temperature at 1 for a 1 nm collision
    // diameter: the kernel's own lower branch (coefficient 0.182) gives 1.3691 there, the
    // upper branch 1.369.
    const double half = 0.5e-9;
    const double alphaAtOne = 119700 * T20 * half * half * half * half / 1e-30;
    EXPECT_NEAR(KernelCore({0.5, alphaAtOne * (1 + 1e-9)}, {0.5, 1, 1}, 0, {T20, P1atm}).Omega,
                1.3691, 1e-7);
    EXPECT_NEAR(KernelCore({0.5, alphaAtOne * (1 - 1e-9)}, {0.5, 1, 1}, 0, {T20, P1atm}).Omega,
                1.369, 1e-7);
}

TEST(KernelCore, MobilitiesAreThoseOfNeutralPartners) {
    const KernelTerms charged = KernelCore({0.5, 5}, {2, 1.4, 1}, 0.1, {T20, P1atm});
    const KernelTerms neutral = KernelCore({0.5, 5}, {2, 1.4, 0}, 0.1, {T20, P1atm});
    EXPECT_EQ(charged.B12, neutral.B12);
    EXPECT_EQ(charged.H0, neutral.H0);
    EXPECT_GT(charged.Omega, 1);
    EXPECT_NEAR(neutral.B12,
                (AirParticleMobility({T20, P1atm}, {0.5, 1.4, 0}) +
                 AirParticleMobility({T20, P1atm}, {2, 1.4, 0})) *
                    1e15,
                1e-12 * neutral.B12);
}

TEST(CoagulationCoef, ContinuumLimitForLargePartners) {
    // For large partners the kinetic ratio X is small and the coefficient tends to
    // 2 pi (D1 + D2) D12 with Di = k T Bi.
    const double d1 = 20000, d2 = 30000; // nm
    const KernelTerms k = KernelCore({d1, 0}, {d2, 1, 0}, 0, {T20, P1atm});
    ASSERT_LT(k.X, 0.01);
    const double continuum = 1e6 * k.KT2Pi * k.B12 * k.D12;
    const double c = CoagulationCoef({d1, 0}, {d2, 1, 0}, 0, {0, 0}, {T20, P1atm});
    EXPECT_NEAR(c, continuum, k.X * continuum);
}

// A column of the coagulation sink takes the background particle's terms once: each value is
// CoagulationCoefOfPartners times the concentration to the last bit, for sections from
// clusters to large particles, a background of each regime, partial and no sticking.
TEST(NeutralCoagulationColumn, EachValueIsTheCoefficientOfItsPair) {
    const AirState air{T20, P1atm};
    std::vector<CollisionPartner> sections;
    for (const double d : {1.0, 1.37, 2.5, 8.0, 30.0, 120.0, 600.0}) {
        sections.push_back(NeutralCollisionPartner(d, 1.4, air));
    }
    const int32_t n = static_cast<int32_t>(sections.size());
    for (const double bgDiam : {5.0, 100.0, 2000.0}) {
        const CollisionPartner background = NeutralCollisionPartner(bgDiam, 1.4, air);
        for (const double sticking : {1.0, 0.3, 0.0}) {
            const double concentration = 2100;
            std::vector<float> column(sections.size());
            NeutralCoagulationColumn(sections.data(), n, background, 0.1, sticking, T20,
                                     concentration, column.data());
            for (int32_t k = 0; k < n; ++k) {
                const float expected = static_cast<float>(
                    CoagulationCoefOfPartners(sections[k], background, 0, 0, 0.1, sticking, T20) *
                    concentration);
                EXPECT_EQ(column[k], expected)
                    << "section " << sections[k].DiameterNm << " nm onto " << bgDiam
                    << " nm, sticking " << sticking;
            }
        }
    }
}

} // namespace
} // namespace quolantor
