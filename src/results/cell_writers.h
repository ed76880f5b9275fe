// Number texts of the result files and the writers of one table cell.
//
// Every number in a result file is fixed point with "." as the separator, whatever the locale:
// the value is first taken to 18 significant decimal digits, and that decimal text is rounded
// to the wanted decimals with halves away from zero. A negative value keeps its minus sign even
// when its digits round to zero. Magnitudes above 1e35, which no fixed-point cell can hold
// usefully, are spelled in scientific notation ("1.50E+36" with 2 decimals, "-1E+308" for an
// infinity), a form every spreadsheet reads as a number. The number of a label code shown
// under "#" is formed and printed in extended precision.
#pragma once

#include "input/parameters.h"
#include "results/postprocess.h"

#include <array>
#include <string>
#include <string_view>

namespace quolantor {

// Values at or below this limit are label codes, and so is NaN.
inline constexpr double LabelCodeLimit = -999000.0;

// The label code that stands for the number c.
constexpr double LabelCode(double c) {
    return -1000000.0 - c;
}
// Whether a result value is a label code rather than a number to print.
constexpr bool IsLabelCode(double x) {
    return !(x > LabelCodeLimit);
}
// The number a label code stands for.
double LabelCodeNumber(double code);

// Appends x with `decimals` decimals, padded on the left with blanks to at least `width`.
void AppendFixed(std::string& out, double x, int width, int decimals);
std::string FormatFixed(double x, int width, int decimals);

// Append one cell to a table row: a tab, then x as a number of width 4 with 2 decimals
// (WriteCell2Dec) or width 3 with 1 decimal (WriteCell1Dec). A label code is shown through
// the sentinel label: "-" leaves the cell empty, "#" prints the coded number, any other text
// (the empty text included) is written verbatim.
void WriteCell2Dec(std::string& row, double x, std::string_view sentinelLabel);
void WriteCell1Dec(std::string& row, double x, std::string_view sentinelLabel);

// Values of one row of a size-fraction group, fraction k at index k (1..FractionCount).
using FractionRow = std::array<double, MaxFractions + 1>;

// Appends column i (1..FractionCount) of a size-fraction group through WriteCell1Dec. In
// mobility layout the columns run from the last fraction to the first (small to large
// mobility). The value is converted by the fraction unit mode: 2 per unit of the fraction's
// width, 3 per decade of it, otherwise unchanged.
void WriteFractionCell(std::string& row, const RunParameters& p, const ResultSeries& r,
                       const FractionRow& fracValue, int i);

} // namespace quolantor
