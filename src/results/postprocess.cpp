#include "results/postprocess.h"

#include "input/failures.h"
#include "physics/mobility.h"
#include "results/cell_writers.h"
#include "simulation/parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace quolantor {

namespace {

// A distribution of at most this many particles (cm^-3) is empty: it has no mean diameter.
constexpr double EmptyDistributionCm3 = 0.0001;

// The polarity index 10 N+ / (N+ + N-) runs from 0 (all negative) to 10 (all positive); below
// 0.01 charged particles per cm^3 it is the balanced 5.
constexpr double PolarityScale = 10.0;
constexpr double PolarityBalanced = 5.0;
constexpr double PolarityMinChargedCm3 = 0.01;

// Log-normal weights of the small ions beyond exp(-22) count as 0.
constexpr double IonWeightExponentLimit = 22;

// Position of diameter d on the section axis: section s covers positions s - 1 to s.
double SectionPosition(const RunParameters& p, const SectionGrid& g, double d) {
    return (d - p.DiamMin) / g.SectWidth;
}

// The columns of the three charge states at time point j, in the order of ChargeState.
struct ChargeColumns {
    const float* Of[3];
};

ChargeColumns ColumnsAt(const Records& rec, int j) {
    return {{rec.DistPos.Column(j), rec.DistNeg.Column(j), rec.DistNeu.Column(j)}};
}

// Contents of the size interval between positions x1 and x2, one for each charge state:
// every section s of lo..hi counts with the part of its width inside the interval. Sections
// that do not touch the interval contribute exactly nothing, so only the touching ones are
// visited. The three sums run side by side, each over the sections in ascending order, so
// each keeps the bits of a sum of its own while the processor overlaps their additions.
std::array<double, 3> IntervalContents(const ChargeColumns& columns, int lo, int hi, double x1,
                                       double x2) {
    std::array<double, 3> sum{};
    if (lo > hi) {
        return sum;
    }
    int first = lo;
    int last = hi;
    if (std::isfinite(x1) && std::isfinite(x2)) {
        // Section s touches the interval when s > x1 and s - 1 < x2.
        const double from = std::clamp(std::floor(x1) + 1.0, double(lo), double(hi) + 1.0);
        const double to = std::clamp(std::ceil(x2), double(lo) - 1.0, double(hi));
        first = static_cast<int>(from);
        last = static_cast<int>(to);
    }
    for (int s = first; s <= last; ++s) {
        const double length = std::max(0.0, std::min(x2, double(s)) - std::max(x1, s - 1.0));
        for (int c = 0; c < 3; ++c) {
            sum[c] += columns.Of[c][s] * length;
        }
    }
    return sum;
}

// Calls each(j) for the time points 0..last, in blocks of time points on `threads` threads.
template <typename Each> void ForTimePoints(int last, int threads, const Each& each) {
    constexpr int32_t BlockPoints = 32;
    const int32_t blocks = (last + BlockPoints) / BlockPoints;
    ParallelFor(threads, 0, blocks, [&](int32_t b, int) {
        for (int j = b * BlockPoints; j <= std::min(last, (b + 1) * BlockPoints - 1); ++j) {
            each(j);
        }
    });
}

void CheckRecords(const RunParameters& p, const Simulation& sim) {
    const int n = sim.Grid.SectCount;
    if (p.IntervalCount < 0 || p.IntervalCount > MaxIntervals) {
        throw Fault("post-processing: interval count " + std::to_string(p.IntervalCount) +
                    " is out of range");
    }
    if (!(sim.Grid.SectWidth > 0) || n < 1) {
        throw Fault("post-processing: the section grid is empty");
    }
    const std::size_t sections = static_cast<std::size_t>(n) + 1;
    const std::size_t points = static_cast<std::size_t>(p.IntervalCount) + 1;
    for (const SectionIntervalTable* t : {&sim.Rec.DistPos, &sim.Rec.DistNeg, &sim.Rec.DistNeu}) {
        if (t->SectionEntries() != sections || t->IntervalEntries() < points) {
            throw Fault("post-processing: the recorded distributions do not match the grid");
        }
    }
}

// The sums over a range of sections of one charge state: the contents, and the contents
// times the sections' centre diameters.
struct RangeSums {
    double Total = 0;  // cm^-3
    double Moment = 0; // nm cm^-3
};

// The total and mean diameter of one charge state from its sums.
void Statistics(const RangeSums& sums, int j, float earlyCode, float lateCode, int half,
                float& total, float& mean) {
    total = static_cast<float>(sums.Total);
    if (sums.Total > EmptyDistributionCm3) {
        mean = static_cast<float>(sums.Moment / sums.Total);
    } else {
        // An empty distribution carries the lower end of its range before the middle of the
        // run and the upper end afterwards.
        mean = j < half ? earlyCode : lateCode;
    }
}

float PolarityIndex(float pos, float neg) {
    const double s = double(pos) + double(neg);
    if (s >= PolarityMinChargedCm3) {
        return static_cast<float>(PolarityScale * pos / s);
    }
    return static_cast<float>(LabelCode(PolarityBalanced));
}

// Range ends near the limits of a double: where the usual formula overflows (or, for the
// geometric mean, underflows), the same value by a way that stays within range. Elsewhere the
// usual formula keeps its last bits.
double EqualBoundary(double a, double b, int k, int n) {
    const double usual = a + (b - a) * k / n;
    if (std::isfinite(usual)) {
        return usual;
    }
    const double f = static_cast<double>(k) / n;
    return a * (1 - f) + b * f;
}

// ln(b / a), also where the ratio itself leaves the doubles.
double LogRatio(double a, double b) {
    const double ratio = b / a;
    if (std::isfinite(ratio) && ratio >= std::numeric_limits<double>::min()) {
        return std::log(ratio);
    }
    return std::log(std::fabs(b)) - std::log(std::fabs(a));
}

double ArithmeticMid(double lo, double hi) {
    const double usual = (lo + hi) / 2;
    return std::isfinite(usual) ? usual : lo / 2 + hi / 2;
}

double GeometricMid(double lo, double hi) {
    const double product = lo * hi;
    if (std::isfinite(product) && std::fabs(product) >= std::numeric_limits<double>::min()) {
        return std::sqrt(product);
    }
    return std::sqrt(std::fabs(lo)) * std::sqrt(std::fabs(hi));
}

void FractionLayout(const RunParameters& p, ResultSeries& r) {
    const int n = p.FractionCount;
    if (n < 1 || n > MaxFractions) {
        throw Fault("post-processing: " + std::to_string(n) + " output size fractions");
    }
    r.FractionCount = n;
    const bool diameterLayout = DiameterLayout(p.RangeKind);
    const bool equalSpacing = p.FractionSpacing == FractionSpacingKind::Equal;

    double a = p.RangeLow;
    double b = p.RangeHigh;
    if (!diameterLayout) {
        a = DiameterToMobility(p.RangeLow, RunAir(p), p.ClusterDensity);
        b = DiameterToMobility(p.RangeHigh, RunAir(p), p.ClusterDensity);
    }
    if (!equalSpacing && !(a * b > 0)) {
        throw Fault("post-processing: the output size range cannot be divided geometrically");
    }

    std::array<double, MaxFractions + 1>& bound = diameterLayout ? r.FracBoundDiam : r.FracBoundMob;
    // The product with k comes before the division by n: a boundary on a printed half, such
    // as 1.325 nm, takes its last bit, and so its rounding in the labels, from that order.
    for (int k = 0; k <= n; ++k) {
        bound[k] = equalSpacing ? EqualBoundary(a, b, k, n)
                                : std::exp(std::log(a) + LogRatio(a, b) * k / n);
    }
    if (!diameterLayout) {
        for (int k = 0; k <= n; ++k) {
            r.FracBoundDiam[k] = MobilityToDiameter(r.FracBoundMob[k], RunAir(p), p.ClusterDensity);
        }
    }

    auto mid = [equalSpacing](double lo, double hi) {
        return equalSpacing ? ArithmeticMid(lo, hi) : GeometricMid(lo, hi);
    };
    for (int k = 1; k <= n; ++k) {
        r.FracMidDiam[k] = mid(r.FracBoundDiam[k - 1], r.FracBoundDiam[k]);
        if (!diameterLayout) {
            r.FracMidMob[k] = mid(r.FracBoundMob[k - 1], r.FracBoundMob[k]);
        }
    }

    // Column k shows fraction k in diameter layout and fraction n + 1 - k in mobility layout.
    // In the range form the negated upper boundary's minus sign serves as the dash.
    for (int k = 1; k <= n; ++k) {
        std::string label;
        if (p.FractionUnitMode == FractionContent::Raw) {
            const double lo = diameterLayout ? r.FracBoundDiam[k - 1] : r.FracBoundMob[n - k + 1];
            const double hi = diameterLayout ? r.FracBoundDiam[k] : r.FracBoundMob[n - k];
            AppendFixed(label, lo, 4, 2);
            AppendFixed(label, -hi, 4, 2);
        } else {
            AppendFixed(label, diameterLayout ? r.FracMidDiam[k] : r.FracMidMob[n - k + 1], 4, 2);
        }
        r.FracLabel[k] = label;
    }
    for (int k = n + 1; k <= MaxFractions; ++k) {
        r.FracLabel[k].clear();
    }
}

} // namespace

