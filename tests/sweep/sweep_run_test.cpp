// Whole sweeps through the real programs: quolantor-sweep, GNU parallel and quolantor.
#include "sweep/csv.h"
#include "sweep/plan.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <netcdf.h>
#include <pty.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quolantor::sweep {
namespace {

namespace fs = std::filesystem;
using test::ReadTextFile;
using test::ScratchFolder;
using test::WriteTextFile;

const std::string SweepBinary = QUOLANTOR_SWEEP_BINARY;
const fs::path BasicExample = fs::path(test::SourceDir) / "examples/basic/quolantorcontrol.txt";

test::RunResult Sweep(const std::vector<std::string>& args, const fs::path& workDir) {
    return test::RunProgram(SweepBinary, args, workDir, "", 300);
}

// summary.csv as case -> column -> cell.
std::map<std::string, std::map<std::string, std::string>> Summary(const fs::path& dir) {
    const CsvTable t = ParseCsv(ReadTextFile(dir / "summary.csv"));
    std::map<std::string, std::map<std::string, std::string>> rows;
    for (const auto& row : t.Rows) {
        for (std::size_t k = 0; k < t.Header.size(); ++k) {
            rows[row[0]][t.Header[k]] = row[k];
        }
    }
    return rows;
}

// The status files of the cases that have one: line of jobs.txt -> its text.
std::map<int, std::string> Statuses(const fs::path& dir, int count) {
    std::map<int, std::string> statuses;
    for (int i = 1; i <= count; ++i) {
        const fs::path file = dir / "logs" / (std::to_string(i) + ".rc");
        if (fs::exists(file)) {
            statuses[i] = ReadTextFile(file);
        }
    }
    return statuses;
}

std::string CaseName(int line) {
    char name[16];
    std::snprintf(name, sizeof name, "case-%03d", line);
    return name;
}

const char* const ResultFiles[] = {"T001.xl", "L001.txt", "D001.xl", "P001.xl"};

// The case's result files are those of the interactive program run on its control file.
void ExpectSameAsADirectRun(const fs::path& caseFolder) {
    ScratchFolder direct;
    fs::copy_file(caseFolder / "quolantorcontrol.txt", direct.Path / "quolantorcontrol.txt");
    const test::RunResult r = test::RunBinary({}, direct.Path, "1\n\n");
    ASSERT_EQ(r.ExitStatus, 0) << r.Out << r.Err;
    for (const char* name : ResultFiles) {
        const std::string swept = ReadTextFile(caseFolder / name);
        EXPECT_FALSE(swept.empty()) << caseFolder / name;
        EXPECT_TRUE(swept == ReadTextFile(direct.Path / name)) << caseFolder / name;
    }
}

// Four cases through GNU parallel, one of which fails in its evolution: the others complete,
// the failure is reported with its code, every finished case matches a direct run.
TEST(SweepRun, CasesThroughParallelWithAFailureReported) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / "cases.csv", "case,Q0,Q1,Q2,steps,tC\n"
                                          "weak,1,1,1,,\n"
                                          "boom,1e4,1e4,1e4,1,\n"
                                          "cold,,,,,-10\n"
                                          "kept,,,,,\n"
                                          "base,,,,,\n");
    const fs::path sweep = dir.Path / "sweep";
    const test::RunResult plan =
        Sweep({"plan", BasicExample.string(), "cases.csv", "-o", "sweep"}, dir.Path);
    ASSERT_EQ(plan.ExitStatus, 0) << plan.Err;
    // A read-only result file that the run must not replace.
    WriteTextFile(sweep / "kept/T001.xl", "kept");
    fs::permissions(sweep / "kept/T001.xl", fs::perms::owner_read);

    // The login file of GNU parallel passes through: here two jobs on this machine.
    WriteTextFile(dir.Path / "logins", "2/:\n");
    const test::RunResult run = Sweep({"run", "sweep", "--sshloginfile", "logins"}, dir.Path);
    EXPECT_EQ(run.ExitStatus, 1) << run.Err;
    EXPECT_NE(run.Err.find("2 of 5 cases ended without results"), std::string::npos) << run.Err;
    ASSERT_EQ(Sweep({"collect", "sweep"}, dir.Path).ExitStatus, 0);

    auto summary = Summary(sweep);
    ASSERT_EQ(summary.size(), 5U);
    EXPECT_EQ(summary["kept"]["status"], "refused");
    EXPECT_EQ(summary["kept"]["detail"].rfind("File T001.xl exists and is read-only", 0), 0U)
        << summary["kept"]["detail"];
    EXPECT_EQ(ReadTextFile(sweep / "kept/T001.xl"), "kept");
    EXPECT_EQ(summary["boom"]["status"], "failed");
    EXPECT_EQ(summary["boom"]["detail"], "failure 1");
    EXPECT_EQ(summary["boom"]["N0_final"], "");
    EXPECT_EQ(summary["cold"]["tC"], "-10");
    EXPECT_EQ(summary["cold"]["Q0"], "2/2"); // the base value
    for (const char* name : {"weak", "cold", "base"}) {
        EXPECT_EQ(summary[name]["status"], "done") << name;
        for (const char* column : {"N+_peak", "N0_final", "d0_final", "ions-_final"}) {
            EXPECT_NE(summary[name][column], "") << name << " " << column;
        }
        ExpectSameAsADirectRun(sweep / name);
    }
    // Weaker ionization leaves fewer small ions at the end.
    EXPECT_LT(std::stod(summary["weak"]["ions+_final"]), std::stod(summary["base"]["ions+_final"]));
}

