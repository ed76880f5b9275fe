// The extension module quolantor._core: the program's run in memory for Python. The model runs
// with the interpreter's lock released; its results come back as the dataset the NetCDF file
// holds, every array handed to NumPy without a copy.
#include "fit_binding.h"
#include "in_memory_run.h"
#include "input/control_diagnostics.h"
#include "input/control_edit.h"
#include "input/control_file.h"
#include "input/control_names.h"
#include "input/failures.h"
#include "input/file_reading.h"
#include "input/growth_table_file.h"
#include "input/model_inputs.h"
#include "input/parameter_table.h"
#include "input/parameters.h"
#include "measured/instrument_view.h"
#include "measured/metrics.h"
#include "measured/model_run.h"
#include "measured/readers.h"
#include "module_objects.h"
#include "results/computed_run.h"
#include "results/dataset_record.h"
#include "results/netcdf_file.h"
#include "results/postprocess.h"
#include "results/result_files.h"
#include "results/result_set.h"
#include "results/run_record.h"
#include "results/workbook_file.h"
#include "simulation/evolution.h"
#include "simulation/progress.h"
#include "simulation/setup.h"
#include "simulation/state.h"
#include "sweep_binding.h"

#include "app/output_guard.h" // the model's version text and the failure report's words
#include "app/thread_count.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

namespace py = pybind11;

namespace quolantor {
namespace {

// A mistake of the module's caller that is not the model's: raised as quolantor.Fault.
class FaultError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void RaiseRefusal(const Refusal& refusal, const ControlText& text) {
    const int line = refusal.ControlLine();
    const int fileLine =
        line >= 1 && line <= ControlLineTotal ? text.FileLines[static_cast<std::size_t>(line)] : 0;
    const py::object type = py::module_::import("quolantor._errors").attr("Refusal");
    const py::object error =
        type(WithoutDialogueWords(refusal.Words()), line, fileLine, refusal.Diagnostic());
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

// One run, with its stop flag and its progress, for one call of quolantor.run.
class Runner {
  public:
    py::tuple Run(RunRequest request) {
        const InProgress counted;
        // Without a thread count asked for (by the call or QUOLANTOR_THREADS), the runs this
        // process has in progress share its CPUs instead of each taking all of them, where
        // their threads would wait for each other's time on the cores.
        if (request.Threads == 0 && std::getenv("QUOLANTOR_THREADS") == nullptr) {
            request.Threads = std::max(1, static_cast<int>(UsableCpus()) / counted.Runs);
        }
        RunProducts products;
        Outcome outcome;
        {
            py::gil_scoped_release unlocked;
            progress_.StartOn(std::this_thread::get_id());
            products.HandBack = true;
            outcome = RunInMemory(request, progress_, expected_, products);
            FreeBeside(std::move(products.Computation));
        }
        RaiseFor(outcome);
        py::list warnings;
        for (const std::string& w : products.Warnings) {
            warnings.append(py::str(w));
        }
        return py::make_tuple(DatasetObjects(std::move(products.Dataset)), warnings);
    }

    void Stop() { stop_ = true; }
    int TimePointsDone() const { return progress_.Marks(); }
    int TimePointsExpected() const { return expected_.load(); }

  private:
    static void RaiseFor(const Outcome& o) {
        if (o.Result == Outcome::Kind::Done) {
            return;
        }
        if (o.Result == Outcome::Kind::Stopped) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            throw py::error_already_set();
        }
        const py::module_ errors = py::module_::import("quolantor._errors");
        py::object type;
        py::object error;
        if (o.Result == Outcome::Kind::Refused) {
            type = errors.attr("Refusal");
            error = type(o.Message, o.ControlLine, o.FileLine, o.Diagnostic);
        } else if (o.Result == Outcome::Kind::Failed) {
            type = errors.attr("EvolutionFailure");
            error = type(o.Message, o.FailureCode);
        } else {
            type = errors.attr("Fault");
            error = type(o.Message);
        }
        PyErr_SetObject(type.ptr(), error.ptr());
        throw py::error_already_set();
    }

