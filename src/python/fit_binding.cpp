// quolantor.fit and the misfit that quolantor.posterior samples: the fitting library of
// quolantor-fit for Python, its runs with the interpreter's lock released.
#include "fit_binding.h"

#include "measured/fit.h"
#include "measured/readers.h"

#include <pybind11/stl.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace quolantor {
namespace {

using namespace measured;

// Both steps report a mistake as a Python ValueError. ReadOptionsOfArguments converts its own
// MeasurementError, so it stands outside the try below.
FitProblem MakeSetting(py::bytes control, const std::string& name, const std::string& folder,
                       const std::string& measuredFile, const std::vector<std::string>& fit,
                       const std::vector<std::string>& quantities, const std::string& classes,
                       double floor, const std::string& eventStart, const std::string& layout,
                       const std::map<std::string, std::string>& variables, std::optional<int> year,
                       bool flagColumn) {
    const ReadOptions read =
        ReadOptionsOfArguments(layout, quantities, variables, year, flagColumn);
    try {
        // A MeasurementError from parsing the control bytes or from joining them with the
        // measurement becomes a ValueError with the same text; other exception types pass through
        // unchanged.
        return MakeFitProblem(FitBaseOfText(control, name, folder), fit, measuredFile, read,
                              classes, floor, eventStart);
    } catch (const MeasurementError& e) {
        throw py::value_error(e.what());
    }
}

// One fit problem, set at construction and not reassigned. Call and Fit use it with the
// interpreter's lock released, so another Python thread may enter the same object meanwhile; what
// changes during a search is therefore atomic.
class PyMisfit {
  public:
    explicit PyMisfit(FitProblem s) : s_(std::move(s)) {}

    // The rows keep the order of s_.Parameters, which is also the order in which Call and Control
    // take their values.
    py::list Parameters() const {
        py::list out;
        for (const FitParameter& f : s_.Parameters) {
            py::dict row;
            row["name"] = f.Name;
            row["line"] = f.Line;
            // Any member other than Main and Drift is told as "whole".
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
        // Refused before the lock is released and before a control text is made: with three fitted
        // parameters, a list of two or four values is a ValueError.
        if (values.size() != s_.Parameters.size()) {
            throw py::value_error("one value a fitted parameter");
        }
        // Declared outside the block, so that the tuple of Python objects is built from it after
        // the lock is held again.
        MisfitResult r;
        {
            // No Python object may be touched until this scope ends; `values` is already a C++
            // vector. The destructor takes the lock back on an exception too.
            py::gil_scoped_release unlocked;
            r = RunMisfit(FittedControlText(s_.Base, s_.Parameters, values), s_.Base, s_.Measured,
                          s_.Comparison, threads);
        }
        return py::make_tuple(r.Misfit, r.Points, r.Status);
    }

    // The same text that Call runs for these values. It is returned as bytes, so it is not decoded
    // as UTF-8 on the way out.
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
            // With the lock held through the search, no other Python thread could get in to call
            // stop() or runs_done().
            py::gil_scoped_release unlocked;
            // The qualification is needed, since plain Fit would name this method. The callback
            // touches nothing but an atomic counter, so it needs no interpreter lock.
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

    // Nothing in this class lowers the flag again, so it stays raised for a later Fit on the same
    // object.
    void Stop() { stop_ = true; }
    // Counts over the object's life, not per search: two searches reporting 40 and 25 runs leave
    // 65.
    int RunsDone() const { return runs_.load(); }

  private:
    FitProblem s_;
    std::atomic<bool> stop_{false};
    std::atomic<int> runs_{0};
};

} // namespace

measured::ReadOptions ReadOptionsOfArguments(const std::string& layout,
                                             const std::vector<std::string>& quantities,
                                             const std::map<std::string, std::string>& variables,
                                             std::optional<int> year, bool flagColumn) {
    std::vector<std::string> named;
    // Each pair becomes one "variable=quantity" text: {"a": "x", "b": "y"} gives "a=x", "b=y". The
    // map iterates by key, so the order of the Python dict is lost.
    for (const auto& [variable, quantity] : variables) {
        named.push_back(variable + "=" + quantity);
    }
    try {
        return measured::ReadOptionsOf(layout, quantities, named, year, flagColumn);
    } catch (const measured::MeasurementError& e) {
        throw py::value_error(e.what());
    }
}

void BindFit(py::module_& m) {
    using namespace pybind11::literals;
    py::class_<PyMisfit>(m, "Misfit")
        .def(py::init([](py::bytes control, const std::string& name, const std::string& folder,
                         const std::string& measured, const std::vector<std::string>& fit,
                         const std::vector<std::string>& quantities, const std::string& classes,
                         double floor, const std::string& eventStart, const std::string& layout,
                         const std::map<std::string, std::string>& variables,
                         std::optional<int> year, bool flagColumn) {
                 // Built in place on the heap because the atomic members make PyMisfit neither
                 // copyable nor movable; pybind11 takes over the pointer.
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
