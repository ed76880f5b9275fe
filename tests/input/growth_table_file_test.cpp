#include "input/growth_table_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quolantor {
namespace {

using test::ScratchFolder;
using test::WriteTextFile;

struct LoadResult {
    bool Stopped = false;
    std::string Out; // the words of the refusal
    GrowthTable Table;
};

LoadResult Load(const std::string* fileText) {
    ScratchFolder dir;
    if (fileText != nullptr) {
        WriteTextFile(dir.Path / GrowthTableFileName, *fileText);
    }
    LoadResult r;
    try {
        LoadGrowthTable(dir.Path, r.Table);
    } catch (const Refusal& refusal) {
        r.Stopped = true;
        r.Out = refusal.Words();
    }
    return r;
}

LoadResult Load(const std::string& fileText) {
    return Load(&fileText);
}

const std::string TooShort =
    "\nquolantorgrowthtable too short (should be at least 4 lines)!\nPress ENTER for escape!\n";

TEST(LoadGrowthTable, NoFileLeavesTheTableUnused) {
    const LoadResult r = Load(nullptr);
    EXPECT_FALSE(r.Stopped);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Table.Count, 0);
}

TEST(LoadGrowthTable, TwoRowsAreEnoughAndRatesAreHeldPerSecond) {
    const LoadResult r = Load("1 36\n10 36\n");
    ASSERT_FALSE(r.Stopped);
    ASSERT_EQ(r.Table.Count, 2);
    EXPECT_EQ(r.Table.Rows[1].Diameter, 1);
    EXPECT_NEAR(r.Table.Rows[1].GrowthRate, 0.01, 1e-15);
    EXPECT_EQ(r.Table.Rows[2].Diameter, 10);
}

TEST(LoadGrowthTable, ReadsByNumbers) {
    // Free text after a row, a second number on the next line, tabs and CR LF, a 0 0 row in the
    // middle and empty lines at the end; a row 0 36 is a real row.
    const LoadResult r = Load("0 36\n1.5\t7.2 measured on day 3\r\n0 0\n2e0\n\n  18\n5 3.6\n\n\n");
    ASSERT_FALSE(r.Stopped) << r.Out;
    ASSERT_EQ(r.Table.Count, 4);
    const double expected[4][2] = {{0, 0.01}, {1.5, 0.002}, {2, 0.005}, {5, 0.001}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.Table.Rows[i + 1].Diameter, expected[i][0]) << i;
        EXPECT_NEAR(r.Table.Rows[i + 1].GrowthRate, expected[i][1], 1e-15) << i;
    }
}

TEST(LoadGrowthTable, RefusesTablesItCannotInterpolate) {
    std::string rows99, rows100;
    for (int i = 1; i <= 100; ++i) {
        (i <= 99 ? rows99 : rows100) += std::to_string(i) + " 3\n";
    }
    rows100 = rows99 + rows100;
    struct Case {
        std::string FileText;
        std::string Out;
    };
    const Case cases[] = {
        {"1 36\n\n\n\n", TooShort},
        {"", TooShort},
        {"0 0\n0 0\n", TooShort},
        {rows100, "\nquolantorgrowthtable line 100: more than 99 rows!\nPress ENTER for escape!\n"},
        {"1 3\n2 3\n2 4\n1 5\n",
         "\nquolantorgrowthtable line 3: the diameters must ascend!\nPress ENTER for escape!\n"},
        {"1 3\n\n5 3\n0 0\n4 3\n",
         "\nquolantorgrowthtable line 5: the diameters must ascend!\nPress ENTER for escape!\n"},
    };
    for (const Case& c : cases) {
        const LoadResult r = Load(c.FileText);
        EXPECT_TRUE(r.Stopped) << c.FileText.substr(0, 20);
        EXPECT_EQ(r.Out, c.Out) << c.FileText.substr(0, 20);
    }
    const LoadResult full = Load(rows99);
    EXPECT_FALSE(full.Stopped);
    EXPECT_EQ(full.Table.Count, 99);
}

TEST(LoadGrowthTable, AWordThatIsNotANumberIsAFaultNamingTheLine) {
    for (const auto& [fileText, line] :
         {std::pair<std::string, std::string>{"d gr\n1 3\n5 4\n", "line 1: \"d\""},
          {"1 3\n5 x\n", "line 2: \"x\""},
          {"1 3\n5 4,5\n", "line 2: \"4,5\""}}) {
        try {
            Load(fileText);
            ADD_FAILURE() << "no fault for " << fileText;
        } catch (const Fault& fault) {
            const std::string what = fault.what();
            EXPECT_NE(what.find(GrowthTableFileName), std::string::npos) << what;
            EXPECT_NE(what.find(line), std::string::npos) << what;
        }
    }
}

} // namespace
} // namespace quolantor
