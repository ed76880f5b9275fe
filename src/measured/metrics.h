// How far the model's view lies from the measurement, and the analysis users run on size
// spectra (apparent growth and formation rates), done with the same code on both.
#pragma once

#include "measured/measurement.h"
#include "measured/model_run.h"

#include <string>
#include <string_view>
#include <vector>

namespace quolantor::measured {

// A size class lo..hi in nm; a bin belongs to it when its centre lies in lo <= d < hi.
struct SizeClass {
    std::string Name; // as the user wrote it, "1.5-3"
    double LoNm = 0;
    double HiNm = 0;
};

// "1.5-3,3-7,7-20"; throws MeasurementError naming the class that is wrong.
std::vector<SizeClass> ParseSizeClasses(std::string_view text);

// log10(model) - log10(measured) over the cells where the measurement is present and both are
// at least the floor (cm^-3).
struct Log10Comparison {
    long Points = 0;
    double Bias = 0;        // mean difference, NaN without points
    double Rmse = 0;        // root mean square difference, NaN without points
    double Correlation = 0; // Pearson correlation of the two log10 values, NaN below 2 points
};

// Accumulates cells one by one, so that any set of cells can be compared.
class Log10Accumulator {
  public:
    void Add(double model, double measured, double floor);
    Log10Comparison Result() const;

  private:
    long n_ = 0;
    double sumX_ = 0, sumY_ = 0, sumXX_ = 0, sumYY_ = 0, sumXY_ = 0, sumD_ = 0, sumDD_ = 0;
};

// Number concentration (cm^-3) in a size class at each time: each bin's dN/dlog10(Dp) times the
// part of its log10 width inside the class. NaN at a time where an overlapping bin is missing.
std::vector<double> ClassConcentration(const std::vector<double>& values, std::size_t times,
                                       const DiameterBins& bins, const SizeClass& c);

// Apparent growth rate (nm/h) by the maximum-concentration method: the time of the peak of each
// bin of the class (refined by a parabola through log10 of the peak and its two neighbours), then
// a least-squares line of the bin diameter against that time. Bins whose peak lies at the first
// or last present time, or is below the floor, are left out; NaN with fewer than two peaks.
double MaximumConcentrationGrowthRate(const std::vector<double>& values,
                                      const std::vector<double>& hours, const DiameterBins& bins,
                                      const SizeClass& c, double floor);

// Apparent formation rate (cm^-3 s^-1) at the lower edge of the class, averaged over the times
// where the class concentration is known: from the balance of the class's number,
// J = dN/dt + CoagS N + (GR / width) N, with GR the apparent growth rate (nm/h), the class
// width in nm and coagSink (1/s) at each time. NaN when GR is.
double FormationRate(const std::vector<double>& classNumber, const std::vector<double>& seconds,
                     const std::vector<double>& coagSink, double growthNmPerHour,
                     const SizeClass& c);

// The model's own growth rate (nm/h) over a class: the mean over the sections whose centre lies
// in the class and over the intervals whose middle lies in the model times from..to (s); the
// charged particles' rate for ions, the neutral particles' for particles.
double ModelGrowthRate(const ModelRun& run, Quantity q, const SizeClass& c, double fromSeconds,
                       double toSeconds);

// The model's own flux (cm^-3 s^-1) of the quantity's particles across the class's lower edge,
// growth rate times number per nm of the section holding the edge, averaged over the recorded
// time points in from..to (s).
double ModelFormationRate(const ModelRun& run, Quantity q, const SizeClass& c, double fromSeconds,
                          double toSeconds);

struct MetricRow {
    std::string QuantityName;
    std::string SizeClassName; // a class, or "all"
    Log10Comparison Cells;
    // NaN where not computed (the rows "all").
    double GrowthRateMeasured = 0;      // nm/h, maximum-concentration method
    double GrowthRateModelApparent = 0; // nm/h, the same method on the model's view
    double GrowthRateModel = 0;         // nm/h, the model's own
    double FormationRateMeasured = 0;   // cm^-3 s^-1, number balance
    double FormationRateModelApparent = 0;
    double FormationRateModel = 0; // cm^-3 s^-1, the model's own flux
};

// Everything the comparison computes for one measured quantity.
struct QuantityComparison {
    Quantity What = Quantity::Particles;
    std::vector<double> Measured; // dN/dlog10(Dp), time-major, NaN missing
    std::vector<double> Model;    // the model's view, NaN outside the simulated interval
    std::vector<std::vector<double>> ClassMeasured; // per class, cm^-3 at each time
    std::vector<std::vector<double>> ClassModel;
    std::vector<MetricRow> Rows; // one per class, then "all"
};

struct ComparisonOptions {
    std::vector<Quantity> Quantities; // none: every quantity of the measurement
    std::vector<SizeClass> Classes;
    double Floor = 1;             // cm^-3
    double EventStartSeconds = 0; // on the measurement's time axis
};

struct Comparison {
    std::vector<QuantityComparison> Quantities;
    std::vector<double> Hours; // the measured times, hours from the event start
    MetricRow Overall;         // every compared cell of every quantity ("all", "all")
};

// The comparison of the model run with the measurement; throws MeasurementError for a quantity
// the measurement lacks.
Comparison Compare(const ModelRun& run, const Measurement& m, const ComparisonOptions& o);

// metrics.csv: the header and one line a row, and the overall row when there are several
// quantities.
std::string MetricsCsv(const Comparison& c);

} // namespace quolantor::measured
