#include <gtest/gtest.h>

#include "support/reference_values.h"

#include <cmath>

#include "physics/time_profile.h"
#include "simulation/run_growth.h"

namespace quolantor {
namespace {

using test::P1atm;
using test::SixDigits;
using test::T20;

TEST(TabulatedGrowth, PiecewiseLinearWithConstantEnds) {
    GrowthTable table;
    table.Count = 4;
    table.Rows[1] = {0.5, 1.0};
    table.Rows[2] = {1.0, 2.0};
    table.Rows[3] = {2.0, 2.5};
    table.Rows[4] = {5.0, 4.0};
    const double cases[][2] = {{0.1, 1.0},  {0.5, 1.0},  {0.7, 1.4},
                               {1.5, 2.25}, {4.9, 3.95}, {7.0, 4.0}};
    for (const auto& c : cases) {
        EXPECT_NEAR(TabulatedGrowth(table, c[0]), c[1], 1e-12) << c[0];
    }
}

TEST(TabulatedGrowth, OutOfOrderRowsStayFinite) {
    // The loader refuses such tables; the lookup still never divides by zero.
    GrowthTable table;
    table.Count = 4;
    table.Rows[1] = {1.0, 1.0};
    table.Rows[2] = {3.0, 2.0};
    table.Rows[3] = {2.0, 3.0};
    table.Rows[4] = {5.0, 4.0};
    for (double d : {1.5, 2.0, 2.5, 3.0, 4.0, std::nan("")}) {
        const double g = TabulatedGrowth(table, d);
        EXPECT_TRUE(std::isfinite(g)) << d;
    }
    // The scan runs over every row: the last row below d starts the interval, so 2.5 and 3
    // interpolate between rows 3 and 4, while 2 (not below row 3) stays with rows 1 and 2.
    const double cases[][2] = {
        {1.5, 1.25}, {2.0, 1.5}, {2.5, 9.5 / 3}, {3.0, 10.0 / 3}, {4.0, 11.0 / 3}};
    for (const auto& c : cases) {
        EXPECT_NEAR(TabulatedGrowth(table, c[0]), c[1], 1e-12) << c[0];
    }
}

// Parameters of the vapour models: only vapour 1 grows in the main evolution, only vapour 2
// in the drift phase.
RunParameters GrowthParameters() {
    RunParameters p;
    p.AirTempK = T20;
    p.AirPressure = P1atm;
    p.GrowthDensity = 1.4;
    p.CollisionLayer = 0.1;
    // No dipole term (polarizability 0), so charge acts only through the enhancement.
    p.Vapours[FirstVapour] = {.Diam = 0.5,
                              .Polariz = 0,
                              .MainRate = {1.0 / 3600, 3.0 / 3600, 2.0 / 3600},
                              .DriftRate = {}};
    p.NYAmplitude = 4;
    p.NYDecay = std::log(2.0);
    p.StickDiam = 1.0;
    p.StickTempShift = 5;
    p.Vapours[SecondVapour] = {.Diam = 0.6,
                               .Polariz = 8,
                               .MainRate = {},
                               .DriftRate = {4.0 / 3600, 4.0 / 3600, 4.0 / 3600}};
    p.ActivDiam = 1.5;
    p.ActivExponent = 1;
    return p;
}

TEST(MainGrowthRate, CombinesProfilesWithVapourFactors) {
    const RunParameters p = GrowthParameters();
    const GrowthTable none;
    const double d = 2.0, t = 0.25;
    const double r1 = TimeProfile(t, 1.0 / 3600, 3.0 / 3600, 2.0 / 3600, 0);
    const double g1 =
        Vapour1Factor({0.5, 0}, {d, 1.4, 1}, 0.1, {1.0, 5}, {4, std::log(2.0)}, {T20, P1atm});
    EXPECT_NEAR(MainGrowthRate(p, none, d, t, 1), r1 * g1, 1e-12 * r1 * g1);

    const double g2 = Vapour2Factor({0.6, 8}, {d, 1.4, 0}, 0.1, {1.5, 1}, {T20, P1atm});
    EXPECT_NEAR(DriftGrowthRate(p, none, d, t, 0), 4.0 / 3600 * g2, 1e-12 * g2 / 3600);

    // Neutral particles lack the enhancement 1 + 4 * 2^-d.
    EXPECT_NEAR(MainGrowthRate(p, none, d, t, 1) / MainGrowthRate(p, none, d, t, 0), 2, 1e-12);
}

TEST(MainGrowthRate, LoadedTableReplacesTheModel) {
    const RunParameters p = GrowthParameters();
    GrowthTable table;
    table.Count = 2;
    table.Rows[1] = {1.0, 0.001};
    table.Rows[2] = {3.0, 0.003};
    for (double t : {0.0, 0.7}) {
        for (double q : {0.0, 1.0}) {
            EXPECT_NEAR(MainGrowthRate(p, table, 2.0, t, q), 0.002, 1e-15);
            EXPECT_NEAR(DriftGrowthRate(p, table, 2.0, t, q), 0.002, 1e-15);
        }
    }
    // A single row is no table: the model applies.
    table.Count = 1;
    EXPECT_EQ(MainGrowthRate(p, table, 2.0, 0.3, 1), MainGrowthRate(p, GrowthTable{}, 2.0, 0.3, 1));
}

} // namespace
} // namespace quolantor
