#include "results/netcdf_file.h"

#include "input/failures.h"
#include "physics/mobility.h"
#include "results/cell_writers.h"
#include "results/dataset_record.h"
#include "results/netcdf_wrapper.h"
#include "results/postprocess.h"

#include <netcdf.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace quolantor {

namespace {

namespace fs = std::filesystem;

constexpr double SecondsPerMinute = 60;
constexpr double SecondsPerHour = 3600;
constexpr float FloatFill = NcFile::FloatFill;
constexpr double DoubleFill = NcFile::DoubleFill;

const char* const ChargeWord[3] = {"positive", "negative", "neutral"};

const SectionIntervalTable& Distribution(const Records& rec, int c) {
    return c == PositiveCharge ? rec.DistPos : c == NegativeCharge ? rec.DistNeg : rec.DistNeu;
}

// A series of the T file with its label codes as the fill value.
std::vector<float> Filled(const PerTimePoint<float>& series, int points) {
    std::vector<float> v(series.begin(), series.begin() + points);
    for (float& x : v) {
        if (IsLabelCode(x)) {
            x = FloatFill;
        }
    }
    return v;
}

std::string RangeWords(const RunParameters& p) {
    return "in the output size range " + FormatFixed(p.RangeLow, 0, 3) + ".." +
           FormatFixed(p.RangeHigh, 0, 3) + " nm";
}

// The name of the global attribute of control line n: "control_14_J+". Characters a NetCDF
// name cannot hold, and blanks, become "_".
std::string ControlAttributeName(int n, const std::string& label) {
    std::string name = "control_";
    name += n < 10 ? "0" : "";
    name += std::to_string(n);
    if (!label.empty()) {
        name += '_';
        for (const char c : label) {
            const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' ||
                              c == '_' || c == '@';
            name += kept ? c : '_';
        }
    }
    return name;
}

void WriteGlobals(NcFile& nc, const RunParameters& p, const GrowthTable& table,
                  const RunRecord& record) {
    nc.Text(NC_GLOBAL, "Conventions", "CF-1.10");
    nc.Text(NC_GLOBAL, "title", "Quolantor simulation of a new-particle-formation event");
    nc.Text(NC_GLOBAL, "source", record.ProgramVersion);
    nc.Text(NC_GLOBAL, "program_version", record.ProgramVersion);
    nc.Text(NC_GLOBAL, "history", record.CommandLine);
    nc.Text(NC_GLOBAL, "control_file", record.ControlFileName);
    nc.Text(NC_GLOBAL, "control_file_text", record.ControlFileText);
    nc.Text(NC_GLOBAL, "growth",
            table.Count > 1 ? "tabulated (quolantorgrowthtable.txt)" : "vapour models");
    nc.Text(NC_GLOBAL, "drift", p.DriftOn ? "on" : "off");
    if (p.DriftOn) {
        nc.Text(NC_GLOBAL, "comment",
                "The recorded values of every time point are the state at the end of its drift "
                "past the collectors.");
        nc.Double(NC_GLOBAL, "drift_distance_m", p.DriftDistance);
        nc.Double(NC_GLOBAL, "drift_wind_speed_start_m_s", p.WindSpeed.Start);
        nc.Double(NC_GLOBAL, "drift_wind_speed_middle_m_s", p.WindSpeed.Middle);
        nc.Double(NC_GLOBAL, "drift_wind_speed_end_m_s", p.WindSpeed.End);
        nc.Double(NC_GLOBAL, "drift_collector_diameter_mm", p.CylinderDiam);
        nc.Double(NC_GLOBAL, "drift_collector_density_m_2", p.CylinderDensity);
        nc.Double(NC_GLOBAL, "drift_ionization_rate_start_cm_3_s_1", p.DriftIonRate.Start);
        nc.Double(NC_GLOBAL, "drift_ionization_rate_middle_cm_3_s_1", p.DriftIonRate.Middle);
        nc.Double(NC_GLOBAL, "drift_ionization_rate_end_cm_3_s_1", p.DriftIonRate.End);
        nc.Double(NC_GLOBAL, "drift_source_positive_cm_3_s_1", p.SourcePositive.Drift);
        nc.Double(NC_GLOBAL, "drift_source_negative_cm_3_s_1", p.SourceNegative.Drift);
        nc.Double(NC_GLOBAL, "drift_source_neutral_cm_3_s_1", p.SourceNeutral.Drift);
        const RateProfile& rate1 = p.Vapours[FirstVapour].DriftRate;
        const RateProfile& rate2 = p.Vapours[SecondVapour].DriftRate;
        nc.Double(NC_GLOBAL, "drift_vapour1_growth_rate_start_nm_h_1", rate1.Start * 3600);
        nc.Double(NC_GLOBAL, "drift_vapour1_growth_rate_middle_nm_h_1", rate1.Middle * 3600);
        nc.Double(NC_GLOBAL, "drift_vapour1_growth_rate_end_nm_h_1", rate1.End * 3600);
        nc.Double(NC_GLOBAL, "drift_vapour2_growth_rate_start_nm_h_1", rate2.Start * 3600);
        nc.Double(NC_GLOBAL, "drift_vapour2_growth_rate_middle_nm_h_1", rate2.Middle * 3600);
        nc.Double(NC_GLOBAL, "drift_vapour2_growth_rate_end_nm_h_1", rate2.End * 3600);
    }
}

void DescribeRun(NcFile& nc, const RunParameters& p, const ControlText& text,
                 const GrowthTable& table, const Simulation& sim, const ResultSeries& r,
                 const RunRecord& record);

} // namespace

