// The guard of the result files before any computation, and the failure report of the
// evolution.
#pragma once

#include "app/console.h"
#include "app/run_options.h"
#include "results/result_files.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace quolantor {

inline constexpr std::string_view VersionText = "KQ20060912 revised KQ20110315";

// Where users send the failure information; set at build time.
std::string_view MaintainerContact();

// Returns only when the result file may be written; otherwise stops the run. A name that is
// not a regular file (a directory, a named pipe, a device; a link is followed) is refused; an
// existing file is refused when none of its write-permission bits is set or it is not writable for
// this user ("read-only"), and when it cannot be opened for writing, another process holds a write
// lock on it, or an office program keeps its ".~lock.<name>#" file beside it ("locked"). A
// folder that does not accept new files is refused as well, for an existing file too, since
// the results are written beside the old file and renamed over it. An ended input at the
// overwrite question counts as a refusal. A policy other than Ask answers the question: it is
// shown with its answer. In a batch run (standard input never read) an existing file that
// the policy leaves to the question stops the run instead.
void CheckOutputFile(Console& con, const std::filesystem::path& folder, char letter,
                     std::string_view fileNumber, OverwritePolicy policy = OverwritePolicy::Ask,
                     bool batch = false);

// Returns only when the folder accepts new files, as every result file needs; otherwise stops
// the run with the words the guard of a file gives. For a check of the input, which names no
// result file.
void CheckResultFolder(const std::filesystem::path& folder);

// The same guard for the result file of that name (a derived file such as Q007.nc).
void CheckOutputFileNamed(Console& con, const std::filesystem::path& folder,
                          const std::string& name, OverwritePolicy policy = OverwritePolicy::Ask,
                          bool batch = false);

// The words of the failure report of an evolution that failed with this code.
std::string FailureReportWords(int code);
// What failure `code` means and what to change, told on standard error after the report: one
// line, ending with a line break, that points to the model's documentation.
std::string FailureHint(int code);

} // namespace quolantor
