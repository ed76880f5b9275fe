// The command line: what each option fills in, the usage errors, and runs of the real program
// with the options that answer the dialogue, silence it or only check the input.
#include "app/cli.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <sstream>
#include <unistd.h>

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

// Checks the command line at two levels. The parser tests hand word lists to ParseCommandLine in
// this process through Parse and look at the filled options, the exit status and the two output
// texts. The other tests start the real program in a scratch folder, feed it standard input, and
// compare its status, its output and the files it leaves. Several of them run the program more
// than once in one folder, so files saved by an earlier run are what a later run asks about, and
// the order of those runs matters.
struct Parsed {
    ParsedCommandLine Command;
    std::string Out, Err;
};

Parsed Parse(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    // The streams hold text only once the parse has returned, so Out and Err start empty and are
    // filled from them afterwards.
    Parsed p{ParseCommandLine(args, out, err), "", ""};
    p.Out = out.str();
    p.Err = err.str();
    return p;
}

TEST(CommandLine, EachOptionFillsItsField) {
    const Parsed none = Parse({});
    // An empty ExitStatus means that the parse found no reason to end and the run may go on; a
    // usage error puts a status there.
    EXPECT_FALSE(none.Command.ExitStatus);
    EXPECT_TRUE(none.Command.Options.Arguments.empty());
    EXPECT_FALSE(none.Command.Options.OutputNumber);
    EXPECT_EQ(none.Command.Options.Overwrite, OverwritePolicy::Ask);
    EXPECT_FALSE(none.Command.Options.Batch || none.Command.Options.Quiet ||
                 none.Command.Options.CheckOnly);
    EXPECT_EQ(none.Command.Options.Threads, 0);

    const Parsed all =
        Parse({"-n", "7", "-y", "--batch", "-q", "--threads", "3", "runs/c.txt", "--check"});
    // Stops the test here on a usage error, since the fields checked below would then say nothing
    // about the options.
    ASSERT_FALSE(all.Command.ExitStatus) << all.Err;
    const RunOptions& o = all.Command.Options;
    EXPECT_EQ(o.Arguments, std::vector<std::string>{"runs/c.txt"});
    EXPECT_EQ(o.OutputNumber, 7);
    EXPECT_EQ(o.Overwrite, OverwritePolicy::Yes);
    EXPECT_TRUE(o.Batch && o.Quiet && o.CheckOnly);
    EXPECT_EQ(o.Threads, 3);
    EXPECT_EQ(all.Out + all.Err, "");

    struct Case {
        std::vector<std::string> Args;
        int Number;
        OverwritePolicy Overwrite;
        std::string File;
    };
    // The same options in their other spellings: a value joined by "=" or directly to the short
    // letter, short letters in one word ("-yn" is -y and then -n, which takes the next word), and
    // "--", after which "-odd name.txt" is a file name despite its dash. "007" is read as the
    // decimal number 7.
    const Case forms[] = {
        {{"--number=999", "--no-overwrite"}, 999, OverwritePolicy::No, ""},
        {{"-n1", "--overwrite"}, 1, OverwritePolicy::Yes, ""},
        {{"--number", "007", "--", "-odd name.txt"}, 7, OverwritePolicy::Ask, "-odd name.txt"},
        {{"-yn", "12", ""}, 12, OverwritePolicy::Yes, ""}, // an empty name is the driver's
    };
    for (const Case& c : forms) {
        const Parsed p = Parse(c.Args);
        ASSERT_FALSE(p.Command.ExitStatus) << c.Args[0] << ": " << p.Err;
        EXPECT_EQ(p.Command.Options.OutputNumber, c.Number) << c.Args[0];
        EXPECT_EQ(p.Command.Options.Overwrite, c.Overwrite) << c.Args[0];
        // Relies on how the rows are built: a row with a file name has more than two words, a row
        // without one has exactly two. {"-n1", "--overwrite"} gives 0 arguments; {"-yn", "12", ""}
        // gives 1, because an empty name still counts as an argument. A new row has to keep to
        // this or the expectation fails.
        EXPECT_EQ(p.Command.Options.Arguments.size(), c.Args.size() > 2 ? 1u : 0u) << c.Args[0];
        // Keeps element 0 from being read when there is no file name, also when the size check
        // above has failed without ending the test.
        if (!p.Command.Options.Arguments.empty()) {
            EXPECT_EQ(p.Command.Options.Arguments[0], c.File) << c.Args[0];
        }
    }
}

