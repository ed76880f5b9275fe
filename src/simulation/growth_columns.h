// Growth tables of one interval from size factors computed once per section.
//
// A growth rate from the vapour models is the nominal rate of each vapour at that moment
// times a size factor of the particle, so the factors of the sections serve every interval,
// and filling a column needs only the nominal rates of its moment. The values are the
// same as those of MainGrowthRate and DriftGrowthRate, to the last bit.
#pragma once

#include "input/parameters.h"
#include "simulation/run_growth.h"
#include "simulation/state.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quolantor {

// The size factors of the vapours at the upper edge of every section, for a charged and for a
// neutral particle; empty when a growth table gives the rates.
struct SectionVapourFactors {
    std::vector<VapourFactors> Charged; // dimensionless, [0..SectCount]
    std::vector<VapourFactors> Neutral;
};

inline SectionVapourFactors ComputeVapourFactors(const RunParameters& p, const GrowthTable& table,
                                                 const SectionGrid& g) {
    SectionVapourFactors f;
    if (table.Count > 1) {
        return f;
    }
    const std::size_t sections = static_cast<std::size_t>(g.SectCount) + 1;
    f.Charged.assign(sections, VapourFactors{});
    f.Neutral.assign(sections, VapourFactors{});
    const RunVapourPartners vapours = ComputeVapourPartners(p);
    for (int32_t k = 1; k <= g.SectCount; ++k) {
        const double d = p.DiamMin + k * g.SectWidth; // nm
        // The particle's collision terms are those of a neutral particle whatever its charge.
        const CollisionPartner particle = RunParticlePartner(p, d);
        for (int v = 0; v < VapourCount; ++v) {
            f.Charged[k][v] = RunVapourFactorOfPartners(p, vapours, v, particle, 1);
            f.Neutral[k][v] = RunVapourFactorOfPartners(p, vapours, v, particle, 0);
        }
    }
    return f;
}

// Whether the drift's growth differs from the main evolution's: only the vapour models have
// rates of their own for the drift (the growth table serves both), and equal rate profiles
// give equal growth to the last bit.
inline bool DriftGrowthDiffers(const RunParameters& p, const GrowthTable& table) {
    if (table.Count > 1) {
        return false;
    }
    for (const Vapour& v : p.Vapours) {
        const RateProfile& m = v.MainRate;
        const RateProfile& d = v.DriftRate;
        if (!(m.Start == d.Start && m.Middle == d.Middle && m.End == d.End)) {
            return true;
        }
    }
    return false;
}

// Fills sections 1..SectCount of one interval's growth tables (sections/s) at relative time
// t, with the first members of the rate pairs or, for the drift, the second members.
inline void FillGrowthColumn(const RunParameters& p, const GrowthTable& table, const SectionGrid& g,
                             const SectionVapourFactors& f, double t, bool driftMembers,
                             float* charged, float* neutral) {
    if (table.Count > 1) { // the table gives the rate by diameter alone
        for (int32_t k = 1; k <= g.SectCount; ++k) {
            const double d = p.DiamMin + k * g.SectWidth;
            const double rate = TabulatedGrowth(table, d); // the same for both members
            charged[k] = static_cast<float>(rate / g.SectWidth);
            neutral[k] = static_cast<float>(rate / g.SectWidth);
        }
        return;
    }
    const NominalGrowthRates r = driftMembers ? DriftNominalRates(p, t) : MainNominalRates(p, t);
    for (int32_t k = 1; k <= g.SectCount; ++k) {
        charged[k] = static_cast<float>(CombineGrowth(r, f.Charged[k]) / g.SectWidth);
        neutral[k] = static_cast<float>(CombineGrowth(r, f.Neutral[k]) / g.SectWidth);
    }
}

} // namespace quolantor
