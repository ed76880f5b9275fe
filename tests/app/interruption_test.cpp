// SIGINT, SIGTERM, SIGHUP and SIGQUIT while the result set is written, in a child process that
// installs the handling and writes a real set: the folder keeps the whole earlier set or gets
// the whole new one, never a mixture and never a temporary.
#include "app/interruption.h"

#include "input/failures.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quolantor {
namespace {

using test::ReadTextFile;
using test::ScratchFolder;
using test::WriteTextFile;
namespace fs = std::filesystem;

const std::vector<std::string> Names = {"T007.xl", "L007.txt", "D007.xl", "P007.xl"};

struct ChildEnd {
    int Status = -1; // exit status, -1 when it did not exit
    std::string Err;
};

// Runs body in a child whose standard error goes to a file.
template <typename Body> ChildEnd InChild(const fs::path& errFile, Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, STDERR_FILENO);
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ChildEnd end;
    end.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    end.Err = ReadTextFile(errFile);
    return end;
}

// The folder holds exactly the four names, each with the content of the given generation.
void ExpectWholeSet(const fs::path& folder, const std::string& generation) {
    for (const std::string& name : Names) {
        EXPECT_EQ(ReadTextFile(folder / name), generation + " " + name);
    }
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries.size(), 4u) << ::testing::PrintToString(entries);
}

void WriteSet(const fs::path& folder, TemporaryFileWatch& watch, int signalAfter,
              int signal = SIGTERM) {
    ResultFileSet set(folder, &watch);
    int added = 0;
    for (const std::string& name : Names) {
        set.Add(name, "new " + name);
        if (++added == signalAfter) {
            raise(signal);
        }
    }
    set.Commit();
}

// A kill, a Ctrl-C, a closed terminal and a quit key alike.
TEST(InterruptCleanup, ASignalWhileWritingRemovesTheTemporariesAndKeepsTheEarlierSet) {
    ScratchFolder dir, streams;
    for (const std::string& name : Names) {
        WriteTextFile(dir.Path / name, "earlier " + name);
    }
    const struct {
        int Signal;
        const char* Words;
    } signals[] = {{SIGTERM, "15 (SIGTERM)"},
                   {SIGINT, "2 (SIGINT)"},
                   {SIGHUP, "1 (SIGHUP)"},
                   {SIGQUIT, "3 (SIGQUIT)"}};
    for (const auto& s : signals) {
        for (int after = 1; after <= 3; ++after) {
            const ChildEnd end = InChild(streams.Path / "err", [&] {
                InterruptCleanup cleanup;
                WriteSet(dir.Path, cleanup, after, s.Signal);
            });
            EXPECT_EQ(end.Status, 128 + s.Signal) << s.Words << " after " << after;
            EXPECT_EQ(end.Err, "\nQuolantor: interrupted by signal " + std::string(s.Words) +
                                   "; the unfinished result files are removed, the earlier "
                                   "ones are unchanged.\n");
            ExpectWholeSet(dir.Path, "earlier");
        }
    }
}

// A file beyond the file-size limit is a write that fails, not the end of the program.
TEST(InterruptCleanup, AFileBeyondTheSizeLimitIsAFault) {
    ScratchFolder dir, streams;
    for (const std::string& name : Names) {
        WriteTextFile(dir.Path / name, "earlier " + name);
    }
    const ChildEnd end = InChild(streams.Path / "err", [&] {
        InterruptCleanup cleanup;
        const rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            ResultFileSet set(dir.Path, &cleanup);
            set.Add("T007.xl", std::string(1000, 't'));
        } catch (const Fault& fault) {
            _exit(std::string(fault.what()) == "cannot write T007.xl: File too large" ? 3 : 4);
        }
    });
    EXPECT_EQ(end.Status, 3);
    ExpectWholeSet(dir.Path, "earlier");
}

// A signal that comes while the temporaries are renamed waits until the new set is whole.
class SignalAtFirstRename final : public InterruptCleanup {
  public:
    void Gone(const fs::path& temp) override {
        InterruptCleanup::Gone(temp);
        if (!sent_) {
            sent_ = true;
            raise(SIGINT);
        }
    }

  private:
    bool sent_ = false;
};

TEST(InterruptCleanup, ASignalWhileRenamingWaitsForTheWholeNewSet) {
    ScratchFolder dir, streams;
    for (const std::string& name : Names) {
        WriteTextFile(dir.Path / name, "earlier " + name);
    }
    const ChildEnd end = InChild(streams.Path / "err", [&] {
        SignalAtFirstRename cleanup;
        WriteSet(dir.Path, cleanup, 0);
    });
    EXPECT_EQ(end.Status, 128 + SIGINT);
    EXPECT_EQ(end.Err, "\nQuolantor: interrupted by signal 2 (SIGINT) while the result files "
                       "were written; the folder holds a whole set.\n");
    ExpectWholeSet(dir.Path, "new");
}

// A signal taken by another thread of the process is handled by the writing thread, which
// stops where it is.
TEST(InterruptCleanup, ASignalTakenByAnotherThreadStopsTheWriter) {
    ScratchFolder dir, streams;
    for (const std::string& name : Names) {
        WriteTextFile(dir.Path / name, "earlier " + name);
    }
    const ChildEnd end = InChild(streams.Path / "err", [&] {
        InterruptCleanup cleanup;
        ResultFileSet set(dir.Path, &cleanup);
        set.Add("T007.xl", "new T007.xl");
        std::thread other([] { raise(SIGTERM); }); // raise() signals the calling thread
        other.join();
        pause(); // the handler ends the process
    });
    EXPECT_EQ(end.Status, 128 + SIGTERM);
    ExpectWholeSet(dir.Path, "earlier");
}

TEST(InterruptCleanup, TheEarlierHandlingComesBackAfterwards) {
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    {
        InterruptCleanup cleanup;
        struct sigaction during {};
        sigaction(SIGTERM, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

} // namespace
} // namespace quolantor
