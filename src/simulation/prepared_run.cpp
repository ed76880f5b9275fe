/*
 * Carries one run from its control bytes to a finished Simulation, with the PreparedRun members as
 * the only state passed between stages. Read and FromText fill the bytes, the text and the growth
 * table; Check turns the text into p_; DeriveTimes and SizeGrid then work from p_, and Run needs
 * the results of all of them. Nothing here tests that the stages were called in that order. Run is
 * const and puts its results into a Simulation of its own, so one prepared run can be run again.
 */
#include "simulation/prepared_run.h"

#include "input/control_diagnostics.h"
#include "input/control_edit.h"
#include "input/control_file.h"
#include "input/failures.h"
#include "input/growth_table_file.h"
#include "input/plausibility.h"
#include "simulation/setup.h"

#include <thread>

namespace quolantor {

namespace {

// Passes the marks on; once the stop flag is set, a mark of the thread that runs the model
// ends the run (the marks of the worker threads are not theirs to end it at).
class StoppingProgress final : public ProgressSink {
  public:
    // The thread that constructs the sink is remembered as the runner, so it must be constructed
    // on the thread that will run the model.
    StoppingProgress(ProgressSink& inner, const std::atomic<bool>& stop)
        : inner_(inner), stop_(stop), runner_(std::this_thread::get_id()) {}
    // The mark goes to the inner sink before the flag is tested, so the last mark before a stop
    // still shows. The flag carries no other data with it, which is why a relaxed load is enough.
    void Mark(std::string_view mark) override {
        inner_.Mark(mark);
        if (stop_.load(std::memory_order_relaxed) && std::this_thread::get_id() == runner_) {
            throw RunStopped{};
        }
    }
    void EndRow() override { inner_.EndRow(); }

  private:
    ProgressSink& inner_;
    const std::atomic<bool>& stop_;
    std::thread::id runner_;
};

// With an empty folder the loader is not called and the table stays as default-constructed, so
// growth_ is never null.
std::shared_ptr<const GrowthTable> LoadedGrowthTable(const std::filesystem::path& folder) {
    auto table = std::make_shared<GrowthTable>();
    if (!folder.empty()) {
        LoadGrowthTable(folder, *table);
    }
    return table;
}

} // namespace

PreparedRun PreparedRun::Read(const std::filesystem::path& controlFile,
                              const std::string& shownName) {
    PreparedRun run;
    const std::string shown = shownName.empty() ? controlFile.string() : shownName;
    run.bytes_ = ReadControlBytes(controlFile.string(), shown);
    auto text = std::make_shared<ControlText>();
    TakeControlLines(run.bytes_, shown, *text);
    run.text_ = std::move(text);
    run.folder_ = controlFile.parent_path();
    run.growth_ = LoadedGrowthTable(run.folder_);
    return run;
}

PreparedRun PreparedRun::FromText(std::string_view bytes, const std::string& name,
                                  const std::filesystem::path& growthFolder,
                                  const std::map<int, std::string>& values) {
    PreparedRun run;
    if (values.empty()) {
        run.bytes_ = std::string(bytes);
    } else {
        const ControlLayout layout = LayOutControlLines(bytes);
        // The map is walked in ascending line order, so the lowest unusable line is the one
        // reported. Every replacement is tested before the new text is built.
        for (const auto& [line, value] : values) {
            if (line < 1 || line > layout.ValueLineCount) {
                throw Refusal(StopKind::Escape, "\nControl line " + std::to_string(line) +
                                                    " cannot be replaced: the file has " +
                                                    std::to_string(layout.ValueLineCount) +
                                                    " value lines\n");
            }
            if (const std::string problem = ValueTextProblem(value); !problem.empty()) {
                throw Refusal(StopKind::Escape,
                              "\nControl line " + std::to_string(line) +
                                  " cannot take the value \"" + value + "\": " + problem + "\n",
                              line);
            }
        }
        run.bytes_ = ControlTextWith(layout, values);
    }
    auto text = std::make_shared<ControlText>();
    TakeControlLines(run.bytes_, name, *text);
    run.text_ = std::move(text);
    run.folder_ = growthFolder;
    run.growth_ = LoadedGrowthTable(growthFolder);
    return run;
}

PreparedRun PreparedRun::Prepare(const std::filesystem::path& controlFile) {
    PreparedRun run = Read(controlFile);
    run.Check();
    run.Size();
    return run;
}

void PreparedRun::Check() {
    // Starting from fresh parameters keeps values of an earlier Check out of this one. It also
    // wipes what DeriveTimes wrote, so the sizing has to follow again after each Check.
    p_ = RunParameters{};
    ParseControlLines(*text_, p_);
    CheckParsedLimits(p_);
    // Only these warnings are kept in structured form; the plausibility, text and table name
    // warnings below go into warnings_ alone.
    inputWarnings_ = CheckModelInputs(*text_, p_);
    warnings_.clear();
    for (const InputWarning& warning : inputWarnings_) {
        warnings_.push_back(warning.Text + ControlLineNote(*text_, warning.Line));
    }
    for (const InputWarning& warning : ImplausibleValueWarnings(*text_)) {
        warnings_.push_back(warning.Text + ControlLineNote(*text_, warning.Line));
    }
    for (const std::string& warning : ControlTextWarnings(*text_)) {
        warnings_.push_back(warning);
    }
    // The name notes are gathered only when a folder was searched and no table rows came of it.
    if (growth_->Count == 0 && !folder_.empty()) {
        for (const std::string& note : GrowthTableNameNotes(folder_)) {
            warnings_.push_back(note);
        }
    }
}

void PreparedRun::DeriveTimes() {
    DeriveTimeDimensions(p_);
}

void PreparedRun::SizeGrid(ProgressSink* preScan) {
    SizeSectionGrid(p_, *growth_, grid_, preScan);
}

RunOutcome PreparedRun::Run(ProgressSink& progress, int threads,
                            const std::atomic<bool>* stop) const {
    RunOutcome outcome;
    outcome.Sim = std::make_unique<Simulation>(); // large fixed arrays: not on the stack
    Simulation& sim = *outcome.Sim;
    // The grid is copied, so the prepared one stays as it was for a further run.
    sim.Grid = grid_;
    // Made here, on the calling thread, and kept until Run returns, because marks refers to it
    // through all three stages.
    std::unique_ptr<StoppingProgress> stopping;
    if (stop != nullptr) {
        stopping = std::make_unique<StoppingProgress>(progress, *stop);
    }
    ProgressSink& marks = stopping ? *stopping : progress;
    // The three stages build on the same sim in this order. If a mark throws RunStopped, outcome
    // is destroyed on the way out and the caller gets no partial result.
    BuildCoefficientTables(marks, p_, *growth_, sim, threads);
    StartState(marks, p_, sim);
    const EvolutionResult evolution = Evolve(marks, p_, *growth_, sim, threads);
    // A failed evolution is reported by its code, not by an exception, and Sim is still handed
    // over.
    outcome.FailureCode = evolution.Failed() ? evolution.Code() : 0;
    return outcome;
}

} // namespace quolantor