TEST(CommandLine, TheCommandLineIsKeptAsAShellWouldTakeItBack) {
    const Parsed p = Parse({"-n", "7", "my runs/it's.txt"});
    // A word of plain characters stays bare. One with a space or a quote is put in single quotes,
    // and since a quote cannot stand inside those, it becomes '\'': close, an escaped quote, open
    // again.
    EXPECT_EQ(p.Command.Options.CommandLine, R"(quolantor -n 7 'my runs/it'\''s.txt')");
}

TEST(CommandLine, UsageErrorsTellWhatIsWrongAndTheUsageOnStandardError) {
    struct Case {
        std::vector<std::string> Args;
        std::string Says;
    };
    // The number rows lie just outside the range 1..999, at 0 and 1000, or are not whole. Threads
    // begin at 0, so there -1 is the first value refused. Where -n has no value or comes twice,
    // the message is expected to use the long name --number although the short one was typed.
    // After "--" even --frob is a file name, hence the second control file in the last row.
    const Case cases[] = {
        {{"--frob"}, "unknown option --frob"},
        {{"a.txt", "-x"}, "unknown option -x"},
        {{"a.txt", "b.txt"}, "more than one control file: a.txt and b.txt"},
        {{"-n"}, "--number"},
        {{"-n", "0"}, "\"0\" is not a whole number 1..999"},
        {{"-n", "1000"}, "\"1000\" is not a whole number 1..999"},
        {{"-n", "7.5"}, "\"7.5\" is not a whole number 1..999"},
        {{"-n", "5", "-n", "6"}, "--number"},
        {{"--threads", "-1"}, "\"-1\" is not a whole number 0..1024"},
        {{"--threads", "many"}, "\"many\" is not a whole number 0..1024"},
        {{"-y", "--no-overwrite"}, "--overwrite excludes --no-overwrite"},
        {{"--batch"}, "--batch needs --number"},
        {{"--", "a.txt", "--frob"}, "more than one control file: a.txt and --frob"},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.Args);
        EXPECT_EQ(p.Command.ExitStatus, ExitUsageError) << c.Says;
        EXPECT_EQ(p.Out, "") << c.Says;
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the text begins with the prefix. The other tests use rfind in the same way.
        EXPECT_EQ(p.Err.rfind("quolantor: ", 0), 0u) << p.Err;
        EXPECT_NE(p.Err.find(c.Says), std::string::npos) << p.Err;
        // The line breaks on both sides require the usage to stand on a line of its own, apart
        // from the message.
        EXPECT_NE(p.Err.find("\n" + std::string(UsageLine) + "\n"), std::string::npos) << p.Err;
    }
    // --check asks no number, so a batch check needs none.
    EXPECT_FALSE(Parse({"--batch", "--check"}).Command.ExitStatus);
}

TEST(CommandLine, UsageErrorOfTheProgramExitsTwoBeforeAnyDialogue) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / ControlName, ControlFileText());
    // The input would answer the number prompt and the final ENTER if the dialogue were to begin;
    // the empty standard output below shows that it does not.
    const RunResult r = RunBinary({ControlName, "other.txt"}, dir.Path, "7\n\n");
    EXPECT_EQ(r.ExitStatus, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("more than one control file"), std::string::npos) << r.Err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path / ".") ||
                !std::filesystem::exists(dir.Path / "T007.xl"));
}

