// Planning a sweep: a base control file and a table (or a grid) of values for some of its
// lines give one folder per case with its own control file, checked as a run checks it, the
// command lines of the cases and the plan's table.
#pragma once

#include "input/failures.h"
#include "input/parameters.h"
#include "sweep/csv.h"

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quolantor::sweep {

inline constexpr const char* CaseControlFileName = "quolantorcontrol.txt";
inline constexpr const char* JobsFileName = "jobs.txt";
inline constexpr const char* PlanFileName = "plan.csv";

// The base control file as read, byte for byte, with where each value line stands.
struct ControlBase {
    std::filesystem::path File;
    std::vector<std::string> RawLines;                // split after each LF, line ends kept
    std::array<int, ControlLineTotal + 1> RawIndex{}; // value line n -> index in RawLines
    std::array<std::string, ControlLineTotal + 1> Values;
    std::array<std::string, ControlLineTotal + 1> Labels;
    bool HasGrowthTable = false;
    std::string GrowthTableBytes;
};

// Reads the base and the growth table beside it. The base must be a control file of 98 value
// lines (its values are checked only in the cases).
ControlBase LoadBase(const std::filesystem::path& file);

// The control line a column names: "L<n>" is line n (1..98); any other name is the label of
// exactly one line or, when no line carries it as its label, a parameter's key.
int ResolveColumn(const ControlBase& base, const std::string& name);

// The base's text with the value texts of some lines replaced; everything else of those lines
// (leading blanks, description, label, line end) and every other line stay as they are.
std::string ControlTextWith(const ControlBase& base, const std::map<int, std::string>& values);

struct PlannedCase {
    std::string Name;
    std::vector<std::string> Cells; // one value per column; empty keeps the base value
    std::string Where;              // how a message names the case's row
};

struct CaseTable {
    std::vector<std::string> Columns; // as named by the table or the grid
    std::vector<int> Lines;           // the control line of each column
    std::vector<PlannedCase> Cases;
};

// Cases from a table: a header naming control lines, optionally a "case" column of folder
// names (cases without one are numbered case-001, case-002, ...), one case a row.
CaseTable CasesFromTable(const ControlBase& base, const CsvTable& table,
                         const std::string& tableName);
// Cases from "name=v1,v2,..." terms: every combination, the first term varying slowest.
CaseTable CasesFromGrid(const ControlBase& base, const std::vector<std::string>& terms);

struct PlanOptions {
    std::string Program = "quolantor"; // the program the command lines start
    bool Netcdf = false;               // the runs also write their NetCDF file
};

// Whether a generated control file would be accepted by a run: the same reading, parsing,
// checks, time dimensions and sizing of the section grid a run makes before it computes.
struct RunCheck {
    bool Accepted = true;
    std::string Reason; // the refusal's words on one line
    int ControlLine = 0;
    std::vector<std::string> Warnings; // values that run but are unusual, as a run warns
};
RunCheck CheckAsRun(const std::filesystem::path& controlFile);

// Writes DIR/<case>/quolantorcontrol.txt (and the growth table), jobs.txt and plan.csv after
// every case has passed CheckAsRun; nothing of the plan stays when one is refused. DIR must
// not exist or be empty. Returns the warnings of the cases, each naming its case.
std::vector<std::string> WritePlan(const ControlBase& base, const CaseTable& cases,
                                   const std::filesystem::path& dir, const PlanOptions& options);

// The command line of one case's run.
std::string CaseCommand(const PlanOptions& options, const std::filesystem::path& controlFile);

// Whether the POSIX shell takes c as itself in an unquoted word (no expansion, no splitting).
bool ShellPlainCharacter(char c);

// Single-quotes a word for the POSIX shell unless it holds only characters safe as they are.
std::string ShellQuote(const std::string& word);

// The text with each control character (a line break, a tab, ...) shown as an escape (\n, \t,
// \x01), so that a message names it on one line.
std::string VisibleText(std::string_view text);

// Refuses a path that holds a control character: a job line ends at a line break, and a script
// or a log cannot carry the others safely. `role` says what the path is ("the sweep folder").
void RefuseControlCharacters(const std::filesystem::path& path, std::string_view role);

// A refusal's words (or a run's output that shows them) as one line.
std::string OneLineReason(const std::string& words);

} // namespace quolantor::sweep
