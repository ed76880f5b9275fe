#include <gtest/gtest.h>

#include "physics/time_profile.h"

namespace quolantor {
namespace {

TEST(TimeProfile, QuadraticThroughThreePointsWithFloor) {
    struct Case {
        double T, A, B, C, Floor, Expected;
    };
    const Case cases[] = {
        {0, 2, 7, 4, 0, 2},       {0.5, 2, 7, 4, 0, 7},
        {1, 2, 7, 4, 0, 4},       {0.25, 1, 5, 3, 0, 3.75}, // interpolation
        {1.3, 10, 0, 2, 0, 8.96},                           // extrapolation past the end
        {0.5, 2, -3, 4, 0, 0},                              // below the floor
        {0.5, 2, 0.5, 4, 1, 1},                             // floor above zero
        {1, 2, 7, 4, 4, 4},                                 // equal to the floor
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(TimeProfile(c.T, c.A, c.B, c.C, c.Floor), c.Expected, 1e-12)
            << "t=" << c.T << " A=" << c.A << " B=" << c.B << " C=" << c.C;
    }
}

} // namespace
} // namespace quolantor
