// The input contract as a user meets it through the built program: values the model computes
// run (with a warning where they are outside the physical range), inputs that cannot serve are
// refused before any computation, and the result files come as a whole set or not at all.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace quolantor {
namespace {

using test::Banner;
using test::ControlName;

using test::ControlFileText;
using test::ReadTextFile;
using test::RunBinary;
using test::RunResult;
using test::ScratchFolder;
using test::WriteTextFile;

namespace fs = std::filesystem;

const std::string Letters = "TLDP";

std::string NameOf(char letter, const std::string& number) {
    return std::string(1, letter) + number + (letter == 'L' ? ".txt" : ".xl");
}

int LineCount(const std::string& text) {
    int lines = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;
         at = text.find("\r\n", at + 2)) {
        ++lines;
    }
    return lines;
}

// What is wrong with the result set of a finished run in folder, or "" when every file is
// complete (every line ended, the line count of its layout) and holds only finite numbers.
std::string ResultSetProblems(const fs::path& folder, const std::string& number, int intervals,
                              int fractions) {
    const int expected[] = {intervals + 2, 1, fractions + 1, intervals / 4 + intervals + 2};
    std::ostringstream problems;
    for (int i = 0; i < 4; ++i) {
        const std::string name = NameOf(Letters[static_cast<std::size_t>(i)], number);
        const std::string text = ReadTextFile(folder / name);
        if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) {
            problems << name << " does not end with a line end; ";
        }
        if (LineCount(text) != expected[i]) {
            problems << name << " has " << LineCount(text) << " lines, not " << expected[i] << "; ";
        }
        for (const char* bad : {"nan", "NaN", "inf", "E+308"}) {
            if (text.find(bad) != std::string::npos) {
                problems << name << " holds " << bad << "; ";
            }
        }
    }
    return problems.str();
}

// The clean-air event: no background aerosol at all. The model's diameter profile has its
// own floor, the concentration is 0, so the run has no background sink; nothing is said.
TEST(InputContract, TheCleanAirEventRuns) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / ControlName,
                  ControlFileText({{40, "0"},
                                   {41, "0"},
                                   {42, "0"},
                                   {43, "0"},
                                   {44, "0"},
                                   {45, "0"},
                                   {84, "14"}, // charge per background particle: a label
                                   {98, "none"}}));
    const RunResult r = RunBinary({}, dir.Path, "7\n\n");
    EXPECT_EQ(r.ExitStatus, 0) << r.Out;
    EXPECT_EQ(r.Err, "");
    EXPECT_NE(r.Out.find("Files T007 L007 D007 P007 are successfully saved."), std::string::npos);
    EXPECT_EQ(ResultSetProblems(dir.Path, "007", 6, 10), "");
    // The background columns: no charge per particle (the label), no sink.
    const std::string t = ReadTextFile(dir.Path / "T007.xl");
    std::istringstream rows(t);
    std::string header;
    std::getline(rows, header);
    EXPECT_NE(header.find("\tL84"), std::string::npos);
    std::string row;
    std::getline(rows, row);
    EXPECT_NE(row.find("\tnone"), std::string::npos) << row;
}

// Values outside the physical range that the model computes: each case runs to its result
// files and says so in one line per value on standard error.
TEST(InputContract, ValuesTheModelComputesRunWithAWarning) {
    struct Case {
        std::map<int, std::string> Overrides;
        std::vector<int> WarnedLines;
    };
    const Case cases[] = {
        {{{6, "-1/2"}}, {6}},
        {{{14, "-0.01"}}, {14}},
        {{{17, "-1"}}, {17}},
        {{{23, "-0.05"}}, {23}},
        {{{35, "-1"}, {39, "-1"}}, {35, 39}},
        {{{39, "0"}}, {}}, // exponent 0: vapour 2 never condenses, nothing to warn of
        {{{11, "-1e-8"}}, {11}},
        {{{95, "0.8"}}, {95}},
        {{{40, "-100"}, {43, "-10"}}, {40, 43}},
        {{{53, "3"}, {54, "3"}}, {54}},
        {{{59, "-60"}}, {59}},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        WriteTextFile(dir.Path / ControlName, ControlFileText(c.Overrides));
        const RunResult r = RunBinary({}, dir.Path, "7\n\n");
        const std::string what = "case of line " + std::to_string(c.Overrides.begin()->first);
        EXPECT_EQ(r.ExitStatus, 0) << what << "\n" << r.Out << r.Err;
        EXPECT_EQ(ResultSetProblems(dir.Path, "007", 6, 10), "") << what;
        std::string warnings;
        for (int line : c.WarnedLines) {
            warnings += "Control line " + std::to_string(line) + " is outside the physical range";
        }
        std::string seen;
        std::istringstream err(r.Err);
        for (std::string line; std::getline(err, line);) {
            seen += line.substr(0, line.find(':'));
        }
        EXPECT_EQ(seen, warnings) << what << "\n" << r.Err;
    }
}

