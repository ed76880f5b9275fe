#include "sweep/launch.h"

#include "sweep/plan.h"

#include "input/failures.h"
#include "simulation/usable_cpus.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

namespace quolantor::sweep {

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t launchedPid = 0;
volatile std::sig_atomic_t termReceived = 0;

void HandOnTerm(int signal) {
    termReceived = 1;
    if (launchedPid > 0) {
        kill(static_cast<pid_t>(launchedPid), signal);
    }
}

// The case running now, in a process group of its own; a stop of its parallel job reaches it.
volatile std::sig_atomic_t runningCase = 0;
volatile std::sig_atomic_t stopSignal = 0; // the signal that stops the batch, once one came

void StopRunningCase(int signal) {
    stopSignal = signal;
    if (runningCase > 0) {
        kill(-static_cast<pid_t>(runningCase), signal);
    }
}

// The queue's file, locked for this process while the object lives.
class LockedQueue {
  public:
    explicit LockedQueue(const fs::path& dir) {
        const fs::path file = dir / QueueFileName;
        fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            throw Fault("cannot open " + file.string() + ": " + std::strerror(errno));
        }
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~LockedQueue() { close(fd_); } // the lock goes with the descriptor
    LockedQueue(const LockedQueue&) = delete;
    LockedQueue& operator=(const LockedQueue&) = delete;

    int Next() const {
        char text[32] = {};
        const ssize_t n = pread(fd_, text, sizeof text - 1, 0);
        return n > 0 ? std::atoi(text) : 0;
    }
    void SetNext(int next) const {
        const std::string text = std::to_string(next) + "\n";
        if (pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
            ftruncate(fd_, static_cast<off_t>(text.size())) != 0) {
            throw Fault("cannot write the queue of cases: " + std::string(std::strerror(errno)));
        }
    }

  private:
    int fd_ = -1;
};

} // namespace

std::optional<std::vector<std::string>> PlainCommandWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == ' ') {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
            ++i;
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            word.append(line.substr(i + 1, end - i - 1));
            inWord = true;
            i = end + 1;
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '\'') {
            word += '\''; // how ShellQuote writes a quote inside a quoted word: '\''
            inWord = true;
            i += 2;
        } else if (ShellPlainCharacter(c)) {
            word += c;
            inWord = true;
            ++i;
        } else {
            return std::nullopt;
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    // A word the shell cannot pass on (a NUL) or a line that is no command.
    if (words.empty() || line.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return words;
}

int CaseCount(const fs::path& dir) {
    std::ifstream in(dir / JobsFileName, std::ios::binary);
    if (!in) {
        throw Refusal(StopKind::Escape,
                      (dir / JobsFileName).string() + " cannot be read: plan the sweep first");
    }
    int count = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++count;
    }
    if (count == 0) {
        throw Refusal(StopKind::Escape, (dir / JobsFileName).string() + " holds no cases");
    }
    return count;
}

void OpenQueue(const fs::path& dir) {
    LockedQueue(dir).SetNext(1);
}

void CloseQueue(const fs::path& dir, int caseCount) {
    LockedQueue(dir).SetNext(caseCount + 1);
}

int TakeNextCase(const fs::path& dir, int caseCount) {
    const LockedQueue queue(dir);
    const int next = queue.Next();
    if (next < 1 || next > caseCount) {
        return 0;
    }
    queue.SetNext(next + 1);
    return next;
}

int WorkerCount(const LaunchOptions& options, int caseCount) {
    const int perMachine =
        options.Jobs > 0 ? options.Jobs : std::max(1, static_cast<int>(UsableCpus()));
    long long slots = perMachine;
    if (!options.SshLoginFile.empty()) {
        slots = 0;
        std::ifstream in(options.SshLoginFile);
        for (std::string line; std::getline(in, line);) {
            const std::size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line[start] == '#') {
                continue;
            }
            // "N/host" gives that machine N slots; parallel's --jobs gives the others theirs.
            const std::size_t slash = line.find('/', start);
            const std::string count =
                slash == std::string::npos ? "" : line.substr(start, slash - start);
            const bool digits =
                !count.empty() && std::all_of(count.begin(), count.end(),
                                              [](char c) { return c >= '0' && c <= '9'; });
            slots += digits && count.size() < 7 ? std::stoi(count) : perMachine;
        }
    }
    return static_cast<int>(std::clamp<long long>(slots, 1, std::max(caseCount, 1)));
}

