/*
 * Turns a base control file and a set of cell values into a folder of cases ready to run. LoadBase
 * reads the base once; CasesFromTable or CasesFromGrid then resolves the columns to control line
 * numbers and fills a CaseTable, in which Columns, Lines and the Cells of a case run in parallel
 * by index. WritePlan takes both, builds the whole tree in a staging folder, has CheckAsRun try
 * each case there, and only then renames the folder to its final place. Bad input is thrown as a
 * Refusal with words that name the case or column, and a failing file operation as a Fault. The
 * text helpers at the end quote, escape and flatten strings for job lines and messages.
 */
#include "sweep/plan.h"

#include "input/control_edit.h"
#include "input/control_file.h"
#include "input/failures.h"
#include "input/growth_table_file.h"
#include "input/model_inputs.h"
#include "input/parameter_table.h"
#include "simulation/parallel.h"
#include "simulation/prepared_run.h"
#include "simulation/setup.h"
#include "simulation/state.h"
#include "simulation/usable_cpus.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quolantor::sweep {

namespace fs = std::filesystem;

namespace {

// Folder names a case may not take: the sweep's own files and folders beside the cases.
constexpr std::array<std::string_view, 7> ReservedNames = {
    "logs", "jobs.txt", "plan.csv", "summary.csv", "joblog.tsv", "sweep.sbatch", "ensemble.nc"};
// More cases than this is surely a mistake in a grid, not a study.
constexpr long long MaxCases = 1000000;

// Returns the bytes untranslated, so that line ends survive into the case files. An empty file
// gives an empty string rather than a Fault: copying nothing sets the fail bit of the string
// stream, not that of the input.
std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw Fault("cannot read " + file.string());
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        throw Fault("cannot read " + file.string());
    }
    return bytes.str();
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing flushes the buffer, so a full disk can show only here; the stream is therefore
    // tested after the close and not after the write.
    out.close();
    if (!out) {
        throw Fault("cannot write " + file.string());
    }
}

// Strips blanks and tabs only, at both ends; line ends stay. Text of nothing but blanks gives an
// empty string, which the callers test for.
std::string Trim(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const std::size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// Returns the words of the problem, or an empty string for a usable name. The name becomes a
// folder and a part of the paths in jobs.txt, hence the narrow set of characters: with no slash in
// it, a name cannot reach out of the sweep folder.
std::string NameProblem(const std::string& name) {
    if (name.empty()) {
        return "a case needs a name";
    }
    if (name.size() > 100) {
        return "a case name is at most 100 characters";
    }
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '+' ||
                        c == '=';
        if (!ok) {
            return "the case name \"" + name +
                   "\" may hold only letters, digits and . _ - + = (it names a folder)";
        }
    }
    // The leading dot rules out "." and ".." as well as hidden folders; a leading dash would read
    // as an option to many commands.
    if (name[0] == '.' || name[0] == '-') {
        return "the case name \"" + name + "\" cannot begin with \".\" or \"-\"";
    }
    for (std::string_view reserved : ReservedNames) {
        if (name == reserved) {
            return "the case name \"" + name + "\" is taken by the sweep's own files";
        }
    }
    return std::string();
}

// Pads the index with zeros to the width of the count, at least three digits, so that names sort
// in case order: 7 of 250 gives case-007, and 7 of 1000 gives case-0007. The inner min keeps the
// unsigned subtraction from wrapping when the index has more digits than the width.
std::string NumberedName(std::size_t index, std::size_t count) {
    const std::size_t width = std::max<std::size_t>(3, std::to_string(count).size());
    std::string digits = std::to_string(index);
    return "case-" + std::string(width - std::min(width, digits.size()), '0') + digits;
}

// Checks the columns: each names a distinct control line.
std::vector<int> ResolveColumns(const ControlBase& base, const std::vector<std::string>& columns) {
    std::vector<int> lines;
    for (const std::string& column : columns) {
        const int line = ResolveColumn(base, column);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == line) {
                throw Refusal(StopKind::Escape, "the columns " + columns[i] + " and " + column +
                                                    " both name control line " +
                                                    std::to_string(line));
            }
        }
        lines.push_back(line);
    }
    return lines;
}