// Inputs that are no regular files: each ends at once with its message, no file is written.
TEST(InputContract, PipesDevicesAndDanglingNamesEndTheRunAtOnce) {
    {
        ScratchFolder dir;
        ASSERT_EQ(mkfifo((dir.Path / ControlName).c_str(), 0600), 0);
        const RunResult r = RunBinary({}, dir.Path, "\n", 20);
        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_EQ(r.Out, Banner + "\nControl file " + (dir.Path / ControlName).string() +
                             " is a named pipe, not a regular file, press ENTER for escape!\n");
    }
    {
        ScratchFolder dir;
        WriteTextFile(dir.Path / ControlName, ControlFileText());
        fs::create_symlink("/dev/zero", dir.Path / "quolantorgrowthtable.txt");
        const RunResult r = RunBinary({}, dir.Path, "7\n\n", 20);
        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_EQ(r.Out, Banner + "\n" + (dir.Path / "quolantorgrowthtable.txt").string() +
                             " is a device, not a regular file!\nPress ENTER for escape!\n");
        EXPECT_FALSE(fs::exists(dir.Path / "T007.xl"));
    }
    {
        // A link left behind after its table was moved away: the run must not use the vapour
        // models in its place.
        ScratchFolder dir;
        WriteTextFile(dir.Path / ControlName, ControlFileText());
        fs::create_symlink(dir.Path / "moved-away.txt", dir.Path / "quolantorgrowthtable.txt");
        const RunResult r = RunBinary({}, dir.Path, "7\n\n", 20);
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_EQ(r.Out, Banner);
        EXPECT_EQ(r.Err, "Quolantor fault: " + (dir.Path / "quolantorgrowthtable.txt").string() +
                             " cannot be read: a symbolic link to nothing\n");
        EXPECT_FALSE(fs::exists(dir.Path / "T007.xl"));
    }
}

// A folder under a result name is refused before the run is computed.
TEST(InputContract, AFolderInPlaceOfAResultFileIsRefusedBeforeTheRun) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / ControlName, ControlFileText());
    fs::create_directory(dir.Path / "D007.xl");
    const RunResult r = RunBinary({}, dir.Path, "7\n\n");
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_EQ(r.Out, Banner + "Please write number 1..999 for output files: \nFile D007.xl exists "
                              "and is a directory, not a result file\nPress ENTER for escape "
                              "and try again!\n");
}

std::map<std::string, std::string> FolderContents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        contents[entry.path().filename().string()] = ReadTextFile(entry.path());
    }
    return contents;
}

// Whether a temporary of a result set lies in folder ("T007.xl.<pid>.partial").
bool AnyTemporary(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0) {
            return true;
        }
    }
    return false;
}