TEST(CommandLine, HelpListsEveryOptionAndTheExitStatuses) {
    ScratchFolder dir;
    for (const std::string flag : {"--help", "-h"}) {
        const RunResult r = RunBinary({flag}, dir.Path, "");
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(r.Out.rfind(std::string(UsageLine) + "\n", 0), 0u) << r.Out;
        for (const char* option :
             {"-h,--help", "--version", "-n,--number N", "-y,--overwrite", "--no-overwrite",
              "--batch", "-q,--quiet", "--check", "--threads N", "--parameters", "CONTROL_FILE"}) {
            EXPECT_NE(r.Out.find(option), std::string::npos) << option;
        }
        // [^]* matches any characters, line breaks included, so a description may take several
        // lines, while the statuses still have to come in the order 0, 1, 2 right after the
        // heading.
        const std::regex statuses("Exit status:\n  0  [^]*\n  1  [^]*\n  2  ");
        EXPECT_TRUE(std::regex_search(r.Out, statuses)) << r.Out;
    }
}

TEST(CommandLine, VersionIsTheProjectVersionAndTheModelVersion) {
    // The expected version is read from the build file, so raising the project version needs no
    // change here; the model line, in contrast, is spelled out below and has to be changed with
    // the program.
    const std::string cmake =
        ReadTextFile(std::filesystem::path(test::SourceDir) / "CMakeLists.txt");
    std::smatch m;
    // The match refers into the text of cmake, which must therefore stay alive and unchanged until
    // m[1] is used below.
    ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(Quolantor VERSION ([0-9.]+))")));
    ScratchFolder dir;
    const RunResult r = RunBinary({"--version"}, dir.Path, "");
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Out, "quolantor " + m[1].str() + "\nmodel KQ20060912 revised KQ20110315\n");
    EXPECT_EQ(r.Err, "");
}

// --parameters lists the control lines and ends, whatever else the command line holds.
TEST(CommandLine, ParametersPrintTheTableOfTheControlLines) {
    ScratchFolder dir;
    // --batch without --number is a usage error by itself; status 0 here shows that --parameters
    // comes before that check.
    const RunResult r = RunBinary({"--parameters", "--batch"}, dir.Path, "");
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out.rfind("line\tkey\tkind\tunit\tdescription\n1\tduration_min\tinteger\tmin\t", 0),
              0u)
        << r.Out;
    EXPECT_NE(r.Out.find("\n14\tsource_positive\tpair\tcm-3 s-1\t"), std::string::npos);
    // The heading line is among the 99, so a control line added to the table or taken from it
    // changes this count.
    EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 99);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path));
}

// A fixture run in its own folder; the fixture has all four result files.
struct Folder {
    ScratchFolder Dir;
    // Each override replaces the fixture's value at that number of the control file: {61, "L"}
    // gives a run whose result file is L<N>.txt, and {5, "1,5"} one that is stopped for its input.
    explicit Folder(const std::map<int, std::string>& overrides = {}) {
        WriteTextFile(Dir.Path / ControlName, ControlFileText(overrides));
    }
    RunResult Run(const std::vector<std::string>& args, const std::string& input = "") const {
        return RunBinary(args, Dir.Path, input);
    }
    bool Has(const std::string& name) const { return std::filesystem::exists(Dir.Path / name); }
};