// A line of plain words (the planner's own) runs as those words, without a shell; a line that
// only the shell can read runs through it. Both ways give what the shell's run of the line
// gives: the result files, the logs and the status. Here the programs are wrappers that note
// each start of theirs, in folders whose names need quoting.
TEST(SweepRun, CasesAsWordsAndThroughTheShellAsADirectRun) {
    ScratchFolder dir;
    const fs::path bin = dir.Path / "it's a bin";
    const fs::path other = dir.Path / "other";
    const fs::path starts = dir.Path / "starts";
    fs::create_directories(bin);
    fs::create_directories(other);
    fs::copy_file(SweepBinary, bin / "quolantor-sweep");
    for (const fs::path& wrapper : {bin / "quolantor", other / "quolantor"}) {
        WriteTextFile(wrapper, "#!/bin/sh\necho \"$@\" >>" + ShellQuote(starts.string()) +
                                   "\nexec " + ShellQuote(test::BinaryPath) + " \"$@\"\n");
        fs::permissions(wrapper, fs::perms::owner_all);
    }
    const std::string sweepProgram = (bin / "quolantor-sweep").string();
    WriteTextFile(dir.Path / "cases.csv", "case,Q0,Q1,Q2,steps,tC\n"
                                          "own,,,,,\n"
                                          "other,,,,,10\n"
                                          "quoted,,,,,20\n"
                                          "boom,1e4,1e4,1e4,1,\n");
    const fs::path sweep = dir.Path / "my sweep";
    const test::RunResult plan = test::RunProgram(
        sweepProgram, {"plan", BasicExample.string(), "cases.csv", "-o", "my sweep"}, dir.Path, "");
    ASSERT_EQ(plan.ExitStatus, 0) << plan.Err;

    std::vector<std::string> jobs;
    {
        std::istringstream in(ReadTextFile(sweep / "jobs.txt"));
        for (std::string line; std::getline(in, line);) {
            jobs.push_back(line);
        }
    }
    ASSERT_EQ(jobs.size(), 4U);
    const std::string ownQuoted = ShellQuote((bin / "quolantor").string());
    ASSERT_EQ(jobs[1].rfind(ownQuoted + " ", 0), 0U) << jobs[1];
    jobs[1].replace(0, ownQuoted.size(), ShellQuote((other / "quolantor").string()));
    const std::string control = ShellQuote((sweep / "quoted/quolantorcontrol.txt").string());
    ASSERT_EQ(jobs[2].substr(jobs[2].size() - control.size()), control);
    // The same file named with double quotes, which only the shell reads.
    std::string doubleQuoted = "\"";
    doubleQuoted += (sweep / "quoted").string();
    doubleQuoted += "\"/quolantorcontrol.txt";
    jobs[2].replace(jobs[2].size() - control.size(), control.size(), doubleQuoted);
    // A line of the own program that ends without a run (its output must still reach the log).
    jobs.push_back(ownQuoted + " --version");
    std::string text;
    for (const std::string& line : jobs) {
        text += line + "\n";
    }
    WriteTextFile(sweep / "jobs.txt", text);

    const test::RunResult run = test::RunProgram(sweepProgram, {"run", "my sweep"}, dir.Path, "");
    EXPECT_EQ(run.ExitStatus, 1) << run.Err;
    // Every line started its program (in any order: the cases run side by side).
    std::multiset<std::string> started;
    {
        std::istringstream in(ReadTextFile(starts));
        for (std::string line; std::getline(in, line);) {
            started.insert(line);
        }
    }
    const std::string options = "--batch --number 1 --overwrite --quiet --threads 1 ";
    EXPECT_EQ(started, (std::multiset<std::string>{
                           options + (sweep / "own/quolantorcontrol.txt").string(),
                           options + (sweep / "other/quolantorcontrol.txt").string(),
                           options + (sweep / "quoted/quolantorcontrol.txt").string(),
                           options + (sweep / "boom/quolantorcontrol.txt").string(), "--version"}));
    EXPECT_EQ(Statuses(sweep, 5), (std::map<int, std::string>{
                                      {1, "0\n"}, {2, "0\n"}, {3, "0\n"}, {4, "1\n"}, {5, "0\n"}}));
    for (const char* name : {"own", "other", "quoted"}) {
        ExpectSameAsADirectRun(sweep / name);
    }
    // Each case's logs and status are those of its line run by the shell.
    for (int i = 1; i <= 5; ++i) {
        const std::string out = ReadTextFile(sweep / "logs" / (std::to_string(i) + ".out"));
        const std::string err = ReadTextFile(sweep / "logs" / (std::to_string(i) + ".err"));
        const test::RunResult direct = test::RunProgram(
            "/bin/sh", {"-c", jobs[static_cast<std::size_t>(i - 1)]}, dir.Path, "");
        EXPECT_EQ(out, direct.Out) << "line " << i;
        EXPECT_EQ(err, direct.Err) << "line " << i;
        EXPECT_EQ(ReadTextFile(sweep / "logs" / (std::to_string(i) + ".rc")),
                  std::to_string(direct.ExitStatus) + "\n")
            << "line " << i;
    }
    EXPECT_NE(ReadTextFile(sweep / "logs/4.out").find("The info is: Failure 1"), std::string::npos)
        << ReadTextFile(sweep / "logs/4.out") << ReadTextFile(sweep / "logs/4.err");
}

