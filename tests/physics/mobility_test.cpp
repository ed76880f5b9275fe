#include <gtest/gtest.h>

#include "support/reference_values.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "physics/mobility.h"

namespace quolantor {
namespace {

// Standard laboratory conditions used by the reference values of the mobility model.
using test::P1atm;
using test::SixDigits;
using test::T20;

TEST(CollisionIntegral, BranchesAtUnitReducedTemperature) {
    // Reference values of the dipole collision integral: the lower branch holds at 1 itself
    // and the two branches do not meet exactly.
    EXPECT_NEAR(CollisionIntegral(1), 1.3681, 1e-12);
    EXPECT_NEAR(CollisionIntegral(1 + 1e-9), 1.369, 1e-8);
    // Large reduced temperature: the dipole attraction no longer matters.
    EXPECT_NEAR(CollisionIntegral(1e6), 1, 1e-6);
    // Away from 1, by hand: at 1/16 the roots are s = 1/4 and r = 1/2, and 8^(4/3) = 16.
    EXPECT_NEAR(CollisionIntegral(0.0625),
                1.4691 / 0.25 - 0.341 / 0.5 + 0.181 * 0.0625 * 0.5 + 0.059, 1e-12);
    EXPECT_NEAR(CollisionIntegral(8), 1 + 0.106 / 8 + 0.263 / 16, 1e-12);
}

// Mobility (1/(uPa s nm)) of a neutral particle of diameter d (nm) in air at room conditions
// by Stokes' drag 6 pi eta r on the collision radius r = d/2 + 0.115 nm + dg/2, with the slip
// correction 1 + Kn (1.2 + 0.5 exp(-1/Kn)) (the exponential term left out below Kn 0.03), the
// reduced-mass factor sqrt(1 + M/m) and the factor 45/34 over the collision-character factor
// f, which runs from 1 for the smallest clusters to 45/34 for large particles. The air's
// properties are reference values at 293.15 K and 1013.25 mbar, to 6 digits: viscosity
// 18.2411 uPa s, mean free path 65.4457 nm, gas molecule diameter dg 0.370187 nm.
double NeutralMobility(double d, double f) {
    const double eta = 18.2411, lambda = 65.4457, dg = 0.370187;
    // The particle's mass in atomic mass units at 1 g/cm^3, pi/6 d^3 1e-21 cm^3 / 1.6605e-24 g,
    // against the 28.96 of an air molecule.
    const double mass = 315.3 * d * d * d;
    const double r = d / 2 + 0.115 + dg / 2;
    const double kn = lambda / r;
    const double slip = 1 + kn * (1.2 + (kn < 0.03 ? 0 : 0.5 * std::exp(-1 / kn)));
    return std::sqrt(1 + 28.96 / mass) * (45.0 / 34.0) / f * slip /
           (6 * std::numbers::pi * eta * r);
}

TEST(ParticleMobility, CollisionCharacterFactorAtItsLimits) {
    // x = (2.48 / d)^3 * 273.15 / T. Above 30 the factor is 1 (for the 0.2 nm cluster x is
    // about 1800, where exp(x) overflows); at or below 0.001 it is 45/34 (for 1e6 nm, x is
    // about 1.4e-17, where exp(x) - 1 vanishes). 30 nm lies just below 0.001, with a Knudsen
    // number above 0.03, 1e6 nm with one below it.
    struct Case {
        double Diameter; // nm
        double Factor;
    };
    for (const Case& c : {Case{0.2, 1.0}, Case{30, 45.0 / 34.0}, Case{1e6, 45.0 / 34.0}}) {
        const double expected = NeutralMobility(c.Diameter, c.Factor);
        EXPECT_NEAR(AirParticleMobility({T20, P1atm}, {c.Diameter, 1, 0}), expected,
                    1e-5 * expected)
            << c.Diameter;
    }
}

TEST(ParticleMobility, ReferenceValuesAtRoomConditions) {
    // Reference values of the mobility model at 293.15 K, 1013.25 mbar, density 1 g/cm^3.
    struct Case {
        double Charge;
        double Diameter; // nm
        double Expected; // 1/(uPa s nm)
    };
    const Case cases[] = {{1, 1, 0.687015}, {0, 1, 0.701553}, {1, 10, 0.0118046}};
    for (const Case& c : cases) {
        const double b = AirParticleMobility({T20, P1atm}, {c.Diameter, 1, c.Charge});
        EXPECT_NEAR(b, c.Expected, SixDigits(c.Expected))
            << "q=" << c.Charge << " d=" << c.Diameter;
    }
    // Electrical mobility of the 1 nm singly charged cluster.
    EXPECT_NEAR(DiameterToMobility(1, {T20, P1atm}, 1), 1.1006, 0.5e-4);
}

TEST(ParticleMobility, AirConstantsAreThoseOfTheGeneralForm) {
    const double general = ParticleMobility(AirConstants{28.96, 0.00171, 0.3036, 44, 0.8},
                                            {T20, P1atm}, {2.0, 1.3, 1});
    EXPECT_EQ(AirParticleMobility({T20, P1atm}, {2.0, 1.3, 1}), general);
}

TEST(ParticleMobility, DipoleTermDependsOnChargeSquared) {
    EXPECT_EQ(AirParticleMobility({T20, P1atm}, {1.2, 1, -1}),
              AirParticleMobility({T20, P1atm}, {1.2, 1, 1}));
    EXPECT_LT(AirParticleMobility({T20, P1atm}, {1.2, 1, 2}),
              AirParticleMobility({T20, P1atm}, {1.2, 1, 1}));
}

TEST(ParticleMobility, LargeNeutralParticleFollowsStokesWithLinearSlip) {
    // For a large neutral particle the collision-character factor is 45/34 and, with the
    // Knudsen number below 0.03, the slip correction is exactly 1 + 1.2 Kn. Air at room
    // conditions: viscosity 18.2411 uPa s and mean free path 65.4457 nm (reference values,
    // given to 6 digits).
    const double eta = 18.2411;    // uPa s
    const double lambda = 65.4457; // nm
    const double d = 5000;         // nm
    const double dg = 0.3036 * (1 + std::pow(44 / T20, 0.8));
    const double delta = d / 2 + 0.115 + dg / 2;
    const double kn = lambda / delta;
    ASSERT_LT(kn, 0.03);
    const double mass = 315.3 * d * d * d;
    const double expected =
        std::sqrt(1 + 28.96 / mass) * (1 + 1.2 * kn) / (18.84955592153876 * eta * delta);
    const double b = AirParticleMobility({T20, P1atm}, {d, 1, 0});
    EXPECT_NEAR(b, expected, 6e-6 * expected);
}

TEST(MobilityToDiameter, ReferenceDiameterAndRoundTrip) {
    // Reference value of the inverse model: Z = 1.3 cm^2/(V s), density 1.3 g/cm^3, at
    // 293.15 K and 1013.25 mbar.
    EXPECT_NEAR(MobilityToDiameter(1.3, {T20, P1atm}, 1.3), 0.869751, SixDigits(0.869751));

    // The search stops within 1e-4 of the target mobility.
    for (double d : {0.5, 1.0, 3.0, 30.0, 300.0}) {
        const double target = AirParticleMobility({T20, P1atm}, {d, 1.3, 1});
        const double found = DiameterFromMobility({T20, P1atm}, 1.3, 1, target);
        ASSERT_GT(found, 0) << d;
        EXPECT_NEAR(AirParticleMobility({T20, P1atm}, {found, 1.3, 1}) / target, 1, 1e-4) << d;
    }
}

TEST(MobilityToDiameter, UnreachableTargetGivesZero) {
    // No diameter has these mobilities; the search gives up with 0 instead of a wrong size.
    EXPECT_EQ(DiameterFromMobility({T20, P1atm}, 1, 1, 1e6), 0);
    EXPECT_EQ(DiameterFromMobility({T20, P1atm}, 1, 1, 0), 0);
    EXPECT_EQ(MobilityToDiameter(std::numeric_limits<double>::quiet_NaN(), {T20, P1atm}, 1), 0);
}

TEST(ParticleMobility, EffectiveTemperatureLoopEndsOnMeaninglessInput) {
    // A NaN diameter never satisfies the stopping rule; the pass limit ends the loop.
    const double b =
        AirParticleMobility({T20, P1atm}, {std::numeric_limits<double>::quiet_NaN(), 1, 1});
    EXPECT_TRUE(std::isnan(b));
}

} // namespace
} // namespace quolantor
