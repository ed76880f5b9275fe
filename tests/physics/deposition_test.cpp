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

} // namespace
} // namespace quolantor
