// Shared helpers of the tests: fixture control files, scratch folders and runs of the real
// program.
//
// A typical end-to-end test:
//
//     quolantor::test::ScratchFolder dir;
//     WriteTextFile(dir.Path / "quolantorcontrol.txt", ControlFileText({{61, "L"}}));
//     RunResult r = RunBinary({}, dir.Path, "7\n\n");
//     EXPECT_EQ(r.ExitStatus, 0);
//
// ControlFileText gives a complete, valid control file for a SHORT run (60 minutes, 2 steps a
// minute, 10-minute recording, so 6 intervals and 120 steps of 30 s, no drift, all four
// result files). `overrides` replaces the value text of a line by its number; the rest of
// that line (description and label) stays. Every line n carries the label "Ln" (for example
// line 68 has the label L68), so column headings and L-file names are predictable.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quolantor::test {

// Texts of the dialogue that the end-to-end tests expect, exactly as the program writes them.
inline const std::string Banner = "Quolantor KQ20060912 revised KQ20110315\n";
inline const std::string Prompt = "Please write number 1..999 for output files: ";
inline const std::string TryAgain = "Press ENTER for escape and try again!\n";
inline const std::string ControlName = "quolantorcontrol.txt";

// Folder of the sources, for fixtures and examples.
inline const std::string SourceDir = QUOLANTOR_SOURCE_DIR;
// The built program, for end-to-end runs.
inline const std::string BinaryPath = QUOLANTOR_BINARY;

// The default value text of control line n (1..98) of the short fixture run.
std::string DefaultControlValue(int n);

// The 98 value lines of the fixture, "value description:Ln", with the overrides applied.
std::vector<std::string> ControlFileLines(const std::map<int, std::string>& overrides = {});

// A whole control file: a heading line, the given value lines, then "=== THE END ===" and a
// final line break. Lines are joined with "\n".
std::string JoinControlFile(const std::vector<std::string>& lines);

// JoinControlFile(ControlFileLines(overrides)).
std::string ControlFileText(const std::map<int, std::string>& overrides = {});

// A fresh, empty folder under the system's temporary directory, removed with everything in
// it when the object goes out of scope.
struct ScratchFolder {
    std::filesystem::path Path;
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

// Writes text to file byte for byte (no line-end translation); fails the test if it cannot.
void WriteTextFile(const std::filesystem::path& file, const std::string& text);
// The whole file as bytes; empty when it cannot be read.
std::string ReadTextFile(const std::filesystem::path& file);

struct RunResult {
    int ExitStatus = -1; // the program's exit status; -1 when it was killed or timed out
    bool TimedOut = false;
    std::string Out; // everything written to standard output
    std::string Err; // everything written to standard error
};

// Runs the built program with args (after the program name) in workDir, with `input` as its
// whole standard input (the input ends after it). The run is killed after timeoutSeconds.
RunResult RunBinary(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                    const std::string& input, int timeoutSeconds = 120);
// The same, with inChild called in the child process just before the program starts (to set
// a resource limit, for instance).
RunResult RunBinary(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                    const std::string& input, int timeoutSeconds,
                    const std::function<void()>& inChild);
// The same for another program, named by its path.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workDir, const std::string& input,
                     int timeoutSeconds = 120, const std::function<void()>& inChild = {});

} // namespace quolantor::test