// Starts quolantor-sweep in a process group of its own, as a shell starts a command.
pid_t StartInGroup(const std::vector<std::string>& args, const fs::path& workDir,
                   const fs::path& streams) {
    std::vector<std::string> store = {SweepBinary};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int out = open(streams.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 ||
            chdir(workDir.c_str()) != 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

// A sweep stopped part way, then the same command again: the second run does only the cases
// the first did not finish, and leaves the finished ones untouched. Two stops: Ctrl-C, which
// the terminal sends to the whole process group, and a SIGTERM to quolantor-sweep alone (a
// scheduler's or an administrator's kill), after which no worker takes a new case.
void StopAndRunAgain(int signal, bool wholeGroup) {
    ScratchFolder dir;
    // Eight cases of about a fifth of a second each (30 steps a minute), one worker.
    const fs::path sweep = dir.Path / "sweep";
    ASSERT_EQ(Sweep({"plan", BasicExample.string(), "--grid", "steps=30", "Q0=1,2,3,4,5,6,7,8",
                     "-o", "sweep"},
                    dir.Path)
                  .ExitStatus,
              0);
    const pid_t pid = StartInGroup({"run", "sweep", "--jobs", "1"}, dir.Path, dir.Path / "out");
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto doneCount = [&] {
        int done = 0;
        for (const auto& [line, status] : Statuses(sweep, 8)) {
            done += status == "0\n" ? 1 : 0;
        }
        return done;
    };
    // Stop in the middle of the sweep (after its third case).
    while (doneCount() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(wholeGroup ? -pid : pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << ReadTextFile(dir.Path / "out");

    // The stop reached the case that was running: it ended, and says so.
    for (const auto& [line, text] : Statuses(sweep, 8)) {
        EXPECT_NE(text, "started\n") << "line " << line;
    }
    std::map<int, fs::file_time_type> finished; // line -> time of its T file
    for (const auto& [line, text] : Statuses(sweep, 8)) {
        if (text == "0\n") {
            finished[line] = fs::last_write_time(sweep / CaseName(line) / "T001.xl");
        }
    }
    ASSERT_GE(finished.size(), 3U);
    ASSERT_LT(finished.size(), 8U) << "the stop came after the last case";
    Sweep({"collect", "sweep"}, dir.Path);
    int notDone = 0;
    for (auto& [name, row] : Summary(sweep)) {
        notDone += row["status"] != "done" ? 1 : 0;
    }
    EXPECT_EQ(notDone, 8 - static_cast<int>(finished.size()));

    // Run again with other settings.
    const test::RunResult again = Sweep({"run", "sweep", "--jobs", "3"}, dir.Path);
    EXPECT_EQ(again.ExitStatus, 0) << again.Err;
    // The cases found done count as done in the closing line, as those run now.
    EXPECT_NE(again.Err.find("quolantor-sweep: 8 cases: 8 done, 0 refused, 0 failed, in "),
              std::string::npos)
        << again.Err;
    for (const auto& [line, time] : finished) {
        EXPECT_TRUE(fs::last_write_time(sweep / CaseName(line) / "T001.xl") == time)
            << "line " << line << " was run again";
    }
    Sweep({"collect", "sweep"}, dir.Path);
    const auto summary = Summary(sweep);
    EXPECT_EQ(summary.size(), 8U);
    for (auto& [name, row] : summary) {
        EXPECT_EQ(row.at("status"), "done") << name;
    }
    ExpectSameAsADirectRun(sweep / "case-008");
}

TEST(SweepRun, RunAgainAfterCtrlCFinishesOnlyTheRest) {
    StopAndRunAgain(SIGINT, true);
}

TEST(SweepRun, RunAgainAfterATermFinishesOnlyTheRest) {
    StopAndRunAgain(SIGTERM, false);
}

// One variable of a NetCDF file as doubles, with its dimension lengths.
std::vector<double> NetcdfValues(const fs::path& file, const char* name,
                                 std::vector<std::size_t>* lengths = nullptr) {
    int id = 0;
    int var = 0;
    int ndims = 0;
    int dims[NC_MAX_VAR_DIMS];
    EXPECT_EQ(nc_open(file.c_str(), NC_NOWRITE, &id), NC_NOERR) << file;
    EXPECT_EQ(nc_inq_varid(id, name, &var), NC_NOERR) << name;
    nc_inq_varndims(id, var, &ndims);
    nc_inq_vardimid(id, var, dims);
    std::size_t total = 1;
    for (int d = 0; d < ndims; ++d) {
        std::size_t length = 0;
        nc_inq_dimlen(id, dims[d], &length);
        total *= length;
        if (lengths != nullptr) {
            lengths->push_back(length);
        }
    }
    std::vector<double> values(total);
    EXPECT_EQ(nc_get_var_double(id, var, values.data()), NC_NOERR) << name;
    nc_close(id);
    return values;
}

// collect --netcdf stacks the cases' NetCDF files along a case dimension: each case's values
// as in its own file, the grid of the largest case, fill values where a case has none.
TEST(SweepRun, EnsembleOfTheCasesNetcdfFiles) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / "cases.csv", "case,GR1b,Q0,Q1,Q2,steps,tC\n"
                                          "slow,1,,,,,10\n"
                                          "boom,,1e4,1e4,1e4,1,\n"
                                          "fast,8,,,,,20\n");
    const fs::path sweep = dir.Path / "sweep";
    ASSERT_EQ(
        Sweep({"plan", BasicExample.string(), "cases.csv", "--netcdf", "-o", "sweep"}, dir.Path)
            .ExitStatus,
        0);
    EXPECT_NE(ReadTextFile(sweep / "jobs.txt").find(" --netcdf "), std::string::npos);
    Sweep({"run", "sweep"}, dir.Path);
    const test::RunResult collect = Sweep({"collect", "sweep", "--netcdf"}, dir.Path);
    ASSERT_EQ(collect.ExitStatus, 0) << collect.Err;

    const fs::path ensemble = sweep / "ensemble.nc";
    EXPECT_EQ(NetcdfValues(ensemble, "value_tC"), (std::vector<double>{10, 15, 20}));
    std::vector<std::size_t> shape;
    const std::vector<double> all = NetcdfValues(ensemble, "concentration_neutral", &shape);
    ASSERT_EQ(shape.size(), 3U);
    ASSERT_EQ(shape[0], 3U);
    const std::size_t stride = shape[1] * shape[2];
    std::size_t largest = 0;
    for (const auto& [k, name] : {std::pair<std::size_t, const char*>{0, "slow"}, {2, "fast"}}) {
        std::vector<std::size_t> own;
        const std::vector<double> values =
            NetcdfValues(sweep / name / "Q001.nc", "concentration_neutral", &own);
        ASSERT_EQ(own.size(), 2U);
        ASSERT_EQ(own[0], shape[1]) << name;
        largest = std::max(largest, own[1]);
        for (std::size_t t = 0; t < own[0]; ++t) {
            for (std::size_t d = 0; d < shape[2]; ++d) {
                const double got = all[k * stride + t * shape[2] + d];
                if (d < own[1]) {
                    ASSERT_EQ(got, values[t * own[1] + d]) << name << " " << t << " " << d;
                } else {
                    ASSERT_EQ(static_cast<float>(got), NC_FILL_FLOAT) << name << " " << d;
                }
            }
        }
    }
    EXPECT_EQ(largest, shape[2]);
    // The failed case has no records.
    for (std::size_t j = 0; j < stride; ++j) {
        ASSERT_EQ(static_cast<float>(all[stride + j]), NC_FILL_FLOAT) << j;
    }

    // xarray opens it as it is: the cases by name, the size grids that differ as per-case
    // axes, the shared time axis as the time coordinate, the main/drift pair of the growth
    // rate as two numbers.
    const test::RunResult xarray = test::RunProgram(
        "/usr/bin/python3",
        {"-c",
         "import sys, xarray as xr\n"
         "d = xr.open_dataset(sys.argv[1])\n"
         "assert d.attrs['Conventions'] == 'CF-1.10'\n"
         "assert list(d['case'].values) == ['slow', 'boom', 'fast'], d['case'].values\n"
         "assert d['time'].dims == ('time',) and 'diameter' not in d.variables\n"
         "assert d['case_diameter'].dims == ('case', 'diameter')\n"
         "assert 'case_diameter' in d['concentration_neutral'].coords\n"
         "assert list(d['value_GR1b_main'].values) == [1, 3, 8]\n"
         "assert list(d['value_GR1b_drift'].values) == [1, 3, 8]\n"
         "fast = d.sel(case='fast')\n"
         "print(float(fast['total_neutral'][-1]))\n",
         ensemble.string()},
        dir.Path, "");
    ASSERT_EQ(xarray.ExitStatus, 0) << xarray.Err;
    const std::vector<double> fastNeutral = NetcdfValues(sweep / "fast/Q001.nc", "total_neutral");
    std::istringstream printed(xarray.Out);
    double lastNeutral = 0;
    printed >> lastNeutral;
    EXPECT_EQ(static_cast<float>(lastNeutral), static_cast<float>(fastNeutral.back()));

    // The plot tool draws a case; a case without results, a missing --case and a file that is
    // no NetCDF file are each one line on stderr, no traceback.
    const std::string plot = (fs::path(test::SourceDir) / "tools/quolantor-plot").string();
    const test::RunResult drawn = test::RunProgram(
        "/usr/bin/python3", {plot, ensemble.string(), "--case", "slow", "-o", "slow.png"}, dir.Path,
        "");
    EXPECT_EQ(drawn.ExitStatus, 0) << drawn.Err;
    EXPECT_GT(fs::file_size(dir.Path / "slow.png"), 1000U);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{ensemble.string(), "--case", "boom"},
                                               {ensemble.string()},
                                               {ensemble.string(), "--case", "nope"},
                                               {(sweep / "summary.csv").string()}}) {
        std::vector<std::string> full = {plot};
        full.insert(full.end(), args.begin(), args.end());
        const test::RunResult r = test::RunProgram("/usr/bin/python3", full, dir.Path, "");
        EXPECT_EQ(r.ExitStatus, 1) << args.back() << r.Err;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
        EXPECT_EQ(r.Err.find("Traceback"), std::string::npos) << r.Err;
    }
}

