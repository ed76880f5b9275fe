// The four result files T, L, D and P.
#pragma once

#include "core/state.h"
#include "run/console.h"
#include "run/parameters.h"

#include <filesystem>
#include <string_view>

namespace quolantor {

// Derives the result series and writes the selected files into folder, in the order
// T, L, D, P.
void WriteResultFiles(Console& con, const std::filesystem::path& folder,
                      std::string_view fileNumber, const RunParameters& p, const ControlText& text,
                      const GrowthTable& table, const Simulation& sim);

} // namespace quolantor
