// Benchmark of whole runs on three larger scenarios derived from the basic example.
//
// Each scenario runs in a child process of its own, so that its peak memory is its own. The
// child runs the stages of a run one after another and times each; the parent prints, per
// scenario, the time of the setup, of the main evolution, of the drift phase and of writing
// the results, the number of active section-steps, nanoseconds per active section-step and
// the peak resident memory.
#include "input/control_file.h"
#include "input/growth_table_file.h"
#include "results/result_files.h"
#include "simulation/evolution.h"
#include "simulation/setup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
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
    int SectCount = 0;
    int TotalSteps = 0;
    int IntervalCount = 0;
    int Status = 0; // 0 run complete, otherwise the run stopped early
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

StageFigures RunScenario(const fs::path& folder) {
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
        KeepValueTextsAndLabels(text);
        DeriveTimeDimensions(p);
        SizeSectionGrid(p, table, sim.Grid);
        fig.SectCount = sim.Grid.SectCount;
        fig.TotalSteps = p.TotalSteps;
        fig.IntervalCount = p.IntervalCount;

        auto start = std::chrono::steady_clock::now();
        BuildCoefficientTables(progress, p, table, sim);
        StartState(progress, p, sim);
        fig.SetupSeconds = SecondsSince(start);

        start = std::chrono::steady_clock::now();
        if (EvolveMain(progress, p, sim).Failed()) {
            fig.Status = 2;
            return fig;
        }
        fig.MainSeconds = SecondsSince(start);

        start = std::chrono::steady_clock::now();
        FillDriftTables(progress, p, table, sim);
        if (p.DriftOn && EvolveDrift(progress, p, sim).Failed()) {
            fig.Status = 2;
            return fig;
        }
        fig.DriftSeconds = SecondsSince(start);
        fig.ActiveSectionSteps = sim.State.ActiveSectionSteps;

        start = std::chrono::steady_clock::now();
        WriteResultFiles(progress, folder, "001", p, text, table, sim);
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

} // namespace

int main() {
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
    };

    const fs::path work =
        fs::temp_directory_path() / ("quolantor-bench-" + std::to_string(getpid()));
    std::printf("%-14s %8s %8s %6s %9s %9s %9s %9s %14s %9s %10s\n", "scenario", "steps",
                "sections", "tpts", "setup s", "main s", "drift s", "write s", "sect-steps",
                "ns/sstep", "peak MiB");
    int failures = 0;
    for (const Scenario& sc : scenarios) {
        const fs::path folder = work / sc.Name;
        fs::create_directories(folder);
        std::ofstream(folder / "quolantorcontrol.txt", std::ios::binary)
            << ControlFileWith(base, sc.Overrides);

        int channel[2];
        if (pipe(channel) != 0) {
            return 1;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            const StageFigures fig = RunScenario(folder);
            const ssize_t written = write(channel[1], &fig, sizeof fig);
            _exit(written == static_cast<ssize_t>(sizeof fig) ? 0 : 1);
        }
        close(channel[1]);
        StageFigures fig;
        const bool received =
            read(channel[0], &fig, sizeof fig) == static_cast<ssize_t>(sizeof fig);
        close(channel[0]);
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        if (!received || fig.Status != 0) {
            std::printf("%-14s did not complete (status %d)\n", sc.Name.c_str(), fig.Status);
            ++failures;
            continue;
        }
        const double evolveSeconds = fig.MainSeconds + fig.DriftSeconds;
        const double nsPerSectionStep =
            fig.ActiveSectionSteps > 0 ? evolveSeconds * 1e9 / fig.ActiveSectionSteps : 0.0;
        std::printf("%-14s %8d %8d %6d %9.3f %9.3f %9.3f %9.3f %14lld %9.2f %10.1f\n",
                    sc.Name.c_str(), fig.TotalSteps, fig.SectCount, fig.IntervalCount + 1,
                    fig.SetupSeconds, fig.MainSeconds, fig.DriftSeconds, fig.ResultSeconds,
                    fig.ActiveSectionSteps, nsPerSectionStep, usage.ru_maxrss / 1024.0);
    }
    std::printf("\nScenarios:\n");
    for (const Scenario& sc : scenarios) {
        std::printf("  %-14s %s\n", sc.Name.c_str(), sc.Description.c_str());
    }
    std::printf("ns/sstep: evolution time (main + drift) per active section-step.\n");
    fs::remove_all(work);
    return failures == 0 ? 0 : 1;
}