std::vector<std::string> ParallelArguments(const fs::path& dir, const LaunchOptions& options,
                                           int workers) {
    // --ungroup: the cases' streams go to their logs, so parallel need not gather them in
    // temporary files.
    std::vector<std::string> args = {"--will-cite", "--ungroup", "--joblog",
                                     (dir / JobLogFileName).string()};
    if (options.ProgressBar) {
        args.push_back("--bar");
    }
    if (options.Jobs > 0) {
        args.insert(args.end(), {"--jobs", std::to_string(options.Jobs)});
    } else if (options.SshLoginFile.empty()) {
        // parallel would count every CPU of the machine, not those this process may use
        args.insert(args.end(), {"--jobs", std::to_string(std::max(1U, UsableCpus()))});
    }
    if (!options.SshLoginFile.empty()) {
        args.insert(args.end(), {"--sshloginfile", options.SshLoginFile});
    }
    args.push_back(ShellQuote(options.Self) + " exec " + ShellQuote(dir.string()) + " {}");
    args.push_back(":::");
    for (int w = 1; w <= workers; ++w) {
        args.push_back(std::to_string(w));
    }
    return args;
}

FolderLock::FolderLock(const fs::path& dir) {
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd_ < 0) {
        throw Fault("cannot open " + dir.string() + ": " + std::strerror(errno));
    }
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        const int cause = errno;
        close(fd_);
        fd_ = -1;
        if (cause == EWOULDBLOCK) {
            throw Refusal(StopKind::TryAgain,
                          dir.string() +
                              " is in use by another quolantor-sweep run: wait for it to end "
                              "(a rerun then does the cases it left)");
        }
        throw Fault("cannot lock " + dir.string() + ": " + std::strerror(cause));
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

namespace {

// While the workers run, a SIGINT (which the terminal sends to them and the cases as well) is
// left to them and a SIGTERM is handed on (HandOnTerm); the earlier handlers come back when
// the run ends, however it ends.
class StopSignalsForWorkers {
  public:
    StopSignalsForWorkers() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction handOn {};
        handOn.sa_handler = HandOnTerm;
        sigaction(SIGINT, &ignore, &oldInt_);
        sigaction(SIGTERM, &handOn, &oldTerm_);
    }
    ~StopSignalsForWorkers() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StopSignalsForWorkers(const StopSignalsForWorkers&) = delete;
    StopSignalsForWorkers& operator=(const StopSignalsForWorkers&) = delete;

    // In a worker forked from the run: a SIGTERM ends it as it would end the caller.
    void RestoreTerm() const { sigaction(SIGTERM, &oldTerm_, nullptr); }

  private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// Runs GNU parallel with these arguments and returns its wait status. Meanwhile a SIGINT
// (which the terminal sends to parallel and the cases as well) is left to them, and a SIGTERM
// is handed on to parallel and empties the queue, so that the workers end after the cases
// they run now.
int RunParallel(std::vector<std::string> arguments, const fs::path& dir, int caseCount) {
    arguments.insert(arguments.begin(), "parallel");
    std::vector<char*> argv;
    for (std::string& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const StopSignalsForWorkers signals;
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "quolantor-sweep: cannot start GNU parallel: %s\n",
                     std::strerror(errno));
        _exit(127);
    }
    if (pid < 0) {
        throw Fault(std::string("cannot start GNU parallel: ") + std::strerror(errno));
    }
    launchedPid = pid;
    int status = 0;
    bool closed = false;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        if (termReceived != 0 && !closed) {
            CloseQueue(dir, caseCount);
            closed = true;
        }
    }
    launchedPid = 0;
    termReceived = 0;
    return status;
}

