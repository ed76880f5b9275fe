// quolantor-sweep: parameter sweeps and ensembles of Quolantor runs.
#include "input/control_file.h"
#include "input/failures.h"
#include "sweep/collect.h"
#include "sweep/csv.h"
#include "sweep/launch.h"
#include "sweep/plan.h"
#include "sweep/slurm.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using namespace quolantor::sweep;
using quolantor::Fault;

namespace {

// The columns of a terminal the --help text is wrapped to.
constexpr std::size_t HelpColumns = 80;

// A long line of the help wrapped at blanks, each further piece indented as the line's text
// begins: an option's description under its description, a paragraph under its first word.
std::string WrapHelpLine(const std::string& line) {
    // The early return also makes the fixed index below valid: past this point the line has at
    // least 81 characters, so reading columns 29 and 30 cannot run off its end.
    if (line.size() <= HelpColumns) {
        return line;
    }
    std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) {
        return line;
    }
    // An option line: its name, blanks to the description's column (or, for a long name,
    // one blank), then the description.
    constexpr std::size_t DescriptionColumn = 30; // CLI11's column width
    const std::size_t gap = line.find("  ", indent);
    // Column 30 counts as the description's start only when column 29 is blank and 30 is not. A
    // name reaching past that column fails the test and is left to the search for a gap of two
    // blanks.
    if (indent == 2 && line[DescriptionColumn - 1] == ' ' && line[DescriptionColumn] != ' ') {
        indent = DescriptionColumn;
    } else if (gap != std::string::npos && gap < HelpColumns / 2) {
        const std::size_t description = line.find_first_not_of(' ', gap);
        // The limit of half the width keeps at least 41 columns for the text. If both tests fail,
        // indent stays at the line's first word, as a paragraph needs.
        if (description != std::string::npos && description < HelpColumns / 2) {
            indent = description;
        }
    }
    std::string out;
    std::string rest = line;
    const std::string pad(indent, ' ');
    // Each pass moves one piece of at most 80 characters to out and puts the remainder behind the
    // padding. With indent 30, later pieces therefore hold up to 50 characters of text.
    while (rest.size() > HelpColumns) {
        // The search starts at index 80 itself, so a blank just after 80 characters still gives a
        // full piece.
        std::size_t cut = rest.rfind(' ', HelpColumns);
        // A blank inside the indent is no place to cut: it would put out an empty line and rebuild
        // the same rest, without end. The cut then moves to the first blank from column 80 on, so
        // an overlong word stays whole, and with no such blank the rest goes out unwrapped.
        if (cut == std::string::npos || cut <= indent) {
            cut = rest.find(' ', HelpColumns);
            if (cut == std::string::npos) {
                break;
            }
        }
        out += rest.substr(0, cut) + '\n';
        const std::size_t next = rest.find_first_not_of(' ', cut);
        // Only blanks after the cut leave an empty rest, which ends the loop without a line of
        // bare padding.
        rest = next == std::string::npos ? std::string() : pad + rest.substr(next);
    }
    return out + rest;
}

// Wraps each line by itself and puts its newline back, so blank lines and the presence or absence
// of a final newline are kept: "a\n" ends the loop with start at the text's size, "a" leaves
// through the break.
std::string WrapHelp(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        out += WrapHelpLine(text.substr(start, last ? std::string::npos : end - start));
        if (last) {
            break;
        }
        out += '\n';
        start = end + 1;
    }
    return out;
}

// "--jobs: must be at least 1", CLI11's words, as a sentence: "--jobs must be at least 1".
std::string ValueWords(std::string text) {
    const std::size_t colon = text.find(": ");
    // Only a message that begins with an option's name is changed, and only at its first ": "; a
    // positional argument's message passes through as it is.
    if (text.rfind("--", 0) == 0 && colon != std::string::npos) {
        text.replace(colon, 2, " ");
    }
    return text;
}

// CLI11's help with its long lines wrapped.
class WrappingFormatter : public CLI::Formatter {
  public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        // The footer is part of the text made here, so the subcommands' help that main puts there
        // is wrapped a second time; lines already within 80 columns come through unchanged.
        return WrapHelp(CLI::Formatter::make_help(app, std::move(name), mode));
    }
};

// An option's value of at least `least`, refused in the words "--jobs must be at least 1".
CLI::Validator AtLeast(long long least) {
    // CLI11 takes an empty string from a validator as acceptance and anything else as the error's
    // words. For "--jobs 0" the lambda returns "must be at least 1", CLI11 puts the option's name
    // before it and ValueWords takes out the colon. The lambda copies least because it is called
    // long after this function has returned.
    return CLI::Validator(
        [least](std::string& text) {
            const auto value = quolantor::ParseDecimalInteger(text);
            if (!value) {
                return std::string("must be a whole number, not \"") + text + "\"";
            }
            if (*value < least) {
                return "must be at least " + std::to_string(least);
            }
            return std::string();
        },
        "");
}

