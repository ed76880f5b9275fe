/*
 * Takes a run from the bytes of its control file to derived result series in separate steps.
 * Preparation parses and checks the input, gathers warnings and settles the time dimensions;
 * computation sizes the grid, builds the coefficients, sets the start state and evolves it; a last
 * step describes the finished run as a dataset. Each step reads what the step before returned, so
 * they run in that order.
 */
#include "results/prepared_run.h"

#include "input/control_diagnostics.h"
#include "input/control_file.h"
#include "input/growth_table_file.h"
#include "input/plausibility.h"
#include "results/netcdf_file.h"
#include "simulation/evolution.h"
#include "simulation/setup.h"

namespace quolantor {

PreparedRun PrepareRun(std::string controlBytes, const std::string& controlName,
                       const std::filesystem::path& growthFolder) {
    PreparedRun run;
    run.ControlBytes = std::move(controlBytes);
    TakeControlLines(run.ControlBytes, controlName, run.Text);
    LoadGrowthTable(growthFolder, run.Table);
    RunParameters& p = run.Parameters;
    ParseControlLines(run.Text, p);
    CheckParsedLimits(p);
    // Warnings keep a fixed order: model inputs, implausible values, control text, then growth
    // table names.
    for (const InputWarning& warning : CheckModelInputs(run.Text, p)) {
        run.Warnings.push_back(warning.Text + ControlLineNote(run.Text, warning.Line));
    }
    for (const InputWarning& warning : ImplausibleValueWarnings(run.Text)) {
        run.Warnings.push_back(warning.Text + ControlLineNote(run.Text, warning.Line));
    }
    for (const std::string& warning : ControlTextWarnings(run.Text)) {
        run.Warnings.push_back(warning);
    }
    // Name notes are looked up only when loading left the table without entries.
    if (run.Table.Count == 0) {
        for (const std::string& note : GrowthTableNameNotes(growthFolder)) {
            run.Warnings.push_back(note);
        }
    }
    DeriveTimeDimensions(p);
    return run;
}

ComputedRun ComputeRun(const PreparedRun& run, ProgressSink& progress, int threads) {
    const RunParameters& p = run.Parameters;
    ComputedRun computed;
    computed.Sim = std::make_unique<Simulation>(); // large fixed arrays: not on the stack
    Simulation& sim = *computed.Sim;
    SizeSectionGrid(p, run.Table, sim.Grid);
    BuildCoefficientTables(progress, p, run.Table, sim, threads);
    StartState(progress, p, sim);
    const EvolutionResult evolution = Evolve(progress, p, run.Table, sim, threads);
    // A failed evolution returns with the code set and Series still null, so callers must look at
    // the failure before using Series.
    if (evolution.Failed()) {
        computed.FailureCode = evolution.Code();
        return computed;
    }
    computed.Series = DeriveAllResults(p, sim);
    return computed;
}

// Dereferences both Sim and Series, so it needs a run whose evolution did not fail.
DatasetRecord RunDataset(const PreparedRun& run, const ComputedRun& computed,
                         const RunRecord& record) {
    return DescribeNetcdfDataset(run.Parameters, run.Text, run.Table, *computed.Sim,
                                 *computed.Series, record);
}

} // namespace quolantor
