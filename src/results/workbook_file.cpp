/*
 * Builds the workbook in memory and hands its finished bytes to a result file set, which puts them
 * in the folder on commit. WriteWorkbookInto derives the tables, fills the sheets through
 * Workbook, closes it, and then passes on the warnings and the bytes. Workbook owns the library's
 * handle, the memory file behind it and the redirection of stderr, and it gathers notes on
 * shortened texts as cells are written. Closing must come before the bytes are read, because the
 * library writes its file at that point. A Fault on the way leaves the set without this workbook.
 */
#include "results/workbook_file.h"

#include "input/control_file.h"
#include "input/failures.h"
#include "results/cell_writers.h"
#include "results/postprocess.h"
#include "results/result_tables.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quolantor {

namespace {

namespace fs = std::filesystem;

// Sizes the array of number formats, one for each count of decimals from 0 to this.
constexpr int MostDecimals = 4;
constexpr double HeadingWidth = 11;               // characters: "ions+/1000", "N0rng/1000" fit
constexpr std::size_t MostCellCharacters = 32767; // of a spreadsheet's text cell
// Plain ASCII, so its size in bytes is also its length in characters when room is reserved for it.
constexpr std::string_view CutMarker = "[cut]";

// Counts the bytes that are not continuation bytes, which equals the number of characters only in
// valid UTF-8; callers convert with AsUtf8 first. A degree sign followed by C is three bytes but
// two characters.
std::size_t Utf8Length(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The bytes of the first `characters` characters of text.
std::size_t Utf8Prefix(std::string_view text, std::size_t characters) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The counter moves only on bytes that start a character, so a cut never splits one. For
        // "a", a degree sign and "C" with a limit of 2, the result is 3, the index of "C".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == characters) {
            return i;
        }
    }
    return text.size();
}

// The unit of the value of control line n (1..98) as the table gives it; "" for codes, counts
// and dimensionless values. The range ends are mobilities when the range is given so.
std::string ControlLineUnit(const RunParameters& p, int n) {
    const bool rangeEnd = n == LineOf("range_low") || n == LineOf("range_high");
    if (rangeEnd && p.RangeKind == SizeRangeKind::Mobilities) {
        return "cm2 V-1 s-1";
    }
    const std::string_view unit = ParameterOfLine(n).Unit;
    // The table marks dimensionless values with "1" or "-"; both become an empty cell in the unit
    // column.
    return unit == "1" || unit == "-" ? std::string() : std::string(unit);
}

// The library's own complaints ("[ERROR]...") would reach the user's terminal beside ours,
// which already say what failed: while a workbook is made they go to a buffer instead.
class LibraryChatterHeld {
  public:
    // If the buffer cannot be opened, stderr stays as it is and the destructor has nothing to
    // restore.
    LibraryChatterHeld() : held_(open_memstream(&text_, &size_)) {
        if (held_ != nullptr) {
            saved_ = stderr;
            // stderr belongs to the whole process, so while this object lives, whatever else is
            // written to it also lands in the buffer.
            stderr = held_;
        }
    }
    ~LibraryChatterHeld() {
        if (held_ != nullptr) {
            // stderr is put back before the buffer stream closes, so that it never refers to a
            // closed stream.
            stderr = saved_;
            std::fclose(held_);
        }
        // The buffer is ours to free, and only after fclose, which may still update the pointer.
        // When no stream was opened the pointer is null and free does nothing.
        std::free(text_);
    }
    LibraryChatterHeld(const LibraryChatterHeld&) = delete;
    LibraryChatterHeld& operator=(const LibraryChatterHeld&) = delete;

  private:
    // The pointer and size are declared before held_ because members are initialised in this
    // order. Placed after it, their initialisers would overwrite what open_memstream had stored.
    char* text_ = nullptr;
    std::size_t size_ = 0;
    FILE* held_ = nullptr;
    FILE* saved_ = nullptr;
};