// A value for an #SBATCH line, checked by `problem` (whose words may begin with the option's
// name, which the message adds itself).
CLI::Validator Sbatch(std::string (*problem)(const std::string&)) {
    return CLI::Validator(
        [problem](std::string& text) {
            std::string why = problem(text);
            if (!why.empty() && why.rfind("--", 0) == 0) {
                // Drops the first word and its blank: "--time is bad" becomes "is bad". In a
                // message without a blank, npos + 1 wraps to 0, so nothing is erased.
                why.erase(0, why.find(' ') + 1);
            }
            return why;
        },
        "");
}

// The main program beside this one when it is there (an installed or a built pair), else the
// one on the PATH.
std::string SelfPath() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    // Without a readable /proc link the bare name is returned, to be looked up on the PATH.
    return error ? std::string("quolantor-sweep") : self.string();
}

std::string DefaultProgram() {
    std::error_code error;
    const fs::path self = SelfPath();
    // The bare name from SelfPath has no parent path; the test keeps it from turning into a lookup
    // of "quolantor" in the current folder.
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
    // For an empty file this insertion sets the failbit of text, but str() still returns an empty
    // string, so an empty file is not an error here.
    text << in.rdbuf();
    return text.str();
}

fs::path Absolute(const std::string& dir) {
    // weakly_canonical resolves links in the part of the path that exists and accepts a rest that
    // does not, so a folder not yet made gets a path too.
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
    SlurmOptions Options;
    bool Submit = false;
};

struct CollectCommand {
    std::string Dir;
    bool Ensemble = false;
};

CLI::App* AddPlan(CLI::App& app, PlanCommand& c) {
    // Set before parsing, so it holds unless --program overwrites it. CLI11 keeps references to
    // the fields of c, which must therefore outlive the parse; main owns them for that reason.
    c.Options.Program = DefaultProgram();
    CLI::App* plan = app.add_subcommand(
        "plan", "Write one folder a case with its control file, checked as a run checks it, "
                "and DIR/jobs.txt and DIR/plan.csv");
    plan->add_option("BASE_CONTROL", c.Base, "The base control file")->required();
    // Not marked required, since --grid can take its place; Plan checks that exactly one of the
    // two is given.
    plan->add_option("TABLE", c.TableFile,
                     "CSV table: a header naming control lines by label, key or as L<n>, an "
                     "optional case column, one row a case; an empty cell keeps the base");
    plan->add_option("-o,--output", c.Dir, "The sweep's folder (new or empty)")->required();
    // One --grid takes several terms, as in --grid A=1,2 B=3,4, which makes four cases.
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
        "run", "Run DIR/jobs.txt side by side (over ssh logins with GNU parallel); a rerun "
               "does only the cases not yet done");
    run->add_option("DIR", dir, "The planned sweep's folder")->required();
    // The check sees only a value that was typed, so Jobs keeps its 0 (one a usable CPU) when the
    // option is absent, while a typed 0 is refused.
    run->add_option("-j,--jobs", launch.Jobs,
                    "Cases at a time on each machine (default: one a "
                    "CPU thread)")
        ->check(AtLeast(1));
    run->add_option("--sshloginfile", launch.SshLoginFile,
                    "Spread the cases over the machines of this GNU parallel login file");
    // Scripts written for the batches of earlier versions still run: every worker now takes
    // the next case from the queue, so the batch size has nothing left to choose.
    run->add_option_function<int>(
           "--cases-per-job",
           [](int) {
               std::cerr << "quolantor-sweep: --cases-per-job is no longer needed and is left "
                            "aside: every worker takes the next case until none is left\n";
           },
           "Left aside: the workers take the cases one at a time from a shared queue")
        ->check(AtLeast(1));
    return run;
}

// A worker of a run, which takes cases from the queue; started by run, not meant for the
// user. WORKER numbers it among the run's workers.
CLI::App* AddExec(CLI::App& app, std::string& dir, int& worker) {
    CLI::App* exec = app.add_subcommand("exec", "Run cases of DIR/jobs.txt from its queue");
    // An empty group name hides the subcommand from CLI11's help; it can still be called.
    exec->group("");
    exec->add_option("DIR", dir)->required();
    exec->add_option("WORKER", worker)->required()->check(CLI::PositiveNumber);
    return exec;
}