void DeriveResults(const RunParameters& p, const Simulation& sim, ResultSeries& r, int threads) {
    CheckRecords(p, sim);
    const SectionGrid& g = sim.Grid;
    const int last = p.IntervalCount;

    // A. Window and label codes.
    // Only the low end is raised and only the high end lowered; a window beyond the grid on
    // the other side stays empty (held within SectCount + 1 and 0 so it fits the integers).
    const double lo = std::nearbyint((p.RangeLow - p.DiamMin) / g.SectWidth);
    const double hi = std::nearbyint((p.RangeHigh - p.DiamMin) / g.SectWidth);
    r.WinLo = static_cast<int32_t>(std::clamp(lo, 1.0, g.SectCount + 1.0));
    r.WinHi = static_cast<int32_t>(std::clamp(hi, 0.0, double(g.SectCount)));
    const float earlyWin = static_cast<float>(LabelCode(std::max(p.RangeLow, p.DiamMin)));
    const float lateWin = static_cast<float>(LabelCode(std::min(p.RangeHigh, g.DiamMax)));
    const float earlyGrid = static_cast<float>(LabelCode(p.DiamMin));
    const float lateGrid = static_cast<float>(LabelCode(g.DiamMax));
    const int half = last / 2;

    // D. Fraction layout.
    FractionLayout(p, r);
    const int n = r.FractionCount;
    for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
        r.FracContent[c].Allocate(n, last);
    }
    std::array<double, MaxFractions + 1> x{};
    for (int k = 0; k <= n; ++k) {
        x[k] = SectionPosition(p, g, r.FracBoundDiam[k]);
    }
    // B. Totals and mean diameters, over the window and over the whole grid; E. the fraction
    // contents over the window. Each time point on its own, so they go in blocks on the
    // threads. One pass over the sections serves the six ranges: each sum still adds its
    // sections in ascending order, and the independent sums overlap in the processor.
    ForTimePoints(last, threads, [&](int j) {
        const ChargeColumns columns = ColumnsAt(sim.Rec, j);
        std::array<RangeSums, 3> win{};
        std::array<RangeSums, 3> all{};
        for (int k = 1; k <= g.SectCount; ++k) {
            const double centre = p.DiamMin + (k - 0.5) * g.SectWidth;
            const bool inWindow = k >= r.WinLo && k <= r.WinHi;
            for (int c = 0; c < 3; ++c) {
                const double content = columns.Of[c][k];
                const double moment = content * centre;
                all[c].Total += content;
                all[c].Moment += moment;
                if (inWindow) {
                    win[c].Total += content;
                    win[c].Moment += moment;
                }
            }
        }
        for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
            Statistics(win[c], j, earlyWin, lateWin, half, r.TotalWin[c][j], r.MeanWin[c][j]);
            Statistics(all[c], j, earlyGrid, lateGrid, half, r.TotalAll[c][j], r.MeanAll[c][j]);
        }
        for (int k = 1; k <= n; ++k) {
            const std::array<double, 3> content =
                IntervalContents(columns, r.WinLo, r.WinHi, x[k - 1], x[k]);
            for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
                r.FracContent[c].At(k, j) = static_cast<float>(content[c]);
            }
        }
    });

    // C. Polarity index; time point 0 carries the index of the sources (or of the ion
    // mobilities when there are no charged sources) as a code.
    double a = p.SourcePositive.Main;
    double b = p.SourceNegative.Main;
    if (a + b == 0) {
        a = p.MobPosIon;
        b = p.MobNegIon;
    }
    const double initial = a + b != 0 ? PolarityScale * a / (a + b) : PolarityBalanced;
    r.PolarityAll[0] = r.PolarityWin[0] = static_cast<float>(LabelCode(initial));
    for (int j = 1; j <= last; ++j) {
        r.PolarityAll[j] =
            PolarityIndex(r.TotalAll[PositiveCharge][j], r.TotalAll[NegativeCharge][j]);
        r.PolarityWin[j] =
            PolarityIndex(r.TotalWin[PositiveCharge][j], r.TotalWin[NegativeCharge][j]);
    }
}

