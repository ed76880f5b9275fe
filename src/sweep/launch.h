// Running a planned sweep: on this machine (or over ssh logins) through GNU parallel, or as a
// Slurm job array. Either way each case's standard output and error go to
// DIR/logs/<i>.out and DIR/logs/<i>.err and its exit status to DIR/logs/<i>.rc ("started"
// while it runs), where <i> is the case's line in jobs.txt; a case whose status is 0 is done
// and is never run again.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quolantor::sweep {

inline constexpr const char* JobLogFileName = "joblog.tsv";
inline constexpr const char* QueueFileName = "queue.txt";
inline constexpr const char* LogsFolderName = "logs";

struct LaunchOptions {
    int Jobs = 0;             // cases at a time on each machine; 0: one a usable CPU
    std::string SshLoginFile; // machines to spread the cases over (GNU parallel's format)
    bool ProgressBar = false;
    std::string Self; // this program, whose workers run the cases
};

// The number of cases (lines) of DIR/jobs.txt; a refusal without one.
int CaseCount(const std::filesystem::path& dir);

// The cases wait in a shared queue, DIR/queue.txt (the number of the next case not yet taken):
// every parallel job is a worker that takes the next case until none is left, so that every
// slot stays busy to the end and GNU parallel starts one job a slot, not one a case.
// OpenQueue puts every case in it for a run; CloseQueue leaves none to take, so that the workers
// end after their running cases; TakeNextCase returns the next case's number (1..count) and
// takes it, or 0 when none is left. The queue is locked (flock) while a worker takes a case,
// on one machine or on a shared file system.
void OpenQueue(const std::filesystem::path& dir);
void CloseQueue(const std::filesystem::path& dir, int caseCount);
int TakeNextCase(const std::filesystem::path& dir, int caseCount);

// The workers a run starts: one a slot, options.Jobs on each machine (or the usable CPUs of
// this one), on this machine or on those of the login file (whose "N/host" lines give their own
// N); never more than the cases.
int WorkerCount(const LaunchOptions& options, int caseCount);

// The arguments of GNU parallel (after the program name) that start the workers: the job log
// and the workers through options.Self.
std::vector<std::string> ParallelArguments(const std::filesystem::path& dir,
                                           const LaunchOptions& options, int workers);

// An exclusive lock on a sweep's folder (flock on the folder itself, so no file is added),
// held while the object lives; a refusal (try again) when another process holds it.
class FolderLock {
  public:
    explicit FolderLock(const std::filesystem::path& dir);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_ = -1;
};

// Runs the sweep and waits for it; returns the exit status: 0 when every case is done, 1 when
// some are not, 128 + the signal when the run was stopped by one. On this machine alone the
// workers are processes of this one (with a line of the cases started as the progress bar);
// with a login file GNU parallel starts them. A SIGINT (Ctrl-C) reaches the workers (and parallel)
// from the terminal; a SIGTERM sent to this process is handed on to them and empties the queue: the
// running cases end, no new one starts.
int RunSweep(const std::filesystem::path& dir, const LaunchOptions& options, std::ostream& err);

// A worker: takes cases of DIR/jobs.txt from the queue and runs them one after another, each
// with its logs and status file, skipping the cases already done. Each case runs in a process
// of its own: a line of plain words (as the planner writes them) is executed as those words,
// without a shell; any other line runs through sh -c. Stops at a case ended by SIGINT or
// SIGTERM, or when such a signal reaches the worker. Returns 0 when every case it ran is done,
// 1 when one is not, 128 + the signal after such a stop.
int RunQueuedCases(const std::filesystem::path& dir);

// The words of a job line that is a simple command in the planner's own quoting (ShellQuote):
// words apart by blanks, each of characters the shell keeps as they are and of single-quoted
// parts. std::nullopt for any other line (other quotes, expansions, redirections, tabs...),
// which only the shell can run as meant.
std::optional<std::vector<std::string>> PlainCommandWords(std::string_view line);

// Whether case i is done: its status file holds 0.
bool CaseDone(const std::filesystem::path& dir, int i);

} // namespace quolantor::sweep
