/*
 * Turns a model run into what an instrument would have shown: dN/dlogDp in the measurement's
 * diameter bins at the measured times. ModelView moves each measured time onto the model's axis,
 * has ModelOnBins regrid the recorded points on either side, and interpolates linearly between
 * them. For ion quantities the small ions, which the run keeps apart from its sections, are spread
 * over a log-normal and added. Contents stay plain numbers until the last step of ModelOnBins, so
 * they can be summed first. Measured times outside the run give NaN.
 */
#include "measured/instrument_view.h"

#include "measured/time_axis.h"
#include "results/postprocess.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quolantor::measured {

namespace {

// Marks a cell for which the model has no value, as opposed to a concentration of 0.
constexpr double NotANumber = std::numeric_limits<double>::quiet_NaN();
// A measured time this close to an end of the simulated interval counts as that end (s).
constexpr double TimeTolerance = 1e-3;
// Shares of the small-ion log-normal whose exponent exceeds this are 0, as in the P file.
constexpr double IonShareExponentLimit = 22;

// The part of the section lo..hi that lies in a..b, as a fraction of the section.
double OverlapShare(double lo, double hi, double a, double b) {
    const double top = std::min(hi, b);
    const double bottom = std::max(lo, a);
    // Ranges that only touch share nothing, and a section without width would divide by ln 1 = 0
    // below.
    if (!(top > bottom) || !(hi > lo)) {
        return 0;
    }
    // Content is taken as even in ln d: of a section 2 to 8 nm, the part in 4 to 20 nm is ln 2 /
    // ln 4 = 0.5. A section starting at 0 has no logarithm and is split linearly.
    if (lo > 0) {
        return std::log(top / bottom) / std::log(hi / lo);
    }
    return (top - bottom) / (hi - lo);
}

bool IsIons(Quantity q) {
    return q == Quantity::PosIons || q == Quantity::NegIons;
}

} // namespace

// The bin 2 to 4 nm is 0.301 decades wide. Both edges must be positive.
double DecadeWidth(double loNm, double hiNm) {
    return std::log10(hiNm / loNm);
}

std::vector<double> RegridNumber(const std::vector<double>& srcLo, const std::vector<double>& srcHi,
                                 const double* content, const DiameterBins& bins) {
    const std::size_t nb = bins.Count();
    std::vector<double> number(nb, 0.0);
    // The bins are sorted by their centres; a section touches only bins whose edges reach it.
    const double lowest = *std::min_element(bins.Lo.begin(), bins.Lo.end());
    // Order by centres does not put the lowest and highest edges first and last, so all bins are
    // searched. There must be at least one bin.
    const double highest = *std::max_element(bins.Hi.begin(), bins.Hi.end());
    for (std::size_t k = 0; k < srcLo.size(); ++k) {
        if (srcHi[k] <= lowest || srcLo[k] >= highest || content[k] == 0) {
            continue;
        }
        for (std::size_t i = 0; i < nb; ++i) {
            const double share = OverlapShare(srcLo[k], srcHi[k], bins.Lo[i], bins.Hi[i]);
            if (share > 0) {
                // Adjoining bins that cover a section share out its whole content; what lies
                // outside the bins is dropped.
                number[i] += content[k] * share;
            }
        }
    }
    return number;
}

std::vector<double> SmallIonNumber(double ions, double ionDiamNm, double sigma,
                                   const DiameterBins& bins) {
    constexpr int n = SpectrumFractions;
    std::vector<double> lo(n), hi(n), weight(n);
    const double lnLow = std::log(SpectrumLowDiam);
    const double lnRatio = std::log(SpectrumHighDiam / SpectrumLowDiam);
    // With sigma 2 this is 0.961. A slice centred at twice the ion diameter then has exponent 0.48
    // / 0.961 = 0.5 and weight 0.61.
    const double q = 2 * std::log(sigma) * std::log(sigma);
    double total = 0;
    for (int k = 0; k < n; ++k) {
        const auto i = static_cast<std::size_t>(k);
        lo[i] = std::exp(lnLow + lnRatio * k / n);
        hi[i] = std::exp(lnLow + lnRatio * (k + 1) / n);
        const double d = std::log(std::sqrt(lo[i] * hi[i])) - std::log(ionDiamNm);
        const double e = d * d / q; // NaN or infinite for sigma 1: no weight
        // The test must stay in this form: NaN fails it and gives 0, while the reverse test would
        // let NaN into the total.
        weight[i] = e <= IonShareExponentLimit ? std::exp(-e) : 0.0;
        total += weight[i];
    }
    // Ions whose every share vanishes lie outside the grid and add nothing, as in the P file.
    for (double& w : weight) {
        // Dividing by the total makes the shares add up to ions, so the log-normal needs no
        // prefactor and the cut tails lose nothing.
        w = total > 0 ? ions * w / total : 0.0;
    }
    return RegridNumber(lo, hi, weight.data(), bins);
}