TEST(CommandLine, BatchRunWithClosedInputAnswersFromOptionsAndNeverWaits) {
    Folder f;
    const RunResult r = f.Run({"--batch", "-n", "7"});
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitStatus, 0) << r.Err;
    // The number from the option is shown after the prompt as though it had been typed, so the
    // output reads like a dialogue.
    EXPECT_EQ(r.Out.rfind(Banner + Prompt + "7\n\n120 time steps and ", 0), 0u) << r.Out;
    EXPECT_NE(r.Out.find("\nFiles T007 L007 D007 P007 are successfully saved.\n"),
              std::string::npos);
    EXPECT_EQ(r.Out.find("Press ENTER"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Err, "");
    for (const char* name : {"T007.xl", "L007.txt", "D007.xl", "P007.xl"}) {
        EXPECT_TRUE(f.Has(name)) << name;
    }

    // The files now exist: a batch run that would have to ask stops instead, and the "y" on
    // its standard input is not read as the answer. A run that never waits asks for no ENTER.
    WriteTextFile(f.Dir.Path / "T007.xl", "earlier");
    const RunResult asked = f.Run({"--batch", "-n", "7"}, "y\ny\ny\ny\n");
    EXPECT_EQ(asked.ExitStatus, 1);
    EXPECT_EQ(asked.Out, Banner + Prompt +
                             "7\n\nFile T007.xl exists, and a batch run asks no "
                             "question\n");
    EXPECT_NE(asked.Err.find("--overwrite"), std::string::npos) << asked.Err;
    EXPECT_EQ(ReadTextFile(f.Dir.Path / "T007.xl"), "earlier");
}

// Standard input that never ends: a pipe whose writing end stays open, so that any read
// waits until the run is killed.
void NeverEndingInput() {
    // The writing end is left open on purpose. The program started afterwards inherits it and so
    // holds its own input open: a read finds neither data nor an end. Closing ends[1] here would
    // turn the pipe into an input that ends at once.
    int ends[2];
    if (pipe(ends) == 0) {
        dup2(ends[0], 0);
    }
}

// As a shell's </dev/null.
void ClosedInput() {
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
        dup2(null, 0);
    }
}

TEST(CommandLine, BatchAndCheckRunsNeverReadStandardInput) {
    Folder good({{61, "L"}});
    Folder bad({{5, "1,5"}});
    struct Case {
        // A reference, so that rows naming the same folder see the files that earlier rows have
        // left there.
        const Folder& Where;
        std::vector<std::string> Args;
        int Status;
    };
    // The order of the rows matters: the first saves L007.txt, which makes the second stop. Each
    // row runs twice, once for each input, and has to give the same status both times; the first
    // can because its -y settles the question that its own file raises the second time.
    const Case cases[] = {
        {good, {"--batch", "-n", "7", "-y"}, 0},
        {good, {"--batch", "-n", "7"}, 1}, // L007.txt now exists: a question, so a stop
        {bad, {"--batch", "-n", "7"}, 1},
        {good, {"--check"}, 0},
        {bad, {"--check"}, 1},
    };
    for (const Case& c : cases) {
        for (const auto& input :
             {std::function<void()>(NeverEndingInput), std::function<void()>(ClosedInput)}) {
            // A run that reads its input would hang on the open pipe and show up as TimedOut; on
            // the closed input it would meet the end of the file instead and might change its
            // status.
            const RunResult r = RunBinary(c.Args, c.Where.Dir.Path, "", 30, input);
            EXPECT_FALSE(r.TimedOut) << c.Args.front() << " " << c.Args.back();
            EXPECT_EQ(r.ExitStatus, c.Status) << r.Out << r.Err;
        }
    }
}

