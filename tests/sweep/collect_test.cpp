#include "sweep/collect.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace quolantor::sweep {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;
using test::WriteTextFile;

RunRecord Ended(int status, int signal = 0) {
    RunRecord r;
    r.Finished = true;
    r.ExitStatus = status;
    r.Signal = signal;
    return r;
}

TEST(SweepCollect, ClassifiesHowARunEnded) {
    RunRecord started;
    started.Finished = false;
    const std::string failureReport =
        "\nSorry, this program is not able to process some specific tasks,\n...\n"
        "The info is: Failure 3 in KQ20060912 revised KQ20110315.\n";
    const struct {
        std::optional<RunRecord> Record;
        std::string Out, Err;
        bool Results;
        CaseState State;
        std::string Detail;
    } cases[] = {
        {std::nullopt, "", "", false, CaseState::NotRun, ""},
        {started, "", "", false, CaseState::NotRun, "started but not ended"},
        {Ended(0), "", "", true, CaseState::Done, ""},
        {Ended(0), "", "", false, CaseState::Failed,
         "ended with status 0 but wrote no result "
         "files"},
        {Ended(0, 9), "", "", false, CaseState::Failed, "stopped by signal 9"},
        {Ended(1), failureReport, "", false, CaseState::Failed, "failure 3"},
        {Ended(1), "", failureReport, false, CaseState::Failed, "failure 3"},
        {Ended(1), "", "Quolantor fault: cannot write T001.xl: No space left on device\n", false,
         CaseState::Failed, "fault: cannot write T001.xl: No space left on device"},
        {Ended(1), "Control line 5 is out of range: the air pressure must be positive.\n", "",
         false, CaseState::Refused,
         "Control line 5 is out of range: the air pressure must be positive."},
        {Ended(1), "", "Nothing to deliver.\n", false, CaseState::Refused, "Nothing to deliver."},
        {Ended(2), "", "quolantor: unknown option --x\nmore\n", false, CaseState::Failed,
         "exit status 2: quolantor: unknown option --x"},
    };
    for (const auto& c : cases) {
        const CaseStatus s = ClassifyRun(c.Record, c.Out, c.Err, c.Results);
        EXPECT_EQ(StateName(s.State), std::string(StateName(c.State))) << c.Out << c.Err;
        EXPECT_EQ(s.Detail, c.Detail) << c.Out << c.Err;
    }
}

// Each case's status file: a number once it has ended ("started" while it runs), the shell's
// 128 + n for a run ended by signal n.
TEST(SweepCollect, ReadsTheStatusFileOfEachCase) {
    ScratchFolder dir;
    fs::create_directory(dir.Path / "logs");
    WriteTextFile(dir.Path / "logs/1.rc", "0\n");
    WriteTextFile(dir.Path / "logs/2.rc", "7\n");
    WriteTextFile(dir.Path / "logs/3.rc", "130\n");
    WriteTextFile(dir.Path / "logs/4.rc", "started\n");
    const auto records = ReadRunRecords(dir.Path, 5);
    ASSERT_EQ(records.size(), 6U);
    ASSERT_TRUE(records[1] && records[2] && records[3] && records[4]);
    EXPECT_TRUE(records[1]->Finished);
    EXPECT_EQ(records[1]->ExitStatus, 0);
    EXPECT_EQ(records[2]->ExitStatus, 7);
    EXPECT_EQ(records[2]->Signal, 0);
    EXPECT_EQ(records[3]->Signal, 2);
    EXPECT_FALSE(records[4]->Finished);
    EXPECT_FALSE(records[5]);
}

