#include "input/parameter_table.h"

#include "input/control_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <vector>

namespace quolantor {
namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

// The default labels are those the bundled example gives its lines, as the reader takes them.
TEST(ParameterTable, DefaultLabelsAreTheLabelsOfTheBasicExample) {
    ControlText text;
    ReadControlFile(std::string(test::SourceDir) + "/examples/basic/quolantorcontrol.txt", text);
    for (const ControlParameter& row : ControlParameters()) {
        EXPECT_EQ(row.DefaultLabel, text.Labels[static_cast<std::size_t>(row.Line)])
            << row.Line << " " << row.Key;
    }
}

TEST(ParameterTable, TextHasTheHeaderAndOneRowPerLineWithUniqueKeys) {
    const std::vector<std::string> rows = Split(ParameterTableText(), '\n');
    ASSERT_EQ(rows.size(), 99u);
    EXPECT_EQ(rows[0], "line\tkey\tkind\tunit\tdescription");
    std::set<std::string> keys;
    const std::set<std::string> kinds = {"integer", "real", "pair", "text", "choice"};
    for (int n = 1; n <= ControlLineTotal; ++n) {
        const std::vector<std::string> fields = Split(rows[static_cast<std::size_t>(n)], '\t');
        ASSERT_EQ(fields.size(), 5u) << rows[static_cast<std::size_t>(n)];
        EXPECT_EQ(fields[0], std::to_string(n));
        EXPECT_TRUE(keys.insert(fields[1]).second) << fields[1];
        EXPECT_EQ(kinds.count(fields[2]), 1u) << fields[2];
        EXPECT_FALSE(fields[3].empty() || fields[4].empty()) << rows[static_cast<std::size_t>(n)];
    }
    // Keys that tools and users name, and a choice's named codes.
    EXPECT_EQ(rows[14].substr(0, 19), "14\tsource_positive\t");
    EXPECT_EQ(rows[1].substr(0, 15), "1\tduration_min\t");
    EXPECT_NE(rows[18].find("(1 straight, 2 sine, 3 sine_squared)"), std::string::npos) << rows[18];
}

TEST(ParameterTable, KeysFindTheirLinesAndDividedColumnsTheirDivisors) {
    static_assert(LineOf("source_positive") == 14);
    static_assert(LineOf("label_code_cell") == 98);
    EXPECT_EQ(FindParameterLine("air_pressure"), 5);
    EXPECT_EQ(FindParameterLine("no_such_key"), std::nullopt);
    EXPECT_EQ(FindParameterLine(""), std::nullopt);
    // The divisors of the T file: small ions, charged totals, neutral totals, background.
    const struct {
        int Column, Divisor;
    } divided[] = {{68, 90}, {69, 90}, {71, 91}, {73, 91}, {78, 91}, {80, 91},
                   {75, 92}, {82, 92}, {85, 93}, {86, 94}, {70, 0},  {87, 0}};
    for (const auto& d : divided) {
        EXPECT_EQ(DivisorLineOf(d.Column), d.Divisor) << d.Column;
    }
    EXPECT_EQ(DivisorLineOf(0), 0);
    EXPECT_EQ(DivisorLineOf(99), 0);
}

// The result files show the labels of lines 2 to 57 (the L file) and 62 to 86 (the T file's
// single columns); the T file's columns are lines 62 to 89, its divisors 90 to 94.
TEST(ParameterTable, RolesOfTheLinesInTheResultFiles) {
    for (const ControlParameter& row : ControlParameters()) {
        const int n = row.Line;
        EXPECT_EQ(LabelIsShown(row), (n >= 2 && n <= 57) || (n >= 62 && n <= 86)) << n;
        EXPECT_EQ(IsColumnPosition(row), n >= 62 && n <= 89) << n;
        EXPECT_EQ(IsFractionGroup(row), n >= 87 && n <= 89) << n;
        EXPECT_EQ(IsColumnDivisor(row), n >= 90 && n <= 94) << n;
    }
}

} // namespace
} // namespace quolantor
