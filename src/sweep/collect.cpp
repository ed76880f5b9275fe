/*
 * Turns what the runs of a sweep leave behind into a state for each case, a summary table and a
 * closing line. CollectSweep walks the plan's rows: ClassifyRun judges a case by its recorded exit
 * status and logs, CheckCaseFiles then looks into the files of a case that ended well, and the key
 * results come from the NetCDF series loaded by that check or else from the T file. Cases are
 * numbered from 1, while plan rows and job lines are indexed from 0. ClosingLine works from the
 * run records and logs alone, so it does not report damaged files.
 */
#include "sweep/collect.h"

#include "input/control_file.h"
#include "input/failures.h"
#include "input/parameters.h"
#include "sweep/csv.h"
#include "sweep/ensemble.h"
#include "sweep/launch.h"
#include "sweep/plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace quolantor::sweep {

namespace fs = std::filesystem;

namespace {

// The result files of a case: output number 1.
constexpr std::string_view ResultNumber = "001";
constexpr std::string_view ResultLetters = "TLDP";

// A file that cannot be opened gives an empty text, so the callers treat a missing log or job list
// like an empty one.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Empty parts in the middle are kept, but one after a last separator is not: "a,,b" gives three
// parts and "a,b," two. An empty text gives none.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

std::string Trim(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    // A blank text has no first character to keep, and substr would throw on npos.
    if (first == std::string::npos) {
        return std::string();
    }
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Writes up to ten significant digits. The comparison with 0 also holds for -0, which is therefore
// written as "0" and not "-0".
std::string NumberText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value == 0 ? 0.0 : value);
    return text;
}

// One file of the four is enough here; whether the set is complete is left to CheckCaseFiles. A
// lookup that fails counts as an absent file, since the error code keeps exists from throwing.
bool AnyResultFile(const fs::path& folder) {
    std::error_code ignored;
    for (char letter : ResultLetters) {
        const std::string ext = letter == 'L' ? ".txt" : ".xl";
        if (fs::exists(folder / (std::string(1, letter) + std::string(ResultNumber) + ext),
                       ignored)) {
            return true;
        }
    }
    return false;
}

// The line after a marker in a text, up to its end, trimmed.
std::optional<std::string> TextAfter(const std::string& text, std::string_view marker) {
    // The first marker in the text decides. A last line without a line end runs to the end of the
    // text.
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t start = at + marker.size();
    const std::size_t end = text.find('\n', start);
    return Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

} // namespace

const char* StateName(CaseState state) {
    switch (state) {
    case CaseState::Done:
        return "done";
    case CaseState::Refused:
        return "refused";
    case CaseState::Failed:
        return "failed";
    case CaseState::Damaged:
        return "damaged";
    default:
        return "not run";
    }
}

std::vector<std::optional<RunRecord>> ReadRunRecords(const fs::path& dir, int count) {
    std::vector<std::optional<RunRecord>> records(static_cast<std::size_t>(count) + 1);
    for (int i = 1; i <= count; ++i) {
        std::ifstream in(dir / LogsFolderName / (std::to_string(i) + ".rc"));
        if (!in) {
            continue;
        }
        std::string text;
        in >> text;
        RunRecord r;
        const auto status = ParseDecimalInteger(text);
        // A file that is empty or holds no integer still makes a record, with Finished false: the
        // run was started but left no status.
        r.Finished = status.has_value();
        r.ExitStatus = status.value_or(0);
        // A status of 137 gives signal 9, while 128 itself stays a plain exit status.
        if (r.Finished && r.ExitStatus > 128) {
            r.Signal = r.ExitStatus - 128; // the shell's status of a run ended by a signal
        }
        records[static_cast<std::size_t>(i)] = r;
    }
    return records;
}

