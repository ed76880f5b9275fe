// The built program on small fixture files with piped input: every stop of the run driver and
// the control input, byte for byte, with its exit status.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace quolantor {
namespace {

using test::Banner;
using test::ControlName;
using test::Prompt;
using test::TryAgain;

using test::ControlFileText;
using test::ReadTextFile;
using test::RunBinary;
using test::RunResult;
using test::ScratchFolder;
using test::WriteTextFile;

void MakeReadOnly(const std::filesystem::path& file) {
    // Written before the permission is cut down to reading, because afterwards an ordinary owner
    // could no longer write it. For the same reason a second call on the same file would fail for
    // him.
    WriteTextFile(file, "earlier results\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
}

// A checked stop: its words on standard output, no fault (what to fix may follow on standard
// error; the diagnostics' tests check it).
void ExpectStop(const RunResult& r, const std::string& out, const std::string& what) {
    // Checked by itself, so that a run that hangs, for instance on input it should not wait for,
    // is not mistaken for one that stops with a wrong status.
    EXPECT_FALSE(r.TimedOut) << what;
    EXPECT_EQ(r.ExitStatus, 1) << what;
    EXPECT_EQ(r.Out, out) << what;
    EXPECT_EQ(r.Err.find("fault"), std::string::npos) << what << ": " << r.Err;
}

// Runs the fixture control file, with overrides, from its own folder without arguments.
RunResult RunFixture(const std::map<int, std::string>& overrides, const std::string& input) {
    // The folder object lives until this function returns and its path is not handed out. A test
    // that looks at the files of a run has to make its own folder.
    ScratchFolder dir;
    WriteTextFile(dir.Path / ControlName, ControlFileText(overrides));
    return RunBinary({}, dir.Path, input);
}

TEST(DriverStops, ControlFileReading) {
    ScratchFolder dir;
    // The folder is still empty here. The steps below put a control file in it and then replace
    // it, so their order matters.
    ExpectStop(RunBinary({}, dir.Path, "\n"),
               Banner + "\nControl file is not available, press ENTER for escape!\n",
               "no control file");

    std::vector<std::string> lines = test::ControlFileLines();
    // The list holds the 98 value lines, so dropping one leaves the 97 of the case's name.
    lines.pop_back();
    WriteTextFile(dir.Path / ControlName, test::JoinControlFile(lines));
    ExpectStop(RunBinary({}, dir.Path, "\n"),
               Banner + "\nWrong number of control lines in the control file!\n"
                        "Press ENTER for escape!\n",
               "97 lines");

    // A byte-order mark at the start is no part of the text.
    WriteTextFile(dir.Path / ControlName, "\xEF\xBB\xBF" + ControlFileText({{61, "L"}}));
    const RunResult marked = RunBinary({}, dir.Path, "7\n\n");
    EXPECT_EQ(marked.ExitStatus, 0) << marked.Out << marked.Err;
    // Reaching the summary line proves that all lines were parsed. If the mark stayed in the text,
    // it would stand in front of the first line.
    EXPECT_EQ(marked.Out.rfind(Banner + Prompt + "\n120 time steps", 0), 0u) << marked.Out;
}

TEST(DriverStops, ParsingAndItsChecksInOrder) {
    struct Case {
        std::map<int, std::string> Overrides;
        std::string Words;
    };
    const Case cases[] = {
        {{{5, "1,5"}},
         "\nControl line 5 is defective:\n\"1,5 value of line 5:L5\"\nPress ENTER for escape!\n"},
        {{{26, "2"}, {27, "3"}, {61, "X"}},
         "Nadykto-Yu parameters do not fit the requirements\nPress ENTER!\n"},
        {{{61, "X"}, {55, "101"}}, "Nothing to deliver. Press ENTER for escape!\n"},
        {{{55, "101"}, {3, "0.5"}, {2, "0"}},
         "Too many size fractions, the limit is 100.\nPress ENTER!\n"},
        {{{3, "0.5"}, {2, "0"}},
         "Acceleration must be at least 1 in the control file!\nPress ENTER!\n"},
        {{{2, "0"}, {13, "0"}},
         "Control line 2 is out of range: there must be at least 1 evolution step a minute.\n"
         "Press ENTER!\n"},
        {{{58, "0"}},
         "Control line 58 is out of range: the recording interval must be at least 1 minute.\n"
         "Press ENTER!\n"},
        {{{1, "5"}},
         "Control line 1 is out of range: the duration is shorter than one recording "
         "interval.\nPress ENTER!\n"},
        {{{13, "0"}},
         "Control line 13 is out of range: the origin of the size grid must be a positive "
         "diameter.\nPress ENTER!\n"},
        {{{91, "0"}},
         "Control line 91 is out of range: the divisor of the column of line 71 cannot be 0.\n"
         "Press ENTER!\n"},
    };
    for (const Case& c : cases) {
        // The input offers 7, but no prompt is expected in the output: all these stops come before
        // the output number is asked for.
        ExpectStop(RunFixture(c.Overrides, "7\n\n"), Banner + c.Words, c.Words);
    }
}

TEST(DriverStops, TooManyIntervalsComesAfterTheNumberPrompt) {
    // The fixture records every 10 minutes, so 14410 minutes make 1441 intervals, one over the
    // limit. Unlike the stops above, this one appears after the prompt.
    ExpectStop(RunFixture({{1, "14410"}}, "7\n\n"),
               Banner + Prompt + "Too many intervals, the limit is 1440.\nPress ENTER!\n",
               "1441 intervals");
}

TEST(DriverStops, GrowthTableIsLoadedBeforeTheLinesAreParsed) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / ControlName, ControlFileText({{5, "x"}}));
    WriteTextFile(dir.Path / "quolantorgrowthtable.txt", "1 36\n10 36\n");
    ExpectStop(RunBinary({}, dir.Path, "\n"),
               Banner + "quolantorgrowthtable loaded\n\nControl line 5 is defective:\n"
                        "\"x value of line 5:L5\"\nPress ENTER for escape!\n",
               "loaded table, defective line");