// Cases that change no size or time setting share their axes: the ensemble's diameter, time
// and bounds are the 1-D coordinates of one case's file.
TEST(SweepRun, EnsembleOfCasesOnOneGridSharesItsCoordinates) {
    ScratchFolder dir;
    const fs::path sweep = dir.Path / "sweep";
    ASSERT_EQ(Sweep({"plan", BasicExample.string(), "--grid", "steps=30", "Q0=1,2/1", "--netcdf",
                     "-o", "sweep"},
                    dir.Path)
                  .ExitStatus,
              0);
    ASSERT_EQ(Sweep({"run", "sweep"}, dir.Path).ExitStatus, 0);
    ASSERT_EQ(Sweep({"collect", "sweep", "--netcdf"}, dir.Path).ExitStatus, 0);
    const fs::path ensemble = sweep / "ensemble.nc";
    for (const char* axis : {"time", "diameter", "diameter_bnds", "interval"}) {
        std::vector<std::size_t> shape;
        std::vector<std::size_t> own;
        EXPECT_EQ(NetcdfValues(ensemble, axis, &shape),
                  NetcdfValues(sweep / "case-001/Q001.nc", axis, &own))
            << axis;
        EXPECT_EQ(shape, own) << axis;
    }
    EXPECT_EQ(NetcdfValues(ensemble, "value_Q0_main"), (std::vector<double>{1, 2}));
    EXPECT_EQ(NetcdfValues(ensemble, "value_Q0_drift"), (std::vector<double>{1, 1}));
    const test::RunResult xarray =
        test::RunProgram("/usr/bin/python3",
                         {"-c",
                          "import sys, xarray as xr\n"
                          "d = xr.open_dataset(sys.argv[1])\n"
                          "assert d['diameter'].dims == ('diameter',)\n"
                          "c = d.sel(case='case-002')\n"
                          "assert c['concentration_neutral'].dims == ('time', 'diameter')\n",
                          ensemble.string()},
                         dir.Path, "");
    EXPECT_EQ(xarray.ExitStatus, 0) << xarray.Err;
}

