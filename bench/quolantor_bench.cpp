// Benchmark of whole runs on four larger scenarios derived from the basic example.
//
// Each scenario runs in a child process of its own, so that its peak memory is its own, once
// on one thread and once on the run's default thread count (QUOLANTOR_THREADS, else every
// hardware thread; or the count given as the first argument). The child runs the stages of a
// run one after another and times each; the parent prints, per scenario and thread count, the
// time of the setup, of the main evolution, of the drift phase and of writing the results,
// the number of active section-steps, nanoseconds per active section-step (of the main
// evolution alone and of main and drift together), the drift's speed-up over one thread and
// the peak resident memory. Each line is the best of several runs (`--repeat N`, 5 unless
// given), the thread counts of a scenario taking turns, since a shared or virtual machine
// lengthens single runs by whatever else it does at the time.
#include "app/thread_count.h"
#include "input/control_file.h"
#include "input/growth_table_file.h"
#include "results/cell_writers.h"
#include "results/result_files.h"
#include "simulation/evolution.h"
#include "simulation/setup.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace quolantor;

namespace {

struct Scenario {
    std::string Name;
    std::string Description;
    std::map<int, std::string> Overrides; // control line number -> value text
};

// The figures a child sends back to the parent through a pipe.
struct StageFigures {
    double SetupSeconds = 0;
    double MainSeconds = 0;
    double DriftSeconds = 0;
    double ResultSeconds = 0;
    long long ActiveSectionSteps = 0;
    long long MainSectionSteps = 0;
    int SectCount = 0;
    int TotalSteps = 0;
    int IntervalCount = 0;
    bool DriftOn = false;
    int Status = 0; // 0 run complete, otherwise the run stopped early
};

// The best of the runs of one line: each time the shortest of its runs, the memory the most.
struct BestFigures {
    StageFigures Fig;
    double EvolveSeconds = 0; // main + drift of one run
    double PeakMiB = 0;
    int Runs = 0;

