// Growth tables of one interval from size factors computed once per section.
//
// A growth rate from the vapour models is the nominal rate of each vapour at that moment
// times a size factor of the particle, so the factors of the sections serve every interval,
// and filling a column needs only the two nominal rates of its moment. The values are the
// same as those of MainGrowthRate and DriftGrowthRate, to the last bit.
#pragma once

#include "core/state.h"
#include "physics/growth.h"
#include "physics/time_profile.h"
#include "run/parameters.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quolantor {

// The size factors of the two vapours at the upper edge of every section, for a charged and
// for a neutral particle; empty when a growth table gives the rates.
struct SectionVapourFactors {
    std::vector<double> Vapour1Charged, Vapour2Charged; // dimensionless, [0..SectCount]
    std::vector<double> Vapour1Neutral, Vapour2Neutral;
};

inline SectionVapourFactors ComputeVapourFactors(const RunParameters& p, const GrowthTable& table,
                                                 const SectionGrid& g) {
    SectionVapourFactors f;
    if (table.Count > 1) {
        return f;
    }
    const std::size_t sections = static_cast<std::size_t>(g.SectCount) + 1;
    f.Vapour1Charged.assign(sections, 0.0);
    f.Vapour2Charged.assign(sections, 0.0);
    f.Vapour1Neutral.assign(sections, 0.0);
    f.Vapour2Neutral.assign(sections, 0.0);
    for (int32_t k = 1; k <= g.SectCount; ++k) {
        const double d = p.DiamMin + k * g.SectWidth; // nm
        for (const double q : {1.0, 0.0}) {
            (q == 1 ? f.Vapour1Charged : f.Vapour1Neutral)[k] = Vapour1Factor(
                p.Vapour1Diam, d, p.CollisionLayer, p.GrowthDensity, q, p.Vapour1Polariz,
                p.StickDiam, p.StickTempShift, p.AirTempK, p.AirPressure, p.NYAmplitude, p.NYDecay);
            (q == 1 ? f.Vapour2Charged : f.Vapour2Neutral)[k] = Vapour2Factor(
                p.Vapour2Diam, d, p.CollisionLayer, p.GrowthDensity, q, p.Vapour2Polariz,
                p.ActivDiam, p.ActivExponent, p.AirTempK, p.AirPressure);
        }
    }
    return f;
}

// Fills sections 1..SectCount of one interval's growth tables (sections/s) at relative time
// t, with the first members of the rate pairs or, for the drift, the second members.
inline void FillGrowthColumn(const RunParameters& p, const GrowthTable& table, const SectionGrid& g,
                             const SectionVapourFactors& f, double t, bool driftMembers,
                             float* charged, float* neutral) {
    if (table.Count > 1) { // the table gives the rate by diameter alone
        for (int32_t k = 1; k <= g.SectCount; ++k) {
            const double d = p.DiamMin + k * g.SectWidth;
            const double rate = driftMembers ? DriftGrowthRate(p, table, d, t, 1)
                                             : MainGrowthRate(p, table, d, t, 1);
            charged[k] = static_cast<float>(rate / g.SectWidth);
            neutral[k] = static_cast<float>(rate / g.SectWidth);
        }
        return;
    }
    const double r1 = driftMembers // nm/s, nominal rate of vapour 1
                          ? TimeProfile(t, p.GrowthRate1A2, p.GrowthRate1B2, p.GrowthRate1C2, 0)
                          : TimeProfile(t, p.GrowthRate1A1, p.GrowthRate1B1, p.GrowthRate1C1, 0);
    const double r2 = driftMembers // nm/s, nominal rate of vapour 2
                          ? TimeProfile(t, p.GrowthRate2A2, p.GrowthRate2B2, p.GrowthRate2C2, 0)
                          : TimeProfile(t, p.GrowthRate2A1, p.GrowthRate2B1, p.GrowthRate2C1, 0);
    // A vapour whose nominal rate is 0 contributes nothing, whatever its factor.
    const auto rate = [r1, r2](double factor1, double factor2) {
        double result = 0;
        if (r1 != 0) {
            result += r1 * factor1;
        }
        if (r2 != 0) {
            result += r2 * factor2;
        }
        return result;
    };
    for (int32_t k = 1; k <= g.SectCount; ++k) {
        charged[k] =
            static_cast<float>(rate(f.Vapour1Charged[k], f.Vapour2Charged[k]) / g.SectWidth);
        neutral[k] =
            static_cast<float>(rate(f.Vapour1Neutral[k], f.Vapour2Neutral[k]) / g.SectWidth);
    }
}

} // namespace quolantor