void WriteNetcdfFile(const fs::path& folder, std::string_view fileNumber, const RunParameters& p,
                     const ControlText& text, const GrowthTable& table, const Simulation& sim,
                     const RunRecord& record) {
    ResultFileSet set(folder, nullptr);
    WriteNetcdfInto(set, fileNumber, p, text, table, sim, *DeriveAllResults(p, sim), record);
    set.Commit();
}

void WriteNetcdfInto(ResultFileSet& set, std::string_view fileNumber, const RunParameters& p,
                     const ControlText& text, const GrowthTable& table, const Simulation& sim,
                     const ResultSeries& r, const RunRecord& record) {
    const std::string name = DerivedFileName(fileNumber, ".nc");
    NcFile nc(name);
    DescribeRun(nc, p, text, table, sim, r, record);
    set.Add(name, nc.CloseToImage().Bytes());
}

DatasetRecord DescribeNetcdfDataset(const RunParameters& p, const ControlText& text,
                                    const GrowthTable& table, const Simulation& sim,
                                    const ResultSeries& r, const RunRecord& record) {
    DatasetRecord memory;
    NcFile nc(memory);
    DescribeRun(nc, p, text, table, sim, r, record);
    return memory;
}

namespace {

// Every dimension, variable and attribute of the run's dataset, into a file or into memory.
void DescribeRun(NcFile& nc, const RunParameters& p, const ControlText& text,
                 const GrowthTable& table, const Simulation& sim, const ResultSeries& r,
                 const RunRecord& record) {

    const SectionGrid& g = sim.Grid;
    const Records& rec = sim.Rec;
    const CoefficientTables& coefs = sim.Coefs;
    const int n = g.SectCount;
    const int points = p.IntervalCount + 1;
    const int intervals = p.IntervalCount;
    const auto sections = static_cast<std::size_t>(n);
    const auto timePoints = static_cast<std::size_t>(points);

    {
        WriteGlobals(nc, p, table, record);

        const int dTime = nc.Dim("time", timePoints);
        const int dDiam = nc.Dim("diameter", sections);
        const int dBounds = nc.Dim("nv", 2);
        const int dInterval = nc.Dim("interval", static_cast<std::size_t>(intervals));
        const int dFrac = nc.Dim("fraction", static_cast<std::size_t>(r.FractionCount));
        const int dSpectrum = nc.Dim("spectrum_diameter", SpectrumFractions);
        const int dLine = nc.Dim("control_line", ControlLineTotal);

        // Coordinates
        const double recordSeconds = p.RecordInterval * SecondsPerMinute;
        std::vector<double> v(timePoints);
        for (int j = 0; j < points; ++j) {
            v[static_cast<std::size_t>(j)] = j * recordSeconds;
        }
        int var = nc.Var("time", NC_DOUBLE, {dTime}, "s", "time from the start of the event");
        nc.Text(var, "axis", "T");
        nc.Text(var, "comment",
                "a simulated event has no calendar date: seconds from its start, not a date");
        nc.Put(var, v);

        std::vector<double> centre(sections), bounds(2 * sections), mobility(sections);
        for (int k = 1; k <= n; ++k) {
            const auto i = static_cast<std::size_t>(k - 1);
            centre[i] = p.DiamMin + (k - 0.5) * g.SectWidth;
            bounds[2 * i] = p.DiamMin + (k - 1) * g.SectWidth;
            bounds[2 * i + 1] = p.DiamMin + k * g.SectWidth;
            mobility[i] = DiameterToMobility(centre[i], RunAir(p), p.ClusterDensity);
        }
        var = nc.Var("diameter", NC_DOUBLE, {dDiam}, "nm", "particle diameter, section centre");
        nc.Text(var, "bounds", "diameter_bnds");
        nc.Put(var, centre);
        var = nc.Var("diameter_bnds", NC_DOUBLE, {dDiam, dBounds}, "nm",
                     "particle diameter, section bounds");
        nc.Put(var, bounds);
        var = nc.Var("mobility", NC_DOUBLE, {dDiam}, "cm2 V-1 s-1",
                     "electrical mobility of a singly charged particle at the section centre");
        nc.Put(var, mobility);

        std::vector<double> mid(static_cast<std::size_t>(intervals)),
            midBounds(2 * static_cast<std::size_t>(intervals));
        for (int s = 1; s <= intervals; ++s) {
            const auto i = static_cast<std::size_t>(s - 1);
            midBounds[2 * i] = (s - 1) * recordSeconds;
            midBounds[2 * i + 1] = s * recordSeconds;
            mid[i] = (s - 0.5) * recordSeconds;
        }
        var = nc.Var("interval", NC_DOUBLE, {dInterval}, "s",
                     "middle of the interval between two recorded time points");
        nc.Text(var, "bounds", "interval_bnds");
        nc.Put(var, mid);
        var = nc.Var("interval_bnds", NC_DOUBLE, {dInterval, dBounds}, "s",
                     "interval between two recorded time points");
        nc.Put(var, midBounds);

        // The distributions, per section and as dN/dlog10(Dp)
        const std::string after = p.DriftOn ? ", at the end of the drift" : "";
        std::vector<float> dist(timePoints * sections), perDecade(timePoints * sections);
        // The decades each section spans, once a section; a section whose lower bound is not
        // above zero has the fill value as its dN/dlog10(Dp).
        std::vector<double> decades(sections);
        std::vector<char> spansDecades(sections);
        for (std::size_t k = 0; k < sections; ++k) {
            const double lo = bounds[2 * k];
            const double hi = bounds[2 * k + 1];
            spansDecades[k] = lo > 0;
            decades[k] = lo > 0 ? std::log10(hi / lo) : 0;
        }
        for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
            const SectionIntervalTable& table2 = Distribution(rec, c);
            for (int j = 0; j < points; ++j) {
                const float* column = table2.Column(j);
                for (int k = 1; k <= n; ++k) {
                    const auto i =
                        static_cast<std::size_t>(j) * sections + static_cast<std::size_t>(k - 1);
                    const auto section = static_cast<std::size_t>(k - 1);
                    dist[i] = column[k];
                    perDecade[i] = spansDecades[section]
                                       ? static_cast<float>(column[k] / decades[section])
                                       : FloatFill;
                }
            }
            const std::string word = ChargeWord[c];
            var = nc.Var(("concentration_" + word).c_str(), NC_FLOAT, {dTime, dDiam}, "cm-3",
                         "concentration of " + word + " particles in the size section" + after);
            nc.Text(var, "coordinates", "mobility");
            nc.Put(var, dist);
            var = nc.Var(("dndlogdp_" + word).c_str(), NC_FLOAT, {dTime, dDiam}, "cm-3",
                         "size distribution dN/dlog10(Dp) of " + word + " particles" + after);
            nc.Text(var, "coordinates", "mobility");
            nc.FillFloat(var);
            nc.Put(var, perDecade);
        }

        // Small ions and the background aerosol
        std::vector<double> series(timePoints);
        auto perPoint = [&](auto value) {
            for (int j = 0; j < points; ++j) {
                series[static_cast<std::size_t>(j)] = value(j);
            }
            return series;
        };
        var = nc.Var("ion_positive", NC_DOUBLE, {dTime}, "cm-3",
                     "concentration of positive small ions" + after);
        nc.Put(var, perPoint([&](int j) { return rec.IonPosByInterval[j]; }));
        var = nc.Var("ion_negative", NC_DOUBLE, {dTime}, "cm-3",
                     "concentration of negative small ions" + after);
        nc.Put(var, perPoint([&](int j) { return rec.IonNegByInterval[j]; }));
        var = nc.Var("background_net_charge", NC_FLOAT, {dTime}, "cm-3",
                     "net charge carried by the background aerosol, elementary charges per "
                     "volume of air" +
                         after);
        nc.Put(var, std::vector<float>(rec.BgChargeByInterval.begin(),
                                       rec.BgChargeByInterval.begin() + points));
        var = nc.Var("background_diameter", NC_DOUBLE, {dTime}, "nm",
                     "diameter of the background aerosol particles");
        nc.Put(var, perPoint([&](int j) { return coefs.BgDiamProfile[j]; }));
        var = nc.Var("background_concentration", NC_DOUBLE, {dTime}, "cm-3",
                     "concentration of the background aerosol particles",
                     "number_concentration_of_ambient_aerosol_particles_in_air");
        nc.Put(var, perPoint([&](int j) { return coefs.BgConcProfile[j]; }));
        var = nc.Var("background_charge_per_particle", NC_DOUBLE, {dTime}, "1",
                     "net charge per background aerosol particle, elementary charges" + after);
        nc.FillDouble(var);
        nc.Put(var, perPoint([&](int j) {
                   const double conc = coefs.BgConcProfile[j];
                   return conc != 0 ? rec.BgChargeByInterval[j] / conc : DoubleFill;
               }));

        // The cluster sources times the pulse profile
        auto pulse = [&](int j) {
            const auto step =
                static_cast<std::size_t>(j) * static_cast<std::size_t>(p.StepsPerInterval);
            if (step >= coefs.PulseProfile.size()) {
                throw Fault("cannot write " + nc.Name() + ": no pulse profile at step " +
                            std::to_string(step));
            }
            return coefs.PulseProfile[step];
        };
        const double mainSource[3] = {p.SourcePositive.Main, p.SourceNegative.Main,
                                      p.SourceNeutral.Main};
        const double driftSource[3] = {p.SourcePositive.Drift, p.SourceNegative.Drift,
                                       p.SourceNeutral.Drift};
        for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
            const std::string word = ChargeWord[c];
            var = nc.Var(("source_" + word).c_str(), NC_DOUBLE, {dTime}, "cm-3 s-1",
                         "rate of new " + word + " clusters entering the first section");
            nc.Put(var, perPoint([&](int j) { return mainSource[c] * pulse(j); }));
            if (p.DriftOn) {
                var = nc.Var(("drift_source_" + word).c_str(), NC_DOUBLE, {dTime}, "cm-3 s-1",
                             "rate of new " + word +
                                 " clusters entering the first section during the drift");
                nc.Put(var, perPoint([&](int j) { return driftSource[c] * pulse(j); }));
            }
        }

