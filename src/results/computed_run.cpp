/*
 * Carries a run through three steps: the PreparedRun from PrepareRun feeds ComputeRun, and both
 * results feed RunDataset. RunDataset dereferences Sim and Series unchecked, so it needs a run
 * that did not fail.
 */
#include "results/computed_run.h"

#include "results/netcdf_file.h"

namespace quolantor {

PreparedRun PrepareRun(std::string controlBytes, const std::string& controlName,
                       const std::filesystem::path& growthFolder) {
    PreparedRun run =
        PreparedRun::FromText(controlBytes, controlName, growthFolder.empty() ? "." : growthFolder);
    run.Check();
    run.Size();
    return run;
}

ComputedRun ComputeRun(const PreparedRun& run, ProgressSink& progress, int threads) {
    ComputedRun computed;
    RunOutcome outcome = run.Run(progress, threads);
    computed.Sim = std::move(outcome.Sim);
    computed.FailureCode = outcome.FailureCode;
    // After a failed evolution Series stays null, while Sim still takes over whatever the outcome
    // held; callers test FailureCode before they read Series.
    if (!outcome.Failed()) {
        computed.Series = DeriveAllResults(run.Parameters(), *computed.Sim, threads);
    }
    return computed;
}

DatasetRecord RunDataset(const PreparedRun& run, const ComputedRun& computed,
                         const RunRecord& record, int threads) {
    return DescribeNetcdfDataset(run.Parameters(), run.Text(), run.Growth(), *computed.Sim,
                                 *computed.Series, record, threads);
}

} // namespace quolantor
