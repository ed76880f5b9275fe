/*
 * Turns the run parameters, the simulation and the derived result series into in-memory tables of
 * headed columns, one builder for each of the T, D and P tables. A builder sets up the heading,
 * unit and decimals of a column and appends one value per row, so the columns of a table end up
 * equally long. The helpers choose units, headings and fraction values. They share one index
 * convention: fractions are numbered by diameter, and the mobility layout reads them backwards.
 * Input that would lead to a division by zero stops the table with a Fault.
 */
#include "results/result_tables.h"

#include "input/failures.h"
#include "results/cell_writers.h"
#include "results/t_columns.h"
#include "simulation/run_growth.h"

#include <cmath>
#include <map>

namespace quolantor {

namespace {

// Bounds the search in FractionHeadings; headings still equal at this precision are told apart
// later by the numbering in MakeHeadingsDistinct.
constexpr int MostHeadingDecimals = 6;

// A unit scaled by a divisor: "cm-3" divided by 1000 reads "1000 cm-3".
std::string Scaled(int32_t divisor, const std::string& unit) {
    if (divisor == 1) {
        return unit;
    }
    std::string scaled = std::to_string(divisor);
    scaled += ' ';
    scaled += unit;
    return scaled;
}

// The comparisons are exact, so only precisely 1, 60 and 1440 minutes get a short name. Other
// units are spelled out, whole ones without decimals: 30 gives "30 min", 7.5 gives "7.500 min".
std::string TimeUnitName(double minutes) {
    if (minutes == 1) {
        return "min";
    }
    if (minutes == 60) {
        return "h";
    }
    if (minutes == 1440) {
        return "d";
    }
    return FormatFixed(minutes, 0, minutes == std::floor(minutes) ? 0 : 3) + " min";
}

std::string UnitOfLine(int line, const RunParameters& p) {
    const int d = DivisorLineOf(line);
    const int32_t divisor = d != 0 ? p.ColumnDivisor[d] : 1;
    // This rests on the order of the control lines: any line up to this one is taken for a source
    // before the switch is reached, so a column of another kind placed among them would get the
    // wrong unit.
    if (line <= LineOf("t_column_source_neutral_drift")) {
        return "cm-3 s-1"; // the sources
    }
    switch (line) {
    case LineOf("t_column_ions_positive"):
    case LineOf("t_column_ions_negative"):
    case LineOf("t_column_total_positive"):
    case LineOf("t_column_total_negative"):
    case LineOf("t_column_total_neutral"):
    case LineOf("t_column_total_positive_range"):
    case LineOf("t_column_total_negative_range"):
    case LineOf("t_column_total_neutral_range"):
        return Scaled(divisor, "cm-3");
    case LineOf("t_column_polarity_index"):
    case LineOf("t_column_polarity_index_range"):
        return "10 N+/(N+ + N-)";
    case LineOf("t_column_background_charge_percent"):
        return "e per 100 particles";
    case LineOf("t_column_background_charge"):
        return Scaled(divisor, "e cm-3");
    case LineOf("t_column_background_sink"):
        // The fixed factor 1000 is part of the unit even without scaling: divisor 1 reads "1000 nm
        // cm-3", divisor 10 reads "10000 nm cm-3".
        return Scaled(1000 * divisor, "nm cm-3");
    default:
        // A new kind of column needs its own case above, or it is silently labelled as a diameter.
        return "nm"; // the mean diameters
    }
}

std::string FractionUnit(const RunParameters& p) {
    switch (p.FractionUnitMode) {
    case FractionContent::PerUnitWidth:
        return DiameterLayout(p.RangeKind) ? "cm-3 nm-1" : "cm-3 / (cm2 V-1 s-1)";
    case FractionContent::PerDecade:
        return "cm-3/decade";
    case FractionContent::Raw:
    case FractionContent::RawUnderMiddles:
        break;
    }
    return "cm-3";
}

// The heading of fraction column i (1..FractionCount) with the bounds or the mid value at
// `decimals` decimals, as the T file forms it with 2.
std::string FractionHeading(const RunParameters& p, const ResultSeries& r, int i, int decimals) {
    const int n = r.FractionCount;
    const bool diameterLayout = DiameterLayout(p.RangeKind);
    std::string label;
    if (p.FractionUnitMode == FractionContent::Raw) {
        // In the mobility layout column i shows fraction n - i + 1, whose lower mobility bound has
        // the higher index. With n = 3, column 1 runs from bound 3 to bound 2, so the headings
        // rise from left to right.
        const double lo = diameterLayout ? r.FracBoundDiam[i - 1] : r.FracBoundMob[n - i + 1];
        const double hi = diameterLayout ? r.FracBoundDiam[i] : r.FracBoundMob[n - i];
        AppendFixed(label, lo, 4, decimals);
        // The minus sign of the negated upper bound serves as the dash: 1.5 and 2 at two decimals
        // give "1.50-2.00".
        AppendFixed(label, -hi, 4, decimals);
    } else {
        AppendFixed(label, diameterLayout ? r.FracMidDiam[i] : r.FracMidMob[n - i + 1], 4,
                    decimals);
    }
    return label;
}

// The fraction headings with the fewest decimals (2 or more) that tell them apart.
std::vector<std::string> FractionHeadings(const RunParameters& p, const ResultSeries& r) {
    std::vector<std::string> headings;
    // Mid values 0.001 and 0.004 both read "0.00" at two decimals and separate at three. If the
    // last round still has duplicates, its headings are returned as they are.
    for (int decimals = 2; decimals <= MostHeadingDecimals; ++decimals) {
        headings.clear();
        std::map<std::string, int> seen;
        bool distinct = true;
        for (int i = 1; i <= r.FractionCount; ++i) {
            headings.push_back(FractionHeading(p, r, i, decimals));
            // After the first duplicate the counting is skipped, which is harmless because the
            // round is already lost; the heading itself is still added, so the list stays
            // complete.
            distinct = distinct && ++seen[headings.back()] == 1;
        }
        if (distinct) {
            break;
        }
    }
    return headings;
}

// The value of fraction column i converted by the fraction unit mode, as the T cell has it.
double FractionValue(const RunParameters& p, const ResultSeries& r, int c, int i, int j) {
    const int n = r.FractionCount;
    const bool diameterLayout = DiameterLayout(p.RangeKind);
    // Must pick the same fraction as FractionHeading does for column i, or values would stand
    // under the wrong heading. The bounds below are swapped for mobility so that b is the larger
    // one and the width comes out positive.
    const int k = diameterLayout ? i : n + 1 - i;
    double v = r.FracContent[c].At(k, j);
    const double a = diameterLayout ? r.FracBoundDiam[k - 1] : r.FracBoundMob[k];
    const double b = diameterLayout ? r.FracBoundDiam[k] : r.FracBoundMob[k - 1];
    double divisor = 1;
    if (p.FractionUnitMode == FractionContent::PerUnitWidth) {
        divisor = b - a;
    } else if (p.FractionUnitMode == FractionContent::PerDecade) {
        // 0.4343 approximates the decimal logarithm of e, so this is the width in decades: bounds
        // a factor of 10 apart give about 1.00001. An exact log10 would change the digits.
        divisor = 0.4343 * std::log(b / a); // the model's constant, as in the T file
    }
    if (DividesByWidth(p.FractionUnitMode)) {
        // Equal bounds give 0, and a zero bound can give an infinite or undefined logarithm;
        // isfinite catches those, NaN included. The Fault names the fraction k, which in the
        // mobility layout is not the column number.
        if (!(divisor != 0) || !std::isfinite(divisor)) {
            throw Fault("size fraction " + std::to_string(k) + " has no width to divide by");
        }
        v /= divisor;
    }
    return v;
}

const char* ChargeName(int c) {
    return c == PositiveCharge ? "N+" : c == NegativeCharge ? "N-" : "N0";
}

} // namespace

// The first column with a heading keeps it and later ones get a number. All headings are
// registered before any is changed, so "a", "a", "a (2)" becomes "a", "a (3)", "a (2)": the second
// column cannot take the name the third already has.
void MakeHeadingsDistinct(std::vector<ResultColumn>& columns) {
    std::map<std::string, int> seen;
    for (const ResultColumn& c : columns) {
        seen[c.Heading] = 0;
    }
    for (ResultColumn& c : columns) {
        const int count = ++seen[c.Heading];
        if (count > 1) {
            std::string heading;
            int k = count;
            do { // the new heading must not collide with another one either
                heading = c.Heading + " (" + std::to_string(k++) + ")";
            } while (seen.count(heading) != 0);
            // Registered at once so that a later repeat cannot be given the same new heading.
            seen[heading] = 1;
            c.Heading = heading;
        }
    }
}

ResultTable TTable(const RunParameters& p, const ControlText& text, const Simulation& sim,
                   const ResultSeries& r) {
    // Written as a negation so that NaN is refused along with zero and negative units.
    if (!(p.TimeUnit > 0)) {
        throw Fault("T table: the time unit of control line 59 is not positive");
    }
    const std::size_t rows = static_cast<std::size_t>(p.IntervalCount) + 1;
    ResultTable t;
    ResultColumn time{"time", TimeUnitName(p.TimeUnit), 0, {}};
    time.Decimals = p.TimeUnit >= 90 ? 3 : p.TimeUnit >= 15 ? 2 : 0;
    for (int j = 0; j <= p.IntervalCount; ++j) {
        // The index is widened before the multiplication, so a long run does not overflow int.
        // Point 3 at an interval of 10 minutes and a unit of 60 gives 0.5.
        time.Values.push_back(static_cast<double>(static_cast<long long>(j) * p.RecordInterval) /
                              p.TimeUnit);
    }
    t.Columns.push_back(std::move(time));

    for (const int line : TFileColumnLines(p)) {
        // One fraction line of the control text expands into FractionCount columns, with a prefix
        // for the group, and skips the divisor handling below.
        if (IsFractionGroup(ParameterOfLine(line))) {
            const int c = FractionGroupCharge(line);
            const char prefix = FractionGroupPrefix(line);
            const std::vector<std::string> headings = FractionHeadings(p, r);
            for (int i = 1; i <= r.FractionCount; ++i) {
                ResultColumn col{
                    prefix + headings[static_cast<std::size_t>(i - 1)], FractionUnit(p), 1, {}};
                col.AllDigits = true;
                col.Values.reserve(rows);
                for (int j = 0; j <= p.IntervalCount; ++j) {
                    col.Values.push_back(FractionValue(p, r, c, i, j));
                }
                t.Columns.push_back(std::move(col));
            }
            continue;
        }
        const int d = DivisorLineOf(line);
        if (d != 0 && p.ColumnDivisor[d] == 0) {
            throw Fault("T table: the divisor of control line " + std::to_string(d) + " is 0");
        }
        ResultColumn col{text.Labels[line], UnitOfLine(line, p), 2, {}};
        // The divisor appears in the heading even when it is 1, whereas Scaled leaves a 1 out of
        // the unit.
        if (d != 0) {
            col.Heading += '/';
            col.Heading += std::to_string(p.ColumnDivisor[d]);
        }
        col.Values.reserve(rows);
        for (int j = 0; j <= p.IntervalCount; ++j) {
            col.Values.push_back(ColumnValue(line, j, p, sim, r));
        }
        t.Columns.push_back(std::move(col));
    }
    // Has to wait until all columns are present, since labels taken from the control text may
    // repeat or match a fraction heading.
    MakeHeadingsDistinct(t.Columns);
    return t;
}

// Shows the last time point only, one row per fraction. Columns 1 to 3 hold the contents in both
// layouts; the mobility layout appends diameter and growth rate as columns 4 and 5, which the row
// loop addresses by number.
ResultTable DTable(const RunParameters& p, const GrowthTable& table, const ResultSeries& r) {
    const int last = p.IntervalCount;
    const int n = r.FractionCount;
    const bool diameterLayout = DiameterLayout(p.RangeKind);
    ResultTable t;
    if (diameterLayout) {
        t.Columns.push_back({"d", "nm", 3, {}});
    } else {
        t.Columns.push_back({"Z", "cm2 V-1 s-1", 4, {}});
    }
    t.Columns.push_back({"N+", "cm-3", 2, {}});
    t.Columns.push_back({"N-", "cm-3", 2, {}});
    t.Columns.push_back({"N0", "cm-3", 1, {}});
    if (!diameterLayout) {
        t.Columns.push_back({"d", "nm", 3, {}});
        t.Columns.push_back({"Gr_fr", "nm h-1", 3, {}});
    }
    for (std::size_t c = 1; c <= 3; ++c) {
        t.Columns[c].AllDigits = true; // the contents
    }
    for (int row = 0; row < n; ++row) {
        // Diameter layout: small to large diameter; mobility layout: small to large mobility.
        const int k = diameterLayout ? row + 1 : n - row;
        t.Columns[0].Values.push_back(diameterLayout ? r.FracMidDiam[k] : r.FracMidMob[k]);
        for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
            // Relies on the charge constants being 0, 1 and 2 in the order of the N+, N- and N0
            // columns.
            t.Columns[static_cast<std::size_t>(1 + c)].Values.push_back(
                r.FracContent[c].At(k, last));
        }
        if (!diameterLayout) {
            t.Columns[4].Values.push_back(r.FracMidDiam[k]);
            // The factor 3600 turns a rate per second into the nm h-1 of the heading: 0.001
            // becomes 3.6.
            t.Columns[5].Values.push_back(3600.0 *
                                          MainGrowthRate(p, table, r.FracMidDiam[k], 1, 0));
        }
    }
    return t;
}