CLI::App* AddSlurm(CLI::App& app, SlurmCommand& c) {
    // This has to be a reference: the options below write through it during the parse, after this
    // function has returned.
    SlurmOptions& o = c.Options;
    CLI::App* slurm = app.add_subcommand(
        "slurm", "Write DIR/sweep.sbatch, Slurm job arrays of the cases, each task running a "
                 "few of them in turn");
    slurm->add_option("DIR", c.Dir, "The planned sweep's folder")->required();
    slurm
        ->add_option("--array-limit", o.ArrayLimit, "At most this many tasks of an array at a time")
        ->check(AtLeast(1));
    slurm
        ->add_option("--cases-per-task", o.CasesPerTask,
                     "Cases each task runs in turn (default: enough for a task to run at least "
                     "a minute by the cases' estimated times, or few enough that the tasks are "
                     "no more than --array-limit)")
        ->check(AtLeast(1));
    // Slurm's task indices end at MaxArraySize - 1, so a size of 1 would leave index 0 alone;
    // hence the lower bound of 2.
    slurm
        ->add_option("--max-array-size", o.MaxArraySize,
                     "The cluster's MaxArraySize where scontrol cannot tell it (default " +
                         std::to_string(DefaultMaxArraySize) +
                         "); a sweep of more tasks is split into several arrays")
        ->check(AtLeast(2));
    slurm->add_option("--time", o.Time, "Time limit of a task, as sbatch takes it")
        ->check(Sbatch(TimeProblem));
    slurm->add_option("--mem", o.Mem, "Memory of a task, as sbatch takes it (4G)")
        ->check(Sbatch(MemoryProblem));
    slurm->add_option("--partition", o.Partition, "The partition the tasks run in")
        ->check(Sbatch(NameListProblem));
    slurm->add_option("--account", o.Account, "The account the tasks are charged to")
        ->check(Sbatch(NameListProblem));
    slurm->add_flag("--submit", c.Submit, "Submit the arrays with sbatch");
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
    // The two sides are equal when both sources are missing or both are given; either way it is a
    // usage error with status 2.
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

// Writes DIR/sweep.sbatch for the planned cases (and submits its arrays).
int Slurm(const SlurmCommand& c) {
    const fs::path dir = Absolute(c.Dir);
    // A copy, because the array size is settled below while the parsed command stays const.
    SlurmOptions options = c.Options;
    const bool submit = c.Submit;
    const int count = CaseCount(dir);
    // The cluster's own answer wins even over a given --max-array-size; the option counts only
    // when there is no answer, and the default only when the option is 0 as well.
    if (const std::optional<int> cluster = ClusterMaxArraySize()) {
        options.MaxArraySize = *cluster;
    } else if (options.MaxArraySize == 0) {
        options.MaxArraySize = DefaultMaxArraySize;
    }
    const int perTask =
        options.CasesPerTask > 0
            ? options.CasesPerTask
            : DefaultCasesPerTask(count, EstimatedCaseSeconds(dir), options.ArrayLimit);
    const SlurmLayout layout = LayOutArrays(count, perTask, options.MaxArraySize);
    // The text is made before anything is written, so a failure up to here leaves an earlier
    // sweep.sbatch as it was.
    const std::string scriptText = SbatchScript(dir, layout, options);
    // Slurm does not create the folder of a task's output files, so the logs folder has to exist
    // before the first task starts.
    fs::create_directories(dir / LogsFolderName);
    const fs::path script = dir / SbatchFileName;
    {
        std::ofstream out(script, std::ios::binary | std::ios::trunc);
        out << scriptText;
        // Closed by hand so that a failure to write out the last buffered bytes shows in the test
        // below; the destructor would swallow it.
        out.close();
        if (!out) {
            throw Fault("cannot write " + script.string());
        }
    }
    fs::permissions(script, fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
    // Rounded up, as the last task may have fewer cases: 10 cases at 3 a task give (10 + 2) / 3 =
    // 4 tasks.
    const std::size_t tasks = static_cast<std::size_t>((count + perTask - 1) / perTask);
    if (layout.Arrays.size() == 1 && perTask == 1) {
        std::cout << script.string() << ": a job array of " << count << " cases\n";
    } else if (layout.Arrays.size() == 1) {
        std::cout << script.string() << ": a job array of " << tasks << " tasks for " << count
                  << " cases, " << perTask << " a task\n";
    } else {
        std::cout << script.string() << ": " << layout.Arrays.size() << " job arrays of " << tasks
                  << " tasks in all (MaxArraySize " << options.MaxArraySize << ") for " << count
                  << " cases, " << perTask << " a task\n";
    }
    for (std::size_t k = 0; k < layout.Arrays.size(); ++k) {
        std::string command;
        for (const std::string& word : SubmitWords(script, layout, k, options)) {
            if (!command.empty()) {
                command += ' ';
            }
            // Quoting keeps a path with blanks as one word, both for std::system, which goes
            // through a shell, and for a user who pastes the printed line.
            command += ShellQuote(word);
        }
        // Each of several arrays has its own command, so without --submit they are listed for the
        // user to run; for a single array only the script's path is shown.
        if (layout.Arrays.size() > 1 && !submit) {
            std::cout << "  " << command << '\n';
        }
        if (submit) {
            // sbatch writes to the same standard output from its own process; without the flush
            // its lines could come before the text still buffered here.
            std::cout.flush();
            if (std::system(command.c_str()) != 0) {
                std::cerr << "quolantor-sweep: sbatch did not accept the job array"
                          << (layout.Arrays.size() > 1 ? " " + std::to_string(k + 1) : "") << '\n';
                // The first refusal ends the loop: later arrays are not tried, and those already
                // accepted stay submitted.
                return 1;
            }
        }
    }
    return 0;
}

// Runs the sweep and ends with its closing line on stderr.
int RunWithClosingLine(const fs::path& dir, const LaunchOptions& launch) {
    // A steady clock, so that setting the system's time during a long run does not distort the
    // duration.
    const auto start = std::chrono::steady_clock::now();
    const int status = RunSweep(dir, launch, std::cerr);
    if (status != 127) { // parallel is missing: nothing ran
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // A run that ends with 0 found every case's status saying 0.
        std::cerr << "quolantor-sweep: " << ClosingLine(dir, took.count(), status == 0) << '\n';
    }
    return status;
}

int Collect(const CollectCommand& c) {
    const fs::path dir = Absolute(c.Dir);
    std::vector<std::string> damaged;
    const auto states = CollectSweep(dir, c.Ensemble, &damaged);
    std::cout << (dir / SummaryFileName).string() << ":";
    for (const CaseState state :
         {CaseState::Done, CaseState::Refused, CaseState::Failed, CaseState::NotRun}) {
        // Done heads the list and so gets a blank after the colon, the others a comma; a change to
        // the list's first state needs a change here. The counts are indexed by the state's
        // enumerator value.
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
    // Only damaged cases give status 1; refused, failed or unrun cases are merely counted in the
    // line above.
    return damaged.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Parameter sweeps and ensembles of Quolantor runs: plan the cases from a base "
                 "control file, run them with GNU parallel or as a Slurm job array, collect "
                 "their results.",
                 "quolantor-sweep"};
    // Must come before the subcommands are added: each takes over its parent's formatter when it
    // is created, and would otherwise print its help unwrapped.
    app.formatter(std::make_shared<WrappingFormatter>());
    app.set_version_flag("--version", std::string("quolantor-sweep ") + QUOLANTOR_VERSION);
    // Exactly one subcommand has to be given, which the dispatch after the parse relies on.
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
        // exec is left out, in keeping with its hidden group. The text is built when the help is
        // asked for, so it shows the options as finally set up.
        for (CLI::App* sub : {plan, run, slurm, collect}) {
            text += "\n\n" + sub->help();
        }
        return text;
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ValidationError& e) {
        // ValidationError derives from ParseError, so it has to be caught first for its message to
        // be reworded.
        std::cerr << "quolantor-sweep: " << ValueWords(e.what())
                  << "\nRun with --help for more information.\n";
        return 2;
    } catch (const CLI::ParseError& e) {
        // --help and --version also arrive as ParseError: exit prints their text and returns 0.
        // CLI11's various error codes are all turned into 2, the status of a usage error.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    try {
        // A subcommand converts to true when the command line named it.
        if (*plan) {
            return Plan(planCommand);
        }
        if (*run) {
            // The progress line goes to stderr, so it is wanted only when that is a terminal and
            // not a file or pipe.
            launch.ProgressBar = isatty(STDERR_FILENO) != 0;
            launch.Self = SelfPath();
            return RunWithClosingLine(Absolute(runDir), launch);
        }
        if (*exec) {
            // The worker's status, including 128 + a signal, is the exit status, without the
            // closing line a whole run prints.
            return RunQueuedCases(Absolute(execDir));
        }
        // With plan, run and exec ruled out and one subcommand required, what is not slurm is
        // collect.
        return *slurm ? Slurm(slurmCommand) : Collect(collectCommand);
    } catch (const std::exception& e) {
        std::cerr << "quolantor-sweep: " << e.what() << '\n';
        // Refusals and failures thrown by a command end with 1, apart from the 2 of a wrong
        // command line.
        return 1;
    }
}