void DeriveSpectrum(const RunParameters& p, const Simulation& sim, ResultSeries& r, int threads) {
    CheckRecords(p, sim);
    const int last = p.IntervalCount;
    const int nf = SpectrumFractions;
    const double lnLow = std::log(SpectrumLowDiam);
    const double lnRatio = std::log(SpectrumHighDiam / SpectrumLowDiam);
    for (int k = 0; k <= nf; ++k) {
        r.SpectrumBound[k] = std::exp(lnLow + lnRatio * k / nf);
    }
    r.SpectrumMid[0] = 0;
    for (int k = 1; k <= nf; ++k) {
        r.SpectrumMid[k] = std::sqrt(r.SpectrumBound[k - 1] * r.SpectrumBound[k]);
    }
    r.DecadeWidth = std::log(r.SpectrumBound[2] / r.SpectrumBound[1]) / std::log(10.0);

    // Log-normal weights of the small ions over the grid, and their sum.
    struct IonWeights {
        std::array<double, SpectrumFractions + 1> G{};
        double Total = 0;
    };
    auto weights = [&](double sigma, double ionDiam) {
        IonWeights w;
        const double q = 2 * std::log(sigma) * std::log(sigma);
        for (int k = 1; k <= nf; ++k) {
            const double d = std::log(r.SpectrumMid[k]) - std::log(ionDiam);
            const double e = d * d / q; // NaN or infinite for sigma 1: no weight
            w.G[k] = e <= IonWeightExponentLimit ? std::exp(-e) : 0.0;
            w.Total += w.G[k];
        }
        return w;
    };
    // When every weight vanishes (a very narrow distribution, or an ion diameter far from the
    // grid) the small ions lie outside the grid and add nothing.
    auto share = [](const IonWeights& w, double ions, int k) {
        return w.Total > 0 ? ions * w.G[k] / w.Total : 0.0;
    };
    const IonWeights pos = weights(p.SigmaPos, sim.Coefs.DiamPosIon);
    const IonWeights neg = weights(p.SigmaNeg, sim.Coefs.DiamNegIon);

    std::array<double, SpectrumFractions + 1> x{};
    for (int k = 0; k <= nf; ++k) {
        x[k] = SectionPosition(p, sim.Grid, r.SpectrumBound[k]);
    }
    const int hi = std::min(sim.State.MaxActiveHi, sim.Grid.SectCount);
    for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
        r.SpectrumContent[c].Allocate(nf, last);
    }
    ForTimePoints(last, threads, [&](int j) {
        const ChargeColumns columns = ColumnsAt(sim.Rec, j);
        for (int k = 1; k <= nf; ++k) {
            std::array<double, 3> v = IntervalContents(columns, r.WinLo, hi, x[k - 1], x[k]);
            v[PositiveCharge] += share(pos, sim.Rec.IonPosByInterval[j], k);
            v[NegativeCharge] += share(neg, sim.Rec.IonNegByInterval[j], k);
            for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
                r.SpectrumContent[c].At(k, j) = static_cast<float>(v[c]);
            }
        }
    });
}

std::unique_ptr<ResultSeries> DeriveAllResults(const RunParameters& p, const Simulation& sim,
                                               int threads) {
    auto r = std::make_unique<ResultSeries>();
    DeriveResults(p, sim, *r, threads);
    DeriveSpectrum(p, sim, *r, threads);
    return r;
}

} // namespace quolantor
