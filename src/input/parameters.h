// The run's parameters: one member per control line, plus the values derived on reading and
// the time dimensions. Filled once by the control-file reader, read by every later stage.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "input/parameter_table.h"
#include "physics/properties.h"

namespace quolantor {

inline constexpr int MaxIntervals = 1440;
inline constexpr int TimePointCapacity = MaxIntervals + 1; // time points 0..1440
inline constexpr int MaxFractions = 100;
inline constexpr int GrowthTableCapacity = 99;

// Texts of the control file. Lines[1..99] hold the value lines as read (without their leading
// blanks); they are never changed afterwards. Values[1..98] hold their value texts and
// Labels[1..98] their labels, for the result files. Index 0 is unused. FileLines[n] is the
// line of the file (as an editor counts it, from 1) that value line n came from, for the
// messages; FileName is the file as it was opened.
struct ControlText {
    std::array<std::string, 100> Lines;
    int32_t LineCount = 0;
    std::array<std::string, ControlLineTotal + 1> Values;
    std::array<std::string, ControlLineTotal + 1> Labels;
    std::array<int32_t, 100> FileLines{};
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

// A nominal growth rate at the start, the middle and the end of the event; nm/s in memory
// (the control file gives nm/h).
struct RateProfile {
    double Start = 0, Middle = 0, End = 0; // nm/s
};

// One condensing vapour: its molecule, and its nominal growth rate in the main evolution (the
// first members of its rate lines) and in the drift phase (the second members).
struct Vapour {
    double Diam = 0;       // nm, diameter of a molecule
    double Polariz = 0;    // A^3, polarizability of a molecule
    RateProfile MainRate;  // nm/s
    RateProfile DriftRate; // nm/s
};

struct RunParameters {
    // Time and air
    int32_t DurationMinutes = 0; // min (line 1), cut to whole recording intervals
    int32_t StepsPerMinute = 0;  // 1/min (line 2)
    double Acceleration = 0;     // section width per largest step growth (line 3)
    double AirTempC = 0;         // degC (line 4)
    double AirTempK = 0;         // K, AirTempC + ZeroCelsiusK
    double AirPressure = 0;      // mbar (line 5)

    // Ionization rate at start, middle, end; first member main evolution, second drift phase
    double IonRateA1 = 0, IonRateA2 = 0; // cm^-3 s^-1 (line 6)
    double IonRateB1 = 0, IonRateB2 = 0; // cm^-3 s^-1 (line 7)
    double IonRateC1 = 0, IonRateC2 = 0; // cm^-3 s^-1 (line 8)

    double MobPosIon = 0;      // cm^2/(V s) (line 9)
    double MobNegIon = 0;      // cm^2/(V s) (line 10)
    double RecombCoef = 0;     // cm^3/s (line 11)
    double ClusterDensity = 0; // g/cm^3 (line 12)
    double DiamMin = 0;        // nm, origin of the section grid (line 13)

    // Cluster sources before the pulse profile, cm^-3 s^-1 (lines 14-16)
    double SourcePos1 = 0, SourcePos2 = 0;
    double SourceNeg1 = 0, SourceNeg2 = 0;
    double SourceNeu1 = 0, SourceNeu2 = 0;

    // Pulse profile (lines 17-21)
    double PulseRiseMin = 0; // min
    int32_t PulseRiseShape = 0;
    double PulsePlateauMin = 0; // min
    double PulseDecayMin = 0;   // min
    int32_t PulseDecayShape = 0;

    // Growth and collision model (lines 22, 23, 26, 27)
    double GrowthDensity = 0;  // g/cm^3
    double CollisionLayer = 0; // nm
    double NYFactor1nm = 0;    // enhancement at 1 nm
    double NYFactor2nm = 0;    // enhancement at 2 nm
    double NYAmplitude = 0;    // derived after line 27
    double NYDecay = 0;        // 1/nm, derived after line 27

    double StickDiam = 0;      // nm, 0 = sticking 1 (line 31)
    double StickTempShift = 0; // K (line 32)

    // The two vapours (lines 24-25 and 28-30 for the first, 33-37 for the second)
    std::array<Vapour, VapourCount> Vapours{};

    double ActivDiam = 0;     // nm (line 38)
    double ActivExponent = 0; // (line 39)

    // Background aerosol at start, middle, end (lines 40-45)
    double BgDiamA = 0, BgDiamB = 0, BgDiamC = 0; // nm
    double BgConcA = 0, BgConcB = 0, BgConcC = 0; // cm^-3

    // Drift phase (lines 46-51)
    double DriftDistance = 0;               // m, 0 when the drift is off
    double WindA = 0, WindB = 0, WindC = 0; // m/s
    double CylinderDiam = 0;                // mm, 1.0 when the drift is off
    double CylinderDensity = 0;             // m^-2
    bool DriftOn = false;                   // DriftDistance > 0 and CylinderDensity > 0

    // Output size range and fractions (lines 52-57)
    int32_t RangeKind = 0;
    double RangeLow = 0;  // nm (converted from a mobility when RangeKind = 2)
    double RangeHigh = 0; // nm
    int32_t FractionCount = 0;
    int32_t FractionSpacing = 0;
    int32_t FractionUnitMode = 0;

    int32_t RecordInterval = 0; // min (line 58)
    double TimeUnit = 0;        // min per unit of the T file's time column (line 59)
    int32_t LFileSeparator = 0; // (line 60)

    std::string OutputLetters; // (line 61), upper-cased
    bool WantT = false, WantL = false, WantD = false, WantP = false;

    // T-file column selectors of lines 62..89 and divisors of lines 90..94, indexed by the
    // control line number (ColSel[71] is the selector of line 71).
    std::array<int32_t, 99> ColSel{};
    std::array<int32_t, 99> Divisor{};

    double SigmaPos = 0;       // (line 95)
    double SigmaNeg = 0;       // (line 96)
    int32_t PPairSel = 0;      // (line 97)
    std::string SentinelLabel; // (line 98)

    // Time dimensions, derived after the output files are guarded
    int32_t IntervalCount = 0;
    int32_t RulerDiv = 0;
    int32_t TotalSteps = 0;
    int32_t StepsPerInterval = 0;
    double StepSeconds = 0; // s
    int32_t PulseEndStep = 0;
};

// The air of the run, as the physical models take it.
inline AirState RunAir(const RunParameters& p) {
    return {p.AirTempK, p.AirPressure};
}

} // namespace quolantor
