// The command line: options that answer the dialogue's questions, quiet and batch runs, a
// check of the input, the thread count. Without options a run is the interactive dialogue.
#pragma once

#include "app/run_options.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quolantor {

inline constexpr std::string_view UsageLine = "Usage: quolantor [OPTIONS] [CONTROL_FILE]";

// The exit statuses of the program.
inline constexpr int ExitSuccess =
    0; // results written, a passing --check, --help, --version, --parameters
inline constexpr int ExitNoResults = 1;  // a stop, a refusal, the failure report, a fault
inline constexpr int ExitUsageError = 2; // the command line itself is wrong

// The version of the program, set at build time.
std::string_view ProgramVersion();
// What --version prints: the program's version, then the version of the model.
std::string VersionLines();

struct ParsedCommandLine {
    RunOptions Options;
    // Set when the command line alone ends the program: 0 after --help, --version or
    // --parameters, 2 after a usage error.
    std::optional<int> ExitStatus;
};

// Parses the arguments after the program name. --help and --version print on out. A usage
// error (unknown option, missing or bad value, more than one control file, --batch without
// --number) prints one line saying what is wrong and the usage line on err.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err);

} // namespace quolantor
