#include "sweep/csv.h"
#include "sweep/plan.h"

#include "input/control_file.h"
#include "input/parameters.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace quolantor::sweep {
namespace {

namespace fs = std::filesystem;
using test::ReadTextFile;
using test::ScratchFolder;
using test::WriteTextFile;

const fs::path BasicExample = fs::path(test::SourceDir) / "examples/basic/quolantorcontrol.txt";

// Plans from a CSV text against a base; returns the refusal's words, empty on success.
std::string PlanFromCsv(const fs::path& base, const std::string& csv, const fs::path& dir,
                        const PlanOptions& options = {}) {
    try {
        const ControlBase b = LoadBase(base);
        WritePlan(b, CasesFromTable(b, ParseCsv(csv), "t.csv"), dir, options);
        return std::string();
    } catch (const Refusal& e) {
        return e.what();
    }
}

TEST(SweepCsv, ReadsQuotesLineEndsAndShortRows) {
    const CsvTable t = ParseCsv("\xEF\xBB\xBF"
                                "case, Q0 ,\"tC\"\r\n"
                                "\r\n"
                                "a,\"1,5\",\"say \"\"x\"\"\"\r\n"
                                "b\n"
                                ",,\n");
    ASSERT_EQ(t.Header, (std::vector<std::string>{"case", "Q0", "tC"}));
    ASSERT_EQ(t.Rows.size(), 3U);
    EXPECT_EQ(t.Rows[0], (std::vector<std::string>{"a", "1,5", "say \"x\""}));
    EXPECT_EQ(t.Rows[1], (std::vector<std::string>{"b", "", ""}));
    EXPECT_EQ(t.Rows[2], (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(t.RowLines, (std::vector<int>{3, 4, 5}));
    // What CsvRow writes reads back as the same cells.
    const std::vector<std::string> cells = {"plain", "with,comma", "\"quoted\"", " padded "};
    EXPECT_EQ(ParseCsv("h1,h2,h3,h4\n" + CsvRow(cells)).Rows.at(0), cells);
}

// A table saved where the comma is the decimal sign: cells apart by semicolons, numbers (and
// main/drift pairs) with a decimal comma read with a point, other text as it is.
TEST(SweepCsv, ReadsASemicolonTableWithDecimalCommas) {
    const CsvTable t = ParseCsv("case;Q0;tC;note\r\n"
                                "a;1,5/2;-2,5;\"x;y\"\r\n"
                                "b;3;1,5e3;1,2,3\r\n");
    ASSERT_EQ(t.Header, (std::vector<std::string>{"case", "Q0", "tC", "note"}));
    ASSERT_EQ(t.Rows.size(), 2U);
    EXPECT_EQ(t.Rows[0], (std::vector<std::string>{"a", "1.5/2", "-2.5", "x;y"}));
    EXPECT_EQ(t.Rows[1], (std::vector<std::string>{"b", "3", "1.5e3", "1,2,3"}));
    // A comma in the header makes it a comma table, whose semicolons are text.
    EXPECT_EQ(ParseCsv("a,b\n1;2,3\n").Rows.at(0), (std::vector<std::string>{"1;2", "3"}));
}

TEST(SweepCsv, RefusesMalformedRowsNamingTheLine) {
    for (const char* text : {"a,b\n1,2,3\n", "a,b\n\"1,2\n", "a,b\n\"1\"x,2\n"}) {
        try {
            ParseCsv(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const Refusal& e) {
            EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
        }
    }
}

TEST(SweepPlan, ColumnsNameLinesByLabelOrNumber) {
    const ControlBase base = LoadBase(BasicExample);
    EXPECT_EQ(ResolveColumn(base, "Q0"), 6);
    EXPECT_EQ(ResolveColumn(base, "tC"), 4);
    EXPECT_EQ(ResolveColumn(base, " sentinel "), 98);
    EXPECT_EQ(ResolveColumn(base, "L19"), 19);
    // A key names its line whatever the labels.
    EXPECT_EQ(ResolveColumn(base, "source_positive"), 14);
    EXPECT_EQ(ResolveColumn(base, "t_column_source_positive"), 62);
    const struct {
        const char* Name;
        const char* Words;
    } refused[] = {
        {"J+", "use L14 and L62"},               // the label of a source and of its T-file column
        {"q0", "no label"},                      // labels are case-sensitive
        {"Source_positive", "no parameter key"}, // and so are keys
        {"L99", "L1 to L98"},
        {"L0", "L1 to L98"},
    };
    for (const auto& r : refused) {
        try {
            ResolveColumn(base, r.Name);
            ADD_FAILURE() << r.Name << " was resolved";
        } catch (const Refusal& e) {
            EXPECT_NE(std::string(e.what()).find(r.Words), std::string::npos) << e.what();
        }
    }
}

// A column named by a key plans that line; where a base labels a line with another line's
// key, the label names its line, as it did before keys existed.
TEST(SweepPlan, ColumnNamedByTheKeyOfTheSourcePlansItsLine) {
    ScratchFolder dir;
    std::vector<std::string> lines = test::ControlFileLines();
    lines[59] = "1 separator of the L file:range_low"; // line 60
    WriteTextFile(dir.Path / "base.txt", test::JoinControlFile(lines));
    const ControlBase base = LoadBase(dir.Path / "base.txt");
    EXPECT_EQ(ResolveColumn(base, "range_low"), 60);

    ASSERT_EQ(PlanFromCsv(dir.Path / "base.txt", "case,source_positive\nstrong,5/0.5\n",
                          dir.Path / "sweep"),
              "");
    EXPECT_EQ(ReadTextFile(dir.Path / "sweep/plan.csv"),
              "case,folder,source_positive\nstrong,strong,5/0.5\n");
    ControlText text;
    ReadControlFile((dir.Path / "sweep/strong/quolantorcontrol.txt").string(), text);
    RunParameters p;
    ParseControlLines(text, p);
    EXPECT_EQ(p.SourcePositive.Main, 5);
    EXPECT_EQ(p.SourcePositive.Drift, 0.5);
}

// Only the value texts change: a byte-order mark, leading blanks, descriptions, labels, CR LF
// line ends, comment lines and whatever follows the end marker stay byte for byte.
TEST(SweepPlan, ReplacesOnlyTheValueTexts) {
    ScratchFolder dir;
    std::vector<std::string> lines = test::ControlFileLines({{61, "TL"}});
    lines[5] = "  \t" + lines[5]; // line 6 with leading blanks and a tab
    std::string text = "\xEF\xBB\xBF= heading\r\nx\r\n";
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    text += "=== THE END ===\r\nnot read 1 2 3\r\n";
    WriteTextFile(dir.Path / "base.txt", text);
    const ControlBase base = LoadBase(dir.Path / "base.txt");

    std::string expected = text;
    const auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    replace("  \t2 value of line 6:L6\r\n", "  \t7.5/3 value of line 6:L6\r\n");
    replace("TL value of line 61:L61\r\n", "TLDP value of line 61:L61\r\n");
    EXPECT_EQ(ControlTextWith(base, {{6, "7.5/3"}, {61, "TLDP"}}), expected);
    EXPECT_EQ(ControlTextWith(base, {}), text);

    // A byte-order mark before the first value line stays before it.
    const std::string first = "\xEF\xBB\xBF" + test::ControlFileText().substr(23);
    ASSERT_EQ(first.substr(3, 2), "60");
    WriteTextFile(dir.Path / "bom.txt", first);
    EXPECT_EQ(ControlTextWith(LoadBase(dir.Path / "bom.txt"), {{1, "120"}}), "\xEF\xBB\xBF"
                                                                             "120" +
                                                                                 first.substr(5));
}

TEST(SweepPlan, WritesCheckedCaseFoldersJobsAndPlan) {
    ScratchFolder dir;
    // A base with a growth table beside it: every case gets a copy.
    const fs::path source = fs::path(test::SourceDir) / "examples/growth-table";
    fs::copy(source, dir.Path / "base");
    const fs::path sweep = dir.Path / "sweep";
    PlanOptions options;
    options.Program = "/opt/q uolantor";
    ASSERT_EQ(PlanFromCsv(dir.Path / "base/quolantorcontrol.txt",
                          "tC,case,L6\n-5,cold,1.5/1\n,,4\n", sweep, options),
              "");

    EXPECT_EQ(ReadTextFile(sweep / "plan.csv"), "case,folder,tC,L6\n"
                                                "cold,cold,-5,1.5/1\n"
                                                "case-002,case-002,15,4\n");
    EXPECT_EQ(ReadTextFile(sweep / "jobs.txt"),
              "'/opt/q uolantor' --batch --number 1 --overwrite --quiet --threads 1 " +
                  (sweep / "cold/quolantorcontrol.txt").string() + "\n" +
                  "'/opt/q uolantor' --batch --number 1 --overwrite --quiet --threads 1 " +
                  (sweep / "case-002/quolantorcontrol.txt").string() + "\n");
    // The generated files read as a run reads them, with the planned values.
    const struct {
        const char* Case;
        double TempC, IonMain, IonDrift;
    } expected[] = {{"cold", -5, 1.5, 1}, {"case-002", 15, 4, 4}};
    for (const auto& e : expected) {
        ControlText text;
        ReadControlFile((sweep / e.Case / "quolantorcontrol.txt").string(), text);
        RunParameters p;
        ParseControlLines(text, p);
        EXPECT_EQ(p.AirTempC, e.TempC) << e.Case;
        EXPECT_EQ(p.IonRate.Start, e.IonMain) << e.Case;
        EXPECT_EQ(p.DriftIonRate.Start, e.IonDrift) << e.Case;
        EXPECT_EQ(ReadTextFile(sweep / e.Case / "quolantorgrowthtable.txt"),
                  ReadTextFile(dir.Path / "base/quolantorgrowthtable.txt"));
    }
    // No staging folder is left beside the plan.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path)) {
        ++entries;
    }
    EXPECT_EQ(entries, 2); // base and sweep
}

// A refused case refuses the whole plan with its row, column and the run's reason, and
// leaves nothing behind.
TEST(SweepPlan, RefusesThePlanNamingRowColumnAndReason) {
    const struct {
        const char* Csv;
        const char* Words;
    } cases[] = {
        {"pmbar,tC\n1000,\n0,20\n", "row 2 (line 3 of t.csv, case case-002), column pmbar "
                                    "(control line 5): Control line 5 is out of range: the air "
                                    "pressure must be positive."},
        // Of two refused rows, checked side by side, the first is told.
        {"pmbar,tC\n1000,\n0,\n1000,-300\n", "row 2 (line 3 of t.csv, case case-002), column "
                                             "pmbar"},
        {"tC\nwarm\n", "column tC (control line 4): Control line 4 is defective: \"warm air "
                       "temperature, C:tC\""},
        // The refused line is not in the table: the combination with a base value fails.
        {"rec\n1000\n", "control line 1 with its base value: Control line 1 is out of range: "
                        "the duration is shorter than one recording interval."},
        // Refused only by the time dimensions and by the sizing of the grid, after the checks
        // of the lines.
        {"Tmin\n100000\n", "row 1 (line 2 of t.csv, case case-001): Too many intervals, the "
                           "limit is 1440."},
        {"drift\n1000000\n", "The drift is longer than the whole event"},
        {"Q0\n1 2\n", "a value cannot hold a blank"},
        {"Q0\n=1\n", "cannot begin with \"=\""},
        {"case,Q0\na,1\na,2\n", "the case name \"a\" is taken by row 1"},
        {"case,Q0\n../x,1\n", "may hold only letters"},
        {"case,Q0\nlogs,1\n", "taken by the sweep's own files"},
        {"Q0,L6\n1,2\n", "the columns Q0 and L6 both name control line 6"},
        {"Q0\n", "holds no cases"},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        const std::string message = PlanFromCsv(BasicExample, c.Csv, dir.Path / "sweep");
        EXPECT_NE(message.find(c.Words), std::string::npos) << c.Csv << "\n" << message;
        EXPECT_FALSE(fs::exists(dir.Path / "sweep")) << c.Csv;
        EXPECT_TRUE(fs::is_empty(dir.Path)) << c.Csv;
    }
}

TEST(SweepPlan, RefusesAFolderThatHoldsFiles) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / "T001.xl", "old results");
    const std::string message = PlanFromCsv(BasicExample, "Q0\n1\n", dir.Path);
    EXPECT_NE(message.find("already holds files"), std::string::npos) << message;
    EXPECT_EQ(ReadTextFile(dir.Path / "T001.xl"), "old results");
    // An empty folder takes the plan.
    fs::create_directory(dir.Path / "empty");
    EXPECT_EQ(PlanFromCsv(BasicExample, "Q0\n1\n", dir.Path / "empty"), "");
    EXPECT_TRUE(fs::exists(dir.Path / "empty/case-001/quolantorcontrol.txt"));
}

TEST(SweepPlan, GridIsTheProductWithTheFirstTermSlowest) {
    const ControlBase base = LoadBase(BasicExample);
    const CaseTable cases = CasesFromGrid(base, {"Q0=1,2", "tC=0,10,20", "L19=45"});
    EXPECT_EQ(cases.Lines, (std::vector<int>{6, 4, 19}));
    ASSERT_EQ(cases.Cases.size(), 6U);
    const std::vector<std::vector<std::string>> cells = {{"1", "0", "45"},  {"1", "10", "45"},
                                                         {"1", "20", "45"}, {"2", "0", "45"},
                                                         {"2", "10", "45"}, {"2", "20", "45"}};
    for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cases.Cases[i].Cells, cells[i]) << i;
    }
    EXPECT_EQ(cases.Cases[4].Name, "case-005");
    EXPECT_EQ(cases.Cases[4].Where, "case case-005 (Q0=2 tC=10 L19=45)");
    EXPECT_THROW(CasesFromGrid(base, {"Q0"}), Refusal);
    EXPECT_THROW(CasesFromGrid(base, {"=1,2"}), Refusal);
}

