/*
 * Checks the tables of columns built from a small run's results, and the workbook file written
 * from such a run. The fixture puts known values into the records; the table tests then set layout
 * parameters, derive the results into the shared series r and build tables from it, so deriving
 * comes first. The last two tests write workbooks into a scratch folder and look at what lies on
 * disk.
 */
#include "results/result_tables.h"

#include "input/failures.h"
#include "results/cell_writers.h"
#include "results/postprocess.h"
#include "results/result_fixture.h"
#include "results/workbook_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace quolantor {
namespace {

namespace fs = std::filesystem;

class ResultTablesTest : public ::testing::Test {
  protected:
    ResultTablesTest() {
        run.P.SentinelLabel = std::string("-");
        for (int j = 0; j <= 4; ++j) {
            run.Sim.Rec.IonPosByInterval[j] = 1500.0 * (j + 1);
            run.Sim.Coefs.BgConcProfile[j] = 100;
            run.Sim.Rec.BgChargeByInterval[j] = 5;
        }
        // The second index is the time point. Each 1 nm section lies wholly inside one 1.5 nm
        // fraction, so the contents 8 and 2 come back undivided.
        run.Sim.Rec.DistNeu.At(3, 2) = 8; // 3..4 nm: fraction 1 of 2.5..5.5 nm
        run.Sim.Rec.DistNeu.At(4, 2) = 2; // 4..5 nm: fraction 2
    }
    // Derives anew on each call, so a test can change run.P between calls; r then holds the
    // results of the latest call.
    ResultTable T() {
        DeriveResults(run.P, run.Sim, *r);
        return TTable(run.P, run.Text, run.Sim, *r);
    }
    test::SmallRun run;
    std::unique_ptr<ResultSeries> r = std::make_unique<ResultSeries>();
};

TEST_F(ResultTablesTest, TColumnsCarryTheirUnitsAndTheValuesBeforeRounding) {
    auto& p = run.P;
    // Columns follow these positions, not the label numbers: 71 comes before 70. The entry for 89
    // gives one column per fraction, so time, five single columns and two fractions make 8.
    p.ColumnPosition[68] = 1;
    p.ColumnPosition[71] = 2;
    p.ColumnPosition[70] = 3;
    p.ColumnPosition[76] = 4;
    p.ColumnPosition[84] = 5;
    p.ColumnPosition[89] = 6;
    p.ColumnDivisor[90] = 1000;
    p.ColumnDivisor[91] = 1;
    p.TimeUnit = 60;
    const ResultTable t = T();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"time", "h"},          {"L68/1000", "1000 cm-3"},  {"L71/1", "cm-3"},
        {"L70", "nm"},          {"L76", "10 N+/(N+ + N-)"}, {"L84", "e per 100 particles"},
        {"z2.50-4.00", "cm-3"}, {"z4.00-5.50", "cm-3"}};
    // Stops the test on a mismatch, because the loop indexes both lists by the expected size.
    ASSERT_EQ(t.Columns.size(), expected.size());
    for (std::size_t c = 0; c < expected.size(); ++c) {
        EXPECT_EQ(t.Columns[c].Heading, expected[c].first);
        EXPECT_EQ(t.Columns[c].Unit, expected[c].second);
        EXPECT_EQ(t.Columns[c].Values.size(), 5u);
    }
    EXPECT_EQ(t.Columns[0].Decimals, 2);
    EXPECT_DOUBLE_EQ(t.Columns[0].Values[1], 10.0 / 60); // not the cell's 0.17
    // Time point 2 holds 1500 * 3 = 4500, and the divisor 1000 makes it 4.5.
    EXPECT_DOUBLE_EQ(t.Columns[1].Values[2], 4.5);
    EXPECT_TRUE(IsLabelCode(t.Columns[3].Values[2])) << "no charged particles: no mean";
    // A charge of 5 on 100 particles per cm3 is 5 / 100 * 100 = 5 e per 100 particles.
    EXPECT_DOUBLE_EQ(t.Columns[5].Values[0], 5.0);
    EXPECT_EQ(t.Columns[6].Decimals, 1);
    EXPECT_DOUBLE_EQ(t.Columns[6].Values[2], 8);
    EXPECT_DOUBLE_EQ(t.Columns[7].Values[2], 2);

    // Per decade and in mobility layout: the columns run from small to large mobility, that
    // is from the last fraction to the first.
    p.FractionUnitMode = FractionContentOf(3);
    p.RangeKind = SizeRangeKindOf(2);
    const ResultTable m = T();
    EXPECT_EQ(m.Columns[6].Unit, "cm-3/decade");
    // Fraction 2 lies between bounds 1 and 2. Mobility falls as size grows, so b1 / b2 is above 1
    // and 0.4343 * ln(b1 / b2), its decimal logarithm, is a positive width in decades.
    const double b1 = r->FracBoundMob[1], b2 = r->FracBoundMob[2];
    EXPECT_DOUBLE_EQ(m.Columns[6].Values[2],
                     r->FracContent[NeutralCharge].At(2, 2) / (0.4343 * std::log(b1 / b2)));
}

