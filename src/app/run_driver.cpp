#include "app/run_driver.h"

#include "app/cli.h"
#include "app/interruption.h"
#include "app/output_guard.h"
#include "app/thread_count.h"
#include "input/control_diagnostics.h"
#include "input/control_file.h"
#include "input/growth_table_file.h"
#include "input/model_inputs.h"
#include "input/parameters.h"
#include "input/plausibility.h"
#include "results/cell_writers.h"
#include "results/result_files.h"
#include "results/result_set.h"
#include "results/run_record.h"
#include "results/writer_modules.h"
#include "simulation/evolution.h"
#include "simulation/prepared_run.h"
#include "simulation/run_estimate.h"
#include "simulation/setup.h"
#include "simulation/state.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

namespace quolantor {

namespace {

constexpr std::string_view DefaultControlFileName = "quolantorcontrol.txt";
constexpr std::string_view ResultLetters = "TLDP";
constexpr std::string_view NumberPrompt = "Please write number 1..999 for output files: ";

bool WantsFile(const RunParameters& p, char letter) {
    switch (letter) {
    case 'T':
        return p.WantT;
    case 'L':
        return p.WantL;
    case 'D':
        return p.WantD;
    default:
        return p.WantP;
    }
}

bool IsSignedDigits(std::string_view word) {
    std::size_t i = (!word.empty() && (word[0] == '+' || word[0] == '-')) ? 1 : 0;
    if (i == word.size()) {
        return false;
    }
    return std::all_of(word.begin() + static_cast<std::ptrdiff_t>(i), word.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The streams of one run. Dialogue is the console of the questions; its input is empty when the
// run must never read standard input. Chatter takes what --quiet silences.
struct RunConsole {
    std::istringstream NoInput;
    std::ostream Silent{nullptr};
    Console Dialogue;
    std::ostream& Chatter;

    RunConsole(const RunOptions& o, Console& con)
        : Dialogue{(o.Batch || o.CheckOnly) ? NoInput : con.In, con.Out, con.Err},
          Chatter(o.Quiet ? Silent : con.Out) {}
};

// The output number, from the option (shown as the answer to the prompt) or from the prompt.
int OutputNumber(const RunOptions& o, RunConsole& rc) {
    if (!o.OutputNumber) {
        return AskOutputNumber(rc.Dialogue);
    }
    rc.Chatter << NumberPrompt << *o.OutputNumber << '\n';
    return *o.OutputNumber;
}

// The derived files that --netcdf and --xlsx ask for, beside the result files.
std::vector<std::string> DerivedFiles(const RunOptions& o, const std::string& fileNumber) {
    std::vector<std::string> names;
    if (o.Netcdf) {
        names.push_back(DerivedFileName(fileNumber, ".nc"));
    }
    if (o.Xlsx) {
        names.push_back(DerivedFileName(fileNumber, ".xlsx"));
    }
    return names;
}

// Where the derived files come from: the program, its command line and the control file as
// it was read.
RunRecord MakeRunRecord(const RunOptions& o, const std::filesystem::path& controlFile,
                        const PreparedRun& run) {
    RunRecord record;
    record.ProgramVersion =
        "quolantor " + std::string(ProgramVersion()) + " (model " + std::string(VersionText) + ")";
    record.CommandLine = o.CommandLine;
    record.ControlFileName = controlFile.string();
    if (o.Netcdf) {
        record.ControlFileText = run.Bytes();
    }
    return record;
}

// Sizes the run; a pre-scan long enough to be noticed shows its progress on err.
void SizeRunSaying(std::ostream& err, PreparedRun& run) {
    run.DeriveTimes();
    const RunParameters& p = run.Parameters();
    if (PreScanSeconds(p) <= LongPreScanSeconds) {
        run.SizeGrid();
        return;
    }
    err << "Quolantor: sizing the section grid by a growth pre-scan of " << p.TotalSteps
        << " steps\n";
    ConsoleProgress dots(err);
    run.SizeGrid(&dots);
}

// Buffers up to this size come from the heap while the derived files are written.
constexpr int DerivedBufferHeapBytes = 256 << 20;

// The watch of the run's temporaries for writers on two threads: one call at a time.
class SerialWatch : public TemporaryFileWatch {
  public:
    explicit SerialWatch(TemporaryFileWatch& watch) : watch_(watch) {}
    void Created(const std::filesystem::path& temp) override {
        const std::lock_guard<std::mutex> hold(lock_);
        watch_.Created(temp);
    }
    void Gone(const std::filesystem::path& temp) override {
        const std::lock_guard<std::mutex> hold(lock_);
        watch_.Gone(temp);
    }
    void BeginRenaming() override { watch_.BeginRenaming(); }
    void EndRenaming() override { watch_.EndRenaming(); }

  private:
    TemporaryFileWatch& watch_;
    std::mutex lock_;
};

// The result files and the derived files as one set, put in place in one step, so that the
// folder holds the whole earlier set or the whole new one whatever signal comes. A derived
// file that cannot be written costs only itself: the fault is told on err, its earlier file
// goes with the set (it would not belong to the new one), and the rest is saved. Returns the
// names of the derived files not written.
std::vector<std::string> WriteResultSet(const RunOptions& o, NetcdfWriter writeNetcdf,
                                        WorkbookWriter writeWorkbook, std::ostream& err,
                                        ProgressSink& progress, const std::filesystem::path& folder,
                                        const std::string& fileNumber, const RunParameters& p,
                                        const ControlText& text, const GrowthTable& table,
                                        const Simulation& sim, const RunRecord& record,
                                        int threads) {
    std::vector<std::string> unwritten, faults;
    InterruptCleanup cleanup; // no temporaries left by a signal, the earlier set kept
    SerialWatch watch(cleanup);
    ResultFileSet set(folder, &watch);
    if (o.Netcdf || o.Xlsx) {
        // The writers' libraries allocate and free buffers of megabytes for every variable
        // and sheet: kept in the heap rather than mapped and unmapped each time, their pages
        // are faulted in once, not once a buffer.
        mallopt(M_MMAP_THRESHOLD, DerivedBufferHeapBytes);
        mallopt(M_TRIM_THRESHOLD, 2 * DerivedBufferHeapBytes);
        const std::unique_ptr<ResultSeries> series = DeriveAllResults(p, sim, threads);
        // With both files asked for, the workbook is written beside the NetCDF file, on a
        // thread and into a set of its own that joins the run's set afterwards: the run waits
        // for the slower file alone, and the set, its order and the faults told are those of
        // one file written after the other.
        ResultFileSet besideSet(folder, &watch);
        std::string besideFault;
        std::exception_ptr besideFailure; // anything else, rethrown here
        const auto workbook = [&] {
            try {
                writeWorkbook(besideSet, fileNumber, p, text, table, sim, *series, record);
            } catch (const Fault& f) {
                besideFault = f.what();
            } catch (...) {
                besideFailure = std::current_exception();
            }
        };
        std::thread beside;
        if (o.Netcdf && o.Xlsx) {
            beside = std::thread(workbook);
        }
        struct Joined {
            std::thread& Thread;
            ~Joined() {
                if (Thread.joinable()) {
                    Thread.join();
                }
            }
        } joined{beside};
        const auto told = [&](const std::string& name, const std::string& fault) {
            if (!fault.empty()) {
                unwritten.push_back(name);
                faults.push_back(fault);
                set.Drop(name);
            }
        };
        if (o.Netcdf) {
            std::string fault;
            try {
                writeNetcdf(set, fileNumber, p, text, table, sim, *series, record, threads);
            } catch (const Fault& f) {
                fault = f.what();
            }
            told(DerivedFileName(fileNumber, ".nc"), fault);
        }
        if (o.Xlsx) {
            if (beside.joinable()) {
                beside.join();
            } else {
                workbook();
            }
            if (besideFailure) {
                std::rethrow_exception(besideFailure);
            }
            set.Absorb(besideSet);
            told(DerivedFileName(fileNumber, ".xlsx"), besideFault);
        }
    }
    AddResultFiles(set, progress, fileNumber, p, text, table, sim, threads);
    set.Commit();
    for (const std::string& warning : set.Warnings()) {
        err << warning << '\n';
    }
    for (const std::string& fault : faults) {
        err << "Quolantor fault: " << fault << "; the other result files are saved without it\n";
    }
    return unwritten;
}

// Reads and checks the control file and the growth table beside it, telling the warnings on
// err. The run is the caller's, so that a refusal about a control line can be placed in the
// file.
void ReadAndCheck(const RunOptions& o, RunConsole& rc, std::ostream& err,
                  const std::filesystem::path& controlFile, std::optional<PreparedRun>& run) {
    // Messages name the file as the user did, relative to the starting folder.
    run = PreparedRun::Read(controlFile, o.Arguments.empty() ? std::string(DefaultControlFileName)
                                                             : o.Arguments[0]);
    if (run->Growth().Count > 1) {
        rc.Chatter << "quolantorgrowthtable loaded\n";
    }
    run->Check();
    for (const std::string& warning : run->Warnings()) {
        err << warning << '\n';
    }
}

// The output number and the guard of the files it names; returns the file number ("007"). A
// check only sees that the folder takes new files (the files depend on the number).
std::string GuardResultFiles(const RunOptions& o, RunConsole& rc, Console& con,
                             const std::filesystem::path& folder, const RunParameters& p) {
    if (o.CheckOnly) {
        CheckResultFolder(folder);
        return std::string();
    }
    const int outputNumber = OutputNumber(o, rc);
    const std::string fileNumber = std::to_string(outputNumber + 1000).substr(1);
    // What a run killed while it wrote or renamed its set left behind is put right first, so
    // that the guard sees the files as they were before it.
    for (const std::string& repair : RepairInterruptedSets(folder)) {
        con.Err << repair << '\n';
    }
    // A question answered by an option is shown with its answer, unless --quiet.
    Console guard{rc.Dialogue.In, o.Overwrite == OverwritePolicy::Ask ? con.Out : rc.Chatter,
                  con.Err};
    for (char letter : ResultLetters) {
        if (WantsFile(p, letter)) {
            CheckOutputFile(guard, folder, letter, fileNumber, o.Overwrite, o.Batch);
        }
    }
    for (const std::string& name : DerivedFiles(o, fileNumber)) {
        CheckOutputFileNamed(guard, folder, name, o.Overwrite, o.Batch);
    }
    return fileNumber;
}

// The summary line and, for a long run, its estimate on err; a check ends with its estimate.
void ShowSummary(const RunOptions& o, RunConsole& rc, std::ostream& err, const PreparedRun& run) {
    const RunParameters& p = run.Parameters();
    rc.Chatter << '\n'
               << p.TotalSteps << " time steps and " << run.Grid().SectCount
               << " size sections up to " << FormatFixed(run.Grid().DiamMax, 4, 2) << " nm\n";
    const RunEstimate estimate = run.Estimate();
    if (o.CheckOnly) {
        rc.Chatter << "Estimate: " << EstimateText(estimate) << '\n';
        rc.Chatter.flush();
    } else if (estimate.Seconds > LongRunSeconds) {
        err << "Quolantor: a long run: " << EstimateText(estimate) << '\n';
    }
}

void ShowRuler(ProgressSink& progress, const RunParameters& p) {
    for (int i = 0; i <= p.IntervalCount; ++i) {
        if (i % p.IntervalsPerProgressMark == 0) {
            progress.Mark(RulerMark);
        }
    }
    progress.EndRow();
}

// The saved files (without those that could not be written) and the processing time.
void ShowSavedFiles(const RunOptions& o, RunConsole& rc, const RunParameters& p,
                    const std::string& fileNumber, const std::vector<std::string>& unwritten,
                    std::chrono::steady_clock::time_point startTime) {
    rc.Chatter << "Files";
    for (char letter : ResultLetters) {
        if (WantsFile(p, letter)) {
            rc.Chatter << ' ' << letter << fileNumber;
        }
    }
    for (const std::string& name : DerivedFiles(o, fileNumber)) {
        if (std::find(unwritten.begin(), unwritten.end(), name) == unwritten.end()) {
            rc.Chatter << ' ' << name;
        }
    }
    rc.Chatter << " are successfully saved.\n";
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - startTime;
    rc.Chatter << "Processing time " << FormatFixed(elapsed.count(), 0, 2) << " seconds.\n";
}

int RunSequence(const RunOptions& o, Console& con, std::optional<PreparedRun>& prepared,
                void (*endProcess)(int)) {
    // A writer that cannot be loaded ends the run before any question is asked.
    const NetcdfWriter writeNetcdf = o.Netcdf ? LoadNetcdfWriter() : nullptr;
    const WorkbookWriter writeWorkbook = o.Xlsx ? LoadWorkbookWriter() : nullptr;
    RunConsole rc(o, con);
    rc.Chatter << "Quolantor " << VersionText << '\n';
    Console chatty{rc.Dialogue.In, rc.Chatter, con.Err};
    const std::filesystem::path controlFile =
        ChooseControlFile(chatty, o.Arguments, std::filesystem::current_path());
    // The growth table and the result files live beside the control file.
    const std::filesystem::path folder = controlFile.parent_path();
    ReadAndCheck(o, rc, con.Err, controlFile, prepared);
    PreparedRun& run = *prepared;
    const std::string fileNumber = GuardResultFiles(o, rc, con, folder, run.Parameters());
    const RunRecord record = o.Netcdf || o.Xlsx ? MakeRunRecord(o, controlFile, run) : RunRecord{};
    SizeRunSaying(con.Err, run);
    ShowSummary(o, rc, con.Err, run);
    if (o.CheckOnly) {
        return ExitSuccess;
    }
    ConsoleProgress progress(rc.Chatter);
    ShowRuler(progress, run.Parameters());
    const auto startTime = std::chrono::steady_clock::now();
    // A given --threads needs no look at the CPUs this process may use (the cgroup's files).
    const ThreadChoice threads = ChooseThreads(o.Threads, std::getenv("QUOLANTOR_THREADS"),
                                               o.Threads > 0 ? 1U : UsableCpus());
    if (!threads.Warning.empty()) {
        con.Err << threads.Warning << '\n';
    }
    const RunOutcome outcome = run.Run(progress, threads.Threads);
    if (outcome.Failed()) {
        throw Refusal(StopKind::Escape, FailureReportWords(outcome.FailureCode), 0,
                      FailureHint(outcome.FailureCode));
    }
    const std::vector<std::string> unwritten = WriteResultSet(
        o, writeNetcdf, writeWorkbook, con.Err, progress, folder, fileNumber, run.Parameters(),
        run.Text(), run.Growth(), *outcome.Sim, record, threads.Threads);
    ShowSavedFiles(o, rc, run.Parameters(), fileNumber, unwritten, startTime);
    if (!o.Batch) {
        con.Out << "Press ENTER for exit!";
        WaitForEnter(rc.Dialogue);
    }
    con.Out.flush();
    const int status = unwritten.empty() ? ExitSuccess : ExitNoResults;
    if (endProcess != nullptr) {
        endProcess(status);
    }
    return status;
}

} // namespace

std::filesystem::path ChooseControlFile(Console& con, const std::vector<std::string>& args,
                                        const std::filesystem::path& startDir) {
    if (args.empty()) {
        return startDir / DefaultControlFileName;
    }
    const std::string& argument = args[0];
    std::string path = argument;
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::size_t lastSeparator = path.rfind('/');
    const std::string name =
        lastSeparator == std::string::npos ? path : path.substr(lastSeparator + 1);
    if (name.empty() || name == "." || name == "..") {
        throw Refusal(StopKind::Escape, "\nWrong item was dragged");
    }
    con.Out << "Control file: " << argument << '\n';
    const std::filesystem::path given(path);
    return given.is_absolute() ? given : startDir / given;
}

int AskOutputNumber(Console& con) {
    for (;;) {
        con.Out << NumberPrompt;
        con.Out.flush();
        std::string word;
        while (word.empty()) {
            std::string line;
            if (!std::getline(con.In, line)) {
                throw Fault("the input ended at the prompt for the output number");
            }
            const std::size_t start = line.find_first_not_of(" \t\r\v\f");
            if (start == std::string::npos) {
                continue; // a blank answer keeps the prompt waiting
            }
            const std::size_t end = line.find_first_of(" \t\r\v\f", start);
            word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        if (!IsSignedDigits(word)) {
            throw Fault("the answer \"" + word +
                        "\" at the prompt for the output number is not "
                        "a whole number");
        }
        // Digits beyond the 32-bit range are simply out of the range 1..999.
        const auto number = ParseDecimalInteger(word);
        if (number && *number >= 1 && *number <= 999) {
            return *number;
        }
        con.Out.flush();
        con.Err << "quolantor: " << word << " is not an output number: write a number 1..999\n";
    }
}

int RunQuolantor(const RunOptions& options, Console& con, void (*endProcess)(int)) {
    std::optional<PreparedRun> prepared;
    try {
        return RunSequence(options, con, prepared, endProcess);
    } catch (const Refusal& stop) {
        // The place of the control line in the file, then what to fix.
        const std::string place =
            prepared ? ControlLinePlace(prepared->Text(), stop.ControlLine()) : std::string();
        const Refusal refusal(stop.Kind(), stop.Words(), stop.ControlLine(),
                              place + stop.Diagnostic());
        // A run that never reads standard input neither waits nor asks for ENTER.
        ShowRefusal(con, refusal, !(options.Batch || options.CheckOnly));
        return ExitNoResults;
    } catch (const std::exception& e) {
        con.Out.flush();
        con.Err << "Quolantor fault: " << e.what() << '\n';
        return ExitNoResults;
    }
}

} // namespace quolantor