    void Add(const StageFigures& run, double peakMiB) {
        const double evolve = run.MainSeconds + run.DriftSeconds;
        if (Runs == 0) {
            Fig = run;
            EvolveSeconds = evolve;
        } else {
            Fig.SetupSeconds = std::min(Fig.SetupSeconds, run.SetupSeconds);
            Fig.MainSeconds = std::min(Fig.MainSeconds, run.MainSeconds);
            Fig.DriftSeconds = std::min(Fig.DriftSeconds, run.DriftSeconds);
            Fig.ResultSeconds = std::min(Fig.ResultSeconds, run.ResultSeconds);
            EvolveSeconds = std::min(EvolveSeconds, evolve);
        }
        PeakMiB = std::max(PeakMiB, peakMiB);
        ++Runs;
    }
};

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example's control file with the value text of some lines replaced. Value lines are
// the lines of two or more characters (after leading blanks) that do not begin with "=".
std::string ControlFileWith(const std::string& base, const std::map<int, std::string>& changes) {
    std::istringstream in(base);
    std::ostringstream out;
    std::string line;
    int valueLine = 0;
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(" \t\r");
        const bool isValue =
            first != std::string::npos && line.size() - first >= 2 && line[first] != '=';
        if (isValue) {
            ++valueLine;
            const auto found = changes.find(valueLine);
            if (found != changes.end()) {
                const auto blank = line.find(' ', first);
                line = found->second + (blank == std::string::npos ? "" : line.substr(blank));
            }
        }
        out << line << '\n';
    }
    return out.str();
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

StageFigures RunScenario(const fs::path& folder, int threads) {
    StageFigures fig;
    SilentProgress progress;
    try {
        ControlText text;
        RunParameters p;
        GrowthTable table;
        Simulation sim;
        ReadControlFile((folder / "quolantorcontrol.txt").string(), text);
        LoadGrowthTable(folder, table);
        ParseControlLines(text, p);
        CheckParsedLimits(p);
        DeriveTimeDimensions(p);
        SizeSectionGrid(p, table, sim.Grid);
        fig.SectCount = sim.Grid.SectCount;
        fig.TotalSteps = p.TotalSteps;
        fig.IntervalCount = p.IntervalCount;
        fig.DriftOn = p.DriftOn;

        auto start = std::chrono::steady_clock::now();
        BuildCoefficientTables(progress, p, table, sim, threads);
        StartState(progress, p, sim);
        fig.SetupSeconds = SecondsSince(start);

        start = std::chrono::steady_clock::now();
        if (EvolveMain(progress, p, sim).Failed()) {
            fig.Status = 2;
            return fig;
        }
        fig.MainSeconds = SecondsSince(start);
        fig.MainSectionSteps = sim.State.ActiveSectionSteps;

        start = std::chrono::steady_clock::now();
        FillDriftTables(progress, p, table, sim, threads);
        if (p.DriftOn && EvolveDrift(progress, p, sim, threads).Failed()) {
            fig.Status = 2;
            return fig;
        }
        fig.DriftSeconds = SecondsSince(start);
        fig.ActiveSectionSteps = sim.State.ActiveSectionSteps;

        start = std::chrono::steady_clock::now();
        WriteResultFiles(progress, folder, "001", p, text, table, sim, threads);
        fig.ResultSeconds = SecondsSince(start);
    } catch (const Refusal& refusal) {
        std::cerr << refusal.Words() << '\n';
        fig.Status = 1;
    } catch (const std::exception& fault) {
        std::cerr << "fault: " << fault.what() << '\n';
        fig.Status = 3;
    }
    return fig;
}

// The figures of one scenario on `threads` threads, from a child process; Status -1 when the
// child sent none.
StageFigures RunChild(const fs::path& folder, int threads, double& peakMiB) {
    StageFigures fig;
    fig.Status = -1;
    int channel[2];
    if (pipe(channel) != 0) {
        return fig;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const StageFigures own = RunScenario(folder, threads);
        const ssize_t written = write(channel[1], &own, sizeof own);
        _exit(written == static_cast<ssize_t>(sizeof own) ? 0 : 1);
    }
    close(channel[1]);
    const bool received = read(channel[0], &fig, sizeof fig) == static_cast<ssize_t>(sizeof fig);
    close(channel[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!received) {
        fig.Status = -1;
    }
    peakMiB = usage.ru_maxrss / 1024.0;
    return fig;
}

} // namespace

int main(int argc, char** argv) {
    // `--repeat N` anywhere; the other arguments are the thread count and scenario names.
    int repeat = 5;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string count;
        if (arg == "--repeat" && i + 1 < argc) {
            count = argv[++i];
        } else if (arg.rfind("--repeat=", 0) == 0) {
            count = arg.substr(9);
        } else if (arg == "--repeat" || arg.rfind("--", 0) == 0) {
            std::cerr << "usage: quolantor_bench [--repeat RUNS] [THREADS [SCENARIO...]]\n";
            return 2;
        } else {
            args.push_back(arg);
            continue;
        }
        char* end = nullptr;
        const long runs = std::strtol(count.c_str(), &end, 10);
        if (count.empty() || *end != '\0' || runs < 1 || runs > 1000) {
            std::cerr << "--repeat takes a count of runs from 1 to 1000, not '" << count << "'\n";
            return 2;
        }
        repeat = static_cast<int>(runs);
    }

    const fs::path source = QUOLANTOR_SOURCE_DIR;
    const std::string base = ReadFile(source / "examples/basic/quolantorcontrol.txt");
    if (base.empty()) {
        std::cerr << "cannot read examples/basic/quolantorcontrol.txt\n";
        return 1;
    }

    const std::vector<Scenario> scenarios = {
        {"day-1440",
         "24-hour event, 1-minute recording: 1440 intervals, 10 s steps",
         {{1, "1440"}, {2, "6"}, {58, "1"}}},
        {"many-sections",
         "12-hour event, 1 s steps, acceleration 1: thousands of sections",
         {{2, "60"}, {3, "1"}}},
        {"long-drift",
         "12-hour event with a 20 km drift past collectors before each record",
         {{46, "20000"}, {6, "2/3"}, {7, "2.2/3.3"}, {8, "1.8/2.7"}}},
        {"day-drift",
         "24-hour event, 1-minute recording, a 20 km drift before each of the 1441 records",
         {{1, "1440"},
          {2, "6"},
          {58, "1"},
          {46, "20000"},
          {6, "2/3"},
          {7, "2.2/3.3"},
          {8, "1.8/2.7"}}},
    };