TEST_F(ResultTablesTest, HeadingsThatWouldReadAlikeAreToldApart) {
    auto& p = run.P;
    p.ColumnPosition[70] = 1;
    p.ColumnPosition[72] = 2;
    p.ColumnPosition[74] = 3;
    p.ColumnPosition[87] = 4;
    run.Text.Labels[72] = "d";
    run.Text.Labels[70] = "d";
    run.Text.Labels[74] = "d (2)"; // the suffix the second "d" would take
    // Fractions of 0.0015 nm from 3 nm: their mid values read alike at 2 decimals.
    p.RangeLow = 3.0;
    p.RangeHigh = 3.0045;
    p.FractionCount = 3;
    p.FractionUnitMode = FractionContentOf(2); // headed by the mid values
    const ResultTable t = T();
    std::set<std::string> headings;
    for (const ResultColumn& c : t.Columns) {
        EXPECT_TRUE(headings.insert(c.Heading).second) << c.Heading;
    }
    EXPECT_EQ(t.Columns[1].Heading, "d");
    EXPECT_EQ(t.Columns[3].Heading, "d (2)");
    // The second "d" cannot become "d (2)": column 3 has that as its own label, although it comes
    // later, so the next free number is taken.
    EXPECT_EQ(t.Columns[2].Heading, "d (3)");
    // The mid values 3.00075, 3.00225 and 3.00375 nm all read 3.00 at two decimals; a third
    // decimal gives 3.001, 3.002 and 3.004.
    for (int i = 4; i <= 6; ++i) {
        const std::string& h = t.Columns[static_cast<std::size_t>(i)].Heading;
        EXPECT_EQ(h.substr(0, 5), "p3.00") << h;
        EXPECT_EQ(h.size(), 6u) << h; // "p" and three decimals
    }
}

TEST_F(ResultTablesTest, DAndPTablesFollowTheirFilesRows) {
    run.P.RangeKind = SizeRangeKindOf(2);
    DeriveResults(run.P, run.Sim, *r);
    DeriveSpectrum(run.P, run.Sim, *r);
    const ResultTable d = DTable(run.P, run.Table, *r);
    ASSERT_EQ(d.Columns.size(), 6u);
    EXPECT_EQ(d.Columns[0].Heading, "Z");
    EXPECT_EQ(d.Columns[5].Unit, "nm h-1");
    // Rows in increasing mobility: the last fraction first.
    EXPECT_DOUBLE_EQ(d.Columns[0].Values[0], r->FracMidMob[2]);
    // Row 1 is fraction 1, here at time point 4, the last one.
    EXPECT_DOUBLE_EQ(d.Columns[3].Values[1], r->FracContent[NeutralCharge].At(1, 4));

    const ResultTable pt = PTable(run.P, *r);
    // One time column, then 20 for N+ and 20 for N-, which puts the first N- column at index 21.
    ASSERT_EQ(pt.Columns.size(), 41u);
    EXPECT_EQ(pt.Columns[1].Heading, "N+ " + FormatFixed(r->SpectrumMid[1], 0, 3) + " nm");
    EXPECT_EQ(pt.Columns[21].Heading.substr(0, 3), "N- ");
    // One row before the start (a quarter of 4 time points), then time points 0..4.
    EXPECT_EQ(pt.Columns[0].Values, (std::vector<double>{-1, 0, 1, 2, 3, 4}));
    EXPECT_EQ(pt.Columns[5].Values[0], pt.Columns[5].Values[1]);
}

