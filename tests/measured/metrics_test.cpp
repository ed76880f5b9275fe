#include "measured/metrics.h"

#include "measured/instrument_view.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quolantor::measured {
namespace {

Log10Comparison Compared(const std::vector<double>& model, const std::vector<double>& measured,
                         double floor = 1) {
    Log10Accumulator a;
    for (std::size_t i = 0; i < model.size(); ++i) {
        a.Add(model[i], measured[i], floor);
    }
    return a.Result();
}

TEST(Log10Metrics, BiasRmseAndCorrelationByHand) {
    // The same values: no bias, no scatter, a perfect correlation.
    const Log10Comparison same = Compared({5, 50, 500}, {5, 50, 500});
    EXPECT_EQ(same.Points, 3);
    EXPECT_NEAR(same.Bias, 0, 1e-15);
    EXPECT_NEAR(same.Rmse, 0, 1e-15);
    EXPECT_NEAR(same.Correlation, 1, 1e-12);
    // The measurement doubled: every difference is -log10(2).
    const Log10Comparison doubled = Compared({5, 50, 500}, {10, 100, 1000});
    EXPECT_NEAR(doubled.Bias, -std::log10(2.0), 1e-15);
    EXPECT_NEAR(doubled.Rmse, std::log10(2.0), 1e-15);
    // Differences 0 and 2 (10 against 10, 1000 against 10): bias 1, rmse sqrt((0 + 4) / 2).
    // The measured log10 values do not vary: no correlation.
    const Log10Comparison spread = Compared({10, 1000}, {10, 10});
    EXPECT_NEAR(spread.Bias, 1, 1e-15);
    EXPECT_NEAR(spread.Rmse, std::sqrt(2.0), 1e-15);
    EXPECT_TRUE(std::isnan(spread.Correlation));
    // Cells below the floor on either side, missing, zero or negative are not compared.
    const Log10Comparison floor =
        Compared({0.5, 10, NAN, 10, 100, -1}, {10, 0.5, 10, NAN, 100, 10});
    EXPECT_EQ(floor.Points, 1);
    EXPECT_TRUE(std::isnan(Compared({}, {}).Bias));
}

TEST(SizeClasses, ParsedAndRefused) {
    const std::vector<SizeClass> c = ParseSizeClasses("1.5-3,3-7,7-20");
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].Name, "1.5-3");
    EXPECT_EQ(c[0].LoNm, 1.5);
    EXPECT_EQ(c[2].HiNm, 20);
    for (const char* bad : {"", "3", "3-", "-3", "3-1.5", "0-3", "1.5-3,", "a-b", "1-2-3"}) {
        EXPECT_THROW(ParseSizeClasses(bad), MeasurementError) << bad;
    }
}

DiameterBins LogBins(double lo, double hi, int n) {
    DiameterBins b;
    for (int i = 0; i < n; ++i) {
        b.Lo.push_back(lo * std::pow(hi / lo, static_cast<double>(i) / n));
        b.Hi.push_back(lo * std::pow(hi / lo, static_cast<double>(i + 1) / n));
        b.Centre.push_back(std::sqrt(b.Lo.back() * b.Hi.back()));
    }
    return b;
}

TEST(ClassNumber, LogWidthInsideTheClass) {
    // dN/dlog10(Dp) = 100 on 1..10 nm; the class 1..sqrt(10) holds half a decade, 50 cm-3;
    // a missing cell overlapping the class makes that time unknown.
    const DiameterBins bins = LogBins(1, 10, 4);
    const std::vector<double> values = {100, 100, 100, 100, 100, NAN, 100, 100};
    const std::vector<double> n =
        ClassConcentration(values, 2, bins, {"1-3.16", 1, std::sqrt(10.0)});
    EXPECT_NEAR(n[0], 50, 1e-12);
    EXPECT_TRUE(std::isnan(n[1]));
}

TEST(ApparentGrowth, MaximumConcentrationFindsTheGrowthRate) {
    // A log-normal peak in time, each bin's peak at d / (3 nm/h) hours, recorded every 10
    // minutes: the peaks' line has the slope 3 nm/h. Log10 of a Gaussian is a parabola, so
    // the three-point vertex is exact.
    const DiameterBins bins = LogBins(1.5, 20, 16);
    std::vector<double> hours;
    for (int t = 0; t <= 60; ++t) {
        hours.push_back(t / 6.0);
    }
    std::vector<double> values(hours.size() * bins.Count());
    for (std::size_t t = 0; t < hours.size(); ++t) {
        for (std::size_t i = 0; i < bins.Count(); ++i) {
            const double peak = bins.Centre[i] / 3;
            values[t * bins.Count() + i] = 1000 * std::exp(-std::pow(hours[t] - peak, 2) / 0.5);
        }
    }
    for (const SizeClass& c : ParseSizeClasses("1.5-3,3-7,7-20")) {
        EXPECT_NEAR(MaximumConcentrationGrowthRate(values, hours, bins, c, 1), 3, 1e-9) << c.Name;
    }
    // A peak at the end of the record is no peak: the class 7-20 loses the bins that peak
    // after 10 h (above 30 nm none; cut the record at 4 h, and only bins peaking inside stay).
    std::vector<double> shortHours(hours.begin(), hours.begin() + 25);
    std::vector<double> shortValues(values.begin(),
                                    values.begin() + static_cast<long>(25 * bins.Count()));
    EXPECT_TRUE(std::isnan(
        MaximumConcentrationGrowthRate(shortValues, shortHours, bins, {"15-20", 15, 20}, 1)));
}

