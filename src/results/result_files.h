// The four result files T, L, D and P.
#pragma once

#include "input/parameters.h"
#include "results/result_set.h"
#include "simulation/progress.h"
#include "simulation/state.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace quolantor {

// "T007.xl", "L007.txt", ...
std::string ResultFileName(char letter, std::string_view fileNumber);

// Derives the result series and adds the selected files to set, in the order T, L, D, P; the
// set's commit puts them in place with the rest of it. The series and the rows of the T and P
// files are made on up to `threads` threads where their work pays for them, with the same
// bytes as on one.
void AddResultFiles(ResultFileSet& set, ProgressSink& progress, std::string_view fileNumber,
                    const RunParameters& p, const ControlText& text, const GrowthTable& table,
                    const Simulation& sim, int threads = 1);

// The same as a set of its own in folder: a failure leaves the earlier files as they were.
void WriteResultFiles(ProgressSink& progress, const std::filesystem::path& folder,
                      std::string_view fileNumber, const RunParameters& p, const ControlText& text,
                      const GrowthTable& table, const Simulation& sim, int threads = 1);

} // namespace quolantor
