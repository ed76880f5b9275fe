#include "app/output_guard.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quolantor {
namespace {

using test::TryAgain;

using test::ReadTextFile;
using test::ScratchFolder;
using test::WriteTextFile;

struct GuardResult {
    bool Stopped = false;
    std::string Out;
    std::string InputLeft;
};

GuardResult Guard(const std::filesystem::path& folder, char letter, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out, err;
    Console con{in, out, err};
    GuardResult r;
    try {
        CheckOutputFile(con, folder, letter, "007");
    } catch (const Refusal& refusal) {
        ShowRefusal(con, refusal); // as the run driver shows it: the words, then the wait
        r.Stopped = true;
    }
    r.Out = out.str();
    r.InputLeft.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

TEST(ResultFileName, LetterNumberAndExtension) {
    EXPECT_EQ(ResultFileName('T', "007"), "T007.xl");
    EXPECT_EQ(ResultFileName('L', "042"), "L042.txt");
    EXPECT_EQ(ResultFileName('D', "999"), "D999.xl");
    EXPECT_EQ(ResultFileName('P', "001"), "P001.xl");
}

TEST(CheckOutputFile, AMissingFileOrALinkToNothingPassesSilently) {
    ScratchFolder dir;
    std::filesystem::create_symlink(dir.Path / "gone", dir.Path / "D007.xl");
    for (char letter : {'T', 'D'}) {
        const GuardResult r = Guard(dir.Path, letter, "n\n");
        EXPECT_FALSE(r.Stopped);
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(r.InputLeft, "n\n");
    }
}

// A name that no result file can take is refused before any computation, without a question:
// the run would otherwise be lost at its end.
TEST(CheckOutputFile, ANameThatIsNoRegularFileIsRefused) {
    ScratchFolder dir;
    std::filesystem::create_directory(dir.Path / "T007.xl");
    std::filesystem::create_directory(dir.Path / "elsewhere");
    std::filesystem::create_directory_symlink(dir.Path / "elsewhere", dir.Path / "L007.txt");
    ASSERT_EQ(mkfifo((dir.Path / "D007.xl").c_str(), 0644), 0);
    for (const auto& [letter, kind] : {std::pair<char, std::string>{'T', "a directory"},
                                       {'L', "a directory"},
                                       {'D', "a named pipe"}}) {
        const GuardResult r = Guard(dir.Path, letter, "y\n");
        EXPECT_TRUE(r.Stopped);
        EXPECT_EQ(r.Out, "\nFile " + ResultFileName(letter, "007") + " exists and is " + kind +
                             ", not a result file\n" + TryAgain);
    }
}

TEST(CheckOutputFile, AFolderThatCannotTakeTheNewFileIsRefused) {
    ScratchFolder dir;
    const auto gone = dir.Path / "removed";
    const GuardResult r = Guard(gone, 'T', "\n");
    EXPECT_TRUE(r.Stopped);
    EXPECT_EQ(r.Out, "\nFolder " + gone.string() + " does not accept new files\n" + TryAgain);
}

// A folder that an ordinary user may not write into, holding a writable result file. The
// guard runs in a child process as an unprivileged user (root may write anywhere); the child
// reports through its exit status whether the guard printed the expected words.
TEST(CheckOutputFile, AnExistingFileInAFolderThatCannotTakeNewFilesIsRefused) {
    ScratchFolder dir;
    const auto folder = dir.Path / "results";
    std::filesystem::create_directory(folder);
    WriteTextFile(folder / "T007.xl", "old results\n");
    using std::filesystem::perms;
    std::filesystem::permissions(folder / "T007.xl", perms::all);
    std::filesystem::permissions(folder, perms::owner_all | perms::group_read | perms::group_exec |
                                             perms::others_read | perms::others_exec);
    std::filesystem::permissions(dir.Path, perms::owner_all | perms::others_exec);
    const std::string expected =
        "\nFolder " + folder.string() + " does not accept new files\n" + TryAgain;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t Nobody = 65534;
        if (geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0)) {
            _exit(3);
        }
        if (access(folder.c_str(), W_OK) == 0) {
            _exit(2); // this user may write there after all
        }
        const GuardResult r = Guard(folder, 'T', "y\n");
        _exit(r.Stopped && r.Out == expected && r.InputLeft.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "no unprivileged user to try the folder with";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "expected the words: " << expected;
    EXPECT_EQ(ReadTextFile(folder / "T007.xl"), "old results\n");
}

TEST(CheckOutputFile, OverwriteQuestionTakesOnlyEnterYOrCapitalY) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / "T007.xl", "old results\n");
    const std::string question = "\nT007.xl exists, owerwrite (y/n)? ";
    for (const std::string answer : {"\n", "y\n", "Y\n", "y\r\n"}) {
        const GuardResult r = Guard(dir.Path, 'T', answer + "rest\n");
        EXPECT_FALSE(r.Stopped) << answer;
        EXPECT_EQ(r.Out, question);
        EXPECT_EQ(r.InputLeft, "rest\n");
    }
    EXPECT_FALSE(Guard(dir.Path, 'T', "y").Stopped); // a last line without its line break
    for (const std::string answer : {"n\n", "yes\n", " y\n", "y \n", "N\n", ""}) {
        const GuardResult r = Guard(dir.Path, 'T', answer);
        EXPECT_TRUE(r.Stopped) << answer;
        EXPECT_EQ(r.Out, question + TryAgain) << answer;
    }
    EXPECT_EQ(ReadTextFile(dir.Path / "T007.xl"), "old results\n");
}