// The order of the tests decides the state. A missing or unfinished record comes first, as it has
// no status to judge; the failure and fault markers come before status 1, because a run that
// printed one of them and ended with 1 would otherwise count as refused. The argument
// resultsPresent matters only for status 0.
CaseStatus ClassifyRun(const std::optional<RunRecord>& record, const std::string& out,
                       const std::string& err, bool resultsPresent) {
    CaseStatus s;
    if (!record) {
        s.State = CaseState::NotRun;
        return s;
    }
    if (!record->Finished) {
        s.State = CaseState::NotRun;
        s.Detail = "started but not ended";
        return s;
    }
    if (record->Signal != 0) {
        s.State = CaseState::Failed;
        s.Detail = "stopped by signal " + std::to_string(record->Signal);
        return s;
    }
    if (record->ExitStatus == 0) {
        s.State = resultsPresent ? CaseState::Done : CaseState::Failed;
        s.Detail = resultsPresent ? "" : "ended with status 0 but wrote no result files";
        return s;
    }
    // The line end between the two keeps an unfinished last line of the output from running into
    // the first error line, which TextAfter would return as one text.
    const std::string both = out + "\n" + err;
    if (const auto info = TextAfter(both, "The info is: Failure ")) {
        s.State = CaseState::Failed;
        // Keeps the first word after the marker: "Failure 12 at start" gives "failure 12". Without
        // a space, find returns npos and the whole rest is kept.
        s.Detail = "failure " + info->substr(0, info->find(' '));
        return s;
    }
    if (const auto fault = TextAfter(both, "Quolantor fault: ")) {
        s.State = CaseState::Failed;
        s.Detail = "fault: " + *fault;
        return s;
    }
    if (record->ExitStatus == 1) {
        s.State = CaseState::Refused;
        // The reason for a refusal is taken from standard output, and from the error output only
        // when the former is blank.
        s.Detail = OneLineReason(Trim(out).empty() ? err : out);
        return s;
    }
    s.State = CaseState::Failed;
    s.Detail = "exit status " + std::to_string(record->ExitStatus);
    // Adds the first line of the error output, if it is not blank, as the only hint to a status
    // that no test above explains.
    if (const std::string first = Trim(err.substr(0, err.find('\n'))); !first.empty()) {
        s.Detail += ": " + first;
    }
    return s;
}

namespace {

// The control file of a case as its run read it, with its time dimensions; nullopt when it
// cannot be read.
std::optional<RunParameters> CaseParameters(const fs::path& controlFile) {
    ControlText text;
    RunParameters p;
    // A standard exception from any of the three steps becomes nullopt, so that an unreadable
    // control file affects its own case and does not end the collection for the others.
    try {
        ReadControlFile(controlFile.string(), text);
        ParseControlLines(text, p);
        DeriveTimeDimensions(p);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return p;
}

// Where the T file puts each selected column: by position, in line order among equal
// positions; a size-fraction group takes one cell a fraction. Cell 0 is the time.
struct TLayout {
    std::map<int, std::size_t> CellOf; // control line -> cell
    std::size_t Cells = 1;
};

// Cells serves both as the next free cell and, at the end, as the width of a row. With three
// fractions, a group that starts in cell 4 takes cells 4 to 6 and the next column gets 7; CellOf
// holds just the group's first cell.
TLayout TFileLayout(const RunParameters& p) {
    TLayout layout;
    for (const int line : TFileColumnLines(p)) {
        layout.CellOf[line] = layout.Cells;
        layout.Cells +=
            IsFractionGroup(ParameterOfLine(line)) ? static_cast<std::size_t>(p.FractionCount) : 1;
    }
    return layout;
}

// The T file's rows split into cells, without their line ends.
std::vector<std::vector<std::string>> TRows(const std::string& bytes) {
    std::vector<std::vector<std::string>> rows;
    std::size_t start = 0;
    // A line end at the very end of the text opens no further row, so "a\nb\n" gives two rows. An
    // empty line in between gives a row with no cells, which TFileDamage then reports by its
    // width.
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::string row = bytes.substr(start, end - start);
        if (!row.empty() && row.back() == '\r') {
            row.pop_back();
        }
        std::vector<std::string> cells = Split(row, '\t');
        if (!row.empty() && row.back() == '\t') {
            cells.emplace_back(); // getline drops a last empty cell
        }
        rows.push_back(std::move(cells));
        start = end + 1;
    }
    return rows;
}

// Writes the fewest digits that read back as the same double, so the summary loses nothing against
// the NetCDF record. A -0 becomes 0 here too.
std::string ShortestText(double value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value == 0 ? 0.0 : value);
    return error == std::errc() ? std::string(text, end) : NumberText(value);
}

// A value stored as float needs its own overload: 0.1F is written as "0.1", but widened to double
// first it would become "0.10000000149011612".
std::string ShortestText(float value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value == 0 ? 0.0F : value);
    return error == std::errc() ? std::string(text, end) : NumberText(value);
}