std::vector<double> ModelOnBins(const ModelRun& run, Quantity q, std::size_t j,
                                const DiameterBins& bins) {
    const std::size_t n = run.Sections();
    std::vector<double> content(n, 0.0);
    // Concentrations lie flat, one row of n sections for each recorded time, so time j starts at j
    // * n.
    const std::size_t at = j * n;
    auto add = [&](int charge) {
        const std::vector<double>& c = run.Concentration[static_cast<std::size_t>(charge)];
        for (std::size_t k = 0; k < n; ++k) {
            content[k] += c[at + k];
        }
    };
    if (q == Quantity::PosIons) {
        add(ModelPositive);
    } else if (q == Quantity::NegIons) {
        add(ModelNegative);
    } else {
        // Any other quantity is the sum over the three charge states, without the small ions.
        add(ModelPositive);
        add(ModelNegative);
        add(ModelNeutral);
    }
    std::vector<double> number = RegridNumber(run.SectionLo, run.SectionHi, content.data(), bins);
    if (IsIons(q)) {
        const bool pos = q == Quantity::PosIons;
        const std::vector<double> ions = SmallIonNumber(pos ? run.IonPos[j] : run.IonNeg[j],
                                                        pos ? run.IonDiamPos : run.IonDiamNeg,
                                                        pos ? run.SigmaPos : run.SigmaNeg, bins);
        for (std::size_t i = 0; i < number.size(); ++i) {
            number[i] += ions[i];
        }
    }
    for (std::size_t i = 0; i < number.size(); ++i) {
        // Number to dN/dlogDp: 300 in the bin 2 to 4 nm becomes 300 / 0.301, about 997.
        number[i] /= DecadeWidth(bins.Lo[i], bins.Hi[i]);
    }
    return number;
}

double ModelTime(const ModelRun& run, double measuredSeconds, double eventStartSeconds) {
    if (run.TimeSeconds.empty()) {
        return NotANumber;
    }
    const double t = measuredSeconds - eventStartSeconds;
    const double first = run.TimeSeconds.front();
    const double last = run.TimeSeconds.back();
    if (t < first - TimeTolerance || t > last + TimeTolerance) {
        return NotANumber;
    }
    // A time accepted within the tolerance is moved onto the end itself, so ModelView never looks
    // outside the record.
    return std::clamp(t, first, last);
}

std::vector<double> ModelView(const ModelRun& run, Quantity q, const std::vector<double>& times,
                              double eventStartSeconds, const DiameterBins& bins) {
    const std::size_t nb = bins.Count();
    const std::size_t points = run.TimePoints();
    // Filled on first use, since neighbouring measured times often need the same recorded point.
    std::vector<std::vector<double>> recorded(points);
    std::vector<double> view(times.size() * nb, NotANumber);
    for (std::size_t t = 0; t < times.size(); ++t) {
        const double tm = ModelTime(run, times[t], eventStartSeconds);
        if (std::isnan(tm)) {
            continue;
        }
        // The recorded interval j..j+1 that holds tm (the last point stands alone).
        const auto upper = std::upper_bound(run.TimeSeconds.begin(), run.TimeSeconds.end(), tm);
        std::size_t j = static_cast<std::size_t>(upper - run.TimeSeconds.begin());
        // With points at 0, 600 and 1200 s, tm = 900 gives j = 1, j1 = 2 and weight 0.5. At 1200
        // both are 2, the span is 0 and so is the weight.
        j = j == 0 ? 0 : j - 1;
        const std::size_t j1 = std::min(j + 1, points - 1);
        for (const std::size_t r : {j, j1}) {
            if (recorded[r].empty()) {
                recorded[r] = ModelOnBins(run, q, r, bins);
            }
        }
        const double span = run.TimeSeconds[j1] - run.TimeSeconds[j];
        const double w = span > 0 ? (tm - run.TimeSeconds[j]) / span : 0.0;
        for (std::size_t i = 0; i < nb; ++i) {
            // At weight 0 the later point is left out entirely, as 0 times NaN would still be NaN.
            view[t * nb + i] =
                w == 0 ? recorded[j][i] : (1 - w) * recorded[j][i] + w * recorded[j1][i];
        }
    }
    return view;
}

// The model's time 0 on the measurement's axis: an ISO date and time, or hours after the
// measurement's first time.
double EventStartSeconds(const std::string& text, const Measurement& m) {
    const double first = m.Time.Seconds.front();
    if (text.empty()) {
        return first;
    }
    char* end = nullptr;
    const double hours = std::strtod(text.c_str(), &end);
    // Counts as hours only if the whole text is a finite number. In 2026-04-01T10:00 strtod stops
    // after 2026, so it goes on to the date. Negative hours put time 0 before the first
    // measurement.
    if (end != text.c_str() && *end == '\0' && std::isfinite(hours)) {
        return first + hours * SecondsPerHour;
    }
    const std::optional<double> date = ParseIsoDateTime(text);
    if (!date) {
        throw MeasurementError("--event-start: \"" + text +
                               "\" is neither an ISO date and time (2026-04-01T10:00) nor hours");
    }
    // Tested only for dates, because hours from the first time work on any axis.
    if (!m.Time.Calendar) {
        throw MeasurementError("--event-start: " + m.File +
                               " has no calendar dates (hours from the start, or days of the "
                               "year without --year); give the start in hours");
    }
    return *date;
}

} // namespace quolantor::measured
