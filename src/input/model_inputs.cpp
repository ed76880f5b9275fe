#include "input/model_inputs.h"

#include "input/control_file.h"
#include "input/plausibility.h"
#include "physics/constants.h"
#include "physics/deposition.h"
#include "physics/mobility.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quolantor {

// The parsed parameters, and the values of the lines as written: a pair gives both members,
// a real or an integer the same number twice; rates before their conversion to nm/s, range
// ends before their conversion from mobilities.
struct RuleValues {
    const ControlText& Text;
    const RunParameters& P;

    double First(int line) const { return ReadControlPair(Text, line).first; }
    bool Negative(int line) const {
        const auto [first, second] = ReadControlPair(Text, line);
        return first < 0 || second < 0;
    }
    // The same by key.
    struct Key {
        int Line;
        consteval Key(const char* key) : Line(LineOf(key)) {} // NOLINT: a key converts
    };
    double First(Key key) const { return First(key.Line); }
    bool Negative(Key key) const { return Negative(key.Line); }
};

namespace {

constexpr double MaxSteps = std::numeric_limits<int32_t>::max();

int32_t IntervalCountOf(const RunParameters& p) {
    return p.DurationMinutes / p.RecordInterval;
}

bool HasNoDiameter(const RunParameters& p, double mobility) {
    const double d = MobilityToDiameter(mobility, RunAir(p), p.ClusterDensity);
    return !(std::isfinite(d) && d > 0);
}

// The growth and collision models take high powers of a diameter and give no number beyond
// some 1e53 nm; the limit lies well below that and far above any particle.
constexpr double LargestModelDiameter = 1e50; // nm

bool TooLargeForTheModels(double diameter) {
    return !(diameter <= LargestModelDiameter);
}

// The diameter of a singly charged particle of this mobility, at the run's air.
double DiameterOf(const RunParameters& p, double mobility) {
    return MobilityToDiameter(mobility, RunAir(p), p.ClusterDensity);
}

// The smallest collision diameter of the growth model: a vapour molecule meeting a particle
// at the grid origin, each radius widened by the collision layer. nm.
double SmallestVapourCollision(const RunParameters& p) {
    return std::min(p.Vapours[FirstVapour].Diam, p.Vapours[SecondVapour].Diam) + p.DiamMin +
           2 * p.CollisionLayer;
}

// Geometric spacing, the mobility layout and the per-decade contents take logarithms or
// mobilities of the range ends.
bool RangeEndsNeedPositive(const RunParameters& p) {
    return (p.FractionSpacing != FractionSpacingKind::Equal || !DiameterLayout(p.RangeKind) ||
            p.FractionUnitMode == FractionContent::PerDecade) &&
           p.RangeKind != SizeRangeKind::Mobilities;
}

// Contents per unit width and per decade divide by the width of a fraction.
bool DividesByFractionWidth(const RunParameters& p) {
    return DividesByWidth(p.FractionUnitMode);
}

// The divisor of this T-file column is 0 and the column is written.
bool WrittenColumnDividedByZero(const RunParameters& p, int column) {
    const int32_t position = p.ColumnPosition[column];
    return p.WantT && position >= 1 && position <= 99 &&
           p.ColumnDivisor[DivisorLineOf(column)] == 0;
}

using R = RuleValues;
consteval int Line(const char* key) {
    return LineOf(key);
}
constexpr RuleVerdict Refuse = RuleVerdict::Refuse;
constexpr RuleVerdict Warn = RuleVerdict::Warn;

// clang-format off
const std::vector<ModelInputRule> Rules = {
    // The time grid: whole steps, whole recording intervals, at least one interval, and step
    // counts that fit the integers (a run of more than 1440 intervals is refused later with
    // its own message, so the step count waits for it).
    {Line("steps_per_min"), Refuse, "there must be at least 1 evolution step a minute",
     [](const R& v) { return v.P.StepsPerMinute < 1; }},
    {Line("record_interval_min"), Refuse, "the recording interval must be at least 1 minute",
     [](const R& v) { return v.P.RecordInterval < 1; }},
    {Line("duration_min"), Refuse, "the duration is shorter than one recording interval",
     [](const R& v) { return v.P.DurationMinutes < v.P.RecordInterval; }},
    {Line("steps_per_min"), Refuse, "the run would have more than 2147483647 evolution steps",
     [](const R& v) {
         const int32_t intervals = IntervalCountOf(v.P);
         // counted over the duration cut to whole recording intervals
         const double minutes = double(intervals) * v.P.RecordInterval;
         return intervals <= MaxIntervals &&
                (minutes * v.P.StepsPerMinute > MaxSteps ||
                 double(v.P.RecordInterval) * v.P.StepsPerMinute > MaxSteps);
     }},

    // The air and the small ions.
    {Line("air_temperature"), Refuse, "the air temperature must be above -273.15 C",
     [](const R& v) { return !(v.P.AirTempK > 0); }},
    {Line("air_pressure"), Refuse, "the air pressure must be positive",
     [](const R& v) { return !(v.P.AirPressure > 0); }},
    {Line("ionization_rate_start"), Warn, "a negative ionization rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative("ionization_rate_start"); }},
    {Line("ionization_rate_middle"), Warn, "a negative ionization rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative("ionization_rate_middle"); }},
    {Line("ionization_rate_end"), Warn, "a negative ionization rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative("ionization_rate_end"); }},
    {Line("ion_mobility_positive"), Refuse, "an ion mobility must be positive",
     [](const R& v) { return !(v.P.MobPosIon > 0); }},
    {Line("ion_mobility_negative"), Refuse, "an ion mobility must be positive",
     [](const R& v) { return !(v.P.MobNegIon > 0); }},
    {Line("recombination_coefficient"), Warn, "a negative recombination coefficient (recombination then makes ions)",
     [](const R& v) { return v.P.RecombCoef < 0; }},
    {Line("cluster_density"), Refuse, "the density of cluster matter must be positive",
     [](const R& v) { return !(v.P.ClusterDensity > 0); }},
    // The small ions enter the attachment model by their diameters.
    {Line("ion_mobility_positive"), Refuse, "no particle diameter has this mobility",
     [](const R& v) { return HasNoDiameter(v.P, v.P.MobPosIon); }},
    {Line("ion_mobility_negative"), Refuse, "no particle diameter has this mobility",
     [](const R& v) { return HasNoDiameter(v.P, v.P.MobNegIon); }},
    {Line("grid_origin_diameter"), Refuse, "the origin of the size grid must be a positive diameter",
     [](const R& v) { return !(v.P.DiamMin > 0); }},

    // Cluster sources and the pulse.
    {Line("source_positive"), Warn, "a negative cluster source (it takes clusters out of the first section)",
     [](const R& v) { return v.Negative("source_positive"); }},
    {Line("source_negative"), Warn, "a negative cluster source (it takes clusters out of the first section)",
     [](const R& v) { return v.Negative("source_negative"); }},
    {Line("source_neutral"), Warn, "a negative cluster source (it takes clusters out of the first section)",
     [](const R& v) { return v.Negative("source_neutral"); }},
    {Line("pulse_rise_min"), Warn, "a negative duration of the pulse",
     [](const R& v) { return v.P.PulseRiseMin < 0; }},
    {Line("pulse_plateau_min"), Warn, "a negative duration of the pulse",
     [](const R& v) { return v.P.PulsePlateauMin < 0; }},
    {Line("pulse_decay_min"), Warn, "a negative duration of the pulse",
     [](const R& v) { return v.P.PulseDecayMin < 0; }},
    {Line("pulse_decay_min"), Refuse, "the pulse would last more than 2147483647 evolution steps",
     [](const R& v) {
         const double steps =
             (v.P.PulseRiseMin + v.P.PulsePlateauMin + v.P.PulseDecayMin) * v.P.StepsPerMinute;
         return !(std::fabs(steps) <= MaxSteps);
     }},

    // Condensation growth.
    {Line("particle_density"), Refuse, "the density of particle matter must be positive",
     [](const R& v) { return !(v.P.GrowthDensity > 0); }},
    {Line("collision_layer"), Warn, "a negative collision layer (it narrows every collision diameter)",
     [](const R& v) { return v.P.CollisionLayer < 0; }},
    {Line("vapour1_diameter"), Refuse, "the diameter of a vapour molecule must be positive",
     [](const R& v) { return !(v.P.Vapours[FirstVapour].Diam > 0); }},
    {Line("vapour1_polarizability"), Refuse, "a polarizability cannot be negative",
     [](const R& v) { return v.P.Vapours[FirstVapour].Polariz < 0; }},
    {Line("vapour1_growth_rate_start"), Warn, "a negative growth rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative("vapour1_growth_rate_start"); }},
    {Line("vapour1_growth_rate_middle"), Warn, "a negative growth rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative("vapour1_growth_rate_middle"); }},
    {Line("vapour1_growth_rate_end"), Warn, "a negative growth rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative("vapour1_growth_rate_end"); }},
    // The sticking factor is even in its argument: a negative size or absolute temperature
    // acts as its magnitude; only a temperature of exactly 0 K divides by zero.
    {Line("sticking_diameter"), Warn, "a negative diameter of the sticking factor (it acts as its magnitude)",
     [](const R& v) { return v.P.StickDiam < 0; }},
    {Line("sticking_temperature_shift"), Refuse, "the temperature of the sticking factor cannot be 0 K",
     [](const R& v) { return v.P.StickDiam != 0 && v.P.AirTempK + v.P.StickTempShift == 0; }},
    {Line("sticking_temperature_shift"), Warn, "a temperature of the sticking factor below 0 K (it acts as its magnitude)",
     [](const R& v) { return v.P.StickDiam != 0 && v.P.AirTempK + v.P.StickTempShift < 0; }},
    {Line("vapour2_diameter"), Refuse, "the diameter of a vapour molecule must be positive",
     [](const R& v) { return !(v.P.Vapours[SecondVapour].Diam > 0); }},
    {Line("vapour2_polarizability"), Refuse, "a polarizability cannot be negative",
     [](const R& v) { return v.P.Vapours[SecondVapour].Polariz < 0; }},
    {Line("collision_layer"), Refuse, "the collision diameter of a vapour molecule and the smallest particle must "
                 "be positive",
     [](const R& v) { return !(SmallestVapourCollision(v.P) > 0); }},
    {Line("vapour2_growth_rate_start"), Warn, "a negative growth rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative("vapour2_growth_rate_start"); }},
    {Line("vapour2_growth_rate_middle"), Warn, "a negative growth rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative("vapour2_growth_rate_middle"); }},
    {Line("vapour2_growth_rate_end"), Warn, "a negative growth rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative("vapour2_growth_rate_end"); }},
    {Line("activation_diameter"), Warn, "a negative activation diameter (it acts as 0)",
     [](const R& v) { return v.P.ActivDiam < 0; }},
    {Line("activation_exponent"), Warn, "a negative activation exponent (vapour 2 then leaves the particles)",
     [](const R& v) { return v.P.ActivExponent < 0; }},

    // Background aerosol; the diameter profile has a floor of 20 nm, so clean air (all its
    // diameters and concentrations 0) is a run without background.
    {Line("background_diameter_start"), Warn, "a negative background aerosol diameter (the profile stays at 20 nm or above)",
     [](const R& v) { return v.P.BackgroundDiameter.Start < 0; }},
    {Line("background_diameter_middle"), Warn, "a negative background aerosol diameter (the profile stays at 20 nm or above)",
     [](const R& v) { return v.P.BackgroundDiameter.Middle < 0; }},
    {Line("background_diameter_end"), Warn, "a negative background aerosol diameter (the profile stays at 20 nm or above)",
     [](const R& v) { return v.P.BackgroundDiameter.End < 0; }},
    {Line("background_concentration_start"), Warn, "a negative concentration (the profile stays at 0 or above)",
     [](const R& v) { return v.P.BackgroundConcentration.Start < 0; }},
    {Line("background_concentration_middle"), Warn, "a negative concentration (the profile stays at 0 or above)",
     [](const R& v) { return v.P.BackgroundConcentration.Middle < 0; }},
    {Line("background_concentration_end"), Warn, "a negative concentration (the profile stays at 0 or above)",
     [](const R& v) { return v.P.BackgroundConcentration.End < 0; }},

    // The drift past the collectors: its delay is counted in steps at a wind of at least
    // 0.1 m/s, and the grid's pre-scan divides by the final wind speed as written.
    {Line("drift_distance"), Refuse, "the drift would last more than 2147483647 evolution steps",
     [](const R& v) {
         return v.P.DriftOn &&
                !(v.P.DriftDistance / (WindFloorMs * SecondsPerMinute / v.P.StepsPerMinute) <= MaxSteps);
     }},
    {Line("wind_speed_start"), Warn, "a negative wind speed (the profile stays at 0.1 m/s or above)",
     [](const R& v) { return v.P.DriftOn && v.P.WindSpeed.Start < 0; }},
    {Line("wind_speed_middle"), Warn, "a negative wind speed (the profile stays at 0.1 m/s or above)",
     [](const R& v) { return v.P.DriftOn && v.P.WindSpeed.Middle < 0; }},
    {Line("wind_speed_end"), Refuse, "the drift needs a positive wind speed at the end",
     [](const R& v) { return v.P.DriftOn && v.P.WindSpeed.End == 0; }},
    {Line("wind_speed_end"), Warn, "a negative wind speed (the profile stays at 0.1 m/s or above)",
     [](const R& v) { return v.P.DriftOn && v.P.WindSpeed.End < 0; }},
    {Line("collector_diameter"), Warn, "a cylinder diameter of 0 or below (no flow reaches the collectors)",
     [](const R& v) { return v.P.DriftOn && !(v.P.CylinderDiam > 0); }},

    // Output size range: mobilities that give no diameter, zero widths, logarithms.
    {Line("range_low"), Refuse, "a mobility must be positive",
     [](const R& v) { return v.P.RangeKind == SizeRangeKind::Mobilities && !(v.First("range_low") > 0); }},
    {Line("range_low"), Refuse, "no particle diameter has this mobility",
     [](const R& v) { return v.P.RangeKind == SizeRangeKind::Mobilities && HasNoDiameter(v.P, v.First("range_low")); }},
    {Line("range_high"), Refuse, "a mobility must be positive",
     [](const R& v) { return v.P.RangeKind == SizeRangeKind::Mobilities && !(v.First("range_high") > 0); }},
    {Line("range_high"), Refuse, "no particle diameter has this mobility",
     [](const R& v) { return v.P.RangeKind == SizeRangeKind::Mobilities && HasNoDiameter(v.P, v.First("range_high")); }},
    // In the mobility layout the fractions' diameters and growth rates come from the models.
    {Line("range_low"), Refuse, "the particle of this mobility is too large for the models",
     [](const R& v) {
         return v.P.RangeKind == SizeRangeKind::Mobilities && TooLargeForTheModels(DiameterOf(v.P, v.First("range_low")));
     }},
    {Line("range_high"), Refuse, "the particle of this mobility is too large for the models",
     [](const R& v) {
         return v.P.RangeKind == SizeRangeKind::Mobilities && TooLargeForTheModels(DiameterOf(v.P, v.First("range_high")));
     }},
    {Line("range_low"), Refuse, "this diameter is too large for the models",
     [](const R& v) {
         return v.P.RangeKind == SizeRangeKind::DiametersInMobilityLayout && TooLargeForTheModels(v.First("range_low"));
     }},
    {Line("range_high"), Refuse, "this diameter is too large for the models",
     [](const R& v) {
         return v.P.RangeKind == SizeRangeKind::DiametersInMobilityLayout && TooLargeForTheModels(v.First("range_high"));
     }},
    {Line("range_high"), Refuse, "the output size range has equal ends",
     [](const R& v) { return v.P.RangeLow == v.P.RangeHigh && DividesByFractionWidth(v.P); }},
    {Line("range_high"), Warn, "the output size range has equal ends (every size fraction is empty)",
     [](const R& v) { return v.P.RangeLow == v.P.RangeHigh && !DividesByFractionWidth(v.P); }},
    {Line("range_low"), Refuse, "this layout of the size fractions needs positive diameters",
     [](const R& v) { return RangeEndsNeedPositive(v.P) && !(v.First("range_low") > 0); }},
    {Line("range_high"), Refuse, "this layout of the size fractions needs positive diameters",
     [](const R& v) { return RangeEndsNeedPositive(v.P) && !(v.First("range_high") > 0); }},

    // The time unit and the divisors serve only the columns of the T file.
    {Line("time_unit_min"), Refuse, "the time unit must be at least 1 minute",
     [](const R& v) { return v.P.WantT && v.P.TimeUnit == 0; }},
    {Line("time_unit_min"), Warn, "a negative time unit (the times of the T file count below 0)",
     [](const R& v) { return v.P.WantT && v.P.TimeUnit < 0; }},
    {Line("divisor_ions"), Refuse, "the divisor of the column of line 68 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, Line("t_column_ions_positive")); }},
    {Line("divisor_ions"), Refuse, "the divisor of the column of line 69 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, Line("t_column_ions_negative")); }},
    {Line("divisor_charged_totals"), Refuse, "the divisor of the column of line 71 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, Line("t_column_total_positive")); }},
    {Line("divisor_charged_totals"), Refuse, "the divisor of the column of line 73 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, Line("t_column_total_negative")); }},
    {Line("divisor_charged_totals"), Refuse, "the divisor of the column of line 78 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, Line("t_column_total_positive_range")); }},
    {Line("divisor_charged_totals"), Refuse, "the divisor of the column of line 80 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, Line("t_column_total_negative_range")); }},
    {Line("divisor_neutral_totals"), Refuse, "the divisor of the column of line 75 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, Line("t_column_total_neutral")); }},
    {Line("divisor_neutral_totals"), Refuse, "the divisor of the column of line 82 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, Line("t_column_total_neutral_range")); }},
    {Line("divisor_background_charge"), Refuse, "the divisor of the column of line 85 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, Line("t_column_background_charge")); }},
    {Line("divisor_background_sink"), Refuse, "the divisor of the column of line 86 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, Line("t_column_background_sink")); }},

    // The small-ion shares of the P spectrum divide by the square of the spread's logarithm.
    {Line("ion_sigma_positive"), Refuse, "the geometric standard deviation must be positive",
     [](const R& v) { return v.P.WantP && !(v.P.SigmaPos > 0); }},
    {Line("ion_sigma_positive"), Refuse, "a geometric standard deviation of exactly 1 has no spread",
     [](const R& v) { return v.P.WantP && v.P.SigmaPos == 1; }},
    {Line("ion_sigma_positive"), Warn, "a geometric standard deviation below 1 (it acts as its inverse)",
     [](const R& v) { return v.P.WantP && v.P.SigmaPos > 0 && v.P.SigmaPos < 1; }},
    {Line("ion_sigma_negative"), Refuse, "the geometric standard deviation must be positive",
     [](const R& v) { return v.P.WantP && !(v.P.SigmaNeg > 0); }},
    {Line("ion_sigma_negative"), Refuse, "a geometric standard deviation of exactly 1 has no spread",
     [](const R& v) { return v.P.WantP && v.P.SigmaNeg == 1; }},
    {Line("ion_sigma_negative"), Warn, "a geometric standard deviation below 1 (it acts as its inverse)",
     [](const R& v) { return v.P.WantP && v.P.SigmaNeg > 0 && v.P.SigmaNeg < 1; }},
};
// clang-format on

} // namespace

const std::vector<ModelInputRule>& ModelInputRules() {
    return Rules;
}

std::vector<InputWarning> CheckModelInputs(const ControlText& text, const RunParameters& p) {
    const RuleValues values{text, p};
    std::vector<InputWarning> warnings;
    for (const ModelInputRule& rule : Rules) {
        if (!rule.Broken(values)) {
            continue;
        }
        const std::string line = "Control line " + std::to_string(rule.Line);
        if (rule.Verdict == RuleVerdict::Refuse) {
            throw Refusal(StopKind::Acknowledge,
                          line + " is out of range: " + std::string(rule.Reason) + ".\n", rule.Line,
                          NoDiameterDiagnostic(text, rule.Line));
        }
        warnings.push_back({rule.Line, line + " is outside the physical range: " +
                                           std::string(rule.Reason) + "."});
    }
    return warnings;
}

} // namespace quolantor
