#include <gtest/gtest.h>

#include "support/reference_values.h"

#include <cmath>

#include "physics/growth.h"
#include "physics/time_profile.h"

namespace quolantor {
namespace {

using test::P1atm;
using test::SixDigits;
using test::T20;

// Vapour-1 factor of the reference molecule (0.5 nm, 5 A^3, layer 0.1 nm, density 1.4) with
// sticking diameter 1 nm and shift 5 K.
double V1(double d2, double q, double amplitude, double decay) {
    return Vapour1Factor({0.5, 5.0}, {d2, 1.4, q}, 0.1, {1.0, 5}, {amplitude, decay}, {T20, P1atm});
}

TEST(Vapour1Factor, ReferenceValuesAtRoomConditions) {
    // Reference values of the growth model at 293.15 K, 1013.25 mbar for a 2 nm particle,
    // charged (with Nadykto-Yu amplitude 3, decay 1.2/nm) and neutral.
    EXPECT_NEAR(V1(2.0, 1, 3.0, 1.2), 2.32623, SixDigits(2.32623));
    EXPECT_NEAR(V1(2.0, 0, 3.0, 1.2), 1.81317, SixDigits(1.81317));
}

TEST(Vapour1Factor, NadyktoYuEnhancementOfChargedParticles) {
    // Factors 3 at 1 nm and 2 at 2 nm: amplitude (3-1)^2/(2-1) = 4, decay ln 2 per nm.
    const double amplitude = 4, decay = std::log(2.0);
    const double expected[] = {3, 2, 1.5};
    for (int i = 0; i < 3; ++i) {
        const double d = i + 1.0;
        EXPECT_NEAR(V1(d, 1, amplitude, decay) / V1(d, 1, 0, 0), expected[i], 1e-12) << d;
        // Neutral particles never get it.
        EXPECT_EQ(V1(d, 0, amplitude, decay), V1(d, 0, 0, 0)) << d;
    }
}

TEST(Vapour1Factor, NothingStickingMeansNoGrowth) {
    EXPECT_EQ(Vapour1Factor({0.5, 5}, {1.0, 1.4, 1}, 0.1, {200, 0}, {0, 0}, {T20, P1atm}), 0);
}

TEST(Vapour2Factor, ReferenceValueAndActivationThreshold) {
    // Reference value of the growth model at 293.15 K, 1013.25 mbar: a charged 2 nm particle,
    // activation diameter 1 nm, exponent 2.
    auto v2 = [](double d2, double dc, double p) {
        return Vapour2Factor({0.5, 5.0}, {d2, 1.4, 1}, 0.1, {dc, p}, {T20, P1atm});
    };
    EXPECT_NEAR(v2(2.0, 1.0, 2), 1.37291, SixDigits(1.37291));
    EXPECT_EQ(v2(0.8, 1.0, 2), 0);
    EXPECT_EQ(v2(1.0, 1.0, 2), 0); // at the activation diameter itself

    // A zero activation diameter takes the limit: full activation for a positive exponent.
    EXPECT_NEAR(v2(2.0, 0, 2), v2(2.0, 1e-200, 2), 1e-15);
    EXPECT_GT(v2(2.0, 0, 2), v2(2.0, 1.0, 2));
    EXPECT_EQ(v2(2.0, 0, 0), 0);
}

} // namespace
} // namespace quolantor