// The time of day as GNU parallel's job log writes it: seconds since the epoch.
double EpochSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether every byte was written.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The progress of a run on a terminal: a line of the cases started so far, drawn again at
// every tick of a timer (whose signal also ends the wait for a worker) and erased at the end.
class ProgressLine {
  public:
    ProgressLine(std::ostream& err, bool shown, const fs::path& dir, int caseCount)
        : err_(err), shown_(shown), dir_(dir), caseCount_(caseCount) {
        if (!shown_) {
            return;
        }
        Draw();
        struct sigaction tick {};
        tick.sa_handler = [](int) {}; // without SA_RESTART: the wait returns to draw the line
        sigaction(SIGALRM, &tick, &oldAlarm_);
        itimerval every{};
        every.it_interval.tv_usec = TickMicroseconds;
        every.it_value.tv_usec = TickMicroseconds;
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~ProgressLine() {
        if (!shown_) {
            return;
        }
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &oldAlarm_, nullptr);
        if (width_ > 0) {
            err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
        }
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Draw() {
        if (!shown_) {
            return;
        }
        const int started = std::clamp(LockedQueue(dir_).Next() - 1, 0, caseCount_);
        const std::string line = "quolantor-sweep: " + std::to_string(started) + " of " +
                                 std::to_string(caseCount_) + " cases started";
        err_ << '\r' << line << std::flush;
        width_ = std::max(width_, line.size());
    }

  private:
    static constexpr long TickMicroseconds = 250000;
    std::ostream& err_;
    bool shown_;
    fs::path dir_;
    int caseCount_;
    std::size_t width_ = 0;
    struct sigaction oldAlarm_ {};
};

// Starts the workers on this machine as processes of this one (each forked, without an exec,
// GNU parallel's Perl start or a shell), writes the job log as GNU parallel writes it, one line
// a worker as it ends, and returns the wait status the run ends with: an exit with 128 + the
// signal when a worker was stopped by one (a Ctrl-C reaches every worker from the terminal),
// else 0. A SIGTERM to this process empties the queue and is handed on to the workers, whose
// running cases end.
// everyWorkerDone: every worker ended with 0, so every case is done, without a look at its
// status file.
int RunLocalWorkers(const fs::path& dir, const LaunchOptions& options, int workers, int caseCount,
                    std::ostream& err, bool& everyWorkerDone) {
    everyWorkerDone = false;
    const fs::path jobLog = dir / JobLogFileName;
    const int logFd = open(jobLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) {
        throw Fault("cannot write " + jobLog.string() + ": " + std::strerror(errno));
    }
    // The job log is a record for the user; the cases' own files are what count.
    WriteAll(logFd, "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n");
    const StopSignalsForWorkers signals;
    std::cout.flush(); // nothing of this process's buffers is written twice
    std::cerr.flush();
    std::fflush(nullptr);
    struct Worker {
        pid_t Pid = -1;
        double Start = 0;
    };
    std::vector<Worker> started;
    for (int w = 1; w <= workers && termReceived == 0; ++w) {
        const double start = EpochSeconds();
        const pid_t pid = fork();
        if (pid == 0) {
            close(logFd);
            signals.RestoreTerm();
            // As GNU parallel starts its jobs: no case waits for input from the terminal.
            const int input = open("/dev/null", O_RDONLY);
            if (input < 0 || dup2(input, STDIN_FILENO) < 0) {
                _exit(126);
            }
            if (input != STDIN_FILENO) {
                close(input);
            }
            const int code = RunQueuedCases(dir);
            std::cout.flush();
            std::cerr.flush();
            std::fflush(nullptr);
            _exit(code);
        }
        if (pid < 0) {
            break; // the workers started take every case; a rerun does what is left
        }
        started.push_back({pid, start});
    }
    if (started.empty()) {
        const int cause = errno;
        close(logFd);
        if (termReceived != 0) { // stopped before any case started
            termReceived = 0;
            return 0;
        }
        throw Fault(std::string("cannot start a worker: ") + std::strerror(cause));
    }
    int stoppedBy = 0;
    int workersDone = 0; // ended with 0: the queue was empty and each of their cases is done
    bool closed = false;
    ProgressLine progress(err, options.ProgressBar, dir, caseCount);
    for (std::size_t left = started.size(); left > 0;) {
        if (termReceived != 0 && !closed) {
            CloseQueue(dir, caseCount);
            for (const Worker& w : started) {
                if (w.Pid > 0) {
                    kill(w.Pid, SIGTERM);
                }
            }
            closed = true;
        }
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) {
                progress.Draw();
                continue;
            }
            break;
        }
        const auto it = std::find_if(started.begin(), started.end(),
                                     [&](const Worker& w) { return w.Pid == pid; });
        if (it == started.end()) {
            continue;
        }
        const int exitValue = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
        const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        workersDone += WIFEXITED(status) && exitValue == 0 ? 1 : 0;
        for (const int s : {SIGINT, SIGHUP}) {
            if (signal == s || exitValue == 128 + s) {
                stoppedBy = s;
            }
        }
        char times[64];
        std::snprintf(times, sizeof times, "\t:\t%.3f\t%10.3f\t0\t0\t", it->Start,
                      EpochSeconds() - it->Start);
        const std::string number = std::to_string(it - started.begin() + 1);
        WriteAll(logFd, number + times + std::to_string(exitValue) + "\t" + std::to_string(signal) +
                            "\t" + ShellQuote(options.Self) + " exec " + ShellQuote(dir.string()) +
                            " " + number + "\n");
        it->Pid = -1;
        --left;
    }
    close(logFd);
    everyWorkerDone = workersDone == static_cast<int>(started.size()) && termReceived == 0;
    termReceived = 0;
    return stoppedBy != 0 ? 128 + stoppedBy : 0;
}

} // namespace

