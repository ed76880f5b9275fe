// The numbers behind the T, D and P files as columns of values, each with a distinct heading
// and its unit, before any cell rounds them: what a workbook shows as numeric cells.
#pragma once

#include "input/parameters.h"
#include "results/postprocess.h"
#include "simulation/state.h"

#include <string>
#include <vector>

namespace quolantor {

struct ResultColumn {
    std::string Heading;        // unique within its table
    std::string Unit;           // "cm-3", "nm", "1000 cm-3", ...
    int Decimals = 0;           // those of the text file's cells
    std::vector<double> Values; // one per row; label codes stay codes (IsLabelCode)
    // Shown with all their digits: contents of size fractions, most of which would read 0.0
    // at the text file's one decimal.
    bool AllDigits = false;
};

struct ResultTable {
    std::vector<ResultColumn> Columns; // all of one length
};

// The T file: the time column, then the selected columns in file order, one column per
// output size fraction. The values are those the cells round: divided by their divisors,
// the fractions converted by the fraction unit mode.
ResultTable TTable(const RunParameters& p, const ControlText& text, const Simulation& sim,
                   const ResultSeries& r);

// The D file's columns, rows in the file's order.
ResultTable DTable(const RunParameters& p, const GrowthTable& table, const ResultSeries& r);

// The P file's rows after its heading: the row label, then the two groups of 20 spectrum
// fractions per decade of diameter. Needs DeriveSpectrum.
ResultTable PTable(const RunParameters& p, const ResultSeries& r);

// Makes the headings distinct: a heading seen before gets " (2)", " (3)", ... appended.
void MakeHeadingsDistinct(std::vector<ResultColumn>& columns);

} // namespace quolantor
