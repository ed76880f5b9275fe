/*
 * Builds a ModelRun from one of two sources and computes a coagulation sink from it. ReadModelRun
 * takes the arrays from a NetCDF file through RunFile, then parses the control text kept in that
 * file for the ion diameters, their spreads and the coagulation settings. ModelRunFromSimulation
 * fills the same fields from the records in memory, turning sections counted from 1 into arrays
 * counted from 0. Both leave the distributions time-major, [time * sections + section], so
 * CoagulationSink works alike on either result.
 */
#include "measured/model_run.h"

#include "input/control_file.h"
#include "input/failures.h"
#include "measured/measurement.h"
#include "physics/collision.h"
#include "physics/mobility.h"
#include "simulation/growth_columns.h"

#include <netcdf.h>

#include <cmath>

namespace quolantor::measured {

namespace {

// The order follows ModelCharge, because ReadModelRun uses one index both for the word in the
// variable's name and for the slot in Concentration.
constexpr const char* ChargeWords[3] = {"positive", "negative", "neutral"};
constexpr double SecondsPerHourModel = 3600; // s

// Owns one NetCDF handle opened for reading. Copying is deleted because two owners would close the
// same id twice. When the constructor throws, the destructor does not run, so nc_close gets only
// an id that nc_open gave.
class RunFile {
  public:
    explicit RunFile(const std::string& path) : path_(path) {
        const int status = nc_open(path.c_str(), NC_NOWRITE, &id_);
        if (status != NC_NOERR) {
            throw MeasurementError(path + ": cannot be read as NetCDF: " + nc_strerror(status));
        }
    }
    ~RunFile() { nc_close(id_); }
    RunFile(const RunFile&) = delete;
    RunFile& operator=(const RunFile&) = delete;

    // The caller states how many values it expects, and a variable of any other size is refused.
    // That check has to come before the read, since nc_get_var_double writes the whole variable
    // into the buffer without knowing the buffer's length.
    std::vector<double> Values(const std::string& name, std::size_t count) const {
        int var = -1;
        if (nc_inq_varid(id_, name.c_str(), &var) != NC_NOERR) {
            throw MeasurementError(path_ + ": no variable " + name +
                                   "; a run's file is the Q file of quolantor --netcdf");
        }
        // Starting from 1 gives the right product for a scalar too, which has no dimensions and
        // one value. A variable over 25 times and 40 sections gives 1000.
        std::size_t total = 1;
        int dims = 0;
        nc_inq_varndims(id_, var, &dims);
        std::vector<int> ids(static_cast<std::size_t>(dims));
        nc_inq_vardimid(id_, var, ids.data());
        for (const int d : ids) {
            std::size_t length = 0;
            nc_inq_dimlen(id_, d, &length);
            total *= length;
        }
        if (total != count) {
            throw MeasurementError(path_ + ": variable " + name + " holds " +
                                   std::to_string(total) + " values, not " + std::to_string(count));
        }
        std::vector<double> v(count);
        if (const int status = nc_get_var_double(id_, var, v.data()); status != NC_NOERR) {
            throw MeasurementError(path_ + ": variable " + name +
                                   " cannot be read: " + nc_strerror(status));
        }
        return v;
    }
    std::size_t Dim(const char* name) const {
        int dim = -1;
        std::size_t length = 0;
        // NC_NOERR is 0, so the bare status of the second call counts as a failure whenever it is
        // not zero.
        if (nc_inq_dimid(id_, name, &dim) != NC_NOERR || nc_inq_dimlen(id_, dim, &length)) {
            throw MeasurementError(path_ + ": no dimension " + name +
                                   "; a run's file is the Q file of quolantor --netcdf");
        }
        return length;
    }
    std::string GlobalText(const char* name) const {
        std::size_t length = 0;
        nc_type type = 0;
        // Only a character attribute passes: the buffer below is filled as plain text of the
        // length found here.
        if (nc_inq_att(id_, NC_GLOBAL, name, &type, &length) != NC_NOERR || type != NC_CHAR) {
            throw MeasurementError(path_ + ": no global attribute " + name +
                                   "; a run's file is the Q file of quolantor --netcdf");
        }
        std::string text(length, '\0');
        nc_get_att_text(id_, NC_GLOBAL, name, text.data());
        return text;
    }