TEST(CheckOutputFile, ReadOnlyFileIsRefusedWithoutTheQuestion) {
    ScratchFolder dir;
    const auto file = dir.Path / "L007.txt";
    WriteTextFile(file, "x");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    const GuardResult r = Guard(dir.Path, 'L', "y\nrest\n");
    EXPECT_TRUE(r.Stopped);
    EXPECT_EQ(r.Out, "\nFile L007.txt exists and is read-only\n" + TryAgain);
    EXPECT_EQ(r.InputLeft, "rest\n"); // the one line was the wait for ENTER
}

const std::string Locked = "\nFile T007.xl is locked for editing by another program\n";

// A child process takes a lock on the file and holds it until the test has looked.
template <typename TakeLock>
GuardResult GuardWhileLocked(const std::filesystem::path& file, TakeLock takeLock) {
    int ready[2], done[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(done), 0);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(file.c_str(), O_RDWR);
        const bool locked = fd >= 0 && takeLock(fd);
        char c = locked ? '1' : '0';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '1') << "the child could not lock the file";
    GuardResult r = Guard(file.parent_path(), 'T', "y\n");
    (void)!write(done[1], &c, 1);
    waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) {
        close(fd);
    }
    return r;
}

TEST(CheckOutputFile, FileLockedByAnotherProcessIsRefused) {
    ScratchFolder dir;
    const auto file = dir.Path / "T007.xl";
    WriteTextFile(file, "x");
    const GuardResult byFcntl = GuardWhileLocked(file, [](int fd) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        return fcntl(fd, F_SETLK, &lock) == 0;
    });
    EXPECT_TRUE(byFcntl.Stopped);
    EXPECT_EQ(byFcntl.Out, Locked + TryAgain);

    const GuardResult byFlock =
        GuardWhileLocked(file, [](int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; });
    EXPECT_TRUE(byFlock.Stopped);
    EXPECT_EQ(byFlock.Out, Locked + TryAgain);

    // A reader's shared lock is no reason to refuse.
    const GuardResult reader =
        GuardWhileLocked(file, [](int fd) { return flock(fd, LOCK_SH | LOCK_NB) == 0; });
    EXPECT_FALSE(reader.Stopped);
}

TEST(CheckOutputFile, OfficeLockFileOrAnUnwritableNameIsRefusedAsLocked) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / "T007.xl", "x");
    WriteTextFile(dir.Path / ".~lock.T007.xl#", ",user,host,01.01.2026 10:00,\n");
    const GuardResult office = Guard(dir.Path, 'T', "y\n");
    EXPECT_TRUE(office.Stopped);
    EXPECT_EQ(office.Out, Locked + TryAgain);
}