// The NetCDF series the summary reads, each along the time points, and its T-file column.
struct SummarySeries {
    const char* Variable;
    bool Float; // stored as float: written as the shortest text of the float
};
// CheckCaseFiles asks the reader for these names and KeyResultsOf looks its series up by them, so
// a series added to the summary has to be listed here as well.
constexpr SummarySeries NetcdfSeries[] = {
    {"total_positive", true},         {"total_negative", true},
    {"total_neutral", true},          {"mean_diameter_positive", true},
    {"mean_diameter_negative", true}, {"mean_diameter_neutral", true},
    {"ion_positive", false},          {"ion_negative", false},
};

} // namespace

// Gathers the last value and the peak of each summary column in one pass over the rows, then picks
// the columns by control line. Without a readable control file, a T file it asks for, or a header
// of the expected width, all results stay empty and appear as blank cells.
KeyResults ReadKeyResults(const fs::path& controlFile, const fs::path& tFile) {
    KeyResults k;
    const std::optional<RunParameters> parameters = CaseParameters(controlFile);
    std::ifstream in(tFile, std::ios::binary);
    if (!parameters || !parameters->WantT || !in) {
        return k;
    }
    const RunParameters& p = *parameters;
    const TLayout layout = TFileLayout(p);
    struct Series {
        double Peak = 0;
        bool HasPeak = false;
        std::string Final;
    };
    std::map<int, Series> series;
    std::string row;
    bool header = true;
    while (std::getline(in, row)) {
        const std::vector<std::string> cells = Split(Trim(row), '\t');
        if (header) {
            header = false;
            if (cells.size() != layout.Cells) {
                return k; // not the layout this control file writes
            }
            continue;
        }
        for (const auto& [line, at] : layout.CellOf) {
            // the sources, the small ions and the particles over all sections
            if (line > LineOf("t_column_total_neutral") || at >= cells.size()) {
                continue;
            }
            Series& s = series[line];
            const std::string value = Trim(cells[at]);
            const auto number = ParseDecimalReal(value);
            // The T file holds values divided by their column's divisor, which is undone here: a
            // cell of 2.5 under a divisor of 1000 counts as 2500. A divisor line of 0 means that
            // the column has none.
            const int d = DivisorLineOf(line);
            const double factor = d != 0 ? p.ColumnDivisor[d] : 1.0;
            // A label code (an empty distribution's mean, say) is no value.
            s.Final = number ? NumberText(*number * factor) : std::string();
            // HasPeak lets the first number in whatever its sign; starting from Peak = 0 alone
            // would hide a column whose values are all negative. Cells that are no number leave
            // the peak as it was, although they do clear Final.
            if (number && (!s.HasPeak || *number * factor > s.Peak)) {
                s.Peak = *number * factor;
                s.HasPeak = true;
            }
        }
    }
    auto peak = [&](int line) {
        const auto it = series.find(line);
        return it != series.end() && it->second.HasPeak ? NumberText(it->second.Peak)
                                                        : std::string();
    };
    auto last = [&](int line) {
        const auto it = series.find(line);
        return it != series.end() ? it->second.Final : std::string();
    };
    // These are control lines: the totals of the positive, negative and neutral particles are at
    // 71, 73 and 75, each right after the mean diameter of the same charge, and the small ions are
    // at 68 and 69. They must follow any renumbering of the control file.
    k.PeakPos = peak(71);
    k.FinalPos = last(71);
    k.PeakNeg = peak(73);
    k.FinalNeg = last(73);
    k.PeakNeu = peak(75);
    k.FinalNeu = last(75);
    k.FinalDiamPos = last(70);
    k.FinalDiamNeg = last(72);
    k.FinalDiamNeu = last(74);
    k.FinalIonsPos = last(68);
    k.FinalIonsNeg = last(69);
    return k;
}