TEST_F(ResultTablesTest, AWorkbookThatCannotBeWrittenIsAFaultAndLeavesNothing) {
    test::ScratchFolder dir;
    RunRecord record;
    WriteWorkbookFile(dir.Path, "007", run.P, run.Text, run.Table, run.Sim, record);
    EXPECT_EQ(test::ReadTextFile(dir.Path / "Q007.xlsx").substr(0, 2), "PK"); // a zip
    try {
        WriteWorkbookFile(dir.Path / "missing", "007", run.P, run.Text, run.Table, run.Sim, record);
        ADD_FAILURE() << "a folder that does not exist took the workbook";
    } catch (const Fault& fault) {
        EXPECT_NE(std::string(fault.what()).find("Q007.xlsx"), std::string::npos) << fault.what();
    }
    // The one entry is the workbook of the first, successful write: the failed one left neither a
    // partial file nor a new folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 1);
}

// The text of a member of a zip file, through the system's Python.
std::string ZipMember(const fs::path& zip, const std::string& member) {
    const std::string command = "/usr/bin/python3 -c \"import sys, zipfile; "
                                "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2])"
                                ".decode())\" '" +
                                zip.string() + "' '" + member + "'";
    // Stays empty if the pipe cannot be opened or Python fails before writing, so a caller's
    // search for expected text then fails.
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            text.append(buffer, n);
        }
        pclose(pipe);
    }
    return text;
}

// A text longer than a workbook cell takes (a label, a description) is cut to fit with a
// marker and told of, instead of costing the workbook; the library says nothing on standard
// error.
TEST_F(ResultTablesTest, AWorkbookCellTooLongIsCutWithAWarning) {
    test::ScratchFolder dir;
    const std::string longLabel(40000, 'a');
    run.Text.Labels[2] = longLabel;
    const auto r = DeriveAllResults(run.P, run.Sim);
    ResultFileSet set(dir.Path, nullptr);
    ::testing::internal::CaptureStderr();
    WriteWorkbookInto(set, "007", run.P, run.Text, run.Table, run.Sim, *r, RunRecord{});
    // Ends the capture before the commit, so only the write itself is held to silence.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    set.Commit();
    ASSERT_EQ(set.Warnings().size(), 1u) << ::testing::PrintToString(set.Warnings());
    EXPECT_EQ(set.Warnings()[0],
              "Quolantor: Q007.xlsx: the cell in row 3, column 2 of sheet L would hold 40000 "
              "characters, more than the 32767 a workbook cell takes: cut to fit, ending in [cut]");
    const std::string strings = ZipMember(dir.Path / "Q007.xlsx", "xl/sharedStrings.xml");
    // The marker counts towards the limit: 32767 less the 5 characters of [cut] leaves 32762 of
    // the label. The "<" shows that the text ends right after the marker, and the next check that
    // no longer run of the label was kept.
    EXPECT_NE(strings.find(std::string(32762, 'a') + "[cut]<"), std::string::npos);
    EXPECT_EQ(strings.find(std::string(32763, 'a')), std::string::npos);
}

} // namespace
} // namespace quolantor
