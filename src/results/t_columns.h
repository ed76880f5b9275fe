// The single-value columns of the T file (control lines 62 to 86): what each holds at a time
// point. The text T file, the workbook and the NetCDF file all take their values from here, so
// that they can never disagree.
#pragma once

#include "input/parameters.h"
#include "results/postprocess.h"
#include "simulation/state.h"

namespace quolantor {

inline constexpr int LastSingleColumnLine =
    LineOf("t_column_background_sink"); // then the three size-fraction groups

// The charge state of the particles of a size-fraction group's column line, and the letter
// that begins its headings.
constexpr int FractionGroupCharge(int line) {
    return line == LineOf("t_column_fractions_positive")   ? PositiveCharge
           : line == LineOf("t_column_fractions_negative") ? NegativeCharge
                                                           : NeutralCharge;
}
constexpr char FractionGroupPrefix(int line) {
    return "pnz"[FractionGroupCharge(line)];
}

// The quantity of the column of control line `line` (62..86) at time point j, before its
// divisor: a source in cm-3 s-1, a concentration in cm-3, a mean diameter in nm, a polarity
// index, the background charge. A value that does not exist (no background particles to
// carry a charge, an empty distribution's mean) is a label code (IsLabelCode). A time point
// without a pulse-profile value is a Fault.
double ColumnQuantity(int line, int j, const RunParameters& p, const Simulation& sim,
                      const ResultSeries& r);

// The same divided by the column's divisor (lines 90 to 94), as the T cell holds it.
double ColumnValue(int line, int j, const RunParameters& p, const Simulation& sim,
                   const ResultSeries& r);

} // namespace quolantor
