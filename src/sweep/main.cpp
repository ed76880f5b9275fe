// quolantor-sweep: parameter sweeps and ensembles of Quolantor runs.
#include "input/failures.h"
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
using quolantor::Fault;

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
        throw Fault("cannot read " + file.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path Absolute(const std::string& dir) {
    return fs::weakly_canonical(fs::absolute(dir));
}

// The options of each subcommand, as the command line gives them.
struct PlanCommand {
    std::string Base;
    std::string TableFile;
    std::string Dir;
    std::vector<std::string> Grid;
    PlanOptions Options;
};

struct SlurmCommand {
    std::string Dir;
    int ArrayLimit = 0;
    bool Submit = false;
};

struct CollectCommand {
    std::string Dir;
    bool Ensemble = false;
};

CLI::App* AddPlan(CLI::App& app, PlanCommand& c) {
    c.Options.Program = DefaultProgram();
    CLI::App* plan = app.add_subcommand(
        "plan", "Write one folder a case with its control file, checked as a run checks it, "
                "and DIR/jobs.txt and DIR/plan.csv");
    plan->add_option("BASE_CONTROL", c.Base, "The base control file")->required();
    plan->add_option("TABLE", c.TableFile,
                     "CSV table: a header naming control lines by label, key or as L<n>, an "
                     "optional case column, one row a case; an empty cell keeps the base");
    plan->add_option("-o,--output", c.Dir, "The sweep's folder (new or empty)")->required();
    plan->add_option("--grid", c.Grid,
                     "NAME=V1,V2,... terms instead of a table: every combination is a case")
        ->expected(1, 1000);
    plan->add_flag("--netcdf", c.Options.Netcdf, "The runs also write their NetCDF file");
    plan->add_option("--program", c.Options.Program,
                     "The quolantor program the command lines start (default: the one beside "
                     "quolantor-sweep, else the one on the PATH)");
    return plan;
}

CLI::App* AddRun(CLI::App& app, std::string& dir, LaunchOptions& launch) {
    CLI::App* run = app.add_subcommand(
        "run", "Run DIR/jobs.txt with GNU parallel; a rerun does only the cases not yet done");
    run->add_option("DIR", dir, "The planned sweep's folder")->required();
    run->add_option("-j,--jobs", launch.Jobs,
                    "Cases at a time on each machine (default: one a "
                    "CPU thread)")
        ->check(CLI::PositiveNumber);
    run->add_option("--sshloginfile", launch.SshLoginFile,
                    "Spread the cases over the machines of this GNU parallel login file");
    return run;
}

// A worker of a run, which takes cases from the queue; started by run, not meant for the
// user. WORKER numbers it among the run's workers.
CLI::App* AddExec(CLI::App& app, std::string& dir, int& worker) {
    CLI::App* exec = app.add_subcommand("exec", "Run cases of DIR/jobs.txt from its queue");
    exec->group("");
    exec->add_option("DIR", dir)->required();
    exec->add_option("WORKER", worker)->required()->check(CLI::PositiveNumber);
    return exec;
}

CLI::App* AddSlurm(CLI::App& app, SlurmCommand& c) {
    CLI::App* slurm =
        app.add_subcommand("slurm", "Write DIR/sweep.sbatch, a Slurm job array of the cases");
    slurm->add_option("DIR", c.Dir, "The planned sweep's folder")->required();
    slurm->add_option("--array-limit", c.ArrayLimit, "At most this many tasks at a time")
        ->check(CLI::PositiveNumber);
    slurm->add_flag("--submit", c.Submit, "Submit the script with sbatch");
    return slurm;
}

CLI::App* AddCollect(CLI::App& app, CollectCommand& c) {
    CLI::App* collect =
        app.add_subcommand("collect", "Write DIR/summary.csv: each case's status and results");
    collect->add_option("DIR", c.Dir, "The sweep's folder")->required();
    collect->add_flag("--netcdf", c.Ensemble,
                      "Also DIR/ensemble.nc: the cases' NetCDF files along a case dimension");
    return collect;
}

int Plan(PlanCommand& c) {
    if (c.TableFile.empty() == c.Grid.empty()) {
        std::cerr << "quolantor-sweep plan: give a TABLE or --grid terms (one of them)\n";
        return 2;
    }
    // The jobs run in other folders: a program named by a path is made absolute.
    if (c.Options.Program.find('/') != std::string::npos) {
        c.Options.Program = fs::absolute(c.Options.Program).lexically_normal().string();
    }
    const ControlBase baseFile = LoadBase(c.Base);
    const CaseTable cases =
        c.Grid.empty() ? CasesFromTable(baseFile, ParseCsv(ReadAll(c.TableFile)), c.TableFile)
                       : CasesFromGrid(baseFile, c.Grid);
    for (const std::string& warning : WritePlan(baseFile, cases, c.Dir, c.Options)) {
        std::cerr << warning << '\n';
    }
    std::cout << cases.Cases.size() << " cases planned in " << Absolute(c.Dir).string() << '\n';
    return 0;
}

int Slurm(const SlurmCommand& c) {
    const fs::path dir = Absolute(c.Dir);
    const int count = CaseCount(dir);
    const std::string scriptText = SbatchScript(dir, count, c.ArrayLimit);
    fs::create_directories(dir / LogsFolderName);
    const fs::path script = dir / SbatchFileName;
    {
        std::ofstream out(script, std::ios::binary | std::ios::trunc);
        out << scriptText;
        out.close();
        if (!out) {
            throw Fault("cannot write " + script.string());
        }
    }
    fs::permissions(script, fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
    std::cout << script.string() << ": a job array of " << count << " cases\n";
    if (count >= DefaultMaxArraySize) {
        std::cerr << "quolantor-sweep: a Slurm cluster takes array indices below its "
                     "MaxArraySize, by default "
                  << DefaultMaxArraySize << ": split the sweep if yours is smaller\n";
    }
    if (c.Submit) {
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

int Collect(const CollectCommand& c) {
    const fs::path dir = Absolute(c.Dir);
    std::vector<std::string> damaged;
    const auto states = CollectSweep(dir, c.Ensemble, &damaged);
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
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Parameter sweeps and ensembles of Quolantor runs: plan the cases from a base "
                 "control file, run them with GNU parallel or as a Slurm job array, collect "
                 "their results.",
                 "quolantor-sweep"};
    app.set_version_flag("--version", std::string("quolantor-sweep ") + QUOLANTOR_VERSION);
    app.require_subcommand(1);
    PlanCommand planCommand;
    std::string runDir;
    LaunchOptions launch;
    std::string execDir;
    int execWorker = 0;
    SlurmCommand slurmCommand;
    CollectCommand collectCommand;
    CLI::App* plan = AddPlan(app, planCommand);
    CLI::App* run = AddRun(app, runDir, launch);
    CLI::App* exec = AddExec(app, execDir, execWorker);
    CLI::App* slurm = AddSlurm(app, slurmCommand);
    CLI::App* collect = AddCollect(app, collectCommand);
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
            return Plan(planCommand);
        }
        if (*run) {
            launch.ProgressBar = isatty(STDERR_FILENO) != 0;
            launch.Self = SelfPath();
            return RunSweep(Absolute(runDir), launch, std::cerr);
        }
        if (*exec) {
            return RunQueuedCases(Absolute(execDir));
        }
        return *slurm ? Slurm(slurmCommand) : Collect(collectCommand);
    } catch (const std::exception& e) {
        std::cerr << "quolantor-sweep: " << e.what() << '\n';
        return 1;
    }
}