// collect checks the files of each finished case, not only its status: a T file cut (inside a
// row or at a row's end), removed, emptied or overwritten, and a NetCDF file removed or with a
// variable renamed, make the case damaged with the reason, and collect exits 1. A whole case's
// key results are its NetCDF file's values unrounded, in cm-3.
TEST(SweepRun, CollectReportsDamagedCaseFiles) {
    ScratchFolder dir;
    const fs::path sweep = dir.Path / "sweep";
    ASSERT_EQ(Sweep({"plan", BasicExample.string(), "--grid", "steps=30", "Q0=1,2,3,4,5,6,7,8",
                     "--netcdf", "-o", "sweep"},
                    dir.Path)
                  .ExitStatus,
              0);
    ASSERT_EQ(Sweep({"run", "sweep"}, dir.Path).ExitStatus, 0);
    const fs::path tFile = sweep / "case-001/T001.xl";
    const std::string whole = ReadTextFile(tFile);
    const std::size_t rowEnd = whole.find('\n', whole.size() / 2);
    WriteTextFile(sweep / "case-001/T001.xl", whole.substr(0, whole.size() / 2));
    WriteTextFile(sweep / "case-002/T001.xl", whole.substr(0, rowEnd + 1));
    fs::remove(sweep / "case-003/T001.xl");
    WriteTextFile(sweep / "case-004/T001.xl", "");
    std::string noise;
    for (int i = 0; i < 4000; ++i) {
        noise += static_cast<char>((i * 7919) % 251);
    }
    WriteTextFile(sweep / "case-005/T001.xl", noise + "\n");
    fs::remove(sweep / "case-006/Q001.nc");
    {
        // The same file with total_neutral under another name: a copy of the series before it
        // and the renamed one.
        const fs::path q = sweep / "case-007/Q001.nc";
        int in = 0;
        ASSERT_EQ(nc_open(q.c_str(), NC_NOWRITE, &in), NC_NOERR);
        int timeDim = 0;
        std::size_t points = 0;
        ASSERT_EQ(nc_inq_dimid(in, "time", &timeDim), NC_NOERR);
        ASSERT_EQ(nc_inq_dimlen(in, timeDim, &points), NC_NOERR);
        const fs::path renamed = sweep / "case-007/renamed.nc";
        int out = 0;
        ASSERT_EQ(nc_create(renamed.c_str(), NC_NETCDF4, &out), NC_NOERR);
        int dim = 0;
        ASSERT_EQ(nc_def_dim(out, "time", points, &dim), NC_NOERR);
        for (const auto& [from, to] : {std::pair{"total_positive", "total_positive"},
                                       {"total_negative", "total_negative"},
                                       {"total_neutral", "total_neutral_renamed"}}) {
            int source = 0;
            int target = 0;
            std::vector<float> values(points);
            ASSERT_EQ(nc_inq_varid(in, from, &source), NC_NOERR);
            ASSERT_EQ(nc_get_var_float(in, source, values.data()), NC_NOERR);
            ASSERT_EQ(nc_def_var(out, to, NC_FLOAT, 1, &dim, &target), NC_NOERR);
            ASSERT_EQ(nc_put_var_float(out, target, values.data()), NC_NOERR);
        }
        ASSERT_EQ(nc_close(out), NC_NOERR);
        ASSERT_EQ(nc_close(in), NC_NOERR);
        fs::rename(renamed, q);
    }
    const test::RunResult collect = Sweep({"collect", "sweep"}, dir.Path);
    EXPECT_EQ(collect.ExitStatus, 1) << collect.Err;
    EXPECT_NE(collect.Out.find("1 done, 0 refused, 0 failed, 0 not run, 7 damaged"),
              std::string::npos)
        << collect.Out;
    const std::map<std::string, std::string> expected = {
        {"case-001", "T001.xl ends inside a row (cut off?)"},
        {"case-002", "T001.xl holds "},
        {"case-003", "T001.xl is missing"},
        {"case-004", "T001.xl is empty"},
        {"case-005", "T001.xl has a header of "},
        {"case-006", "Q001.nc is missing"},
        {"case-007", "Q001.nc has no variable total_neutral"},
    };
    auto summary = Summary(sweep);
    for (const auto& [name, why] : expected) {
        EXPECT_EQ(summary[name]["status"], "damaged") << name;
        EXPECT_EQ(summary[name]["detail"].rfind(why, 0), 0U)
            << name << ": " << summary[name]["detail"];
        EXPECT_EQ(summary[name]["N0_final"], "") << name;
        EXPECT_NE(collect.Err.find("case " + name + ": damaged: " + why), std::string::npos)
            << collect.Err;
    }
    // The whole case: its values are the NetCDF file's, the shortest text that reads back as
    // the stored float (or double), where the T file kept 2 decimals after its divisor.
    EXPECT_EQ(summary["case-008"]["status"], "done");
    const fs::path q = sweep / "case-008/Q001.nc";
    const struct {
        const char* Column;
        const char* Variable;
        bool Last; // else the largest value
        bool Float;
    } series[] = {{"N0_final", "total_neutral", true, true},
                  {"N0_peak", "total_neutral", false, true},
                  {"N+_final", "total_positive", true, true},
                  {"d0_final", "mean_diameter_neutral", true, true},
                  {"ions+_final", "ion_positive", true, false}};
    for (const auto& f : series) {
        const std::vector<double> values = NetcdfValues(q, f.Variable);
        ASSERT_FALSE(values.empty());
        const double value =
            f.Last ? values.back() : *std::max_element(values.begin(), values.end());
        const std::string& cell = summary["case-008"][f.Column];
        if (f.Float) {
            EXPECT_EQ(std::stof(cell), static_cast<float>(value)) << f.Column << " " << cell;
        } else {
            EXPECT_EQ(std::stod(cell), value) << f.Column << " " << cell;
        }
    }
}

// The body of the Slurm script as a task runs it (the array itself runs in the Slurm test):
// task i runs line i, records its status, and skips a case already done.
TEST(SweepRun, SlurmScriptTaskRunsItsLine) {
    ScratchFolder dir;
    const fs::path sweep = dir.Path / "sweep";
    ASSERT_EQ(Sweep({"plan", BasicExample.string(), "--grid", "tC=0,20", "-o", "sweep"}, dir.Path)
                  .ExitStatus,
              0);
    ASSERT_EQ(Sweep({"slurm", "sweep", "--array-limit", "4"}, dir.Path).ExitStatus, 0);
    const std::string script = ReadTextFile(sweep / "sweep.sbatch");
    EXPECT_NE(script.find("\n#SBATCH --array=1-2%4\n"), std::string::npos) << script;
    EXPECT_NE(script.find("\n#SBATCH --output=" + (sweep / "logs/%a.out").string() + "\n"),
              std::string::npos)
        << script;
    const test::RunResult task = test::RunProgram(
        "/usr/bin/env", {"SLURM_ARRAY_TASK_ID=2", "sh", (sweep / "sweep.sbatch").string()},
        dir.Path, "");
    EXPECT_EQ(task.ExitStatus, 0) << task.Out << task.Err;
    EXPECT_EQ(ReadTextFile(sweep / "logs/2.rc"), "0\n");
    EXPECT_FALSE(fs::exists(sweep / "case-001/T001.xl"));
    ExpectSameAsADirectRun(sweep / "case-002");
    const test::RunResult again = test::RunProgram(
        "/usr/bin/env", {"SLURM_ARRAY_TASK_ID=2", "sh", (sweep / "sweep.sbatch").string()},
        dir.Path, "");
    EXPECT_EQ(again.ExitStatus, 0);
    EXPECT_NE(again.Out.find("already done"), std::string::npos) << again.Out;
    const test::RunResult beyond = test::RunProgram(
        "/usr/bin/env", {"SLURM_ARRAY_TASK_ID=3", "sh", (sweep / "sweep.sbatch").string()},
        dir.Path, "");
    EXPECT_NE(beyond.ExitStatus, 0);
}

// Files named "injected" anywhere under the folder: what a command smuggled into a path would
// have made.
std::vector<fs::path> InjectedFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename() == "injected") {
            found.push_back(entry.path());
        }
    }
    return found;
}

// A sweep folder and a program folder whose names hold each shell metacharacter: the Slurm
// task body and `run` (whose lines go through the shell, as the program is a wrapper script)
// run the case and nothing of the name.
TEST(SweepRun, ShellMetacharactersInPathsRunNothing) {
    for (const std::string name :
         {"q;>injected", "q$(>injected)", "q`>injected`", "q|>injected", "q&>injected"}) {
        ScratchFolder dir;
        const fs::path bin = dir.Path / ("bin" + name);
        fs::create_directories(bin);
        WriteTextFile(bin / "quolantor",
                      "#!/bin/sh\nexec " + ShellQuote(test::BinaryPath) + " \"$@\"\n");
        fs::permissions(bin / "quolantor", fs::perms::owner_all);
        const fs::path sweep = dir.Path / name;
        const test::RunResult plan = Sweep({"plan", BasicExample.string(), "--grid", "steps=30",
                                            "-o", name, "--program", (bin / "quolantor").string()},
                                           dir.Path);
        ASSERT_EQ(plan.ExitStatus, 0) << name << plan.Err;
        ASSERT_EQ(Sweep({"slurm", name}, dir.Path).ExitStatus, 0) << name;
        const test::RunResult task = test::RunProgram(
            "/usr/bin/env", {"SLURM_ARRAY_TASK_ID=1", "sh", (sweep / "sweep.sbatch").string()},
            dir.Path, "");
        EXPECT_EQ(task.ExitStatus, 0) << name << task.Out << task.Err;
        EXPECT_EQ(ReadTextFile(sweep / "logs/1.rc"), "0\n") << name;
        EXPECT_EQ(InjectedFiles(dir.Path), std::vector<fs::path>{}) << name << " (Slurm task)";

        fs::remove(sweep / "logs/1.rc");
        fs::remove(sweep / "case-001/T001.xl");
        const test::RunResult run = Sweep({"run", name}, dir.Path);
        EXPECT_EQ(run.ExitStatus, 0) << name << run.Err;
        EXPECT_TRUE(fs::exists(sweep / "case-001/T001.xl")) << name;
        EXPECT_EQ(InjectedFiles(dir.Path), std::vector<fs::path>{}) << name << " (run)";
    }
}