// The counterpart of ReadKeyResults for a case with NetCDF series. NaN stands for "no value" and
// becomes an empty text, as does a series that is absent or has no points.
KeyResults KeyResultsOf(const CaseSeries& q) {
    KeyResults k;
    auto values = [&](const char* name) -> const std::vector<double>& {
        // Static, because the lambda returns a reference that must outlive the call.
        static const std::vector<double> none;
        const auto it = q.Values.find(name);
        return it != q.Values.end() ? it->second : none;
    };
    auto text = [&](const char* name, double value) {
        if (std::isnan(value)) {
            return std::string();
        }
        // The reader hands over doubles, so the table above tells which of them were floats and
        // are to be written with a float's digits.
        for (const SummarySeries& s : NetcdfSeries) {
            if (std::string_view(s.Variable) == name && s.Float) {
                return ShortestText(static_cast<float>(value));
            }
        }
        return ShortestText(value);
    };
    auto last = [&](const char* name) {
        const std::vector<double>& v = values(name);
        // Takes the last point as it is: a NaN there leaves the cell blank instead of falling back
        // on an earlier value.
        return v.empty() ? std::string() : text(name, v.back());
    };
    auto peak = [&](const char* name) {
        // Starting from NaN, the first real number is always taken and a series of nothing but NaN
        // stays NaN, hence blank. The series NaN, 3, 2 gives 3.
        double best = std::nan("");
        for (const double x : values(name)) {
            if (!std::isnan(x) && (std::isnan(best) || x > best)) {
                best = x;
            }
        }
        return text(name, best);
    };
    k.PeakPos = peak("total_positive");
    k.FinalPos = last("total_positive");
    k.PeakNeg = peak("total_negative");
    k.FinalNeg = last("total_negative");
    k.PeakNeu = peak("total_neutral");
    k.FinalNeu = last("total_neutral");
    k.FinalDiamPos = last("mean_diameter_positive");
    k.FinalDiamNeg = last("mean_diameter_negative");
    k.FinalDiamNeu = last("mean_diameter_neutral");
    k.FinalIonsPos = last("ion_positive");
    k.FinalIonsNeg = last("ion_negative");
    return k;
}

// Returns the first damage found, or an empty text for a whole file. The order matters: back() and
// rows.front() need a text that is not empty, and the number of rows is compared last, so that a
// broken row is named before a wrong total.
std::string TFileDamage(const RunParameters& p, const std::string& name, const std::string& bytes) {
    const TLayout layout = TFileLayout(p);
    // Both ends of the run are time points: 100 intervals give 101 points and, with the header,
    // 102 rows.
    const std::size_t points = static_cast<std::size_t>(p.IntervalCount) + 1;
    if (bytes.empty()) {
        return name + " is empty";
    }
    if (bytes.back() != '\n') {
        return name + " ends inside a row (cut off?)";
    }
    const std::vector<std::vector<std::string>> rows = TRows(bytes);
    if (rows.front().size() != layout.Cells) {
        return name + " has a header of " + std::to_string(rows.front().size()) +
               " cells where its control file gives " + std::to_string(layout.Cells);
    }
    for (std::size_t r = 1; r < rows.size(); ++r) {
        if (rows[r].size() != layout.Cells) {
            // Rows are numbered from 1 with the header as row 1, so the number matches the line
            // seen in an editor.
            return name + " row " + std::to_string(r + 1) + " has " +
                   std::to_string(rows[r].size()) + " cells, not " + std::to_string(layout.Cells);
        }
        for (const std::string& cell : rows[r]) {
            if (!cell.empty() && !ParseDecimalReal(cell)) {
                return name + " row " + std::to_string(r + 1) + " holds \"" +
                       VisibleText(cell.substr(0, 20)) + "\", not a number";
            }
        }
    }
    if (rows.size() - 1 != points) {
        return name + " holds " + std::to_string(rows.size() - 1) + " of the " +
               std::to_string(points) + " time points its control file gives";
    }
    return std::string();
}

// The control file in the case's folder decides which files must be there. Those it asks for must
// exist and not be empty; beyond that only the T file and, when asked for, the NetCDF file are
// read. The check stops at the first damage.
CaseCheck CheckCaseFiles(const fs::path& folder, bool netcdf) {
    CaseCheck check;
    const std::optional<RunParameters> parameters = CaseParameters(folder / CaseControlFileName);
    if (!parameters) {
        check.Damage = std::string(CaseControlFileName) + " cannot be read";
        return check;
    }
    const RunParameters& p = *parameters;
    const std::string number(ResultNumber);
    const struct {
        bool Wanted;
        std::string Name;
    } files[] = {{p.WantT, "T" + number + ".xl"},
                 {p.WantL, "L" + number + ".txt"},
                 {p.WantD, "D" + number + ".xl"},
                 {p.WantP, "P" + number + ".xl"}};
    for (const auto& f : files) {
        std::error_code error;
        if (!f.Wanted) {
            continue;
        }
        if (!fs::is_regular_file(folder / f.Name, error)) {
            check.Damage = f.Name + " is missing";
            return check;
        }
        if (fs::file_size(folder / f.Name, error) == 0) {
            check.Damage = f.Name + " is empty";
            return check;
        }
    }
    if (p.WantT) {
        // Index 0 is the T file, so its entry has to stay first in the table above.
        check.Damage = TFileDamage(p, files[0].Name, ReadAll(folder / files[0].Name));
        if (!check.Damage.empty()) {
            return check;
        }
    }
    if (netcdf) {
        const std::string name = "Q" + number + ".nc";
        std::vector<std::string> variables;
        for (const SummarySeries& s : NetcdfSeries) {
            variables.emplace_back(s.Variable);
        }
        std::error_code error;
        if (!fs::is_regular_file(folder / name, error)) {
            check.Damage = name + " is missing";
            return check;
        }
        // The reader is loaded here, only for a case that should have a NetCDF file, and is told
        // the same number of time points that TFileDamage expects.
        CaseSeries q = LoadCaseSeriesReader()(folder / name, variables,
                                              static_cast<std::size_t>(p.IntervalCount) + 1);
        if (!q.Problem.empty()) {
            check.Damage = name + " " + q.Problem;
            return check;
        }
        // Keeps the loaded series for the caller, which then need not read the file a second time.
        check.Netcdf = std::move(q);
    }
    return check;
}

