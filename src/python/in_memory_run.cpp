/*
 * Computes one case of the model from a control text and leaves its dataset, warnings and, on
 * request, result files, without touching a Python object. RunInMemory wraps RunModel, which
 * prepares the run, chooses the threads, computes, writes files and then builds the dataset.
 * Exceptions and failure codes from that path end as one Outcome. The ControlText lives in
 * RunInMemory, outside its try, so that a refusal can still be traced to a file line after
 * RunModel has unwound.
 */
#include "in_memory_run.h"

#include "input/control_file.h"
#include "input/failures.h"
#include "input/parameters.h"
#include "results/computed_run.h"
#include "results/netcdf_file.h"
#include "results/result_files.h"
#include "results/result_set.h"
#include "results/run_record.h"
#include "results/workbook_file.h"
#include "simulation/evolution.h"

#include "app/output_guard.h" // the model's version text and the failure report's words
#include "app/thread_count.h"

#include <cstdlib>
#include <filesystem>
#include <new>

namespace quolantor {
namespace {

// The result files of the run, as the program writes them.
void WriteFiles(const RunRequest& request, const PreparedRun& run, const ComputedRun& computed,
                const RunRecord& record) {
    const std::filesystem::path folder = request.WriteTo;
    const RunParameters& p = run.Parameters();
    // One set: the folder holds the earlier files or all the new ones.
    ResultFileSet set(folder, nullptr);
    if (request.Netcdf) {
        WriteNetcdfInto(set, request.FileNumber, p, run.Text(), run.Growth(), *computed.Sim,
                        *computed.Series, record);
    }
    if (request.Xlsx) {
        WriteWorkbookInto(set, request.FileNumber, p, run.Text(), run.Growth(), *computed.Sim,
                          *computed.Series, record);
    }
    // A separate sink, so that writing files adds no marks to the caller's count and cannot raise
    // its stop.
    SilentProgress silent;
    AddResultFiles(set, silent, request.FileNumber, p, run.Text(), run.Growth(), *computed.Sim);
    // Last, after every writer has added its files; an exception from one of them skips it.
    set.Commit();
}

// The file lines of the control lines for a refusal's message, when the file reads.
void TakeControlLinesQuietly(const std::string& bytes, const std::string& name, ControlText& text) {
    // This runs while a refusal is being handled, on the very text that was refused. A second
    // exception from here would replace the refusal, so it is dropped.
    try {
        TakeControlLines(bytes, name, text);
    } catch (const std::exception&) {
        // Discards whatever was filled in before the failure.
        text = ControlText{};
    }
}

// The run as the program computes it; the failure code, or 0.
int RunModel(const RunRequest& request, ProgressSink& progress, std::atomic<int>& expected,
             ControlText& text, RunProducts& out) {
    const std::filesystem::path growthFolder =
        request.GrowthTable.empty() ? request.Folder : request.GrowthTable;
    // A lambda called at once lets `run` be const although it is made inside a try.
    const PreparedRun run = [&] {
        try {
            return PrepareRun(request.Text, request.Name, growthFolder);
        } catch (const Refusal&) {
            // No PreparedRun exists after a refusal, so the lines are read separately before the
            // original exception goes on.
            TakeControlLinesQuietly(request.Text, request.Name, text);
            throw;
        }
    }();
    text = run.Text();
    out.Warnings = run.Warnings();
    const RunParameters& p = run.Parameters();
    // Set before the computation, so a progress bar has its total from the start. With 100
    // intervals and 10 per mark, 100 / 10 + 1 = 11, giving 33 marks with drift and 22 without.
    expected = (p.IntervalCount / p.IntervalsPerProgressMark + 1) * (p.DriftOn ? 3 : 2);
    // As the program chooses: QUOLANTOR_THREADS, else the CPUs this process may use.
    const ThreadChoice choice =
        ChooseThreads(request.Threads, std::getenv("QUOLANTOR_THREADS"), UsableCpus());
    if (!choice.Warning.empty()) {
        // Appended after the assignment from run.Warnings() above, which would otherwise overwrite
        // it.
        out.Warnings.push_back(choice.Warning);
    }
    const int threads = choice.Threads;
    ComputedRun computed = ComputeRun(run, progress, threads);
    // A failed computation writes no files and builds no dataset, but its warnings are already in
    // `out`.
    if (computed.FailureCode != 0) {
        return computed.FailureCode;
    }
    RunRecord record;
    record.ProgramVersion =
        "quolantor " + std::string(QUOLANTOR_VERSION) + " (model " + std::string(VersionText) + ")";
    record.CommandLine = "quolantor.run";
    record.ControlFileName = request.Name;
    record.ControlFileText = request.Text;
    if (!request.WriteTo.empty()) {
        WriteFiles(request, run, computed, record);
    }
    out.Dataset = RunDataset(run, computed, record, threads);
    if (out.HandBack) {
        // The move must stay last, since the files and the dataset are both made from `computed`.
        out.Computation = std::make_unique<ComputedRun>(std::move(computed));
    }
    return 0;
}

} // namespace

std::string WithoutDialogueWords(const std::string& words) {
    const std::size_t first = words.find_first_not_of('\n');
    const std::size_t last = words.find_last_not_of('\n');
    // For "\n\nab\n", first is 2 and last is 3, so two characters, "ab", remain. Inner line breaks
    // stay; a text of nothing but line breaks, or an empty one, gives an empty string.
    return first == std::string::npos ? std::string() : words.substr(first, last - first + 1);
}

Outcome RunInMemory(const RunRequest& request, PollingProgress& progress,
                    std::atomic<int>& expected, RunProducts& out) {
    Outcome o;
    ControlText text;
    try {
        const int code = RunModel(request, progress, expected, text, out);
        if (code != 0) {
            o.Result = Outcome::Kind::Failed;
            o.FailureCode = code;
            o.Message = WithoutDialogueWords(FailureReportWords(code));
        }
    } catch (const StopRequested&) {
        o.Result = Outcome::Kind::Stopped;
    } catch (const Refusal& refusal) {
        o.Result = Outcome::Kind::Refused;
        o.Message = WithoutDialogueWords(refusal.Words());
        o.Diagnostic = refusal.Diagnostic();
        o.ControlLine = refusal.ControlLine();
        // FileLines is indexed by the control line's number itself, counted from 1. A number
        // outside the range leaves FileLine at 0.
        if (o.ControlLine >= 1 && o.ControlLine <= ControlLineTotal) {
            o.FileLine = text.FileLines[static_cast<std::size_t>(o.ControlLine)];
        }
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so this handler must come before the general
        // one to give its own message.
        o.Result = Outcome::Kind::Faulted;
        o.Message = "not enough memory for the run";
    } catch (const std::exception& e) {
        o.Result = Outcome::Kind::Faulted;
        o.Message = e.what();
    }
    return o;
}

} // namespace quolantor