// A path with a line break (which would split a job line) or another control character is
// refused with a message on one line, by plan for a new sweep and by run and slurm for a
// folder renamed after its plan.
TEST(SweepRun, ControlCharactersInPathsAreRefused) {
    ScratchFolder dir;
    for (const std::string& name :
         {std::string("n\n>injected\nz"), std::string("t\tab"), std::string("bell\x07")}) {
        const test::RunResult plan =
            Sweep({"plan", BasicExample.string(), "--grid", "steps=30", "-o", name}, dir.Path);
        EXPECT_EQ(plan.ExitStatus, 1) << plan.Err;
        EXPECT_NE(plan.Err.find("control character"), std::string::npos) << plan.Err;
        EXPECT_EQ(std::count(plan.Err.begin(), plan.Err.end(), '\n'), 1) << plan.Err;
        EXPECT_FALSE(fs::exists(dir.Path / name));
    }
    ASSERT_EQ(Sweep({"plan", BasicExample.string(), "--grid", "steps=30", "-o", "plain"}, dir.Path)
                  .ExitStatus,
              0);
    const std::string renamed = "n\n>injected\nz";
    fs::rename(dir.Path / "plain", dir.Path / renamed);
    // The message shows the line breaks as escapes.
    std::string shown = "\"";
    shown += (dir.Path / "n\\n>injected\\nz").string();
    shown += '"';
    for (const char* command : {"run", "slurm"}) {
        const test::RunResult r = Sweep({command, renamed}, dir.Path);
        EXPECT_EQ(r.ExitStatus, 1) << command << r.Err;
        EXPECT_NE(r.Err.find(shown), std::string::npos) << command << r.Err;
        EXPECT_FALSE(fs::exists(dir.Path / renamed / "sweep.sbatch"));
    }
    EXPECT_FALSE(fs::exists(dir.Path / renamed / "logs"));
    EXPECT_EQ(InjectedFiles(dir.Path), std::vector<fs::path>{});
}

// A second run of a folder that one run is running is refused at once, and leaves the first
// to finish every case.
TEST(SweepRun, SecondRunOfAFolderInUseIsRefused) {
    ScratchFolder dir;
    const fs::path sweep = dir.Path / "sweep";
    ASSERT_EQ(Sweep({"plan", BasicExample.string(), "--grid", "steps=30", "Q0=1,2,3,4,5,6", "-o",
                     "sweep"},
                    dir.Path)
                  .ExitStatus,
              0);
    const pid_t first = StartInGroup({"run", "sweep", "--jobs", "1"}, dir.Path, dir.Path / "out");
    ASSERT_GT(first, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(sweep / "logs/1.rc") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const test::RunResult second = Sweep({"run", "sweep"}, dir.Path);
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_EQ(second.ExitStatus, 1) << second.Err;
    EXPECT_NE(second.Err.find("is in use by another quolantor-sweep run"), std::string::npos)
        << second.Err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadTextFile(dir.Path / "out");
    for (const auto& [line, text] : Statuses(sweep, 6)) {
        EXPECT_EQ(text, "0\n") << "line " << line;
    }
    EXPECT_EQ(Statuses(sweep, 6).size(), 6U);
    // Once the first has ended the folder is free again.
    EXPECT_EQ(Sweep({"run", "sweep"}, dir.Path).ExitStatus, 0);
}

// The task body without Slurm for a sweep of several arrays and several cases a task: each
// array's tasks, told their offset, run their own cases with a log of each; submitted again,
// a task skips the done ones and adds to its logs.
TEST(SweepRun, SlurmTasksOfSeveralArraysRunTheirCases) {
    ScratchFolder dir;
    const fs::path sweep = dir.Path / "sweep";
    ASSERT_EQ(Sweep({"plan", BasicExample.string(), "--grid", "steps=30", "tC=0,5,10,15,20", "-o",
                     "sweep"},
                    dir.Path)
                  .ExitStatus,
              0);
    const test::RunResult slurm =
        Sweep({"slurm", "sweep", "--cases-per-task", "2", "--max-array-size", "3", "--time", "10",
               "--account", "nucleation"},
              dir.Path);
    ASSERT_EQ(slurm.ExitStatus, 0) << slurm.Err;
    const std::string script = ReadTextFile(sweep / "sweep.sbatch");
    for (const char* line :
         {"\n#SBATCH --array=1-2\n", "\n#SBATCH --time=10\n", "\n#SBATCH --account=nucleation\n",
          "\n#SBATCH --open-mode=append\n"}) {
        EXPECT_NE(script.find(line), std::string::npos) << line << script;
    }
    const std::string second = "sbatch --array=1-1 --export=ALL,QUOLANTOR_SWEEP_TASK_OFFSET=2 " +
                               (sweep / "sweep.sbatch").string();
    EXPECT_NE(slurm.Out.find(second), std::string::npos) << slurm.Out;
    auto task = [&](int id, int offset) {
        return test::RunProgram("/usr/bin/env",
                                {"SLURM_ARRAY_TASK_ID=" + std::to_string(id),
                                 "QUOLANTOR_SWEEP_TASK_OFFSET=" + std::to_string(offset), "sh",
                                 (sweep / "sweep.sbatch").string()},
                                dir.Path, "");
    };
    const test::RunResult first = task(2, 0); // cases 3 and 4
    EXPECT_EQ(first.ExitStatus, 0) << first.Err;
    EXPECT_EQ(Statuses(sweep, 5), (std::map<int, std::string>{{3, "0\n"}, {4, "0\n"}}));
    const test::RunResult last = task(1, 2); // case 5 alone
    EXPECT_EQ(last.ExitStatus, 0) << last.Err;
    EXPECT_EQ(task(1, 0).ExitStatus, 0);
    EXPECT_EQ(Statuses(sweep, 5).size(), 5U);
    for (const auto& [line, status] : Statuses(sweep, 5)) {
        EXPECT_EQ(status, "0\n") << line;
        EXPECT_TRUE(fs::exists(sweep / "logs" / (std::to_string(line) + ".out"))) << line;
    }
    ExpectSameAsADirectRun(sweep / "case-005");
    // Case 4 again, after its status was lost: case 3 is skipped, case 4 adds to its log.
    fs::remove(sweep / "logs/4.rc");
    WriteTextFile(sweep / "logs/4.err", "an earlier attempt\n");
    const test::RunResult again = task(2, 0);
    EXPECT_NE(again.Out.find("line 3 of jobs.txt is already done"), std::string::npos) << again.Out;
    EXPECT_EQ(ReadTextFile(sweep / "logs/4.rc"), "0\n");
    EXPECT_EQ(ReadTextFile(sweep / "logs/4.err").rfind("an earlier attempt\n", 0), 0U);
    EXPECT_NE(task(4, 0).ExitStatus, 0); // beyond the cases
}

// A run ends with one line on stderr: the cases done, refused and failed, and its time.
TEST(SweepRun, RunEndsWithOneClosingLine) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / "cases.csv", "case;Q0;steps;tC\n"
                                          "weak;1;30;\n"
                                          "boom;1e4;1;\n"
                                          "cool;;30;-2,5\n");
    const fs::path sweep = dir.Path / "sweep";
    const test::RunResult plan =
        Sweep({"plan", BasicExample.string(), "cases.csv", "-o", "sweep"}, dir.Path);
    ASSERT_EQ(plan.ExitStatus, 0) << plan.Err;
    WriteTextFile(sweep / "weak/T001.xl", "kept");
    fs::permissions(sweep / "weak/T001.xl", fs::perms::owner_read);
    const test::RunResult run = Sweep({"run", "sweep"}, dir.Path);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Out, "");
    const std::string closing = "quolantor-sweep: 3 cases: 1 done, 1 refused, 1 failed, in ";
    const std::size_t at = run.Err.find(closing);
    ASSERT_NE(at, std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.substr(run.Err.size() - 3), " s\n") << run.Err;
    EXPECT_EQ(run.Err.find('\n', at), run.Err.size() - 1) << run.Err;
    // The semicolon table's decimal comma is the control file's point.
    ASSERT_EQ(Sweep({"collect", "sweep"}, dir.Path).ExitStatus, 0);
    EXPECT_EQ(Summary(sweep)["cool"]["tC"], "-2.5");
}

