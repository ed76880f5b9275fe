// Collecting a sweep: each case's status from the job log of GNU parallel or the exit-status
// files of a Slurm array, and its key results from its T file.
#pragma once

#include "input/parameters.h"
#include "sweep/ensemble.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quolantor::sweep {

inline constexpr const char* SummaryFileName = "summary.csv";

// Damaged: the run ended well, but its result files are no longer whole (cut, removed,
// overwritten, a variable renamed).
enum class CaseState { Done, Refused, Failed, NotRun, Damaged };
inline constexpr int CaseStateCount = 5;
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

// The key results of a case, from its T file with the divisors of its columns undone (rounded
// as the T file rounds), or from its NetCDF file unrounded: totals in cm-3, mean diameters in
// nm. A value is empty when its column is not written or holds a label code.
struct KeyResults {
    std::string PeakPos, FinalPos, PeakNeg, FinalNeg, PeakNeu, FinalNeu;
    std::string FinalDiamPos, FinalDiamNeg, FinalDiamNeu;
    std::string FinalIonsPos, FinalIonsNeg;
};
KeyResults ReadKeyResults(const std::filesystem::path& controlFile,
                          const std::filesystem::path& tFile);
KeyResults KeyResultsOf(const CaseSeries& netcdfSeries);

// What is wrong with a T file for the run of parameters p (name is how the message names it):
// empty when its header has the cells the control file selects and it holds one whole row of
// numbers (or empty cells) for each time point.
std::string TFileDamage(const RunParameters& p, const std::string& name, const std::string& bytes);

// The check of a finished case's folder: each result file its control file asks for is there
// and not empty, the T file is whole, and with netcdf its NetCDF file holds the series the
// summary takes over every time point. Damage is empty when all is well.
struct CaseCheck {
    std::string Damage;
    std::optional<CaseSeries> Netcdf;
};
CaseCheck CheckCaseFiles(const std::filesystem::path& folder, bool netcdf);

// The closing line of a run of the sweep in DIR that took `seconds`: "12 cases: 10 done,
// 1 refused, 1 failed, in 3.4 s" (with the cases not run, if any), from the status files and
// logs alone; everyCaseDone: the run found every status file saying 0 (it ended with 0), so
// that none is read again.
std::string ClosingLine(const std::filesystem::path& dir, double seconds,
                        bool everyCaseDone = false);

// Writes DIR/summary.csv, one row per case of plan.csv: the case, its values of the plan's
// columns, its status with the detail, and its key results. Returns the number of cases in
// each state, indexed by CaseState; each damaged case adds "<case>: damaged: <why>" to
// damaged. With netcdf also DIR/ensemble.nc from the cases' Q001.nc.
std::array<int, CaseStateCount> CollectSweep(const std::filesystem::path& dir, bool netcdf = false,
                                             std::vector<std::string>* damaged = nullptr);

} // namespace quolantor::sweep