ResultTable PTable(const RunParameters& p, const ResultSeries& r) {
    if (!(r.DecadeWidth > 0)) {
        throw Fault("P table: the spectrum grid has no width");
    }
    const auto [first, second] = SpectrumCharges(p.SpectrumPair);
    // Integer division: 10 intervals give 2 leading rows, so the labels run from -2 to 10, 13 rows
    // in all.
    const int preRows = p.IntervalCount / 4;
    ResultTable t;
    t.Columns.push_back({"row", "", 0, {}});
    for (int c : {first, second}) {
        for (int k = 1; k <= SpectrumFractions; ++k) {
            t.Columns.push_back(
                {std::string(ChargeName(c)) + " " + FormatFixed(r.SpectrumMid[k], 0, 3) + " nm",
                 "cm-3/decade",
                 1,
                 {}});
        }
    }
    for (std::size_t c = 1; c < t.Columns.size(); ++c) {
        t.Columns[c].AllDigits = true;
    }
    for (int i = 0; i <= preRows + p.IntervalCount; ++i) {
        const int label = i - preRows;
        const int j = label > 0 ? label : 0; // rows before the start repeat time point 0
        t.Columns[0].Values.push_back(label);
        // Counts through the columns in the order they were created above; both pairs of loops
        // must keep the same nesting, or contents land under another charge or diameter.
        std::size_t column = 1;
        for (int c : {first, second}) {
            for (int k = 1; k <= SpectrumFractions; ++k) {
                t.Columns[column++].Values.push_back(r.SpectrumContent[c].At(k, j) / r.DecadeWidth);
            }
        }
    }
    return t;
}

} // namespace quolantor
