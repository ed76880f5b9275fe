// The run's parameters: one member per control line, plus the values derived on reading and
// the time dimensions. Filled once by the control-file reader, read by every later stage.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "input/parameter_table.h"
#include "physics/properties.h"

namespace quolantor {

inline constexpr int MaxIntervals = 1440;
inline constexpr int TimePointCapacity = MaxIntervals + 1; // time points 0..1440
inline constexpr int MaxFractions = 100;
inline constexpr int GrowthTableCapacity = 99;

// Texts of the control file. Lines[1..] hold the value lines as read (without their leading
// blanks), one more than ControlLineTotal at most; they are never changed afterwards.
// Values[n] and Labels[n] hold the value text and the label of line n, for the result files.
// Index 0 is unused. FileLines[n] is the line of the file (as an editor counts it, from 1)
// that value line n came from, for the messages; FileName is the file as it was opened.
struct ControlText {
    std::array<std::string, ControlLineTotal + 2> Lines; // room for one line too many
    int32_t LineCount = 0;
    std::array<std::string, ControlLineTotal + 1> Values;
    std::array<std::string, ControlLineTotal + 1> Labels;
    std::array<int32_t, ControlLineTotal + 2> FileLines{};
    std::string FileName;
};

// One row of the optional growth table.
struct GrowthTableRow {
    double Diameter = 0;   // nm
    double GrowthRate = 0; // nm/s (the file gives nm/h)
};

// Rows[1..Count] are used; the table is in use when Count > 1.
struct GrowthTable {
    std::array<GrowthTableRow, GrowthTableCapacity + 1> Rows{};
    int32_t Count = 0;
};

// A value at the start, the middle and the end of the event; its time profile passes through
// the three.
struct EventProfile {
    double Start = 0, Middle = 0, End = 0;
};

// A nominal growth rate at the start, the middle and the end of the event; nm/s in memory
// (the control file gives nm/h).
using RateProfile = EventProfile;

// One condensing vapour: its molecule, and its nominal growth rate in the main evolution (the
// first members of its rate lines) and in the drift phase (the second members).
struct Vapour {
    double Diam = 0;       // nm, diameter of a molecule
    double Polariz = 0;    // A^3, polarizability of a molecule
    RateProfile MainRate;  // nm/s
    RateProfile DriftRate; // nm/s
};

// The two members of a pair line: the first serves the main evolution, the second the drift
// phase that follows it.
struct MainAndDrift {
    double Main = 0, Drift = 0;
};

// The choices of the control file, decoded when it is read. Each takes every integer: a code
// without a name of its own acts as the named code said beside it.
enum class PulseShape {
    Straight,    // 1, and below 1
    Sine,        // 2, and above 3
    SineSquared, // 3
};
enum class SizeRangeKind {
    Diameters,  // 1: the range ends are diameters, the fractions laid out in diameter
    Mobilities, // 2: the range ends are mobilities, the fractions laid out in mobility
    DiametersInMobilityLayout, // any other code: diameters, the fractions laid out in mobility
};
enum class FractionSpacingKind {
    Equal,     // 1
    Geometric, // any other code
};
enum class FractionContent {
    Raw,             // 1: the contents, headed by the fraction's range
    PerUnitWidth,    // 2: divided by the fraction's width, headed by its middle
    PerDecade,       // 3: divided by its width in decades, headed by its middle
    RawUnderMiddles, // any other code: the contents, headed by the fraction's middle
};
enum class LFileSeparatorKind {
    Blank, // 0
    Comma, // 2
    Tab,   // any other code
};
// The two charge states the P file compares.
enum class SpectrumPairKind {
    PositiveNegative, // 1, and below 1
    PositiveNeutral,  // 2
    NegativeNeutral,  // 3, and above 3
};

// The decoding of each choice from its code, as the reader does it.
constexpr PulseShape PulseShapeOf(int32_t code) {
    return code == 3 ? PulseShape::SineSquared : code > 1 ? PulseShape::Sine : PulseShape::Straight;
}
constexpr SizeRangeKind SizeRangeKindOf(int32_t code) {
    return code == 1   ? SizeRangeKind::Diameters
           : code == 2 ? SizeRangeKind::Mobilities
                       : SizeRangeKind::DiametersInMobilityLayout;
}
constexpr FractionSpacingKind FractionSpacingOf(int32_t code) {
    return code == 1 ? FractionSpacingKind::Equal : FractionSpacingKind::Geometric;
}
constexpr FractionContent FractionContentOf(int32_t code) {
    return code == 1   ? FractionContent::Raw
           : code == 2 ? FractionContent::PerUnitWidth
           : code == 3 ? FractionContent::PerDecade
                       : FractionContent::RawUnderMiddles;
}
constexpr LFileSeparatorKind LFileSeparatorOf(int32_t code) {
    return code == 0   ? LFileSeparatorKind::Blank
           : code == 2 ? LFileSeparatorKind::Comma
                       : LFileSeparatorKind::Tab;
}
constexpr SpectrumPairKind SpectrumPairOf(int32_t code) {
    return code <= 1   ? SpectrumPairKind::PositiveNegative
           : code == 2 ? SpectrumPairKind::PositiveNeutral
                       : SpectrumPairKind::NegativeNeutral;
}

// Whether the fractions are laid out in diameter (else in mobility).
constexpr bool DiameterLayout(SizeRangeKind kind) {
    return kind == SizeRangeKind::Diameters;
}
// Whether the fraction cells divide the contents by the fraction's width.
constexpr bool DividesByWidth(FractionContent content) {
    return content == FractionContent::PerUnitWidth || content == FractionContent::PerDecade;
}

struct RunParameters {
    // Time and air
    int32_t DurationMinutes = 0; // min, cut to whole recording intervals
    int32_t StepsPerMinute = 0;  // 1/min
    double Acceleration = 0;     // section width per largest step growth
    double AirTempC = 0;         // degC
    double AirTempK = 0;         // K, AirTempC + ZeroCelsiusK
    double AirPressure = 0;      // mbar

