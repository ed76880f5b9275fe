/*
 * Turns CSV text into a header with rows of equal length, and cells back into CSV lines. Parsing
 * first settles the separator for the whole text, then walks it once, character by character,
 * collecting cells into rows, and last fits each row to the header's width. Writing quotes what
 * the parser would otherwise split or trim, so a cell keeps its value through both. Malformed text
 * is thrown as a Refusal that names the line.
 */
#include "sweep/csv.h"

#include "input/failures.h"

#include <algorithm>
#include <regex>

namespace quolantor::sweep {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A cell of nothing but blanks gives an empty string: the first loop runs up to last, and the
// second then has nothing to do.
std::string Trimmed(const std::string& s) {
    std::size_t first = 0;
    std::size_t last = s.size();
    while (first < last && IsBlank(s[first])) {
        ++first;
    }
    while (last > first && IsBlank(s[last - 1])) {
        --last;
    }
    return s.substr(first, last - first);
}

// The separator of the cells: a semicolon when the first line holds semicolons and no commas
// outside quotes (as a spreadsheet saves CSV where the comma is the decimal sign), else a comma.
char SeparatorOf(std::string_view text) {
    bool inQuotes = false;
    int commas = 0;
    int semicolons = 0;
    for (const char c : text) {
        if (c == '"') {
            inQuotes = !inQuotes;
        } else if (!inQuotes && c == '\n') {
            // Lines without either character are passed over, so a blank line above the header
            // does not decide the separator.
            if (commas + semicolons > 0) {
                break;
            }
        } else if (!inQuotes) {
            commas += c == ',' ? 1 : 0;
            semicolons += c == ';' ? 1 : 0;
        }
    }
    return semicolons > 0 && commas == 0 ? ';' : ',';
}

// A number written with a decimal comma ("-2,5", "1,5e3", or a main/drift pair "1,5/2") with
// points instead; any other text as it is.
std::string WithDecimalPoints(const std::string& cell) {
    static const std::regex number(
        R"([+-]?[0-9]+(,[0-9]+)?([eE][+-]?[0-9]+)?(/[+-]?[0-9]+(,[0-9]+)?([eE][+-]?[0-9]+)?)?)");
    // The whole cell must match, so "1,5/2" becomes "1.5/2" while "1,2,3" or "a,b" stays as it is.
    if (cell.find(',') == std::string::npos || !std::regex_match(cell, number)) {
        return cell;
    }
    std::string out = cell;
    std::replace(out.begin(), out.end(), ',', '.');
    return out;
}

} // namespace

CsvTable ParseCsv(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    const char separator = SeparatorOf(text);
    std::vector<std::vector<std::string>> rows;
    std::vector<int> rowLines;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;   // the current cell began with a quote
    bool inQuotes = false; // inside its quotes
    bool rowHasText = false;
    int line = 1;
    int rowLine = 1;
    auto endCell = [&] {
        // Blanks inside quotes belong to the value, so only an unquoted cell is trimmed.
        row.push_back(quoted ? cell : Trimmed(cell));
        cell.clear();
        quoted = false;
    };
    auto endRow = [&] {
        endCell();
        if (rowHasText) {
            rows.push_back(row);
            rowLines.push_back(rowLine);
        }
        row.clear();
        rowHasText = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inQuotes) {
            // A doubled quote is one quote of the value, and the extra step keeps its second half
            // from closing the cell: "a""b" in quotes reads as a"b.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell.push_back('"');
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                if (c == '\n') {
                    ++line;
                }
                cell.push_back(c);
            }
            continue;
        }
        // Held from the row's first character on, so a row with line ends inside quotes reports
        // the line it starts on.
        if (!rowHasText) {
            rowLine = line;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        if (c == '\n') {
            endRow();
            ++line;
            continue;
        }
        rowHasText = true;
        if (c == separator) {
            // Blanks before an opening quote are dropped; a quote after other text is an ordinary
            // character of the cell.
            endCell();
        } else if (c == '"' && Trimmed(cell).empty() && !quoted) {
            quoted = true;
            inQuotes = true;
            cell.clear();
        } else if (quoted) {
            if (!IsBlank(c)) {
                throw Refusal(StopKind::Escape, "line " + std::to_string(line) +
                                                    ": text after the closing quote of a cell");
            }
        } else {
            cell.push_back(c);
        }
    }
    if (inQuotes) {
        // The row's first line is named, since an open quote swallows everything up to the end of
        // the text.
        throw Refusal(StopKind::Escape,
                      "line " + std::to_string(rowLine) + ": a quote is not closed");
    }
    // Ends a last line that has no line end; after a final LF, rowHasText is false and nothing is
    // added.
    endRow();

    CsvTable table;
    if (rows.empty()) {
        return table;
    }
    table.Header = rows.front();
    for (std::size_t r = 1; r < rows.size(); ++r) {
        std::vector<std::string>& cells = rows[r];
        // Trailing empty cells beyond the header (a comma at the end) carry nothing.
        while (cells.size() > table.Header.size() && cells.back().empty()) {
            cells.pop_back();
        }
        if (cells.size() > table.Header.size()) {
            throw Refusal(StopKind::Escape, "line " + std::to_string(rowLines[r]) + ": " +
                                                std::to_string(cells.size()) +
                                                " cells under a header of " +
                                                std::to_string(table.Header.size()));
        }
        cells.resize(table.Header.size());
        // Only here is the comma free to be a decimal sign; the header's cells are left as
        // written.
        if (separator == ';') {
            for (std::string& cell : cells) {
                cell = WithDecimalPoints(cell);
            }
        }
        table.Rows.push_back(std::move(cells));
        table.RowLines.push_back(rowLines[r]);
    }
    return table;
}

std::string CsvCell(std::string_view cell) {
    // Outer blanks need quotes because ParseCsv trims unquoted cells.
    const bool needsQuotes = cell.find_first_of(",\"\r\n") != std::string_view::npos ||
                             (!cell.empty() && (IsBlank(cell.front()) || IsBlank(cell.back())));
    if (!needsQuotes) {
        return std::string(cell);
    }
    std::string out = "\"";
    for (char c : cell) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

std::string CsvRow(const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += CsvCell(cells[i]);
    }
    out += '\n';
    return out;
}

} // namespace quolantor::sweep
