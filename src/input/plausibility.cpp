/*
 * Judges control-line values that read as numbers but do not suit air near the ground, and words
 * the likely slip behind each. Members and Value take the numbers straight from the control text
 * and turn an unreadable line into an empty optional, which the checks skip.
 * ImplausibleValueWarnings passes one vector through the checks in turn, and each appends its
 * findings. NoDiameterDiagnostic explains a single mobility that no particle has, reusing the
 * pressure and mobility slip texts. The control text is not changed and no state is kept between
 * calls.
 */
#include "input/plausibility.h"

#include "input/control_file.h"
#include "physics/constants.h"
#include "physics/mobility.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace quolantor {

namespace {

// These numbers come from the line names at compile time, so the checks and their messages follow
// the control-line table without a number repeated here.
constexpr int TemperatureLine = LineOf("air_temperature");
constexpr int PressureLine = LineOf("air_pressure");
constexpr int DensityLine = LineOf("cluster_density");
constexpr int RangeKindLine = LineOf("range_kind");
constexpr int RangeLowLine = LineOf("range_low");
constexpr int RangeHighLine = LineOf("range_high");
constexpr int IonMobilityLines[] = {LineOf("ion_mobility_positive"),
                                    LineOf("ion_mobility_negative")};
constexpr int GrowthRateLines[] = {
    LineOf("vapour1_growth_rate_start"),  LineOf("vapour1_growth_rate_middle"),
    LineOf("vapour1_growth_rate_end"),    LineOf("vapour2_growth_rate_start"),
    LineOf("vapour2_growth_rate_middle"), LineOf("vapour2_growth_rate_end")};

// Each factor is named for the direction it converts: divide pascals by this to get mbar, so
// 101325 Pa gives 1013.25 mbar.
constexpr double PascalsPerMbar = 100;
constexpr double MicrobarsPerMbar = 1000; // also dyn/cm2
constexpr double MbarPerKilopascal = 10;
constexpr double MbarPerBar = 1000;
constexpr double SquareCmPerSquareM = 1e4;
constexpr double AngstromsPerNm = 10;

// A number as a person writes it: at most 6 significant digits, no trailing zeros.
std::string Shown(double value) {
    char text[48];
    // Values in this band are written without an exponent; zero falls outside it and takes the
    // branch below, which prints "0". Below 1e9 the text has at most nine digits before the point,
    // so it fits the buffer with room to spare.
    if (std::fabs(value) >= 1e-4 && std::fabs(value) < 1e9) {
        std::snprintf(text, sizeof text, "%.6f", value);
        std::string fixed = text;
        // The decimal point stops the erasing, so zeros of the whole part stay: 100 goes from
        // "100.000000" to "100." and then to "100", while 1013.25 loses just its last four zeros.
        fixed.erase(fixed.find_last_not_of('0') + 1);
        if (fixed.back() == '.') {
            fixed.pop_back();
        }
        return fixed;
    }
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Both ends count as inside, so a value equal to a limit raises no warning. A NaN is outside every
// range.
bool Within(double value, double low, double high) {
    return value >= low && value <= high;
}

// The members of control line n as written (a single number gives both); nothing when the line
// does not read as numbers.
std::optional<std::pair<double, double>> Members(const ControlText& text, int n) {
    // Only a Refusal is turned into "no value"; another kind of exception passes through to the
    // caller.
    try {
        return ReadControlPair(text, n);
    } catch (const Refusal&) {
        return std::nullopt;
    }
}

// A line holding a pair is judged by its first member alone. GrowthRateWarnings, which needs both,
// calls Members directly.
std::optional<double> Value(const ControlText& text, int n) {
    const auto members = Members(text, n);
    return members ? std::optional<double>(members->first) : std::nullopt;
}

// A warning ends with a full stop, or with the question it asks.
std::string Sentence(std::string text) {
    // Reads the last character, so the text must not be empty. It is needed for MobilitySlip,
    // whose misplaced-point text ends in a question mark while its other texts have no end mark.
    if (text.back() != '?' && text.back() != '.') {
        text += '.';
    }
    return text;
}

std::string Implausible(int n) {
    return "Control line " + std::to_string(n) + " is implausible for the atmosphere: ";
}

// The unit a pressure in mbar was probably written in, as "was it given in ...? ..."; empty
// when none fits.
std::string PressureSlip(double mbar) {
    const auto fits = [](double v) {
        return Within(v, LowestAirPressureMbar, HighestAirPressureMbar);
    };
    // The order decides when two units fit. 105000 is 1050 mbar as pascals and 105 mbar as
    // microbars, and pascals is tried first; 1013250 is too high as pascals (10132.5 mbar) and
    // goes on to microbars.
    if (mbar > HighestAirPressureMbar && fits(mbar / PascalsPerMbar)) {
        return "was it given in pascals? " + Shown(mbar) + " Pa is " +
               Shown(mbar / PascalsPerMbar) + " mbar";
    }
    if (mbar > HighestAirPressureMbar && fits(mbar / MicrobarsPerMbar)) {
        return "was it given in microbars (dyn/cm2)? " + Shown(mbar) + " ubar is " +
               Shown(mbar / MicrobarsPerMbar) + " mbar";
    }
    // Bar and kilopascals cannot both fit a low value: 1.013 becomes 1013 mbar as bar, whereas 90
    // would be 90000 mbar as bar and is recognised as kilopascals, 900 mbar.
    if (mbar < LowestAirPressureMbar && fits(mbar * MbarPerBar)) {
        return "was it given in bar or atmospheres? " + Shown(mbar) + " bar is " +
               Shown(mbar * MbarPerBar) + " mbar";
    }
    if (mbar < LowestAirPressureMbar && fits(mbar * MbarPerKilopascal)) {
        return "was it given in kilopascals? " + Shown(mbar) + " kPa is " +
               Shown(mbar * MbarPerKilopascal) + " mbar";
    }
    return "the line takes mbar (hPa)";
}

// The slip that makes a small-ion mobility (cm2/(V s)) fall outside its range.
std::string MobilitySlip(double mobility) {
    const auto fits = [](double v) { return Within(v, LowestIonMobility, HighestIonMobility); };
    // The unit slip is tried before the decimal point: 0.00015 becomes 1.5 cm2/(V s) and is
    // reported as m2/(V s).
    if (fits(mobility * SquareCmPerSquareM)) {
        return "was it given in m2/(V s)? " + Shown(mobility) + " m2/(V s) is " +
               Shown(mobility * SquareCmPerSquareM) + " cm2/(V s)";
    }
    // Shifts by one place come before shifts by two, so the smallest correction that lands in the
    // range is suggested. For 0.15 the first shift gives 1.5; 0.02 fails with 10 and 0.1 and is
    // matched by 100, giving 2.
    for (const double shift : {10.0, 0.1, 100.0, 0.01}) {
        if (fits(mobility * shift)) {
            return "is the decimal point misplaced, for " + Shown(mobility * shift) + "?";
        }
    }
    return "the line takes cm2/(V s)";
}

// The slip that makes a growth rate (nm/h) too high.
std::string GrowthSlip(double rate) {
    // No lower limit is tested because callers pass only rates above HighestGrowthRate. With that
    // limit at 100 nm/h, 250 is explained as 25 nm/h, while 5000 would still be 500 and gets the
    // general text.
    if (rate / AngstromsPerNm <= HighestGrowthRate) {
        return "was it given in angstroms per hour? " + Shown(rate) + " A/h is " +
               Shown(rate / AngstromsPerNm) + " nm/h";
    }
    return "the line takes nm/h: a rate in nm per day, or in picometres per hour, reads too high";
}

void TemperatureWarning(const ControlText& text, std::vector<InputWarning>& warnings) {
    const auto celsius = Value(text, TemperatureLine);
    // The negated comparison also turns away a NaN, and exactly HighestAirTempC is still accepted.
    // Low temperatures are not judged here.
    if (!celsius || !(*celsius > HighestAirTempC)) {
        return;
    }
    std::string slip = "the line takes degrees Celsius";
    const double fromKelvin = *celsius - ZeroCelsiusK;
    // Kelvins are suggested only when the conversion brings the value under the limit: 293 comes
    // to about 20 C, but 500 would still be about 227 C and keeps the plain reminder of the unit.
    if (fromKelvin <= HighestAirTempC) {
        slip = "was it given in kelvins? " + Shown(*celsius) + " K is " + Shown(fromKelvin) + " C";
    }
    warnings.push_back({TemperatureLine, Implausible(TemperatureLine) + Shown(*celsius) +
                                             " C is above the " + Shown(HighestAirTempC) +
                                             " C of any air near the ground; " + slip + "."});
}

void PressureWarning(const ControlText& text, std::vector<InputWarning>& warnings) {
    const auto mbar = Value(text, PressureLine);
    if (!mbar || !(*mbar > 0) || Within(*mbar, LowestAirPressureMbar, HighestAirPressureMbar)) {
        return; // a pressure of 0 or below is refused on its own
    }
    warnings.push_back({PressureLine, Implausible(PressureLine) + Shown(*mbar) +
                                          " mbar is outside the " + Shown(LowestAirPressureMbar) +
                                          " to " + Shown(HighestAirPressureMbar) +
                                          " mbar of the atmosphere; " + PressureSlip(*mbar) + "."});
}

void MobilityWarnings(const ControlText& text, std::vector<InputWarning>& warnings) {
    // Each polarity is judged by itself, so one run can get two mobility warnings.
    for (const int n : IonMobilityLines) {
        const auto mobility = Value(text, n);
        if (!mobility || !(*mobility > 0) ||
            Within(*mobility, LowestIonMobility, HighestIonMobility)) {
            continue; // a mobility of 0 or below is refused on its own
        }
        warnings.push_back({n, Implausible(n) + "a small-ion mobility of " + Shown(*mobility) +
                                   " cm2/(V s) is outside the " + Shown(LowestIonMobility) +
                                   " to " + Shown(HighestIonMobility) + " cm2/(V s) of air ions; " +
                                   Sentence(MobilitySlip(*mobility))});
    }
}

void GrowthRateWarnings(const ControlText& text, std::vector<InputWarning>& warnings) {
    for (const int n : GrowthRateLines) {
        const auto members = Members(text, n);
        if (!members) {
            continue;
        }
        const double rates[] = {members->first, members->second};
        for (int member = 0; member < 2; ++member) {
            // A single number is returned as both members, so an equal second member is skipped to
            // avoid saying the same thing twice. "250" gives one warning, "250/300" gives two, and
            // "5/250" gives one, for the drift.
            if (!(rates[member] > HighestGrowthRate) || (member == 1 && rates[1] == rates[0])) {
                continue;
            }
            warnings.push_back({n, Implausible(n) + std::string(member == 0 ? "the" : "the drift") +
                                       " growth rate " + Shown(rates[member]) +
                                       " nm/h is above the " + Shown(HighestGrowthRate) +
                                       " nm/h that atmospheric particles grow at; " +
                                       GrowthSlip(rates[member]) + "."});
        }
    }
}

void RangeWarning(const ControlText& text, std::vector<InputWarning>& warnings) {
    const auto low = Value(text, RangeLowLine);
    const auto high = Value(text, RangeHighLine);
    // Equal ends pass without a warning; both lines must read as numbers before they can be
    // compared.
    if (!low || !high || !(*low > *high)) {
        return;
    }
    // The kind affects only the unit in the message, so a kind line that is refused leaves 0 here
    // and does not suppress the warning.
    int32_t kind = 0;
    try {
        kind = ReadControlInteger(text, RangeKindLine);
    } catch (const Refusal&) {
    }
    const std::string unit =
        SizeRangeKindOf(kind) == SizeRangeKind::Mobilities ? " cm2/(V s)" : " nm";
    warnings.push_back(
        {RangeLowLine, Implausible(RangeLowLine) +
                           "the lower end of the output "
                           "size range, " +
                           Shown(*low) + unit + ", is above its upper end on control line " +
                           std::to_string(RangeHighLine) + ", " + Shown(*high) + unit +
                           "; were the two lines exchanged? The run takes the "
                           "range between them."});
}

std::string Place(const ControlText& text, int n) {
    // The range of n is tested first because it guards the index into FileLines. A control line
    // with no line number in the file is placed by the file name alone.
    if (n < 1 || n > ControlLineTotal || text.FileLines[n] < 1) {
        return text.FileName + ": ";
    }
    return text.FileName + ":" + std::to_string(text.FileLines[n]) + ": ";
}

// Treats a result that is not finite, zero or negative as "no such particle", so callers need not
// know in which of these ways the conversion failed.
bool HasDiameter(double mobility, const AirState& air, double density) {
    const double d = MobilityToDiameter(mobility, air, density);
    return std::isfinite(d) && d > 0;
}

} // namespace

std::vector<InputWarning> ImplausibleValueWarnings(const ControlText& text) {
    // The order of these calls is the order in which the warnings are reported.
    std::vector<InputWarning> warnings;
    TemperatureWarning(text, warnings);
    PressureWarning(text, warnings);
    MobilityWarnings(text, warnings);
    GrowthRateWarnings(text, warnings);
    RangeWarning(text, warnings);
    return warnings;
}

std::string NoDiameterDiagnostic(const ControlText& text, int n) {
    const bool ionLine = n == IonMobilityLines[0] || n == IonMobilityLines[1];
    if (!ionLine && n != RangeLowLine && n != RangeHighLine) {
        return {};
    }
    const auto mobility = Value(text, n);
    const auto celsius = Value(text, TemperatureLine);
    const auto mbar = Value(text, PressureLine);
    const auto density = Value(text, DensityLine);
    // With an input missing or not positive the conversion is not tried, and the empty result
    // leaves the explanation to whoever reports that input. The temperature is tested in kelvins,
    // so ordinary negative Celsius values pass.
    if (!mobility || !celsius || !mbar || !density || !(*mobility > 0) ||
        !(*celsius + ZeroCelsiusK > 0) || !(*mbar > 0) || !(*density > 0)) {
        return {};
    }
    const AirState air{*celsius + ZeroCelsiusK, *mbar};
    if (HasDiameter(*mobility, air, *density)) {
        return {};
    }
    const std::string asked = Shown(*mobility) + " cm2/(V s)";
    // Mobility falls as the air grows denser: a pressure in the wrong unit leaves no cluster
    // small enough.
    const AirState standard{air.TemperatureK, StandardPressureMbar};
    // The pressure is blamed only if it is out of range and the same mobility, temperature and
    // density do give a diameter at standard pressure. The message is then placed at the pressure
    // line, not at line n, since that is the value to change.
    if (!Within(*mbar, LowestAirPressureMbar, HighestAirPressureMbar) &&
        HasDiameter(*mobility, standard, *density)) {
        return Place(text, PressureLine) + "the air pressure of control line " +
               std::to_string(PressureLine) + ", " + Shown(*mbar) + " mbar, makes control line " +
               std::to_string(n) + " fail: mobility falls as " + "the pressure rises, and at " +
               Shown(*mbar) + " mbar no cluster or particle is as mobile as " + asked + " (at " +
               Shown(StandardPressureMbar) + " mbar a particle of " +
               Shown(MobilityToDiameter(*mobility, standard, *density)) + " nm is); " +
               PressureSlip(*mbar) + "\n";
    }
    // Smaller mobilities belong to larger particles; only a cluster below the size of the air
    // molecules would be more mobile than one of a nanometre.
    constexpr double ClusterNm = 1;
    // Compares with the mobility of a 1 nm particle in the same air. A mobility no higher than
    // that is not too fast for a cluster, so the molecule-size explanation below would be false
    // and a neutral one is given.
    if (!(*mobility > DiameterToMobility(ClusterNm, air, *density))) {
        return Place(text, n) + "the diameter of a particle of " + asked + " in air of " +
               Shown(*mbar) + " mbar and " + Shown(*celsius) + " C is not found\n";
    }
    std::string d = Place(text, n) + "no cluster or particle in air of " + Shown(*mbar) +
                    " mbar and " + Shown(*celsius) + " C is as mobile as " + asked +
                    ": it would have to be smaller than an air molecule";
    // The slips of MobilitySlip are measured against the small-ion range. The ends of an output
    // range may be far lower, so they get typical values instead.
    if (ionLine) {
        d += "; " + MobilitySlip(*mobility);
    } else {
        d += "; the ends of a range in mobility are mobilities of charged particles, such as "
             "0.04 to 0.8 cm2/(V s)";
    }
    return d + "\n";
}

} // namespace quolantor
