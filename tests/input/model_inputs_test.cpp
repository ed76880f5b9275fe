/*
 * Changes single lines of a control file fixture that is valid as it stands, parses the result and
 * runs CheckModelInputs on it, to pin which values pass silently, which give warnings and which
 * refuse the run. Check does this for one set of overrides and turns a thrown Refusal into plain
 * data. The warning and refusal cases stand in two shared tables, each used twice: by the test
 * that compares the messages, and by the last test, which holds them against ModelInputRules(). A
 * change to a rule or its wording therefore has to be repeated in these tables.
 */
#include "input/model_inputs.h"

#include "input/control_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace quolantor {
namespace {

using test::ControlFileLines;

// Overrides map a control line number to its new value; with none given, the text is the unchanged
// fixture, which must itself pass without a warning.
ControlText FixtureText(const std::map<int, std::string>& overrides = {}) {
    ControlText text;
    for (const std::string& line : ControlFileLines(overrides)) {
        // LineCount is raised before it is used as the index, so the first line lands in Lines[1]
        // and the index equals the line number in the messages.
        text.Lines[++text.LineCount] = line;
    }
    return text;
}

// What one check gave. The member Refusal hides the exception class of that name only inside this
// struct, so Check can still catch the class.
struct Outcome {
    std::string Refusal; // the words, empty when the run may go on
    // Stays 0 when nothing was refused.
    int RefusedLine = 0;
    std::vector<InputWarning> Warnings;
};

// Runs parsing and checking as one step. A refusal leaves Warnings empty, because the assignment
// never happens when CheckModelInputs throws; warnings met before the refusal are lost to the
// caller.
Outcome Check(const std::map<int, std::string>& overrides) {
    const ControlText text = FixtureText(overrides);
    RunParameters p;
    // Parsing stands outside the try block: a refusal thrown here ends the test as a failure and
    // is not mistaken for one of CheckModelInputs.
    ParseControlLines(text, p);
    Outcome out;
    try {
        out.Warnings = CheckModelInputs(text, p);
    } catch (const Refusal& refusal) {
        out.Refusal = refusal.Words();
        out.RefusedLine = refusal.ControlLine();
    }
    return out;
}

std::string OutOfRange(int line, const std::string& reason) {
    return "Control line " + std::to_string(line) + " is out of range: " + reason + ".\n";
}

// The reasons from here on are shared by several lines of the control file. They are compared
// letter by letter, both in the messages and against the rule table, so they must follow the
// wording of the rules exactly.
const std::string NegativeRate = "a negative growth rate (the rate profile stays at 0 or above)";
const std::string NegativeSource =
    "a negative cluster source (it takes clusters out of the first section)";
const std::string NegativeDiam =
    "a negative background aerosol diameter (the profile stays at 20 nm or above)";
const std::string NegativeConc = "a negative concentration (the profile stays at 0 or above)";
const std::string NegativeWind = "a negative wind speed (the profile stays at 0.1 m/s or above)";
const std::string NarrowSigma = "a geometric standard deviation below 1 (it acts as its inverse)";
const std::string NegativePulse = "a negative duration of the pulse";
const std::string NegativeIonRate =
    "a negative ionization rate (the rate profile stays at 0 or above)";
const std::map<int, std::string> Drift = {{46, "50"}, {51, "100"}};

// Takes base by value, so the shared Drift map stays unchanged.
std::map<int, std::string> With(std::map<int, std::string> base,
                                const std::map<int, std::string>& more) {
    for (const auto& [line, value] : more) {
        base[line] = value;
    }
    return base;
}

// Guards against rules that are too strict: many of these values would warn or refuse if the
// feature that uses them were switched on, and must be ignored while it is off.
TEST(CheckModelInputs, RunsWhatTheModelComputesWithoutAWord) {
    // In the last case 1.5e9 minutes hold one whole interval of 1e9, so 2 steps a minute make 2e9
    // steps, below the limit of 2147483647. Counting the uncut duration would give 3e9 and refuse
    // the run.
    const std::map<int, std::string> accepted[] = {
        {},
        {{1, "10"}, {58, "10"}},                       // exactly one recording interval
        {{11, "0"}, {14, "0"}, {28, "0"}, {43, "0"}},  // zeros where they mean "none"
        {{31, "0"}, {32, "-400"}},                     // no sticking factor: its temperature unused
        {{38, "0"}},                                   // a zero activation diameter
        {{39, "0"}},                                   // exponent 0: vapour 2 never condenses
        {{61, "TLD"}, {95, "1"}, {96, "0"}},           // the sigmas serve only the P file
        {{68, "0"}, {69, "100"}, {90, "0"}},           // a zero divisor of columns not written
        {{61, "LDP"}, {59, "0"}, {91, "0"}},           // time unit and divisors serve the T file
        {{52, "1"}, {53, "-1"}, {56, "1"}, {57, "2"}}, // equal spacing in diameter below 0
        {{49, "0"}, {50, "0"}, {47, "-1"}},            // wind and cylinder unused without drift
        // clean air: no background aerosol at all
        {{40, "0"}, {41, "0"}, {42, "0"}, {43, "0"}, {44, "0"}, {45, "0"}},
        // 1 interval of 1e9 minutes: the steps count the cut duration only
        {{1, "1500000000"}, {58, "1000000000"}, {2, "2"}},
    };
    for (const auto& overrides : accepted) {
        const Outcome out = Check(overrides);
        EXPECT_EQ(out.Refusal, "");
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(out.Warnings.empty()) << out.Warnings.front().Text;
    }
}

// One control file that must run but with exactly the listed warnings, in the listed order.
struct WarningCase {
    std::map<int, std::string> Overrides;
    std::vector<std::pair<int, std::string>> Warnings; // line, reason
};

const std::vector<WarningCase>& WarningCases() {
    static const std::vector<WarningCase> cases = {
        {{{6, "-1"}, {7, "2/-1"}, {8, "-0.5"}},
         {{6, NegativeIonRate}, {7, NegativeIonRate}, {8, NegativeIonRate}}},
        {{{11, "-1e-7"}},
         {{11, "a negative recombination coefficient (recombination then makes ions)"}}},
        {{{14, "-0.03"}, {15, "0/-1"}, {16, "-1"}},
         {{14, NegativeSource}, {15, NegativeSource}, {16, NegativeSource}}},
        {{{17, "-1"}, {19, "-5"}, {20, "-2"}},
         {{17, NegativePulse}, {19, NegativePulse}, {20, NegativePulse}}},
        {{{23, "-0.1"}},
         {{23, "a negative collision layer (it narrows every collision diameter)"}}},
        {{{28, "-3"}, {29, "3/-3"}, {30, "-1"}, {35, "-1"}, {36, "-1/1"}, {37, "-7"}},
         {{28, NegativeRate},
          {29, NegativeRate},
          {30, NegativeRate},
          {35, NegativeRate},
          {36, NegativeRate},
          {37, NegativeRate}}},
        {{{31, "-1"}, {32, "-300"}},
         {{31, "a negative diameter of the sticking factor (it acts as its magnitude)"},
          {32, "a temperature of the sticking factor below 0 K (it acts as its magnitude)"}}},
        {{{38, "-3"}, {39, "-2"}},
         {{38, "a negative activation diameter (it acts as 0)"},
          {39, "a negative activation exponent (vapour 2 then leaves the particles)"}}},
        {{{40, "-100"}, {41, "-1"}, {42, "-2"}, {43, "-1"}, {44, "-5"}, {45, "-1e3"}},
         {{40, NegativeDiam},
          {41, NegativeDiam},
          {42, NegativeDiam},
          {43, NegativeConc},
          {44, NegativeConc},
          {45, NegativeConc}}},
        {With(Drift, {{47, "-1"}, {48, "-2"}, {49, "-3"}, {50, "0"}}),
         {{47, NegativeWind},
          {48, NegativeWind},
          {49, NegativeWind},
          {50, "a cylinder diameter of 0 or below (no flow reaches the collectors)"}}},
        {{{53, "3"}, {54, "3"}},
         {{54, "the output size range has equal ends (every size fraction is empty)"}}},
        {{{59, "-60"}}, {{59, "a negative time unit (the times of the T file count below 0)"}}},
        {{{95, "0.8"}, {96, "0.5"}}, {{95, NarrowSigma}, {96, NarrowSigma}}},
    };
    return cases;
}

TEST(CheckModelInputs, WarnsOfValuesOutsideThePhysicalRange) {
    for (const WarningCase& c : WarningCases()) {
        const Outcome out = Check(c.Overrides);
        // A refusal would leave the list of warnings empty, so the case stops here with the
        // clearer failure.
        ASSERT_EQ(out.Refusal, "") << c.Warnings.front().second;
        // The sizes must agree before the loop, which indexes both lists with the same i.
        ASSERT_EQ(out.Warnings.size(), c.Warnings.size()) << c.Warnings.front().second;
        for (std::size_t i = 0; i < c.Warnings.size(); ++i) {
            const auto& [line, reason] = c.Warnings[i];
            EXPECT_EQ(out.Warnings[i].Line, line);
            // Warnings say "outside the physical range" and end without a newline, unlike the
            // refusals, which say "out of range" and end with one.
            EXPECT_EQ(out.Warnings[i].Text, "Control line " + std::to_string(line) +
                                                " is outside the physical range: " + reason + ".");
        }
    }
}

struct RefusalCase {
    std::map<int, std::string> Overrides;
    int Line;
    std::string Reason;
};

const std::vector<RefusalCase>& RefusalCases() {
    const std::string positiveEnds = "this layout of the size fractions needs positive diameters";
    static const std::vector<RefusalCase> cases = {
        {{{2, "0"}}, 2, "there must be at least 1 evolution step a minute"},
        {{{58, "0"}}, 58, "the recording interval must be at least 1 minute"},
        {{{58, "-10"}}, 58, "the recording interval must be at least 1 minute"},
        {{{1, "9"}, {58, "10"}}, 1, "the duration is shorter than one recording interval"},
        {{{1, "1440000"}, {58, "1000"}, {2, "10000"}},
         2,
         "the run would have more than 2147483647 evolution steps"},
        {{{4, "-273.15"}}, 4, "the air temperature must be above -273.15 C"},
        {{{5, "0"}}, 5, "the air pressure must be positive"},
        {{{9, "0"}}, 9, "an ion mobility must be positive"},
        {{{10, "-1.5"}}, 10, "an ion mobility must be positive"},
        {{{9, "10"}}, 9, "no particle diameter has this mobility"},
        {{{10, "10"}}, 10, "no particle diameter has this mobility"},
        {{{12, "0"}}, 12, "the density of cluster matter must be positive"},
        {{{13, "0"}}, 13, "the origin of the size grid must be a positive diameter"},
        {{{19, "2e9"}}, 20, "the pulse would last more than 2147483647 evolution steps"},
        {{{17, "-2e9"}}, 20, "the pulse would last more than 2147483647 evolution steps"},
        {{{22, "0"}}, 22, "the density of particle matter must be positive"},
        {{{24, "0"}}, 24, "the diameter of a vapour molecule must be positive"},
        {{{25, "-5"}}, 25, "a polarizability cannot be negative"},
        // 15 C: 288.15 K, so a shift of -288.15 K divides by 0 K
        {{{32, "-288.15"}}, 32, "the temperature of the sticking factor cannot be 0 K"},
        {{{33, "0"}}, 33, "the diameter of a vapour molecule must be positive"},
        {{{34, "-7"}}, 34, "a polarizability cannot be negative"},
        // vapour 1 of 0.5 nm and the grid origin at 1 nm: a layer of -0.75 nm leaves nothing
        {{{23, "-0.75"}},
         23,
         "the collision diameter of a vapour molecule and the smallest particle must be positive"},
        {With(Drift, {{46, "1e10"}}), 46,
         "the drift would last more than 2147483647 evolution steps"},
        {With(Drift, {{49, "0"}}), 49, "the drift needs a positive wind speed at the end"},
        {{{52, "2"}, {53, "0"}, {54, "1.3"}}, 53, "a mobility must be positive"},
        {{{52, "2"}, {53, "10"}, {54, "1.3"}}, 53, "no particle diameter has this mobility"},
        {{{52, "2"}, {53, "1.3"}, {54, "-1"}}, 54, "a mobility must be positive"},
        {{{52, "2"}, {53, "1.3"}, {54, "10"}}, 54, "no particle diameter has this mobility"},
        // a mobility of 1e-60 belongs to a particle of some 1e59 nm
        {{{52, "2"}, {53, "1e-60"}, {54, "1.3"}},
         53,
         "the particle of this mobility is too large for the models"},
        {{{52, "2"}, {53, "1.3"}, {54, "1e-60"}},
         54,
         "the particle of this mobility is too large for the models"},
        {{{52, "3"}, {53, "1e51"}}, 53, "this diameter is too large for the models"},
        {{{52, "0"}, {54, "1e301"}}, 54, "this diameter is too large for the models"},
        {{{53, "3"}, {54, "3"}, {57, "2"}}, 54, "the output size range has equal ends"},
        {{{52, "2"}, {53, "1.3"}, {54, "1.3"}, {57, "3"}},
         54,
         "the output size range has equal ends"},
        {{{56, "2"}, {53, "0"}}, 53, positiveEnds},
        {{{56, "2"}, {54, "-3"}}, 54, positiveEnds},
        {{{52, "3"}, {53, "-1"}}, 53, positiveEnds},
        {{{57, "3"}, {53, "0"}}, 53, positiveEnds},
        {{{59, "0"}}, 59, "the time unit must be at least 1 minute"},
        {{{68, "3"}, {90, "0"}}, 90, "the divisor of the column of line 68 cannot be 0"},
        {{{68, "0"}, {69, "3"}, {90, "0"}}, 90, "the divisor of the column of line 69 cannot be 0"},
        {{{91, "0"}}, 91, "the divisor of the column of line 71 cannot be 0"},
        {{{71, "0"}, {91, "0"}}, 91, "the divisor of the column of line 73 cannot be 0"},
        {{{71, "0"}, {73, "0"}, {78, "4"}, {91, "0"}},
         91,
         "the divisor of the column of line 78 cannot be 0"},
        {{{71, "0"}, {73, "-1"}, {80, "99"}, {91, "0"}},
         91,
         "the divisor of the column of line 80 cannot be 0"},
        {{{92, "0"}}, 92, "the divisor of the column of line 75 cannot be 0"},
        {{{75, "100"}, {82, "1"}, {92, "0"}},
         92,
         "the divisor of the column of line 82 cannot be 0"},
        {{{85, "1"}, {93, "0"}}, 93, "the divisor of the column of line 85 cannot be 0"},
        {{{86, "1"}, {94, "0"}}, 94, "the divisor of the column of line 86 cannot be 0"},
        {{{95, "0"}}, 95, "the geometric standard deviation must be positive"},
        {{{95, "1"}}, 95, "a geometric standard deviation of exactly 1 has no spread"},
        {{{96, "-1.2"}}, 96, "the geometric standard deviation must be positive"},
        {{{96, "1"}}, 96, "a geometric standard deviation of exactly 1 has no spread"},
    };
    return cases;
}

TEST(CheckModelInputs, RefusesValuesWithoutADefinedRun) {
    for (const RefusalCase& c : RefusalCases()) {
        const Outcome out = Check(c.Overrides);
        EXPECT_EQ(out.Refusal, OutOfRange(c.Line, c.Reason)) << c.Reason;
        // The line is held apart from the text as well, since ControlLine() hands it over as a
        // number.
        EXPECT_EQ(out.RefusedLine, c.Line) << c.Reason;
    }
}

// Each check breaks two rules at once and shows which one is reported, since a refusal stops at
// the first.
TEST(CheckModelInputs, TimeGridComesFirstThenLineOrder) {
    EXPECT_EQ(Check({{5, "0"}, {58, "0"}}).Refusal,
              OutOfRange(58, "the recording interval must be at least 1 minute"));
    // The overrides are a map sorted by line, so the order in which they are written here has no
    // influence on the result.
    EXPECT_EQ(Check({{13, "0"}, {4, "-300"}}).Refusal,
              OutOfRange(4, "the air temperature must be above -273.15 C"));
    EXPECT_EQ(Check({{12, "0"}, {10, "10"}}).Refusal,
              OutOfRange(12, "the density of cluster matter must be positive"));
    // A refusal wins over the warnings met before it.
    EXPECT_EQ(Check({{6, "-1"}, {22, "0"}}).Refusal,
              OutOfRange(22, "the density of particle matter must be positive"));
    // Too many intervals is the time grid's own later message, so the step count waits for it.
    const ControlText text = FixtureText({{1, "100000000"}, {58, "1"}, {2, "100"}});
    RunParameters p;
    ParseControlLines(text, p);
    // 1e8 minutes at 100 steps a minute make 1e10 steps, far above 2147483647, and still no
    // refusal may come from here. The call is made without Check, so a thrown Refusal would fail
    // the test.
    EXPECT_TRUE(CheckModelInputs(text, p).empty());
}

// Every rule of the table is broken by some case of the two tables above, so that a new rule
// comes with its test.
TEST(CheckModelInputs, EveryRuleIsBrokenByACase) {
    std::set<std::pair<int, std::string>> exercised;
    for (const WarningCase& c : WarningCases()) {
        exercised.insert(c.Warnings.begin(), c.Warnings.end());
    }
    for (const RefusalCase& c : RefusalCases()) {
        exercised.insert({c.Line, c.Reason});
    }
    // The comparison goes one way: a rule without a case fails, a case without a rule does not.
    // Warnings and refusals share the set, so whether a rule warns or refuses is left to the tests
    // above.
    for (const ModelInputRule& rule : ModelInputRules()) {
        EXPECT_EQ(exercised.count({rule.Line, std::string(rule.Reason)}), 1u)
            << "line " << rule.Line << ": " << rule.Reason;
    }
}

} // namespace
} // namespace quolantor
