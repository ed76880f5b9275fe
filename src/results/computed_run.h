// A run outside the dialogue, prepared as the program prepares it (simulation/prepared_run.h),
// then computed in memory with its derived results. The Python module and the fitting tool
// run the model through it, so that every value is the program's.
#pragma once

#include "input/model_inputs.h"
#include "input/parameters.h"
#include "results/dataset_record.h"
#include "results/postprocess.h"
#include "results/run_record.h"
#include "simulation/prepared_run.h"
#include "simulation/progress.h"
#include "simulation/state.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quolantor {

// Reads the control file's bytes (named controlName in the messages) and the growth table of
// growthFolder (the current folder when empty), checks and sizes them as a run does; a refusal
// or fault is thrown as the run throws it.
PreparedRun PrepareRun(std::string controlBytes, const std::string& controlName,
                       const std::filesystem::path& growthFolder);

// A computed run: its simulation with every record, and the derived result series. Failure is
// the failure code of the evolution (0 when it ran to its end; the series are then set).
struct ComputedRun {
    std::unique_ptr<Simulation> Sim;
    std::unique_ptr<ResultSeries> Series;
    int FailureCode = 0;
};

// Builds the coefficient tables, evolves and derives the results, on up to
// `threads` threads; progress hears the marks of the progress rows (and may stop the run by
// throwing from them).
ComputedRun ComputeRun(const PreparedRun& run, ProgressSink& progress, int threads);

// The dataset of the NetCDF file of a computed run, in memory, its large arrays filled on up to
// `threads` threads (a run's own count; one where runs go side by side on every core).
DatasetRecord RunDataset(const PreparedRun& run, const ComputedRun& computed,
                         const RunRecord& record, int threads = 1);

} // namespace quolantor
