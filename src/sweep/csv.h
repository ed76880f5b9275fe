// Comma-separated tables: the sweep's case table in, its plan and summary out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quolantor::sweep {

struct CsvTable {
    std::vector<std::string> Header;
    std::vector<std::vector<std::string>> Rows; // each as long as Header
    std::vector<int> RowLines;                  // the file line each row starts on (1-based)
};

// Reads cells separated by commas, a cell optionally in double quotes ("" for a quote inside).
// A table whose first line holds semicolons and no commas is separated by semicolons (as a
// spreadsheet saves CSV in a locale with the decimal comma), and a number in its rows written
// with a decimal comma reads with a point ("-2,5" is -2.5).
// CR LF or LF line ends, a leading UTF-8 byte-order mark is skipped, empty lines are left out,
// blanks around an unquoted cell are trimmed. A refusal names the line for an
// open quote at the end, text after a closing quote or a row with more cells than the header;
// a shorter row is filled with empty cells.
CsvTable ParseCsv(std::string_view text);

// One cell as written: in double quotes when it holds a comma, a quote, a line end or
// surrounding blanks.
std::string CsvCell(std::string_view cell);
// A whole row with its LF line end.
std::string CsvRow(const std::vector<std::string>& cells);

} // namespace quolantor::sweep
