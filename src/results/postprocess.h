// Statistics, size fractions and the fixed-grid spectrum derived from the records.
//
// The series are 32-bit floats like the recorded distributions they come from, label codes
// included: a code stored in a series carries the float's precision (a late code for 5.975 nm
// reads back as 6).
#pragma once

#include "input/parameters.h"
#include "simulation/state.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace quolantor {

// Index of a charge state in the per-charge series.
enum ChargeState : int { PositiveCharge = 0, NegativeCharge = 1, NeutralCharge = 2 };

// The two charge states the P spectrum compares, in the order of its column groups.
constexpr std::pair<int, int> SpectrumCharges(SpectrumPairKind pair) {
    switch (pair) {
    case SpectrumPairKind::PositiveNeutral:
        return {PositiveCharge, NeutralCharge};
    case SpectrumPairKind::NegativeNeutral:
        return {NegativeCharge, NeutralCharge};
    case SpectrumPairKind::PositiveNegative:
        break;
    }
    return {PositiveCharge, NegativeCharge};
}

inline constexpr int SpectrumFractions = 20;
inline constexpr double SpectrumLowDiam = 0.5; // nm
inline constexpr double SpectrumHighDiam = 10; // nm

struct ResultSeries {
    // Output window of sections; empty when WinLo > WinHi.
    int32_t WinLo = 0;
    int32_t WinHi = 0;

    // Per charge state and time point: totals (cm^-3) and concentration-weighted mean of the
    // section centres (nm, or a label code when the distribution is empty), over all sections
    // and over the window.
    std::array<PerTimePoint<float>, 3> TotalAll{};
    std::array<PerTimePoint<float>, 3> MeanAll{};
    std::array<PerTimePoint<float>, 3> TotalWin{};
    std::array<PerTimePoint<float>, 3> MeanWin{};

    // 10 N+ / (N+ + N-), or a label code (time point 0, too few charged particles).
    PerTimePoint<float> PolarityAll{};
    PerTimePoint<float> PolarityWin{};

    // Output size fractions 1..FractionCount; boundaries 0..FractionCount.
    int32_t FractionCount = 0;
    std::array<double, MaxFractions + 1> FracBoundDiam{}; // nm, rising with the index
    std::array<double, MaxFractions + 1> FracBoundMob{};  // cm^2/(V s), mobility layout only
    std::array<double, MaxFractions + 1> FracMidDiam{};   // nm
    std::array<double, MaxFractions + 1> FracMidMob{};    // cm^2/(V s), mobility layout only
    std::array<std::string, MaxFractions + 1> FracLabel;  // heading of fraction column k
    // Concentration (cm^-3) of each charge state inside fraction k at time point j, as a
    // (fraction, time point) table.
    std::array<SectionIntervalTable, 3> FracContent;

    // The fixed spectrum grid of 20 fractions from 0.5 to 10 nm (filled by DeriveSpectrum).
    std::array<double, SpectrumFractions + 1> SpectrumBound{}; // nm
    std::array<double, SpectrumFractions + 1> SpectrumMid{};   // nm, [1..20]
    std::array<SectionIntervalTable, 3> SpectrumContent;       // cm^-3, small ions included
    double DecadeWidth = 0;                                    // decades of diameter per fraction
};

// The window, totals, means, polarity indices and the output size fractions with their
// contents at every time point 0..IntervalCount; the time points in blocks on `threads`
// threads, with the values of one.
void DeriveResults(const RunParameters& p, const Simulation& sim, ResultSeries& r, int threads = 1);

// The spectrum of the P file: particle contents of the window sections up to the highest
// section the evolution reached, plus a log-normal share of the small ions for the charged
// states. When no spectrum fraction lies near the small-ion diameter (all weights vanish),
// the small ions add nothing to the spectrum. Needs DeriveResults first (window). The time
// points in blocks on `threads` threads, with the values of one.
void DeriveSpectrum(const RunParameters& p, const Simulation& sim, ResultSeries& r,
                    int threads = 1);

// Both of the above into a new series (large: it lives on the heap), on `threads` threads.
std::unique_ptr<ResultSeries> DeriveAllResults(const RunParameters& p, const Simulation& sim,
                                               int threads = 1);

} // namespace quolantor
