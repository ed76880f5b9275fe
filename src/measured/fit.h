// Fitting control values to a measured event: the misfit of a set of values is the log10 rmse
// of the comparison of their run (in this process) with the measurement, minimised by NLopt
// from the base values and from starts spread over the bounds.
#pragma once

#include "input/control_edit.h"
#include "input/parameters.h"
#include "measured/measurement.h"
#include "measured/metrics.h"
#include "measured/readers.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quolantor::measured {

// Which members of a pair line a fitted value replaces.
enum class PairMember { Whole, Main, Drift };

struct FitParameter {
    std::string Name; // as the user named it
    int Line = 0;     // control line 1..98
    PairMember Member = PairMember::Whole;
    double Lo = 0, Hi = 0;
    bool LogScale = false; // both bounds positive and more than a factor of 10 apart
    double Base = 0;       // the base file's value, clamped into the bounds
};

// The base control file and what every run shares.
struct FitBase {
    std::string Name;   // the control file's path, for messages
    std::string Bytes;  // the file as read
    std::string Folder; // where its growth table is looked for
    ControlLayout Layout;
    ControlText Text;
};

FitBase ReadFitBase(const std::string& path);
// The same from a control file's bytes, named `name` in the messages, its growth table in
// folder.
FitBase FitBaseOfText(std::string bytes, const std::string& name, const std::string& folder);

// "KEY=LO:HI" with KEY a parameter key, a label of the base file or Lnn, and ".main" or
// ".drift" for one member of a pair; throws MeasurementError saying what is wrong.
FitParameter ParseFitParameter(std::string_view term, const FitBase& base);

// The value text of the parameter's line with the fitted value in it.
std::string FittedValueText(const FitParameter& f, double value, const FitBase& base);

// The base file's bytes with only the fitted value texts changed.
std::string FittedControlText(const FitBase& base, const std::vector<FitParameter>& fit,
                              const std::vector<double>& values);

// The position of a value in the search's unit cube and back (log or linear in the bounds).
double ToUnit(const FitParameter& f, double value);
double FromUnit(const FitParameter& f, double unit);

// A run's misfit and how it ended ("ok", or why it is a bad point).
struct MisfitResult {
    double Misfit = 0;
    std::string Status = "ok";
    long Points = 0; // the cells compared
};

// The misfit given to a run the model refuses or that fails (log10 units: a factor 1e10).
inline constexpr double BadPointMisfit = 10;

// Runs the control text in this process and compares it with the measurement: the log10 rmse
// over every compared cell of the chosen quantities. A refused or failed run is a bad point.
MisfitResult RunMisfit(const std::string& controlText, const FitBase& base, const Measurement& m,
                       const ComparisonOptions& options, int threads);

// What a fit works on: the base, the fitted parameters ("KEY=LO:HI" terms), the measurement
// and how the model is compared with it.
struct FitProblem {
    FitBase Base;
    std::vector<FitParameter> Parameters;
    Measurement Measured;
    ComparisonOptions Comparison;
};

// Reads the measurement and parses the terms and the comparison's options (size classes, the
// floor in cm-3, the event start as an ISO time or hours); throws MeasurementError.
FitProblem MakeFitProblem(FitBase base, const std::vector<std::string>& terms,
                          const std::string& measuredFile, const ReadOptions& read,
                          const std::string& classes, double floor, const std::string& eventStart);

struct FitOptions {
    std::string Algorithm = "bobyqa"; // bobyqa, neldermead, sbplx, crs2
    int Starts = 1;
    int MaxRuns = 200;
    int Threads = 1;      // starts side by side; a single start gives its runs these threads
    unsigned Seed = 2026; // the Latin hypercube of the extra starts
};

struct FitRun {
    int Number = 0; // 1, 2, ... in the order they finished
    int Start = 0;  // 1 is the base values
    std::vector<double> Values;
    MisfitResult Result;
};

struct FitOutcome {
    std::vector<FitRun> Runs;
    std::vector<double> Best;
    double BestMisfit = 0;
    bool Stopped = false; // by the stop flag
};

// The first start is the base values; the others are a Latin hypercube over the bounds with a
// fixed seed. Each run is reported as it finishes; the search ends at MaxRuns, at
// convergence, or when `stop` is set (the best so far is kept).
FitOutcome Fit(const FitBase& base, const std::vector<FitParameter>& fit, const Measurement& m,
               const ComparisonOptions& comparison, const FitOptions& options,
               const std::atomic<bool>& stop, const std::function<void(const FitRun&)>& onRun);

// The starting points, in the unit cube: the base, then starts - 1 of a Latin hypercube.
std::vector<std::vector<double>> StartPoints(const std::vector<FitParameter>& fit, int starts,
                                             unsigned seed);

} // namespace quolantor::measured
