#include "results/result_set.h"

#include "input/failures.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quolantor {
namespace {

using test::ReadTextFile;
using test::ScratchFolder;
using test::WriteTextFile;
namespace fs = std::filesystem;

const std::vector<std::string> Names = {"T007.xl", "L007.txt", "D007.xl", "P007.xl"};

void WriteEarlierSet(const fs::path& folder) {
    for (const std::string& name : Names) {
        WriteTextFile(folder / name, "earlier " + name);
    }
}

// Every name holds its earlier content and nothing else lies in the folder.
void ExpectEarlierSetAlone(const fs::path& folder, const std::string& what) {
    for (const std::string& name : Names) {
        EXPECT_EQ(ReadTextFile(folder / name), "earlier " + name) << what;
    }
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        entries += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(entries, 4) << what;
}

// Checks what the set tells its watch: a temporary is announced before it exists and every
// temporary exists when the renaming begins.
class RecordingWatch final : public TemporaryFileWatch {
  public:
    std::vector<std::string> Events;
    void Created(const fs::path& temp) override {
        Events.push_back((fs::exists(temp) ? "exists " : "created ") + temp.filename().string());
        live.push_back(temp);
    }
    void Gone(const fs::path& temp) override {
        Events.push_back("gone " + temp.filename().string());
    }
    void BeginRenaming() override {
        for (const fs::path& temp : live) {
            EXPECT_TRUE(fs::exists(temp)) << temp;
        }
        Events.push_back("begin");
    }
    void EndRenaming() override { Events.push_back("end"); }

  private:
    std::vector<fs::path> live;
};

TEST(ResultFileSet, TheNewSetReplacesTheEarlierOneOnlyWhenComplete) {
    ScratchFolder dir;
    WriteEarlierSet(dir.Path);
    RecordingWatch watch;
    {
        ResultFileSet set(dir.Path, &watch);
        set.Add("T007.xl", "new T");
        set.Add("L007.txt", "new L");
        // Until the commit, the earlier files stand.
        EXPECT_EQ(ReadTextFile(dir.Path / "T007.xl"), "earlier T007.xl");
        EXPECT_EQ(ReadTextFile(dir.Path / set.TemporaryName("T007.xl")), "new T");
        set.Commit();
    }
    EXPECT_EQ(ReadTextFile(dir.Path / "T007.xl"), "new T");
    EXPECT_EQ(ReadTextFile(dir.Path / "L007.txt"), "new L");
    EXPECT_EQ(ReadTextFile(dir.Path / "D007.xl"), "earlier D007.xl"); // not part of the set
    const auto entries = std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator());
    EXPECT_EQ(entries, 4); // no temporary, no earlier copy, no journal
    // The temporaries carry the process's id, so that two programs never share one.
    const std::string pid = std::to_string(getpid());
    const std::vector<std::string> events = {
        "created T007.xl." + pid + ".partial", "created L007.txt." + pid + ".partial", "begin",
        "gone T007.xl." + pid + ".partial",    "gone L007.txt." + pid + ".partial",    "end"};
    EXPECT_EQ(watch.Events, events);
}

TEST(ResultFileSet, ASetThatIsNeverCommittedLeavesNothing) {
    ScratchFolder dir;
    WriteEarlierSet(dir.Path);
    {
        ResultFileSet set(dir.Path, nullptr);
        set.Add("T007.xl", "new T");
        set.Add("L007.txt", "new L");
    }
    ExpectEarlierSetAlone(dir.Path, "abandoned set");
}

// A name that cannot be replaced in the middle of the renaming (a folder made there since the
// guard looked): the names renamed before it get their earlier files back.
TEST(ResultFileSet, AFailingRenameRestoresTheEarlierSet) {
    ScratchFolder dir;
    WriteEarlierSet(dir.Path);
    fs::remove(dir.Path / "D007.xl");
    fs::create_directory(dir.Path / "D007.xl");
    WriteTextFile(dir.Path / "D007.xl" / "inside", "kept");
    try {
        ResultFileSet set(dir.Path, nullptr);
        for (const std::string& name : Names) {
            set.Add(name, "new " + name);
        }
        set.Commit();
        ADD_FAILURE() << "the set was committed over a folder";
    } catch (const Fault& fault) {
        EXPECT_STREQ(fault.what(), "cannot write D007.xl: Is a directory");
    }
    for (const char* name : {"T007.xl", "L007.txt", "P007.xl"}) {
        EXPECT_EQ(ReadTextFile(dir.Path / name), "earlier " + std::string(name)) << name;
    }
    EXPECT_EQ(ReadTextFile(dir.Path / "D007.xl" / "inside"), "kept");
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path)) {
        entries += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(entries, 3); // no temporaries, no earlier copies
}

