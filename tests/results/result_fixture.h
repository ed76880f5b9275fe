// A small hand-built run for the result tests: 10 sections of 1 nm above 1 nm (section s
// covers 1 + (s - 1) .. 1 + s nm, centre s + 0.5 nm), 4 intervals of 2 steps, empty
// distributions unless a test fills them.
#pragma once

#include "input/parameters.h"
#include "simulation/state.h"

#include <string>

namespace quolantor::test {

struct SmallRun {
    RunParameters P;
    Simulation Sim;
    ControlText Text;
    GrowthTable Table;

    SmallRun() {
        P.DiamMin = 1;
        P.IntervalCount = 4;
        P.StepsPerInterval = 2;
        P.TotalSteps = 8;
        P.RecordInterval = 10;
        P.TimeUnit = 1;
        P.AirTempC = 20;
        P.AirTempK = 293.15;
        P.AirPressure = 1013;
        P.ClusterDensity = 1.5;
        P.MobPosIon = 1.4;
        P.MobNegIon = 1.6;
        P.SourcePositive.Main = 3;
        P.SourceNegative.Main = 1;
        P.RangeKind = SizeRangeKindOf(1);
        P.RangeLow = 2.5;
        P.RangeHigh = 5.5;
        P.FractionCount = 2;
        P.FractionSpacing = FractionSpacingOf(1);
        P.FractionUnitMode = FractionContentOf(1);
        P.SigmaPos = 1.2;
        P.SigmaNeg = 1.3;
        P.SpectrumPairCode = 1;
        P.SpectrumPair = SpectrumPairOf(1);
        P.SentinelLabel = std::string("#");
        for (int i = 1; i <= ControlLineTotal; ++i) {
            // (built by append: GCC 12 misreports "L" + text as an overlapping copy)
            Text.Labels[i].assign(1, 'L');
            Text.Labels[i].append(std::to_string(i));
            Text.Values[i] = std::to_string(i);
            Text.Values[i].insert(0, 1, 'v');
        }
        Text.LineCount = ControlLineTotal;

        Sim.Grid.SectCount = 10;
        Sim.Grid.SectWidth = 1;
        Sim.Grid.DiamMax = 11;
        Sim.State.MaxActiveHi = 10;
        Sim.Coefs.DiamPosIon = 1.0;
        Sim.Coefs.DiamNegIon = 0.9;
        Sim.Coefs.PulseProfile.assign(9, 0.0);
        Allocate();
    }

    void Allocate() {
        Sim.Rec.DistPos.Allocate(Sim.Grid.SectCount, P.IntervalCount);
        Sim.Rec.DistNeg.Allocate(Sim.Grid.SectCount, P.IntervalCount);
        Sim.Rec.DistNeu.Allocate(Sim.Grid.SectCount, P.IntervalCount);
        Sim.Coefs.GrowthChargedTab.Allocate(Sim.Grid.SectCount, P.IntervalCount);
        Sim.Coefs.GrowthNeutralTab.Allocate(Sim.Grid.SectCount, P.IntervalCount);
    }
};

} // namespace quolantor::test
