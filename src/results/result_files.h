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

// Derives the result series and writes the selected files into folder, in the order
// T, L, D, P, as one set (ResultFileSet): a failure leaves the earlier files as they were.
// watch, when given, hears of the temporaries while they exist.
void WriteResultFiles(ProgressSink& progress, const std::filesystem::path& folder,
                      std::string_view fileNumber, const RunParameters& p, const ControlText& text,
                      const GrowthTable& table, const Simulation& sim,
                      TemporaryFileWatch* watch = nullptr);

} // namespace quolantor
