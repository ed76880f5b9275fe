// The two ways a lower layer ends a run early. Neither prints anything: the app layer shows
// the words, waits for ENTER where the dialogue does, and chooses the exit status.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace quolantor {

// What kind of stop a refusal is. The dialogue closes each kind with words of its own, which
// only the app layer holds; a run that never waits shows the words without them.
enum class StopKind {
    Escape,      // the input cannot serve as it is (a file missing or defective): the run ends
    Acknowledge, // a value beyond a limit that the model checks: the user takes note of it
    TryAgain,    // a result file or folder cannot be written now: free it and start again
};

// The run cannot go on with the input it was given (a defective or out-of-range control line,
// a growth table that cannot serve, a refused result file). Words are what the user sees before
// the closing words of the kind, with their line breaks and any leading blank line: words that
// end in a line break get the closing words on a line of their own, words that end a sentence
// get them after a blank, other words after a comma. ControlLine is the control line (1..98)
// the refusal is about, or 0. Diagnostic, when not empty, is what the app adds on standard
// error after the words: lines that say what to fix, each ending with a line break.
class Refusal : public std::exception {
  public:
    Refusal(StopKind kind, std::string words, int controlLine = 0, std::string diagnostic = {})
        : kind_(kind), words_(std::move(words)), controlLine_(controlLine),
          diagnostic_(std::move(diagnostic)) {}
    StopKind Kind() const noexcept { return kind_; }
    const std::string& Words() const noexcept { return words_; }
    int ControlLine() const noexcept { return controlLine_; }
    const std::string& Diagnostic() const noexcept { return diagnostic_; }
    const char* what() const noexcept override { return words_.c_str(); }

  private:
    StopKind kind_;
    std::string words_;
    int controlLine_;
    std::string diagnostic_;
};

// Something failed that has no checked message: a file that cannot be read or written, a
// number that cannot be read, a value that is not a finite number. The message says what and
// where, in one line.
class Fault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace quolantor