// A file in memory that the library writes through its name, so that the workbook reaches
// the folder only through the set.
class MemoryFile {
  public:
    // The name is only a label for the kernel: no directory entry appears, and the memory goes
    // once the last descriptor is closed. MFD_CLOEXEC keeps the descriptor out of programs started
    // by exec.
    explicit MemoryFile(const std::string& name) : fd_(memfd_create(name.c_str(), MFD_CLOEXEC)) {
        if (fd_ < 0) {
            throw Fault("cannot write " + name + ": " + std::strerror(errno));
        }
    }
    ~MemoryFile() { close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // The path works only while fd_ is open and only within this process. Opening it gives the
    // library a descriptor of its own, which it can close without closing ours.
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }
    std::string Bytes(const std::string& name) const {
        struct stat info {};
        if (fstat(fd_, &info) != 0) {
            throw Fault("cannot write " + name + ": " + std::strerror(errno));
        }
        // The size is taken at the moment of the call, so the library must have finished writing
        // by then.
        std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        while (done < bytes.size()) {
            // pread may return fewer bytes than asked for, so the loop goes on from what it has.
            // The explicit offset makes the result independent of the descriptor's file position.
            const ssize_t n =
                pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n <= 0) {
                // A read of 0 bytes before the expected end sets no errno, so EIO is reported in
                // its place.
                throw Fault("cannot write " + name + ": " + std::strerror(n < 0 ? errno : EIO));
            }
            done += static_cast<std::size_t>(n);
        }
        return bytes;
    }

  private:
    int fd_;
};

