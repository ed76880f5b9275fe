// quolantor-fit: the control values that explain a measured event.
#include "measured/fit.h"
#include "measured/instrument_view.h"
#include "measured/readers.h"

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

std::atomic<bool> Stop{false};

extern "C" void OnInterrupt(int) {
    Stop.store(true);
}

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
    const pid_t child = fork();
    if (child < 0) {
        return 1;
    }
    if (child == 0) {
        std::signal(SIGINT, SIG_DFL);
        if (!folder.empty() && chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        if (quiet && std::freopen("/dev/null", "w", stdout) == nullptr) {
            _exit(127);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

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

} // namespace

// What the posterior's sampling needs beyond the fit's own arguments.
struct PosteriorRequest {
    bool Wanted = false;
    double Noise = 0.04; // log10: 10 % noise
    int Walkers = 0;     // 0: the sampler's default
    int Steps = 200;
};

// quolantor-fit-posterior on the fit's arguments, its walkers starting around the best
// values: posterior.nc, posterior.png and the ranges in fit-report.txt. Its exit status.
int RunPosterior(const PosteriorRequest& request, const std::vector<std::string>& fitArguments,
                 const std::vector<FitParameter>& fit, const std::vector<double>& best,
                 const std::string& outDir, int threads) {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    fs::path script = error ? fs::path() : self.parent_path() / "quolantor-fit-posterior";
    if (script.empty() || !fs::exists(script, error)) {
        script = QUOLANTOR_FIT_POSTERIOR_SCRIPT;
    }
    // The Python module of the build tree stands in python/ beside the programs.
    if (!self.empty() && fs::exists(self.parent_path() / "python" / "quolantor", error)) {
        const char* old = std::getenv("PYTHONPATH");
        const std::string path = (self.parent_path() / "python").string() +
                                 (old != nullptr && *old != '\0' ? ":" + std::string(old) : "");
        setenv("PYTHONPATH", path.c_str(), 1);
    }
    std::vector<std::string> args = {"/usr/bin/python3", script.string()};
    args.insert(args.end(), fitArguments.begin(), fitArguments.end());
    args.insert(args.end(),
                {"--noise", Number(request.Noise), "--steps", std::to_string(request.Steps),
                 "--threads", std::to_string(threads), "-o", outDir});
    if (request.Walkers > 0) {
        args.insert(args.end(), {"--walkers", std::to_string(request.Walkers)});
    }
    for (std::size_t i = 0; i < fit.size() && i < best.size(); ++i) {
        args.insert(args.end(), {"--start", fit[i].Name + "=" + Number(best[i])});
    }
    std::cerr << "quolantor-fit: sampling the posterior (noise " << Number(request.Noise)
              << " in log10, " << request.Steps << " steps)\n";
    return RunProgram(args, {}, false);
}

int main(int argc, char** argv) {
    CLI::App app{"Fits control values of a Quolantor run to a measured size spectrum: the misfit "
                 "is the log10 rmse of quolantor-compare, minimised with NLopt.",
                 "quolantor-fit"};
    app.set_version_flag("--version", std::string("quolantor-fit ") + QUOLANTOR_VERSION);
    std::string baseFile, measuredFile, classesText = "1.5-3,3-7,7-20", eventStart, layoutText,
                                        outDir, algorithm = "bobyqa";
    std::vector<std::string> fitTexts, quantityTexts, variableTexts;
    double floor = 1;
    std::optional<int> year;
    bool flagColumn = false;
    int starts = 1, maxRuns = 200, threads = 0;
    app.add_option("BASE_CONTROL", baseFile, "The base control file")->required();
    app.add_option("MEASURED", measuredFile, "The measurement, as quolantor-compare reads it")
        ->required();
    app.add_option("--fit", fitTexts,
                   "KEY=LO:HI: a control value to fit, named by its key, its label or Lnn, with "
                   "KEY.main or KEY.drift for one member of a pair")
        ->required();
    app.add_option("--quantity", quantityTexts, "The quantities compared (as quolantor-compare)");
    app.add_option("--classes", classesText, "Size classes in nm (default 1.5-3,3-7,7-20)");
    app.add_option("--floor", floor, "Cells below this, cm-3, are not compared (default 1)");
    app.add_option("--event-start", eventStart,
                   "The model's time 0: an ISO date and time, or hours after the first measured "
                   "time");
    app.add_option("--layout", layoutText, "netcdf, matrix or sum");
    app.add_option("--variable", variableTexts, "FILE_NAME=QUANTITY for a NetCDF variable");
    app.add_option("--year", year, "The year of a sum file's days of the year");
    app.add_flag("--flag-column", flagColumn, "The sum file's last column holds quality flags");
    app.add_option("--algorithm", algorithm, "bobyqa (default), neldermead, sbplx or crs2")
        ->check(CLI::IsMember({"bobyqa", "neldermead", "sbplx", "crs2"}));
    app.add_option("--starts", starts,
                   "Starts: the base values and N-1 more spread over the bounds (default 1)")
        ->check(CLI::Range(1, 1000));
    app.add_option("--max-runs", maxRuns, "At most this many runs (default 200)")
        ->check(CLI::Range(1, 1000000));
    app.add_option("--threads", threads, "Threads (default: every hardware thread)")
        ->check(CLI::Range(0, 1024));
    app.add_option("-o,--output", outDir, "The folder of the results")->required();
    PosteriorRequest posterior;
    app.add_flag("--uncertainty", posterior.Wanted,
                 "Sample the posterior of the fitted values with emcee after the fit "
                 "(posterior.nc, posterior.png, the 16-84 % ranges in fit-report.txt)");
    app.add_option("--noise", posterior.Noise,
                   "The noise of a measured cell in log10, for the posterior (default 0.04)")
        ->check(CLI::PositiveNumber);
    app.add_option("--walkers", posterior.Walkers, "Walkers of the posterior's sampler")
        ->check(CLI::Range(2, 10000));
    app.add_option("--steps", posterior.Steps, "Steps of each walker (default 200)")
        ->check(CLI::Range(1, 1000000));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    if (threads == 0) {
        const unsigned hardware = std::thread::hardware_concurrency();
        threads = hardware == 0 ? 1 : static_cast<int>(hardware);
    }
    const auto began = std::chrono::steady_clock::now();
    try {
        const FitBase base = ReadFitBase(baseFile);
        std::vector<FitParameter> fit;
        for (const std::string& spec : fitTexts) {
            fit.push_back(ParseFitParameter(spec, base));
        }
        ReadOptions read;
        read.Year = year;
        read.FlagColumn = flagColumn;
        read.FileLayout = layoutText == "netcdf"   ? Layout::Netcdf
                          : layoutText == "matrix" ? Layout::Matrix
                          : layoutText == "sum"    ? Layout::Sum
                                                   : Layout::Auto;
        if (!layoutText.empty() && read.FileLayout == Layout::Auto) {
            throw MeasurementError("--layout " + layoutText +
                                   ": the layouts are netcdf, matrix and sum");
        }
        for (const std::string& q : quantityTexts) {
            const std::optional<Quantity> quantity = QuantityFromName(q);
            if (!quantity) {
                throw MeasurementError("--quantity " + q +
                                       ": the quantities are pos_ions, "
                                       "neg_ions, pos_particles, "
                                       "neg_particles and particles");
            }
            read.Quantities.push_back(*quantity);
        }
        for (const std::string& v : variableTexts) {
            const std::size_t eq = v.find('=');
            const std::optional<Quantity> quantity =
                eq == std::string::npos ? std::nullopt : QuantityFromName(v.substr(eq + 1));
            if (eq == 0 || !quantity) {
                throw MeasurementError("--variable " + v + ": give FILE_NAME=QUANTITY");
            }
            read.VariableNames.emplace_back(v.substr(0, eq), *quantity);
        }
        const Measurement m = ReadMeasurement(measuredFile, read);
        ComparisonOptions comparison;
        comparison.Classes = ParseSizeClasses(classesText);
        comparison.Floor = floor;
        comparison.Quantities = read.Quantities;
        comparison.EventStartSeconds = EventStartSeconds(eventStart, m);
        fs::create_directories(outDir);
        std::ofstream runs(fs::path(outDir) / "runs.csv", std::ios::binary);
        runs << "run,start";
        for (const FitParameter& f : fit) {
            runs << "," << CsvField(f.Name);
        }
        runs << ",misfit,status\n";
        runs.flush();

        std::signal(SIGINT, OnInterrupt);
        std::signal(SIGTERM, OnInterrupt);
        FitOptions options;
        options.Algorithm = algorithm;
        options.Starts = starts;
        options.MaxRuns = maxRuns;
        options.Threads = threads;
        double best = BadPointMisfit * 2;
        const FitOutcome outcome =
            Fit(base, fit, m, comparison, options, Stop, [&](const FitRun& r) {
                runs << r.Number << "," << r.Start;
                for (const double v : r.Values) {
                    runs << "," << Number(v);
                }
                runs << "," << Number(r.Result.Misfit) << "," << CsvField(r.Result.Status) << "\n";
                runs.flush();
                if (r.Result.Status != "ok") {
                    std::cerr << "quolantor-fit: run " << r.Number
                              << " is a bad point: " << r.Result.Status << "\n";
                }
                best = r.Result.Status == "ok" ? std::min(best, r.Result.Misfit) : best;
                std::cerr << "run " << r.Number << " (start " << r.Start << "): misfit "
                          << Number(r.Result.Misfit) << ", best " << Number(best);
                for (std::size_t i = 0; i < fit.size(); ++i) {
                    std::cerr << (i == 0 ? "; " : ", ") << fit[i].Name << "="
                              << Number(r.Values[i]);
                }
                std::cerr << "\n";
            });
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        const bool anyGood = std::any_of(outcome.Runs.begin(), outcome.Runs.end(),
                                         [](const FitRun& r) { return r.Result.Status == "ok"; });
        if (!anyGood) {
            throw MeasurementError("no run of the fit ended with a misfit (see " +
                                   (fs::path(outDir) / "runs.csv").string() +
                                   "); nothing is written as best");
        }

        // The best values: their control file, the misfit nearby, their results and picture.
        const fs::path bestDir = fs::path(outDir) / "best";
        fs::create_directories(bestDir);
        {
            std::ofstream control(bestDir / "quolantorcontrol.txt", std::ios::binary);
            control << FittedControlText(base, fit, outcome.Best);
        }
        std::error_code ignored;
        const fs::path table = fs::path(base.Folder) / "quolantorgrowthtable.txt";
        if (fs::exists(table, ignored)) {
            fs::copy_file(table, bestDir / table.filename(), fs::copy_options::overwrite_existing,
                          ignored);
        }
        std::vector<std::pair<double, double>> sensitivity;
        if (!outcome.Stopped) {
            for (std::size_t i = 0; i < fit.size(); ++i) {
                std::pair<double, double> at;
                for (const double factor : {0.9, 1.1}) {
                    std::vector<double> values = outcome.Best;
                    values[i] *= factor;
                    const double misfit = RunMisfit(FittedControlText(base, fit, values), base, m,
                                                    comparison, threads)
                                              .Misfit;
                    (factor < 1 ? at.first : at.second) = misfit;
                }
                sensitivity.push_back(at);
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::ofstream report(fs::path(outDir) / "fit-report.txt", std::ios::binary);
        report << "quolantor-fit of " << baseFile << " to " << measuredFile << "\n"
               << (outcome.Stopped ? "stopped before the end: the best so far\n" : "")
               << "best misfit (log10 rmse): " << Number(outcome.BestMisfit) << "\n"
               << "runs: " << outcome.Runs.size() << "\n"
               << "time: " << Number(seconds) << " s\n"
               << "algorithm: " << algorithm << ", starts: " << starts << "\n\n"
               << "parameter\tline\tbest\tlow\thigh\tscale\tmisfit at 0.9 best\tmisfit at 1.1 "
                  "best\n";
        for (std::size_t i = 0; i < fit.size(); ++i) {
            report << fit[i].Name << "\tL" << fit[i].Line << "\t" << Number(outcome.Best[i]) << "\t"
                   << Number(fit[i].Lo) << "\t" << Number(fit[i].Hi) << "\t"
                   << (fit[i].LogScale ? "log" : "linear") << "\t"
                   << (i < sensitivity.size() ? Number(sensitivity[i].first) : "-") << "\t"
                   << (i < sensitivity.size() ? Number(sensitivity[i].second) : "-") << "\n";
        }
        report.close();
        const int ran = RunProgram({SelfSibling("quolantor"), "--batch", "-n", "1", "-y",
                                    "--netcdf", "-q", "quolantorcontrol.txt"},
                                   bestDir, true);
        if (ran == 0) {
            std::vector<std::string> compare = {SelfSibling("quolantor-compare"),
                                                (bestDir / "Q001.nc").string(),
                                                fs::absolute(measuredFile).string(),
                                                "-o",
                                                (fs::path(outDir) / "compare.png").string(),
                                                "--classes",
                                                classesText};
            for (const std::string& q : quantityTexts) {
                compare.insert(compare.end(), {"--quantity", q});
            }
            if (!layoutText.empty()) {
                compare.insert(compare.end(), {"--layout", layoutText});
            }
            if (year) {
                compare.insert(compare.end(), {"--year", std::to_string(*year)});
            }
            if (flagColumn) {
                compare.push_back("--flag-column");
            }
            for (const std::string& v : variableTexts) {
                compare.insert(compare.end(), {"--variable", v});
            }
            if (!eventStart.empty()) {
                compare.insert(compare.end(), {"--event-start", eventStart});
            }
            compare.insert(compare.end(), {"--floor", Number(floor)});
            RunProgram(compare, {}, false);
        } else {
            std::cerr << "quolantor-fit: the best values' run in " << bestDir.string()
                      << " ended with status " << ran << "\n";
        }
        if (posterior.Wanted && !outcome.Stopped && !outcome.Best.empty()) {
            std::vector<std::string> arguments = {baseFile,    measuredFile, "--classes",
                                                  classesText, "--floor",    Number(floor)};
            for (const std::string& f : fitTexts) {
                arguments.insert(arguments.end(), {"--fit", f});
            }
            for (const std::string& q : quantityTexts) {
                arguments.insert(arguments.end(), {"--quantity", q});
            }
            for (const std::string& v : variableTexts) {
                arguments.insert(arguments.end(), {"--variable", v});
            }
            if (!layoutText.empty()) {
                arguments.insert(arguments.end(), {"--layout", layoutText});
            }
            if (!eventStart.empty()) {
                arguments.insert(arguments.end(), {"--event-start", eventStart});
            }
            if (year) {
                arguments.insert(arguments.end(), {"--year", std::to_string(*year)});
            }
            if (flagColumn) {
                arguments.push_back("--flag-column");
            }
            if (RunPosterior(posterior, arguments, fit, outcome.Best, outDir, threads) != 0) {
                std::cerr << "quolantor-fit: the posterior could not be sampled\n";
                return 1;
            }
        }
        std::cerr << "best misfit " << Number(outcome.BestMisfit) << " after "
                  << outcome.Runs.size() << " runs";
        for (std::size_t i = 0; i < fit.size(); ++i) {
            std::cerr << (i == 0 ? ": " : ", ") << fit[i].Name << "=" << Number(outcome.Best[i]);
        }
        std::cerr << "\n";
        return outcome.Stopped ? 130 : 0;
    } catch (const MeasurementError& e) {
        std::cerr << "quolantor-fit: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "quolantor-fit: " << e.what() << "\n";
        return 1;
    }
}