int RunSweep(const fs::path& dir, const LaunchOptions& options, std::ostream& err) {
    RefuseControlCharacters(dir, "the sweep folder");
    const int count = CaseCount(dir);
    // Two runs of one folder would start the same cases and overwrite each other's files. The
    // lock stays with parallel and its jobs (they inherit the descriptor), so a run is in use
    // as long as any of its cases is.
    const FolderLock lock(dir);
    std::error_code error;
    fs::create_directories(dir / LogsFolderName, error);
    if (error) {
        throw Fault("cannot create " + (dir / LogsFolderName).string() + ": " + error.message());
    }
    OpenQueue(dir);
    err.flush();
    const int workers = WorkerCount(options, count);
    // GNU parallel is needed for other machines; on this machine alone its start (Perl, its
    // checks of the system, a shell a worker) would cost a sweep of small cases more than a
    // case takes.
    const bool local = options.SshLoginFile.empty();
    bool everyWorkerDone = false;
    const int status = local ? RunLocalWorkers(dir, options, workers, count, err, everyWorkerDone)
                             : RunParallel(ParallelArguments(dir, options, workers), dir, count);
    if (!local && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        return 127; // parallel is missing; the child said so
    }
    if (everyWorkerDone) {
        return 0; // every case was taken from the queue, and done or found done
    }
    int notDone = 0;
    for (int i = 1; i <= count; ++i) {
        notDone += CaseDone(dir, i) ? 0 : 1;
    }
    if (WIFSIGNALED(status) || (local && status != 0)) {
        const int signal = local ? status - 128 : WTERMSIG(status);
        err << "quolantor-sweep: " << (local ? "the run" : "GNU parallel")
            << " was stopped by signal " << signal << "; " << notDone << " of " << count
            << " cases are not done: run the sweep again to finish them\n";
        return 128 + signal;
    }
    if (notDone == 0) {
        return 0;
    }
    err << "quolantor-sweep: " << notDone << " of " << count
        << " cases ended without results; quolantor-sweep collect tells why\n";
    return 1;
}

bool CaseDone(const fs::path& dir, int i) {
    std::ifstream in(dir / LogsFolderName / (std::to_string(i) + ".rc"));
    std::string status;
    return static_cast<bool>(in >> status) && status == "0";
}

namespace {

// The status file of a case, open while the case runs: "started" at once, its exit status when
// it ends (the same file, emptied and written again).
class StatusFile {
  public:
    explicit StatusFile(const std::string& path)
        : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
    ~StatusFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    StatusFile(const StatusFile&) = delete;
    StatusFile& operator=(const StatusFile&) = delete;

    bool Write(const std::string& text) const {
        return fd_ >= 0 && ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0 &&
               WriteAll(fd_, text + "\n");
    }