    static py::dict DatasetObjects(DatasetRecord&& record);

    // Counts the runs of this process from their start to their return, this one among them.
    struct InProgress {
        static std::atomic<int>& Count() {
            static std::atomic<int> count{0};
            return count;
        }
        InProgress() : Runs(Count().fetch_add(1) + 1) {}
        ~InProgress() { Count().fetch_sub(1); }
        InProgress(const InProgress&) = delete;
        InProgress& operator=(const InProgress&) = delete;
        const int Runs; // at this run's start
    };

    // The simulation's tables (tens of megabytes) are unmapped on a thread of their own while
    // the caller's thread makes and decodes the Python objects: the run returns without
    // waiting for the system to take the pages back.
    static void FreeBeside(std::unique_ptr<ComputedRun> computation) {
        if (!computation) {
            return;
        }
        try {
            std::thread([c = std::move(computation)]() mutable { c.reset(); }).detach();
        } catch (const std::system_error&) {
            // no thread to be had: freed here, and the moved-from pointer is empty
        }
    }

    std::atomic<bool> stop_{false};
    PollingProgress progress_{stop_};
    std::atomic<int> expected_{0};
};

// A NumPy array over a record's array that it then owns: no copy of the values.
template <typename T>
py::array OwnedArray(DatasetRecord::Array<T>&& values, const std::vector<py::ssize_t>& shape) {
    auto* owned = new DatasetRecord::Array<T>(std::move(values));
    const py::capsule free(owned, [](void* p) { delete static_cast<DatasetRecord::Array<T>*>(p); });
    return py::array_t<T>(shape, owned->data(), free);
}

// {"variables": [(name, dims, values, attrs)], "attrs": {...}}: the dataset undecoded, as a
// file holds it.
py::dict Runner::DatasetObjects(DatasetRecord&& record) {
    const AttributeObjects attributes;
    const py::object objectArray = py::module_::import("numpy").attr("array");
    py::list variables;
    for (DatasetRecord::Variable& v : record.Variables) {
        std::vector<py::ssize_t> shape;
        py::list names;
        for (const int d : v.Dimensions) {
            const DatasetRecord::Dimension& dim = record.Dimensions[static_cast<std::size_t>(d)];
            shape.push_back(static_cast<py::ssize_t>(dim.Length));
            names.append(dim.Name);
        }
        py::object values;
        switch (v.Kind) {
        case DatasetRecord::Type::Double:
            values = OwnedArray(std::move(v.Doubles), shape);
            break;
        case DatasetRecord::Type::Float:
            values = OwnedArray(std::move(v.Floats), shape);
            break;
        case DatasetRecord::Type::Int:
            values = OwnedArray(std::move(v.Ints), shape);
            break;
        case DatasetRecord::Type::String: {
            py::list texts;
            for (const std::string& t : v.Texts) {
                texts.append(py::str(t));
            }
            values = objectArray(texts, "object").attr("reshape")(py::cast(shape));
            break;
        }
        }
        variables.append(
            py::make_tuple(v.Name, py::tuple(names), values, attributes(v.Attributes)));
    }
    py::dict out;
    out["variables"] = variables;
    out["attrs"] = attributes(record.Globals);
    return out;
}

} // namespace

void CheckValueTexts(const ControlLayout& layout, const std::map<int, std::string>& values) {
    for (const auto& [n, value] : values) {
        if (n < 1 || n > layout.ValueLineCount) {
            throw py::key_error("no control line " + std::to_string(n));
        }
        if (const std::string problem = ValueTextProblem(value);
            !problem.empty() || value.empty()) {
            throw py::value_error("control line " + std::to_string(n) + ": \"" + value +
                                  "\": " + (value.empty() ? "a value cannot be empty" : problem));
        }
    }
}

namespace {

// The bytes of a control file, read as the program reads one (never waiting on a pipe).
py::bytes ReadControlFileBytes(const std::string& path) {
    BoundedRead read = ReadBoundedRegularFile(path, ControlFileMaxBytes);
    switch (read.Result) {
    case BoundedRead::Outcome::Read:
        return py::bytes(read.Bytes);
    case BoundedRead::Outcome::Missing:
        throw FaultError(path + " cannot be read: no such file");
    case BoundedRead::Outcome::NotRegular:
        throw FaultError(path + " is " + read.Kind + ", not a regular file");
    case BoundedRead::Outcome::TooLarge:
        throw FaultError(path + " is larger than " + std::to_string(ControlFileMaxBytes) +
                         " bytes: not a control file");
    default:
        throw FaultError(path + " cannot be read: " + read.Kind);
    }
}

// The control text read from bytes, with the values and labels apart; a refusal of the
// reading is the package's Refusal.
ControlText TextOf(const std::string& bytes, const std::string& name) {
    ControlText text;
    try {
        TakeControlLines(bytes, name, text);
    } catch (const Refusal& refusal) {
        RaiseRefusal(refusal, text);
    }
    return text;
}

// The line a name stands for, as every tool reads one; an unknown name is a KeyError.
int ResolveLine(const ControlText& text, const std::string& name) {
    const ControlName resolved = ResolveControlName(text, name);
    if (resolved.Line == 0) {
        throw py::key_error(name + " " + resolved.Problem);
    }
    return resolved.Line;
}

// The value of line n as its kind reads it: an int, a float, a (main, drift) pair, a text or
// a choice's code. A defective line is the package's Refusal.
py::object ControlValue(py::bytes data, const std::string& name, int n) {
    if (n < 1 || n > ControlLineTotal) {
        throw py::key_error("no control line " + std::to_string(n));
    }
    ControlText text;
    try {
        TakeControlLines(std::string(data), name, text);
        switch (ParameterOfLine(n).Kind) {
        case ParameterKind::Integer:
        case ParameterKind::Choice:
            return py::int_(ReadControlInteger(text, n));
        case ParameterKind::Real:
            return py::float_(ReadControlReal(text, n));
        case ParameterKind::Pair: {
            const auto [main, drift] = ReadControlPair(text, n);
            return py::make_tuple(main, drift);
        }
        case ParameterKind::Text:
            break;
        }
        return py::str(ReadControlText(text, n));
    } catch (const Refusal& refusal) {
        RaiseRefusal(refusal, text);
    }
}

// The parameter table: (line, key, kind, unit, description, default label) a row.
py::list ParameterRows() {
    py::list rows;
    for (const ControlParameter& row : ControlParameters()) {
        rows.append(py::make_tuple(row.Line, std::string(row.Key), std::string(KindName(row.Kind)),
                                   std::string(row.Unit), std::string(row.Description),
                                   std::string(row.DefaultLabel)));
    }
    return rows;
}

py::list ControlLines(py::bytes data, const std::string& name) {
    const ControlText text = TextOf(data, name);
    py::list out;
    for (int n = 1; n <= ControlLineTotal; ++n) {
        py::dict row;
        row["value"] = text.Values[static_cast<std::size_t>(n)];
        row["label"] = text.Labels[static_cast<std::size_t>(n)];
        row["file_line"] = text.FileLines[static_cast<std::size_t>(n)];
        out.append(row);
    }
    return out;
}

// The bytes with value texts replaced: {line: text}.
py::bytes ControlWith(py::bytes data, const std::string& name,
                      const std::map<int, std::string>& values) {
    const std::string bytes = data;
    (void)TextOf(bytes, name); // a file the reader refuses is refused here already
    const ControlLayout layout = LayOutControlLines(bytes);
    CheckValueTexts(layout, values);
    return py::bytes(ControlTextWith(layout, values));
}

// The comparison of a run's NetCDF file with a measurement: metrics.csv of quolantor-compare.
std::string CompareWithMeasurement(const std::string& runFile, const std::string& measuredFile,
                                   const std::vector<std::string>& quantities,
                                   const std::string& classes, double floor,
                                   const std::string& eventStart, const std::string& layout,
                                   const std::map<std::string, std::string>& variables,
                                   std::optional<int> year, bool flagColumn) {
    using namespace measured;
    const ReadOptions read =
        ReadOptionsOfArguments(layout, quantities, variables, year, flagColumn);
    if (!(floor > 0) || !std::isfinite(floor)) {
        throw py::value_error("floor: a positive concentration in cm-3");
    }
    try {
        ComparisonOptions options;
        options.Classes = ParseSizeClasses(classes);
        options.Floor = floor;
        options.Quantities = read.Quantities;
        const ModelRun run = ReadModelRun(runFile);
        const Measurement m = ReadMeasurement(measuredFile, read);
        options.EventStartSeconds = EventStartSeconds(eventStart, m);
        return MetricsCsv(Compare(run, m, options));
    } catch (const MeasurementError& e) {
        throw FaultError(e.what());
    }
}

RunRequest Request(py::bytes text, const std::string& name, const std::string& folder,
                   std::optional<std::string> growthTable, int threads,
                   std::optional<std::string> writeTo, int number, bool netcdf, bool xlsx) {
    RunRequest r;
    r.Text = text;
    r.Name = name;
    r.Folder = folder;
    r.GrowthTable = growthTable.value_or("");
    r.Threads = threads;
    if (writeTo) {
        if (number < 1 || number > 999) {
            throw py::value_error("number must be 1..999, not " + std::to_string(number));
        }
        r.WriteTo = *writeTo;
        r.FileNumber = std::to_string(number + 1000).substr(1);
        r.Netcdf = netcdf;
        r.Xlsx = xlsx;
    }
    return r;
}

} // namespace
} // namespace quolantor