// Wraps one library workbook from creation to its bytes. Formats and sheets are owned by the
// library's workbook and are freed with it, so pointers from Sheet, Heading and Unit must not be
// used after Close.
class Workbook {
  public:
    explicit Workbook(const std::string& name) : name_(name), file_(name) {
        book_ = workbook_new(file_.Path().c_str());
        if (book_ == nullptr) {
            throw Fault("cannot create the workbook " + name);
        }
        heading_ = workbook_add_format(book_);
        format_set_bold(heading_);
        unit_ = workbook_add_format(book_);
        format_set_italic(unit_);
        for (int d = 0; d <= MostDecimals; ++d) {
            // For d = 2 the pattern is "0.00"; for 0 it is "0", without a decimal point.
            std::string pattern =
                d == 0 ? "0" : "0." + std::string(static_cast<std::size_t>(d), '0');
            number_[static_cast<std::size_t>(d)] = workbook_add_format(book_);
            format_set_num_format(number_[static_cast<std::size_t>(d)], pattern.c_str());
        }
    }
    ~Workbook() {
        if (book_ != nullptr) {
            workbook_close(book_); // only after a failure; nothing reaches the folder
        }
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // The sheets appear in the workbook in the order of these calls.
    lxw_worksheet* Sheet(const char* name) {
        lxw_worksheet* sheet = workbook_add_worksheet(book_, name);
        if (sheet == nullptr) {
            throw Fault(std::string("cannot add the workbook sheet ") + name);
        }
        return sheet;
    }

    // A text longer than a cell takes is cut to fit, ends in CutMarker and is told of.
    void Text(lxw_worksheet* s, int row, int col, const std::string& text, lxw_format* f) {
        std::string utf8 = AsUtf8(text);
        // The length is measured after conversion and in characters, since a Latin-1 byte such as
        // a degree sign takes two bytes in UTF-8 but counts once towards the limit.
        if (const std::size_t characters = Utf8Length(utf8); characters > MostCellCharacters) {
            // Keeps 32767 - 5 = 32762 characters, so that the marker brings the text exactly to
            // the limit.
            utf8.resize(Utf8Prefix(utf8, MostCellCharacters - CutMarker.size()));
            utf8 += CutMarker;
            // Row and column are counted from 0 in the code and from 1 in the message, as a
            // spreadsheet user counts rows.
            cuts_.push_back(name_ + ": the cell in row " + std::to_string(row + 1) + ", column " +
                            std::to_string(col + 1) + " of sheet " + std::string(s->name) +
                            " would hold " + std::to_string(characters) +
                            " characters, more than the " + std::to_string(MostCellCharacters) +
                            " a workbook cell takes: cut to fit, ending in " +
                            std::string(CutMarker));
        }
        Check(worksheet_write_string(s, Row(row), Col(col), utf8.c_str(), f));
    }
    // A number, shown with the decimals of the text file's cell or with all its digits; a
    // label code leaves the cell empty, and a value no cell can hold as a number is spelled
    // out.
    void Number(lxw_worksheet* s, int row, int col, double x, int decimals,
                bool allDigits = false) {
        if (IsLabelCode(x)) {
            return;
        }
        if (!std::isfinite(x)) {
            Text(s, row, col, x > 0 ? "inf" : "-inf", nullptr);
            return;
        }
        // Keeps the index within number_: a request for 6 decimals is shown with 4.
        const int d = std::clamp(decimals, 0, MostDecimals);
        // The format changes only what is shown; the cell holds x unrounded. A null format leaves
        // the display to the spreadsheet's general format.
        Check(worksheet_write_number(s, Row(row), Col(col), x,
                                     allDigits ? nullptr : number_[static_cast<std::size_t>(d)]));
    }

    // Headings in row 0, units in row 1, the rows of values below; both heading rows and the
    // first column stay in view.
    void Table(lxw_worksheet* s, const ResultTable& t) {
        for (std::size_t c = 0; c < t.Columns.size(); ++c) {
            const ResultColumn& col = t.Columns[c];
            const int ci = static_cast<int>(c);
            Text(s, 0, ci, col.Heading, heading_);
            Text(s, 1, ci, col.Unit, unit_);
            for (std::size_t i = 0; i < col.Values.size(); ++i) {
                // Value i goes to row i + 2, below the heading and unit rows. Label codes are
                // skipped without moving the values after them, so rows stay aligned across
                // columns.
                Number(s, static_cast<int>(i) + 2, ci, col.Values[i], col.Decimals, col.AllDigits);
            }
        }
        worksheet_set_column(s, 0, static_cast<lxw_col_t>(t.Columns.size()), HeadingWidth, nullptr);
        worksheet_freeze_panes(s, 2, 1);
    }

    lxw_format* Heading() { return heading_; }
    lxw_format* Unit() { return unit_; }

    // The bytes of the whole workbook.
    std::string Close() {
        const lxw_error error = workbook_close(book_);
        // The library frees the workbook even when closing fails, so the pointer is cleared before
        // the error is looked at. Otherwise the destructor would close it a second time during the
        // throw.
        book_ = nullptr;
        if (error != LXW_NO_ERROR) {
            throw Fault("cannot write " + name_ + ": " + lxw_strerror(error));
        }
        return file_.Bytes(name_);
    }

    // The cells cut to fit, one line each.
    const std::vector<std::string>& Cuts() const { return cuts_; }

  private:
    static lxw_row_t Row(int r) { return static_cast<lxw_row_t>(r); }
    static lxw_col_t Col(int c) { return static_cast<lxw_col_t>(c); }
    static void Check(lxw_error error) {
        if (error != LXW_NO_ERROR) {
            throw Fault(std::string("workbook cell: ") + lxw_strerror(error));
        }
    }

    // Declared first, so it is built before the library is called and destroyed last: messages
    // from the constructor and from a close in the destructor are held too.
    LibraryChatterHeld quiet_;
    std::string name_;
    // Must outlive the library's workbook, which writes to its path on closing. The destructor
    // body closes the book before members are destroyed, so the descriptor is still open then.
    MemoryFile file_;
    std::vector<std::string> cuts_;
    lxw_workbook* book_ = nullptr;
    lxw_format* heading_ = nullptr;
    lxw_format* unit_ = nullptr;
    std::array<lxw_format*, MostDecimals + 1> number_{};
};

// Fills the sheet of parameters: a heading row, one row for each control line, then rows for
// values worked out from them. The control text is indexed from 1, so control line n stands in
// sheet row n, counted from 0 below the heading.
void LSheet(Workbook& book, lxw_worksheet* s, const RunParameters& p, const ControlText& text,
            const GrowthTable& table, const Simulation& sim) {
    int row = 0;
    const std::array<const char*, 5> headings = {"line", "label", "value", "description", "unit"};
    for (std::size_t c = 0; c < headings.size(); ++c) {
        book.Text(s, row, static_cast<int>(c), headings[c], book.Heading());
    }
    for (int n = 1; n <= ControlLineTotal; ++n) {
        ++row;
        const std::string& value = text.Values[static_cast<std::size_t>(n)];
        book.Number(s, row, 0, n, 0);
        book.Text(s, row, 1, text.Labels[static_cast<std::size_t>(n)], nullptr);
        // A number is a number cell (shown as it was written); a pair, a code word, a text
        // stays text.
        if (const auto number = ParseDecimalReal(value)) {
            worksheet_write_number(s, static_cast<lxw_row_t>(row), 2, *number, nullptr);
        } else {
            book.Text(s, row, 2, value, nullptr);
        }
        book.Text(s, row, 3,
                  ValueLineDescription(text.Lines[static_cast<std::size_t>(n)], value,
                                       text.Labels[static_cast<std::size_t>(n)]),
                  nullptr);
        book.Text(s, row, 4, ControlLineUnit(p, n), book.Unit());
    }
    // Starts a new row and fills all but its line number and value. The caller writes the value to
    // column 2 afterwards, when row, captured by reference, already points at the new row.
    auto derived = [&](const char* label, const char* description, const char* unit) {
        ++row;
        book.Text(s, row, 1, label, nullptr);
        book.Text(s, row, 3, description, nullptr);
        book.Text(s, row, 4, unit, book.Unit());
    };
    derived("sct", "number of size sections", "");
    book.Number(s, row, 2, sim.Grid.SectCount, 0);
    derived("max", "top of the size grid", "nm");
    book.Number(s, row, 2, sim.Grid.DiamMax, 2);
    derived("?", "cell of a label code", "");
    book.Text(s, row, 2, p.SentinelLabel, nullptr);
    derived("unit", "minutes per unit of the time column", "min");
    book.Number(s, row, 2, p.TimeUnit, 0);
    // The growth row appears only when the table has more than one entry, so the number of rows on
    // this sheet can differ between runs.
    if (table.Count > 1) {
        derived("growth", "growth rates read from quolantorgrowthtable.txt", "");
        book.Text(s, row, 2, "tabulated", nullptr);
    }
    worksheet_set_column(s, 3, 3, 60, nullptr);
    worksheet_freeze_panes(s, 1, 0);
}

} // namespace

