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
    return (p.FractionSpacing != 1 || p.RangeKind != 1 || p.FractionUnitMode == 3) &&
           p.RangeKind != 2;
}

// Contents per unit width and per decade divide by the width of a fraction.
bool DividesByFractionWidth(const RunParameters& p) {
    return p.FractionUnitMode == 2 || p.FractionUnitMode == 3;
}

// The divisor of the column of this selector line (DividedColumns) is 0 and the column is
// written.
bool WrittenColumnDividedByZero(const RunParameters& p, int selector) {
    const int32_t position = p.ColSel[selector];
    return p.WantT && position >= 1 && position <= 99 && p.Divisor[DivisorLineOf(selector)] == 0;
}

using R = RuleValues;
constexpr RuleVerdict Refuse = RuleVerdict::Refuse;
constexpr RuleVerdict Warn = RuleVerdict::Warn;

// clang-format off
const std::vector<ModelInputRule> Rules = {
    // The time grid: whole steps, whole recording intervals, at least one interval, and step
    // counts that fit the integers (a run of more than 1440 intervals is refused later with
    // its own message, so the step count waits for it).
    {2, Refuse, "there must be at least 1 evolution step a minute",
     [](const R& v) { return v.P.StepsPerMinute < 1; }},
    {58, Refuse, "the recording interval must be at least 1 minute",
     [](const R& v) { return v.P.RecordInterval < 1; }},
    {1, Refuse, "the duration is shorter than one recording interval",
     [](const R& v) { return v.P.DurationMinutes < v.P.RecordInterval; }},
    {2, Refuse, "the run would have more than 2147483647 evolution steps",
     [](const R& v) {
         const int32_t intervals = IntervalCountOf(v.P);
         // counted over the duration cut to whole recording intervals
         const double minutes = double(intervals) * v.P.RecordInterval;
         return intervals <= MaxIntervals &&
                (minutes * v.P.StepsPerMinute > MaxSteps ||
                 double(v.P.RecordInterval) * v.P.StepsPerMinute > MaxSteps);
     }},

    // The air and the small ions.
    {4, Refuse, "the air temperature must be above -273.15 C",
     [](const R& v) { return !(v.P.AirTempK > 0); }},
    {5, Refuse, "the air pressure must be positive",
     [](const R& v) { return !(v.P.AirPressure > 0); }},
    {6, Warn, "a negative ionization rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative(6); }},
    {7, Warn, "a negative ionization rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative(7); }},
    {8, Warn, "a negative ionization rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative(8); }},
    {9, Refuse, "an ion mobility must be positive",
     [](const R& v) { return !(v.P.MobPosIon > 0); }},
    {10, Refuse, "an ion mobility must be positive",
     [](const R& v) { return !(v.P.MobNegIon > 0); }},
    {11, Warn, "a negative recombination coefficient (recombination then makes ions)",
     [](const R& v) { return v.P.RecombCoef < 0; }},
    {12, Refuse, "the density of cluster matter must be positive",
     [](const R& v) { return !(v.P.ClusterDensity > 0); }},
    // The small ions enter the attachment model by their diameters.
    {9, Refuse, "no particle diameter has this mobility",
     [](const R& v) { return HasNoDiameter(v.P, v.P.MobPosIon); }},
    {10, Refuse, "no particle diameter has this mobility",
     [](const R& v) { return HasNoDiameter(v.P, v.P.MobNegIon); }},
    {13, Refuse, "the origin of the size grid must be a positive diameter",
     [](const R& v) { return !(v.P.DiamMin > 0); }},

    // Cluster sources and the pulse.
    {14, Warn, "a negative cluster source (it takes clusters out of the first section)",
     [](const R& v) { return v.Negative(14); }},
    {15, Warn, "a negative cluster source (it takes clusters out of the first section)",
     [](const R& v) { return v.Negative(15); }},
    {16, Warn, "a negative cluster source (it takes clusters out of the first section)",
     [](const R& v) { return v.Negative(16); }},
    {17, Warn, "a negative duration of the pulse",
     [](const R& v) { return v.P.PulseRiseMin < 0; }},
    {19, Warn, "a negative duration of the pulse",
     [](const R& v) { return v.P.PulsePlateauMin < 0; }},
    {20, Warn, "a negative duration of the pulse",
     [](const R& v) { return v.P.PulseDecayMin < 0; }},
    {20, Refuse, "the pulse would last more than 2147483647 evolution steps",
     [](const R& v) {
         const double steps =
             (v.P.PulseRiseMin + v.P.PulsePlateauMin + v.P.PulseDecayMin) * v.P.StepsPerMinute;
         return !(std::fabs(steps) <= MaxSteps);
     }},

    // Condensation growth.
    {22, Refuse, "the density of particle matter must be positive",
     [](const R& v) { return !(v.P.GrowthDensity > 0); }},
    {23, Warn, "a negative collision layer (it narrows every collision diameter)",
     [](const R& v) { return v.P.CollisionLayer < 0; }},
    {24, Refuse, "the diameter of a vapour molecule must be positive",
     [](const R& v) { return !(v.P.Vapours[FirstVapour].Diam > 0); }},
    {25, Refuse, "a polarizability cannot be negative",
     [](const R& v) { return v.P.Vapours[FirstVapour].Polariz < 0; }},
    {28, Warn, "a negative growth rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative(28); }},
    {29, Warn, "a negative growth rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative(29); }},
    {30, Warn, "a negative growth rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative(30); }},
    // The sticking factor is even in its argument: a negative size or absolute temperature
    // acts as its magnitude; only a temperature of exactly 0 K divides by zero.
    {31, Warn, "a negative diameter of the sticking factor (it acts as its magnitude)",
     [](const R& v) { return v.P.StickDiam < 0; }},
    {32, Refuse, "the temperature of the sticking factor cannot be 0 K",
     [](const R& v) { return v.P.StickDiam != 0 && v.P.AirTempK + v.P.StickTempShift == 0; }},
    {32, Warn, "a temperature of the sticking factor below 0 K (it acts as its magnitude)",
     [](const R& v) { return v.P.StickDiam != 0 && v.P.AirTempK + v.P.StickTempShift < 0; }},
    {33, Refuse, "the diameter of a vapour molecule must be positive",
     [](const R& v) { return !(v.P.Vapours[SecondVapour].Diam > 0); }},
    {34, Refuse, "a polarizability cannot be negative",
     [](const R& v) { return v.P.Vapours[SecondVapour].Polariz < 0; }},
    {23, Refuse, "the collision diameter of a vapour molecule and the smallest particle must "
                 "be positive",
     [](const R& v) { return !(SmallestVapourCollision(v.P) > 0); }},
    {35, Warn, "a negative growth rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative(35); }},
    {36, Warn, "a negative growth rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative(36); }},
    {37, Warn, "a negative growth rate (the rate profile stays at 0 or above)",
     [](const R& v) { return v.Negative(37); }},
    {38, Warn, "a negative activation diameter (it acts as 0)",
     [](const R& v) { return v.P.ActivDiam < 0; }},
    {39, Warn, "a negative activation exponent (vapour 2 then leaves the particles)",
     [](const R& v) { return v.P.ActivExponent < 0; }},

    // Background aerosol; the diameter profile has a floor of 20 nm, so clean air (lines 40
    // to 45 all 0) is a run without background.
    {40, Warn, "a negative background aerosol diameter (the profile stays at 20 nm or above)",
     [](const R& v) { return v.P.BgDiamA < 0; }},
    {41, Warn, "a negative background aerosol diameter (the profile stays at 20 nm or above)",
     [](const R& v) { return v.P.BgDiamB < 0; }},
    {42, Warn, "a negative background aerosol diameter (the profile stays at 20 nm or above)",
     [](const R& v) { return v.P.BgDiamC < 0; }},
    {43, Warn, "a negative concentration (the profile stays at 0 or above)",
     [](const R& v) { return v.P.BgConcA < 0; }},
    {44, Warn, "a negative concentration (the profile stays at 0 or above)",
     [](const R& v) { return v.P.BgConcB < 0; }},
    {45, Warn, "a negative concentration (the profile stays at 0 or above)",
     [](const R& v) { return v.P.BgConcC < 0; }},

    // The drift past the collectors: its delay is counted in steps at a wind of at least
    // 0.1 m/s, and the grid's pre-scan divides by the final wind speed as written.
    {46, Refuse, "the drift would last more than 2147483647 evolution steps",
     [](const R& v) {
         return v.P.DriftOn &&
                !(v.P.DriftDistance / (WindFloorMs * SecondsPerMinute / v.P.StepsPerMinute) <= MaxSteps);
     }},
    {47, Warn, "a negative wind speed (the profile stays at 0.1 m/s or above)",
     [](const R& v) { return v.P.DriftOn && v.P.WindA < 0; }},
    {48, Warn, "a negative wind speed (the profile stays at 0.1 m/s or above)",
     [](const R& v) { return v.P.DriftOn && v.P.WindB < 0; }},
    {49, Refuse, "the drift needs a positive wind speed at the end",
     [](const R& v) { return v.P.DriftOn && v.P.WindC == 0; }},
    {49, Warn, "a negative wind speed (the profile stays at 0.1 m/s or above)",
     [](const R& v) { return v.P.DriftOn && v.P.WindC < 0; }},
    {50, Warn, "a cylinder diameter of 0 or below (no flow reaches the collectors)",
     [](const R& v) { return v.P.DriftOn && !(v.P.CylinderDiam > 0); }},

    // Output size range: mobilities that give no diameter, zero widths, logarithms.
    {53, Refuse, "a mobility must be positive",
     [](const R& v) { return v.P.RangeKind == 2 && !(v.First(53) > 0); }},
    {53, Refuse, "no particle diameter has this mobility",
     [](const R& v) { return v.P.RangeKind == 2 && HasNoDiameter(v.P, v.First(53)); }},
    {54, Refuse, "a mobility must be positive",
     [](const R& v) { return v.P.RangeKind == 2 && !(v.First(54) > 0); }},
    {54, Refuse, "no particle diameter has this mobility",
     [](const R& v) { return v.P.RangeKind == 2 && HasNoDiameter(v.P, v.First(54)); }},
    // In the mobility layout the fractions' diameters and growth rates come from the models.
    {53, Refuse, "the particle of this mobility is too large for the models",
     [](const R& v) {
         return v.P.RangeKind == 2 && TooLargeForTheModels(DiameterOf(v.P, v.First(53)));
     }},
    {54, Refuse, "the particle of this mobility is too large for the models",
     [](const R& v) {
         return v.P.RangeKind == 2 && TooLargeForTheModels(DiameterOf(v.P, v.First(54)));
     }},
    {53, Refuse, "this diameter is too large for the models",
     [](const R& v) {
         return v.P.RangeKind != 1 && v.P.RangeKind != 2 && TooLargeForTheModels(v.First(53));
     }},
    {54, Refuse, "this diameter is too large for the models",
     [](const R& v) {
         return v.P.RangeKind != 1 && v.P.RangeKind != 2 && TooLargeForTheModels(v.First(54));
     }},
    {54, Refuse, "the output size range has equal ends",
     [](const R& v) { return v.P.RangeLow == v.P.RangeHigh && DividesByFractionWidth(v.P); }},
    {54, Warn, "the output size range has equal ends (every size fraction is empty)",
     [](const R& v) { return v.P.RangeLow == v.P.RangeHigh && !DividesByFractionWidth(v.P); }},
    {53, Refuse, "this layout of the size fractions needs positive diameters",
     [](const R& v) { return RangeEndsNeedPositive(v.P) && !(v.First(53) > 0); }},
    {54, Refuse, "this layout of the size fractions needs positive diameters",
     [](const R& v) { return RangeEndsNeedPositive(v.P) && !(v.First(54) > 0); }},

    // The time unit and the divisors serve only the columns of the T file.
    {59, Refuse, "the time unit must be at least 1 minute",
     [](const R& v) { return v.P.WantT && v.P.TimeUnit == 0; }},
    {59, Warn, "a negative time unit (the times of the T file count below 0)",
     [](const R& v) { return v.P.WantT && v.P.TimeUnit < 0; }},
    {90, Refuse, "the divisor of the column of line 68 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, 68); }},
    {90, Refuse, "the divisor of the column of line 69 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, 69); }},
    {91, Refuse, "the divisor of the column of line 71 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, 71); }},
    {91, Refuse, "the divisor of the column of line 73 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, 73); }},
    {91, Refuse, "the divisor of the column of line 78 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, 78); }},
    {91, Refuse, "the divisor of the column of line 80 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, 80); }},
    {92, Refuse, "the divisor of the column of line 75 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, 75); }},
    {92, Refuse, "the divisor of the column of line 82 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, 82); }},
    {93, Refuse, "the divisor of the column of line 85 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, 85); }},
    {94, Refuse, "the divisor of the column of line 86 cannot be 0",
     [](const R& v) { return WrittenColumnDividedByZero(v.P, 86); }},

    // The small-ion shares of the P spectrum divide by the square of the spread's logarithm.
    {95, Refuse, "the geometric standard deviation must be positive",
     [](const R& v) { return v.P.WantP && !(v.P.SigmaPos > 0); }},
    {95, Refuse, "a geometric standard deviation of exactly 1 has no spread",
     [](const R& v) { return v.P.WantP && v.P.SigmaPos == 1; }},
    {95, Warn, "a geometric standard deviation below 1 (it acts as its inverse)",
     [](const R& v) { return v.P.WantP && v.P.SigmaPos > 0 && v.P.SigmaPos < 1; }},
    {96, Refuse, "the geometric standard deviation must be positive",
     [](const R& v) { return v.P.WantP && !(v.P.SigmaNeg > 0); }},
    {96, Refuse, "a geometric standard deviation of exactly 1 has no spread",
     [](const R& v) { return v.P.WantP && v.P.SigmaNeg == 1; }},
    {96, Warn, "a geometric standard deviation below 1 (it acts as its inverse)",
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
