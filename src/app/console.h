// The console dialogue. Every dialogue goes through a Console so that tests can drive it with
// string streams. Only this layer prints: the layers below report a refusal or a fault as an
// exception (input/failures.h) and their progress through a sink.
#pragma once

#include "input/failures.h"
#include "simulation/progress.h"

#include <iosfwd>
#include <string_view>

namespace quolantor {

struct Console {
    std::istream& In;
    std::ostream& Out;
    std::ostream& Err;
};

// Reads and discards one line of input. Returns at once when the input has ended.
void WaitForEnter(Console& con);

// The progress rows on the console's output, each mark flushed as it comes.
class ConsoleProgress final : public ProgressSink {
  public:
    explicit ConsoleProgress(std::ostream& out) : out_(out) {}
    void Mark(std::string_view mark) override;
    void EndRow() override;

  private:
    std::ostream& out_;
};

// A refusal as the dialogue shows it: its words closed by the words of its kind ("Press ENTER
// for escape!", "Press ENTER!", "Press ENTER for escape and try again!"), or, for a run that
// never waits, its words alone, ending with a line break.
std::string RefusalText(const Refusal& refusal, bool waits);

// Shows a refusal: its text, its diagnostic on the error stream, then, when the run waits, the
// wait for ENTER.
void ShowRefusal(Console& con, const Refusal& refusal, bool waits = true);

} // namespace quolantor