        // Totals, mean diameters and polarity indices
        const std::string range = RangeWords(p);
        for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
            const std::string word = ChargeWord[c];
            var = nc.Var(("total_" + word).c_str(), NC_FLOAT, {dTime}, "cm-3",
                         "concentration of " + word + " particles, all sizes" + after);
            nc.Put(var, Filled(r.TotalAll[c], points));
            var = nc.Var(("total_in_range_" + word).c_str(), NC_FLOAT, {dTime}, "cm-3",
                         "concentration of " + word + " particles " + range + after);
            nc.Put(var, Filled(r.TotalWin[c], points));
            var = nc.Var(("mean_diameter_" + word).c_str(), NC_FLOAT, {dTime}, "nm",
                         "mean diameter of " + word + " particles, all sizes" + after);
            nc.FillFloat(var);
            nc.Put(var, Filled(r.MeanAll[c], points));
            var = nc.Var(("mean_diameter_in_range_" + word).c_str(), NC_FLOAT, {dTime}, "nm",
                         "mean diameter of " + word + " particles " + range + after);
            nc.FillFloat(var);
            nc.Put(var, Filled(r.MeanWin[c], points));
        }
        var = nc.Var("polarity_index", NC_FLOAT, {dTime}, "1",
                     "polarity index 10 N+/(N+ + N-), all sizes" + after);
        nc.FillFloat(var);
        nc.Put(var, Filled(r.PolarityAll, points));
        var = nc.Var("polarity_index_in_range", NC_FLOAT, {dTime}, "1",
                     "polarity index 10 N+/(N+ + N-) " + range + after);
        nc.FillFloat(var);
        nc.Put(var, Filled(r.PolarityWin, points));

        // Growth rates per section and interval, evaluated at the upper section edge: the
        // tables the evolution and the drift read
        const auto cells = static_cast<std::size_t>(intervals) * sections;
        for (const bool drift : {false, true}) {
            if (drift && !p.DriftOn) {
                break;
            }
            const SectionIntervalTable& charged =
                drift ? coefs.DriftGrowthCharged() : coefs.GrowthChargedTab;
            const SectionIntervalTable& neutral =
                drift ? coefs.DriftGrowthNeutral() : coefs.GrowthNeutralTab;
            std::vector<float> grCharged(cells), grNeutral(cells);
            for (int s = 1; s <= intervals; ++s) {
                for (int k = 1; k <= n; ++k) {
                    const auto i = static_cast<std::size_t>(s - 1) * sections +
                                   static_cast<std::size_t>(k - 1);
                    grCharged[i] =
                        static_cast<float>(charged.At(k, s) * g.SectWidth * SecondsPerHour);
                    grNeutral[i] =
                        static_cast<float>(neutral.At(k, s) * g.SectWidth * SecondsPerHour);
                }
            }
            const std::string prefix = drift ? "drift_" : "";
            const std::string phase = drift ? " during the drift" : "";
            var = nc.Var(
                (prefix + "growth_rate_charged").c_str(), NC_FLOAT, {dInterval, dDiam}, "nm h-1",
                "growth rate of a charged particle at the upper edge of the section" + phase);
            nc.Text(var, "coordinates", "mobility");
            nc.Put(var, grCharged);
            var = nc.Var(
                (prefix + "growth_rate_neutral").c_str(), NC_FLOAT, {dInterval, dDiam}, "nm h-1",
                "growth rate of a neutral particle at the upper edge of the section" + phase);
            nc.Text(var, "coordinates", "mobility");
            nc.Put(var, grNeutral);
        }

        if (p.DriftOn) {
            var = nc.Var("wind_speed", NC_DOUBLE, {dTime}, "m s-1",
                         "wind speed of the drift before the time point", "wind_speed");
            nc.Put(var, perPoint([&](int j) { return coefs.WindProfile[j]; }));
            var = nc.Var("drift_duration", NC_DOUBLE, {dTime}, "s",
                         "duration of the drift before the time point");
            nc.Put(var, perPoint([&](int j) { return coefs.DelaySteps[j] * p.StepSeconds; }));
        }

        // The output size fractions of the T and D files, raw contents
        const auto fractions = static_cast<std::size_t>(r.FractionCount);
        std::vector<double> fMid(fractions), fBounds(2 * fractions);
        for (int k = 1; k <= r.FractionCount; ++k) {
            const auto i = static_cast<std::size_t>(k - 1);
            fMid[i] = r.FracMidDiam[k];
            fBounds[2 * i] = r.FracBoundDiam[k - 1];
            fBounds[2 * i + 1] = r.FracBoundDiam[k];
        }
        var = nc.Var("fraction_diameter", NC_DOUBLE, {dFrac}, "nm",
                     "mid diameter of the output size fraction");
        nc.Text(var, "bounds", "fraction_diameter_bnds");
        nc.Put(var, fMid);
        var = nc.Var("fraction_diameter_bnds", NC_DOUBLE, {dFrac, dBounds}, "nm",
                     "diameter bounds of the output size fraction");
        nc.Put(var, fBounds);
        std::string fractionCoordinates = "fraction_diameter";
        if (!DiameterLayout(p.RangeKind)) {
            for (int k = 1; k <= r.FractionCount; ++k) {
                const auto i = static_cast<std::size_t>(k - 1);
                fMid[i] = r.FracMidMob[k];
                fBounds[2 * i] = r.FracBoundMob[k - 1];
                fBounds[2 * i + 1] = r.FracBoundMob[k];
            }
            var = nc.Var("fraction_mobility", NC_DOUBLE, {dFrac}, "cm2 V-1 s-1",
                         "mid mobility of the output size fraction");
            nc.Text(var, "bounds", "fraction_mobility_bnds");
            nc.Put(var, fMid);
            var = nc.Var("fraction_mobility_bnds", NC_DOUBLE, {dFrac, dBounds}, "cm2 V-1 s-1",
                         "mobility bounds of the output size fraction");
            nc.Put(var, fBounds);
            fractionCoordinates += " fraction_mobility";
        }
        std::vector<float> content(timePoints * fractions);
        for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
            for (int j = 0; j < points; ++j) {
                for (int k = 1; k <= r.FractionCount; ++k) {
                    content[static_cast<std::size_t>(j) * fractions +
                            static_cast<std::size_t>(k - 1)] = r.FracContent[c].At(k, j);
                }
            }
            const std::string word = ChargeWord[c];
            var = nc.Var(("fraction_" + word).c_str(), NC_FLOAT, {dTime, dFrac}, "cm-3",
                         "concentration of " + word + " particles in the output size fraction" +
                             after);
            nc.Text(var, "coordinates", fractionCoordinates);
            nc.Put(var, content);
        }

        // The spectrum of the P file, per decade of diameter, small ions included
        std::vector<double> sMid(SpectrumFractions), sBounds(2 * SpectrumFractions);
        for (int k = 1; k <= SpectrumFractions; ++k) {
            const auto i = static_cast<std::size_t>(k - 1);
            sMid[i] = r.SpectrumMid[k];
            sBounds[2 * i] = r.SpectrumBound[k - 1];
            sBounds[2 * i + 1] = r.SpectrumBound[k];
        }
        var = nc.Var("spectrum_diameter", NC_DOUBLE, {dSpectrum}, "nm",
                     "mid diameter of the spectrum fraction");
        nc.Text(var, "bounds", "spectrum_diameter_bnds");
        nc.Put(var, sMid);
        var = nc.Var("spectrum_diameter_bnds", NC_DOUBLE, {dSpectrum, dBounds}, "nm",
                     "diameter bounds of the spectrum fraction");
        nc.Put(var, sBounds);
        std::vector<double> spectrum(timePoints * SpectrumFractions);
        for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
            for (int j = 0; j < points; ++j) {
                for (int k = 1; k <= SpectrumFractions; ++k) {
                    spectrum[static_cast<std::size_t>(j) * SpectrumFractions +
                             static_cast<std::size_t>(k - 1)] =
                        r.SpectrumContent[c].At(k, j) / r.DecadeWidth;
                }
            }
            const std::string word = ChargeWord[c];
            var = nc.Var(("spectrum_" + word).c_str(), NC_DOUBLE, {dTime, dSpectrum}, "cm-3",
                         "dN/dlog10(Dp) of " + word +
                             (c == NeutralCharge ? " particles" : " particles and small ions") +
                             " on the spectrum grid" + after);
            nc.Put(var, spectrum);
        }

        // The control values under their labels and line numbers, as global attributes and as
        // variables along the control lines.
        std::vector<int> lines;
        std::vector<std::string> labels, values;
        for (int i = 1; i <= ControlLineTotal; ++i) {
            nc.Text(NC_GLOBAL,
                    ControlAttributeName(i, text.Labels[static_cast<std::size_t>(i)]).c_str(),
                    text.Values[static_cast<std::size_t>(i)]);
            lines.push_back(i);
            labels.push_back(text.Labels[static_cast<std::size_t>(i)]);
            values.push_back(text.Values[static_cast<std::size_t>(i)]);
        }
        var = nc.Var("control_line", NC_INT, {dLine}, nullptr, "control file value line");
        nc.Put(var, lines);
        var = nc.Var("control_label", NC_STRING, {dLine}, nullptr, "label of the control line");
        nc.Put(var, labels);
        var = nc.Var("control_value", NC_STRING, {dLine}, nullptr, "value of the control line");
        nc.Put(var, values);

        if (table.Count > 1) {
            const auto rows = static_cast<std::size_t>(table.Count);
            const int dRow = nc.Dim("growth_table_row", rows);
            std::vector<double> d(rows), gr(rows);
            for (std::size_t i = 0; i < rows; ++i) {
                d[i] = table.Rows[i + 1].Diameter;
                gr[i] = table.Rows[i + 1].GrowthRate * SecondsPerHour;
            }
            var = nc.Var("growth_table_diameter", NC_DOUBLE, {dRow}, "nm",
                         "diameter of a growth table row");
            nc.Put(var, d);
            var = nc.Var("growth_table_rate", NC_DOUBLE, {dRow}, "nm h-1",
                         "growth rate of a growth table row");
            nc.Put(var, gr);
        }
    }
}

} // namespace

} // namespace quolantor