    // Ionization rate, cm^-3 s^-1: main evolution and drift phase
    EventProfile IonRate;
    EventProfile DriftIonRate;

    double MobPosIon = 0;      // cm^2/(V s)
    double MobNegIon = 0;      // cm^2/(V s)
    double RecombCoef = 0;     // cm^3/s
    double ClusterDensity = 0; // g/cm^3
    double DiamMin = 0;        // nm, origin of the section grid

    // Cluster sources before the pulse profile, cm^-3 s^-1
    MainAndDrift SourcePositive;
    MainAndDrift SourceNegative;
    MainAndDrift SourceNeutral;

    // Pulse profile
    double PulseRiseMin = 0; // min
    PulseShape PulseRiseShape = PulseShape::Straight;
    double PulsePlateauMin = 0; // min
    double PulseDecayMin = 0;   // min
    PulseShape PulseDecayShape = PulseShape::Straight;

    // Growth and collision model
    double GrowthDensity = 0;  // g/cm^3
    double CollisionLayer = 0; // nm
    double NYFactor1nm = 0;    // enhancement at 1 nm
    double NYFactor2nm = 0;    // enhancement at 2 nm
    double NYAmplitude = 0;    // derived from the two factors
    double NYDecay = 0;        // 1/nm, derived from the two factors

    double StickDiam = 0;      // nm, 0 = sticking 1
    double StickTempShift = 0; // K

    // The two vapours
    std::array<Vapour, VapourCount> Vapours{};

    double ActivDiam = 0;     // nm
    double ActivExponent = 0; // 1

    // Background aerosol
    EventProfile BackgroundDiameter;      // nm
    EventProfile BackgroundConcentration; // cm^-3

    // Drift phase
    double DriftDistance = 0;   // m, 0 when the drift is off
    EventProfile WindSpeed;     // m/s
    double CylinderDiam = 0;    // mm, 1.0 when the drift is off
    double CylinderDensity = 0; // m^-2
    bool DriftOn = false;       // DriftDistance > 0 and CylinderDensity > 0

    // Output size range and fractions
    SizeRangeKind RangeKind = SizeRangeKind::Diameters;
    double RangeLow = 0;  // nm (converted when given as a mobility)
    double RangeHigh = 0; // nm
    int32_t FractionCount = 0;
    FractionSpacingKind FractionSpacing = FractionSpacingKind::Equal;
    FractionContent FractionUnitMode = FractionContent::Raw;

    int32_t RecordInterval = 0; // min
    double TimeUnit = 0;        // min per unit of the T file's time column
    LFileSeparatorKind LFileSeparator = LFileSeparatorKind::Tab;

    std::string OutputLetters; // upper-cased
    bool WantT = false, WantL = false, WantD = false, WantP = false;

    // The T file: the column position of each quantity (1..99; any other value leaves it
    // out) and the divisors, indexed by their control line (ParameterOfLine tells which).
    std::array<int32_t, ControlLineTotal + 1> ColumnPosition{};
    std::array<int32_t, ControlLineTotal + 1> ColumnDivisor{};

    double SigmaPos = 0; // geometric standard deviation of the positive small ions
    double SigmaNeg = 0; // and of the negative ones
    SpectrumPairKind SpectrumPair = SpectrumPairKind::PositiveNegative;
    int32_t SpectrumPairCode = 0; // the code as written, which the P file repeats
    std::string SentinelLabel;    // how a cell with a label code is shown

    // Time dimensions, derived after the output files are guarded
    int32_t IntervalCount = 0;
    int32_t IntervalsPerProgressMark = 0;
    int32_t TotalSteps = 0;
    int32_t StepsPerInterval = 0;
    double StepSeconds = 0; // s
    int32_t PulseEndStep = 0;
};

// The T file's columns in the order of the file, each named by its control line: by position,
// and in line order among equal positions.
inline std::vector<int> TFileColumnLines(const RunParameters& p) {
    std::vector<int> lines;
    for (int position = 1; position <= MaxColumnPosition; ++position) {
        for (const ControlParameter& row : ControlParameters()) {
            if (IsColumnPosition(row) && p.ColumnPosition[row.Line] == position) {
                lines.push_back(row.Line);
            }
        }
    }
    return lines;
}

// The air of the run, as the physical models take it.
inline AirState RunAir(const RunParameters& p) {
    return {p.AirTempK, p.AirPressure};
}

} // namespace quolantor
