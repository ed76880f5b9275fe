// The optional growth table "quolantorgrowthtable.txt": diameter (nm) and growth rate (nm/h).
#pragma once

#include "input/failures.h"
#include "input/parameters.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quolantor {

inline constexpr const char* GrowthTableFileName = "quolantorgrowthtable.txt";
// 99 rows with a comment of some kilobytes each fit well within this.
inline constexpr std::size_t GrowthTableMaxBytes = 1024 * 1024;

// Loads the table from folder when the name exists; leaves Count 0 when it does not. Lines
// whose first character that is not blank is '#' are comments, and a line of words (its first
// word begins with a letter) before the first row is a header; neither is a row. A name
// that is not a regular file (a directory, a named pipe, a device), a file larger than
// GrowthTableMaxBytes, a table of fewer than two rows, of more than 99 rows, or whose
// diameters do not ascend stops the run; a name that cannot be opened or resolved (a symbolic
// link to nothing, a loop of links, no permission), a failing read or a row that does not
// start with two numbers is a fault naming the file and its line (with the decimal point to
// use for a number written with a comma).
void LoadGrowthTable(const std::filesystem::path& folder, GrowthTable& table);

// Files in folder whose names differ from the growth table's only in letter case, which are
// not read: a note each, for the user who meant one as the table. Empty when the table itself
// is there or the folder cannot be listed.
std::vector<std::string> GrowthTableNameNotes(const std::filesystem::path& folder);

} // namespace quolantor