// The disk fills up while the last file of the set is written (a file-size limit just below
// its size): the run fails naming that file, and the earlier set stays as it was, whole.
TEST(InputContract, ADiskThatFillsUpPartWayKeepsTheEarlierSet) {
    // A T file of one column beside the time, so that the P file is the largest.
    std::map<int, std::string> narrow;
    for (int line = 62; line <= 89; ++line) {
        narrow[line] = line == 68 ? "1" : "0";
    }
    ScratchFolder dir;
    WriteTextFile(dir.Path / ControlName, ControlFileText(narrow));
    ASSERT_EQ(RunBinary({}, dir.Path, "7\n\n").ExitStatus, 0);
    const auto earlier = FolderContents(dir.Path);
    const std::size_t pSize = earlier.at("P007.xl").size();
    for (const char* name : {"T007.xl", "L007.txt", "D007.xl"}) {
        ASSERT_LT(earlier.at(name).size(), pSize - 1000) << name;
    }
    // Another event, overwriting the earlier files.
    narrow[6] = "3";
    WriteTextFile(dir.Path / ControlName, ControlFileText(narrow));
    const RunResult r = RunBinary({"--overwrite"}, dir.Path, "7\n\n", 120, [pSize] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{pSize - 1, pSize - 1};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_EQ(r.Err, "Quolantor fault: cannot write P007.xl: File too large\n");
    auto now = FolderContents(dir.Path);
    now[ControlName] = earlier.at(ControlName);
    EXPECT_EQ(now, earlier);
}

// SIGTERM at the moment a temporary of the set appears, as a user's kill may come: whatever
// point of the writing it meets, the run ends with 128 + 15 or completes, and the folder
// holds either the earlier set or the new one, whole, and no temporary.
TEST(InputContract, ASignalDuringWritingLeavesAWholeSet) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / ControlName, ControlFileText());
    ASSERT_EQ(RunBinary({}, dir.Path, "7\n\n").ExitStatus, 0);
    auto earlier = FolderContents(dir.Path);
    WriteTextFile(dir.Path / ControlName, ControlFileText({{6, "3"}}));
    ScratchFolder fresh;
    WriteTextFile(fresh.Path / ControlName, ControlFileText({{6, "3"}}));
    ASSERT_EQ(RunBinary({}, fresh.Path, "7\n\n").ExitStatus, 0);
    const auto later = FolderContents(fresh.Path);
    earlier[ControlName] = later.at(ControlName);

    for (int trial = 0; trial < 5; ++trial) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(dir.Path.c_str()) != 0) {
                _exit(126);
            }
            execl(test::BinaryPath.c_str(), test::BinaryPath.c_str(), "--overwrite", "--number",
                  "7", "--batch", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        bool signalled = false;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (!signalled && AnyTemporary(dir.Path)) {
                kill(pid, SIGTERM);
                signalled = true;
            }
            std::this_thread::yield();
        }
        ASSERT_TRUE(WIFEXITED(status)) << trial;
        const int code = WEXITSTATUS(status);
        EXPECT_TRUE(code == 0 || code == 128 + SIGTERM) << code;
        const auto now = FolderContents(dir.Path);
        EXPECT_TRUE(now == earlier || now == later) << trial;
        earlier = now; // the next trial starts from whichever set is there
    }
}

// 1440 minutes at 1,000,000 steps a minute: refused at once, from the control values, instead
// of after a pre-scan of 1.44e9 steps.
TEST(InputContract, ARunThatCannotFitIsRefusedAtOnce) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / ControlName, ControlFileText({{1, "1440"}, {2, "1000000"}}));
    // The pre-scan alone would take some 14 minutes: a run still going after a minute did not
    // refuse from the control values.
    const RunResult r = RunBinary({}, dir.Path, "7\n\n", 60);
    ASSERT_FALSE(r.TimedOut) << "refused only after the pre-scan";
    if (r.ExitStatus == 0) {
        GTEST_SKIP() << "this machine could hold the tables";
    }
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_NE(r.Out.find("The run needs "), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("control lines 1, 2, 58"), std::string::npos) << r.Out;
}