void CheckCaseNames(const CaseTable& cases) {
    // Maps each name to the case that took it first, so that the refusal can point at both rows.
    // The pointers stay valid because the case list does not change during the loop.
    std::map<std::string, const PlannedCase*> seen;
    for (const PlannedCase& c : cases.Cases) {
        if (const std::string problem = NameProblem(c.Name); !problem.empty()) {
            throw Refusal(StopKind::Escape, c.Where + ": " + problem);
        }
        // A name made by NumberedName takes part too: if row 1 is named case-002 by hand and row 2
        // has no name, row 2 is refused as a duplicate.
        const auto [it, fresh] = seen.emplace(c.Name, &c);
        if (!fresh) {
            throw Refusal(StopKind::Escape, c.Where + ": the case name \"" + c.Name +
                                                "\" is taken by " + it->second->Where);
        }
    }
}

// Needs a cell for each column in each case, since it indexes Cells by column number. It runs
// before any file is written, so a bad value is reported with its case, column and control line.
void CheckCells(const CaseTable& cases) {
    for (const PlannedCase& c : cases.Cases) {
        for (std::size_t k = 0; k < cases.Columns.size(); ++k) {
            if (const std::string problem = ValueTextProblem(c.Cells[k]); !problem.empty()) {
                throw Refusal(StopKind::Escape,
                              c.Where + ", column " + cases.Columns[k] + " (control line " +
                                  std::to_string(cases.Lines[k]) + "): " + problem);
            }
        }
    }
}

// Deletes the half-built plan when WritePlan leaves by an exception. Keep is set only once the
// folder has been renamed; the error code overload is used because a destructor must not throw.
struct StagingFolder {
    fs::path Path;
    bool Keep = false;
    ~StagingFolder() {
        if (!Keep && !Path.empty()) {
            std::error_code ignored;
            fs::remove_all(Path, ignored);
        }
    }
};

} // namespace

ControlBase LoadBase(const fs::path& file) {
    ControlBase base;
    base.File = file;
    ControlText text;
    try {
        // The run's own reader supplies the values and labels; the raw bytes read afterwards
        // supply the text that the case files are made from.
        ReadControlFile(file.string(), text);
    } catch (const Refusal& refusal) {
        throw Refusal(StopKind::Escape, "the base control file " + file.string() + ": " +
                                            OneLineReason(refusal.Words()));
    } catch (const std::exception& e) {
        throw Fault("the base control file " + file.string() + ": " + e.what());
    }
    const std::string bytes = ReadBytes(file);

    const ControlLayout layout = LayOutControlLines(bytes);
    base.RawLines = layout.RawLines;
    base.RawIndex = layout.RawIndex;
    for (int n = 1; n <= layout.ValueLineCount; ++n) {
        // Both readings must agree on the text of each value line. The cases are written through
        // the raw layout but use the labels and values of the other reading, so a disagreement
        // could put a cell on a different line than the one its column names.
        if (layout.ValueLines[n] != text.Lines[n]) {
            throw Refusal(StopKind::Escape, "the base control file " + file.string() +
                                                " reads differently from a run at its value line " +
                                                std::to_string(n));
        }
    }
    if (layout.ValueLineCount != ControlLineTotal) {
        throw Refusal(StopKind::Escape, "the base control file " + file.string() +
                                            " does not hold " + std::to_string(ControlLineTotal) +
                                            " value lines");
    }

    for (int n = 1; n <= ControlLineTotal; ++n) {
        base.Values[n] = text.Values[n];
        base.Labels[n] = text.Labels[n];
    }
    const fs::path table = file.parent_path() / GrowthTableFileName;
    std::error_code ignored;
    // The growth table is optional: when the file is absent, or cannot be looked up,
    // HasGrowthTable stays false and the cases get none. One that exists but cannot be read is a
    // Fault.
    if (fs::exists(table, ignored)) {
        base.HasGrowthTable = true;
        base.GrowthTableBytes = ReadBytes(table);
    }
    return base;
}