// Gives a line such as "12 cases: 10 done, 1 refused, 1 failed, in 3.4 s"; cases not run are named
// only when there are some. With everyCaseDone set, neither records nor logs are read.
std::string ClosingLine(const fs::path& dir, double seconds, bool everyCaseDone) {
    std::array<int, CaseStateCount> states{};
    int count = 0;
    try {
        count = CaseCount(dir);
    } catch (const std::exception&) {
        return "no cases";
    }
    // A status of 0 with no look at the logs is a case done.
    if (everyCaseDone) {
        states[static_cast<std::size_t>(CaseState::Done)] = count;
    }
    // The list stays empty when every case is done; the loop's own test of everyCaseDone keeps it
    // from being indexed then.
    const auto records =
        everyCaseDone ? std::vector<std::optional<RunRecord>>() : ReadRunRecords(dir, count);
    const fs::path logs = dir / LogsFolderName;
    for (int i = 1; i <= count && !everyCaseDone; ++i) {
        const auto& record = records[static_cast<std::size_t>(i)];
        // The logs are read only for a case that did not end well, where they tell how.
        const bool ended = record && record->Finished && record->ExitStatus == 0;
        // The last argument is a plain true, so a status of 0 counts as done here without a look
        // at the case's folder.
        const CaseStatus status = ClassifyRun(
            record, ended ? std::string() : ReadAll(logs / (std::to_string(i) + ".out")),
            ended ? std::string() : ReadAll(logs / (std::to_string(i) + ".err")), true);
        ++states[static_cast<std::size_t>(status.State)];
    }
    char took[32];
    std::snprintf(took, sizeof took, "%.1f", seconds);
    std::string line = std::to_string(count) + " cases: ";
    line += std::to_string(states[static_cast<std::size_t>(CaseState::Done)]) + " done, ";
    line += std::to_string(states[static_cast<std::size_t>(CaseState::Refused)]) + " refused, ";
    line += std::to_string(states[static_cast<std::size_t>(CaseState::Failed)]) + " failed";
    if (const int notRun = states[static_cast<std::size_t>(CaseState::NotRun)]; notRun > 0) {
        line += ", " + std::to_string(notRun) + " not run";
    }
    return line + ", in " + took + " s";
}

