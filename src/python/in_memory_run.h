// One run of the model in memory as quolantor.run computes it, without the interpreter: the
// module's single runs and its thread-pool sweep run each case through it.
#pragma once

#include "results/computed_run.h"
#include "results/dataset_record.h"
#include "simulation/progress.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quolantor {

// A stop asked for from Python (Ctrl-C) while the model runs.
struct StopRequested {};

// The time points recorded so far, for a progress bar, and the stop flag, polled at every
// mark of the thread that runs the model (a worker thread's marks are not its to stop).
class PollingProgress final : public ProgressSink {
  public:
    explicit PollingProgress(const std::atomic<bool>& stop) : stop_(stop) {}
    void StartOn(std::thread::id runner) { runner_ = runner; }
    void Mark(std::string_view mark) override {
        if (mark.size() == 1 && mark[0] >= '0' && mark[0] <= '9') {
            marks_.fetch_add(1, std::memory_order_relaxed);
        }
        if (stop_.load(std::memory_order_relaxed) && std::this_thread::get_id() == runner_) {
            throw StopRequested{};
        }
    }
    void EndRow() override {}
    int Marks() const { return marks_.load(std::memory_order_relaxed); }

  private:
    const std::atomic<bool>& stop_;
    std::thread::id runner_;
    std::atomic<int> marks_{0};
};

// An exception's message: a refusal's words (which hold none of the dialogue's prompts)
// without the empty lines that set them apart on the console.
std::string WithoutDialogueWords(const std::string& words);

// What the package's exceptions carry: taken while the model runs without the interpreter's
// lock, raised once the lock is held again.
struct Outcome {
    enum class Kind { Done, Refused, Faulted, Failed, Stopped } Result = Kind::Done;
    std::string Message;
    std::string Diagnostic;
    int ControlLine = 0;
    int FileLine = 0;
    int FailureCode = 0;
};

struct RunRequest {
    std::string Text;        // the control file's bytes
    std::string Name;        // the control file's name for the messages
    std::string Folder;      // where the growth table is looked for
    std::string GrowthTable; // a folder holding the growth table to use instead, or empty
    int Threads = 0;         // 0: QUOLANTOR_THREADS, else the CPUs this process may use
    std::string WriteTo;     // a folder for the result files, or empty
    std::string FileNumber;  // "007"
    bool Netcdf = false;
    bool Xlsx = false;
};

struct RunProducts {
    DatasetRecord Dataset;
    std::vector<std::string> Warnings;
    // Asked for with HandBack: the run's simulation and derived series once its dataset is made
    // of them, for the caller to free where it costs least; without, they are freed at once.
    bool HandBack = false;
    std::unique_ptr<ComputedRun> Computation;
};

// The run of a request as the program computes it, its dataset (and result files, when asked)
// into `out`. A refusal, a failure, a fault and a stop thrown from `progress` are told in the
// outcome, never thrown. `expected` is set to the progress marks the run will make.
Outcome RunInMemory(const RunRequest& request, PollingProgress& progress,
                    std::atomic<int>& expected, RunProducts& out);

} // namespace quolantor