// The key results come from the T file's cells of the totals, means and small ions wherever
// the control file puts them, with the divisors undone; a label code is no value.
TEST(SweepCollect, KeyResultsFromTheTFileColumns) {
    ScratchFolder dir;
    // Columns: the neutral fraction group (2 fractions) at 1, N0 at 2, ions+ and ions- both at
    // 3 (file order: line 68 before 69), N+ at 4, d+ at 5, N- at 6; the rest left out.
    std::map<int, std::string> values = {{55, "2"}, {91, "10"}, {92, "1000"}, {90, "100"}};
    for (int n = 62; n <= 89; ++n) {
        values[n] = "0";
    }
    values[89] = "1";
    values[75] = "2";
    values[68] = "3";
    values[69] = "3";
    values[71] = "4";
    values[70] = "5";
    values[73] = "6";
    WriteTextFile(dir.Path / "quolantorcontrol.txt", test::ControlFileText(values));
    WriteTextFile(dir.Path / "T001.xl",
                  "time\tz1.5\tz3.0\tL75/1000\tL68/100\tL69/100\tL71/10\tL70\tL73/10\r\n"
                  "0.00\t0.0\t0.0\t0.00\t4.20\t3.70\t0.00\t\t0.00\r\n"
                  "0.17\t1.0\t2.0\t2.50\t4.10\t3.60\t7.03\t1.63\t1.50\r\n"
                  "0.33\t1.0\t2.0\t1.25\t4.00\t3.50\t0.50\t\t1.25\r\n");
    const KeyResults k = ReadKeyResults(dir.Path / "quolantorcontrol.txt", dir.Path / "T001.xl");
    EXPECT_EQ(k.PeakNeu, "2500");
    EXPECT_EQ(k.FinalNeu, "1250");
    EXPECT_EQ(k.PeakPos, "70.3");
    EXPECT_EQ(k.FinalPos, "5");
    EXPECT_EQ(k.PeakNeg, "15");
    EXPECT_EQ(k.FinalNeg, "12.5");
    EXPECT_EQ(k.FinalIonsPos, "400");
    EXPECT_EQ(k.FinalIonsNeg, "350");
    EXPECT_EQ(k.FinalDiamPos, ""); // the empty distribution's label code at the end
    EXPECT_EQ(k.FinalDiamNeg, ""); // not written
    EXPECT_EQ(k.FinalDiamNeu, "");

    // A T file of another layout gives no values rather than wrong ones.
    WriteTextFile(dir.Path / "T001.xl", "time\tL75/1000\r\n0.00\t1.00\r\n");
    EXPECT_EQ(ReadKeyResults(dir.Path / "quolantorcontrol.txt", dir.Path / "T001.xl").FinalNeu, "");
}

// A T file is whole when its header has the cells its control file selects and it holds one
// row of numbers (or empty label-code cells) a time point, each ending with its line end.
TEST(SweepCollect, TFileDamageFollowsFromTheControlFile) {
    RunParameters p;
    p.ColumnPosition[75] = 1; // N0, then the group of 2 neutral fractions
    p.ColumnPosition[89] = 2;
    p.FractionCount = 2;
    p.IntervalCount = 2; // 3 time points
    const std::string header = "time\tN0/1000\tz1.5\tz3.0\r\n";
    const std::string row = "0.00\t1.25\t\t2.0\r\n";
    const struct {
        std::string Bytes;
        std::string Damage; // empty: whole
    } cases[] = {
        {header + row + row + row, ""},
        {"", "T001.xl is empty"},
        {header + row + row, "T001.xl holds 2 of the 3 time points its control file gives"},
        {header + row + row + row + row, "T001.xl holds 4 of the 3 time points"},
        {header + row + row + row.substr(0, 7), "T001.xl ends inside a row (cut off?)"},
        {header + row + "0.00\t1.25\r\n" + row, "T001.xl row 3 has 2 cells, not 4"},
        {header + row + "0.00\t1.25\t\x01x\t2.0\r\n" + row,
         "T001.xl row 3 holds \"\\x01x\", not a number"},
        {"time\tN0/1000\r\n0.00\t1.25\r\n", "T001.xl has a header of 2 cells where its control "
                                            "file gives 4"},
        {"\x89PNG\r\n\x1a\n", "T001.xl has a header of 1 cells where its control file gives 4"},
    };
    for (const auto& c : cases) {
        const std::string damage = TFileDamage(p, "T001.xl", c.Bytes);
        if (c.Damage.empty()) {
            EXPECT_EQ(damage, "") << c.Bytes;
        } else {
            EXPECT_EQ(damage.rfind(c.Damage, 0), 0U) << damage << "\n" << c.Bytes;
        }
    }
}

} // namespace
} // namespace quolantor::sweep
