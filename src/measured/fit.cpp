/*
 * Fits chosen control-file values to a measurement by running the model again and again and
 * minimising the log10 misfit. A control file is read into a FitBase, each KEY=LO:HI term becomes
 * a FitParameter tied to one of its lines, and Fit searches with every parameter scaled to 0..1.
 * For each trial point the unit values are turned back into real ones, written into a new control
 * text, run and compared. Several starts are searched by parallel workers, which share the run
 * budget, the stop flag and the outcome.
 */
#include "measured/fit.h"

#include "input/control_file.h"
#include "input/control_names.h"
#include "input/failures.h"
#include "input/growth_table_file.h"
#include "input/model_inputs.h"
#include "input/parameter_table.h"
#include "measured/instrument_view.h"
#include "measured/model_run.h"
#include "simulation/evolution.h"
#include "simulation/prepared_run.h"
#include "simulation/progress.h"
#include "simulation/setup.h"
#include "simulation/state.h"

#include <nlopt.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <sstream>
#include <thread>

namespace quolantor::measured {

namespace {

// Bounds this many times apart or more are searched in log space.
constexpr double LogSpaceRatio = 10;
// The search stops when a step in the unit cube is below this, or the misfit changes less.
constexpr double UnitTolerance = 1e-4;
constexpr double MisfitTolerance = 1e-6; // log10 units
// A tenth of each parameter's range. On a log scale from 1 to 1000 this is a factor of about 2.
constexpr double InitialUnitStep = 0.1;
// A local search that ends in a narrow curved valley (a misfit of counted cells is not smooth)
// starts again from its best point while that gains at least this much, at most so often.
constexpr double RestartGain = 1e-3; // log10 units
// The first search is not counted as a restart, so one start has at most nine rounds.
constexpr int MaxRestarts = 8;

std::string Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

std::optional<double> Real(std::string_view s) {
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be one finite number: an empty text, "5x", a leading space or "inf" all
    // give nothing.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

int LineOfName(const std::string& name, const FitBase& base) {
    const ControlName resolved = ResolveControlName(base.Text, name);
    if (resolved.Line == 0) {
        throw MeasurementError("--fit " + name + ": " + resolved.Problem);
    }
    return resolved.Line;
}

// The members of a value text "a/b" (a single number serves both).
std::pair<std::string, std::string> Members(const std::string& value) {
    const std::size_t slash = value.find('/');
    if (slash == std::string::npos) {
        return {value, value};
    }
    return {value.substr(0, slash), value.substr(slash + 1)};
}

// The model is run from this text, so a trial value reaches it with six significant digits:
// 0.0123456789 is run as 0.0123457.
std::string NumberText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

} // namespace

FitBase ReadFitBase(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw MeasurementError(path + ": cannot be opened for reading");
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent path, which becomes "." so that the folder handed on to
    // the model run is usable.
    return FitBaseOfText(bytes.str(), path,
                         (folder.empty() ? std::filesystem::path(".") : folder).string());
}

FitBase FitBaseOfText(std::string bytes, const std::string& name, const std::string& folder) {
    FitBase base;
    base.Name = name;
    base.Bytes = std::move(bytes);
    base.Folder = folder;
    // The layout is kept so that FittedControlText can later replace single values in the original
    // text.
    base.Layout = LayOutControlLines(base.Bytes);
    try {
        TakeControlLines(base.Bytes, name, base.Text);
        RunParameters p;
        // The parsed parameters are dropped. The parse is there to reject a bad control file once,
        // before the search, and not in every model run.
        ParseControlLines(base.Text, p);
    } catch (const Refusal& r) {
        std::string words = r.Words();
        // A refusal may span several lines; joining them keeps the error message on one.
        std::replace(words.begin(), words.end(), '\n', ' ');
        throw MeasurementError(name + ": " + Trim(words));
    } catch (const Fault& f) {
        throw MeasurementError(name + ": " + f.what());
    }
    return base;
}

FitProblem MakeFitProblem(FitBase base, const std::vector<std::string>& terms,
                          const std::string& measuredFile, const ReadOptions& read,
                          const std::string& classes, double floor, const std::string& eventStart) {
    FitProblem f;
    // The base is moved first, so the terms must be parsed against f.Base and not the emptied
    // argument.
    f.Base = std::move(base);
    for (const std::string& term : terms) {
        f.Parameters.push_back(ParseFitParameter(term, f.Base));
    }
    if (f.Parameters.empty()) {
        throw MeasurementError("--fit: name at least one parameter with its bounds");
    }
    f.Measured = ReadMeasurement(measuredFile, read);
    f.Comparison.Classes = ParseSizeClasses(classes);
    f.Comparison.Floor = floor;
    f.Comparison.Quantities = read.Quantities;
    // Needs the measurement already read, since the event start is worked out relative to it.
    f.Comparison.EventStartSeconds = EventStartSeconds(eventStart, f.Measured);
    return f;
}

FitParameter ParseFitParameter(std::string_view term, const FitBase& base) {
    const std::size_t eq = term.find('=');
    // The colon is searched for after the equals sign, so one inside the name is not taken as the
    // separator of the bounds.
    const std::size_t colon = term.find(':', eq == std::string_view::npos ? 0 : eq);
    if (eq == std::string_view::npos || colon == std::string_view::npos || eq == 0) {
        throw MeasurementError("--fit " + std::string(term) + ": give KEY=LO:HI");
    }
    FitParameter f;
    f.Name = std::string(term.substr(0, eq));
    std::string name = f.Name;
    for (const auto& [suffix, member] :
         {std::pair{".main", PairMember::Main}, std::pair{".drift", PairMember::Drift}}) {
        const std::string s = suffix;
        // The name must be longer than the suffix, so that stripping it cannot leave an empty
        // name. Without a suffix the Member keeps its default.
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
            name.resize(name.size() - s.size());
            f.Member = member;
        }
    }
    f.Line = LineOfName(name, base);
    const std::optional<double> lo = Real(term.substr(eq + 1, colon - eq - 1));
    const std::optional<double> hi = Real(term.substr(colon + 1));
    if (!lo || !hi || !(*hi > *lo)) {
        throw MeasurementError("--fit " + std::string(term) +
                               ": the bounds LO:HI are two numbers with LO < HI");
    }
    f.Lo = *lo;
    f.Hi = *hi;
    // Logarithms need a positive lower bound, and they help when the range spans orders of
    // magnitude: 1:100 is searched in log space, while 5:20 and 0:100 stay linear.
    f.LogScale = f.Lo > 0 && f.Hi / f.Lo > LogSpaceRatio;
    const auto [main, drift] = Members(base.Text.Values[static_cast<std::size_t>(f.Line)]);
    const std::optional<double> current = Real(f.Member == PairMember::Drift ? drift : main);
    if (!current) {
        throw MeasurementError("--fit " + f.Name + ": control line " + std::to_string(f.Line) +
                               " holds \"" + base.Text.Values[static_cast<std::size_t>(f.Line)] +
                               "\", not a number to fit");
    }
    // The first search starts from the file's own value, pulled to the nearer bound when it lies
    // outside: 5 with bounds 10:50 starts at 10.
    f.Base = std::clamp(*current, f.Lo, f.Hi);
    return f;
}

std::string FittedValueText(const FitParameter& f, double value, const FitBase& base) {
    // For a line "3/5" and a new value 4, Main gives "4/5", Drift gives "3/4" and Whole gives "4",
    // which then serves as both members. A line with the single number "3" becomes "4/3" under
    // Main, so the drift keeps its old value.
    const auto [main, drift] = Members(base.Text.Values[static_cast<std::size_t>(f.Line)]);
    switch (f.Member) {
    case PairMember::Main:
        return NumberText(value) + "/" + drift;
    case PairMember::Drift:
        return main + "/" + NumberText(value);
    case PairMember::Whole:
        break;
    }
    return NumberText(value);
}

std::string FittedControlText(const FitBase& base, const std::vector<FitParameter>& fit,
                              const std::vector<double>& values) {
    std::map<int, std::string> texts;
    for (std::size_t i = 0; i < fit.size(); ++i) {
        // Two members of one line fitted apart: each keeps the other's fitted text.
        FitBase current = base;
        // For "3/5" with main fitted to 4 and drift to 6, the first pass stores "4/5" and the
        // second builds "4/6" from it. Starting again from the base text would give "3/6" and lose
        // the first change.
        if (const auto it = texts.find(fit[i].Line); it != texts.end()) {
            current.Text.Values[static_cast<std::size_t>(fit[i].Line)] = it->second;
        }
        texts[fit[i].Line] = FittedValueText(fit[i], values[i], current);
    }
    return ControlTextWith(base.Layout, texts);
}

// Inverse of FromUnit inside the bounds. With 1:100 on a log scale, 10 maps to log(10)/log(100) =
// 0.5; with 0:50 on a linear one it maps to 0.2.
double ToUnit(const FitParameter& f, double value) {
    if (f.LogScale) {
        return std::log(value / f.Lo) / std::log(f.Hi / f.Lo);
    }
    return (value - f.Lo) / (f.Hi - f.Lo);
}

double FromUnit(const FitParameter& f, double unit) {
    // Clamping first keeps the result within the bounds even if the optimiser steps slightly
    // outside the unit cube.
    unit = std::clamp(unit, 0.0, 1.0);
    if (f.LogScale) {
        return f.Lo * std::pow(f.Hi / f.Lo, unit);
    }
    return f.Lo + unit * (f.Hi - f.Lo);
}

// Turns the outcome of one model run into a number the optimiser can use. Refusals, faults and
// runs without a compared cell become BadPointMisfit with a status saying why, so a bad trial
// point does not end the search.
MisfitResult RunMisfit(const std::string& controlText, const FitBase& base, const Measurement& m,
                       const ComparisonOptions& options, int threads) {
    MisfitResult result;
    try {
        PreparedRun prepared = PreparedRun::FromText(controlText, base.Name, base.Folder);
        prepared.Check(); // its warnings do not stop a run
        prepared.Size();
        SilentProgress silent;
        RunOutcome outcome = prepared.Run(silent, threads);
        if (outcome.Failed()) {
            return {BadPointMisfit, "failed (code " + std::to_string(outcome.FailureCode) + ")"};
        }
        const ModelRun run =
            ModelRunFromSimulation(prepared.Parameters(), prepared.Growth(), *outcome.Sim);
        // The simulation is released once its results are in run, so its memory is not held during
        // the comparison.
        outcome.Sim.reset();
        const Comparison c = Compare(run, m, options);
        // A single quantity is judged by the last of its rows; with several, the overall row
        // weighs them together.
        const Log10Comparison& all =
            c.Quantities.size() == 1 ? c.Quantities.front().Rows.back().Cells : c.Overall.Cells;
        // Without compared cells there is no meaningful error, and a NaN would upset the
        // optimiser's comparisons.
        if (all.Points == 0 || !std::isfinite(all.Rmse)) {
            return {BadPointMisfit, "no compared cell"};
        }
        result.Misfit = all.Rmse;
        result.Points = all.Points;
    } catch (const Refusal& r) {
        std::string words = r.Words();
        std::replace(words.begin(), words.end(), '\n', ' ');
        return {BadPointMisfit, "refused: " + Trim(words)};
    } catch (const std::bad_alloc&) {
        return {BadPointMisfit, "fault: not enough memory"};
    } catch (const std::exception& e) {
        return {BadPointMisfit, std::string("fault: ") + e.what()};
    }
    return result;
}

std::vector<std::vector<double>> StartPoints(const std::vector<FitParameter>& fit, int starts,
                                             unsigned seed) {
    std::vector<std::vector<double>> points;
    std::vector<double> base;
    for (const FitParameter& f : fit) {
        base.push_back(ToUnit(f, f.Base));
    }
    // The first start is the control file's own point, so asking for one start searches from there
    // alone.
    points.push_back(base);
    const int extra = starts - 1;
    if (extra <= 0) {
        return points;
    }
    // A Latin hypercube: each parameter's range cut into `extra` strata, one start in each,
    // the strata of the parameters paired at random.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    std::vector<std::vector<double>> columns(fit.size());
    for (std::vector<double>& column : columns) {
        std::vector<int> strata(static_cast<std::size_t>(extra));
        std::iota(strata.begin(), strata.end(), 0);
        std::shuffle(strata.begin(), strata.end(), random);
        for (const int s : strata) {
            // Places the start at random inside stratum s. With four extra starts, s = 2 and a
            // draw of 0.5 give 2.5 / 4 = 0.625, inside the third quarter of the range.
            column.push_back((s + within(random)) / extra);
        }
    }
    for (int k = 0; k < extra; ++k) {
        std::vector<double> point;
        for (const std::vector<double>& column : columns) {
            point.push_back(column[static_cast<std::size_t>(k)]);
        }
        points.push_back(point);
    }
    return points;
}

FitOutcome Fit(const FitBase& base, const std::vector<FitParameter>& fit, const Measurement& m,
               const ComparisonOptions& comparison, const FitOptions& options,
               const std::atomic<bool>& stop, const std::function<void(const FitRun&)>& onRun) {
    const std::vector<std::vector<double>> starts = StartPoints(fit, options.Starts, options.Seed);
    const nlopt::algorithm algorithm = options.Algorithm == "neldermead" ? nlopt::LN_NELDERMEAD
                                       : options.Algorithm == "sbplx"    ? nlopt::LN_SBPLX
                                       : options.Algorithm == "crs2"     ? nlopt::GN_CRS2_LM
                                                                         : nlopt::LN_BOBYQA;
    // Threads are shared between starts and the model: 8 threads and 3 starts give 3 workers with
    // 2 model threads each. More workers than starts would have nothing to do.
    const int side = std::max(1, std::min(options.Threads, static_cast<int>(starts.size())));
    const int modelThreads = std::max(1, options.Threads / side);
    FitOutcome outcome;
    outcome.BestMisfit = BadPointMisfit * 2;
    // Guards the outcome and also the onRun call, so callbacks from different workers do not
    // overlap. A slow callback therefore holds up the other workers when they record a run.
    std::mutex lock;
    std::atomic<int> runsStarted{0};
    std::atomic<std::size_t> nextStart{0};

    auto runStart = [&](std::size_t s) {
        const std::size_t n = fit.size();
        nlopt::opt opt(algorithm, static_cast<unsigned>(n));
        opt.set_lower_bounds(std::vector<double>(n, 0.0));
        opt.set_upper_bounds(std::vector<double>(n, 1.0));
        opt.set_xtol_abs(UnitTolerance);
        opt.set_ftol_abs(MisfitTolerance);
        opt.set_initial_step(InitialUnitStep);
        // An equal share of the budget, but no less than 2n + 2 runs, so that a search in n
        // dimensions can get going. Two parameters, 100 runs and 4 starts give max(6, 25) = 25;
        // the shared counter still enforces the total.
        const int perStart = std::max(2 * static_cast<int>(n) + 2,
                                      options.MaxRuns / static_cast<int>(starts.size()));
        opt.set_maxeval(perStart);
        struct Context {
            std::size_t Start;
            decltype(opt)* Opt;
        } context{s, &opt};
        int used = 0;
        double startBest = BadPointMisfit * 2;
        std::vector<double> startBestUnit = starts[s];
        auto objective = [&](const std::vector<double>& unit) {
            // The shared counter is raised before the run, so workers cannot exceed MaxRuns
            // together. force_stop makes optimize throw forced_stop, and the value returned here
            // is not recorded as a run.
            if (stop.load() || runsStarted.fetch_add(1) >= options.MaxRuns) {
                context.Opt->force_stop();
                return BadPointMisfit * 2;
            }
            ++used;
            std::vector<double> values;
            for (std::size_t i = 0; i < n; ++i) {
                values.push_back(FromUnit(fit[i], unit[i]));
            }
            FitRun run;
            run.Start = static_cast<int>(context.Start) + 1;
            run.Values = values;
            run.Result =
                RunMisfit(FittedControlText(base, fit, values), base, m, comparison, modelThreads);
            // Taken after the model run, so that runs go on in parallel and just the bookkeeping
            // waits. Run numbers therefore follow the order of completion.
            const std::lock_guard<std::mutex> guard(lock);
            run.Number = static_cast<int>(outcome.Runs.size()) + 1;
            outcome.Runs.push_back(run);
            // The overall best takes successful runs alone, whereas startBest below compares the
            // bare misfit, since it only has to say where this start goes on.
            if (run.Result.Status == "ok" && run.Result.Misfit < outcome.BestMisfit) {
                outcome.BestMisfit = run.Result.Misfit;
                outcome.Best = values;
            }
            onRun(run);
            if (run.Result.Misfit < startBest) {
                startBest = run.Result.Misfit;
                startBestUnit = unit;
            }
            return run.Result.Misfit;
        };
        using Objective = decltype(objective);
        // NLopt takes a plain function pointer and a data pointer, so a lambda without captures
        // forwards to objective, which must outlive the optimize calls. The gradient argument is
        // ignored because the algorithms offered use no derivatives.
        opt.set_min_objective([](const std::vector<double>& x, std::vector<double>&,
                                 void* data) { return (*static_cast<Objective*>(data))(x); },
                              &objective);
        double before = startBest;
        for (int round = 0; round <= MaxRestarts; ++round) {
            const int remaining = perStart - used;
            // A restart with fewer than n + 2 runs left could hardly explore n dimensions, so the
            // start ends here: with n = 2 and 22 of 25 runs used, the remaining 3 are too few.
            if (remaining < static_cast<int>(n) + 2 || stop.load()) {
                break;
            }
            opt.set_maxeval(remaining);
            std::vector<double> x = round == 0 ? starts[s] : startBestUnit;
            double f = 0;
            try {
                opt.optimize(x, f);
            } catch (const nlopt::forced_stop&) {
                break; // stopped, or the runs are used up
            } catch (const nlopt::roundoff_limited&) {
            } catch (const std::runtime_error&) {
                // NLopt's own failure ends this round; the runs so far stand.
            }
            // The first round has no earlier result to be measured against, so it does not end the
            // loop. Later, a drop from 0.2100 to 0.2095 gains 0.0005, below RestartGain, and ends
            // it.
            if (round > 0 && before - startBest < RestartGain) {
                break;
            }
            before = startBest;
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < side; ++w) {
        workers.emplace_back([&] {
            // The atomic counter hands each start to exactly one worker, and a worker that
            // finishes early takes the next one.
            for (std::size_t s = nextStart++; s < starts.size(); s = nextStart++) {
                runStart(s);
            }
        });
    }
    for (std::thread& t : workers) {
        t.join();
    }
    outcome.Stopped = stop.load();
    // If no run succeeded, the starting values are returned, so Best still has one value per
    // parameter; BestMisfit then keeps its initial mark of twice BadPointMisfit.
    if (outcome.Best.empty()) {
        for (const FitParameter& f : fit) {
            outcome.Best.push_back(f.Base);
        }
    }
    return outcome;
}

} // namespace quolantor::measured
