// Running a planned sweep: on this machine (or over ssh logins) through GNU parallel, or as a
// Slurm job array. Both keep each case's standard output and error in DIR/logs/<line>.out and
// DIR/logs/<line>.err, where <line> is the case's line in jobs.txt.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace quolantor::sweep {

inline constexpr const char* JobLogFileName = "joblog.tsv";
inline constexpr const char* LogsFolderName = "logs";
inline constexpr const char* SbatchFileName = "sweep.sbatch";

struct LaunchOptions {
    int Jobs = 0;             // cases at a time on each machine; 0: one a CPU thread
    std::string SshLoginFile; // machines to spread the cases over (GNU parallel's format)
    bool ProgressBar = false;
};

// The number of cases (lines) of DIR/jobs.txt; throws std::runtime_error without one.
int CaseCount(const std::filesystem::path& dir);

// The arguments of GNU parallel (after the program name) that run DIR/jobs.txt: the job log
// and its resumption, so that a rerun does only the cases not yet done, and the logs.
std::vector<std::string> ParallelArguments(const std::filesystem::path& dir,
                                           const LaunchOptions& options);

// Runs the sweep and waits for it; returns the exit status: 0 when every case it ran ended
// with results, 1 when some did not, 128 + the signal when parallel was stopped by one.
// A SIGINT (Ctrl-C) reaches parallel and the runs from the terminal; a SIGTERM sent to this
// process is handed on to parallel, which then starts no new case.
int RunSweep(const std::filesystem::path& dir, const LaunchOptions& options, std::ostream& err);

// The Slurm batch script: a job array whose task i runs line i of jobs.txt, at most
// arrayLimit at a time (0: no limit), records its exit status in logs/<i>.rc and, when the
// array is submitted again, skips a case already done.
std::string SbatchScript(const std::filesystem::path& dir, int caseCount, int arrayLimit);

} // namespace quolantor::sweep