PYBIND11_MODULE(_core, m) {
    using namespace quolantor;
    namespace py = pybind11;
    using namespace pybind11::literals;
    m.doc() = "The Quolantor model's core; use the quolantor package.";
    m.attr("__version__") = QUOLANTOR_VERSION;
    m.attr("model_version") = std::string(VersionText);

    py::class_<Runner>(m, "Runner")
        .def(py::init<>())
        .def(
            "run",
            [](Runner& r, py::bytes text, const std::string& name, const std::string& folder,
               std::optional<std::string> growth_table, int threads,
               std::optional<std::string> write_to, int number, bool netcdf, bool xlsx) {
                return r.Run(Request(text, name, folder, std::move(growth_table), threads,
                                     std::move(write_to), number, netcdf, xlsx));
            },
            "text"_a, "name"_a, "folder"_a, "growth_table"_a, "threads"_a, "write_to"_a, "number"_a,
            "netcdf"_a, "xlsx"_a)
        .def("stop", &Runner::Stop)
        .def("time_points_done", &Runner::TimePointsDone)
        .def("time_points_expected", &Runner::TimePointsExpected);

    BindFit(m);
    BindSweep(m);
    m.attr("PARAMETER_COLUMNS") =
        py::make_tuple("line", "key", "kind", "unit", "description", "default_label");
    m.def("parameters", &ParameterRows);
    m.def("control_value", &ControlValue, "data"_a, "name"_a, "line"_a);
    m.def("read_control_file", &ReadControlFileBytes, "path"_a);
    m.def("compare", &CompareWithMeasurement, "run"_a, "measured"_a, "quantities"_a, "classes"_a,
          "floor"_a, "event_start"_a, "layout"_a, "variables"_a, "year"_a, "flag_column"_a);
    m.def("control_lines", &ControlLines, "data"_a, "name"_a);
    m.def("control_with", &ControlWith, "data"_a, "name"_a, "values"_a);
    m.def(
        "resolve_line",
        [](py::bytes data, const std::string& name, const std::string& wanted) {
            return ResolveLine(TextOf(data, name), wanted);
        },
        "data"_a, "name"_a, "wanted"_a);

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const FaultError& e) {
            PyErr_SetString(py::module_::import("quolantor._errors").attr("Fault").ptr(), e.what());
        } catch (const Fault& e) {
            PyErr_SetString(py::module_::import("quolantor._errors").attr("Fault").ptr(), e.what());
        }
    });
}
