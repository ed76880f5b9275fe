// One run made ready: the control file read once into a control text that nothing changes
// afterwards, the growth table beside it, the parameters after every check, the time
// dimensions and the section grid. The program's dialogue, the sweep's checks of its cases and
// the Python module prepare a run through it, so that they read, check and size alike; the run
// itself fills a Simulation in memory, which the result writers take.
//
// The stages come one after another: Read (or FromText), Check, DeriveTimes, SizeGrid (Size
// does both, Prepare all). The dialogue asks its questions between Check and the sizing, so that
// the refusals of the sizing come after them, as they always have.
#pragma once

#include "input/model_inputs.h"
#include "input/parameters.h"
#include "simulation/evolution.h"
#include "simulation/progress.h"
#include "simulation/run_estimate.h"
#include "simulation/state.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quolantor {

// A run ended early because its stop flag was set; thrown out of PreparedRun::Run.
struct RunStopped {};

// What a run leaves in memory: the whole state and records, or the evolution's failure.
struct RunOutcome {
    std::unique_ptr<Simulation> Sim; // the coefficient tables, the final state and the records
    int FailureCode = 0;             // 0, or the evolution's failure code 1..12
    bool Failed() const { return FailureCode != 0; }
};

class PreparedRun {
  public:
    // Reading: the control file (its messages name it shownName, or else its path) and the
    // growth table in its folder. A refusal or a fault when either cannot serve.
    static PreparedRun Read(const std::filesystem::path& controlFile,
                            const std::string& shownName = {});
    // The same from the bytes of a control file named `name` in the messages, with the value
    // texts of some lines replaced (line 1..98 -> value text; the rest of each line stays), the
    // growth table looked for in growthFolder (none when it is empty).
    static PreparedRun FromText(std::string_view bytes, const std::string& name,
                                const std::filesystem::path& growthFolder,
                                const std::map<int, std::string>& values = {});
    // Read, Check and Size: a run ready to start.
    static PreparedRun Prepare(const std::filesystem::path& controlFile);

    // Checking: the parse pass, the limits after it and the rules of the model's inputs; keeps
    // the warnings of the values that run but are unusual.
    void Check();
    // Sizing: the time dimensions, then the section grid by the growth pre-scan, whose progress
    // goes to preScan when given.
    void DeriveTimes();
    void SizeGrid(ProgressSink* preScan = nullptr);
    void Size(ProgressSink* preScan = nullptr) {
        DeriveTimes();
        SizeGrid(preScan);
    }

    const ControlText& Text() const { return *text_; }
    const std::string& Bytes() const { return bytes_; } // the control file as read
    const GrowthTable& Growth() const { return *growth_; }
    const RunParameters& Parameters() const { return p_; }
    const SectionGrid& Grid() const { return grid_; }
    // The checks' warnings by control line, without the place of the line.
    const std::vector<InputWarning>& InputWarnings() const { return inputWarnings_; }
    // Every warning as a run tells it on standard error, one line each: the unusual values with
    // the place of their lines, then the warnings about the text and the growth table's name.
    const std::vector<std::string>& Warnings() const { return warnings_; }
    // The run's size and time, once the grid is sized.
    RunEstimate Estimate() const { return EstimateRun(p_, grid_); }

    // The run into memory on `threads` threads: the coefficient tables, the start state and the
    // evolution, their progress rows on `progress`. When `stop` is given and set, the run ends
    // at the next mark of the calling thread with RunStopped.
    RunOutcome Run(ProgressSink& progress, int threads,
                   const std::atomic<bool>* stop = nullptr) const;

  private:
    PreparedRun() = default;

    std::string bytes_;
    std::filesystem::path folder_; // where the growth table was looked for; empty for none
    std::shared_ptr<const ControlText> text_;
    std::shared_ptr<const GrowthTable> growth_;
    RunParameters p_;
    SectionGrid grid_;
    std::vector<InputWarning> inputWarnings_;
    std::vector<std::string> warnings_;
};

} // namespace quolantor
