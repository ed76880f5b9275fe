// quolantor-sweep: parameter sweeps and ensembles of Quolantor runs.
#include "sweep/collect.h"
#include "sweep/csv.h"
#include "sweep/launch.h"
#include "sweep/plan.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
using namespace quolantor::sweep;

namespace {

// Slurm's default bound of job array indices (slurm.conf MaxArraySize).
constexpr int DefaultMaxArraySize = 1001;

// The main program beside this one when it is there (an installed or a built pair), else the
// one on the PATH.
std::string SelfPath() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string("quolantor-sweep") : self.string();
}

std::string DefaultProgram() {
    std::error_code error;
    const fs::path self = SelfPath();
    if (self.has_parent_path()) {
        const fs::path sibling = self.parent_path() / "quolantor";
        if (fs::exists(sibling, error)) {
            return sibling.string();
        }
    }
    return "quolantor";
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw PlanError("cannot read " + file.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path Absolute(const std::string& dir) {
    return fs::weakly_canonical(fs::absolute(dir));
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Parameter sweeps and ensembles of Quolantor runs: plan the cases from a base "
                 "control file, run them with GNU parallel or as a Slurm job array, collect "
                 "their results.",
                 "quolantor-sweep"};
    app.set_version_flag("--version", std::string("quolantor-sweep ") + QUOLANTOR_VERSION);
    app.require_subcommand(1);

    std::string base;
    std::string tableFile;
    std::string planDir;
    std::vector<std::string> grid;
    PlanOptions planOptions;
    planOptions.Program = DefaultProgram();
    CLI::App* plan = app.add_subcommand(
        "plan", "Write one folder a case with its control file, checked as a run checks it, "
                "and DIR/jobs.txt and DIR/plan.csv");
    plan->add_option("BASE_CONTROL", base, "The base control file")->required();
    plan->add_option("TABLE", tableFile,
                     "CSV table: a header naming control lines by label, key or as L<n>, an "
                     "optional case column, one row a case; an empty cell keeps the base");
    plan->add_option("-o,--output", planDir, "The sweep's folder (new or empty)")->required();
    plan->add_option("--grid", grid,
                     "NAME=V1,V2,... terms instead of a table: every combination is a case")
        ->expected(1, 1000);
    plan->add_flag("--netcdf", planOptions.Netcdf, "The runs also write their NetCDF file");
    plan->add_option("--program", planOptions.Program,
                     "The quolantor program the command lines start (default: the one beside "
                     "quolantor-sweep, else the one on the PATH)");

    std::string runDir;
    LaunchOptions launch;
    CLI::App* run = app.add_subcommand(
        "run", "Run DIR/jobs.txt with GNU parallel; a rerun does only the cases not yet done");
    run->add_option("DIR", runDir, "The planned sweep's folder")->required();
    run->add_option("-j,--jobs", launch.Jobs,
                    "Cases at a time on each machine (default: one a "
                    "CPU thread)")
        ->check(CLI::PositiveNumber);
    run->add_option("--sshloginfile", launch.SshLoginFile,
                    "Spread the cases over the machines of this GNU parallel login file");

    // A worker of a run, which takes cases from the queue; started by run, not meant for the
    // user. WORKER numbers it among the run's workers.
    std::string execDir;
    int execWorker = 0;
    CLI::App* exec = app.add_subcommand("exec", "Run cases of DIR/jobs.txt from its queue");
    exec->group("");
    exec->add_option("DIR", execDir)->required();
    exec->add_option("WORKER", execWorker)->required()->check(CLI::PositiveNumber);

    std::string slurmDir;
    int arrayLimit = 0;
    bool submit = false;
    CLI::App* slurm =
        app.add_subcommand("slurm", "Write DIR/sweep.sbatch, a Slurm job array of the cases");
    slurm->add_option("DIR", slurmDir, "The planned sweep's folder")->required();
    slurm->add_option("--array-limit", arrayLimit, "At most this many tasks at a time")
        ->check(CLI::PositiveNumber);
    slurm->add_flag("--submit", submit, "Submit the script with sbatch");

    std::string collectDir;
    CLI::App* collect =
        app.add_subcommand("collect", "Write DIR/summary.csv: each case's status and results");
    collect->add_option("DIR", collectDir, "The sweep's folder")->required();
    bool ensemble = false;
    collect->add_flag("--netcdf", ensemble,
                      "Also DIR/ensemble.nc: the cases' NetCDF files along a case dimension");

    // The whole usage in one --help (and so in the manual page): every subcommand's options.
    app.footer([&] {
        std::string text = "\nThe subcommands:";
        for (CLI::App* sub : {plan, run, slurm, collect}) {
            text += "\n\n" + sub->help();
        }
        return text;
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    try {
        if (*plan) {
            if (tableFile.empty() == grid.empty()) {
                std::cerr << "quolantor-sweep plan: give a TABLE or --grid terms (one of them)\n";
                return 2;
            }
            // The jobs run in other folders: a program named by a path is made absolute.
            if (planOptions.Program.find('/') != std::string::npos) {
                planOptions.Program = fs::absolute(planOptions.Program).lexically_normal().string();
            }
            const ControlBase baseFile = LoadBase(base);
            const CaseTable cases =
                grid.empty() ? CasesFromTable(baseFile, ParseCsv(ReadAll(tableFile)), tableFile)
                             : CasesFromGrid(baseFile, grid);
            for (const std::string& warning : WritePlan(baseFile, cases, planDir, planOptions)) {
                std::cerr << warning << '\n';
            }
            std::cout << cases.Cases.size() << " cases planned in " << Absolute(planDir).string()
                      << '\n';
            return 0;
        }
        if (*run) {
            launch.ProgressBar = isatty(STDERR_FILENO) != 0;
            launch.Self = SelfPath();
            return RunSweep(Absolute(runDir), launch, std::cerr);
        }
        if (*exec) {
            return RunQueuedCases(Absolute(execDir));
        }
        if (*slurm) {
            const fs::path dir = Absolute(slurmDir);
            const int count = CaseCount(dir);
            const std::string scriptText = SbatchScript(dir, count, arrayLimit);
            fs::create_directories(dir / LogsFolderName);
            const fs::path script = dir / SbatchFileName;
            {
                std::ofstream out(script, std::ios::binary | std::ios::trunc);
                out << scriptText;
                out.close();
                if (!out) {
                    throw std::runtime_error("cannot write " + script.string());
                }
            }
            fs::permissions(script, fs::perms::owner_exec | fs::perms::group_exec,
                            fs::perm_options::add);
            std::cout << script.string() << ": a job array of " << count << " cases\n";
            if (count >= DefaultMaxArraySize) {
                std::cerr << "quolantor-sweep: a Slurm cluster takes array indices below its "
                             "MaxArraySize, by default "
                          << DefaultMaxArraySize << ": split the sweep if yours is smaller\n";
            }
            if (submit) {
                std::cout.flush();
                const std::string command = "sbatch " + ShellQuote(script.string());
                const int status = std::system(command.c_str());
                if (status != 0) {
                    std::cerr << "quolantor-sweep: sbatch did not accept the job array\n";
                    return 1;
                }
            }
            return 0;
        }
        const fs::path dir = Absolute(collectDir);
        std::vector<std::string> damaged;
        const auto states = CollectSweep(dir, ensemble, &damaged);
        std::cout << (dir / SummaryFileName).string() << ":";
        for (const CaseState state :
             {CaseState::Done, CaseState::Refused, CaseState::Failed, CaseState::NotRun}) {
            std::cout << (state == CaseState::Done ? " " : ", ")
                      << states[static_cast<std::size_t>(state)] << ' ' << StateName(state);
        }
        if (!damaged.empty()) {
            std::cout << ", " << damaged.size() << " damaged";
        }
        std::cout << '\n';
        for (const std::string& line : damaged) {
            std::cerr << "quolantor-sweep: case " << line << '\n';
        }
        return damaged.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "quolantor-sweep: " << e.what() << '\n';
        return 1;
    }
}