    // Two rows of numbers were enough above; one row followed by empty lines is not.
    WriteTextFile(dir.Path / "quolantorgrowthtable.txt", "1 36\n\n\n");
    ExpectStop(RunBinary({}, dir.Path, "\n"),
               Banner + "\nquolantorgrowthtable too short (should be at least 4 lines)!\n"
                        "Press ENTER for escape!\n",
               "short table");

    // Enough rows, but a word in place of a number. This ends as a fault, not as a checked stop:
    // nothing after the banner on standard output, the file and its line on standard error.
    WriteTextFile(dir.Path / "quolantorgrowthtable.txt", "1 36\nten 36\n");
    const RunResult fault = RunBinary({}, dir.Path, "\n");
    EXPECT_EQ(fault.ExitStatus, 1);
    EXPECT_EQ(fault.Out, Banner);
    EXPECT_NE(fault.Err.find("quolantorgrowthtable.txt line 2: \"ten\" is not a number"),
              std::string::npos)
        << fault.Err;
}

TEST(DriverStops, NumberPromptAsksAgainAndEndsOnEndedOrWrongInput) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / ControlName, ControlFileText());
    // Makes number 5 end in a stop straight after it is accepted, so the prompt can be tested
    // without a computation.
    MakeReadOnly(dir.Path / "T005.xl");
    // 0, 1000 and -3 are refused and each brings a new prompt, four with the first. The empty line
    // before -3 is passed over without one. From "5 abc" the 5 is taken and the rest of the line
    // ignored.
    ExpectStop(RunBinary({}, dir.Path, "0\n1000\n\n-3\n5 abc\n\n"),
               Banner + Prompt + Prompt + Prompt + Prompt +
                   "\nFile T005.xl exists and is read-only\n" + TryAgain,
               "number prompt");

    // The first two inputs end without a number, the other two begin with something that is none:
    // "12abc" is not read as 12, unlike "5 abc" above. The number is not asked for again, so one
    // prompt is expected.
    for (const std::string input : {"", "\n\n", "abc\n", "12abc\n"}) {
        const RunResult r = RunBinary({}, dir.Path, input);
        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitStatus, 1) << input;
        EXPECT_EQ(r.Out, Banner + Prompt) << input;
        EXPECT_FALSE(r.Err.empty()) << input;
        // The first line break is the last character, so there is exactly one line. With empty
        // text both sides would be npos and agree, which is why emptiness is tested before.
        EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err; // one line
    }
}

