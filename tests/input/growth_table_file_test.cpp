#include "input/growth_table_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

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

const std::string TooShort = "\nquolantorgrowthtable too short (should be at least 4 lines)!\n";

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
        {rows100, "\nquolantorgrowthtable line 100: more than 99 rows!\n"},
        {"1 3\n2 3\n2 4\n1 5\n", "\nquolantorgrowthtable line 3: the diameters must ascend!\n"},
        {"1 3\n\n5 3\n0 0\n4 3\n", "\nquolantorgrowthtable line 5: the diameters must ascend!\n"},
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

// A table as a spreadsheet or a script writes it: comment lines anywhere and a header line of
// words before the rows read as the bare rows.
TEST(LoadGrowthTable, CommentLinesAndAHeaderLineAreNoRows) {
    const LoadResult bare = Load("1 36\n3.5 7.2 free text\n10 3.6\n");
    ASSERT_FALSE(bare.Stopped) << bare.Out;
    for (const std::string& fileText :
         {std::string("# measured on day 3\ndiameter_nm growth_nm_h\n1 36\n3.5 7.2 free text\n"
                      "10 3.6\n"),
          std::string("Dp(nm)\tGR(nm/h)\r\n1\t36\r\n  # a note between rows\r\n3.5 7.2 free "
                      "text\r\n#\r\n10 3.6\r\n# the end\r\n"),
          std::string("\xEF\xBB\xBF  # comment, then rows without a header\n1 36\n3.5 7.2 free "
                      "text\n10\n# the rate of the row follows its comment\n3.6\n")}) {
        const LoadResult r = Load(fileText);
        ASSERT_FALSE(r.Stopped) << r.Out;
        ASSERT_EQ(r.Table.Count, bare.Table.Count) << fileText;
        for (int i = 1; i <= r.Table.Count; ++i) {
            EXPECT_EQ(r.Table.Rows[i].Diameter, bare.Table.Rows[i].Diameter) << fileText;
            EXPECT_EQ(r.Table.Rows[i].GrowthRate, bare.Table.Rows[i].GrowthRate) << fileText;
        }
    }
}

TEST(LoadGrowthTable, AWordThatIsNotANumberIsAFaultNamingTheLine) {
    // A header stands before the rows only; '#' begins a comment only at the start of a line.
    for (const auto& [fileText, line] :
         {std::pair<std::string, std::string>{"1 3\nd gr\n5 4\n", "line 2: \"d\""},
          {"d gr\nd2 gr2\n1 3\n", "line 2: \"d2\""},
          {"1 3\n5 # 4\n", "line 2: \"#\""},
          {"1 3\n5 x\n", "line 2: \"x\""},
          {"1 3\n5 4,5\n", "line 2: \"4,5\" is not a number; use '.' as the decimal point: 4.5, "
                           "not 4,5"},
          {"# diameter, rate\n1,25 3\n", "line 2: \"1,25\" is not a number; use '.' as the "
                                         "decimal point: 1.25, not 1,25"},
          {"1 3\n5 4,5,6\n", "line 2: \"4,5,6\" is not a number"}}) {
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

// A name that is there but is no readable regular file never falls back to the models: a
// directory, a pipe or a device is refused, a name that leads nowhere is a fault naming it.
TEST(LoadGrowthTable, ANameThatIsNoReadableTableIsNeverIgnored) {
    namespace fs = std::filesystem;
    ScratchFolder dir;
    const fs::path file = dir.Path / GrowthTableFileName;
    auto outcome = [&] {
        GrowthTable table;
        try {
            LoadGrowthTable(dir.Path, table);
        } catch (const Refusal& refusal) {
            return "refusal: " + refusal.Words();
        } catch (const Fault& fault) {
            return std::string("fault: ") + fault.what();
        }
        return "loaded " + std::to_string(table.Count) + " rows";
    };
    const std::string refused = "refusal: \n" + file.string() + " is ";
    const std::string fault = "fault: " + file.string() + " cannot be read: ";

    fs::create_directory(file);
    EXPECT_EQ(outcome(), refused + "a directory, not a regular file!\n");
    fs::remove(file);
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(outcome(), refused + "a named pipe, not a regular file!\n");
    fs::remove(file);
    fs::create_symlink("/dev/zero", file);
    EXPECT_EQ(outcome(), refused + "a device, not a regular file!\n");
    fs::remove(file);
    fs::create_symlink(dir.Path / "gone.txt", file);
    EXPECT_EQ(outcome(), fault + "a symbolic link to nothing");
    fs::remove(file);
    fs::create_symlink(file, file);
    EXPECT_EQ(outcome(), fault + "a loop of symbolic links");
    fs::remove(file);
    // A link to a table is a table.
    WriteTextFile(dir.Path / "table.txt", "1 36\n10 36\n");
    fs::create_symlink(dir.Path / "table.txt", file);
    EXPECT_EQ(outcome(), "loaded 2 rows");
    fs::remove(file);
    // Rows of long comments up to the byte limit, then one byte more.
    std::string big = "1 36 " + std::string(GrowthTableMaxBytes - 12, 'c') + "\n10 36\n";
    ASSERT_EQ(big.size(), GrowthTableMaxBytes);
    WriteTextFile(file, big);
    EXPECT_EQ(outcome(), "loaded 2 rows");
    WriteTextFile(file, big + "\n");
    EXPECT_EQ(outcome(), refused + "larger than 1024 kB, more than 99 rows can take!\n");
}

} // namespace
} // namespace quolantor
