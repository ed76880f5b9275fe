// Collecting a sweep: each case's status from the job log of GNU parallel or the exit-status
// files of a Slurm array, and its key results from its T file.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quolantor::sweep {

inline constexpr const char* SummaryFileName = "summary.csv";

enum class CaseState { Done, Refused, Failed, NotRun };
const char* StateName(CaseState state);

// How the last run of a case ended, from its status file.
struct RunRecord {
    bool Finished = false; // false: started, not (yet) ended
    int ExitStatus = 0;
    int Signal = 0;
};

// The record of each case 1..count from DIR/logs/<i>.rc; none for a case never started.
// Index 0 is unused.
std::vector<std::optional<RunRecord>> ReadRunRecords(const std::filesystem::path& dir, int count);

struct CaseStatus {
    CaseState State = CaseState::NotRun;
    std::string Detail; // the refusal's words, "failure <code>", the fault, "exit <n>", ...
};

// The status of a case from its record and the texts its run wrote on its two streams.
CaseStatus ClassifyRun(const std::optional<RunRecord>& record, const std::string& out,
                       const std::string& err, bool resultsPresent);

// The key results of a case from its T file, with the divisors of its columns undone: totals
// in cm-3, mean diameters in nm. A value is empty when its column is not written.
struct KeyResults {
    std::string PeakPos, FinalPos, PeakNeg, FinalNeg, PeakNeu, FinalNeu;
    std::string FinalDiamPos, FinalDiamNeg, FinalDiamNeu;
    std::string FinalIonsPos, FinalIonsNeg;
};
KeyResults ReadKeyResults(const std::filesystem::path& controlFile,
                          const std::filesystem::path& tFile);

// Writes DIR/summary.csv, one row per case of plan.csv: the case, its values of the plan's
// columns, its status with the detail, and its key results. Returns the number of cases in
// each state, indexed by CaseState. With netcdf also DIR/ensemble.nc from the cases' Q001.nc.
std::array<int, 4> CollectSweep(const std::filesystem::path& dir, bool netcdf = false);

} // namespace quolantor::sweep
