#include "simulation/setup.h"

#include "simulation/growth_columns.h"

#include "physics/background_aerosol.h"
#include "physics/collision.h"
#include "physics/constants.h"
#include "physics/deposition.h"
#include "physics/mobility.h"
#include "physics/time_profile.h"
#include "simulation/parallel.h"
#include "simulation/run_estimate.h"
#include "simulation/run_growth.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quolantor {

namespace {

constexpr double StartLoEdge = 1.0;  // sections
constexpr double StartHiEdge = 10.0; // sections
constexpr double HalfPi = 1.5708;    // the pulse shapes use this rounded value
// The grid reaches 5 % beyond the diameter the pre-scan's particle ends at.

[[noreturn]] void Refuse(const std::string& line) {
    throw Refusal(StopKind::Acknowledge, line + "\n");
}

double SectionDiameter(const RunParameters& p, const SectionGrid& g, int32_t k) {
    return p.DiamMin + k * g.SectWidth; // nm, upper edge of section k
}

double RelativeTime(int32_t j, int32_t intervalCount) {
    return (j + 0.5) / intervalCount;
}

std::string Integer(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", x);
    return text;
}

// Refusals that need only the control values, made before any table exists.
void CheckDriftAndIons(const RunParameters& p) {
    for (const double mobility : {p.MobPosIon, p.MobNegIon}) {
        const double d = MobilityToDiameter(mobility, RunAir(p), p.ClusterDensity);
        if (!(d > 0) || !std::isfinite(d)) {
            Refuse(std::string("The mobility of the ") +
                   (mobility == p.MobPosIon ? "positive" : "negative") +
                   " small ions gives no ion diameter, revise the control file!");
        }
    }

    const DriftSchedule schedule = ComputeDriftSchedule(p);
    const int32_t m = FirstRecordedTimePoint(schedule.IntervalStartStep, p.IntervalCount);
    if (m == 0) {
        Refuse("The drift is longer than the whole event, revise the control file!");
    }
    // Every later time point needs a snapshot step inside the main evolution.
    const int32_t lastStep = schedule.IntervalStartStep[p.IntervalCount];
    for (int32_t j = m + 1; j <= p.IntervalCount; ++j) {
        const int32_t step = schedule.IntervalStartStep[j];
        if (step <= 0 || step > lastStep) {
            Refuse("The drift of time point " + std::to_string(j) +
                   " would start outside the main evolution, revise the control file!");
        }
    }

    // With neither recombination nor background aerosol the small ions have no steady state.
    const double bgDiam = TimeProfile(RelativeTime(0, p.IntervalCount), p.BackgroundDiameter.Start,
                                      p.BackgroundDiameter.Middle, p.BackgroundDiameter.End,
                                      BackgroundDiameterFloorNm);
    const double bgConc =
        TimeProfile(RelativeTime(0, p.IntervalCount), p.BackgroundConcentration.Start,
                    p.BackgroundConcentration.Middle, p.BackgroundConcentration.End, 0);
    const double ionRate = TimeProfile(RelativeTime(0, p.IntervalCount), p.IonRate.Start,
                                       p.IonRate.Middle, p.IonRate.End, 0);
    if (p.RecombCoef == 0 && !(BackgroundAerosol(bgDiam, bgConc).SinkDiamConc > 0) && ionRate > 0) {
        Refuse("The small ions have no loss at the start (no recombination, no background "
               "aerosol), revise the control file!");
    }
}

} // namespace

DriftSchedule ComputeDriftSchedule(const RunParameters& p) {
    DriftSchedule s;
    for (int32_t j = 0; j <= p.IntervalCount && j < TimePointCapacity; ++j) {
        s.WindProfile[j] = TimeProfile(RelativeTime(j, p.IntervalCount), p.WindSpeed.Start,
                                       p.WindSpeed.Middle, p.WindSpeed.End, WindFloorMs);
        const double delay = std::nearbyint(p.DriftDistance / (s.WindProfile[j] * p.StepSeconds));
        // A drift of more than 2^31 steps is longer than any event; keep the count in range.
        s.DelaySteps[j] = static_cast<int32_t>(
            std::clamp(delay, 0.0, static_cast<double>(std::numeric_limits<int32_t>::max())));
        s.IntervalStartStep[j] = j * p.StepsPerInterval - s.DelaySteps[j];
    }
    return s;
}

