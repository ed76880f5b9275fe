#include "sweep/launch.h"

#include "sweep/plan.h"

#include "app/cli.h"
#include "app/run_driver.h"
#include "app/thread_count.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace quolantor::sweep {

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t launchedPid = 0;

void HandOnTerm(int signal) {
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

// The job's run as the program's own main does it, in this forked child whose streams are the
// case's logs; the status is the program's. noexcept: an exception that escapes ends the
// process as it would end the program, through std::terminate.
[[noreturn]] void RunHere(const std::vector<std::string>& words) noexcept {
    const std::vector<std::string> args(words.begin() + 1, words.end());
    const ParsedCommandLine command = ParseCommandLine(args, std::cout, std::cerr);
    int status = 0;
    if (command.ExitStatus) {
        status = *command.ExitStatus;
    } else {
        Console con{std::cin, std::cout, std::cerr};
        status = RunQuolantor(command.Options, con);
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(status);
}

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

fs::path OwnProgram() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error || !self.has_parent_path()) {
        return {};
    }
    const fs::path program = fs::canonical(self.parent_path() / "quolantor", error);
    if (error || access(program.c_str(), X_OK) != 0) {
        return {};
    }
    return program;
}

bool NamesProgram(const std::vector<std::string>& words, const fs::path& own) {
    // Without a slash the shell searches the PATH; with an "=" the first word may be an
    // assignment. Either way the shell decides what runs.
    if (own.empty() || words.empty() || words[0].find('/') == std::string::npos ||
        words[0].find('=') != std::string::npos) {
        return false;
    }
    std::error_code error;
    const fs::path program = fs::canonical(words[0], error);
    return !error && program == own;
}

int CaseCount(const fs::path& dir) {
    std::ifstream in(dir / JobsFileName, std::ios::binary);
    if (!in) {
        throw std::runtime_error((dir / JobsFileName).string() +
                                 " cannot be read: plan the sweep first");
    }
    int count = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++count;
    }
    if (count == 0) {
        throw std::runtime_error((dir / JobsFileName).string() + " holds no cases");
    }
    return count;
}

int DefaultCasesPerJob(int caseCount, int threads) {
    constexpr int MaxCasesPerJob = 8;
    // The start of a job (GNU parallel's own work, then this program's) takes about as long as
    // a case of the basic event's size.
    constexpr long long JobStartInCases = 1;
    const long long slots = std::max(threads, 1);
    const long long cases = std::max(caseCount, 1);
    int best = 1;
    long long bestEnd = 0;
    for (int perJob = 1; perJob <= MaxCasesPerJob; ++perJob) {
        const long long jobs = (cases + perJob - 1) / perJob;
        const long long rounds = (jobs + slots - 1) / slots;
        const long long end = rounds * (perJob + JobStartInCases);
        if (perJob == 1 || end < bestEnd) { // on a tie the shorter jobs, which even out better
            best = perJob;
            bestEnd = end;
        }
    }
    return best;
}

