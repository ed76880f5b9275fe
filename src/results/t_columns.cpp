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
    const long long step = static_cast<long long>(j) * p.StepsPerInterval;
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
    switch (line) {
    case 62:
        return p.SourcePositive.Main * PulseAt(p, sim, j);
    case 63:
        return p.SourceNegative.Main * PulseAt(p, sim, j);
    case 64:
        return p.SourceNeutral.Main * PulseAt(p, sim, j);
    case 65:
        return p.SourcePositive.Drift * PulseAt(p, sim, j);
    case 66:
        return p.SourceNegative.Drift * PulseAt(p, sim, j);
    case 67:
        return p.SourceNeutral.Drift * PulseAt(p, sim, j);
    case 68:
        return rec.IonPosByInterval[j];
    case 69:
        return rec.IonNegByInterval[j];
    case 70:
        return r.MeanAll[PositiveCharge][j];
    case 71:
        return r.TotalAll[PositiveCharge][j];
    case 72:
        return r.MeanAll[NegativeCharge][j];
    case 73:
        return r.TotalAll[NegativeCharge][j];
    case 74:
        return r.MeanAll[NeutralCharge][j];
    case 75:
        return r.TotalAll[NeutralCharge][j];
    case 76:
        return r.PolarityAll[j];
    case 77:
        return r.MeanWin[PositiveCharge][j];
    case 78:
        return r.TotalWin[PositiveCharge][j];
    case 79:
        return r.MeanWin[NegativeCharge][j];
    case 80:
        return r.TotalWin[NegativeCharge][j];
    case 81:
        return r.MeanWin[NeutralCharge][j];
    case 82:
        return r.TotalWin[NeutralCharge][j];
    case 83:
        return r.PolarityWin[j];
    case 84: {
        // Without background particles there is no charge per particle: a label code.
        const double conc = coefs.BgConcProfile[j];
        return conc != 0 ? PercentPerUnit * rec.BgChargeByInterval[j] / conc : LabelCode(0);
    }
    case 85:
        return rec.BgChargeByInterval[j];
    case 86:
        return UmPerNm * (coefs.BgDiamProfile[j] - BackgroundDiameterShiftNm) *
               coefs.BgConcProfile[j];
    default:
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