// The closing words follow the kind of the stop and the end of its words: a line of their own,
// after a sentence, or within it after a comma; a run that never waits shows the words alone.
TEST(RefusalText, ClosingWordsFollowTheKindAndTheEndOfTheWords) {
    const struct {
        StopKind Kind;
        std::string Words, Waiting, NotWaiting;
    } cases[] = {
        {StopKind::Escape, "\nCORRUPTED CONTROL FILE!\n",
         "\nCORRUPTED CONTROL FILE!\nPress ENTER for escape!\n", "\nCORRUPTED CONTROL FILE!\n"},
        {StopKind::Escape, "\nControl file is not available",
         "\nControl file is not available, press ENTER for escape!\n",
         "\nControl file is not available\n"},
        {StopKind::Escape, "Nothing to deliver.", "Nothing to deliver. Press ENTER for escape!\n",
         "Nothing to deliver.\n"},
        {StopKind::Acknowledge, "Too many intervals, the limit is 1440.\n",
         "Too many intervals, the limit is 1440.\nPress ENTER!\n",
         "Too many intervals, the limit is 1440.\n"},
        {StopKind::TryAgain, "File T007.xl exists and is read-only\n",
         "File T007.xl exists and is read-only\nPress ENTER for escape and try again!\n",
         "File T007.xl exists and is read-only\n"},
        {StopKind::TryAgain, "", "Press ENTER for escape and try again!\n", ""},
    };
    for (const auto& c : cases) {
        const Refusal refusal(c.Kind, c.Words);
        EXPECT_EQ(RefusalText(refusal, true), c.Waiting) << c.Words;
        EXPECT_EQ(RefusalText(refusal, false), c.NotWaiting) << c.Words;
    }
}

TEST(FailureReport, ElevenLinesWithTheCodeThenTheWait) {
    std::istringstream in("\nrest\n");
    std::ostringstream out, err;
    Console con{in, out, err};
    const Refusal report(StopKind::Escape, FailureReportWords(7));
    ShowRefusal(con, report);
    const std::string lines = "\nSorry, this program is not able to process some specific tasks,\n"
                              "especially when the ionization rate is very high and the number\n"
                              "of evolution steps in a minute is low.\n\n"
                              "You can help to develop the program mailing the failure info\n"
                              "and a copy of the control file to " +
                              std::string(MaintainerContact()) +
                              ".\n\n"
                              "The info is: Failure 7 in KQ20060912 revised KQ20110315.\n";
    EXPECT_EQ(out.str(), lines + "\nPress ENTER for escape!\n");
    std::string rest(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(rest, "rest\n");
    // A run that never waits ends the report with its info line.
    EXPECT_EQ(RefusalText(report, false), lines);
    EXPECT_FALSE(MaintainerContact().empty());
}

// The failure report's line on standard error: what the code means, in which phase, what to
// change, and where every code is told.
TEST(FailureHint, NamesTheFailureThePhaseAndTheDocumentation) {
    const std::pair<int, std::string> cases[] = {
        {1, "positive small ions overshot below zero"},
        {2, "negative cluster source"},
        {3, "a section of positive particles fell below -1000 cm-3 in the main evolution"},
        {5, "neutral particles"},
        {6, "in a drift step before the start"},
        {7, "negative small ions fell below -1000 cm-3"},
        {8, "positive small ions overshot"},
        {12, "neutral particles fell below -1000 cm-3 in the drift phase"},
    };
    for (const auto& [code, what] : cases) {
        const std::string hint = FailureHint(code);
        EXPECT_EQ(hint.rfind("quolantor: failure " + std::to_string(code) + ": ", 0), 0u) << hint;
        EXPECT_NE(hint.find(what), std::string::npos) << hint;
        EXPECT_NE(hint.find("steps_per_min, control line 2"), std::string::npos) << hint;
        EXPECT_NE(hint.find("docs/model.md, \"Failure codes\""), std::string::npos) << hint;
        EXPECT_EQ(hint.find('\n'), hint.size() - 1) << hint;
    }
    EXPECT_EQ(FailureHint(0), "");
    EXPECT_EQ(FailureHint(13), "");
}

} // namespace
} // namespace quolantor