TEST(SweepPlan, RefusalWordsOnOneLine) {
    EXPECT_EQ(OneLineReason("\nControl file is not available\n"), "Control file is not available");
    EXPECT_EQ(OneLineReason("\nControl line 5 is defective:\n  \"x y:z\"  \n\n"),
              "Control line 5 is defective: \"x y:z\"");
}

TEST(SweepPlan, ShellQuoting) {
    EXPECT_EQ(ShellQuote("/a/b-c_d.txt"), "/a/b-c_d.txt");
    EXPECT_EQ(ShellQuote("a b"), "'a b'");
    EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(ShellQuote("$(x)"), "'$(x)'");
    EXPECT_EQ(ShellQuote(""), "''");
}

} // namespace
} // namespace quolantor::sweep

namespace quolantor::sweep {
namespace {

// A value a run computes with but warns about is planned, with the run's warning naming the
// case.
TEST(SweepPlan, PassesOnTheWarningsOfARun) {
    test::ScratchFolder dir;
    const ControlBase base = LoadBase(BasicExample);
    const auto warnings = WritePlan(base, CasesFromTable(base, ParseCsv("Q0\n2\n-1\n"), "t.csv"),
                                    dir.Path / "sweep", {});
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].rfind("row 2 (line 3 of t.csv, case case-002): ", 0), 0U) << warnings[0];
    EXPECT_NE(warnings[0].find("line 6"), std::string::npos) << warnings[0];
    EXPECT_TRUE(fs::exists(dir.Path / "sweep/case-002/quolantorcontrol.txt"));
}

} // namespace
} // namespace quolantor::sweep

namespace quolantor::sweep {
namespace {

// The README's worked example plans as it says: 20 cases, every one accepted.
TEST(SweepPlan, TheExampleSweepPlans) {
    test::ScratchFolder dir;
    const fs::path example = fs::path(test::SourceDir) / "examples/sweep";
    const ControlBase base = LoadBase(example / "quolantorcontrol.txt");
    const CaseTable cases =
        CasesFromTable(base, ParseCsv(test::ReadTextFile(example / "cases.csv")), "cases.csv");
    EXPECT_EQ(cases.Cases.size(), 20U);
    EXPECT_EQ(cases.Lines[3], 16); // L16
    EXPECT_TRUE(WritePlan(base, cases, dir.Path / "sweep", {}).empty());
}

} // namespace
} // namespace quolantor::sweep
