// The contract between the control values and the model: one table of rules, each naming its
// control line, its reason and whether it refuses the run or only warns. A value is refused
// only where the model has no defined result with it (a zero divisor, the logarithm of a
// non-positive number, a step count beyond the integers, ...); a value the model computes but
// that lies outside its physical range (a negative rate, a negative thickness) runs, with a
// warning.
#pragma once

#include "input/failures.h"
#include "input/parameters.h"

#include <string>
#include <string_view>
#include <vector>

namespace quolantor {

enum class RuleVerdict {
    Refuse, // "Control line N is out of range: <reason>." and the run stops
    Warn,   // "Control line N is outside the physical range: <reason>." and the run goes on
};

// What a broken rule says about the run; the app layer prints it on standard error.
struct InputWarning {
    int Line = 0;     // control line 1..98
    std::string Text; // the whole warning line, without its line break
};

struct RuleValues; // the control values as a rule sees them (model_inputs.cpp)

struct ModelInputRule {
    int Line; // the control line the message names
    RuleVerdict Verdict;
    std::string_view Reason;
    bool (*Broken)(const RuleValues&); // true when the values break the rule
};

// Every rule, in the order they are tried: the time grid first, then by control line.
const std::vector<ModelInputRule>& ModelInputRules();

// Applies every rule to the parsed values. Stops the run (Refusal naming the line) at the
// first broken refusing rule; returns the warnings of the broken warning rules otherwise.
// Runs after CheckParsedLimits and before any computation; it reads the range ends and the
// rates as written, from the control text.
[[nodiscard]] std::vector<InputWarning> CheckModelInputs(const ControlText& text,
                                                         const RunParameters& p);

} // namespace quolantor
