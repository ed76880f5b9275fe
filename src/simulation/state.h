// The simulation state: the section grid, the coefficient tables that the evolution reads,
// the live state it changes and the records it keeps at every time point.
//
// Section-by-interval tables are indexed (section, interval) like the model's formulas, but
// each interval's sections are stored side by side, so that one evolution step (one interval)
// and one snapshot (one time point) read and write a contiguous run of floats.
#pragma once

#include "input/parameters.h"
#include "simulation/parallel.h"
#include "simulation/zeroed_floats.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

namespace quolantor {

struct SectionGrid {
    double SectWidth = 0;  // nm
    double DiamMax = 0;    // nm, top of the grid
    int32_t SectCount = 0; // sections 1..SectCount; entry 0 stands for no section
};

// (SectCount + 1) sections by (IntervalCount + 1) intervals or time points, 32-bit floats.
class SectionIntervalTable {
  public:
    void Allocate(int32_t sectCount, int32_t intervalCount) {
        Stride = static_cast<std::size_t>(sectCount) + 1;
        Columns = static_cast<std::size_t>(intervalCount) + 1;
        Values.Assign(Stride * Columns);
    }
    float& At(int32_t section, int32_t interval) {
        return Values[static_cast<std::size_t>(interval) * Stride + section];
    }
    float At(int32_t section, int32_t interval) const {
        return Values[static_cast<std::size_t>(interval) * Stride + section];
    }
    // The sections 0..SectCount of one interval, contiguous.
    float* Column(int32_t interval) {
        return Values.data() + static_cast<std::size_t>(interval) * Stride;
    }
    const float* Column(int32_t interval) const {
        return Values.data() + static_cast<std::size_t>(interval) * Stride;
    }
    // Maps the pages of entries [begin, end) of the table, counted in storage order.
    void Touch(std::size_t begin, std::size_t end) { Values.Touch(begin, end); }
    std::size_t SectionEntries() const { return Stride; }
    std::size_t IntervalEntries() const { return Columns; }

  private:
    std::size_t Stride = 0;
    std::size_t Columns = 0;
    ZeroedFloats Values;
};

template <typename T> using PerTimePoint = std::array<T, TimePointCapacity>;

// Storage on 64-byte cache lines, so that the step's vectors of eight sections from a multiple
// of eight each lie on one line instead of across two.
template <typename T> struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t Alignment{64};
    CacheLineAllocator() = default;
    template <typename U> CacheLineAllocator(const CacheLineAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), Alignment)); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, Alignment); }
    template <typename U> bool operator==(const CacheLineAllocator<U>&) const { return true; }
};

// The values of the sections 0..SectCount that the step reads and writes by vectors.
using SectionValues = std::vector<double, CacheLineAllocator<double>>;

// Built by the coefficient setup before the evolution; read-only during a step. The drift's
// tables (its growth and the particle deposition) are filled before the drift phase.
struct CoefficientTables {
    double CoulombLen = 0;     // nm, CoulombLengthNmK / AirTempK
    double DiamPosIon = 0;     // nm
    double DiamNegIon = 0;     // nm
    double AttachPerNmPos = 0; // cm^3 s^-1 nm^-1
    double AttachPerNmNeg = 0; // cm^3 s^-1 nm^-1

    SectionIntervalTable GrowthChargedTab;      // sections/s, columns 1..IntervalCount
    SectionIntervalTable GrowthNeutralTab;      // sections/s
    SectionIntervalTable BgCoagSink;            // 1/s, columns 0..IntervalCount
    SectionIntervalTable ParticleDepositionTab; // 1/s, drift phase only
    // The growth of the drift phase (from the second members of the rate lines), sections/s;
    // empty where it equals the main evolution's, which the drift then reads.
    SectionIntervalTable DriftGrowthChargedTab;
    SectionIntervalTable DriftGrowthNeutralTab;