int32_t FirstRecordedTimePoint(const PerTimePoint<int32_t>& intervalStartStep,
                               int32_t intervalCount) {
    for (int32_t j = 1; j <= intervalCount; ++j) {
        if (intervalStartStep[j] > 0) {
            return j;
        }
    }
    return 0;
}

double SetupMemoryBytes(double sectCount, int32_t intervalCount, int32_t totalSteps) {
    const double sections = sectCount + 1;
    const double columns = static_cast<double>(intervalCount) + 1;
    // The section-by-interval float tables the setup maps (a drift whose growth differs from
    // the main evolution's has two more, not counted here); per section the live state, the
    // scratch flux, the attachment coefficients and the working state of a drift; the pulse
    // profile.
    return MappedLargeTableCount * 4 * sections * columns + 12 * 8 * sections +
           8 * (totalSteps + 1.0);
}

double SetupMemoryLimit() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 8.0 * 1024 * 1024 * 1024; // unknown machine: a size most machines can serve
    }
    return 0.5 * static_cast<double>(pages) * static_cast<double>(pageSize);
}

void SizeSectionGrid(const RunParameters& p, const GrowthTable& table, SectionGrid& grid,
                     ProgressSink* preScanProgress) {
    if (p.DriftOn && p.WindSpeed.End == 0) {
        Refuse("The wind speed at the end of the event must be positive for the drift, "
               "revise the control file!");
    }
    // Tables that cannot fit are refused before the pre-scan, which may take minutes.
    const std::optional<PreScanResult> limitsScan = CheckRunLimits(p, table);

    // Pre-scan: one charged particle grows through the event, with the drift rates during the
    // last stretch that the drift stands for.
    const PreScanResult scan =
        limitsScan && preScanProgress == nullptr
            ? *limitsScan
            : GrowthPreScan(p, table, p.TotalSteps, p.StepSeconds, preScanProgress);
    const double d = scan.FinalDiameter;
    const double gmax = scan.LargestStep;
    if (!std::isfinite(d) || !std::isfinite(gmax)) {
        Refuse("The growth rates are not finite numbers, revise the control file!");
    }
    if (!(gmax > 0)) {
        Refuse("The particles do not grow at any step, revise the control file!");
    }

    const double width = p.Acceleration * gmax;
    const double diamMax = p.DiamMin + GridHeadroom * (d - p.DiamMin);
    const double count = std::nearbyint((diamMax - p.DiamMin) / width) + 1;
    if (count < 10) {
        throw Refusal(StopKind::Acknowledge, "Too low number of sections (" + Integer(count) +
                                                 "), revise the control file!\n");
    }
    const double bytes = SetupMemoryBytes(count, p.IntervalCount, p.TotalSteps);
    if (count > std::numeric_limits<int32_t>::max() - 1 || bytes > SetupMemoryLimit()) {
        Refuse("Too many size sections (" + Integer(count) + "), their tables need " +
               Integer(std::ceil(bytes / (1024.0 * 1024.0))) +
               " MB of memory, revise the control file!");
    }

    CheckDriftAndIons(p);

    grid.SectWidth = width;
    grid.DiamMax = diamMax;
    grid.SectCount = static_cast<int32_t>(count);
}

