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
// set's commit puts them in place with the rest of it.
void AddResultFiles(ResultFileSet& set, ProgressSink& progress, std::string_view fileNumber,
                    const RunParameters& p, const ControlText& text, const GrowthTable& table,
                    const Simulation& sim);

// The same as a set of its own in folder: a failure leaves the earlier files as they were.
void WriteResultFiles(ProgressSink& progress, const std::filesystem::path& folder,
                      std::string_view fileNumber, const RunParameters& p, const ControlText& text,
                      const GrowthTable& table, const Simulation& sim);

} // namespace quolantor