  private:
    int fd_;
};

// Starts a case's program without copying this process (a vfork-like spawn): in a process group
// of its own, with the stop signals' default actions and this process's signal mask `mask`,
// standard output and error on outFd and errFd. Returns the spawn's error number (0 when it
// started).
int SpawnCase(pid_t& pid, const std::optional<std::vector<std::string>>& words,
              const std::string& line, int outFd, int errFd, const sigset_t& mask) {
    std::vector<std::string> store = words ? *words : std::vector<std::string>{"sh", "-c", line};
    std::vector<char*> argv;
    for (std::string& w : store) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&defaults, s);
    }
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &mask);
    int error = words ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ)
                      : posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv.data(), environ);
    if (error == ENOEXEC && words) {
        // A program file without a #! line: as execvp does, the shell runs it (the line's
        // words are the shell's words).
        std::string shell[] = {"sh", "-c", line};
        char* shellArgv[] = {shell[0].data(), shell[1].data(), shell[2].data(), nullptr};
        error = posix_spawn(&pid, "/bin/sh", &actions, &attributes, shellArgv, environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Runs line `line` of jobs.txt as case i: its logs, its status file, the exit status it ended
// with (the shell's way: 128 + the signal that ended it).
int RunCase(const fs::path& dir, int i, const std::string& line) {
    const std::string logs = (dir / LogsFolderName / std::to_string(i)).string();
    const StatusFile status(logs + ".rc");
    static_cast<void>(status.Write("started"));
    const std::optional<std::vector<std::string>> words = PlainCommandWords(line);
    std::cout.flush(); // nothing of this process's buffers reaches the case's logs
    std::cerr.flush();
    std::fflush(nullptr);
    const int outFd = open((logs + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errFd = open((logs + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int code = 126;
    if (outFd >= 0 && errFd >= 0) {
        // A stop signal waits until the case is known as the running one, so that it reaches it.
        sigset_t stops;
        sigset_t mask;
        sigemptyset(&stops);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&stops, s);
        }
        sigprocmask(SIG_BLOCK, &stops, &mask);
        pid_t pid = -1;
        const int error =
            stopSignal != 0 ? ECANCELED : SpawnCase(pid, words, line, outFd, errFd, mask);
        if (error == 0) {
            runningCase = pid;
        }
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        if (error == 0) {
            int wait = 0;
            while (waitpid(pid, &wait, 0) < 0 && errno == EINTR) {
            }
            runningCase = 0;
            code = WIFSIGNALED(wait) ? 128 + WTERMSIG(wait) : WEXITSTATUS(wait);
        } else if (error == ECANCELED) {
            code = 128 + stopSignal; // stopped before it started
        } else {
            const std::string program = words ? words->front() : "/bin/sh";
            WriteAll(errFd, "quolantor-sweep: cannot start " + program + ": " +
                                std::strerror(error) + "\n");
            code = error == ENOENT ? 127 : 126;
        }
    }
    for (const int fd : {outFd, errFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    // A case is done only once its status file says so: the run counts it again otherwise.
    if (!status.Write(std::to_string(code)) && code == 0) {
        code = 1;
    }
    return code;
}

std::vector<std::string> JobLines(const fs::path& dir) {
    std::ifstream jobs(dir / JobsFileName, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(jobs, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

int RunQueuedCases(const fs::path& dir) {
    const std::vector<std::string> lines = JobLines(dir);
    const int count = static_cast<int>(lines.size());
    struct sigaction stop {};
    stop.sa_handler = StopRunningCase;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);
    int result = 0;
    for (int i = TakeNextCase(dir, count); i > 0 && stopSignal == 0; i = TakeNextCase(dir, count)) {
        if (CaseDone(dir, i)) {
            continue;
        }
        const int code = RunCase(dir, i, lines[static_cast<std::size_t>(i - 1)]);
        if (code != 0) {
            result = 1;
        }
        if (stopSignal != 0 || code == 128 + SIGINT || code == 128 + SIGTERM ||
            code == 128 + SIGHUP) {
            // A stop of the sweep, not a failure of this case: no further case starts.
            return stopSignal != 0 ? 128 + stopSignal : code;
        }
    }
    return stopSignal != 0 ? 128 + stopSignal : result;
}

} // namespace quolantor::sweep