    SectionValues AttachPosNeutral;  // cm^3/s, [0..SectCount]
    SectionValues AttachNegNeutral;  // cm^3/s
    SectionValues AttachPosOpposite; // cm^3/s, positive ion onto a negative particle
    SectionValues AttachNegOpposite; // cm^3/s, negative ion onto a positive particle

    std::vector<double> PulseProfile; // 0..1, [0..TotalSteps]

    PerTimePoint<double> WindProfile{};         // m/s
    PerTimePoint<int32_t> DelaySteps{};         // steps of the drift of time point j
    PerTimePoint<double> BgDiamProfile{};       // nm
    PerTimePoint<double> BgConcProfile{};       // cm^-3
    PerTimePoint<double> IonRateProfile{};      // cm^-3 s^-1
    PerTimePoint<double> DriftIonRateProfile{}; // cm^-3 s^-1
    PerTimePoint<int32_t> IntervalStartStep{};  // step at which time point j's snapshot is taken
    PerTimePoint<double> PosIonDeposition{};    // 1/s
    PerTimePoint<double> NegIonDeposition{};    // 1/s

    bool DriftHasOwnGrowth() const { return DriftGrowthChargedTab.IntervalEntries() != 0; }
    const SectionIntervalTable& DriftGrowthCharged() const {
        return DriftHasOwnGrowth() ? DriftGrowthChargedTab : GrowthChargedTab;
    }
    const SectionIntervalTable& DriftGrowthNeutral() const {
        return DriftHasOwnGrowth() ? DriftGrowthNeutralTab : GrowthNeutralTab;
    }
};

// A float table's column of one interval widened to double for the passes of the steps:
// entries Lo..Hi hold that interval's values (none while Interval is -1).
struct WidenedColumn {
    SectionValues Values;
    int32_t Interval = -1;
    int32_t Lo = 1, Hi = 0;
};

// What one evolution step changes, and its scratch values.
struct LiveState {
    double IonPos = 0;      // cm^-3
    double IonNeg = 0;      // cm^-3
    double BgNetCharge = 0; // elementary charges per cm^3

    SectionValues ConcPos; // cm^-3, [0..SectCount]
    SectionValues ConcNeg;
    SectionValues ConcNeu;

    double LoEdge = 1.0;  // sections
    double HiEdge = 10.0; // sections
    int32_t ActiveLo = 0;
    int32_t ActiveHi = 0;
    int32_t MaxActiveHi = 0;
    int64_t ActiveSectionSteps = 0; // sections updated, summed over the steps made (benchmarks)

    // Scratch of one step
    SectionValues FluxPos;    // cm^-3 s^-1, outflows of the sections, [0..SectCount]
    SectionValues FluxNeg;    // cm^-3 s^-1
    SectionValues GrowthFlux; // cm^-3 s^-1, those of the neutral particles
    double SourceRatePos = 0, SourceRateNeg = 0, SourceRateNeu = 0; // cm^-3 s^-1
    double BgSinkPos = 0, BgSinkNeg = 0;                            // 1/s
    double BgChargeRate = 0;                                        // cm^-3 s^-1
    double IonSinkPos = 0, IonSinkNeg = 0;                          // 1/s
    double IonPosRate = 0, IonNegRate = 0;                          // cm^-3 s^-1
    double BgSinkDiamConc = 0;                                      // nm cm^-3
    double BgChargeRatio = 0;
    // The main evolution's coagulation sink (1/s) of two intervals, by the parity of the
    // interval (a step and the next one's first pass made within it may read two), and its
    // growth rates (sections/s) of the interval of the latest first pass; sized by the steps.
    std::array<WidenedColumn, 2> WideSink;
    WidenedColumn WideCharged, WideNeutral;

    void Allocate(int32_t sectCount) {
        const std::size_t n = static_cast<std::size_t>(sectCount) + 1;
        ConcPos.assign(n, 0.0);
        ConcNeg.assign(n, 0.0);
        ConcNeu.assign(n, 0.0);
        FluxPos.assign(n, 0.0);
        FluxNeg.assign(n, 0.0);
        GrowthFlux.assign(n, 0.0);
    }
};