TEST(CommandLine, OverwriteOptionsAnswerEveryQuestionAndShowTheAnswer) {
    Folder f({{61, "TL"}});
    WriteTextFile(f.Dir.Path / "T003.xl", "t");
    WriteTextFile(f.Dir.Path / "L003.txt", "l");
    // The input says "y" while the option says no, so the "n" in the output and the untouched
    // files prove that the option gave the answer. The first refusal ends the run: L003.txt is
    // never asked about.
    const RunResult refused = f.Run({"--no-overwrite", "-n", "3"}, "y\n\n");
    EXPECT_EQ(refused.ExitStatus, 1);
    EXPECT_EQ(refused.Out,
              Banner + Prompt + "3\n\nT003.xl exists, owerwrite (y/n)? n\n" + TryAgain);
    EXPECT_EQ(ReadTextFile(f.Dir.Path / "T003.xl"), "t");
    EXPECT_EQ(ReadTextFile(f.Dir.Path / "L003.txt"), "l");

    // The input now contradicts the option the other way round. Both files exist, so both
    // questions appear, each with its own "y".
    const RunResult replaced = f.Run({"-y", "-n", "3", "--batch"}, "n\nn\n");
    EXPECT_EQ(replaced.ExitStatus, 0) << replaced.Err;
    EXPECT_EQ(replaced.Out.rfind(Banner + Prompt + "3\n\nT003.xl exists, owerwrite (y/n)? y\n" +
                                     "\nL003.txt exists, owerwrite (y/n)? y\n\n120 time steps",
                                 0),
              0u)
        << replaced.Out;
    EXPECT_NE(ReadTextFile(f.Dir.Path / "T003.xl"), "t");
    EXPECT_NE(ReadTextFile(f.Dir.Path / "L003.txt"), "l");

    // A read-only file stays refused whatever the answer.
    std::filesystem::permissions(f.Dir.Path / "L003.txt", std::filesystem::perms::owner_read);
    const RunResult readOnly = f.Run({"-y", "-n", "3", "--batch"});
    EXPECT_EQ(readOnly.ExitStatus, 1);
    EXPECT_TRUE(readOnly.Out.ends_with("\nFile L003.txt exists and is read-only\n"))
        << readOnly.Out;
}

TEST(CommandLine, NumberOptionAloneStillAsksAndWaitsOnTheConsole) {
    Folder f({{61, "L"}});
    WriteTextFile(f.Dir.Path / "L042.txt", "l");
    // The "y" answers the question about L042.txt and the empty line is the final ENTER. A typed
    // answer is not repeated in the output, unlike the number given by the option, so only a line
    // break follows the question.
    const RunResult r = f.Run({"--number", "42"}, "y\n\n");
    EXPECT_EQ(r.ExitStatus, 0) << r.Err;
    EXPECT_EQ(r.Out.rfind(Banner + Prompt + "42\n\nL042.txt exists, owerwrite (y/n)? \n", 0), 0u)
        << r.Out;
    // 21 is the length of the expected text, so the output must end with it.
    EXPECT_EQ(r.Out.substr(r.Out.size() - 21), "Press ENTER for exit!");
}

TEST(CommandLine, QuietKeepsOnlyStopsFaultsAndQuestions) {
    Folder f({{61, "L"}});
    // Saves L005.txt, which the next run in this folder needs in order to have something to ask
    // about.
    const RunResult silent = f.Run({"-q", "--batch", "-n", "5"});
    EXPECT_EQ(silent.ExitStatus, 0) << silent.Err;
    EXPECT_EQ(silent.Out, "");
    EXPECT_TRUE(f.Has("L005.txt"));

    // Asked on the console: the question and the final wait stay.
    const RunResult asked = f.Run({"-q", "-n", "5"}, "y\n\n");
    EXPECT_EQ(asked.ExitStatus, 0) << asked.Err;
    EXPECT_EQ(asked.Out, "\nL005.txt exists, owerwrite (y/n)? Press ENTER for exit!");

    Folder bad({{3, "0.5"}});
    // Quiet drops the banner and the prompt, but the reason for a stop stays on standard output.
    const RunResult stopped = bad.Run({"-q", "--batch", "-n", "5"});
    EXPECT_EQ(stopped.ExitStatus, 1);
    EXPECT_EQ(stopped.Out, "Acceleration must be at least 1 in the control file!\n");
    // Without -n the number must still be asked for, so the prompt appears even when quiet. The
    // unusable answer is a fault, told on standard error rather than on standard output.
    const RunResult fault = f.Run({"-q"}, "abc\n");
    EXPECT_EQ(fault.ExitStatus, 1);
    EXPECT_EQ(fault.Out, Prompt);
    EXPECT_NE(fault.Err.find("\"abc\""), std::string::npos);
}

