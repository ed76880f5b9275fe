/*
 * Maps a control line number and a time point to one number, taken from the simulation's records,
 * its coefficient tables or the derived series. ColumnValue calls ColumnQuantity and then applies
 * the column's divisor, so a caller picks the raw or the scaled figure by the function it calls.
 * Nothing is stored between calls. The index j is used directly on most arrays, so it must be a
 * valid time point of the run.
 */
#include "results/t_columns.h"

#include "input/failures.h"
#include "input/parameter_table.h"
#include "physics/background_aerosol.h"
#include "results/cell_writers.h"

#include <string>

namespace quolantor {

namespace {

constexpr double UmPerNm = 0.001;
constexpr double PercentPerUnit = 100;

// The pulse profile at the step of time point j.
double PulseAt(const RunParameters& p, const Simulation& sim, int j) {
    // The profile is stored per step, not per time point: with 10 steps per interval, time point 3
    // reads entry 30. Widening j first keeps the product out of int overflow.
    const long long step = static_cast<long long>(j) * p.StepsPerInterval;
    // The sign is tested before the cast to an unsigned index, which would turn a negative step
    // into a huge one.
    if (step < 0 || step >= static_cast<long long>(sim.Coefs.PulseProfile.size())) {
        throw Fault("T column: the pulse profile has no value at step " + std::to_string(step));
    }
    return sim.Coefs.PulseProfile[static_cast<std::size_t>(step)];
}

} // namespace

double ColumnQuantity(int line, int j, const RunParameters& p, const Simulation& sim,
                      const ResultSeries& r) {
    const Records& rec = sim.Rec;
    const CoefficientTables& coefs = sim.Coefs;
    // LineOf is evaluated at compile time here, so two names that gave the same line would not
    // compile as separate cases.
    switch (line) {
    case LineOf("t_column_source_positive"):
        // A source is its constant strength scaled by the pulse at this moment, so the six source
        // columns are the ones that can raise the pulse-profile Fault.
        return p.SourcePositive.Main * PulseAt(p, sim, j);
    case LineOf("t_column_source_negative"):
        return p.SourceNegative.Main * PulseAt(p, sim, j);
    case LineOf("t_column_source_neutral"):
        return p.SourceNeutral.Main * PulseAt(p, sim, j);
    case LineOf("t_column_source_positive_drift"):
        return p.SourcePositive.Drift * PulseAt(p, sim, j);
    case LineOf("t_column_source_negative_drift"):
        return p.SourceNegative.Drift * PulseAt(p, sim, j);
    case LineOf("t_column_source_neutral_drift"):
        return p.SourceNeutral.Drift * PulseAt(p, sim, j);
    case LineOf("t_column_ions_positive"):
        return rec.IonPosByInterval[j];
    case LineOf("t_column_ions_negative"):
        return rec.IonNegByInterval[j];
    case LineOf("t_column_mean_diameter_positive"):
        return r.MeanAll[PositiveCharge][j];
    case LineOf("t_column_total_positive"):
        return r.TotalAll[PositiveCharge][j];
    case LineOf("t_column_mean_diameter_negative"):
        return r.MeanAll[NegativeCharge][j];
    case LineOf("t_column_total_negative"):
        return r.TotalAll[NegativeCharge][j];
    case LineOf("t_column_mean_diameter_neutral"):
        return r.MeanAll[NeutralCharge][j];
    case LineOf("t_column_total_neutral"):
        return r.TotalAll[NeutralCharge][j];
    case LineOf("t_column_polarity_index"):
        return r.PolarityAll[j];
    case LineOf("t_column_mean_diameter_positive_range"):
        return r.MeanWin[PositiveCharge][j];
    case LineOf("t_column_total_positive_range"):
        return r.TotalWin[PositiveCharge][j];
    case LineOf("t_column_mean_diameter_negative_range"):
        return r.MeanWin[NegativeCharge][j];
    case LineOf("t_column_total_negative_range"):
        return r.TotalWin[NegativeCharge][j];
    case LineOf("t_column_mean_diameter_neutral_range"):
        return r.MeanWin[NeutralCharge][j];
    case LineOf("t_column_total_neutral_range"):
        return r.TotalWin[NeutralCharge][j];
    case LineOf("t_column_polarity_index_range"):
        return r.PolarityWin[j];
    case LineOf("t_column_background_charge_percent"): {
        // Without background particles there is no charge per particle: a label code.
        const double conc = coefs.BgConcProfile[j];
        // The test also keeps the division from a zero concentration. A charge of 500 on 2000
        // particles per cm3 gives 25 percent.
        return conc != 0 ? PercentPerUnit * rec.BgChargeByInterval[j] / conc : LabelCode(0);
    }
    case LineOf("t_column_background_charge"):
        return rec.BgChargeByInterval[j];
    case LineOf("t_column_background_sink"):
        // The shift is taken off the stored diameter before the product is formed. A remaining 200
        // nm at 1000 cm-3 gives 0.001 * 200 * 1000 = 200.
        return UmPerNm * (coefs.BgDiamProfile[j] - BackgroundDiameterShiftNm) *
               coefs.BgConcProfile[j];
    default:
        // The size-fraction groups have one value per fraction, not one per time point, so their
        // lines end here too.
        throw Fault("T column: control line " + std::to_string(line) +
                    " is no single-value column");
    }
}

double ColumnValue(int line, int j, const RunParameters& p, const Simulation& sim,
                   const ResultSeries& r) {
    const double quantity = ColumnQuantity(line, j, p, sim, r);
    const int d = DivisorLineOf(line);
    return d != 0 ? quantity / p.ColumnDivisor[d] : quantity;
}

} // namespace quolantor
