/*
 * Scores a model run against measured size spectra and turns the scores into CSV text. Compare
 * drives the work: it maps the measured times onto the model's time, throws if none of them falls
 * inside the run, and then takes the wanted quantities one after another. Cells go through
 * Log10Accumulator for bias, scatter and correlation, while the apparent growth and formation
 * rates come from the same functions for measurement and model. Within a class the growth rate
 * must come first, because the formation rate takes it as input. Spectra are flat arrays indexed
 * time * bins + bin, and NaN stands for a missing cell or a result that cannot be computed.
 */
#include "measured/metrics.h"

#include "measured/instrument_view.h"
#include "measured/time_axis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quolantor::measured {

namespace {

constexpr double NotANumber = std::numeric_limits<double>::quiet_NaN();

// The whole text must be one number: from_chars stops at the first character it cannot use, so
// "3nm" fails the end check. It also accepts "inf" and "nan", which the isfinite test turns away.
std::optional<double> ClassBound(std::string_view s) {
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

// The half-open range keeps adjoining classes apart: a centre of exactly 3 nm belongs to 3-7 and
// not to 1.5-3.
bool InClass(double centre, const SizeClass& c) {
    return centre >= c.LoNm && centre < c.HiNm;
}

// NaN is written by hand because printf may add a sign to it on some platforms.
std::string Number(double v) {
    if (std::isnan(v)) {
        return "nan";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// The interval j..j+1 of recorded time points around the model time tm and the weight of j+1.
std::pair<std::size_t, double> Bracket(const std::vector<double>& times, double tm) {
    // upper_bound finds the first point later than tm, so one step back gives the last point at or
    // before it. With points 0, 60 and 120, tm = 90 gives j = 1 and weight 0.5, and tm = 120 gives
    // j = 2 and weight 0. In that last case there is no point j + 1, so a caller must check for
    // weight 0 before reading it. The list must hold at least one time.
    const auto upper = std::upper_bound(times.begin(), times.end(), tm);
    std::size_t j = static_cast<std::size_t>(upper - times.begin());
    j = j == 0 ? 0 : j - 1;
    if (j + 1 >= times.size()) {
        return {times.size() - 1, 0.0};
    }
    return {j, (tm - times[j]) / (times[j + 1] - times[j])};
}

} // namespace

std::vector<SizeClass> ParseSizeClasses(std::string_view text) {
    std::vector<SizeClass> classes;
    std::size_t start = 0;
    // The test is <= so that an empty text, or the empty item after a trailing comma, is still
    // looked at and rejected. For "1.5-3,3-7" start goes 0, 6, 10, and 10 is past the size of 9,
    // which ends the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string_view item = text.substr(start, end - start);
        // The search starts at the second character so that a leading minus stays with the number:
        // "-1-3" splits into -1 and 3 and then fails the range check below.
        const std::size_t dash = item.find('-', 1);
        const std::optional<double> lo =
            dash == std::string_view::npos ? std::nullopt : ClassBound(item.substr(0, dash));
        const std::optional<double> hi =
            dash == std::string_view::npos ? std::nullopt : ClassBound(item.substr(dash + 1));
        if (!lo || !hi) {
            throw MeasurementError("--classes: \"" + std::string(item) +
                                   "\" is not a size class LO-HI in nm, such as 1.5-3");
        }
        // LO above 0 is needed for widths in log10, and HI above LO keeps the class width that
        // FormationRate divides by from being zero.
        if (!(*lo > 0) || !(*hi > *lo)) {
            throw MeasurementError("--classes: the class " + std::string(item) +
                                   " needs 0 < LO < HI");
        }
        classes.push_back({std::string(item), *lo, *hi});
        start = end + 1;
    }
    return classes;
}

// A cell counts only if both values are usable, so NaN in either one drops the pair. The tests
// against 0 matter when the floor is 0 or less, since log10 needs a positive value. A model of 100
// against a measured 10 gives d = 1, one decade too high.
void Log10Accumulator::Add(double model, double measured, double floor) {
    if (!std::isfinite(model) || !std::isfinite(measured) || model < floor || measured < floor ||
        model <= 0 || measured <= 0) {
        return;
    }
    const double x = std::log10(model);
    const double y = std::log10(measured);
    const double d = x - y;
    ++n_;
    sumX_ += x;
    sumY_ += y;
    sumXX_ += x * x;
    sumYY_ += y * y;
    sumXY_ += x * y;
    sumD_ += d;
    sumDD_ += d * d;
}

// Everything comes from the running sums, without a second pass over the cells. For the pairs (10,
// 10) and (100, 1000) the logs are 1, 2 and 1, 3: the bias is -0.5, the rmse is sqrt(1/2) = 0.71,
// and cov = 1, varX = 0.5 and varY = 2 give a correlation of 1.
Log10Comparison Log10Accumulator::Result() const {
    Log10Comparison r;
    r.Points = n_;
    if (n_ == 0) {
        r.Bias = r.Rmse = r.Correlation = NotANumber;
        return r;
    }
    const auto n = static_cast<double>(n_);
    r.Bias = sumD_ / n;
    r.Rmse = std::sqrt(sumDD_ / n);
    // These are sums of squared deviations, not divided by n; the factor cancels in the
    // correlation.
    const double cov = sumXY_ - sumX_ * sumY_ / n;
    const double varX = sumXX_ - sumX_ * sumX_ / n;
    const double varY = sumYY_ - sumY_ * sumY_ / n;
    // A series without spread has no correlation, and rounding can even leave its variance
    // slightly negative, so both must be above 0 before the root is taken.
    r.Correlation = n_ >= 2 && varX > 0 && varY > 0 ? cov / std::sqrt(varX * varY) : NotANumber;
    return r;
}

std::vector<double> ClassConcentration(const std::vector<double>& values, std::size_t times,
                                       const DiameterBins& bins, const SizeClass& c) {
    const std::size_t nb = bins.Count();
    std::vector<double> number(times, 0.0);
    for (std::size_t i = 0; i < nb; ++i) {
        // Bins are cut at the class edges here, not chosen by their centre as InClass does. A bin
        // of 2..4 nm in the class 3-7 contributes its part 3..4, which is log10(4/3) = 0.125
        // decades, so a value of 1000 adds 125 cm^-3. If no bin overlaps the class, the result is
        // 0, not NaN.
        const double top = std::min(bins.Hi[i], c.HiNm);
        const double bottom = std::max(bins.Lo[i], c.LoNm);
        // A bin that only touches the class has top equal to bottom. Skipping it also keeps its
        // missing cells from turning the sum into NaN.
        if (!(top > bottom)) {
            continue;
        }
        const double decades = DecadeWidth(bottom, top);
        for (std::size_t t = 0; t < times; ++t) {
            number[t] += values[t * nb + i] * decades; // a missing cell makes the time NaN
        }
    }
    return number;
}

double MaximumConcentrationGrowthRate(const std::vector<double>& values,
                                      const std::vector<double>& hours, const DiameterBins& bins,
                                      const SizeClass& c, double floor) {
    const std::size_t nb = bins.Count();
    std::vector<double> peakHours, diameters;
    for (std::size_t i = 0; i < nb; ++i) {
        if (!InClass(bins.Centre[i], c)) {
            continue;
        }
        // Only the present times are listed, so the neighbours of a peak are the nearest present
        // points, even across a gap.
        std::vector<std::size_t> present;
        for (std::size_t t = 0; t < hours.size(); ++t) {
            if (std::isfinite(values[t * nb + i])) {
                present.push_back(t);
            }
        }
        // A peak with a neighbour on each side needs three points.
        if (present.size() < 3) {
            continue;
        }
        std::size_t best = 0;
        for (std::size_t p = 1; p < present.size(); ++p) {
            // The strict comparison keeps the earliest of equal maxima.
            if (values[present[p] * nb + i] > values[present[best] * nb + i]) {
                best = p;
            }
        }
        const double peak = values[present[best] * nb + i];
        if (best == 0 || best + 1 == present.size() || !(peak >= floor) || !(peak > 0)) {
            continue;
        }
        // The vertex of the parabola through log10 of the peak and its neighbours (a Gaussian
        // peak in time).
        const double x0 = hours[present[best - 1]], x1 = hours[present[best]],
                     x2 = hours[present[best + 1]];
        const double y0 = values[present[best - 1] * nb + i],
                     y2 = values[present[best + 1] * nb + i];
        double at = x1;
        // A neighbour at or below 0 has no logarithm; the peak then stays at its recorded time x1.
        if (y0 > 0 && y2 > 0) {
            const double l0 = std::log10(y0), l1 = std::log10(peak), l2 = std::log10(y2);
            // With times 1, 2, 3 and logs 1, 2, 1.5, num = -0.5 and den = 1.5, so the vertex lies
            // at 2 + 0.167 = 2.167 h, drawn towards the higher neighbour. den is 0 when the three
            // logs lie on one straight line, which has no vertex. The clamp needs x0 <= x2, so
            // hours must be in rising order.
            const double num =
                (x1 - x0) * (x1 - x0) * (l1 - l2) - (x1 - x2) * (x1 - x2) * (l1 - l0);
            const double den = (x1 - x0) * (l1 - l2) - (x1 - x2) * (l1 - l0);
            if (den != 0) {
                at = std::clamp(x1 - 0.5 * num / den, x0, x2);
            }
        }
        peakHours.push_back(at);
        diameters.push_back(bins.Centre[i]);
    }
    const std::size_t n = peakHours.size();
    if (n < 2) {
        return NotANumber;
    }
    double mt = 0, md = 0;
    for (std::size_t k = 0; k < n; ++k) {
        mt += peakHours[k];
        md += diameters[k];
    }
    mt /= static_cast<double>(n);
    md /= static_cast<double>(n);
    // The slope of diameter against peak time is std_ / stt, in nm/h. Peaks at 1, 2 and 3 h in
    // bins of 2, 3 and 5 nm give stt = 2 and std_ = 3, so 1.5 nm/h. If the peaks all fall at the
    // same time, stt is 0 and the result is NaN.
    double stt = 0, std_ = 0;
    for (std::size_t k = 0; k < n; ++k) {
        stt += (peakHours[k] - mt) * (peakHours[k] - mt);
        std_ += (peakHours[k] - mt) * (diameters[k] - md);
    }
    return stt > 0 ? std_ / stt : NotANumber;
}

double FormationRate(const std::vector<double>& classNumber, const std::vector<double>& seconds,
                     const std::vector<double>& coagSink, double growthNmPerHour,
                     const SizeClass& c) {
    if (!std::isfinite(growthNmPerHour)) {
        return NotANumber;
    }
    // A time needs both the number and the sink. Compare leaves the sink NaN outside the simulated
    // interval, which keeps those times out of the average.
    std::vector<std::size_t> known;
    for (std::size_t t = 0; t < classNumber.size(); ++t) {
        if (std::isfinite(classNumber[t]) && std::isfinite(coagSink[t])) {
            known.push_back(t);
        }
    }
    if (known.size() < 2) {
        return NotANumber;
    }
    // The share of the class's number that grows out past its upper edge each second: 3.6 nm/h is
    // 0.001 nm/s, and over a class 2 nm wide that makes 0.0005 1/s.
    const double outflow = growthNmPerHour / SecondsPerHour / (c.HiNm - c.LoNm); // 1/s
    double sum = 0;
    for (std::size_t k = 0; k < known.size(); ++k) {
        // Central differences inside, one-sided at the ends.
        const std::size_t a = known[k == 0 ? 0 : k - 1];
        const std::size_t b = known[k + 1 == known.size() ? k : k + 1];
        // The neighbours are taken from the known times, so a difference may span a gap; seconds
        // must rise strictly or the divisor is 0. For dN/dt = 0.05, N = 130, a sink of 0.0001 and
        // an outflow of 0.0005 the term is 0.05 + 0.013 + 0.065 = 0.128 cm^-3 s^-1.
        const double dndt = (classNumber[b] - classNumber[a]) / (seconds[b] - seconds[a]);
        const std::size_t t = known[k];
        sum += dndt + coagSink[t] * classNumber[t] + outflow * classNumber[t];
    }
    return sum / static_cast<double>(known.size());
}

double ModelGrowthRate(const ModelRun& run, Quantity q, const SizeClass& c, double fromSeconds,
                       double toSeconds) {
    const bool ions = q == Quantity::PosIons || q == Quantity::NegIons;
    const std::vector<double>& rate = ions ? run.GrowthCharged : run.GrowthNeutral;
    const std::size_t n = run.Sections();
    double sum = 0;
    long count = 0;
    // Growth rates are stored per interval, one row fewer than there are time points. Writing the
    // test as s + 1 avoids unsigned wrap-around for a run without points.
    for (std::size_t s = 0; s + 1 < run.TimePoints(); ++s) {
        const double middle = 0.5 * (run.TimeSeconds[s] + run.TimeSeconds[s + 1]);
        if (middle < fromSeconds || middle > toSeconds) {
            continue;
        }
        for (std::size_t k = 0; k < n; ++k) {
            if (InClass(0.5 * (run.SectionLo[k] + run.SectionHi[k]), c)) {
                // A plain mean: each pair of section and interval weighs the same, whatever the
                // interval's length or the number of particles in the section.
                sum += rate[s * n + k];
                ++count;
            }
        }
    }
    return count > 0 ? sum / static_cast<double>(count) : NotANumber;
}

double ModelFormationRate(const ModelRun& run, Quantity q, const SizeClass& c, double fromSeconds,
                          double toSeconds) {
    const std::size_t n = run.Sections();
    std::size_t k = 0;
    // Half-open sections give a shared edge to the upper one: with sections 1..2 and 2..3 nm, a
    // class starting at 2 uses the second. If no section holds the edge, k ends at n and the
    // result is NaN.
    while (k < n && !(run.SectionLo[k] <= c.LoNm && c.LoNm < run.SectionHi[k])) {
        ++k;
    }
    const std::size_t intervals = run.TimePoints() > 0 ? run.TimePoints() - 1 : 0;
    if (k == n || intervals == 0) {
        return NotANumber;
    }
    const double width = run.SectionHi[k] - run.SectionLo[k]; // nm
    double sum = 0;
    long count = 0;
    for (std::size_t j = 0; j < run.TimePoints(); ++j) {
        const double t = run.TimeSeconds[j];
        if (t < fromSeconds || t > toSeconds) {
            continue;
        }
        // The last time point starts no interval, so it takes the rates of the last one: with 5
        // points, j = 4 uses s = 3.
        const std::size_t s = std::min(j, intervals - 1); // the interval that starts at j
        const double charged = run.GrowthCharged[s * n + k] / SecondsPerHour; // nm/s
        const double neutral = run.GrowthNeutral[s * n + k] / SecondsPerHour;
        const double pos = run.Concentration[ModelPositive][j * n + k];
        const double neg = run.Concentration[ModelNegative][j * n + k];
        const double neu = run.Concentration[ModelNeutral][j * n + k];
        double flux = 0;
        if (q == Quantity::PosIons) {
            flux = charged * pos;
        } else if (q == Quantity::NegIons) {
            flux = charged * neg;
        } else {
            // All particle quantities take this branch, so pos_particles and neg_particles count
            // every charge state too.
            flux = charged * (pos + neg) + neutral * neu;
        }
        // Number divided by section width is number per nm, and times nm/s it is a flux: 500 cm^-3
        // in a section of 0.5 nm growing at 0.001 nm/s gives 1 cm^-3 s^-1.
        sum += flux / width;
        ++count;
    }
    return count > 0 ? sum / static_cast<double>(count) : NotANumber;
}

Comparison Compare(const ModelRun& run, const Measurement& m, const ComparisonOptions& o) {
    std::vector<Quantity> wanted = o.Quantities;
    if (wanted.empty()) {
        for (const MeasuredSpectrum& s : m.Spectra) {
            wanted.push_back(s.What);
        }
    }
    const std::size_t nt = m.Time.Seconds.size();
    const std::size_t nb = m.Bins.Count();
    Comparison result;
    for (const double s : m.Time.Seconds) {
        result.Hours.push_back((s - o.EventStartSeconds) / SecondsPerHour);
    }
    // The compared times: those inside the simulated interval.
    std::vector<double> modelTime(nt);
    // NaN in from means that no usable time has been met yet. The first usable time sets from and
    // each later one moves to, so the pair bounds the compared times as long as the measured times
    // rise.
    double from = NotANumber, to = NotANumber;
    for (std::size_t t = 0; t < nt; ++t) {
        modelTime[t] = ModelTime(run, m.Time.Seconds[t], o.EventStartSeconds);
        if (std::isfinite(modelTime[t])) {
            from = std::isnan(from) ? modelTime[t] : from;
            to = modelTime[t];
        }
    }
    if (std::isnan(from)) {
        throw MeasurementError(m.File +
                               ": no measured time lies inside the simulated interval "
                               "of " +
                               run.Source + " (see --event-start)");
    }
    Log10Accumulator overall;
    for (const Quantity q : wanted) {
        const auto found = std::find_if(m.Spectra.begin(), m.Spectra.end(),
                                        [&](const MeasuredSpectrum& s) { return s.What == q; });
        if (found == m.Spectra.end()) {
            throw MeasurementError(m.File + ": holds no " + std::string(QuantityName(q)));
        }
        QuantityComparison qc;
        qc.What = q;
        qc.Measured = found->Values;
        qc.Model = ModelView(run, q, m.Time.Seconds, o.EventStartSeconds, m.Bins);
        // The analysis sees the measurement only where the model is compared with it.
        std::vector<double> measuredCompared = qc.Measured;
        for (std::size_t t = 0; t < nt; ++t) {
            if (std::isnan(modelTime[t])) {
                std::fill_n(measuredCompared.begin() + static_cast<long>(t * nb), nb, NotANumber);
            }
        }
        Log10Accumulator all;
        for (std::size_t cell = 0; cell < nt * nb; ++cell) {
            // No mask is needed here: the model's view is NaN outside the simulated interval, and
            // Add drops such cells.
            all.Add(qc.Model[cell], qc.Measured[cell], o.Floor);
            overall.Add(qc.Model[cell], qc.Measured[cell], o.Floor);
        }
        for (const SizeClass& c : o.Classes) {
            Log10Accumulator acc;
            for (std::size_t i = 0; i < nb; ++i) {
                if (InClass(m.Bins.Centre[i], c)) {
                    for (std::size_t t = 0; t < nt; ++t) {
                        acc.Add(qc.Model[t * nb + i], qc.Measured[t * nb + i], o.Floor);
                    }
                }
            }
            MetricRow row;
            row.QuantityName = QuantityName(q);
            row.SizeClassName = c.Name;
            row.Cells = acc.Result();
            // The class's coagulation sink at its geometric middle, at the measured times.
            const double middle = std::sqrt(c.LoNm * c.HiNm);
            // The sink is worked out once for each recorded point and then interpolated to the
            // measured times. It comes from the model, and the measured balance uses it as well as
            // the model's.
            std::vector<double> recordedSink(run.TimePoints());
            for (std::size_t j = 0; j < run.TimePoints(); ++j) {
                recordedSink[j] = CoagulationSink(run, middle, j);
            }
            std::vector<double> sink(nt, NotANumber);
            for (std::size_t t = 0; t < nt; ++t) {
                if (std::isfinite(modelTime[t])) {
                    const auto [j, w] = Bracket(run.TimeSeconds, modelTime[t]);
                    // Testing the weight first keeps recordedSink[j + 1] from being read past the
                    // end at the last recorded point.
                    sink[t] = w == 0 ? recordedSink[j]
                                     : (1 - w) * recordedSink[j] + w * recordedSink[j + 1];
                }
            }
            const std::vector<double> classMeasured =
                ClassConcentration(measuredCompared, nt, m.Bins, c);
            const std::vector<double> classModel = ClassConcentration(qc.Model, nt, m.Bins, c);
            row.GrowthRateMeasured =
                MaximumConcentrationGrowthRate(measuredCompared, result.Hours, m.Bins, c, o.Floor);
            row.GrowthRateModelApparent =
                MaximumConcentrationGrowthRate(qc.Model, result.Hours, m.Bins, c, o.Floor);
            row.GrowthRateModel = ModelGrowthRate(run, q, c, from, to);
            row.FormationRateMeasured =
                FormationRate(classMeasured, m.Time.Seconds, sink, row.GrowthRateMeasured, c);
            row.FormationRateModelApparent =
                FormationRate(classModel, m.Time.Seconds, sink, row.GrowthRateModelApparent, c);
            row.FormationRateModel = ModelFormationRate(run, q, c, from, to);
            qc.Rows.push_back(row);
            // Taken from the unmasked values, unlike classMeasured above, so the stored series
            // also covers measured times outside the run.
            qc.ClassMeasured.push_back(ClassConcentration(qc.Measured, nt, m.Bins, c));
            qc.ClassModel.push_back(classModel);
        }
        // This row covers the cells of all bins, including those in no class. Growth and formation
        // rates are defined per class, so they stay NaN.
        MetricRow total;
        total.QuantityName = QuantityName(q);
        total.SizeClassName = "all";
        total.Cells = all.Result();
        total.GrowthRateMeasured = total.GrowthRateModelApparent = total.GrowthRateModel =
            NotANumber;
        total.FormationRateMeasured = total.FormationRateModelApparent = total.FormationRateModel =
            NotANumber;
        qc.Rows.push_back(total);
        result.Quantities.push_back(std::move(qc));
    }
    result.Overall.QuantityName = "all";
    result.Overall.SizeClassName = "all";
    // Pooled over the cells of all compared quantities, so a quantity with more usable cells
    // weighs more; it is not a mean of the rows.
    result.Overall.Cells = overall.Result();
    result.Overall.GrowthRateMeasured = result.Overall.GrowthRateModelApparent =
        result.Overall.GrowthRateModel = NotANumber;
    result.Overall.FormationRateMeasured = result.Overall.FormationRateModelApparent =
        result.Overall.FormationRateModel = NotANumber;
    return result;
}

std::string MetricsCsv(const Comparison& c) {
    std::string csv = "quantity,size_class,points,log10_bias,log10_rmse,correlation,"
                      "growth_rate_measured_nm_per_h,growth_rate_model_apparent_nm_per_h,"
                      "growth_rate_model_nm_per_h,formation_rate_measured_per_cm3_s,"
                      "formation_rate_model_apparent_per_cm3_s,formation_rate_model_per_cm3_s\n";
    // The order of the fields must match the header above. Names are written without quotes, so
    // they must hold no comma; those from ParseSizeClasses cannot, as it splits at commas.
    auto line = [&](const MetricRow& r) {
        csv += r.QuantityName + "," + r.SizeClassName + "," + std::to_string(r.Cells.Points) + "," +
               Number(r.Cells.Bias) + "," + Number(r.Cells.Rmse) + "," +
               Number(r.Cells.Correlation) + "," + Number(r.GrowthRateMeasured) + "," +
               Number(r.GrowthRateModelApparent) + "," + Number(r.GrowthRateModel) + "," +
               Number(r.FormationRateMeasured) + "," + Number(r.FormationRateModelApparent) + "," +
               Number(r.FormationRateModel) + "\n";
    };
    for (const QuantityComparison& q : c.Quantities) {
        for (const MetricRow& r : q.Rows) {
            line(r);
        }
    }
    // With a single quantity this line would only repeat the figures of that quantity's "all" row.
    if (c.Quantities.size() > 1) {
        line(c.Overall);
    }
    return csv;
}

} // namespace quolantor::measured
