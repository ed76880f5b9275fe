#include "results/result_set.h"

#include "input/failures.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(ReadTextFile(dir.Path / "T007.xl.partial"), "new T");
        set.Commit();
    }
    EXPECT_EQ(ReadTextFile(dir.Path / "T007.xl"), "new T");
    EXPECT_EQ(ReadTextFile(dir.Path / "L007.txt"), "new L");
    EXPECT_EQ(ReadTextFile(dir.Path / "D007.xl"), "earlier D007.xl"); // not part of the set
    for (const char* left : {"T007.xl.partial", "T007.xl.previous", "L007.txt.previous"}) {
        EXPECT_FALSE(fs::exists(dir.Path / left)) << left;
    }
    const std::vector<std::string> events = {
        "created T007.xl.partial", "created L007.txt.partial", "begin",
        "gone T007.xl.partial",    "gone L007.txt.partial",    "end"};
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

} // namespace
} // namespace quolantor
