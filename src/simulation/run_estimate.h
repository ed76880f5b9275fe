// What a run will take, known before it is computed: the growth pre-scan that sizes the grid,
// an estimate of the sections from a coarse pre-scan, the memory of every table and the work
// of the evolution, so that a run that cannot fit is refused at once and a long one is
// announced.
#pragma once

#include "input/parameters.h"
#include "simulation/progress.h"
#include "simulation/state.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quolantor {

// One charged particle grown through the event in `steps` steps of `stepSeconds`, with the
// drift rates during the last stretch that the drift stands for.
struct PreScanResult {
    double FinalDiameter = 0; // nm
    double LargestStep = 0;   // nm, the largest growth in one step of either kind
};
// progress, when given, gets 50 marks over the scan and the end of its row.
PreScanResult GrowthPreScan(const RunParameters& p, const GrowthTable& table, int64_t steps,
                            double stepSeconds, ProgressSink* progress = nullptr);

struct RunEstimate {
    double Sections = 0;     // size sections (estimated until the grid is sized)
    double MainSteps = 0;    // steps of the main evolution
    double DriftSteps = 0;   // steps of the drift phase, summed over the time points
    double SectionSteps = 0; // sections a step may update, times the steps: the work
    double MemoryBytes = 0;  // every table of the setup and the evolution
    double PreScanSeconds = 0;
    double Seconds = 0; // pre-scan, setup and evolution, on one thread of an ordinary machine
};

// The estimated seconds of the grid's pre-scan, from the control values alone.
double PreScanSeconds(const RunParameters& p);

// Before the grid is sized: the sections from a coarse pre-scan of the same event.
RunEstimate EstimateRun(const RunParameters& p, const GrowthTable& table);
// With the grid sized.
RunEstimate EstimateRun(const RunParameters& p, const SectionGrid& grid);

// "about 2.9e+12 section-steps, 8.1 GB of tables, about 3 h 10 min"
std::string EstimateText(const RunEstimate& e);

// A run whose work is announced on standard error before it starts (about a minute or more).
inline constexpr double LongRunSeconds = 60;
// A pre-scan that shows its progress.
inline constexpr double LongPreScanSeconds = 3;

// Refuses, from the control values alone and before the pre-scan, a run whose tables cannot
// fit in SetupMemoryLimit(): with the fewest sections a run may have, or with the sections the
// coarse pre-scan finds (beyond twice the limit, so that the estimate's error never refuses a
// run that fits). The message names the lines that decide it. An event of no more steps than
// the coarse pre-scan takes has that pre-scan as its own: it is returned, so that the grid's
// sizing need not repeat it.
std::optional<PreScanResult> CheckRunLimits(const RunParameters& p, const GrowthTable& table);

} // namespace quolantor
