/*
 * Builds the fixture's control files from a table of default values, makes scratch folders, and
 * runs a program to its end while capturing what it writes. ControlFileText chains the first part:
 * table values, then numbered lines with overrides, then the joined text. Both RunBinary forms
 * hand over to RunProgram, which uses a ScratchFolder and the two file helpers for the child's
 * streams. Failures are recorded with ADD_FAILURE, which does not stop the test, so callers still
 * get a value back.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quolantor::test {

namespace {

// Value texts of the short fixture run, index = control line.
const std::array<const char*, 99> DefaultValues = {
    "",
    // 1-5: 60 min, 2 steps a minute, acceleration, 15 C, 1000 mbar
    "60", "2", "1.5", "15", "1000",
    // 6-13: ionization rates, ion mobilities, recombination, cluster density, DiamMin
    "2", "2", "2", "1.36", "1.56", "1.6e-6", "1.5", "1.0",
    // 14-21: cluster sources and pulse profile
    "0.03", "0.03", "1", "10", "1", "20", "10", "1",
    // 22-27: growth density, collision layer, vapour 1, Nadykto-Yu factors
    "1.5", "0.1", "0.5", "5", "3", "2",
    // 28-39: vapour-1 rates, sticking, vapour 2 and its activation
    "3", "3", "3", "1.0", "5", "0.6", "7", "1", "1", "1", "3", "2",
    // 40-45: background aerosol
    "100", "100", "100", "2000", "2000", "2000",
    // 46-51: drift off
    "0", "3", "3", "3", "1", "1000",
    // 52-61: output range, fractions, recording, result files
    "1", "1.5", "5", "10", "1", "1", "10", "1", "1", "TLDP",
    // 62-89: T-file columns
    "0", "0", "1", "0", "0", "0", "2", "3", "4", "5", "6", "7", "8", "9", "10", "0", "0", "0", "0",
    "0", "0", "0", "0", "0", "0", "11", "12", "13",
    // 90-94: divisors
    "1", "1", "1", "1", "1",
    // 95-98: sigmas, P-file pair, sentinel
    "1.2", "1.2", "1", "-"};

} // namespace

// Entry 0 of the table is a filler, so n is the control line number itself; at() throws for n
// outside 0..98.
std::string DefaultControlValue(int n) {
    return DefaultValues.at(static_cast<std::size_t>(n));
}

std::vector<std::string> ControlFileLines(const std::map<int, std::string>& overrides) {
    std::vector<std::string> lines;
    for (int n = 1; n <= 98; ++n) {
        auto it = overrides.find(n);
        const std::string value = it != overrides.end() ? it->second : DefaultControlValue(n);
        lines.push_back(value + " value of line " + std::to_string(n) + ":L" + std::to_string(n));
    }
    return lines;
}

std::string JoinControlFile(const std::vector<std::string>& lines) {
    std::string text = "= fixture control file\n";
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text + "=== THE END ===\n";
}

std::string ControlFileText(const std::map<int, std::string>& overrides) {
    return JoinControlFile(ControlFileLines(overrides));
}

ScratchFolder::ScratchFolder() {
    // mkdtemp replaces the X's in this buffer, so the string must be writable and holds the
    // folder's real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "quolantor-test-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a scratch folder";
    }
    Path = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // Tests may leave read-only files behind; make them removable first.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Path, ignored)) {
        // A folder is visited before the iterator descends into it, so adding the owner's rights
        // here also opens folders that could not be listed.
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(Path, ignored);
}

void WriteTextFile(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a write that fails only then still shows in the stream state
    // tested next.
    out.close();
    if (!out) {
        ADD_FAILURE() << "cannot write " << file;
    }
}

std::string ReadTextFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

RunResult RunBinary(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                    const std::string& input, int timeoutSeconds) {
    return RunProgram(BinaryPath, args, workDir, input, timeoutSeconds);
}

RunResult RunBinary(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                    const std::string& input, int timeoutSeconds,
                    const std::function<void()>& inChild) {
    return RunProgram(BinaryPath, args, workDir, input, timeoutSeconds, inChild);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workDir, const std::string& input,
                     int timeoutSeconds, const std::function<void()>& inChild) {
    RunResult result;
    // The streams go through files in a folder of their own, so that the program's folder
    // holds only what the program writes and no pipe can fill up and block it.
    ScratchFolder streams;
    const std::filesystem::path inFile = streams.Path / "stdin";
    const std::filesystem::path outFile = streams.Path / "stdout";
    const std::filesystem::path errFile = streams.Path / "stderr";
    WriteTextFile(inFile, input);

    // argv points into these strings, so the list must be complete before the pointers are taken
    // and stay unchanged until execv.
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return result;
    }
    if (pid == 0) {
        const int in = open(inFile.c_str(), O_RDONLY);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Status 126 means the streams or the folder could not be set up, 127 below that execv
        // failed. _exit keeps the child from running the test process's exit handlers or flushing
        // its copied buffers.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(workDir.c_str()) != 0) {
            _exit(126);
        }
        // The streams and the folder are already switched, so output of the hook is captured too
        // and its relative paths start at workDir.
        if (inChild) {
            inChild();
        }
        // This comes after chdir, so a relative program path is resolved from workDir; execv
        // returns only on failure.
        execv(argv[0], argv.data());
        _exit(127);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        // WNOHANG gives 0 while the child runs, so the loop polls about every 5 ms and can watch
        // the deadline.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid failed";
            return result;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // This blocking wait reaps the killed child, so no zombie remains and its output files
            // are read after its end.
            waitpid(pid, &status, 0);
            result.TimedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal has no exit status, so ExitStatus keeps its -1.
    if (!result.TimedOut && WIFEXITED(status)) {
        result.ExitStatus = WEXITSTATUS(status);
    }
    // Output written before a timeout is returned as well. The files must be read here, as they
    // vanish with streams on return.
    result.Out = ReadTextFile(outFile);
    result.Err = ReadTextFile(errFile);
    return result;
}

} // namespace quolantor::test