// A disk that fills up part-way through the set, as a file-size limit: the file that does not
// fit is a fault naming it, and the earlier set stays whole. In a child process, since the
// limit holds for the whole process.
TEST(ResultFileSet, AFullDiskPartWayLeavesTheEarlierSet) {
    ScratchFolder dir;
    WriteEarlierSet(dir.Path);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // a write beyond the limit then fails with EFBIG
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            ResultFileSet set(dir.Path, nullptr);
            set.Add("T007.xl", std::string(900, 't'));
            set.Add("L007.txt", std::string(100, 'l'));
            set.Add("D007.xl", std::string(5000, 'd'));
            set.Add("P007.xl", std::string(10, 'p'));
            set.Commit();
        } catch (const Fault& fault) {
            _exit(std::string(fault.what()) == "cannot write D007.xl: File too large" ? 3 : 4);
        }
        _exit(5);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    ExpectEarlierSetAlone(dir.Path, "full disk");
}

// Whatever lies under a temporary's name (a link planted there, a file left by a process that
// had the same id) is never written through: the temporary is made anew.
TEST(ResultFileSet, ATemporaryIsNeverWrittenThroughWhatLiesUnderItsName) {
    ScratchFolder dir, elsewhere;
    const fs::path target = elsewhere.Path / "target";
    const struct {
        const char* What;
        bool Link;
        bool TargetExists;
    } cases[] = {{"a link to a file", true, true},
                 {"a dangling link", true, false},
                 {"a stale file", false, false}};
    for (const auto& c : cases) {
        fs::remove(target);
        if (c.TargetExists) {
            WriteTextFile(target, "kept");
        }
        ResultFileSet set(dir.Path, nullptr);
        const fs::path temp = dir.Path / set.TemporaryName("Q007.nc");
        if (c.Link) {
            fs::create_symlink(target, temp);
        } else {
            WriteTextFile(temp, "stale");
        }
        set.Add("Q007.nc", "new");
        set.Commit();
        EXPECT_EQ(ReadTextFile(dir.Path / "Q007.nc"), "new") << c.What;
        EXPECT_FALSE(fs::is_symlink(dir.Path / "Q007.nc")) << c.What;
        if (c.TargetExists) {
            EXPECT_EQ(ReadTextFile(target), "kept") << c.What;
        } else {
            EXPECT_FALSE(fs::exists(target)) << c.What;
        }
    }
}

// A dropped name loses its earlier file with the commit, and gets it back when the commit
// fails.
TEST(ResultFileSet, ADroppedNameGoesWithTheCommitOnly) {
    ScratchFolder dir;
    WriteEarlierSet(dir.Path);
    WriteTextFile(dir.Path / "Q007.nc", "earlier Q007.nc");
    fs::remove(dir.Path / "D007.xl");
    fs::create_directory(dir.Path / "D007.xl");
    {
        ResultFileSet set(dir.Path, nullptr);
        set.Add("T007.xl", "new T");
        set.Drop("Q007.nc");
        set.Add("D007.xl", "new D");
        EXPECT_THROW(set.Commit(), Fault);
    }
    EXPECT_EQ(ReadTextFile(dir.Path / "Q007.nc"), "earlier Q007.nc");
    EXPECT_EQ(ReadTextFile(dir.Path / "T007.xl"), "earlier T007.xl");
    fs::remove(dir.Path / "D007.xl");
    {
        ResultFileSet set(dir.Path, nullptr);
        set.Add("T007.xl", "new T");
        set.Drop("Q007.nc");
        set.Commit();
    }
    EXPECT_FALSE(fs::exists(dir.Path / "Q007.nc"));
    EXPECT_EQ(ReadTextFile(dir.Path / "T007.xl"), "new T");
}

