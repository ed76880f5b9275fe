// A whole event of the tests of the setup and the evolution: the air, the sources, the vapours
// and the background of examples/basic over two hours, with or without a drift past the
// collectors, and the tables the setup builds for it.
#pragma once

#include "input/parameters.h"
#include "simulation/setup.h"
#include "simulation/state.h"
#include "support/recording_progress.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace quolantor::test {

// A two-hour event in the air of examples/basic: 6 steps a minute, recorded every 10 min,
// so 12 intervals of 60 steps of 10 s.
inline RunParameters EventParameters() {
    RunParameters p;
    p.DurationMinutes = 120;
    p.StepsPerMinute = 6;
    p.RecordInterval = 10;
    p.IntervalCount = 12;
    p.IntervalsPerProgressMark = 1;
    p.TotalSteps = 720;
    p.StepsPerInterval = 60;
    p.StepSeconds = 10;
    p.Acceleration = 1.5;
    p.AirTempC = 15;
    p.AirTempK = 288.15;
    p.AirPressure = 1000;
    p.IonRate.Start = 2, p.IonRate.Middle = 2.2, p.IonRate.End = 1.8;
    p.DriftIonRate.Start = 3, p.DriftIonRate.Middle = 3.3, p.DriftIonRate.End = 2.7;
    p.MobPosIon = 1.36;
    p.MobNegIon = 1.56;
    p.RecombCoef = 1.6e-6;
    p.ClusterDensity = 1.5;
    p.DiamMin = 1.0;
    p.SourcePositive.Main = p.SourcePositive.Drift = 0.03;
    p.SourceNegative.Main = p.SourceNegative.Drift = 0.03;
    p.SourceNeutral.Main = p.SourceNeutral.Drift = 1;
    p.PulseRiseMin = 15, p.PulseRiseShape = PulseShapeOf(2), p.PulsePlateauMin = 30;
    p.PulseDecayMin = 15, p.PulseDecayShape = PulseShapeOf(2);
    p.PulseEndStep = 360;
    p.GrowthDensity = 1.5;
    p.CollisionLayer = 0.1;
    // Rates in nm/h over 3600 s/h: nm/s, as the reader stores them.
    p.Vapours[FirstVapour] = {.Diam = 0.5,
                              .Polariz = 5,
                              .MainRate = {2 / 3600.0, 3 / 3600.0, 2.5 / 3600.0},
                              .DriftRate = {4 / 3600.0, 6 / 3600.0, 5 / 3600.0}};
    p.NYFactor1nm = 3, p.NYFactor2nm = 2, p.NYAmplitude = 4, p.NYDecay = std::log(2.0);
    p.StickDiam = 1.0, p.StickTempShift = 5;
    p.Vapours[SecondVapour] = {.Diam = 0.6,
                               .Polariz = 7,
                               .MainRate = {0.5 / 3600.0, 1.5 / 3600.0, 1 / 3600.0},
                               .DriftRate = {0.5 / 3600.0, 1.5 / 3600.0, 1 / 3600.0}};
    p.ActivDiam = 3, p.ActivExponent = 2;
    p.BackgroundDiameter.Start = 100, p.BackgroundDiameter.Middle = 105,
    p.BackgroundDiameter.End = 110;
    p.BackgroundConcentration.Start = 2000, p.BackgroundConcentration.Middle = 2100,
    p.BackgroundConcentration.End = 1900;
    p.WindSpeed.Start = 3, p.WindSpeed.Middle = 4, p.WindSpeed.End = 3;
    p.CylinderDiam = 1.0;
    p.CylinderDensity = 0;
    return p;
}

inline RunParameters DriftParameters() {
    RunParameters p = EventParameters();
    p.DriftOn = true;
    p.DriftDistance = 300; // 300 m at 3-4 m/s: 8 to 10 steps of 10 s
    p.CylinderDensity = 500;
    return p;
}

// The event sized, its tables built on up to `threads` threads (on all of them when
// forceThreads, though the small event's work would not pay for them) and its start state set.
struct BuiltEvent {
    RunParameters P;
    GrowthTable Table;
    Simulation Sim;
    test::RecordingProgress Progress;
    explicit BuiltEvent(const RunParameters& p, int threads = 1, bool forceThreads = false) : P(p) {
        SizeSectionGrid(P, Table, Sim.Grid);
        BuildCoefficientTables(Progress, P, Table, Sim, threads, forceThreads);
        StartState(Progress, P, Sim);
    }
};

// Whether two tables hold the same bits.
inline bool SameBits(const SectionIntervalTable& a, const SectionIntervalTable& b) {
    const std::size_t size = a.SectionEntries() * a.IntervalEntries();
    return size == b.SectionEntries() * b.IntervalEntries() &&
           (size == 0 || std::memcmp(a.Column(0), b.Column(0), size * sizeof(float)) == 0);
}

template <typename Allocator>
bool SameBits(const std::vector<double, Allocator>& a, const std::vector<double, Allocator>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

} // namespace quolantor::test
