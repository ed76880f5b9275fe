// A planned sweep as Slurm job arrays: each task runs a few cases of jobs.txt in turn, with the
// logs and status files that `run` writes (DIR/logs/<i>.out, .err, .rc), skipping a case
// already done, so that an array submitted again finishes only the rest. A sweep of more tasks
// than the cluster's MaxArraySize takes is split into several arrays of the same script, each
// told by QUOLANTOR_SWEEP_TASK_OFFSET where its tasks begin.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quolantor::sweep {

inline constexpr const char* SbatchFileName = "sweep.sbatch";

// Slurm's default bound of job array indices (slurm.conf MaxArraySize): indices are below it.
inline constexpr int DefaultMaxArraySize = 1001;
// A task runs at least this long by default, so that the scheduler's work of starting it is
// small beside the cases' own.
inline constexpr double MinTaskSeconds = 60;

struct SlurmOptions {
    int ArrayLimit = 0;   // at most this many tasks of an array at a time; 0: no limit
    int CasesPerTask = 0; // 0: chosen by DefaultCasesPerTask
    int MaxArraySize = 0; // 0: the cluster's (scontrol show config), else DefaultMaxArraySize
    std::string Time, Mem, Partition, Account; // as sbatch takes them; empty: the cluster's
};

// Cases a task runs when the user does not say: the fewest with which a task runs at least
// MinTaskSeconds, or with which the tasks are no more than arrayLimit (all of them running
// at once), whichever is fewer; at least 1.
int DefaultCasesPerTask(int caseCount, double caseSeconds, int arrayLimit);

// The cluster's MaxArraySize from `scontrol show config`; nullopt where there is no scontrol
// or it does not answer.
std::optional<int> ClusterMaxArraySize();

// The arrays of a sweep: array k runs tasks Offset+1 .. Offset+Tasks, numbered 1..Tasks in it.
struct SlurmArray {
    int Offset = 0;
    int Tasks = 0;
};
struct SlurmLayout {
    int CaseCount = 0;
    int CasesPerTask = 1;
    std::vector<SlurmArray> Arrays;
};
// Array indices run 1..MaxArraySize-1.
SlurmLayout LayOutArrays(int caseCount, int casesPerTask, int maxArraySize);

// Refuses a value for an #SBATCH line that is not of sbatch's form; empty when it is.
std::string TimeProblem(const std::string& value);
std::string MemoryProblem(const std::string& value);
std::string NameListProblem(const std::string& value); // a partition or an account

// The batch script. Its #SBATCH --array line is that of the first array; the command of each
// array is SubmitCommand.
std::string SbatchScript(const std::filesystem::path& dir, const SlurmLayout& layout,
                         const SlurmOptions& options);
// The sbatch command line of array k of the script (its words, unquoted).
std::vector<std::string> SubmitWords(const std::filesystem::path& script, const SlurmLayout& layout,
                                     std::size_t k, const SlurmOptions& options);

// The mean estimated seconds of a case of the sweep in DIR, from a sample of its cases'
// control files (as a run estimates itself before it starts); 0 when none can be read.
double EstimatedCaseSeconds(const std::filesystem::path& dir);

} // namespace quolantor::sweep
