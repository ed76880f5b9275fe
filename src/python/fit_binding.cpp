// quolantor.fit and the misfit that quolantor.posterior samples: the fitting library of
// quolantor-fit for Python, its runs with the interpreter's lock released.
#include "fit_binding.h"

#include "input/control_edit.h"
#include "input/control_file.h"
#include "measured/fit.h"
#include "measured/instrument_view.h"
#include "measured/metrics.h"
#include "measured/readers.h"

#include <pybind11/stl.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace quolantor {
namespace {

using namespace measured;

// Everything a misfit needs: the base control file, the measurement, the fitted parameters
// and how the comparison is made.
struct MisfitSetting {
    FitBase Base;
    Measurement Measured;
    ComparisonOptions Comparison;
    std::vector<FitParameter> Parameters;
};

Quantity QuantityNamed(const std::string& name) {
    const std::optional<Quantity> q = QuantityFromName(name);
    if (!q) {
        throw py::value_error("quantity " + name +
                              ": the quantities are pos_ions, neg_ions, pos_particles, "
                              "neg_particles and particles");
    }
    return *q;
}

MisfitSetting MakeSetting(py::bytes control, const std::string& name, const std::string& folder,
                          const std::string& measuredFile, const std::vector<std::string>& fit,
                          const std::vector<std::string>& quantities, const std::string& classes,
                          double floor, const std::string& eventStart, const std::string& layout,
                          const std::map<std::string, std::string>& variables,
                          std::optional<int> year, bool flagColumn) {
    MisfitSetting s;
    s.Base.Name = name;
    s.Base.Bytes = control;
    s.Base.Folder = folder;
    s.Base.Layout = LayOutControlLines(s.Base.Bytes);
    TakeControlLines(s.Base.Bytes, name, s.Base.Text);
    ReadOptions read;
    read.Year = year;
    read.FlagColumn = flagColumn;
    read.FileLayout = layout == "netcdf"   ? Layout::Netcdf
                      : layout == "matrix" ? Layout::Matrix
                      : layout == "sum"    ? Layout::Sum
                                           : Layout::Auto;
    if (!layout.empty() && read.FileLayout == Layout::Auto) {
        throw py::value_error("layout " + layout + ": the layouts are netcdf, matrix and sum");
    }
    for (const std::string& q : quantities) {
        read.Quantities.push_back(QuantityNamed(q));
    }
    for (const auto& [variable, q] : variables) {
        read.VariableNames.emplace_back(variable, QuantityNamed(q));
    }
    try {
        s.Measured = ReadMeasurement(measuredFile, read);
        s.Comparison.Classes = ParseSizeClasses(classes);
        s.Comparison.Floor = floor;
        s.Comparison.Quantities = read.Quantities;
        s.Comparison.EventStartSeconds = EventStartSeconds(eventStart, s.Measured);
        for (const std::string& term : fit) {
            s.Parameters.push_back(ParseFitParameter(term, s.Base));
        }
    } catch (const MeasurementError& e) {
        throw py::value_error(e.what());
    }
    if (s.Parameters.empty()) {
        throw py::value_error("fit: name at least one parameter with its bounds");
    }
    return s;
}

class PyMisfit {
  public:
    explicit PyMisfit(MisfitSetting s) : s_(std::move(s)) {}

    py::list Parameters() const {
        py::list out;
        for (const FitParameter& f : s_.Parameters) {
            py::dict row;
            row["name"] = f.Name;
            row["line"] = f.Line;
            row["member"] = f.Member == PairMember::Main    ? "main"
                            : f.Member == PairMember::Drift ? "drift"
                                                            : "whole";
            row["lo"] = f.Lo;
            row["hi"] = f.Hi;
            row["log"] = f.LogScale;
            row["base"] = f.Base;
            out.append(row);
        }
        return out;
    }

    py::tuple Call(const std::vector<double>& values, int threads) const {
        if (values.size() != s_.Parameters.size()) {
            throw py::value_error("one value a fitted parameter");
        }
        MisfitResult r;
        {
            py::gil_scoped_release unlocked;
            r = RunMisfit(FittedControlText(s_.Base, s_.Parameters, values), s_.Base, s_.Measured,
                          s_.Comparison, threads);
        }
        return py::make_tuple(r.Misfit, r.Points, r.Status);
    }

    py::bytes Control(const std::vector<double>& values) const {
        return py::bytes(FittedControlText(s_.Base, s_.Parameters, values));
    }

    // The search of quolantor-fit; stop() ends it with the best so far.
    py::dict Fit(const std::string& algorithm, int starts, int maxRuns, int threads,
                 unsigned seed) {
        FitOptions o;
        o.Algorithm = algorithm;
        o.Starts = starts;
        o.MaxRuns = maxRuns;
        o.Threads = threads;
        o.Seed = seed;
        FitOutcome outcome;
        {
            py::gil_scoped_release unlocked;
            outcome = measured::Fit(s_.Base, s_.Parameters, s_.Measured, s_.Comparison, o, stop_,
                                    [this](const FitRun&) { ++runs_; });
        }
        py::list runs;
        for (const FitRun& r : outcome.Runs) {
            runs.append(
                py::make_tuple(r.Number, r.Start, r.Values, r.Result.Misfit, r.Result.Status));
        }
        py::dict out;
        out["best"] = outcome.Best;
        out["misfit"] = outcome.BestMisfit;
        out["runs"] = runs;
        out["stopped"] = outcome.Stopped;
        return out;
    }

    void Stop() { stop_ = true; }
    int RunsDone() const { return runs_.load(); }

  private:
    MisfitSetting s_;
    std::atomic<bool> stop_{false};
    std::atomic<int> runs_{0};
};

} // namespace

void BindFit(py::module_& m) {
    using namespace pybind11::literals;
    py::class_<PyMisfit>(m, "Misfit")
        .def(py::init([](py::bytes control, const std::string& name, const std::string& folder,
                         const std::string& measured, const std::vector<std::string>& fit,
                         const std::vector<std::string>& quantities, const std::string& classes,
                         double floor, const std::string& eventStart, const std::string& layout,
                         const std::map<std::string, std::string>& variables,
                         std::optional<int> year, bool flagColumn) {
                 return std::make_unique<PyMisfit>(
                     MakeSetting(control, name, folder, measured, fit, quantities, classes, floor,
                                 eventStart, layout, variables, year, flagColumn));
             }),
             "control"_a, "name"_a, "folder"_a, "measured"_a, "fit"_a, "quantities"_a, "classes"_a,
             "floor"_a, "event_start"_a, "layout"_a, "variables"_a, "year"_a, "flag_column"_a)
        .def("parameters", &PyMisfit::Parameters)
        .def("__call__", &PyMisfit::Call, "values"_a, "threads"_a = 1)
        .def("control", &PyMisfit::Control, "values"_a)
        .def("fit", &PyMisfit::Fit, "algorithm"_a, "starts"_a, "max_runs"_a, "threads"_a, "seed"_a)
        .def("stop", &PyMisfit::Stop)
        .def("runs_done", &PyMisfit::RunsDone);
}

} // namespace quolantor