std::array<int, CaseStateCount> CollectSweep(const fs::path& dir, bool netcdf,
                                             std::vector<std::string>* damaged) {
    const CsvTable plan = ParseCsv(ReadAll(dir / PlanFileName));
    // The plan's first two columns are the case's name and its folder; the swept values follow.
    // The steps over begin() + 2 of the header below rely on this test.
    if (plan.Header.size() < 2 || plan.Rows.empty()) {
        throw Refusal(StopKind::Escape,
                      (dir / PlanFileName).string() + " holds no plan: plan the sweep first");
    }
    const int count = static_cast<int>(plan.Rows.size());
    const auto records = ReadRunRecords(dir, count);

    std::vector<std::string> header = {"case"};
    header.insert(header.end(), plan.Header.begin() + 2, plan.Header.end());
    for (const char* name :
         {"status", "detail", "N+_peak", "N+_final", "N-_peak", "N-_final", "N0_peak", "N0_final",
          "d+_final", "d-_final", "d0_final", "ions+_final", "ions-_final"}) {
        header.push_back(name);
    }
    std::string summary = CsvRow(header);
    std::array<int, CaseStateCount> states{};
    std::vector<EnsembleCase> ensemble;
    // Line i - 1 holds the command of case i, as the rows of the plan do.
    const std::vector<std::string> jobs = Split(ReadAll(dir / JobsFileName), '\n');
    for (int i = 1; i <= count; ++i) {
        const std::vector<std::string>& planRow = plan.Rows[static_cast<std::size_t>(i - 1)];
        const fs::path folder = dir / planRow[1];
        const fs::path logs = dir / LogsFolderName;
        CaseStatus status = ClassifyRun(
            records[static_cast<std::size_t>(i)], ReadAll(logs / (std::to_string(i) + ".out")),
            ReadAll(logs / (std::to_string(i) + ".err")), AnyResultFile(folder));
        // A status of 0 says the run ended well, not that its files are still whole.
        CaseCheck files;
        if (status.State == CaseState::Done) {
            const std::size_t line = static_cast<std::size_t>(i - 1);
            // This inner netcdf says whether the case's own job was told to write a NetCDF file,
            // while the function's parameter says whether to write the ensemble file at the end. A
            // case without a job line is checked without one.
            const bool netcdf =
                line < jobs.size() && jobs[line].find(" --netcdf") != std::string::npos;
            files = CheckCaseFiles(folder, netcdf);
            // The state changes before it is counted and written below, so a damaged case is not
            // also counted as done and gets neither key results nor a NetCDF file in the ensemble.
            if (!files.Damage.empty()) {
                status.State = CaseState::Damaged;
                status.Detail = files.Damage;
                if (damaged != nullptr) {
                    damaged->push_back(planRow[0] + ": damaged: " + files.Damage);
                }
            }
        }
        std::vector<std::string> row = {planRow[0]};
        row.insert(row.end(), planRow.begin() + 2, planRow.end());
        row.push_back(StateName(status.State));
        row.push_back(status.Detail);
        ++states[static_cast<std::size_t>(status.State)];
        EnsembleCase member;
        member.Name = planRow[0];
        member.Status = StateName(status.State);
        member.Detail = status.Detail;
        member.Values.assign(planRow.begin() + 2, planRow.end());
        const fs::path netcdfFile = folder / ("Q" + std::string(ResultNumber) + ".nc");
        std::error_code ignored;
        // The presence of the file decides here, not the job line, so a done case can enter the
        // ensemble with no file name.
        if (status.State == CaseState::Done && fs::exists(netcdfFile, ignored)) {
            member.NetcdfFile = netcdfFile;
        }
        ensemble.push_back(std::move(member));
        // The NetCDF file holds the records unrounded; the T file's cells are rounded after
        // their divisor, so they serve only a case without one.
        KeyResults k;
        // For the other states k stays empty, which still fills the row with eleven blank cells
        // and keeps the columns aligned.
        if (status.State == CaseState::Done) {
            k = files.Netcdf ? KeyResultsOf(*files.Netcdf)
                             : ReadKeyResults(folder / CaseControlFileName,
                                              folder / ("T" + std::string(ResultNumber) + ".xl"));
        }
        // This order must match the column names after "detail" in the header above.
        for (const std::string* v : {&k.PeakPos, &k.FinalPos, &k.PeakNeg, &k.FinalNeg, &k.PeakNeu,
                                     &k.FinalNeu, &k.FinalDiamPos, &k.FinalDiamNeg, &k.FinalDiamNeu,
                                     &k.FinalIonsPos, &k.FinalIonsNeg}) {
            row.push_back(*v);
        }
        summary += CsvRow(row);
    }
    const fs::path target = dir / SummaryFileName;
    // The summary is written under a temporary name and renamed once complete, so that a failed
    // write leaves an earlier summary as it was.
    const fs::path partial = dir / (std::string(SummaryFileName) + ".partial");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << summary;
        // Closed before the test, because buffered text may reach the disk only now and a full
        // disk would show up here.
        out.close();
        if (!out) {
            throw Fault("cannot write " + partial.string());
        }
    }
    fs::rename(partial, target);
    // Comes after the rename, so the summary is already in place if the ensemble writer throws.
    if (netcdf) {
        LoadEnsembleWriter()(dir / EnsembleFileName,
                             std::vector<std::string>(plan.Header.begin() + 2, plan.Header.end()),
                             ensemble);
    }
    return states;
}

} // namespace quolantor::sweep
