#include "simulation/growth_columns.h"

#include "simulation/run_growth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quolantor {
namespace {

// Vapour parameters of examples/basic, nominal rates in nm/s.
RunParameters VapourParameters() {
    RunParameters p;
    p.AirTempK = 288.15;
    p.AirPressure = 1000;
    p.DiamMin = 1.0;
    p.GrowthDensity = 1.5;
    p.CollisionLayer = 0.1;
    p.Vapours[FirstVapour] = {.Diam = 0.5,
                              .Polariz = 5,
                              .MainRate = {2 / 3600.0, 3 / 3600.0, 2.5 / 3600.0},
                              .DriftRate = {4 / 3600.0, 6 / 3600.0, 5 / 3600.0}};
    p.NYAmplitude = 4, p.NYDecay = std::log(2.0);
    p.StickDiam = 1.0, p.StickTempShift = 5;
    p.Vapours[SecondVapour] = {.Diam = 0.6,
                               .Polariz = 7,
                               .MainRate = {0.5 / 3600.0, 1.5 / 3600.0, 1 / 3600.0},
                               .DriftRate = {1 / 3600.0, 2 / 3600.0, 0}};
    p.ActivDiam = 3, p.ActivExponent = 2;
    return p;
}

// The columns filled from the section factors hold exactly the rates of the growth model,
// for both members, with a vapour switched off, and with a growth table.
TEST(FillGrowthColumn, EqualsTheGrowthRatesBitForBit) {
    struct Case {
        const char* What;
        void (*Change)(RunParameters&, GrowthTable&);
    };
    const Case cases[] = {
        {"both vapours", [](RunParameters&, GrowthTable&) {}},
        {"no second vapour",
         [](RunParameters& p, GrowthTable&) {
             p.Vapours[SecondVapour].MainRate = {};
             p.Vapours[SecondVapour].DriftRate = {};
         }},
        {"growth table",
         [](RunParameters&, GrowthTable& t) {
             t.Count = 3;
             t.Rows[1] = {1.0, 1e-4};
             t.Rows[2] = {2.0, 3e-4};
             t.Rows[3] = {6.0, 2e-4};
         }},
    };
    for (const Case& c : cases) {
        RunParameters p = VapourParameters();
        GrowthTable table;
        c.Change(p, table);
        SectionGrid g;
        g.SectWidth = 0.07;
        g.SectCount = 90;
        const SectionVapourFactors factors = ComputeVapourFactors(p, table, g);
        std::vector<float> charged(91, -1.0f), neutral(91, -1.0f);
        for (const bool drift : {false, true}) {
            // Relative times of intervals 1, 6 and 12 of 12, the last beyond the end
            for (const double t : {1.5 / 12, 6.5 / 12, 12.5 / 12}) {
                FillGrowthColumn(p, table, g, factors, t, drift, charged.data(), neutral.data());
                for (int32_t k = 1; k <= 90; ++k) {
                    const double d = k * g.SectWidth + p.DiamMin;
                    const auto rate = drift ? DriftGrowthRate : MainGrowthRate;
                    ASSERT_EQ(charged[k], static_cast<float>(rate(p, table, d, t, 1) / 0.07))
                        << c.What << " drift " << drift << " t " << t << " section " << k;
                    ASSERT_EQ(neutral[k], static_cast<float>(rate(p, table, d, t, 0) / 0.07))
                        << c.What << " drift " << drift << " t " << t << " section " << k;
                }
            }
        }
        EXPECT_EQ(charged[0], -1.0f) << c.What; // entry 0 is left alone
        EXPECT_GT(neutral[45], 0) << c.What;
    }
}

} // namespace
} // namespace quolantor