    const ThreadChoice choice = ChooseThreads(!args.empty() ? std::atoi(args[0].c_str()) : 0,
                                              std::getenv("QUOLANTOR_THREADS"), UsableCpus());
    const int threads = choice.Threads;
    const fs::path work =
        fs::temp_directory_path() / ("quolantor-bench-" + std::to_string(getpid()));
    std::printf("step build: %s\n", FastestStepBuildName());
    std::printf("%-14s %4s %6s %7s %5s %8s %8s %8s %8s %12s %8s %8s %7s %9s\n", "scenario", "thr",
                "steps", "sections", "tpts", "setup s", "main s", "drift s", "write s",
                "sect-steps", "main ns", "ns/sstep", "drift x", "peak MiB");
    int failures = 0;
    for (const Scenario& sc : scenarios) {
        if (args.size() > 1 && std::find(args.begin() + 1, args.end(), sc.Name) == args.end()) {
            continue; // only the scenarios named after the thread count
        }
        const fs::path folder = work / sc.Name;
        fs::create_directories(folder);
        std::ofstream(folder / "quolantorcontrol.txt", std::ios::binary)
            << ControlFileWith(base, sc.Overrides);
        const std::vector<int> counts =
            threads == 1 ? std::vector<int>{1} : std::vector<int>{1, threads};
        std::vector<BestFigures> best(counts.size());
        std::vector<int> failedStatus(counts.size(), 0);
        for (int run = 0; run < repeat; ++run) {
            for (std::size_t c = 0; c < counts.size(); ++c) {
                if (failedStatus[c] != 0) {
                    continue;
                }
                double peakMiB = 0;
                const StageFigures fig = RunChild(folder, counts[c], peakMiB);
                if (fig.Status != 0) {
                    failedStatus[c] = fig.Status;
                    continue;
                }
                best[c].Add(fig, peakMiB);
            }
        }
        double serialDrift = 0;
        for (std::size_t c = 0; c < counts.size(); ++c) {
            const int t = counts[c];
            if (failedStatus[c] != 0) {
                std::printf("%-14s %4d did not complete (status %d)\n", sc.Name.c_str(), t,
                            failedStatus[c]);
                ++failures;
                continue;
            }
            const StageFigures& fig = best[c].Fig;
            if (t == 1) {
                serialDrift = fig.DriftSeconds;
            }
            const auto perStep = [](double seconds, long long steps) {
                return steps > 0 ? seconds * 1e9 / static_cast<double>(steps) : 0.0;
            };
            char speedUp[16] = "-";
            if (fig.DriftOn && serialDrift > 0) {
                std::snprintf(speedUp, sizeof speedUp, "%.2f", serialDrift / fig.DriftSeconds);
            }
            std::printf(
                "%-14s %4d %6d %7d %5d %8.3f %8.3f %8.3f %8.3f %12lld %8.2f %8.2f %7s %9.1f\n",
                sc.Name.c_str(), t, fig.TotalSteps, fig.SectCount, fig.IntervalCount + 1,
                fig.SetupSeconds, fig.MainSeconds, fig.DriftSeconds, fig.ResultSeconds,
                fig.ActiveSectionSteps, perStep(fig.MainSeconds, fig.MainSectionSteps),
                perStep(best[c].EvolveSeconds, fig.ActiveSectionSteps), speedUp, best[c].PeakMiB);
        }
    }
    // The cell writer alone, on values of the magnitudes result cells hold.
    {
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> exponent(-8, 12);
        std::vector<double> values(1 << 20);
        for (double& v : values) {
            v = std::exp(exponent(random));
        }
        std::string row;
        double best = 0;
        for (int pass = 0; pass < 5; ++pass) {
            const auto start = std::chrono::steady_clock::now();
            for (const double v : values) {
                if (row.size() > (1u << 16)) {
                    row.clear();
                }
                WriteCell2Dec(row, v, "-");
            }
            const double ns = SecondsSince(start) * 1e9 / static_cast<double>(values.size());
            best = pass == 0 ? ns : std::min(best, ns);
        }
        std::printf("\ncell writing: %.1f ns per cell (2 decimals, best of 5 passes)\n", best);
    }
    std::printf("\nScenarios:\n");
    for (const Scenario& sc : scenarios) {
        std::printf("  %-14s %s\n", sc.Name.c_str(), sc.Description.c_str());
    }
    std::printf("thr: threads; main ns: main evolution per active section-step of it; ns/sstep:\n"
                "evolution time (main + drift) per active section-step; drift x: the drift's\n"
                "speed-up over one thread; drift s includes the filling of the drift tables.\n"
                "Each line: the best of %d runs (--repeat), the thread counts taking turns; each\n"
                "time the shortest of its runs, peak MiB the largest.\n",
                repeat);
    fs::remove_all(work);
    return failures == 0 ? 0 : 1;
}
