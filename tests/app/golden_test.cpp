// Stored outputs: every result file and the console dialogue of a table of whole runs,
// compared byte for byte with the copies kept in tests/golden/<case>/.
//
// A change that is meant to alter results regenerates them with `make golden` and says why in
// its commit. The processing time is the one line of the dialogue that differs between runs;
// it is masked before the comparison.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quolantor {
namespace {

namespace fs = std::filesystem;

struct GoldenCase {
    std::string Name;
    std::string Example;                  // folder under examples/
    std::map<int, std::string> Overrides; // control line -> value text
    std::string Input;                    // the whole standard input
};

const std::vector<GoldenCase>& GoldenCases() {
    static const std::vector<GoldenCase> cases = {
        {"basic", "basic", {}, "7\n\n"},
        {"drift", "drift", {}, "7\n\n"},
        {"growth-table", "growth-table", {}, "7\n\n"},
        // Column layouts and label codes the examples do not reach: per-decade fractions in
        // geometric spacing, '#' codes, comma-separated L file, hours as the time unit.
        {"basic-decade-codes",
         "basic",
         {{56, "2"}, {57, "3"}, {59, "60"}, {60, "2"}, {98, "#"}, {97, "3"}},
         "7\n\n"},
        // Dialogues that end without results.
        {"refused-line", "basic", {{2, "0"}}, "\n"},
        {"defective-line", "basic", {{3, "1,5"}}, "\n"},
        {"bad-number-then-run", "basic", {{1, "60"}}, "0\n1000\n3\n\n"},
        {"failure-report", "basic", {{2, "1"}, {6, "1e4"}, {7, "1e4"}, {8, "1e4"}}, "5\n\n"},
        {"fault-at-prompt", "basic", {}, "abc\n"},
    };
    return cases;
}

std::string ControlWith(const std::string& base, const std::map<int, std::string>& changes) {
    std::istringstream in(base);
    std::string out;
    int valueLine = 0;
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(" \t\r");
        const bool isValue =
            first != std::string::npos && line.size() - first >= 2 && line[first] != '=';
        if (isValue && ++valueLine <= 98) {
            const auto found = changes.find(valueLine);
            if (found != changes.end()) {
                const auto blank = line.find(' ', first);
                line = found->second + (blank == std::string::npos ? "" : line.substr(blank));
            }
        }
        out += line + '\n';
    }
    return out;
}

std::string MaskedDialogue(const std::string& out) {
    static const std::regex processingTime("Processing time [0-9.]+ seconds\\.");
    return std::regex_replace(out, processingTime, "Processing time * seconds.");
}

// The files a run leaves in its folder besides its inputs, and its dialogue.
std::map<std::string, std::string> RunCase(const GoldenCase& c) {
    test::ScratchFolder dir;
    const fs::path example = fs::path(test::SourceDir) / "examples" / c.Example;
    for (const auto& entry : fs::directory_iterator(example)) {
        const std::string name = entry.path().filename().string();
        if (name == "quolantorcontrol.txt") {
            test::WriteTextFile(dir.Path / name,
                                ControlWith(test::ReadTextFile(entry.path()), c.Overrides));
        } else if (name == "quolantorgrowthtable.txt") {
            test::WriteTextFile(dir.Path / name, test::ReadTextFile(entry.path()));
        }
    }
    const test::RunResult r = test::RunBinary({}, dir.Path, c.Input);
    std::map<std::string, std::string> files;
    files["stdout.txt"] = MaskedDialogue(r.Out);
    files["stderr.txt"] = r.Err;
    files["status.txt"] = std::to_string(r.ExitStatus) + "\n";
    for (const auto& entry : fs::directory_iterator(dir.Path)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("quolantor", 0) != 0) {
            files[name] = test::ReadTextFile(entry.path());
        }
    }
    return files;
}

// Runs one case and compares every file it writes, and its dialogue, with the stored copies.
void CompareWithStoredCopies(const GoldenCase& c) {
    const fs::path stored = fs::path(test::SourceDir) / "tests/golden" / c.Name;
    const std::map<std::string, std::string> files = RunCase(c);
    if (std::getenv("QUOLANTOR_REGENERATE_GOLDEN") != nullptr) {
        fs::remove_all(stored);
        fs::create_directories(stored);
        for (const auto& [name, bytes] : files) {
            test::WriteTextFile(stored / name, bytes);
        }
        GTEST_SKIP() << "regenerated " << stored;
    }
    ASSERT_TRUE(fs::is_directory(stored)) << "no stored outputs; run `make golden`";
    std::vector<std::string> storedNames;
    for (const auto& entry : fs::directory_iterator(stored)) {
        storedNames.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(storedNames.size(), files.size()) << "a result file is missing or new";
    for (const std::string& name : storedNames) {
        const auto found = files.find(name);
        ASSERT_NE(found, files.end()) << name << " was not written";
        EXPECT_TRUE(found->second == test::ReadTextFile(stored / name))
            << name << " differs from tests/golden/" << c.Name << "/" << name;
    }
}

class GoldenTest : public ::testing::Test {
  public:
    explicit GoldenTest(const GoldenCase& c) : Case(c) {}
    void TestBody() override { CompareWithStoredCopies(Case); }

  private:
    const GoldenCase& Case;
};

// One test a stored case, named after its folder under tests/golden: Golden.basic,
// Golden.growth_table, ...
const bool GoldenTestsRegistered = [] {
    for (const GoldenCase& c : GoldenCases()) {
        std::string name = c.Name;
        std::replace(name.begin(), name.end(), '-', '_');
        ::testing::RegisterTest("Golden", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                [&c]() -> ::testing::Test* { return new GoldenTest(c); });
    }
    return true;
}();

} // namespace
} // namespace quolantor
