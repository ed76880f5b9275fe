// The texts that say what to fix in a control file: what they make visible, and where the
// label warnings draw their lines.
#include "input/control_diagnostics.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace quolantor {
namespace {

TEST(VisibleText, ShowsWhatAnEditorHides) {
    struct Case {
        std::string Text, Shown;
    };
    const Case cases[] = {
        {"1.5\tdesc", "1.5<TAB>desc"},
        {"\xEF\xBB\xBF= heading", "<BOM>= heading"},
        {std::string("a\0b", 3), "a<0x00>b"},
        {"x\x7F\r", "x<0x7F><0x0D>"},
        {"plain text, \xC3\xA9t\xC3\xA9", "plain text, \xC3\xA9t\xC3\xA9"}, // UTF-8 stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VisibleText(c.Text), c.Shown) << c.Shown;
    }
}

ControlText FixtureText(const std::map<int, std::string>& lineTexts) {
    ControlText text;
    const std::vector<std::string> lines = test::ControlFileLines();
    text.FileName = "c.txt";
    for (int n = 1; n <= ControlLineTotal; ++n) {
        const auto found = lineTexts.find(n);
        text.Lines[n] =
            found == lineTexts.end() ? lines[static_cast<std::size_t>(n - 1)] : found->second;
        text.FileLines[n] = n + 1;
    }
    text.LineCount = ControlLineTotal;
    return text;
}

TEST(ControlTextWarnings, LabelsOfTheResultFilesAtMostTenCharacters) {
    EXPECT_TRUE(ControlTextWarnings(FixtureText({})).empty());
    // Exactly ten characters is a whole label; lines whose labels no file shows are not told.
    EXPECT_TRUE(ControlTextWarnings(FixtureText({{4, "15 t:tenletters"},
                                                 {1, "60 minutes"},
                                                 {58, "10 recording:a label nobody reads"},
                                                 {87, "0 fractions"}}))
                    .empty());
    const std::vector<std::string> warned = ControlTextWarnings(FixtureText(
        {{2, "2 steps:elevenchars"}, {57, "1 unit"}, {62, "0 source column:"}, {86, "0 x:y:"}}));
    ASSERT_EQ(warned.size(), 4u);
    EXPECT_EQ(warned[0], "c.txt:3: warning: control line 2: the label \"elevenchars\" is longer "
                         "than 10 characters, so the result files show no name for it");
    EXPECT_EQ(warned[1], "c.txt:58: warning: control line 57 has no label: end it with ':' and a "
                         "label of at most 10 characters");
    EXPECT_NE(warned[2].find("control line 62 has no label"), std::string::npos);
    EXPECT_NE(warned[3].find("control line 86 has no label"), std::string::npos);
}

TEST(DefectiveValueDiagnostic, CommaDecimalsOfBothMembersOfAPair) {
    const ControlText text = FixtureText({{6, "1,5/2,25 ionization:Q0"}, {9, "1.36 mobility:Z+"}});
    EXPECT_EQ(DefectiveValueDiagnostic(text, 6),
              "c.txt:7: use '.' as the decimal point: 1.5/2.25, not 1,5/2,25\n");
    EXPECT_EQ(DefectiveValueDiagnostic(text, 9), "");
    EXPECT_EQ(DefectiveValueDiagnostic(text, 6, false), ""); // a text value may hold commas
}

} // namespace
} // namespace quolantor
