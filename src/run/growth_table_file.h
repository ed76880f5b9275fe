// The optional growth table "quolantorgrowthtable.txt": diameter (nm) and growth rate (nm/h).
#pragma once

#include "run/console.h"
#include "run/parameters.h"

#include <filesystem>

namespace quolantor {

inline constexpr const char* GrowthTableFileName = "quolantorgrowthtable.txt";

// Loads the table from folder when the file exists; leaves Count 0 otherwise.
void LoadGrowthTable(Console& con, const std::filesystem::path& folder, GrowthTable& table);

} // namespace quolantor
