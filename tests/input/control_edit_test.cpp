#include "input/control_edit.h"

#include <gtest/gtest.h>

#include <string>

namespace quolantor {
namespace {

// A control file of 98 value lines "<n> value line n:Ln", with comment lines, a blank line,
// CR LF line ends on the first lines and the end marker with a trailer.
std::string SmallControlFile(const std::string& firstBytes = "") {
    std::string text = firstBytes + "=== comment\r\n";
    for (int n = 1; n <= 98; ++n) {
        text += "  " + std::to_string(n) + " value line " + std::to_string(n) + ":L" +
                std::to_string(n) + (n < 3 ? "\r\n" : "\n");
        if (n == 40) {
            text += "\n= a comment between values\n";
        }
    }
    return text + "=== THE END ===\ntrailer\n";
}

TEST(ControlEdit, ReplacedValueTextsAreTheOnlyBytesThatChange) {
    const std::string bytes = SmallControlFile();
    const ControlLayout layout = LayOutControlLines(bytes);
    ASSERT_EQ(layout.ValueLineCount, 98);
    EXPECT_EQ(layout.ValueLines[1], "1 value line 1:L1"); // as the reader takes it: no CR
    EXPECT_EQ(ControlTextWith(layout, {}), bytes);

    std::string expected = bytes;
    expected.replace(expected.find("  2 value"), 3, "  2.5e-3");
    expected.replace(expected.find("  41 value"), 4, "  7/8");
    EXPECT_EQ(ControlTextWith(layout, {{2, "2.5e-3"}, {41, "7/8"}}), expected);
}

TEST(ControlEdit, AByteOrderMarkStaysBeforeTheFirstLine) {
    const std::string bytes =
        "\xEF\xBB\xBF" + SmallControlFile().substr(std::string("=== comment\r\n").size());
    const ControlLayout layout = LayOutControlLines(bytes);
    ASSERT_EQ(layout.ValueLineCount, 98);
    EXPECT_EQ(layout.ValueLines[1].substr(0, 2), "1 ");
    EXPECT_EQ(ControlTextWith(layout, {{1, "9"}}).substr(0, 7), "\xEF\xBB\xBF  9 ");
}

TEST(ControlEdit, ValueTextsThatWouldChangeTheLineAreTold) {
    for (const char* bad : {"1 2", "1\t2", "=5", "a\x7f"}) {
        EXPECT_FALSE(ValueTextProblem(bad).empty()) << bad;
    }
    for (const char* good : {"", "0.05", "2/3", "-1e-5", "TLDP"}) {
        EXPECT_TRUE(ValueTextProblem(good).empty()) << good;
    }
}

} // namespace
} // namespace quolantor
