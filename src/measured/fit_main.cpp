// quolantor-fit: the control values that explain a measured event.
#include "measured/fit.h"
#include "measured/instrument_view.h"
#include "measured/readers.h"
#include "simulation/usable_cpus.h"

#include <CLI/CLI.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;
using namespace quolantor::measured;

namespace {

// Written by the signal handler and read by the search, hence atomic. Nothing here clears it
// again, so one interrupt holds for the rest of the process.
std::atomic<bool> Stop{false};

// A handler may interrupt any code, so it only sets the flag. Printing or closing files here could
// re-enter a library call that was cut off halfway.
extern "C" void OnInterrupt(int) {
    Stop.store(true);
}

// The link in /proc holds an absolute path, so the result still works after RunProgram has changed
// folder. Without such a neighbour the bare name is returned, which execvp then looks for in PATH.
std::string SelfSibling(const char* name) {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error && fs::exists(self.parent_path() / name, error)) {
        return (self.parent_path() / name).string();
    }
    return name;
}

// Runs a program with its arguments in a folder; its exit status.
int RunProgram(const std::vector<std::string>& args, const fs::path& folder, bool quiet) {
    // Everything in the child branch must end in execvp or _exit. A return there would leave two
    // processes carrying on with the same fit.
    const pid_t child = fork();
    if (child < 0) {
        return 1;
    }
    if (child == 0) {
        // The program started here must react to Ctrl-C by itself, whatever handler this process
        // has at the time.
        std::signal(SIGINT, SIG_DFL);
        if (!folder.empty() && chdir(folder.c_str()) != 0) {
            // _exit skips the buffers and exit handlers copied from the parent, which would
            // otherwise be written or run twice. 127 is the shell's status for a command that
            // could not be started.
            _exit(127);
        }
        // Only standard output is silenced; the program's messages on standard error still reach
        // the user.
        if (quiet && std::freopen("/dev/null", "w", stdout) == nullptr) {
            _exit(127);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) {
            // execvp wants non-const pointers but does not write through them. They point into
            // args, which outlives the call.
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        // execvp finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // A signal handled during the wait makes waitpid fail with EINTR; the child is still running
    // then, so the wait is repeated.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit status and counts as 1, so callers need only test for
    // nonzero.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Six significant digits: 1234567 becomes 1.23457e+06. Values handed to other programs as
// arguments go through here too and are rounded the same way.
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// Quotes a field only if it holds a comma, a quote or a newline, and doubles the quotes inside:
// a,"b" becomes "a,""b""". Status texts and parameter names need this to stay in one column.
std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) {
        return s;
    }
    std::string q = "\"";
    for (const char c : s) {
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return q + "\"";
}

// Everything the command line says.
struct FitCommand {
    std::string BaseFile, MeasuredFile, Classes = "1.5-3,3-7,7-20", EventStart, LayoutText, OutDir,
                                        Algorithm = "bobyqa";
    std::vector<std::string> FitTexts, QuantityTexts, VariableTexts;
    double Floor = 1;
    // Left unset unless --year is given, so that no year is passed on to the other programs.
    std::optional<int> Year;
    bool FlagColumn = false;
    // Threads 0 stands for the usable CPUs; main puts in the real number before the fit starts.
    int Starts = 1, MaxRuns = 200, Threads = 0;
    bool Uncertainty = false;
    double Noise = 0.04; // log10: a 10 % noise
    int Walkers = 0;     // 0: the sampler's default
    int Steps = 200;
};

// The options are bound to the fields of c by reference, so c must live until the parse is over. A
// default in the struct stays if its option is not given.
void AddMeasurementOptions(CLI::App& app, FitCommand& c) {
    app.add_option("BASE_CONTROL", c.BaseFile, "The base control file")->required();
    app.add_option("MEASURED", c.MeasuredFile, "The measurement, as quolantor-compare reads it")
        ->required();
    app.add_option("--fit", c.FitTexts,
                   "KEY=LO:HI: a control value to fit, named by its key, its label or Lnn, with "
                   "KEY.main or KEY.drift for one member of a pair")
        ->required();
    app.add_option("--quantity", c.QuantityTexts, "The quantities compared (as quolantor-compare)");
    app.add_option("--classes", c.Classes, "Size classes in nm (default 1.5-3,3-7,7-20)");
    app.add_option("--floor", c.Floor, "Cells below this, cm-3, are not compared (default 1)");
    app.add_option("--event-start", c.EventStart,
                   "The model's time 0: an ISO date and time, or hours after the first measured "
                   "time");
    app.add_option("--layout", c.LayoutText, "netcdf, matrix or sum");
    app.add_option("--variable", c.VariableTexts, "FILE_NAME=QUANTITY for a NetCDF variable");
    app.add_option("--year", c.Year, "The year of a sum file's days of the year");
    app.add_flag("--flag-column", c.FlagColumn, "The sum file's last column holds quality flags");
}

// The checks run during the parse, so a value out of range ends the program before any file is
// read or written.
void AddSearchOptions(CLI::App& app, FitCommand& c) {
    app.add_option("--algorithm", c.Algorithm, "bobyqa (default), neldermead, sbplx or crs2")
        ->check(CLI::IsMember({"bobyqa", "neldermead", "sbplx", "crs2"}));
    app.add_option("--starts", c.Starts,
                   "Starts: the base values and N-1 more spread over the bounds (default 1)")
        ->check(CLI::Range(1, 1000));
    app.add_option("--max-runs", c.MaxRuns, "At most this many runs (default 200)")
        ->check(CLI::Range(1, 1000000));
    app.add_option("--threads", c.Threads, "Threads (default: the CPUs this process may use)")
        ->check(CLI::Range(0, 1024));
    app.add_option("-o,--output", c.OutDir, "The folder of the results")->required();
    app.add_flag("--uncertainty", c.Uncertainty,
                 "Sample the posterior of the fitted values with emcee after the fit "
                 "(posterior.nc, posterior.png, the 16-84 % ranges in fit-report.txt)");
    app.add_option("--noise", c.Noise,
                   "The noise of a measured cell in log10, for the posterior (default 0.04)")
        ->check(CLI::PositiveNumber);
    // The range starts at 2, so a Walkers of 0 can only mean that the option was not given.
    app.add_option("--walkers", c.Walkers, "Walkers of the posterior's sampler")
        ->check(CLI::Range(2, 10000));
    app.add_option("--steps", c.Steps, "Steps of each walker (default 200)")
        ->check(CLI::Range(1, 1000000));
}

// The options that say how the measurement is read and compared, for quolantor-compare and
// quolantor-fit-posterior, which take them as this program does.
std::vector<std::string> MeasurementArguments(const FitCommand& c) {
    // Classes and floor are passed even at their defaults, so the other programs use the same ones
    // as the fit. The remaining options are added only when given. The --fit terms are left out
    // because the comparison gets these arguments too; RunPosterior adds them itself.
    std::vector<std::string> args = {"--classes", c.Classes, "--floor", Number(c.Floor)};
    for (const std::string& q : c.QuantityTexts) {
        args.insert(args.end(), {"--quantity", q});
    }
    for (const std::string& v : c.VariableTexts) {
        args.insert(args.end(), {"--variable", v});
    }
    if (!c.LayoutText.empty()) {
        args.insert(args.end(), {"--layout", c.LayoutText});
    }
    if (!c.EventStart.empty()) {
        args.insert(args.end(), {"--event-start", c.EventStart});
    }
    if (c.Year) {
        args.insert(args.end(), {"--year", std::to_string(*c.Year)});
    }
    if (c.FlagColumn) {
        args.push_back("--flag-column");
    }
    return args;
}

// Errors in the base file, the terms or the measurement are thrown from here and reach main,
// before the output folder is made.
FitProblem ReadProblem(const FitCommand& c) {
    return MakeFitProblem(
        ReadFitBase(c.BaseFile), c.FitTexts, c.MeasuredFile,
        ReadOptionsOf(c.LayoutText, c.QuantityTexts, c.VariableTexts, c.Year, c.FlagColumn),
        c.Classes, c.Floor, c.EventStart);
}

// The search, every run told in runs.csv and on standard error as it finishes; Ctrl-C and
// SIGTERM end it with the best so far.
FitOutcome Search(const FitCommand& c, const FitProblem& f) {
    // Opening truncates the runs of an earlier fit in the same folder. The folder must exist by
    // now; RunFitCommand makes it first.
    std::ofstream runs(fs::path(c.OutDir) / "runs.csv", std::ios::binary);
    runs << "run,start";
    for (const FitParameter& p : f.Parameters) {
        // One column for each parameter, in the order of f.Parameters, which is also the order of
        // the values in each row below.
        runs << "," << CsvField(p.Name);
    }
    runs << ",misfit,status\n";
    runs.flush();
    // From here to the end of Fit an interrupt only sets Stop, so the search can return its best
    // values instead of dying with them.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    FitOptions options;
    options.Algorithm = c.Algorithm;
    options.Starts = c.Starts;
    options.MaxRuns = c.MaxRuns;
    options.Threads = c.Threads;
    // Starts at 20, above the 10 of a bad point, and is only for the progress line. The best
    // values themselves come from Fit.
    double best = BadPointMisfit * 2;
    FitOutcome outcome =
        Fit(f.Base, f.Parameters, f.Measured, f.Comparison, options, Stop, [&](const FitRun& r) {
            runs << r.Number << "," << r.Start;
            for (const double v : r.Values) {
                runs << "," << Number(v);
            }
            runs << "," << Number(r.Result.Misfit) << "," << CsvField(r.Result.Status) << "\n";
            // Flushed after each row, so the finished runs are on disk if the process is killed
            // during a long search.
            runs.flush();
            if (r.Result.Status != "ok") {
                std::cerr << "quolantor-fit: run " << r.Number
                          << " is a bad point: " << r.Result.Status << "\n";
            }
            // A bad point's misfit is a penalty, not a measured distance, so it does not count as
            // the best so far.
            best = r.Result.Status == "ok" ? std::min(best, r.Result.Misfit) : best;
            std::cerr << "run " << r.Number << " (start " << r.Start << "): misfit "
                      << Number(r.Result.Misfit) << ", best " << Number(best);
            for (std::size_t i = 0; i < f.Parameters.size(); ++i) {
                std::cerr << (i == 0 ? "; " : ", ") << f.Parameters[i].Name << "="
                          << Number(r.Values[i]);
            }
            std::cerr << "\n";
        });
    // With the default actions back, Ctrl-C ends the program at once during the sensitivity runs
    // and the writing that follow, where nothing looks at Stop.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return outcome;
}

// The misfit at 0.9 and at 1.1 of each best value.
std::vector<std::pair<double, double>> Sensitivity(const FitProblem& f, const FitOutcome& o,
                                                   int threads) {
    // Costs two model runs for each parameter, one after the other. They are neither in runs.csv
    // nor in the number of runs reported.
    std::vector<std::pair<double, double>> sensitivity;
    for (std::size_t i = 0; i < f.Parameters.size(); ++i) {
        std::pair<double, double> at;
        for (const double factor : {0.9, 1.1}) {
            // Starts afresh from the best values each time, so only one value differs: a best of
            // 200 is tried at 180 and 220 while the others stay. The factor applies to the value
            // itself, also for a log scale, and is not held to the bounds here.
            std::vector<double> values = o.Best;
            values[i] *= factor;
            // Only the misfit is kept, so a run that fails shows up in the report as the bad-point
            // misfit of 10.
            const double misfit = RunMisfit(FittedControlText(f.Base, f.Parameters, values), f.Base,
                                            f.Measured, f.Comparison, threads)
                                      .Misfit;
            (factor < 1 ? at.first : at.second) = misfit;
        }
        sensitivity.push_back(at);
    }
    return sensitivity;
}

void WriteReport(const FitCommand& c, const FitProblem& f, const FitOutcome& o,
                 const std::vector<std::pair<double, double>>& sensitivity, double seconds) {
    // Replaces any earlier report. It must therefore run before the posterior, which puts its
    // ranges in the same file.
    std::ofstream report(fs::path(c.OutDir) / "fit-report.txt", std::ios::binary);
    report << "quolantor-fit of " << c.BaseFile << " to " << c.MeasuredFile << "\n"
           << (o.Stopped ? "stopped before the end: the best so far\n" : "")
           << "best misfit (log10 rmse): " << Number(o.BestMisfit) << "\n"
           << "runs: " << o.Runs.size() << "\n"
           << "time: " << Number(seconds) << " s\n"
           << "algorithm: " << c.Algorithm << ", starts: " << c.Starts << "\n\n"
           << "parameter\tline\tbest\tlow\thigh\tscale\tmisfit at 0.9 best\tmisfit at 1.1 "
              "best\n";
    for (std::size_t i = 0; i < f.Parameters.size(); ++i) {
        const FitParameter& p = f.Parameters[i];
        report << p.Name << "\tL" << p.Line << "\t" << Number(o.Best[i]) << "\t" << Number(p.Lo)
               << "\t" << Number(p.Hi) << "\t" << (p.LogScale ? "log" : "linear") << "\t"
               << (i < sensitivity.size() ? Number(sensitivity[i].first) : "-") << "\t"
               << (i < sensitivity.size() ? Number(sensitivity[i].second) : "-") << "\n";
    }
}

// best/: the base file with only the fitted value texts changed (and its growth table), the
// program's run of it with --netcdf, and compare.png of that run.
void WriteBest(const FitCommand& c, const FitProblem& f, const FitOutcome& o) {
    const fs::path bestDir = fs::path(c.OutDir) / "best";
    fs::create_directories(bestDir);
    {
        // The block closes the stream before the program below reads the file; otherwise the end
        // of the text could still be in the buffer.
        std::ofstream control(bestDir / "quolantorcontrol.txt", std::ios::binary);
        control << FittedControlText(f.Base, f.Parameters, o.Best);
    }
    // With an error code these calls do not throw. A base without a growth table is a normal case,
    // and a table left from an earlier fit is overwritten.
    std::error_code ignored;
    const fs::path table = fs::path(f.Base.Folder) / "quolantorgrowthtable.txt";
    if (fs::exists(table, ignored)) {
        fs::copy_file(table, bestDir / table.filename(), fs::copy_options::overwrite_existing,
                      ignored);
    }
    // The run takes place in best/, so the control file is named without a folder and the results
    // land beside it.
    const int ran = RunProgram({SelfSibling("quolantor"), "--batch", "-n", "1", "-y", "--netcdf",
                                "-q", "quolantorcontrol.txt"},
                               bestDir, true);
    // Without a run there is nothing to compare. The report and the best control file are already
    // written, and the fit's own exit status is not changed by this.
    if (ran != 0) {
        std::cerr << "quolantor-fit: the best values' run in " << bestDir.string()
                  << " ended with status " << ran << "\n";
        return;
    }
    // This program runs in the current folder, not in best/, so a relative output folder still
    // means the one the user gave.
    std::vector<std::string> compare = {
        SelfSibling("quolantor-compare"), (bestDir / "Q001.nc").string(),
        fs::absolute(c.MeasuredFile).string(), "-o", (fs::path(c.OutDir) / "compare.png").string()};
    const std::vector<std::string> measurement = MeasurementArguments(c);
    compare.insert(compare.end(), measurement.begin(), measurement.end());
    RunProgram(compare, {}, false);
}

// quolantor-fit-posterior on the fit's arguments, its walkers starting around the best
// values: posterior.nc, posterior.png and the ranges in fit-report.txt. Its exit status.
int RunPosterior(const FitCommand& c, const FitProblem& f, const FitOutcome& o) {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    fs::path script = error ? fs::path() : self.parent_path() / "quolantor-fit-posterior";
    // A script beside this program wins over the path set at build time, so a build tree uses its
    // own copy.
    if (script.empty() || !fs::exists(script, error)) {
        script = QUOLANTOR_FIT_POSTERIOR_SCRIPT;
    }
    // The Python module of the build tree stands in python/ beside the programs.
    if (!self.empty() && fs::exists(self.parent_path() / "python" / "quolantor", error)) {
        const char* old = std::getenv("PYTHONPATH");
        // The build tree's module goes in front so that it is found before an installed one. The
        // user's own path is kept behind it, and an empty one adds no stray colon.
        const std::string path = (self.parent_path() / "python").string() +
                                 (old != nullptr && *old != '\0' ? ":" + std::string(old) : "");
        // This changes the environment of this process, which the child inherits through fork. It
        // must come before RunProgram.
        setenv("PYTHONPATH", path.c_str(), 1);
    }
    // The script is given to the interpreter as an argument, so it need not be executable itself.
    std::vector<std::string> args = {"/usr/bin/python3", script.string(), c.BaseFile,
                                     c.MeasuredFile};
    for (const std::string& term : c.FitTexts) {
        args.insert(args.end(), {"--fit", term});
    }
    const std::vector<std::string> measurement = MeasurementArguments(c);
    args.insert(args.end(), measurement.begin(), measurement.end());
    args.insert(args.end(), {"--noise", Number(c.Noise), "--steps", std::to_string(c.Steps),
                             "--threads", std::to_string(c.Threads), "-o", c.OutDir});
    if (c.Walkers > 0) {
        args.insert(args.end(), {"--walkers", std::to_string(c.Walkers)});
    }
    for (std::size_t i = 0; i < f.Parameters.size() && i < o.Best.size(); ++i) {
        // Uses the name the user typed, the same as in the --fit term, so the value can be matched
        // to its parameter.
        args.insert(args.end(), {"--start", f.Parameters[i].Name + "=" + Number(o.Best[i])});
    }
    std::cerr << "quolantor-fit: sampling the posterior (noise " << Number(c.Noise) << " in log10, "
              << c.Steps << " steps)\n";
    return RunProgram(args, {}, false);
}

// The fit and everything it writes; the exit status.
int RunFitCommand(const FitCommand& c) {
    // The steady clock is not moved by changes of the system time. The time taken covers reading,
    // search and sensitivity, but not the final run in best/.
    const auto began = std::chrono::steady_clock::now();
    // Read before the folder is made, so a mistake in the input leaves no empty output folder
    // behind.
    const FitProblem f = ReadProblem(c);
    fs::create_directories(c.OutDir);
    const FitOutcome outcome = Search(c, f);
    // Judged by status, not by misfit. If every run was bad, the best values mean nothing and must
    // not be written as a result; runs.csv stays and holds the reasons.
    const bool anyGood = std::any_of(outcome.Runs.begin(), outcome.Runs.end(),
                                     [](const FitRun& r) { return r.Result.Status == "ok"; });
    if (!anyGood) {
        throw MeasurementError("no run of the fit ended with a misfit (see " +
                               (fs::path(c.OutDir) / "runs.csv").string() +
                               "); nothing is written as best");
    }
    // A user who stopped the search does not want to wait for two more runs per parameter.
    const std::vector<std::pair<double, double>> sensitivity =
        outcome.Stopped ? std::vector<std::pair<double, double>>{}
                        : Sensitivity(f, outcome, c.Threads);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    WriteReport(c, f, outcome, sensitivity, seconds);
    WriteBest(c, f, outcome);
    // Comes last because it adds to the report written above. The order of the tests matters: the
    // sampler starts only if it was asked for and the search was not stopped.
    if (c.Uncertainty && !outcome.Stopped && RunPosterior(c, f, outcome) != 0) {
        std::cerr << "quolantor-fit: the posterior could not be sampled\n";
        return 1;
    }
    std::cerr << "best misfit " << Number(outcome.BestMisfit) << " after " << outcome.Runs.size()
              << " runs";
    for (std::size_t i = 0; i < f.Parameters.size(); ++i) {
        std::cerr << (i == 0 ? ": " : ", ") << f.Parameters[i].Name << "="
                  << Number(outcome.Best[i]);
    }
    std::cerr << "\n";
    // 130 is the shell's status for Ctrl-C, 128 plus signal 2. It is returned after SIGTERM as
    // well, and the best so far has been written in both cases.
    return outcome.Stopped ? 130 : 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Fits control values of a Quolantor run to a measured size spectrum: the misfit "
                 "is the log10 rmse of quolantor-compare, minimised with NLopt.",
                 "quolantor-fit"};
    app.set_version_flag("--version", std::string("quolantor-fit ") + QUOLANTOR_VERSION);
    FitCommand command;
    AddMeasurementOptions(app, command);
    AddSearchOptions(app, command);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version. exit prints the text and gives 0 for those;
        // other codes become 2, which keeps a wrong command line apart from a failed fit, status
        // 1.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    // At least one thread, even if the count of CPUs comes back as 0.
    if (command.Threads == 0) {
        command.Threads = static_cast<int>(std::max(1U, quolantor::UsableCpus()));
    }
    try {
        return RunFitCommand(command);
    } catch (const std::exception& e) {
        std::cerr << "quolantor-fit: " << e.what() << "\n";
        return 1;
    }
}