TEST(ApparentFormation, NumberBalanceByHand) {
    const SizeClass c{"3-7", 3, 7};
    const std::vector<double> seconds = {0, 100, 200, 300};
    // Constant N = 400 cm-3, GR 3.6 nm/h = 0.001 nm/s over a 4 nm class: growth out of the
    // class 400 * 0.001 / 4 = 0.1; with a sink of 1e-3 /s another 0.4: J = 0.5 cm-3 s-1.
    EXPECT_NEAR(FormationRate({400, 400, 400, 400}, seconds, {1e-3, 1e-3, 1e-3, 1e-3}, 3.6, c), 0.5,
                1e-12);
    // N rising by 1 cm-3 each 100 s without sink or growth: dN/dt = 0.01.
    EXPECT_NEAR(FormationRate({1, 2, 3, 4}, seconds, {0, 0, 0, 0}, 0, c), 0.01, 1e-12);
    // Unknown times are left out; no growth rate, no formation rate.
    EXPECT_NEAR(FormationRate({1, NAN, 3, 4}, seconds, {0, 0, 0, NAN}, 0, c), 0.01, 1e-12);
    EXPECT_TRUE(std::isnan(FormationRate({1, 2, 3, 4}, seconds, {0, 0, 0, 0}, NAN, c)));
}

// A run of one section per nm from 1 to 21 nm, time points every 600 s for 2 hours, growing
// at 2 nm/h (charged) and 3 nm/h (neutral).
ModelRun SteadyRun() {
    ModelRun r;
    for (int j = 0; j <= 12; ++j) {
        r.TimeSeconds.push_back(600.0 * j);
    }
    for (int k = 0; k < 20; ++k) {
        r.SectionLo.push_back(1 + k);
        r.SectionHi.push_back(2 + k);
    }
    for (auto& c : r.Concentration) {
        c.assign(13 * 20, 10);
    }
    r.IonPos = r.IonNeg = std::vector<double>(13, 0);
    r.BgDiameter = std::vector<double>(13, 100);
    r.BgConcentration = std::vector<double>(13, 1000);
    r.GrowthCharged.assign(12 * 20, 2);
    r.GrowthNeutral.assign(12 * 20, 3);
    r.Coagulation = {288.15, 1000, 1.5, 0, 0};
    return r;
}

TEST(ModelRates, OwnGrowthRateAndFluxAcrossTheLowerEdge) {
    const ModelRun run = SteadyRun();
    const SizeClass c{"3-7", 3, 7};
    EXPECT_EQ(ModelGrowthRate(run, Quantity::Particles, c, 0, 7200), 3);
    EXPECT_EQ(ModelGrowthRate(run, Quantity::NegIons, c, 0, 7200), 2);
    // Flux = sum over charge states of GR (nm/s) * N / (1 nm): (2 * 20 + 3 * 10) / 3600.
    EXPECT_NEAR(ModelFormationRate(run, Quantity::Particles, c, 0, 7200), 70 / 3600.0, 1e-15);
    EXPECT_NEAR(ModelFormationRate(run, Quantity::PosIons, c, 0, 7200), 20 / 3600.0, 1e-15);
    // The sink grows with the background concentration and shrinks with the diameter.
    EXPECT_GT(CoagulationSink(run, 2, 0), CoagulationSink(run, 10, 0));
    ModelRun doubled = run;
    doubled.BgConcentration[0] = 2000;
    EXPECT_NEAR(CoagulationSink(doubled, 2, 0), 2 * CoagulationSink(run, 2, 0), 1e-18);
}

TEST(Comparison, RowsForEachClassAndAll) {
    const ModelRun run = SteadyRun();
    Measurement m;
    m.File = "m";
    m.Bins = LogBins(1.5, 20, 8);
    for (int t = 0; t < 6; ++t) {
        m.Time.Seconds.push_back(1000.0 + 1800 * t); // the last outside the run
    }
    ComparisonOptions o;
    o.Classes = ParseSizeClasses("1.5-3,3-7,7-20");
    o.EventStartSeconds = 1000;
    MeasuredSpectrum s;
    s.What = Quantity::Particles;
    s.Values = ModelView(run, Quantity::Particles, m.Time.Seconds, o.EventStartSeconds, m.Bins);
    for (double& v : s.Values) {
        v = std::isnan(v) ? 77 : 2 * v;
    }
    m.Spectra.push_back(s);
    const Comparison c = Compare(run, m, o);
    ASSERT_EQ(c.Quantities.size(), 1u);
    const std::vector<MetricRow>& rows = c.Quantities[0].Rows;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].SizeClassName, "all");
    // Five times inside the run (0 to 7200 s), eight bins.
    EXPECT_EQ(rows[3].Cells.Points, 40);
    EXPECT_NEAR(rows[3].Cells.Bias, -std::log10(2.0), 1e-12);
    EXPECT_EQ(rows[0].Cells.Points + rows[1].Cells.Points + rows[2].Cells.Points, 40);
    const std::string csv = MetricsCsv(c);
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "quantity,size_class,points,log10_bias,log10_rmse,correlation,"
              "growth_rate_measured_nm_per_h,growth_rate_model_apparent_nm_per_h,"
              "growth_rate_model_nm_per_h,formation_rate_measured_per_cm3_s,"
              "formation_rate_model_apparent_per_cm3_s,formation_rate_model_per_cm3_s");
    EXPECT_NE(csv.find("\nparticles,all,40,-0.301029996,0.301029996,"), std::string::npos);

    o.Quantities = {Quantity::NegIons};
    EXPECT_THROW(Compare(run, m, o), MeasurementError);
    o.Quantities = {};
    o.EventStartSeconds = 1e6;
    EXPECT_THROW(Compare(run, m, o), MeasurementError);
}

} // namespace
} // namespace quolantor::measured