// A long run says what it will take on standard error before it starts; --check shows the
// same estimate.
TEST(InputContract, ALongRunAnnouncesItsWork) {
    ScratchFolder dir;
    std::string control = ReadTextFile(test::SourceDir + "/examples/basic/quolantorcontrol.txt");
    const std::string steps = "\n6 evolution steps in one minute";
    ASSERT_NE(control.find(steps), std::string::npos);
    control.replace(control.find(steps), steps.size(), "\n1200 evolution steps in one minute");
    WriteTextFile(dir.Path / ControlName, control);
    const RunResult check = RunBinary({"--check"}, dir.Path, "");
    const std::string estimate = "about 1.1e+11 section-steps, 274 MB of tables, about 3 min";
    EXPECT_NE(check.Out.find("\nEstimate: " + estimate + "\n"), std::string::npos) << check.Out;

    const fs::path err = dir.Path / "stderr.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(null, 1);
        dup2(errFd, 2);
        if (chdir(dir.Path.c_str()) != 0) {
            _exit(126);
        }
        execl(test::BinaryPath.c_str(), test::BinaryPath.c_str(), "--batch", "-n", "7",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string announced = "Quolantor: a long run: " + estimate + "\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadTextFile(err).find(announced) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(ReadTextFile(err), announced);
}

// Range ends near the largest double: the fraction mid values are what they are, finite, not
// an overflowed 1E+308; the models are not asked about particles beyond their reach.
TEST(InputContract, FarRangeEndsGiveTheTrueMidValues) {
    struct Case {
        std::map<int, std::string> Overrides;
        double Low, High;
        bool Geometric;
    };
    const Case cases[] = {
        {{{54, "1e301"}, {56, "2"}}, 1.5, 1e301, true},
        {{{53, "1e-300"}, {54, "1e300"}, {56, "2"}}, 1e-300, 1e300, true},
        {{{53, "-1.7e308"}, {54, "1.7e308"}}, -1.7e308, 1.7e308, false},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        WriteTextFile(dir.Path / ControlName, ControlFileText(c.Overrides));
        const RunResult r = RunBinary({"--batch", "-n", "7"}, dir.Path, "");
        ASSERT_EQ(r.ExitStatus, 0) << r.Out << r.Err;
        std::istringstream d(ReadTextFile(dir.Path / "D007.xl"));
        std::string row;
        std::getline(d, row); // header
        for (int k = 1; k <= 10; ++k) {
            ASSERT_TRUE(std::getline(d, row));
            const double mid = std::stod(row.substr(0, row.find('\t')));
            const double f0 = (k - 1) / 10.0, f1 = k / 10.0;
            double expected;
            if (c.Geometric) {
                const double l = std::log(c.Low), h = std::log(c.High);
                expected = std::exp((l + (h - l) * f0 + l + (h - l) * f1) / 2);
            } else {
                expected =
                    (c.Low * (1 - f0) + c.High * f0) / 2 + (c.Low * (1 - f1) + c.High * f1) / 2;
            }
            // printed with 3 decimals, or 4 digits in the exponent form
            EXPECT_TRUE(std::fabs(mid - expected) <= 5e-4 || std::fabs(mid / expected - 1) < 1e-3)
                << row << " instead of " << expected;
        }
        for (const char* name : {"T007.xl", "D007.xl", "P007.xl"}) {
            const std::string text = ReadTextFile(dir.Path / name);
            for (const char* bad : {"inf", "NaN", "nan", "1E+308"}) {
                EXPECT_EQ(text.find(bad), std::string::npos) << name << " holds " << bad;
            }
        }
    }
}

// A valid control file drawn at random: every value within the range a user would give,
// short enough to run in a fraction of a second.
struct RandomControl {
    std::map<int, std::string> Values;
    int Intervals = 0;
    int Fractions = 0;
};

RandomControl DrawControl(std::mt19937& draw) {
    auto real = [&](double lo, double hi) {
        std::ostringstream text;
        text << std::uniform_real_distribution<double>(lo, hi)(draw);
        return text.str();
    };
    auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(draw); };
    auto pair = [&](double lo, double hi) { return real(lo, hi) + "/" + real(lo, hi); };
    RandomControl c;
    std::map<int, std::string>& v = c.Values;
    const int record = integer(10, 20);
    c.Intervals = integer(4, 12);
    v[1] = std::to_string(record * c.Intervals + integer(0, record - 1)); // cut to whole intervals
    v[2] = std::to_string(integer(6, 12)); // steps of 10 s or shorter: no numerical failure
    v[3] = real(1.3, 2.5); // sections wider than the largest step growth, as in the examples
    v[4] = real(-20, 35);
    v[5] = real(600, 1050);
    for (int line : {6, 7, 8}) {
        v[line] = pair(1, 8);
    }
    v[9] = real(1.0, 1.8);
    v[10] = real(1.2, 2.0);
    v[11] = real(1.2e-6, 2e-6);
    v[12] = real(1.2, 2);
    v[13] = real(0.9, 1.5);
    // The charged sources draw on the small ions: a fraction of the ionization at most.
    v[14] = pair(0, 0.2);
    v[15] = pair(0, 0.2);
    v[16] = pair(0, 2);
    v[17] = real(0, 30);
    v[18] = std::to_string(integer(1, 3));
    v[19] = real(0, 30);
    v[20] = real(0, 30);
    v[21] = std::to_string(integer(1, 3));
    v[22] = real(1.2, 2);
    v[23] = real(0, 0.2);
    v[24] = real(0.4, 0.8);
    v[25] = real(0, 10);
    v[26] = integer(0, 1) == 0 ? "1" : "3";
    v[27] = "2";
    for (int line : {28, 29, 30, 35, 36, 37}) {
        v[line] = pair(1, 10);
    }
    v[31] = integer(0, 1) == 0 ? "0" : real(0.5, 1.5);
    v[32] = real(-20, 20);
    v[33] = real(0.4, 0.8);
    v[34] = real(0, 10);
    v[38] = real(0, 4);
    v[39] = real(0.5, 3);
    for (int line : {40, 41, 42}) {
        v[line] = real(20, 300);
    }
    for (int line : {43, 44, 45}) {
        v[line] = real(0, 5000);
    }
    const bool drift = integer(0, 2) == 0;
    v[46] = drift ? real(10, 200) : "0";
    // A steady wind: with a changing one the drifts of later time points may start before
    // those of earlier ones, which the run refuses.
    v[47] = v[48] = v[49] = real(2, 8);
    v[50] = real(0.5, 3);
    v[51] = drift ? real(10, 1000) : "0";
    const int kind = integer(1, 3);
    v[52] = std::to_string(kind);
    if (kind == 2) {
        v[53] = real(0.3, 1.2);
        v[54] = real(0.01, 0.2);
    } else {
        v[53] = real(1, 3);
        v[54] = real(4, 20);
    }
    c.Fractions = integer(1, 100);
    v[55] = std::to_string(c.Fractions);
    v[56] = std::to_string(integer(1, 2));
    v[57] = std::to_string(integer(1, 3));
    v[58] = std::to_string(record);
    v[59] = std::to_string(std::vector<int>{1, 60, 1440}[static_cast<std::size_t>(integer(0, 2))]);
    v[60] = std::to_string(integer(0, 3));
    v[61] = "TLDP";
    for (int line = 62; line <= 89; ++line) {
        v[line] = std::to_string(integer(0, 3) == 0 ? 0 : integer(1, 99));
    }
    for (int line = 90; line <= 94; ++line) {
        v[line] = std::to_string(integer(1, 1000));
    }
    v[95] = real(1.05, 2);
    v[96] = real(1.05, 2);
    v[97] = std::to_string(integer(0, 4));
    v[98] = std::vector<std::string>{"-", "#", "none"}[static_cast<std::size_t>(integer(0, 2))];
    return c;
}

// A table of random valid control files through the whole program: each ends with its result
// files, complete and holding only finite numbers.
TEST(InputContract, RandomValidControlFilesRunToCompleteFiles) {
    std::mt19937 draw(20261221); // a fixed random generator start value: the same table always
    for (int i = 0; i < 32; ++i) {
        const RandomControl c = DrawControl(draw);
        ScratchFolder dir;
        WriteTextFile(dir.Path / ControlName, ControlFileText(c.Values));
        const RunResult r = RunBinary({"--batch", "-n", "7"}, dir.Path, "", 60);
        std::ostringstream shown;
        for (const auto& [line, value] : c.Values) {
            shown << ' ' << line << '=' << value;
        }
        const std::string values = shown.str();
        ASSERT_EQ(r.ExitStatus, 0) << "file " << i << ":" << values << "\n" << r.Out << r.Err;
        EXPECT_EQ(ResultSetProblems(dir.Path, "007", c.Intervals, c.Fractions), "")
            << "file " << i << ":" << values;
    }
}

} // namespace
} // namespace quolantor