// Tries three readings in a fixed order: L and digits, then a label, then a parameter key. A label
// that itself looks like "L12" is therefore never matched as a label, and a label wins over a key
// of the same name.
int ResolveColumn(const ControlBase& base, const std::string& name) {
    const std::string wanted = Trim(name);
    if (wanted.empty()) {
        throw Refusal(StopKind::Escape, "a column without a name");
    }
    if (wanted.size() >= 2 && wanted[0] == 'L' &&
        std::all_of(wanted.begin() + 1, wanted.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        const int n = wanted.size() <= 3 ? std::stoi(wanted.substr(1)) : 0;
        if (n < 1 || n > ControlLineTotal) {
            throw Refusal(StopKind::Escape,
                          "the column " + wanted + " names no control line (L1 to L98)");
        }
        return n;
    }
    // Collects every match instead of stopping at the first, because a label may stand on several
    // lines. The refusal then lists the unambiguous names to use, such as "L5 and L9".
    std::vector<int> matches;
    for (int n = 1; n <= ControlLineTotal; ++n) {
        if (Trim(base.Labels[n]) == wanted) {
            matches.push_back(n);
        }
    }
    if (matches.empty()) {
        // A parameter's key names its line in every control file, whatever its labels.
        if (const std::optional<int> line = FindParameterLine(wanted)) {
            return *line;
        }
        throw Refusal(StopKind::Escape,
                      "the column " + wanted +
                          " is no label of the base control file and no parameter key (name "
                          "a line by its label, by its key as quolantor --parameters lists them "
                          "or as L1 to L98)");
    }
    if (matches.size() > 1) {
        std::string lines;
        for (int n : matches) {
            lines += (lines.empty() ? "L" : " and L") + std::to_string(n);
        }
        throw Refusal(StopKind::Escape,
                      "the label " + wanted + " names several control lines: use " + lines);
    }
    return matches.front();
}

std::string ControlTextWith(const ControlBase& base, const std::map<int, std::string>& values) {
    // Rebuilds just the two layout fields that LoadBase kept. The call below is qualified because
    // it means the function of the outer namespace, which takes a layout, and not this one.
    ControlLayout layout;
    layout.RawLines = base.RawLines;
    layout.RawIndex = base.RawIndex;
    return quolantor::ControlTextWith(layout, values);
}

CaseTable CasesFromTable(const ControlBase& base, const CsvTable& table,
                         const std::string& tableName) {
    CaseTable cases;
    int caseColumn = -1;
    for (std::size_t k = 0; k < table.Header.size(); ++k) {
        std::string lower = Trim(table.Header[k]);
        // The "case" header is recognised in any mix of capitals. The cast to unsigned char
        // matters, since std::tolower is undefined for negative values, which bytes beyond ASCII
        // can be.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "case") {
            if (caseColumn >= 0) {
                throw Refusal(StopKind::Escape, tableName + ": two case columns");
            }
            caseColumn = static_cast<int>(k);
        } else {
            // The case column is left out of Columns, and the row loop below skips it in the same
            // way; this is what keeps Cells[k], Columns[k] and Lines[k] on the same column.
            cases.Columns.push_back(Trim(table.Header[k]));
        }
    }
    if (table.Rows.empty()) {
        throw Refusal(StopKind::Escape,
                      tableName + " holds no cases (a header and one row a case)");
    }
    cases.Lines = ResolveColumns(base, cases.Columns);
    for (std::size_t r = 0; r < table.Rows.size(); ++r) {
        PlannedCase c;
        // Each row is indexed up to the width of the header, so it must hold at least that many
        // fields.
        for (std::size_t k = 0; k < table.Header.size(); ++k) {
            if (static_cast<int>(k) == caseColumn) {
                c.Name = table.Rows[r][k];
            } else {
                c.Cells.push_back(table.Rows[r][k]);
            }
        }
        if (c.Name.empty()) {
            c.Name = NumberedName(r + 1, table.Rows.size());
        }
        // Built after the name is filled in, so that messages show the numbered name too. It gives
        // both the row among the cases and the line in the table's file.
        c.Where = "row " + std::to_string(r + 1) + " (line " + std::to_string(table.RowLines[r]) +
                  " of " + tableName + ", case " + c.Name + ")";
        cases.Cases.push_back(std::move(c));
    }
    CheckCaseNames(cases);
    CheckCells(cases);
    return cases;
}

