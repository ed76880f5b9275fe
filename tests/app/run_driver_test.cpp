/*
 * Drives the start of a run with string streams in place of a terminal: the question for an output
 * number, the choice of the control file from the arguments, and a run up to its exit status. A
 * case feeds its answers as input text and compares the printed text with exact strings. The
 * single steps report trouble by throwing Fault or Refusal, while RunQuolantor is expected to turn
 * both into messages and status 1.
 */
#include "app/run_driver.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quolantor {
namespace {

// Con works on the three streams of the same object, so they are declared before it: they are
// built first and destroyed last.
struct StringConsole {
    explicit StringConsole(const std::string& input) : In(input) {}
    std::istringstream In;
    std::ostringstream Out;
    std::ostringstream Err;
    Console Con{In, Out, Err};
};

TEST(AskOutputNumber, AsksAgainOutsideOneTo999) {
    const std::string prompt = "Please write number 1..999 for output files: ";
    struct Case {
        const char* Input;
        int Number;
        int Prompts;
    };
    // A number out of range is asked for again: 0, -5 and 1000 cost one prompt apiece and 999 is
    // taken at the fourth. 99999999999 counts as out of range too, not as a fault.
    const Case cases[] = {
        {"7\n", 7, 1},
        {"0\n-5\n1000\n999\n", 999, 4},
        {"\n  \n\t12 abc\n", 12, 1}, // blank answers keep waiting; the rest of the line is ignored
        {"99999999999\n+5\n", 5, 2},
        {"1\r\n", 1, 1},
    };
    for (const Case& c : cases) {
        StringConsole s(c.Input);
        EXPECT_EQ(AskOutputNumber(s.Con), c.Number) << c.Input;
        std::string prompts;
        for (int i = 0; i < c.Prompts; ++i) {
            prompts += prompt;
        }
        EXPECT_EQ(s.Out.str(), prompts) << c.Input;
    }
}

TEST(AskOutputNumber, AWordThatIsNoIntegerOrAnEndedInputIsAFault) {
    // "12abc" is a fault although "12 abc" above reads as 12. "0" is a proper integer, so the
    // question comes again, and only then does the ended input cause the fault.
    for (const char* input : {"abc\n", "12abc\n", "1.5\n", "", "\n\n", "0\n"}) {
        StringConsole s(input);
        EXPECT_THROW(AskOutputNumber(s.Con), Fault) << input;
    }
}

TEST(ChooseControlFile, PathsAreTakenRelativeToTheStartingFolder) {
    const std::filesystem::path start = "/data/runs";
    struct Case {
        std::vector<std::string> Args;
        std::filesystem::path File;
        std::string Out;
    };
    // The message repeats the argument as typed, while in the path a backslash separates folders
    // like a slash. An absolute argument replaces the starting folder.
    const Case cases[] = {
        {{}, "/data/runs/quolantorcontrol.txt", ""},
        {{"c.txt"}, "/data/runs/c.txt", "Control file: c.txt\n"},
        {{"sub/c.txt", "ignored"}, "/data/runs/sub/c.txt", "Control file: sub/c.txt\n"},
        {{"sub\\c.txt"}, "/data/runs/sub/c.txt", "Control file: sub\\c.txt\n"},
        {{"/elsewhere/c.txt"}, "/elsewhere/c.txt", "Control file: /elsewhere/c.txt\n"},
    };
    for (const Case& c : cases) {
        StringConsole s("");
        EXPECT_EQ(ChooseControlFile(s.Con, c.Args, start), c.File);
        EXPECT_EQ(s.Out.str(), c.Out);
    }
    for (const std::string bad : {"", "sub/", "sub\\", "/", ".", "sub/.."}) {
        StringConsole s("\n");
        try {
            ChooseControlFile(s.Con, {bad}, start);
            ADD_FAILURE() << bad;
        } catch (const Refusal& refusal) {
            EXPECT_EQ(RefusalText(refusal, true),
                      "\nWrong item was dragged, press ENTER for escape!\n")
                << bad;
        }
        // The refusal comes before the "Control file:" line is printed.
        EXPECT_EQ(s.Out.str(), "") << bad;
    }
}

TEST(RunQuolantor, StopsAndFaultsBecomeExitStatusOne) {
    test::ScratchFolder dir;
    const std::string control = (dir.Path / "quolantorcontrol.txt").string();
    test::WriteTextFile(control, test::ControlFileText({{3, "0.5"}}));
    RunOptions options;
    options.Arguments = {control};
    // The line break answers "Press ENTER!"; the stop itself comes from the acceleration 0.5.
    StringConsole stopped("\n");
    EXPECT_EQ(RunQuolantor(options, stopped.Con), 1);
    EXPECT_EQ(stopped.Out.str(),
              "Quolantor KQ20060912 revised KQ20110315\nControl file: " + control +
                  "\nAcceleration must be at least 1 in the control file!\n"
                  "Press ENTER!\n");
    // The fixture's heading line comes before the value lines.
    EXPECT_EQ(stopped.Err.str(), control + ":4: control line 3 is line 4 of the file\n");

    test::WriteTextFile(control, test::ControlFileText());
    // With the fixture's own values the control file passes, so the run gets as far as reading a
    // number and meets "x7".
    StringConsole fault("x7\n");
    EXPECT_EQ(RunQuolantor(options, fault.Con), 1);
    EXPECT_NE(fault.Err.str().find("\"x7\""), std::string::npos) << fault.Err.str();
    EXPECT_EQ(fault.Err.str().back(), '\n');
    EXPECT_EQ(fault.Err.str().find('\n'), fault.Err.str().size() - 1); // one line
}

} // namespace
} // namespace quolantor