// Ends the process without any clean-up, as kill -9 would, at one moment of the renaming.
class KillDuringCommit final : public TemporaryFileWatch {
  public:
    explicit KillDuringCommit(int at) : at_(at) {}
    void Created(const fs::path&) override {}
    void Gone(const fs::path&) override { Moment(); }
    void BeginRenaming() override { Moment(); }
    void EndRenaming() override { Moment(); }

  private:
    void Moment() {
        if (++seen_ == at_) {
            raise(SIGKILL);
        }
    }
    int at_;
    int seen_ = 0;
};

// A run killed at any moment of its commit: the next one puts back the whole earlier set,
// including the absence of a name that had no earlier file, and leaves nothing else; a run
// killed after its commit leaves the whole new set, which stays.
TEST(ResultFileSet, ARunKilledDuringItsCommitIsPutRightByTheNextOne) {
    std::vector<std::string> names = Names;
    names.push_back("Q007.nc");                             // new: no earlier file
    const int moments = static_cast<int>(names.size()) + 2; // begin, each rename, end
    for (int at = 1; at <= moments; ++at) {
        ScratchFolder dir;
        WriteEarlierSet(dir.Path);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            KillDuringCommit watch(at);
            ResultFileSet set(dir.Path, &watch);
            for (const std::string& name : names) {
                set.Add(name, "new " + name);
            }
            set.Commit();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << at;
        const std::vector<std::string> repairs = RepairInterruptedSets(dir.Path);
        if (at == moments) {
            EXPECT_TRUE(repairs.empty()) << at;
            for (const std::string& name : names) {
                EXPECT_EQ(ReadTextFile(dir.Path / name), "new " + name) << at;
            }
            continue;
        }
        EXPECT_FALSE(repairs.empty()) << at;
        for (const std::string& line : repairs) {
            EXPECT_EQ(line.rfind("Quolantor: ", 0), 0u) << line;
        }
        ExpectEarlierSetAlone(dir.Path, "killed at moment " + std::to_string(at));
        EXPECT_TRUE(RepairInterruptedSets(dir.Path).empty()) << "a second repair at " << at;
    }
}

// The id of a process that has ended.
std::string EndedProcess() {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
    return std::to_string(pid);
}

// Leftovers made by hand: of runs that did not name their temporaries after the process yet,
// of a process that ended, of one that still runs, and files that are not a set's at all.
TEST(RepairInterruptedSets, PutsRightOnlyWhatAnEndedRunLeft) {
    ScratchFolder dir;
    const std::string ended = EndedProcess();
    const std::string running = "1"; // init runs as long as the machine does
    WriteTextFile(dir.Path / "T001.xl.previous", "earlier T"); // T001.xl itself is missing
    WriteTextFile(dir.Path / "L001.txt.partial", "half L");
    WriteTextFile(dir.Path / "D001.xl", "new D");
    WriteTextFile(dir.Path / ("D001.xl." + ended + ".previous"), "earlier D");
    WriteTextFile(dir.Path / ("P001.xl." + ended + ".partial"), "half P");
    WriteTextFile(dir.Path / ("Q001.nc." + running + ".partial"), "being written");
    WriteTextFile(dir.Path / "notes.txt.previous", "not a result file");
    WriteTextFile(dir.Path / "T001.xl.old.partial", "not a set's temporary");

    const std::vector<std::string> repairs = RepairInterruptedSets(dir.Path);
    EXPECT_EQ(repairs.size(), 4u) << ::testing::PrintToString(repairs);
    EXPECT_EQ(ReadTextFile(dir.Path / "T001.xl"), "earlier T");
    EXPECT_EQ(ReadTextFile(dir.Path / "D001.xl"), "new D");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.Path)) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected = {"D001.xl", "Q001.nc." + running + ".partial",
                                               "T001.xl", "T001.xl.old.partial",
                                               "notes.txt.previous"};
    EXPECT_EQ(left, expected);
    EXPECT_NE(std::find(repairs.begin(), repairs.end(),
                        "Quolantor: T001.xl is restored from T001.xl.previous, left by an "
                        "interrupted run"),
              repairs.end())
        << ::testing::PrintToString(repairs);
}

} // namespace
} // namespace quolantor
