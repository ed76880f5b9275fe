// The guard of the result files before any computation, and the failure report of the
// evolution.
#pragma once

#include "run/console.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace quolantor {

inline constexpr std::string_view VersionText = "KQ20060912 revised KQ20110315";

// "T007.xl", "L007.txt", ...
std::string ResultFileName(char letter, std::string_view fileNumber);

// Returns only when the result file may be written; otherwise stops the run.
void CheckOutputFile(Console& con, const std::filesystem::path& folder, char letter,
                     std::string_view fileNumber);

// Prints the failure report with its code and ends the run.
[[noreturn]] void ReportFailure(Console& con, int code);

} // namespace quolantor