// The files are examined one after another, and the first refusal ends the run. An empty line
// counts as consent, as do y and Y; only an input that has ended does not.
TEST(DriverStops, ResultFilesAreGuardedInTheOrderTLDP) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / ControlName, ControlFileText());
    WriteTextFile(dir.Path / "T007.xl", "t");
    WriteTextFile(dir.Path / "D007.xl", "d");
    // T and D can be overwritten, P cannot, and L is left out, so one set of files shows a
    // question, a silent pass and a refusal.
    MakeReadOnly(dir.Path / "P007.xl");
    // T is overwritten with consent, L does not exist, D is refused, P is never examined.
    ExpectStop(RunBinary({}, dir.Path, "7\ny\nn\n\n"),
               Banner + Prompt + "\nT007.xl exists, owerwrite (y/n)? " +
                   "\nD007.xl exists, owerwrite (y/n)? " + TryAgain,
               "refused D");
    // Consent alone changes nothing: T still holds its old text although y was answered, because D
    // was refused before any result was written.
    EXPECT_EQ(ReadTextFile(dir.Path / "T007.xl"), "t");
    EXPECT_EQ(ReadTextFile(dir.Path / "D007.xl"), "d");
    EXPECT_FALSE(std::filesystem::exists(dir.Path / "L007.txt"));

    // An ended input is no consent.
    ExpectStop(RunBinary({}, dir.Path, "7\n"),
               Banner + Prompt + "\nT007.xl exists, owerwrite (y/n)? " + TryAgain, "ended input");
    // Consent for T and D; the read-only P stops before any computation.
    ExpectStop(RunBinary({}, dir.Path, "7\n\nY\n\n"),
               Banner + Prompt + "\nT007.xl exists, owerwrite (y/n)? " +
                   "\nD007.xl exists, owerwrite (y/n)? " +
                   "\nFile P007.xl exists and is read-only\n" + TryAgain,
               "read-only P");
    // The lock is tested before the question about overwriting: T007.xl exists, yet no question
    // appears, and the y in the input does not help. The lock file counts by its name, even when
    // empty.
    WriteTextFile(dir.Path / ".~lock.T007.xl#", "");
    ExpectStop(RunBinary({}, dir.Path, "7\ny\n"),
               Banner + Prompt + "\nFile T007.xl is locked for editing by another program\n" +
                   TryAgain,
               "office lock file");
}

TEST(DriverStops, ArgumentPathsAreRelativeToTheStartingFolder) {
    ScratchFolder start;
    const auto sub = start.Path / "sub";
    std::filesystem::create_directory(sub);
    WriteTextFile(sub / ControlName, ControlFileText({{61, "L"}}));
    WriteTextFile(sub / "quolantorgrowthtable.txt", "1 36\n10 36\n");
    // Stops the run early and shows where results would go: the program can only meet this file if
    // it takes sub, not the starting folder, for its output.
    MakeReadOnly(sub / "L007.txt");
    // The same file with a slash, with a backslash and as a full path. The program repeats the
    // argument as typed, and the growth table beside the control file is found in each case.
    for (const std::string& arg :
         std::vector<std::string>{"sub/quolantorcontrol.txt", "sub\\quolantorcontrol.txt",
                                  (sub / ControlName).string()}) {
        ExpectStop(RunBinary({arg}, start.Path, "7\n\n"),
                   Banner + "Control file: " + arg + "\nquolantorgrowthtable loaded\n" + Prompt +
                       "\nFile L007.txt exists and is read-only\n" + TryAgain,
                   arg);
    }
    ExpectStop(RunBinary({""}, start.Path, "\n"),
               Banner + "\nWrong item was dragged, press ENTER for escape!\n", "empty argument");
    // A path that ends in a slash has no file name, so it is refused like the empty one, before
    // the "Control file:" line. The missing file below gets that line first.
    ExpectStop(RunBinary({"sub/"}, start.Path, "\n"),
               Banner + "\nWrong item was dragged, press ENTER for escape!\n", "a folder");
    ExpectStop(RunBinary({"missing/quolantorcontrol.txt"}, start.Path, "\n"),
               Banner + "Control file: missing/quolantorcontrol.txt\n" +
                   "\nControl file is not available, press ENTER for escape!\n",
               "missing file");
}