namespace {

// 2-4. Constants of the small ions
void SetSmallIonConstants(const RunParameters& p, CoefficientTables& c) {
    c.CoulombLen = CoulombLengthNmK / p.AirTempK;
    c.DiamPosIon = MobilityToDiameter(p.MobPosIon, RunAir(p), p.ClusterDensity);
    c.DiamNegIon = MobilityToDiameter(p.MobNegIon, RunAir(p), p.ClusterDensity);
    c.AttachPerNmPos = IonAttachmentPerNm(p.AirTempK, p.MobPosIon);
    c.AttachPerNmNeg = IonAttachmentPerNm(p.AirTempK, p.MobNegIon);
}

// The rising or falling flank of the pulse at its fraction y (0..1) of the flank: linear
// (straight), a quarter sine or its square.
double PulseFlank(double y, PulseShape shape) {
    if (shape != PulseShape::Straight) {
        y = std::sin(HalfPi * y);
    }
    if (shape == PulseShape::SineSquared) {
        y = y * y;
    }
    return y;
}

// 5. Pulse profile of the cluster sources (0..1) at every step
void FillPulseProfile(const RunParameters& p, CoefficientTables& c) {
    for (int32_t i = 0; i <= p.TotalSteps; ++i) {
        const double x = static_cast<double>(i) / p.StepsPerMinute; // min
        double y;
        if (x < p.PulseRiseMin) {
            y = PulseFlank(x / p.PulseRiseMin, p.PulseRiseShape);
        } else if (x < p.PulseRiseMin + p.PulsePlateauMin) {
            y = 1;
        } else if (i < p.PulseEndStep) {
            y = PulseFlank(p.PulseDecayMin == 0
                               ? 0
                               : (p.PulseEndStep - i) / (p.StepsPerMinute * p.PulseDecayMin),
                           p.PulseDecayShape);
        } else {
            y = 0;
        }
        c.PulseProfile[i] = y;
    }
}

// 6, 7. Per-interval profiles and snapshot steps
void FillIntervalProfiles(const RunParameters& p, CoefficientTables& c) {
    const int32_t ic = p.IntervalCount;
    const DriftSchedule schedule = ComputeDriftSchedule(p);
    for (int32_t j = 0; j <= ic; ++j) {
        const double t = RelativeTime(j, ic);
        c.WindProfile[j] = schedule.WindProfile[j];
        c.DelaySteps[j] = schedule.DelaySteps[j];
        c.BgDiamProfile[j] = TimeProfile(t, p.BackgroundDiameter.Start, p.BackgroundDiameter.Middle,
                                         p.BackgroundDiameter.End, BackgroundDiameterFloorNm);
        c.BgConcProfile[j] =
            TimeProfile(t, p.BackgroundConcentration.Start, p.BackgroundConcentration.Middle,
                        p.BackgroundConcentration.End, 0);
        c.IonRateProfile[j] = TimeProfile(t, p.IonRate.Start, p.IonRate.Middle, p.IonRate.End, 0);
        c.DriftIonRateProfile[j] =
            TimeProfile(t, p.DriftIonRate.Start, p.DriftIonRate.Middle, p.DriftIonRate.End, 0);
        c.IntervalStartStep[j] = schedule.IntervalStartStep[j];
    }
}

// 8. Deposition of the small ions onto the collectors at every interval's wind (1/s)
void FillIonDeposition(ProgressSink& progress, const RunParameters& p, CoefficientTables& c) {
    for (int32_t j = 0; j <= p.IntervalCount; ++j) {
        if (j % p.IntervalsPerProgressMark == 0) {
            progress.Mark(LightShadeMark);
        }
        const CollectorFlow flow{p.CylinderDiam, p.CylinderDensity, c.WindProfile[j]};
        c.PosIonDeposition[j] = IonDeposition(p.MobPosIon, flow, RunAir(p));
        c.NegIonDeposition[j] = IonDeposition(p.MobNegIon, flow, RunAir(p));
    }
}

// 9. Attachment (cm^3/s) of small ions to neutral and to oppositely charged particles of
// sections first..last.
void FillAttachment(const RunParameters& p, const SectionGrid& g, int32_t first, int32_t last,
                    CoefficientTables& c) {
    // The ions' mobilities once, and each section's once for both ions.
    const GasMobilityTerms air = GasMobilityTermsOf(Air, RunAir(p));
    const double posIon = ParticleMobility(air, {c.DiamPosIon, p.ClusterDensity, 1});
    const double negIon = ParticleMobility(air, {c.DiamNegIon, p.ClusterDensity, 1});
    const double t = air.TemperatureK;
    for (int32_t k = first; k <= last; ++k) {
        const double d = SectionDiameter(p, g, k);
        const ParticleProperties neutral{d, p.ClusterDensity, 0};
        const ParticleProperties opposite{d, p.ClusterDensity, -1};
        const double neutralMobility = ParticleMobility(air, {d, p.ClusterDensity, 0});
        const double chargedMobility = ParticleMobility(air, {d, p.ClusterDensity, 1});
        c.AttachPosNeutral[k] =
            AttachmentCoefOfMobilities(c.DiamPosIon, posIon, neutral, neutralMobility, t);
        c.AttachNegNeutral[k] =
            AttachmentCoefOfMobilities(c.DiamNegIon, negIon, neutral, neutralMobility, t);
        c.AttachPosOpposite[k] =
            AttachmentCoefOfMobilities(c.DiamPosIon, posIon, opposite, chargedMobility, t);
        c.AttachNegOpposite[k] =
            AttachmentCoefOfMobilities(c.DiamNegIon, negIon, opposite, chargedMobility, t);
    }
}

// 10. The coagulation sink (1/s) of every section onto the background aerosol of interval j,
// from the sections' own collision terms computed once.
void FillCoagulationSink(const RunParameters& p, int32_t n,
                         const std::vector<CollisionPartner>& sectionPartners, int32_t j,
                         CoefficientTables& c) {
    const CollisionPartner background =
        NeutralCollisionPartner(c.BgDiamProfile[j], p.GrowthDensity, RunAir(p));
    const double sticking = StickingFactor({p.StickDiam, 0}, c.BgDiamProfile[j], p.AirTempK);
    NeutralCoagulationColumn(sectionPartners.data() + 1, n, background, p.CollisionLayer, sticking,
                             p.AirTempK, c.BgConcProfile[j], c.BgCoagSink.Column(j) + 1);
}

} // namespace