std::vector<Batch> Batches(const fs::path& dir, int caseCount, int casesPerJob) {
    std::vector<Batch> batches;
    const fs::path file = dir / BatchesFileName;
    std::ifstream in(file);
    Batch b;
    while (in >> b.First >> b.Last >> b.Offset) {
        batches.push_back(b);
    }
    const bool covers =
        !batches.empty() && batches.front().First == 1 && batches.back().Last == caseCount;
    if (covers) {
        return batches;
    }
    batches.clear();
    // Where each batch's first line starts, so that its job reads only its own lines.
    std::ifstream jobs(dir / JobsFileName, std::ios::binary);
    std::string line;
    std::string text;
    long long offset = 0;
    for (int i = 1; i <= caseCount && std::getline(jobs, line); ++i) {
        if ((i - 1) % casesPerJob == 0) {
            batches.push_back({i, std::min(caseCount, i + casesPerJob - 1), offset});
            text += std::to_string(batches.back().First) + ' ' +
                    std::to_string(batches.back().Last) + ' ' + std::to_string(offset) + '\n';
        }
        offset += static_cast<long long>(line.size()) + 1;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return batches;
}

std::vector<std::string> ParallelArguments(const fs::path& dir, const LaunchOptions& options) {
    // --ungroup: the cases' streams go to their logs, so parallel need not gather them in
    // temporary files, which halves its time a job.
    std::vector<std::string> args = {"--will-cite", "--ungroup", "--joblog",
                                     (dir / JobLogFileName).string(), "--resume-failed"};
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
    args.insert(args.end(), {"--colsep", " ", "-a", (dir / BatchesFileName).string()});
    args.push_back(ShellQuote(options.Self) + " exec " + ShellQuote(dir.string()) + " {1} {2} {3}");
    return args;
}

FolderLock::FolderLock(const fs::path& dir) {
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open " + dir.string() + ": " + std::strerror(errno));
    }
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        const int cause = errno;
        close(fd_);
        fd_ = -1;
        if (cause == EWOULDBLOCK) {
            throw FolderInUse(dir.string() +
                              " is in use by another quolantor-sweep run: wait for it to end "
                              "(a rerun then does the cases it left)");
        }
        throw std::runtime_error("cannot lock " + dir.string() + ": " + std::strerror(cause));
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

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
        throw std::runtime_error("cannot create " + (dir / LogsFolderName).string() + ": " +
                                 error.message());
    }
    const int threads =
        options.Jobs > 0 ? options.Jobs : std::max(1, static_cast<int>(UsableCpus()));
    Batches(dir, count,
            options.CasesPerJob > 0 ? options.CasesPerJob : DefaultCasesPerJob(count, threads));
    std::vector<std::string> store = ParallelArguments(dir, options);
    store.insert(store.begin(), "parallel");
    std::vector<char*> argv;
    for (std::string& a : store) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    err.flush();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction handOn {};
    handOn.sa_handler = HandOnTerm;
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGTERM, &handOn, &oldTerm);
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
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
        throw std::runtime_error(std::string("cannot start GNU parallel: ") + std::strerror(errno));
    }
    launchedPid = pid;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    launchedPid = 0;
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);

    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        return 127; // parallel is missing; the child said so
    }
    int notDone = 0;
    for (int i = 1; i <= count; ++i) {
        notDone += CaseDone(dir, i) ? 0 : 1;
    }
    if (WIFSIGNALED(status)) {
        err << "quolantor-sweep: GNU parallel was stopped by signal " << WTERMSIG(status) << "; "
            << notDone << " of " << count
            << " cases are not done: run the sweep again to finish them\n";
        return 128 + WTERMSIG(status);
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

int RunCases(const fs::path& dir, int first, int last, long long offset) {
    std::ifstream jobs(dir / JobsFileName, std::ios::binary);
    jobs.seekg(offset);
    std::string line;
    int result = 0;
    struct sigaction stop {};
    stop.sa_handler = StopRunningCase;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);
    const fs::path own = OwnProgram();
    for (int i = first; i <= last && std::getline(jobs, line); ++i) {
        if (stopSignal != 0) {
            return 128 + stopSignal;
        }
        if (CaseDone(dir, i)) {
            continue;
        }
        const fs::path logs = dir / LogsFolderName;
        const fs::path rcFile = logs / (std::to_string(i) + ".rc");
        auto writeStatus = [&](const std::string& text) {
            std::ofstream rc(rcFile, std::ios::trunc);
            rc << text << '\n';
        };
        writeStatus("started");
        std::optional<std::vector<std::string>> words = PlainCommandWords(line);
        if (words && !NamesProgram(*words, own)) {
            words.reset();
        }
        std::cout.flush(); // nothing of this process's buffers reaches the case's logs
        std::cerr.flush();
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            signal(SIGHUP, SIG_DFL);
            const std::string out = (logs / (std::to_string(i) + ".out")).string();
            const std::string err = (logs / (std::to_string(i) + ".err")).string();
            const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) {
                _exit(126);
            }
            for (const int fd : {outFd, errFd}) {
                if (fd > STDERR_FILENO) {
                    close(fd);
                }
            }
            if (words) {
                RunHere(*words);
            }
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid > 0) {
            setpgid(pid, pid); // also here, so that no signal comes before the child's own call
            runningCase = pid;
        }
        int status = 0;
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        runningCase = 0;
        // The shell's way: a case ended by a signal has status 128 + the signal.
        const int code = pid < 0               ? 126
                         : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                               : WEXITSTATUS(status);
        writeStatus(std::to_string(code));
        if (code != 0) {
            result = 1;
        }
        if (stopSignal != 0 || code == 128 + SIGINT || code == 128 + SIGTERM ||
            code == 128 + SIGHUP) {
            // A stop of the sweep, not a failure of this case: no further case starts.
            return stopSignal != 0 ? 128 + stopSignal : code;
        }
    }
    return result;
}

std::string SbatchScript(const fs::path& dir, int caseCount, int arrayLimit) {
    RefuseControlCharacters(dir, "the sweep folder");
    const std::string d = dir.string();
    if (d.find_first_of(" \t\n%\"'\\") != std::string::npos) {
        throw std::runtime_error("a Slurm script cannot name the folder " + d +
                                 " in its #SBATCH lines: plan the sweep in a folder whose path "
                                 "has no blanks, quotes, backslashes or %");
    }
    std::string array = "1-";
    array += std::to_string(caseCount);
    if (arrayLimit > 0) {
        array += '%';
        array += std::to_string(arrayLimit);
    }
    const std::string logs = d + "/" + LogsFolderName;
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Quolantor sweep of " + std::to_string(caseCount) + " cases as a Slurm job array: ";
    s += "task i runs line i of jobs.txt.\n";
    s += "# Submit with: sbatch " + d + "/" + SbatchFileName + "\n";
    s += "#SBATCH --job-name=quolantor-sweep\n";
    s += "#SBATCH --array=" + array + "\n";
    s += "#SBATCH --ntasks=1\n";
    s += "#SBATCH --cpus-per-task=1\n";
    s += "#SBATCH --output=" + logs + "/%a.out\n";
    s += "#SBATCH --error=" + logs + "/%a.err\n";
    s += "dir=" + ShellQuote(d) + "\n";
    s += R"SH(task=${SLURM_ARRAY_TASK_ID:?this script runs as a Slurm job array task}
rc_file="$dir/logs/$task.rc"
# A case already done is not run again when the array is submitted again.
if [ "$(cat "$rc_file" 2>/dev/null)" = 0 ]; then
    echo "line $task of jobs.txt is already done"
    exit 0
fi
line=$(sed -n "${task}p" "$dir/jobs.txt")
if [ -z "$line" ]; then
    echo "jobs.txt has no line $task" >&2
    exit 2
fi
echo started >"$rc_file"
sh -c "$line"
rc=$?
echo "$rc" >"$rc_file"
exit "$rc"
)SH";
    return s;
}

} // namespace quolantor::sweep
