// The NetCDF-4 file Q007.nc following the CF conventions: the whole recorded distribution of
// the three charge states at every time point, the small ions, the background aerosol, the
// sources, the growth rates, the statistics of the T file, the size fractions, the spectrum of
// the P file, and the run's control values and provenance.
#pragma once

#include "input/parameters.h"
#include "results/dataset_record.h"
#include "results/postprocess.h"
#include "results/result_set.h"
#include "results/run_record.h"
#include "simulation/state.h"

#include <filesystem>
#include <string_view>

namespace quolantor {

// Writes Q<fileNumber>.nc into folder through a temporary file renamed over the old one. The
// values are those of the records behind the T, D and P files, unrounded; a label code of the
// T file is the variable's _FillValue.
void WriteNetcdfFile(const std::filesystem::path& folder, std::string_view fileNumber,
                     const RunParameters& p, const ControlText& text, const GrowthTable& table,
                     const Simulation& sim, const RunRecord& record, int threads = 1);

// The same from the derived series r (DeriveAllResults) into a temporary of the set, renamed
// when the set is committed. With threads above 1 the large variables are compressed on that
// many threads; the file is the same.
void WriteNetcdfInto(ResultFileSet& set, std::string_view fileNumber, const RunParameters& p,
                     const ControlText& text, const GrowthTable& table, const Simulation& sim,
                     const ResultSeries& r, const RunRecord& record, int threads = 1);

// The dimensions, variables and attributes that WriteNetcdfInto writes, with the same values,
// held in memory instead of a file; the large arrays are filled on up to `threads` threads.
DatasetRecord DescribeNetcdfDataset(const RunParameters& p, const ControlText& text,
                                    const GrowthTable& table, const Simulation& sim,
                                    const ResultSeries& r, const RunRecord& record,
                                    int threads = 1);

} // namespace quolantor