TEST(CommandLine, CheckSizesTheRunWritesNothingAndNeverWaits) {
    Folder f;
    WriteTextFile(f.Dir.Path / "T001.xl", "t"); // no question: no number, no file is examined
    const RunResult r = f.Run({"--check"}, "1\n\n");
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitStatus, 0) << r.Err;
    // The section count, the largest size and the table memory are matched by pattern only, so a
    // change of the model's figures does not break the test. The pattern has to match the whole
    // output, so a prompt for the number or for ENTER would fail it.
    const std::regex summary("Quolantor [^\n]*\n\n120 time steps and \\d+ size sections up to +"
                             "\\d+\\.\\d\\d nm\nEstimate: about [^\n]* section-steps, \\d+ MB "
                             "of tables, less than a minute\n");
    EXPECT_TRUE(std::regex_match(r.Out, summary)) << r.Out;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(f.Dir.Path)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left.size(), 2u); // the control file and T001.xl

    // The summary is what the run itself shows.
    const RunResult run = f.Run({"-n", "9", "--batch"});
    // Cuts out the text between the banner and the estimate. The banner is left off because a run
    // puts its number prompt between the two, so that they are not adjacent there; substr takes a
    // length, hence the subtraction.
    const std::string shown = r.Out.substr(Banner.size(), r.Out.find("Estimate") - Banner.size());
    EXPECT_NE(run.Out.find(shown), std::string::npos) << run.Out;

    EXPECT_EQ(f.Run({"--check", "-q"}).Out, "");

    // A run that would not start: its stop, status 1, no wait for ENTER.
    Folder bad({{1, "14410"}}); // the interval limit comes after the number in a run
    const RunResult refused = bad.Run({"--check"});
    EXPECT_EQ(refused.ExitStatus, 1);
    EXPECT_EQ(refused.Out, Banner + "Too many intervals, the limit is 1440.\n");

    // A folder that takes no new files stops a run before any computation, and so the check.
    // The permission bits bind root only when it runs as another user.
    Folder locked({{61, "L"}});
    namespace fs = std::filesystem;
    // No one gets write permission. The rights of others to read and enter are needed when the
    // test runs as root, because the program then runs as a different user, who still has to reach
    // the control file.
    fs::permissions(locked.Dir.Path, fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    const RunResult full = RunBinary({"--check"}, locked.Dir.Path, "", 30, [] {
        // The group has to be changed first: once the user is no longer root, the process may not
        // change its group. Status 125 tells the test that the program was never started, so it
        // must stay distinct from the statuses the program itself returns.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(125);
        }
        if (access(test::BinaryPath.c_str(), X_OK) != 0) {
            _exit(125); // the build lies in a folder that user cannot reach
        }
    });
    // Restored before the skip below can leave the test, so that the folder's contents can be
    // deleted again whatever the outcome.
    fs::permissions(locked.Dir.Path, fs::perms::owner_all);
    if (full.ExitStatus == 125) {
        GTEST_SKIP() << "no unprivileged user that can run the program";
    }
    EXPECT_EQ(full.ExitStatus, 1) << full.Err;
    EXPECT_EQ(full.Out,
              Banner + "\nFolder " + locked.Dir.Path.string() + " does not accept new files\n");
}

TEST(CommandLine, ThreadsAreAcceptedForTheComputation) {
    Folder f({{61, "D"}});
    // The two runs take different numbers, so the second finds no D file of its own name and has
    // nothing to ask, which would stop a batch run.
    const RunResult serial = f.Run({"--threads", "1", "--batch", "-n", "1"});
    const RunResult automatic = f.Run({"--threads", "0", "--batch", "-n", "2"});
    EXPECT_EQ(serial.ExitStatus, 0) << serial.Err;
    EXPECT_EQ(automatic.ExitStatus, 0) << automatic.Err;
    // Compares the files byte for byte: the thread count may change the speed but not a digit of
    // the result.
    EXPECT_EQ(ReadTextFile(f.Dir.Path / "D001.xl"), ReadTextFile(f.Dir.Path / "D002.xl"));
}

} // namespace
} // namespace quolantor
