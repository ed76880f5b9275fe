// Values that run but that no atmosphere near the ground has: each warning names its line and
// the slip that most often makes such a value; a refused mobility names the value that makes it
// fail.
#include "input/control_file.h"
#include "input/plausibility.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace quolantor {
namespace {

// The fixture control file with some value texts replaced, as read from a file "c.txt" (whose
// control line n stands on file line n + 1).
ControlText Text(const std::map<int, std::string>& values) {
    ControlText text;
    TakeControlLines(test::ControlFileText(values), "c.txt", text);
    return text;
}

TEST(ImplausibleValueWarnings, NameTheLineAndTheLikelySlip) {
    struct Case {
        std::map<int, std::string> Values;
        int Line;
        std::string Says;
    };
    const Case cases[] = {
        {{{4, "288.15"}},
         4,
         "288.15 C is above the 60 C of any air near the ground; was it given "
         "in kelvins? 288.15 K is 15 C."},
        {{{4, "400"}},
         4,
         "400 C is above the 60 C of any air near the ground; the line takes "
         "degrees Celsius."},
        {{{5, "101325"}},
         5,
         "101325 mbar is outside the 100 to 1100 mbar of the atmosphere; was "
         "it given in pascals? 101325 Pa is 1013.25 mbar."},
        {{{5, "1000000"}}, 5, "was it given in microbars (dyn/cm2)? 1000000 ubar is 1000 mbar."},
        {{{5, "1"}},
         5,
         "1 mbar is outside the 100 to 1100 mbar of the atmosphere; was it given in "
         "bar or atmospheres? 1 bar is 1000 mbar."},
        {{{5, "95"}}, 5, "was it given in kilopascals? 95 kPa is 950 mbar."},
        {{{5, "5e6"}},
         5,
         "5000000 mbar is outside the 100 to 1100 mbar of the atmosphere; the line "
         "takes mbar (hPa)."},
        {{{9, "1.4e-4"}},
         9,
         "a small-ion mobility of 0.00014 cm2/(V s) is outside the 0.3 to 3 "
         "cm2/(V s) of air ions; was it given in m2/(V s)? 0.00014 m2/(V s) "
         "is 1.4 cm2/(V s)."},
        {{{10, "0.156"}},
         10,
         "of 0.156 cm2/(V s) is outside the 0.3 to 3 cm2/(V s) of air ions; "
         "is the decimal point misplaced, for 1.56?"},
        {{{28, "150/2"}},
         28,
         "the growth rate 150 nm/h is above the 100 nm/h that atmospheric "
         "particles grow at; was it given in angstroms per hour? 150 A/h is "
         "15 nm/h."},
        {{{36, "2/5000"}},
         36,
         "the drift growth rate 5000 nm/h is above the 100 nm/h that "
         "atmospheric particles grow at; the line takes nm/h"},
        {{{53, "12"}, {54, "3"}},
         53,
         "the lower end of the output size range, 12 nm, is above its "
         "upper end on control line 54, 3 nm; were the two lines "
         "exchanged? The run takes the range between them."},
        {{{52, "2"}, {53, "0.8"}, {54, "0.04"}},
         53,
         "the lower end of the output size range, 0.8 "
         "cm2/(V s), is above its upper end"},
    };
    for (const Case& c : cases) {
        const std::vector<InputWarning> warnings = ImplausibleValueWarnings(Text(c.Values));
        ASSERT_EQ(warnings.size(), 1u) << c.Says;
        EXPECT_EQ(warnings[0].Line, c.Line) << c.Says;
        const std::string head =
            "Control line " + std::to_string(c.Line) + " is implausible for the atmosphere: ";
        EXPECT_EQ(warnings[0].Text.rfind(head, 0), 0u) << warnings[0].Text;
        EXPECT_NE(warnings[0].Text.find(c.Says), std::string::npos) << warnings[0].Text;
    }
}

TEST(ImplausibleValueWarnings, TheEdgesOfTheAtmosphereAndOtherLinesAreQuiet) {
    const std::map<int, std::string> quiet[] = {
        {},
        {{4, "60"}, {5, "100"}, {9, "0.3"}, {10, "3"}, {28, "100/100"}},
        {{4, "-40"}, {5, "1100"}},
        {{53, "5"}, {54, "5"}},           // equal ends are told by the rules of the model
        {{5, "0"}, {9, "-1"}, {28, "x"}}, // refused values have their own messages
    };
    for (std::size_t i = 0; i < std::size(quiet); ++i) {
        EXPECT_TRUE(ImplausibleValueWarnings(Text(quiet[i])).empty()) << i;
    }
}

// "No particle diameter has this mobility" is placed at the value that makes it fail.
TEST(NoDiameterDiagnostic, NamesThePressureOrTheMobilityThatFails) {
    const std::string pascals = NoDiameterDiagnostic(Text({{5, "101325"}}), 9);
    EXPECT_EQ(pascals.rfind("c.txt:6: the air pressure of control line 5, 101325 mbar, makes "
                            "control line 9 fail: mobility falls as the pressure rises, and at "
                            "101325 mbar no cluster or particle is as mobile as 1.36 cm2/(V s)",
                            0),
              0u)
        << pascals;
    EXPECT_NE(pascals.find("; was it given in pascals? 101325 Pa is 1013.25 mbar\n"),
              std::string::npos)
        << pascals;

    const std::string tenfold = NoDiameterDiagnostic(Text({{10, "15.6"}}), 10);
    EXPECT_EQ(tenfold, "c.txt:11: no cluster or particle in air of 1000 mbar and 15 C is as mobile "
                       "as 15.6 cm2/(V s): it would have to be smaller than an air molecule; is "
                       "the decimal point misplaced, for 1.56?\n");

    const std::string range = NoDiameterDiagnostic(Text({{52, "2"}, {53, "0.04"}, {54, "80"}}), 54);
    EXPECT_NE(range.find("c.txt:55: no cluster or particle in air of 1000 mbar and 15 C is as "
                         "mobile as 80 cm2/(V s)"),
              std::string::npos)
        << range;

    // A mobility that has a diameter, and lines that hold none, have nothing to say.
    EXPECT_EQ(NoDiameterDiagnostic(Text({}), 9), "");
    EXPECT_EQ(NoDiameterDiagnostic(Text({{5, "101325"}}), 4), "");
}

} // namespace
} // namespace quolantor