void BuildCoefficientTables(ProgressSink& progress, const RunParameters& p,
                            const GrowthTable& table, Simulation& sim, int threads,
                            bool forceThreads) {
    const SectionGrid& g = sim.Grid;
    const int32_t n = g.SectCount;
    const int32_t ic = p.IntervalCount;
    CoefficientTables& c = sim.Coefs;

    // 1. Tables, all zero
    AllocateSimulation(sim, ic, p.TotalSteps, p.DriftOn, DriftGrowthDiffers(p, table));
    SetSmallIonConstants(p, c);
    FillPulseProfile(p, c);
    FillIntervalProfiles(p, c);

    // The sections' own collision terms of the coagulation sink, computed once each (the
    // intervals' own terms once per column below).
    std::vector<CollisionPartner> sectionPartners(static_cast<std::size_t>(n) + 1);
    const GasMobilityTerms air = GasMobilityTermsOf(Air, RunAir(p));
    for (int32_t k = 1; k <= n; ++k) {
        sectionPartners[static_cast<std::size_t>(k)] =
            NeutralCollisionPartner(SectionDiameter(p, g, k), p.GrowthDensity, air);
    }
    FillIonDeposition(progress, p, c);

    // 8-11. The pages of the large tables, the attachment in blocks of sections, the
    // coagulation sink and the growth tables of the main evolution (sections per second) of
    // each interval: all independent, spread over the threads in one go, since starting
    // threads is not free.
    const SectionVapourFactors factors = ComputeVapourFactors(p, table, g);
    const int32_t runs = TableRunCount(sim);
    const int32_t blocks = SectionBlocks(n);
    const double work = SetupMemoryBytes(n, ic, p.TotalSteps) * PageTouchSecondsPerByte +
                        (2.0 * ic + 1) * n * SetupCellSeconds;
    ParallelFor(forceThreads ? threads : ThreadsForWork(threads, work), 0,
                runs + blocks + (ic + 1) + ic, [&](int32_t item, int) {
                    if (item < runs) {
                        TouchTableRun(sim, item);
                    } else if (item < runs + blocks) {
                        const auto [first, last] = SectionBlock(item - runs, n);
                        FillAttachment(p, g, first, last, c);
                    } else if (item < runs + blocks + ic + 1) {
                        FillCoagulationSink(p, n, sectionPartners, item - runs - blocks, c);
                    } else {
                        const int32_t j = item - runs - blocks - ic;
                        FillGrowthColumn(p, table, g, factors, RelativeTime(j, ic), false,
                                         c.GrowthChargedTab.Column(j),
                                         c.GrowthNeutralTab.Column(j));
                    }
                });
    progress.EndRow();
    progress.Mark(MediumShadeMark);
    for (int32_t j = 1; j <= ic; ++j) {
        if (j % p.IntervalsPerProgressMark == 0) {
            progress.Mark(MediumShadeMark);
        }
    }
    progress.EndRow();
}