void WriteWorkbookFile(const fs::path& folder, std::string_view fileNumber, const RunParameters& p,
                       const ControlText& text, const GrowthTable& table, const Simulation& sim,
                       const RunRecord& record) {
    // The set is committed only after the workbook has been added, so a Fault while deriving or
    // writing skips the commit.
    ResultFileSet set(folder, nullptr);
    WriteWorkbookInto(set, fileNumber, p, text, table, sim, *DeriveAllResults(p, sim), record);
    set.Commit();
}

void WriteWorkbookInto(ResultFileSet& set, std::string_view fileNumber, const RunParameters& p,
                       const ControlText& text, const GrowthTable& table, const Simulation& sim,
                       const ResultSeries& r, [[maybe_unused]] const RunRecord& record) {
    // The tables are built before the Workbook exists, so stderr is not yet redirected while they
    // are computed.
    const ResultTable t = TTable(p, text, sim, r);
    const ResultTable d = DTable(p, table, r);
    const ResultTable pt = PTable(p, r);

    const std::string name = DerivedFileName(fileNumber, ".xlsx");
    Workbook book(name);
    book.Table(book.Sheet("T"), t);
    LSheet(book, book.Sheet("L"), p, text, table, sim);
    book.Table(book.Sheet("D"), d);
    book.Table(book.Sheet("P"), pt);
    const std::string bytes = book.Close();
    // Cuts are known only once the sheets are filled. Each becomes a warning of the set, so a
    // shortened text does not stop the workbook from being written.
    for (const std::string& cut : book.Cuts()) {
        set.Warn("Quolantor: " + cut);
    }
    set.Add(name, bytes);
}

} // namespace quolantor