// The state kept at every time point 0..IntervalCount.
struct Records {
    PerTimePoint<double> IonPosByInterval{};  // cm^-3
    PerTimePoint<double> IonNegByInterval{};  // cm^-3
    PerTimePoint<float> BgChargeByInterval{}; // elementary charges per cm^3
    PerTimePoint<double> LoEdgeByInterval{};  // sections, at the snapshot
    PerTimePoint<double> HiEdgeByInterval{};  // sections, at the snapshot
    SectionIntervalTable DistPos;             // cm^-3, (section, time point)
    SectionIntervalTable DistNeg;
    SectionIntervalTable DistNeu;
};

// Everything the setup builds and the evolution runs on.
struct Simulation {
    SectionGrid Grid;
    CoefficientTables Coefs;
    LiveState State;
    Records Rec;
};

// The large section-by-interval tables that the setup maps: the records, the coefficient
// tables of the main evolution and the drift's deposition. The drift's own growth tables, when
// it has them, are mapped where they are filled.
inline auto MappedLargeTables(Simulation& sim) {
    CoefficientTables& c = sim.Coefs;
    return std::array{&sim.Rec.DistPos,        &sim.Rec.DistNeg,    &sim.Rec.DistNeu,
                      &c.GrowthChargedTab,     &c.GrowthNeutralTab, &c.BgCoagSink,
                      &c.ParticleDepositionTab};
}
inline constexpr int32_t MappedLargeTableCount = static_cast<int32_t>(
    std::tuple_size_v<decltype(MappedLargeTables(std::declval<Simulation&>()))>);

// Allocates every per-section and per-interval table, the records and the live state for
// the grid's SectCount, all entries zero. The particle deposition table only serves a drift
// phase: without one it stays empty, and so do the drift's growth tables unless
// `driftOwnGrowth` says that its growth differs from the main evolution's. The large tables
// come zeroed from the system, their pages mapped where they are first used or by
// TouchTableRun.
inline void AllocateSimulation(Simulation& sim, int32_t intervalCount, int32_t totalSteps,
                               bool drift = true, bool driftOwnGrowth = false) {
    const int32_t n = sim.Grid.SectCount;
    CoefficientTables& c = sim.Coefs;
    for (SectionIntervalTable* t : MappedLargeTables(sim)) {
        if (t != &c.ParticleDepositionTab || drift) {
            t->Allocate(n, intervalCount);
        }
    }
    if (drift && driftOwnGrowth) {
        c.DriftGrowthChargedTab.Allocate(n, intervalCount);
        c.DriftGrowthNeutralTab.Allocate(n, intervalCount);
    }
    sim.State.Allocate(n);
    const std::size_t sections = static_cast<std::size_t>(n) + 1;
    for (SectionValues* v :
         {&c.AttachPosNeutral, &c.AttachNegNeutral, &c.AttachPosOpposite, &c.AttachNegOpposite}) {
        v->assign(sections, 0.0);
    }
    c.PulseProfile.assign(static_cast<std::size_t>(totalSteps) + 1, 0.0);
}

// Mapping the pages of the new large tables is most of the cost of making them; it is done
// in TableRunCount runs of 1 MiB of entries, which can be spread over threads.
constexpr std::size_t TableRunEntries = std::size_t{1} << 18;
inline int32_t TableRunCount(const Simulation& sim) {
    const SectionIntervalTable& t = sim.Rec.DistPos;
    const std::size_t perTable =
        (t.SectionEntries() * t.IntervalEntries() + TableRunEntries - 1) / TableRunEntries;
    return static_cast<int32_t>(MappedLargeTableCount * perTable);
}
inline void TouchTableRun(Simulation& sim, int32_t r) {
    const int32_t perTable = TableRunCount(sim) / MappedLargeTableCount;
    const std::size_t run = static_cast<std::size_t>(r % perTable);
    MappedLargeTables(sim)[static_cast<std::size_t>(r / perTable)]->Touch(
        run * TableRunEntries, (run + 1) * TableRunEntries);
}

} // namespace quolantor