TEST(SweepRun, UsageErrorsExitTwo) {
    ScratchFolder dir;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"frobnicate"},
                                               {"plan", BasicExample.string()},
                                               {"plan", BasicExample.string(), "-o", "x"},
                                               {"run"},
                                               {"run", "x", "--jobs", "0"},
                                               {"slurm", "x", "--array-limit", "-1"}}) {
        const test::RunResult r = Sweep(args, dir.Path);
        EXPECT_EQ(r.ExitStatus, 2) << (args.empty() ? "" : args[0]) << r.Err;
        EXPECT_FALSE(r.Err.empty());
    }
    EXPECT_TRUE(fs::is_empty(dir.Path));
    // A bad value is told in words, not as a range of the type's bounds.
    const struct {
        std::vector<std::string> Args;
        std::string Words;
    } values[] = {
        {{"run", "x", "--jobs", "0"}, "quolantor-sweep: --jobs must be at least 1\n"},
        {{"slurm", "x", "--cases-per-task", "-3"}, "--cases-per-task must be at least 1\n"},
        {{"run", "x", "--jobs", "many"}, "--jobs must be a whole number, not \"many\"\n"},
        {{"slurm", "x", "--time", "1h"}, "--time must be minutes, MM:SS, HH:MM:SS"},
    };
    for (const auto& v : values) {
        const test::RunResult r = Sweep(v.Args, dir.Path);
        EXPECT_EQ(r.ExitStatus, 2) << v.Words;
        EXPECT_NE(r.Err.find(v.Words), std::string::npos) << r.Err;
    }
    // The help fits a terminal of 80 columns.
    const test::RunResult help = Sweep({"--help"}, dir.Path);
    EXPECT_EQ(help.ExitStatus, 0);
    std::istringstream lines(help.Out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80U) << line;
    }
    EXPECT_NE(help.Out.find("--cases-per-task"), std::string::npos);
    // A sweep folder without a plan is refused, not a usage error.
    EXPECT_EQ(Sweep({"run", "nothing"}, dir.Path).ExitStatus, 1);
    EXPECT_EQ(Sweep({"collect", "nothing"}, dir.Path).ExitStatus, 1);
}

// GNU parallel's job log: its rows by worker, each without its times (which are checked for
// the log's form) and its exit value, and the workers' exit values apart (which worker takes
// which case is a race).
struct JobLog {
    std::map<std::string, std::string> Rows; // Seq -> Host|Send|Receive|Signal|Command
    std::multiset<std::string> ExitValues;
    bool operator==(const JobLog&) const = default;
};

JobLog ReadJobLog(const fs::path& file) {
    std::istringstream in(ReadTextFile(file));
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand");
    JobLog log;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) {
            f.push_back(cell);
        }
        if (f.size() != 9U) {
            ADD_FAILURE() << line;
            continue;
        }
        // Start: seconds since the epoch to the millisecond; run time: the same, 10 wide.
        EXPECT_EQ(f[2].find('.'), f[2].size() - 4) << line;
        EXPECT_GT(std::stod(f[2]), 1e9) << line;
        EXPECT_EQ(f[3].size(), 10U) << line;
        EXPECT_EQ(f[3].find('.'), 6U) << line;
        log.Rows[f[0]] = f[1] + "|" + f[4] + "|" + f[5] + "|" + f[7] + "|" + f[8];
        log.ExitValues.insert(f[6]);
    }
    return log;
}

