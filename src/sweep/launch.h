// Running a planned sweep: on this machine (or over ssh logins) through GNU parallel, or as a
// Slurm job array. Either way each case's standard output and error go to
// DIR/logs/<i>.out and DIR/logs/<i>.err and its exit status to DIR/logs/<i>.rc ("started"
// while it runs), where <i> is the case's line in jobs.txt; a case whose status is 0 is done
// and is never run again.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quolantor::sweep {

inline constexpr const char* JobLogFileName = "joblog.tsv";
inline constexpr const char* BatchesFileName = "batches.txt";
inline constexpr const char* LogsFolderName = "logs";
inline constexpr const char* SbatchFileName = "sweep.sbatch";

struct LaunchOptions {
    int Jobs = 0;             // cases at a time on each machine; 0: one a CPU thread
    std::string SshLoginFile; // machines to spread the cases over (GNU parallel's format)
    int CasesPerJob = 0;      // cases one parallel job runs in turn; 0: chosen by the count
    bool ProgressBar = false;
    std::string Self; // this program, which runs the cases of each parallel job
};

// The number of cases (lines) of DIR/jobs.txt; throws std::runtime_error without one.
int CaseCount(const std::filesystem::path& dir);

// Cases a parallel job runs when the user does not say (1 to 8): GNU parallel starts a few
// hundred jobs a second, fewer than many threads finish cases of a basic run's size, so a job
// takes a few cases. The jobs run in rounds of one a thread, and a last round of a few jobs
// leaves the other threads idle: the choice is the size whose rounds end soonest.
int DefaultCasesPerJob(int caseCount, int threads);

// Cases first..last of jobs.txt, whose line `first` begins at byte Offset.
struct Batch {
    int First = 0;
    int Last = 0;
    long long Offset = 0;
};

// The batches of DIR/batches.txt ("first last offset" a line), written on the first run and
// kept, so that a rerun's job numbers mean the same cases as the job log's.
std::vector<Batch> Batches(const std::filesystem::path& dir, int caseCount, int casesPerJob);

// The arguments of GNU parallel (after the program name) that run the batches: the job log
// and its resumption, the logs of the cases through options.Self.
std::vector<std::string> ParallelArguments(const std::filesystem::path& dir,
                                           const LaunchOptions& options);

// Another run holds the sweep's folder.
class FolderInUse : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An exclusive lock on a sweep's folder (flock on the folder itself, so no file is added),
// held while the object lives; throws FolderInUse when another process holds it.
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
// some are not, 128 + the signal when parallel was stopped by one. A SIGINT (Ctrl-C) reaches
// parallel and the runs from the terminal; a SIGTERM sent to this process is handed on to
// parallel, which then starts no new job.
int RunSweep(const std::filesystem::path& dir, const LaunchOptions& options, std::ostream& err);

// Runs cases first..last of DIR/jobs.txt (line `first` at byte offset) one after another,
// each with its logs and status file, skipping the cases already done. Each case runs in a
// process of its own; a case of OwnProgram() in plain words runs in a fork of this one, without
// the start of a new program (the results are the same, the shell's start and the loading of
// the libraries are saved); any other line runs through sh -c. Stops at a case ended by
// SIGINT or SIGTERM. Returns 0 when every one of them is done, 1 when one is not, 128 + the signal
// after such a stop.
int RunCases(const std::filesystem::path& dir, int first, int last, long long offset);

// The words of a job line that is a simple command in the planner's own quoting (ShellQuote):
// words apart by blanks, each of characters the shell keeps as they are and of single-quoted
// parts. std::nullopt for any other line (other quotes, expansions, redirections, tabs...),
// which only the shell can run as meant.
std::optional<std::vector<std::string>> PlainCommandWords(std::string_view line);

// The quolantor program whose code this one holds: the one beside it, as a canonical path;
// empty when there is none. A job of that program runs without starting it again.
std::filesystem::path OwnProgram();

// Whether the words name the program `own` (a canonical path, not empty) by a path, as the
// shell would find it.
bool NamesProgram(const std::vector<std::string>& words, const std::filesystem::path& own);

// Whether case i is done: its status file holds 0.
bool CaseDone(const std::filesystem::path& dir, int i);

// The Slurm batch script: a job array whose task i runs line i of jobs.txt, at most
// arrayLimit at a time (0: no limit), with the same logs and status files; when the array is
// submitted again, a case already done is skipped.
std::string SbatchScript(const std::filesystem::path& dir, int caseCount, int arrayLimit);

} // namespace quolantor::sweep
