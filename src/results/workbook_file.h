// The workbook Q007.xlsx: sheets T, L, D and P with numeric cells that read the same in every
// language, a units row under the headings, distinct headings, empty cells for label codes
// and frozen heading rows.
#pragma once

#include "input/parameters.h"
#include "results/postprocess.h"
#include "results/result_set.h"
#include "results/run_record.h"
#include "simulation/state.h"

#include <filesystem>
#include <string_view>

namespace quolantor {

// Writes Q<fileNumber>.xlsx into folder through a temporary file renamed over the old one.
// A sheet is written whatever the control file's choice of T, L, D, P files.
void WriteWorkbookFile(const std::filesystem::path& folder, std::string_view fileNumber,
                       const RunParameters& p, const ControlText& text, const GrowthTable& table,
                       const Simulation& sim, const RunRecord& record);

// The same from the derived series r (DeriveAllResults) into a temporary of the set, renamed
// when the set is committed.
void WriteWorkbookInto(ResultFileSet& set, std::string_view fileNumber, const RunParameters& p,
                       const ControlText& text, const GrowthTable& table, const Simulation& sim,
                       const ResultSeries& r, const RunRecord& record);

} // namespace quolantor