CaseTable CasesFromGrid(const ControlBase& base, const std::vector<std::string>& terms) {
    CaseTable cases;
    std::vector<std::vector<std::string>> lists;
    long long count = 1;
    for (const std::string& term : terms) {
        const std::size_t eq = term.find('=');
        // Only the first "=" splits the term, so a value may hold further ones. A term that starts
        // with "=" has no name and is refused.
        if (eq == std::string::npos || eq == 0) {
            throw Refusal(StopKind::Escape,
                          "the grid term \"" + term + "\" is not NAME=VALUE,VALUE,...");
        }
        cases.Columns.push_back(Trim(term.substr(0, eq)));
        std::vector<std::string> values;
        std::stringstream rest(term.substr(eq + 1));
        std::string value;
        while (std::getline(rest, value, ',')) {
            values.push_back(Trim(value));
        }
        // std::getline yields no field after a final comma and none at all for empty text, so the
        // blank value is added by hand. "a=1," gives the values "1" and blank, and "a=" gives one
        // blank, which keeps the base value.
        if (term.back() == ',' || values.empty()) {
            values.push_back(std::string());
        }
        // The product is tested after each term, so it is at most MaxCases before the next
        // multiplication and does not run away however many terms follow.
        count *= static_cast<long long>(values.size());
        if (count > MaxCases) {
            throw Refusal(StopKind::Escape,
                          "the grid has more than " + std::to_string(MaxCases) + " cases");
        }
        lists.push_back(std::move(values));
    }
    if (lists.empty()) {
        throw Refusal(StopKind::Escape, "the grid has no terms");
    }
    cases.Lines = ResolveColumns(base, cases.Columns);
    for (long long i = 0; i < count; ++i) {
        PlannedCase c;
        c.Cells.resize(lists.size());
        // Reads the case number as a number of mixed base, with the last term as its lowest digit.
        // With lists of 2 and 3 values, i = 4 gives 4 % 3 = 1 for the second term, then 4 / 3 = 1
        // and 1 % 2 = 1 for the first: the second value of both.
        long long rest = i;
        for (std::size_t k = lists.size(); k-- > 0;) {
            const auto size = static_cast<long long>(lists[k].size());
            c.Cells[k] = lists[k][static_cast<std::size_t>(rest % size)];
            rest /= size;
        }
        c.Name = NumberedName(static_cast<std::size_t>(i) + 1, static_cast<std::size_t>(count));
        c.Where = "case " + c.Name + " (";
        for (std::size_t k = 0; k < lists.size(); ++k) {
            c.Where += (k > 0 ? " " : "") + cases.Columns[k] + "=" + c.Cells[k];
        }
        c.Where += ")";
        cases.Cases.push_back(std::move(c));
    }
    // CheckCaseNames is not needed here: the names come from NumberedName with distinct indices,
    // so they are distinct and well formed.
    CheckCells(cases);
    return cases;
}

