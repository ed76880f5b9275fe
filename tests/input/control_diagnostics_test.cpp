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
    // A tab and a byte-order mark get names, the mark as one unit for its three bytes; other
    // control characters appear as their hexadecimal code. The text with the zero byte is built
    // with its length, because a plain literal would end at that byte.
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

// Builds the text by hand, without a file. The map gives whole lines by control line number, and
// lines it does not name come from the fixture. Values and Labels are not filled here, so what the
// tests expect has to come from Lines.
ControlText FixtureText(const std::map<int, std::string>& lineTexts) {
    ControlText text;
    const std::vector<std::string> lines = test::ControlFileLines();
    text.FileName = "c.txt";
    for (int n = 1; n <= ControlLineTotal; ++n) {
        const auto found = lineTexts.find(n);
        // Control lines count from 1, the fixture's vector from 0.
        text.Lines[n] =
            found == lineTexts.end() ? lines[static_cast<std::size_t>(n - 1)] : found->second;
        text.FileLines[n] = n + 1;
    }
    text.LineCount = ControlLineTotal;
    return text;
}

TEST(ControlTextWarnings, LabelsOfTheResultFilesAtMostTenCharacters) {
    // The fixture alone gives no warning, so those below come from the replaced lines.
    EXPECT_TRUE(ControlTextWarnings(FixtureText({})).empty());
    // Exactly ten characters is a whole label; lines whose labels no file shows are not told.
    EXPECT_TRUE(ControlTextWarnings(FixtureText({{4, "15 t:tenletters"},
                                                 {1, "60 minutes"},
                                                 {58, "10 recording:a label nobody reads"},
                                                 {87, "0 fractions"}}))
                    .empty());
    // Warnings come in the order of the control lines. A line that ends with ':' counts as having
    // no label, even if an earlier colon is followed by text, as in "x:y:".
    const std::vector<std::string> warned = ControlTextWarnings(FixtureText(
        {{2, "2 steps:elevenchars"}, {57, "1 unit"}, {62, "0 source column:"}, {86, "0 x:y:"}}));
    ASSERT_EQ(warned.size(), 4u);
    EXPECT_EQ(warned[0], "c.txt:3: warning: control line 2: the label \"elevenchars\" is longer "
                         "than 10 characters, so the result files show no name for it");
    EXPECT_EQ(warned[1], "c.txt:58: warning: control line 57 has no label: end it with ':' and a "
                         "label of at most 10 characters");
    EXPECT_NE(warned[2].find("control line 62 has no label"), std::string::npos);
    EXPECT_NE(warned[3].find("control line 86 has no label"), std::string::npos);
    const std::vector<std::string> blanks =
        ControlTextWarnings(FixtureText({{68, "0 small ions:ions-\t"}, {69, "0 ions:  "}}));
    ASSERT_EQ(blanks.size(), 2u) << ::testing::PrintToString(blanks);
    EXPECT_EQ(blanks[0], "c.txt:69: warning: control line 68: the blanks or tabs after the label "
                         "\"ions-\" are taken off");
    EXPECT_NE(blanks[1].find("control line 69 has no label"), std::string::npos);
}

TEST(DefectiveValueDiagnostic, CommaDecimalsOfBothMembersOfAPair) {
    const ControlText text = FixtureText({{6, "1,5/2,25 ionization:Q0"}, {9, "1.36 mobility:Z+"}});
    EXPECT_EQ(DefectiveValueDiagnostic(text, 6),
              "c.txt:7: use '.' as the decimal point: 1.5/2.25, not 1,5/2,25\n");
    EXPECT_EQ(DefectiveValueDiagnostic(text, 9), "");
    EXPECT_EQ(DefectiveValueDiagnostic(text, 6, false), ""); // a text value may hold commas
}

// A defective line says why its value does not read as the line's kind.
TEST(DefectiveValueDiagnostic, SaysWhyTheValueIsNotOfItsKind) {
    // The first word of a case is the control line number, which decides the kind of value
    // expected; the rest is the text of that line. A whole number written as a real gets a
    // suggestion (60.0 and 6e1 give 60), while 2.5 has no whole number to suggest. For pairs the
    // message tells which member is absent or unreadable.
    const std::pair<std::string, std::string> cases[] = {
        // line 2 holds a whole number
        {"2 60.0 steps:s", "takes a whole number, and \"60.0\" is not one: write 60"},
        {"2 6e1 steps:s", "takes a whole number, and \"6e1\" is not one: write 60"},
        {"2 2.5 steps:s", "takes a whole number, and \"2.5\" is not one"},
        {"2 3000000000 steps:s", "takes a whole number from -2147483648 to 2147483647, and "
                                 "\"3000000000\" is beyond them"},
        {"2 2x steps:s", "takes a whole number, and \"2x\" is not one"},
        // line 18 is a choice of codes
        {"18 sine shape:s", "begins with a word, \"sine\": the value must come first"},
        // line 4 holds a real
        {"4 1.5.1 temperature:t", "takes a number, and \"1.5.1\" is not one: digits with '.' as "
                                  "the decimal point and an optional exponent, as 1.5, -2 or 3e-6"},
        {"4 air temperature:t", "begins with a word, \"air\": the value must come first"},
        // line 6 holds a pair main/drift
        {"6 /3 ionization:Q", "takes a pair main/drift, and \"/3\" lacks its main member: write "
                              "both, as 2/3, or one number"},
        {"6 2/ ionization:Q", "takes a pair main/drift, and \"2/\" lacks its drift member"},
        {"6 1/2/3 ionization:Q", "takes a pair main/drift of two members, and \"1/2/3\" has more"},
        {"6 2/x ionization:Q", "takes a pair main/drift, and its drift member \"x\" is not a "
                               "number"},
        {"6 y/2 ionization:Q", "its main member \"y\" is not a number"},
        {"6 2q ionization:Q", "takes a number, and \"2q\" is not one: digits with '.' as the "
                              "decimal point and an optional exponent, as 1.5, -2 or 3e-6 (a "
                              "pair is main/drift, as 2/3, or one number for both)"},
    };
    for (const auto& [line, why] : cases) {
        const int n = std::stoi(line.substr(0, line.find(' ')));
        const ControlText text = FixtureText({{n, line.substr(line.find(' ') + 1)}});
        const std::string d = DefectiveValueDiagnostic(text, n);
        const std::string place =
            "c.txt:" + std::to_string(n + 1) + ": control line " + std::to_string(n) + " ";
        // rfind from position 0 matches only at the start, so this checks a prefix. The reason may
        // stand anywhere after it, which leaves the rest of the wording free.
        EXPECT_EQ(d.rfind(place, 0), 0u) << line << "\n" << d;
        EXPECT_NE(d.find(why), std::string::npos) << line << "\n" << d;
        EXPECT_EQ(d.back(), '\n') << line;
    }
    // A value of its kind has no reason to give, and a comma decimal says what to write.
    EXPECT_EQ(DefectiveValueDiagnostic(FixtureText({{2, "-7 steps:s"}}), 2), "");
    // An exponent with a minus sign inside a pair member is no defect.
    EXPECT_EQ(DefectiveValueDiagnostic(FixtureText({{6, "2/1e-3 rate:Q"}}), 6), "");
    // The comma message takes the place of the general "takes a number" reason, because it can
    // name the exact text to write.
    EXPECT_EQ(DefectiveValueDiagnostic(FixtureText({{4, "1,5 temperature:t"}}), 4),
              "c.txt:5: use '.' as the decimal point: 1.5, not 1,5\n");
}

} // namespace
} // namespace quolantor
