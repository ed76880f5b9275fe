#include "input/control_names.h"

#include <gtest/gtest.h>

#include <string>

namespace quolantor {
namespace {

// Labels as the bundled example gives them: the source line 16 and its T-file column line 64
// share "J0"; lines 5 and 9 are made to share "same" to show a name that stays ambiguous.
ControlText LabelledText() {
    ControlText text;
    text.Labels[16] = "J0";
    text.Labels[64] = "J0";
    text.Labels[5] = "same";
    text.Labels[9] = "same";
    text.Labels[29] = "GR1b";
    return text;
}

TEST(ControlNames, LinesKeysAndLabelsNameTheirLine) {
    const ControlText text = LabelledText();
    const struct {
        const char* Name;
        int Line;
    } cases[] = {
        {"L16", 16},
        {"L1", 1},
        {"L98", 98}, // line numbers
        {"source_neutral", 16},
        {"air_pressure", 5}, // keys of the parameter table
        {"GR1b", 29},        // a label of one line
        {"J0", 16},          // the label a T-file column line repeats names the quantity's line
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveControlName(text, c.Name).Line, c.Line) << c.Name;
    }
}

TEST(ControlNames, NamesOfNoSingleLineSayWhy) {
    const ControlText text = LabelledText();
    for (const char* name : {"L0", "L99", "same", "no_such_key", ""}) {
        const ControlName resolved = ResolveControlName(text, name);
        EXPECT_EQ(resolved.Line, 0) << name;
        EXPECT_FALSE(resolved.Problem.empty()) << name;
    }
    EXPECT_NE(ResolveControlName(text, "same").Problem.find("L5 or L9"), std::string::npos);
}

} // namespace
} // namespace quolantor