// Turns what the preparation throws into a result, so that it can be called from the parallel loop
// of WritePlan and the caller can choose which refusal to report. The prepared run itself is
// dropped. ControlLine stays 0 when the failure is not a Refusal.
RunCheck CheckAsRun(const fs::path& controlFile) {
    RunCheck check;
    try {
        // The run's own preparation: the same reading, checks and sizing.
        const PreparedRun run = PreparedRun::Prepare(controlFile);
        for (const InputWarning& warning : run.InputWarnings()) {
            check.Warnings.push_back(warning.Text);
        }
    } catch (const Refusal& refusal) {
        check.Accepted = false;
        check.Reason = OneLineReason(refusal.Words());
        check.ControlLine = refusal.ControlLine();
    } catch (const std::exception& e) {
        check.Accepted = false;
        check.Reason = e.what();
    }
    return check;
}

std::vector<std::string> WritePlan(const ControlBase& base, const CaseTable& cases,
                                   const fs::path& dir, const PlanOptions& options) {
    std::vector<std::string> warnings;
    std::error_code error;
    // The absolute path is fixed here because it goes into the job lines, which must work from
    // whatever folder they are started in.
    const fs::path target = fs::weakly_canonical(fs::absolute(dir));
    RefuseControlCharacters(target, "the sweep folder");
    RefuseControlCharacters(options.Program, "the program");
    if (fs::exists(target, error)) {
        // A folder that cannot be examined counts as not empty, since both calls return false on
        // an error, and so it is refused.
        if (!fs::is_directory(target, error) || !fs::is_empty(target, error)) {
            throw Refusal(StopKind::Escape,
                          target.string() +
                              " already holds files: a plan goes into a new or empty folder");
        }
    }
    StagingFolder staging;
    // The staging folder stands beside the target, so that the final rename stays within one
    // parent folder and moves the tree in a single step. The process number keeps two plannings at
    // the same time apart.
    staging.Path = target.parent_path() /
                   ("." + target.filename().string() + ".planning-" + std::to_string(getpid()));
    // Clears what an earlier process of the same number may have left. It also matters for the
    // next call, which returns false for a folder that already exists.
    fs::remove_all(staging.Path, error);
    if (!fs::create_directories(staging.Path, error)) {
        throw Fault("cannot create " + staging.Path.string() + ": " + error.message());
    }

    std::string jobs;
    std::vector<std::string> planHeader = {"case", "folder"};
    planHeader.insert(planHeader.end(), cases.Columns.begin(), cases.Columns.end());
    std::string plan = CsvRow(planHeader);
    for (const PlannedCase& c : cases.Cases) {
        std::map<int, std::string> values;
        std::vector<std::string> planRow = {c.Name, c.Name};
        for (std::size_t k = 0; k < cases.Columns.size(); ++k) {
            // A blank cell gets no entry in the map, so the case file keeps the base text of that
            // line, while plan.csv shows the base value in its place.
            if (!c.Cells[k].empty()) {
                values[cases.Lines[k]] = c.Cells[k];
            }
            planRow.push_back(c.Cells[k].empty() ? base.Values[cases.Lines[k]] : c.Cells[k]);
        }
        const fs::path folder = staging.Path / c.Name;
        fs::create_directory(folder, error);
        if (error) {
            throw Fault("cannot create " + folder.string() + ": " + error.message());
        }
        WriteBytes(folder / CaseControlFileName, ControlTextWith(base, values));
        if (base.HasGrowthTable) {
            WriteBytes(folder / GrowthTableFileName, base.GrowthTableBytes);
        }
        // The command names the path under the target, not under staging, because it is run after
        // the rename. One line is added per case in table order, so line i of jobs.txt is case i;
        // the Slurm script counts on this.
        jobs += CaseCommand(options, target / c.Name / CaseControlFileName) + '\n';
        plan += CsvRow(planRow);
    }

    // The checks of the cases side by side; the first refused case in table order is told.
    std::vector<RunCheck> checks(cases.Cases.size());
    // Each call writes only the slot of its own index, in a vector sized beforehand, so no lock is
    // needed. Results are read after the loop, which makes the reported case independent of the
    // order in which threads finish.
    ParallelFor(std::max(1, static_cast<int>(UsableCpus())), 0, static_cast<int32_t>(checks.size()),
                [&](int32_t i, int) {
                    checks[static_cast<std::size_t>(i)] =
                        CheckAsRun(staging.Path / cases.Cases[static_cast<std::size_t>(i)].Name /
                                   CaseControlFileName);
                });
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const PlannedCase& c = cases.Cases[i];
        const RunCheck& check = checks[i];
        if (!check.Accepted) {
            std::string column;
            for (std::size_t k = 0; k < cases.Columns.size(); ++k) {
                // Leads the refusal back to the column that set the line, when there is one. A
                // line number of 0 means that the check named no line, and the message then goes
                // without it.
                if (cases.Lines[k] == check.ControlLine) {
                    column = ", column " + cases.Columns[k] + " (control line " +
                             std::to_string(check.ControlLine) + ")";
                }
            }
            if (column.empty() && check.ControlLine > 0) {
                column =
                    ", control line " + std::to_string(check.ControlLine) + " with its base value";
            }
            throw Refusal(StopKind::Escape, c.Where + column + ": " + check.Reason);
        }
        for (const std::string& warning : check.Warnings) {
            warnings.push_back(c.Where + ": " + warning);
        }
    }
    // Written only after the loop above has found no refused case; an exception before the rename
    // leaves the removal of staging to its destructor.
    WriteBytes(staging.Path / JobsFileName, jobs);
    WriteBytes(staging.Path / PlanFileName, plan);

    if (fs::exists(target, error)) {
        fs::remove(target, error); // empty, checked above
    }
    fs::rename(staging.Path, target, error);
    if (error) {
        throw Fault("cannot move the plan to " + target.string() + ": " + error.message());
    }
    // From here on the folder belongs to the target, and the destructor must leave it alone.
    staging.Keep = true;
    return warnings;
}

