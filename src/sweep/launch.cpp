#include "sweep/launch.h"

#include "sweep/plan.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quolantor::sweep {

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t launchedPid = 0;

void HandOnTerm(int signal) {
    if (launchedPid > 0) {
        kill(static_cast<pid_t>(launchedPid), signal);
    }
}

} // namespace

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

std::vector<std::string> ParallelArguments(const fs::path& dir, const LaunchOptions& options) {
    const fs::path logs = dir / LogsFolderName;
    std::vector<std::string> args = {"--will-cite", "--joblog", (dir / JobLogFileName).string(),
                                     "--resume-failed"};
    if (options.ProgressBar) {
        args.push_back("--bar");
    }
    if (options.Jobs > 0) {
        args.insert(args.end(), {"--jobs", std::to_string(options.Jobs)});
    }
    if (!options.SshLoginFile.empty()) {
        args.insert(args.end(), {"--sshloginfile", options.SshLoginFile});
    }
    args.insert(args.end(), {"-a", (dir / JobsFileName).string()});
    // parallel quotes the line for the shell; the shell runs it with its streams in the logs.
    args.push_back("sh -c {} >" + ShellQuote((logs / "{#}.out").string()) + " 2>" +
                   ShellQuote((logs / "{#}.err").string()));
    return args;
}

int RunSweep(const fs::path& dir, const LaunchOptions& options, std::ostream& err) {
    const int count = CaseCount(dir);
    std::error_code error;
    fs::create_directories(dir / LogsFolderName, error);
    if (error) {
        throw std::runtime_error("cannot create " + (dir / LogsFolderName).string() + ": " +
                                 error.message());
    }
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

    if (WIFSIGNALED(status)) {
        err << "quolantor-sweep: GNU parallel was stopped by signal " << WTERMSIG(status)
            << "; run the sweep again to finish the cases not yet done\n";
        return 128 + WTERMSIG(status);
    }
    const int code = WEXITSTATUS(status);
    if (code == 0) {
        return 0;
    }
    if (code == 127) {
        return 127; // parallel is missing; the child said so
    }
    if (code <= 101) {
        err << "quolantor-sweep: " << (code == 101 ? "more than 100" : std::to_string(code))
            << " of " << count
            << " cases ended without results; quolantor-sweep collect tells why\n";
    } else {
        err << "quolantor-sweep: GNU parallel ended with status " << code
            << "; run the sweep again to finish the cases not yet done\n";
    }
    return 1;
}

std::string SbatchScript(const fs::path& dir, int caseCount, int arrayLimit) {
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
    s += "dir=" + d + "\n";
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