// The stages after the time dimensions belong to the coefficient setup, the evolution and the
// result files; this checks what the driver itself prints around them.
TEST(DriverRun, SummaryRulerAndClosingLines) {
    ScratchFolder dir;
    // A small d is accepted as well as a capital. The files are later named as L042 D042, in the
    // fixed order T, L, D, P and not as written here.
    WriteTextFile(dir.Path / ControlName, ControlFileText({{61, "dL"}}));
    const RunResult r = RunBinary({}, dir.Path, "42\n\n\n\n\n\n");
    ASSERT_FALSE(r.TimedOut);
    const std::string head = Banner + Prompt + "\n120 time steps and ";
    // Only the beginning is compared, since the number of size sections that follows is left open
    // here and matched by a pattern below.
    ASSERT_EQ(r.Out.substr(0, head.size()), head) << r.Out;
    // 6 intervals: a ruler of 7 marks under the summary line.
    const std::regex summary(
        R"(\n120 time steps and \d+ size sections up to +\d+\.\d\d nm\n_______\n)");
    EXPECT_TRUE(std::regex_search(r.Out, summary)) << r.Out;
    EXPECT_EQ(r.ExitStatus, 0) << r.Err;
    // The saved-files line on a line of its own, the time with two decimals, and the last
    // prompt without a line break.
    const std::regex closing(
        R"(\nFiles L042 D042 are successfully saved\.\nProcessing time \d+\.\d\d seconds\.\nPress ENTER for exit!$)");
    EXPECT_TRUE(std::regex_search(r.Out, closing)) << r.Out;
    EXPECT_TRUE(std::filesystem::exists(dir.Path / "L042.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path / "D042.xl"));
    // T was not asked for, so neither the closing line nor the folder may show it.
    EXPECT_FALSE(std::filesystem::exists(dir.Path / "T042.xl"));
    EXPECT_EQ(r.Err, "");
}

TEST(DriverRun, ResultsGoToTheFolderOfTheControlFileNamedByTheArgument) {
    ScratchFolder start;
    const auto sub = start.Path / "sub";
    std::filesystem::create_directory(sub);
    WriteTextFile(sub / ControlName, ControlFileText({{61, "L"}}));
    WriteTextFile(start.Path / ControlName, ControlFileText({{61, "X"}})); // must not be read
    const RunResult r = RunBinary({"sub/" + ControlName}, start.Path, "5\n\n\n\n\n");
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitStatus, 0) << r.Err;
    const std::string head = Banner + "Control file: sub/" + ControlName + "\n" + Prompt + "\n";
    EXPECT_EQ(r.Out.substr(0, head.size()), head);
    EXPECT_NE(r.Out.find("\nFiles L005 are successfully saved.\n"), std::string::npos) << r.Out;
    EXPECT_TRUE(std::filesystem::exists(sub / "L005.txt"));
    // Checked beside the file in sub, so that a result written to both folders would be noticed
    // too.
    EXPECT_FALSE(std::filesystem::exists(start.Path / "L005.txt"));
}

} // namespace
} // namespace quolantor