// Builds one line for the shell. The program is quoted as a single word, so options.Program can
// hold a path with blanks but no arguments of its own. One thread per run suits cases that run
// side by side.
std::string CaseCommand(const PlanOptions& options, const fs::path& controlFile) {
    std::string command =
        ShellQuote(options.Program) + " --batch --number 1 --overwrite --quiet --threads 1";
    if (options.Netcdf) {
        command += " --netcdf";
    }
    return command + " " + ShellQuote(controlFile.string());
}

// Bytes beyond ASCII are not in the list, so a word with accented letters gets quoted; so does one
// with "~", which the shell could expand.
bool ShellPlainCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./=:,+@%").find(c) != std::string_view::npos;
}

std::string ShellQuote(const std::string& word) {
    // An empty word must be quoted as '' or it would vanish from the command; std::all_of is true
    // for an empty range, hence the separate test.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), ShellPlainCharacter);
    if (plain) {
        return word;
    }
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // is added and a new one is opened: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string VisibleText(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        // Where char is signed, the bytes of UTF-8 text beyond ASCII are negative and would pass
        // as below 0x20; the cast keeps them as they are. A backslash in the text is not doubled,
        // so the result is for reading and not for turning back.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(byte));
            shown += code;
        } else {
            shown += c;
        }
    }
    return shown;
}

// Looks at the bytes of the path as stored. WritePlan calls it before it creates anything, and
// SbatchScript calls it again for its folder.
void RefuseControlCharacters(const fs::path& path, std::string_view role) {
    const std::string& text = path.native();
    const bool control = std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    if (control) {
        throw Refusal(StopKind::Escape,
                      std::string(role) + " \"" + VisibleText(text) +
                          "\" holds a control character (a line break, a tab or another): the "
                          "sweep's job lines and scripts cannot carry it safely; choose a path "
                          "without one");
    }
}

// Joins the trimmed lines with single blanks and drops the empty ones: "a", an empty line and "
// b" give "a b".
std::string OneLineReason(const std::string& words) {
    std::string out;
    std::stringstream in(words);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (!line.empty()) {
            out += (out.empty() ? "" : " ") + line;
        }
    }
    return out;
}

} // namespace quolantor::sweep