// On this machine alone the workers are processes of quolantor-sweep itself: a sweep runs
// where GNU parallel is not installed, with the statuses and the job log that a run through
// GNU parallel (here through a login file) gives.
TEST(SweepRun, WorkersOnThisMachineNeedNoParallel) {
    ScratchFolder dir;
    const fs::path sweep = dir.Path / "sweep";
    fs::create_directories(sweep);
    WriteTextFile(sweep / "jobs.txt", "/bin/true\n/bin/false\n/bin/true\n");
    const test::RunResult local =
        test::RunProgram(SweepBinary, {"run", "sweep", "--jobs", "2"}, dir.Path, "", 60,
                         [] { setenv("PATH", "/nonexistent", 1); });
    EXPECT_EQ(local.ExitStatus, 1) << local.Err;
    EXPECT_NE(local.Err.find("1 of 3 cases ended without results"), std::string::npos) << local.Err;
    const std::map<int, std::string> statuses = {{1, "0\n"}, {2, "1\n"}, {3, "0\n"}};
    EXPECT_EQ(Statuses(sweep, 3), statuses);
    const JobLog localLog = ReadJobLog(sweep / "joblog.tsv");
    // A row a worker, with the command that starts it; the worker of the failing case fails.
    const std::string command = ShellQuote(SweepBinary) + " exec " + ShellQuote(sweep.string());
    EXPECT_EQ(localLog.Rows,
              (std::map<std::string, std::string>{{"1", ":|0|0|0|" + command + " 1"},
                                                  {"2", ":|0|0|0|" + command + " 2"}}));
    EXPECT_EQ(localLog.ExitValues, (std::multiset<std::string>{"0", "1"}));

    fs::remove_all(sweep / "logs");
    WriteTextFile(dir.Path / "logins", "2/:\n");
    const test::RunResult parallel = Sweep({"run", "sweep", "--sshloginfile", "logins"}, dir.Path);
    EXPECT_EQ(parallel.ExitStatus, 1) << parallel.Err;
    EXPECT_EQ(Statuses(sweep, 3), statuses);
    EXPECT_TRUE(ReadJobLog(sweep / "joblog.tsv") == localLog) << ReadTextFile(sweep / "joblog.tsv");
}

// Lines whose program cannot start, or starts only through the shell: each case's status and
// logs say what a shell would have made of it (127 for a missing program, 126 for one that
// may not run), and a program file without a #! line runs as a shell script, as execvp runs it.
TEST(SweepRun, ProgramsThatCannotStartAreReportedInTheirLogs) {
    ScratchFolder dir;
    const fs::path sweep = dir.Path / "sweep";
    fs::create_directories(sweep);
    const fs::path script = dir.Path / "script";
    const fs::path unrunnable = dir.Path / "unrunnable";
    WriteTextFile(script, "echo from the script \"$1\"\n");
    WriteTextFile(unrunnable, "echo never\n");
    fs::permissions(script, fs::perms::owner_all);
    fs::permissions(unrunnable, fs::perms::owner_read | fs::perms::owner_write);
    struct Line {
        std::string Command;
        std::string Status;
        std::string Out;
        std::string Err;
    };
    const std::vector<Line> lines = {
        {"/nonexistent/program --batch", "127\n", "",
         "quolantor-sweep: cannot start /nonexistent/program: No such file or directory\n"},
        {"no-such-program-in-the-path x", "127\n", "",
         "quolantor-sweep: cannot start no-such-program-in-the-path: No such file or directory\n"},
        {ShellQuote(unrunnable.string()), "126\n", "",
         "quolantor-sweep: cannot start " + unrunnable.string() + ": Permission denied\n"},
        {ShellQuote(script.string()) + " word", "0\n", "from the script word\n", ""},
    };
    std::string jobs;
    for (const Line& line : lines) {
        jobs += line.Command + "\n";
    }
    WriteTextFile(sweep / "jobs.txt", jobs);
    const test::RunResult run = Sweep({"run", "sweep", "--jobs", "2"}, dir.Path);
    EXPECT_EQ(run.ExitStatus, 1) << run.Err;
    EXPECT_NE(run.Err.find("3 of 4 cases ended without results"), std::string::npos) << run.Err;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const fs::path logs = sweep / "logs" / std::to_string(k + 1);
        EXPECT_EQ(ReadTextFile(logs.string() + ".rc"), lines[k].Status) << lines[k].Command;
        EXPECT_EQ(ReadTextFile(logs.string() + ".out"), lines[k].Out) << lines[k].Command;
        EXPECT_EQ(ReadTextFile(logs.string() + ".err"), lines[k].Err) << lines[k].Command;
    }
}

// On a terminal the run shows the cases started on one line, drawn again as they start, and
// erases it before its closing line; the timer that draws it never ends the run.
TEST(SweepRun, OnATerminalTheProgressLineIsErasedAtTheEnd) {
    ScratchFolder dir;
    // Three cases of about a fifth of a second each: the line is drawn again as they start.
    ASSERT_EQ(
        Sweep({"plan", BasicExample.string(), "--grid", "steps=60", "Q0=1,2,3", "-o", "sweep"},
              dir.Path)
            .ExitStatus,
        0);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.Path.c_str()) != 0) {
            _exit(126);
        }
        execl(SweepBinary.c_str(), SweepBinary.c_str(), "run", "sweep", "--jobs", "1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << shown;
    EXPECT_EQ(shown.rfind("\rquolantor-sweep: ", 0), 0U) << shown;
    EXPECT_NE(shown.find(" of 3 cases started"), std::string::npos) << shown;
    // The last drawing is blanked out and the closing line begins where it began.
    const std::size_t closing = shown.find("quolantor-sweep: 3 cases: 3 done, 0 refused");
    ASSERT_NE(closing, std::string::npos) << shown;
    const std::size_t blank = shown.rfind('\r', closing - 2);
    ASSERT_NE(blank, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(blank + 1, closing - blank - 2), std::string(closing - blank - 2, ' '));
    EXPECT_EQ(shown[closing - 1], '\r');
    EXPECT_EQ(shown.find("\r", closing), shown.size() - 2) << shown; // the terminal's line end
}

// A script written for the batches of earlier versions still runs every case.
TEST(SweepRun, TheOldBatchSizeIsLeftAsideWithANote) {
    ScratchFolder dir;
    ASSERT_EQ(
        Sweep({"plan", BasicExample.string(), "--grid", "steps=30", "Q0=1,2,3", "-o", "sweep"},
              dir.Path)
            .ExitStatus,
        0);
    const test::RunResult run = Sweep({"run", "sweep", "--cases-per-job", "2"}, dir.Path);
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_NE(run.Err.find("--cases-per-job is no longer needed"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("3 cases: 3 done"), std::string::npos) << run.Err;
}

} // namespace
} // namespace quolantor::sweep
