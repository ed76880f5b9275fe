// The optional growth table "quolantorgrowthtable.txt": diameter (nm) and growth rate (nm/h).
#pragma once

#include "input/failures.h"
#include "input/parameters.h"

#include <filesystem>

namespace quolantor {

inline constexpr const char* GrowthTableFileName = "quolantorgrowthtable.txt";

// Loads the table from folder when the file exists; leaves Count 0 otherwise. A table of fewer
// than two rows, of more than 99 rows, or whose diameters do not ascend stops the run; a file
// that cannot be read or a row that does not start with two numbers is a fault naming the
// file's line.
void LoadGrowthTable(const std::filesystem::path& folder, GrowthTable& table);

} // namespace quolantor