SteadyIons RelaxSmallIons(const CoefficientTables& c, const RunParameters& p) {
    const BackgroundAerosolTerms bg = BackgroundAerosol(c.BgDiamProfile[0], c.BgConcProfile[0]);
    const double diamConc = bg.SinkDiamConc;
    const double ratio = bg.ChargeRatio;
    const double a = p.RecombCoef;
    const double b = (c.AttachPerNmPos + c.AttachPerNmNeg) * 0.5 * diamConc;
    const double q = c.IonRateProfile[0];
    double start = 0;
    if (a != 0) {
        start = (std::sqrt(b * b + 4 * a * q) - b) / (2 * a);
    } else if (b != 0) {
        start = q / b;
    }

    // The stopping rule is that of 10 s pseudo steps; shorter steps only serve loss rates for
    // which 10 s explicit steps would diverge.
    constexpr long PassLimit = 2000000;
    constexpr double Settled = 1e-6;  // cm^-3 s^-1
    constexpr double Runaway = 1e100; // cm^-3, far beyond any steady state
    constexpr double PseudoStepsS[] = {10.0, 1.0, 0.1, 0.01};
    SteadyIons result;
    for (const double h : PseudoStepsS) {
        double ionPos = start;
        double ionNeg = start;
        double charge = 0;
        for (long pass = 0; pass < PassLimit; ++pass) {
            const auto [sinkPos, sinkNeg] = IonSinksOnBackground(
                {diamConc, ratio}, c.AttachPerNmPos, c.AttachPerNmNeg, c.CoulombLen, charge);
            const double chargeRate = sinkPos * ionPos - sinkNeg * ionNeg;
            const double common = q - a * ionPos * ionNeg;
            const double posRate = common - sinkPos * ionPos;
            const double negRate = common - sinkNeg * ionNeg;
            charge += h * chargeRate;
            ionPos += h * posRate;
            ionNeg += h * negRate;
            if (std::fabs(posRate) < Settled && std::fabs(negRate) < Settled &&
                std::fabs(chargeRate) < Settled) {
                result = {ionPos, ionNeg, charge, h, true};
                return result;
            }
            if (!(std::fabs(ionPos) < Runaway && std::fabs(ionNeg) < Runaway &&
                  std::fabs(charge) < Runaway)) {
                break; // diverged (or not a number): try a shorter pseudo step
            }
        }
    }
    return result;
}

void StartState(ProgressSink& progress, const RunParameters& p, Simulation& sim) {
    const CoefficientTables& c = sim.Coefs;
    LiveState& st = sim.State;
    Records& rec = sim.Rec;

    // 12. Steady small ions and background charge
    const BackgroundAerosolTerms bg = BackgroundAerosol(c.BgDiamProfile[0], c.BgConcProfile[0]);
    st.BgSinkDiamConc = bg.SinkDiamConc;
    st.BgChargeRatio = bg.ChargeRatio;
    const SteadyIons steady = RelaxSmallIons(c, p);
    if (!steady.Found) {
        Refuse("The steady state of the small ions cannot be found, revise the control "
               "file!");
    }
    st.IonPos = steady.IonPos;
    st.IonNeg = steady.IonNeg;
    st.BgNetCharge = steady.BgNetCharge;

    // 13. Time points whose drift begins before the start hold the start state.
    const int32_t m = FirstRecordedTimePoint(c.IntervalStartStep, p.IntervalCount);
    if (m == 0) {
        Refuse("The drift is longer than the whole event, revise the control file!");
    }
    for (int32_t j = 0; j < m; ++j) {
        progress.Digit(j);
        rec.IonPosByInterval[j] = st.IonPos;
        rec.IonNegByInterval[j] = st.IonNeg;
        rec.BgChargeByInterval[j] = static_cast<float>(st.BgNetCharge);
        rec.LoEdgeByInterval[j] = StartLoEdge;
        rec.HiEdgeByInterval[j] = StartHiEdge;
        float* pos = rec.DistPos.Column(j);
        float* neg = rec.DistNeg.Column(j);
        float* neu = rec.DistNeu.Column(j);
        std::fill(pos, pos + sim.Grid.SectCount + 1, 0.0f);
        std::fill(neg, neg + sim.Grid.SectCount + 1, 0.0f);
        std::fill(neu, neu + sim.Grid.SectCount + 1, 0.0f);
    }

    // 14. Empty sections and the start of the active range
    std::fill(st.ConcPos.begin(), st.ConcPos.end(), 0.0);
    std::fill(st.ConcNeg.begin(), st.ConcNeg.end(), 0.0);
    std::fill(st.ConcNeu.begin(), st.ConcNeu.end(), 0.0);
    st.LoEdge = StartLoEdge;
    st.HiEdge = StartHiEdge;
    st.ActiveLo = 0;
    st.ActiveHi = 0;
    st.MaxActiveHi = 0;
}

} // namespace quolantor