  private:
    std::string path_;
    int id_ = -1;
};

// The values go into CoagulationSetting by position, and its fields are all doubles, so a swapped
// pair would still compile. Keep this order in step with the struct.
CoagulationSetting SettingOf(const RunParameters& p) {
    return {p.AirTempK, p.AirPressure, p.GrowthDensity, p.StickDiam, p.CollisionLayer};
}

} // namespace

ModelRun ReadModelRun(const std::string& path) {
    const RunFile nc(path);
    ModelRun run;
    run.Source = path;
    // The three lengths come first because the size of each array below is checked against one of
    // them or a product of them.
    const std::size_t nt = nc.Dim("time");
    const std::size_t n = nc.Dim("diameter");
    const std::size_t ni = nc.Dim("interval");
    run.TimeSeconds = nc.Values("time", nt);
    const std::vector<double> bounds = nc.Values("diameter_bnds", 2 * n);
    // The bounds lie in pairs, lower then upper: section k = 1 takes elements 2 and 3.
    for (std::size_t k = 0; k < n; ++k) {
        run.SectionLo.push_back(bounds[2 * k]);
        run.SectionHi.push_back(bounds[2 * k + 1]);
    }
    for (int c = 0; c < 3; ++c) {
        run.Concentration[static_cast<std::size_t>(c)] =
            nc.Values(std::string("concentration_") + ChargeWords[c], nt * n);
    }
    run.IonPos = nc.Values("ion_positive", nt);
    run.IonNeg = nc.Values("ion_negative", nt);
    run.BgDiameter = nc.Values("background_diameter", nt);
    run.BgConcentration = nc.Values("background_concentration", nt);
    run.GrowthCharged = nc.Values("growth_rate_charged", ni * n);
    run.GrowthNeutral = nc.Values("growth_rate_neutral", ni * n);

    // The small ions' diameters and spread, and the air of the coagulation, from the run's
    // own control file as the run read it.
    ControlText text;
    RunParameters p;
    // Both kinds of parsing failure become a MeasurementError, so the message names the run's file
    // and the caller meets the same exception as for a missing variable.
    try {
        TakeControlLines(nc.GlobalText("control_file_text"), path, text);
        ParseControlLines(text, p);
    } catch (const Refusal&) {
        throw MeasurementError(path + ": the control file it holds cannot be read again");
    } catch (const Fault& e) {
        throw MeasurementError(path +
                               ": the control file it holds cannot be read again: " + e.what());
    }
    // Needs the parsed control file: before ParseControlLines has filled p, the mobilities and the
    // air would not be the run's.
    run.IonDiamPos = MobilityToDiameter(p.MobPosIon, RunAir(p), p.ClusterDensity);
    run.IonDiamNeg = MobilityToDiameter(p.MobNegIon, RunAir(p), p.ClusterDensity);
    run.SigmaPos = p.SigmaPos;
    run.SigmaNeg = p.SigmaNeg;
    run.Coagulation = SettingOf(p);
    return run;
}

// All three arguments must belong to the same run: the counts come from p and the grid, and the
// records are indexed with them unchecked.
ModelRun ModelRunFromSimulation(const RunParameters& p, const GrowthTable& table,
                                const Simulation& sim) {
    const SectionGrid& g = sim.Grid;
    const auto n = static_cast<std::size_t>(g.SectCount);
    // The start and the end are both recorded, so 12 intervals have 13 points.
    const int points = p.IntervalCount + 1;
    ModelRun run;
    run.Source = "the run in memory";
    for (int j = 0; j < points; ++j) {
        // The factor 60 turns minutes into seconds: with a RecordInterval of 5, point j = 2 lies
        // at 600 s.
        run.TimeSeconds.push_back(j * p.RecordInterval * 60.0);
    }
    // Section k reaches from k - 1 to k widths above DiamMin. With DiamMin 1 and a width of 0.5,
    // section 1 is 1 to 1.5 nm and section 2 is 1.5 to 2 nm.
    for (std::size_t k = 1; k <= n; ++k) {
        run.SectionLo.push_back(p.DiamMin + static_cast<double>(k - 1) * g.SectWidth);
        run.SectionHi.push_back(p.DiamMin + static_cast<double>(k) * g.SectWidth);
    }
    // The same order as ModelCharge, since c picks both the table and the Concentration slot.
    const SectionIntervalTable* dist[3] = {&sim.Rec.DistPos, &sim.Rec.DistNeg, &sim.Rec.DistNeu};
    for (std::size_t c = 0; c < 3; ++c) {
        std::vector<double>& v = run.Concentration[c];
        v.reserve(static_cast<std::size_t>(points) * n);
        for (int j = 0; j < points; ++j) {
            const float* column = dist[c]->Column(j);
            // Sections start at element 1 of a column, so element 0 is left out. Appending one
            // column per time point produces the index [j * n + k].
            v.insert(v.end(), column + 1, column + 1 + n);
        }
    }
    for (int j = 0; j < points; ++j) {
        run.IonPos.push_back(sim.Rec.IonPosByInterval[j]);
        run.IonNeg.push_back(sim.Rec.IonNegByInterval[j]);
        run.BgDiameter.push_back(sim.Coefs.BgDiamProfile[j]);
        run.BgConcentration.push_back(sim.Coefs.BgConcProfile[j]);
    }
    run.IonDiamPos = sim.Coefs.DiamPosIon;
    run.IonDiamNeg = sim.Coefs.DiamNegIon;
    run.SigmaPos = p.SigmaPos;
    run.SigmaNeg = p.SigmaNeg;
    run.Coagulation = SettingOf(p);
    // The growth rates of each interval at its middle moment, as the NetCDF file holds them.
    const SectionVapourFactors factors = ComputeVapourFactors(p, table, g);
    // One element more than there are sections, because the columns are read from index 1 to n.
    std::vector<float> charged(n + 1), neutral(n + 1);
    for (int s = 1; s <= p.IntervalCount; ++s) {
        FillGrowthColumn(p, table, g, factors, (s + 0.5) / p.IntervalCount, false, charged.data(),
                         neutral.data());
        for (std::size_t k = 1; k <= n; ++k) {
            // Width times 3600 turns section widths per second into nm/h: 0.0005 with sections of
            // 0.5 nm gives 0.9 nm/h. The cast rounds to single precision before the value is
            // stored as a double.
            run.GrowthCharged.push_back(
                static_cast<float>(charged[k] * g.SectWidth * SecondsPerHourModel));
            run.GrowthNeutral.push_back(
                static_cast<float>(neutral[k] * g.SectWidth * SecondsPerHourModel));
        }
    }
    return run;
}

// Multiplies the coagulation coefficient of two uncharged partners by the background concentration
// at j. The background particle gets the same density as the growing one. j must be below
// TimePoints(), as neither background array is checked.
double CoagulationSink(const ModelRun& run, double diameterNm, std::size_t j) {
    const CoagulationSetting& s = run.Coagulation;
    const AirState air{s.TemperatureK, s.PressureMbar};
    const CollisionPartner particle = NeutralCollisionPartner(diameterNm, s.DensityGcm3, air);
    const CollisionPartner background =
        NeutralCollisionPartner(run.BgDiameter[j], s.DensityGcm3, air);
    const double sticking = StickingFactor({s.StickDiamNm, 0}, run.BgDiameter[j], s.TemperatureK);
    return CoagulationCoefOfPartners(particle, background, 0, 0, s.CollisionLayerNm, sticking,
                                     s.TemperatureK) *
           run.BgConcentration[j];
}

} // namespace quolantor::measured
