// A model run as the comparison needs it: the recorded size distribution of the three charge
// states, the small ions and how they are spread over diameter, the background aerosol that
// takes clusters by coagulation, and the model's own growth rates. Read from a run's NetCDF
// file or taken from a run in memory.
#pragma once

#include "input/parameters.h"
#include "simulation/state.h"

#include <array>
#include <string>
#include <vector>

namespace quolantor::measured {

// Index of a charge state, in the order of the run's records.
enum ModelCharge : int { ModelPositive = 0, ModelNegative = 1, ModelNeutral = 2 };

// What the coagulation sink of a particle onto the background aerosol depends on besides the
// two diameters (the run's air_temperature, air_pressure, particle_density, sticking_diameter
// and collision_layer).
struct CoagulationSetting {
    double TemperatureK = 0;
    double PressureMbar = 0;
    double DensityGcm3 = 0; // matter of the growing particles and of the background
    double StickDiamNm = 0; // 0: every collision sticks
    double CollisionLayerNm = 0;
};

struct ModelRun {
    std::string Source;              // the file it was read from, or a text for a run in memory
    std::vector<double> TimeSeconds; // recorded time points, s from the event start
    std::vector<double> SectionLo;   // nm, section bounds
    std::vector<double> SectionHi;   // nm
    // cm^-3 in each section, time-major: [j * sections + k], by ModelCharge.
    std::array<std::vector<double>, 3> Concentration;
    std::vector<double> IonPos, IonNeg;    // cm^-3 at each time point
    double IonDiamPos = 0, IonDiamNeg = 0; // nm, from the small ions' mobilities
    double SigmaPos = 1, SigmaNeg = 1;     // geometric standard deviations of their spread
    std::vector<double> BgDiameter;        // nm at each time point
    std::vector<double> BgConcentration;   // cm^-3 at each time point
    CoagulationSetting Coagulation;
    // nm/h at the upper edge of each section during each interval between recorded time
    // points: [interval * sections + k].
    std::vector<double> GrowthCharged, GrowthNeutral;

    std::size_t Sections() const { return SectionLo.size(); }
    std::size_t TimePoints() const { return TimeSeconds.size(); }
};

// Reads a run's NetCDF file (written with --netcdf); throws MeasurementError naming the file
// and what it lacks.
ModelRun ReadModelRun(const std::string& path);

// The same from a finished run in memory.
ModelRun ModelRunFromSimulation(const RunParameters& p, const GrowthTable& table,
                                const Simulation& sim);

// Coagulation sink (1/s) of a neutral particle of diameterNm onto the background aerosol at
// time point j, computed as the run computes the sink of its sections.
double CoagulationSink(const ModelRun& run, double diameterNm, std::size_t j);

} // namespace quolantor::measured
