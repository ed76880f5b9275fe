#include "simulation/evolution.h"

#include "simulation/growth_columns.h"

#include "physics/background_aerosol.h"
#include "physics/deposition.h"
#include "physics/mobility.h"
#include "simulation/parallel.h"
#include "simulation/run_growth.h"
#include "simulation/setup.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <ostream>
#include <type_traits>

// The passes over the contents at each record, also built for AVX2 and chosen at load time
// by the processor: the same conversions and tests, on wider vectors.
#if defined(__x86_64__) && defined(__GNUC__)
#define QUOLANTOR_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUOLANTOR_VECTOR_CLONES
#endif

namespace quolantor {

namespace {

constexpr double Tolerance = -1000.0; // cm^-3, the lowest value a checked quantity may take
constexpr double EdgeSpeed = 1.1;     // the upper edge runs ahead of growth, the lower lags

int32_t Trunc(double x) {
    return static_cast<int32_t>(x);
}

// Several sections at a time in the lanes of one vector: four in the AVX2 build of the step,
// two (SSE2) in the baseline one. Each lane computes exactly what the code for one section
// computes, so the loops below take their sections a vector at a time and the last few one
// at a time with the same templates, and both builds give the same bits.
// The step's helpers are inlined into each build of the step, so that they are compiled for
// its instruction set; no vector crosses a call.
#define QUOLANTOR_LANE_INLINE [[gnu::always_inline]] inline
#pragma GCC diagnostic ignored "-Wpsabi" // no vector crosses a call, see above
using Lanes4 = double __attribute__((vector_size(4 * sizeof(double))));
using Lanes2 = double __attribute__((vector_size(2 * sizeof(double))));
using FloatLanes4 = float __attribute__((vector_size(4 * sizeof(float))));
using FloatLanes2 = float __attribute__((vector_size(2 * sizeof(float))));

template <typename T> constexpr int32_t LaneCount = sizeof(T) / sizeof(double);

template <typename T> QUOLANTOR_LANE_INLINE T Load(const double* x) {
    T v;
    std::memcpy(&v, x, sizeof v);
    return v;
}
// Float table entries, widened to double as the scalar expressions promote them.
template <typename T> QUOLANTOR_LANE_INLINE T LoadWidened(const float* x) {
    if constexpr (std::is_same_v<T, double>) {
        return *x;
    } else {
        using Narrow = std::conditional_t<LaneCount<T> == 4, FloatLanes4, FloatLanes2>;
        Narrow v;
        std::memcpy(&v, x, sizeof v);
        if constexpr (LaneCount<T> == 4) {
            return T{v[0], v[1], v[2], v[3]};
        } else {
            return T{v[0], v[1]};
        }
    }
}
template <typename T> QUOLANTOR_LANE_INLINE void Store(double* x, T v) {
    std::memcpy(x, &v, sizeof v);
}
// A comparison's outcome as flags to gather with |: 0 or 1 for one section, a lane mask for
// a vector.
QUOLANTOR_LANE_INLINE int64_t Flag(bool b) {
    return b;
}
template <typename M> QUOLANTOR_LANE_INLINE M Flag(M mask) {
    return mask;
}
template <typename M> QUOLANTOR_LANE_INLINE bool Any(M flags) {
    if constexpr (std::is_same_v<M, int64_t>) {
        return flags != 0;
    } else {
        int64_t any = 0;
        for (std::size_t l = 0; l < sizeof(M) / sizeof(int64_t); ++l) {
            any |= flags[l];
        }
        return any != 0;
    }
}
// Adds the terms of the sections in ascending order, as a loop over single sections does.
template <typename T> QUOLANTOR_LANE_INLINE void AddInOrder(double& sum, T terms) {
    if constexpr (std::is_same_v<T, double>) {
        sum += terms;
    } else {
        for (int32_t l = 0; l < LaneCount<T>; ++l) {
            sum += terms[l];
        }
    }
}

// The outflow of a section in one step, growth (sections/s) times content, before the cap
// that keeps it within the content.
template <typename T> QUOLANTOR_LANE_INLINE T Outflow(T growth, T conc) {
    return growth * conc;
}
template <typename T> QUOLANTOR_LANE_INLINE auto OverContent(T out, T conc, double dt) {
    return Flag(out * dt > conc);
}
// Caps the outflows of sections lo..hi that would exceed their content in this step.
QUOLANTOR_LANE_INLINE void CapOutflows(const double* conc, double* flux, int32_t lo, int32_t hi,
                                       double dt) {
    for (int32_t j = lo; j <= hi; ++j) {
        if (flux[j] * dt > conc[j]) {
            flux[j] = conc[j] / dt;
        }
    }
}

// The one update of a section of any charge state: its content `conc` before the update
// receives `inflow` from the section below, loses its outflow `out`, gains `gain`
// (cm^-3 s^-1) and loses at the rate `loss` (1/s).
template <typename T>
QUOLANTOR_LANE_INLINE T Advanced(T conc, T inflow, T out, T gain, T loss, double dt) {
    return conc + dt * (inflow - out + gain - loss * conc);
}

template <bool Drift, typename Lanes>
QUOLANTOR_LANE_INLINE FailureReason Step(LiveState& st, const CoefficientTables& c,
                                         const RunParameters& p, const SectionGrid& grid,
                                         int32_t k) {
    const double dt = p.StepSeconds;
    const int32_t n = grid.SectCount;
    const int32_t s = (k - 1) / p.StepsPerInterval + 1;

    const float* growthCharged = c.GrowthChargedTab.Column(s);
    const float* growthNeutral = c.GrowthNeutralTab.Column(s);
    const float* coagSink = c.BgCoagSink.Column(s);
    const float* deposition = Drift ? c.ParticleDepositionTab.Column(s) : nullptr;

    // 1. Background aerosol of this interval
    const BackgroundAerosolTerms bg = BackgroundAerosol(c.BgDiamProfile[s], c.BgConcProfile[s]);
    st.BgSinkDiamConc = bg.SinkDiamConc;
    st.BgChargeRatio = bg.ChargeRatio;

    // 2. Lower edge: follows the neutral growth, slower, once the pulse is over. The sections
    // below the edge at the start of the step are already empty.
    const int32_t a = std::clamp(Trunc(st.LoEdge), 0, n);
    if (k > p.PulseEndStep) {
        st.LoEdge = st.LoEdge + growthNeutral[a] / EdgeSpeed * dt;
    }
    if (st.LoEdge > n - 1) {
        st.LoEdge = n - 1;
    }
    st.ActiveLo = Trunc(st.LoEdge);

    // 3. Upper edge: runs ahead of the charged growth from the first step
    const int32_t b = std::clamp(Trunc(st.HiEdge), 0, n);
    st.HiEdge = st.HiEdge + EdgeSpeed * growthCharged[b] * dt;
    if (st.HiEdge > n) {
        st.HiEdge = n;
    }
    st.ActiveHi = Trunc(st.HiEdge);
    if (!Drift) {
        st.MaxActiveHi = st.ActiveHi;
    } else if (st.ActiveHi > st.MaxActiveHi) {
        st.MaxActiveHi = st.ActiveHi;
    }
    // Entry 0 stands for no section: a range reaching below section 1 starts at section 1.
    const int32_t lo = std::max(st.ActiveLo, 1);
    const int32_t hi = st.ActiveHi;
    st.ActiveSectionSteps += hi >= lo ? hi - lo + 1 : 0;

    // 4. Cluster sources
    const double pulse = c.PulseProfile[k];
    st.SourceRatePos = (Drift ? p.SourcePos2 : p.SourcePos1) * pulse;
    st.SourceRateNeg = (Drift ? p.SourceNeg2 : p.SourceNeg1) * pulse;
    st.SourceRateNeu = (Drift ? p.SourceNeu2 : p.SourceNeu1) * pulse;

    // 5. Ion sinks onto the background aerosol, with its charge from before this step
    const BackgroundIonSinks sinks =
        IonSinksOnBackground({st.BgSinkDiamConc, st.BgChargeRatio}, c.AttachPerNmPos,
                             c.AttachPerNmNeg, c.CoulombLen, st.BgNetCharge);
    st.BgSinkPos = sinks.Pos;
    st.BgSinkNeg = sinks.Neg;

    // The sums of steps 6, 8 and 9 and the outflows of the sections read the sections before
    // any of them changes: one pass takes them all. Each outflow is taken from its section's
    // content before the update, so that section j + 1 receives what section j held.
    double* concPos = st.ConcPos.data();
    double* concNeg = st.ConcNeg.data();
    double* concNeu = st.ConcNeu.data();
    double* fluxPos = st.FluxPos.data();
    double* fluxNeg = st.FluxNeg.data();
    double* fluxNeu = st.GrowthFlux.data();
    const double* attPosNeu = c.AttachPosNeutral.data();
    const double* attNegNeu = c.AttachNegNeutral.data();
    const double* attPosOpp = c.AttachPosOpposite.data();
    const double* attNegOpp = c.AttachNegOpposite.data();
    double chargeSum = 0;
    double posAttachSum = 0;
    double negAttachSum = 0;
    bool capped = false;
    const auto sumsAndOutflows = [&](auto lanes, int32_t j) __attribute__((always_inline)) {
        using T = decltype(lanes);
        const T pos = Load<T>(concPos + j);
        const T neg = Load<T>(concNeg + j);
        const T neu = Load<T>(concNeu + j);
        AddInOrder(chargeSum, (pos - neg) * LoadWidened<T>(coagSink + j));
        AddInOrder(posAttachSum, Load<T>(attPosNeu + j) * neu + Load<T>(attPosOpp + j) * neg);
        AddInOrder(negAttachSum, Load<T>(attNegNeu + j) * neu + Load<T>(attNegOpp + j) * pos);
        const T charged = LoadWidened<T>(growthCharged + j);
        const T outPos = Outflow(charged, pos);
        const T outNeg = Outflow(charged, neg);
        const T outNeu = Outflow(LoadWidened<T>(growthNeutral + j), neu);
        Store(fluxPos + j, outPos);
        Store(fluxNeg + j, outNeg);
        Store(fluxNeu + j, outNeu);
        return OverContent(outPos, pos, dt) | OverContent(outNeg, neg, dt) |
               OverContent(outNeu, neu, dt);
    };
    {
        decltype(Lanes{} < Lanes{}) over{};
        int32_t j = lo;
        for (; j + LaneCount<Lanes> - 1 <= hi; j += LaneCount<Lanes>) {
            over |= sumsAndOutflows(Lanes{}, j);
        }
        int64_t overOne = 0;
        for (; j <= hi; ++j) {
            overOne |= sumsAndOutflows(0.0, j);
        }
        capped = Any(over) || Any(overOne);
    }
    if (capped) { // rare: a section would lose more than it holds
        CapOutflows(concPos, fluxPos, lo, hi, dt);
        CapOutflows(concNeg, fluxNeg, lo, hi, dt);
        CapOutflows(concNeu, fluxNeu, lo, hi, dt);
    }

    // 6, 7. Background charge
    st.BgChargeRate = st.BgSinkPos * st.IonPos - st.BgSinkNeg * st.IonNeg + chargeSum;
    st.BgNetCharge = st.BgNetCharge + st.BgChargeRate * dt;

    const double q = Drift ? c.DriftIonRateProfile[s] : c.IonRateProfile[s];
    const double recomb = p.RecombCoef;

    // 8. Positive small ions; a balance that would go below zero empties the ions and
    // lowers the positive cluster source to what they can supply.
    st.IonSinkPos = st.BgSinkPos + (Drift ? c.PosIonDeposition[s] : 0.0) + posAttachSum;
    st.IonPosRate =
        q - st.SourceRatePos - recomb * st.IonPos * st.IonNeg - st.IonSinkPos * st.IonPos;
    if (st.IonPos + st.IonPosRate * dt < 0) {
        st.IonPosRate = -st.IonPos / dt;
        st.SourceRatePos =
            q - st.IonPosRate - recomb * st.IonPos * st.IonNeg - st.IonSinkPos * st.IonPos;
        if (st.SourceRatePos < Tolerance) {
            return Drift ? FailureReason::PosIonSourceDrift : FailureReason::PosIonSourceMain;
        }
    }
    st.IonPos = st.IonPos + st.IonPosRate * dt;

    // 9. Negative small ions, with the positive ions already updated
    st.IonSinkNeg = st.BgSinkNeg + (Drift ? c.NegIonDeposition[s] : 0.0) + negAttachSum;
    st.IonNegRate =
        q - st.SourceRateNeg - recomb * st.IonPos * st.IonNeg - st.IonSinkNeg * st.IonNeg;
    if (st.IonNeg + st.IonNegRate * dt < 0) {
        st.IonNegRate = -st.IonNeg / dt;
        st.SourceRateNeg =
            q - st.IonNegRate - recomb * st.IonPos * st.IonNeg - st.IonSinkNeg * st.IonNeg;
        if (st.SourceRateNeg < Tolerance) {
            return Drift ? FailureReason::NegIonSourceDrift : FailureReason::NegIonSourceMain;
        }
    }
    st.IonNeg = st.IonNeg + st.IonNegRate * dt;

    const double ionPos = st.IonPos;
    const double ionNeg = st.IonNeg;

    // 10-12. Particles of each charge state, the positive, the negative, then the neutral
    // ones, which gain the charged ones that the ions of opposite sign neutralise, with the
    // charged contents of this step. The lowest section receives the cluster source in
    // section 1, otherwise the outflow of the top section, which comes back at the bottom of
    // the range. The tolerance is tested after the pass; the code is that of the first charge
    // state in this order with a section below it.
    if (lo <= hi) {
        fluxPos[lo - 1] = lo == 1 ? st.SourceRatePos : fluxPos[hi];
        fluxNeg[lo - 1] = lo == 1 ? st.SourceRateNeg : fluxNeg[hi];
        fluxNeu[lo - 1] = lo == 1 ? st.SourceRateNeu : fluxNeu[hi];
        // One flag for the three states keeps the pass within the registers; the rare pass
        // that goes below the tolerance then finds the state from the stored contents.
        decltype(Lanes{} < Lanes{}) lowVector{};
        int64_t lowOne = 0;
        const auto update = [&](auto lanes, int32_t j, auto& low) __attribute__((always_inline)) {
            using T = decltype(lanes);
            const T pos = Load<T>(concPos + j);
            const T neg = Load<T>(concNeg + j);
            const T neu = Load<T>(concNeu + j);
            const T sink = LoadWidened<T>(coagSink + j);
            const T dep = Drift ? LoadWidened<T>(deposition + j) : T{};
            const T aPosNeu = Load<T>(attPosNeu + j);
            const T aNegNeu = Load<T>(attNegNeu + j);
            const T aPosOpp = Load<T>(attPosOpp + j);
            const T aNegOpp = Load<T>(attNegOpp + j);
            const T newPos = Advanced(pos, Load<T>(fluxPos + j - 1), Load<T>(fluxPos + j),
                                      aPosNeu * ionPos * neu, aNegOpp * ionNeg + sink + dep, dt);
            const T newNeg = Advanced(neg, Load<T>(fluxNeg + j - 1), Load<T>(fluxNeg + j),
                                      aNegNeu * ionNeg * neu, aPosOpp * ionPos + sink + dep, dt);
            const T newNeu = Advanced(neu, Load<T>(fluxNeu + j - 1), Load<T>(fluxNeu + j),
                                      aPosOpp * ionPos * newNeg + aNegOpp * ionNeg * newPos,
                                      aPosNeu * ionPos + aNegNeu * ionNeg + sink + dep, dt);
            Store(concPos + j, newPos);
            Store(concNeg + j, newNeg);
            Store(concNeu + j, newNeu);
            low |= Flag(newPos < Tolerance) | Flag(newNeg < Tolerance) | Flag(newNeu < Tolerance);
        };
        int32_t j = lo;
        for (; j + LaneCount<Lanes> - 1 <= hi; j += LaneCount<Lanes>) {
            update(Lanes{}, j, lowVector);
        }
        for (; j <= hi; ++j) {
            update(0.0, j, lowOne);
        }
        if (Any(lowVector) || Any(lowOne)) {
            const auto below = [lo, hi](const double* conc) {
                return std::any_of(conc + lo, conc + hi + 1,
                                   [](double x) { return x < Tolerance; });
            };
            if (below(concPos)) {
                return Drift ? FailureReason::PosParticlesDrift : FailureReason::PosParticlesMain;
            }
            if (below(concNeg)) {
                return Drift ? FailureReason::NegParticlesDrift : FailureReason::NegParticlesMain;
            }
            return Drift ? FailureReason::NeutralParticlesDrift
                         : FailureReason::NeutralParticlesMain;
        }
    }

    // 13. Empty the sections the lower edge has left behind in this step; those below its
    // position at the start of the step are empty already.
    for (int32_t j = std::max(a, 1); j < lo; ++j) {
        concPos[j] = 0;
        concNeg[j] = 0;
        concNeu[j] = 0;
    }
    return FailureReason::None;
}

// The step in two builds, chosen at run time by what the processor offers: AVX2 with four
// sections a vector, and the baseline x86-64 (SSE2) with two for any other machine. Both
// give the same bits, since no build contracts multiplies and adds into fused operations.
// QUOLANTOR_BASELINE_STEP (-DCMAKE_CXX_FLAGS=-DQUOLANTOR_BASELINE_STEP) keeps the baseline
// build alone, to compare its results with those of the AVX2 one.
#if defined(__x86_64__) && !defined(QUOLANTOR_BASELINE_STEP)
#define QUOLANTOR_AVX2_STEP 1
#endif

#ifdef QUOLANTOR_AVX2_STEP
bool ProcessorHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2"); // a fact of the machine
    return has;
}

__attribute__((target("avx2"))) FailureReason MainStepAvx2(LiveState& st,
                                                           const CoefficientTables& c,
                                                           const RunParameters& p,
                                                           const SectionGrid& grid, int32_t k) {
    return Step<false, Lanes4>(st, c, p, grid, k);
}

__attribute__((target("avx2"))) FailureReason DriftStepAvx2(LiveState& st,
                                                            const CoefficientTables& c,
                                                            const RunParameters& p,
                                                            const SectionGrid& grid, int32_t k) {
    return Step<true, Lanes4>(st, c, p, grid, k);
}
#endif

FailureReason MainStep(LiveState& st, const CoefficientTables& c, const RunParameters& p,
                       const SectionGrid& grid, int32_t k) {
#ifdef QUOLANTOR_AVX2_STEP
    if (ProcessorHasAvx2()) {
        return MainStepAvx2(st, c, p, grid, k);
    }
#endif
    return Step<false, Lanes2>(st, c, p, grid, k);
}

FailureReason DriftStep(LiveState& st, const CoefficientTables& c, const RunParameters& p,
                        const SectionGrid& grid, int32_t k) {
#ifdef QUOLANTOR_AVX2_STEP
    if (ProcessorHasAvx2()) {
        return DriftStepAvx2(st, c, p, grid, k);
    }
#endif
    return Step<true, Lanes2>(st, c, p, grid, k);
}

std::string DescribeFault(const std::string& quantity, const std::string& where) {
    return "Arithmetic fault: " + quantity + " is not a finite number " + where;
}

} // namespace

const char* FastestStepBuildName() {
#ifdef QUOLANTOR_AVX2_STEP
    if (ProcessorHasAvx2()) {
        return "AVX2";
    }
#endif
    return "baseline x86-64";
}

FailureReason EvolutionStep(LiveState& state, const CoefficientTables& coefs,
                            const RunParameters& p, const SectionGrid& grid, int32_t k,
                            EvolutionPhase phase, StepBuild build) {
    if (build == StepBuild::Baseline) {
        return phase == EvolutionPhase::Main ? Step<false, Lanes2>(state, coefs, p, grid, k)
                                             : Step<true, Lanes2>(state, coefs, p, grid, k);
    }
    return phase == EvolutionPhase::Main ? MainStep(state, coefs, p, grid, k)
                                         : DriftStep(state, coefs, p, grid, k);
}

FailureReason PreStartStep(LiveState& st, const CoefficientTables& c, const RunParameters& p) {
    const double dt = p.StepSeconds;
    const BackgroundAerosolTerms bg = BackgroundAerosol(c.BgDiamProfile[0], c.BgConcProfile[0]);
    st.BgSinkDiamConc = bg.SinkDiamConc;
    st.BgChargeRatio = bg.ChargeRatio;
    const BackgroundIonSinks sinks =
        IonSinksOnBackground({st.BgSinkDiamConc, st.BgChargeRatio}, c.AttachPerNmPos,
                             c.AttachPerNmNeg, c.CoulombLen, st.BgNetCharge);
    st.BgSinkPos = sinks.Pos;
    st.BgSinkNeg = sinks.Neg;
    st.BgChargeRate = st.BgSinkPos * st.IonPos - st.BgSinkNeg * st.IonNeg;
    const double common = c.DriftIonRateProfile[0] - p.RecombCoef * st.IonPos * st.IonNeg;
    st.IonPosRate = common - (st.BgSinkPos + c.PosIonDeposition[0]) * st.IonPos;
    st.IonNegRate = common - (st.BgSinkNeg + c.NegIonDeposition[0]) * st.IonNeg;
    st.BgNetCharge = st.BgNetCharge + st.BgChargeRate * dt;
    st.IonPos = st.IonPos + st.IonPosRate * dt;
    if (st.IonPos < Tolerance) {
        return FailureReason::PosIonsBeforeStart;
    }
    st.IonNeg = st.IonNeg + st.IonNegRate * dt;
    if (st.IonNeg < Tolerance) {
        return FailureReason::NegIonsBeforeStart;
    }
    return FailureReason::None;
}

std::vector<int32_t> SnapshotOrder(const CoefficientTables& coefs, int32_t intervalCount,
                                   int32_t lastStep) {
    std::vector<int32_t> order;
    for (int32_t i = 1; i <= intervalCount; ++i) {
        const int32_t step = coefs.IntervalStartStep[i];
        if (step >= 1 && step <= lastStep) {
            order.push_back(i);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&coefs](int32_t x, int32_t y) {
        return coefs.IntervalStartStep[x] < coefs.IntervalStartStep[y];
    });
    return order;
}

namespace {

// The contents and small ions of the live state into the records of time point i.
QUOLANTOR_VECTOR_CLONES void RecordContents(const LiveState& state, const SectionGrid& grid,
                                            Records& rec, int32_t i) {
    rec.IonPosByInterval[i] = state.IonPos;
    rec.IonNegByInterval[i] = state.IonNeg;
    rec.BgChargeByInterval[i] = static_cast<float>(state.BgNetCharge);
    float* pos = rec.DistPos.Column(i);
    float* neg = rec.DistNeg.Column(i);
    float* neu = rec.DistNeu.Column(i);
    for (int32_t j = 1; j <= grid.SectCount; ++j) {
        pos[j] = static_cast<float>(state.ConcPos[j]);
        neg[j] = static_cast<float>(state.ConcNeg[j]);
        neu[j] = static_cast<float>(state.ConcNeu[j]);
    }
}

} // namespace

void TakeSnapshot(const LiveState& state, const SectionGrid& grid, Records& rec, int32_t i) {
    RecordContents(state, grid, rec, i);
    rec.LoEdgeByInterval[i] = state.LoEdge;
    rec.HiEdgeByInterval[i] = state.HiEdge;
}

void RestoreSnapshot(const Records& rec, const SectionGrid& grid, LiveState& state, int32_t i) {
    state.IonPos = rec.IonPosByInterval[i];
    state.IonNeg = rec.IonNegByInterval[i];
    state.BgNetCharge = rec.BgChargeByInterval[i];
    state.LoEdge = rec.LoEdgeByInterval[i];
    state.HiEdge = rec.HiEdgeByInterval[i];
    const float* pos = rec.DistPos.Column(i);
    const float* neg = rec.DistNeg.Column(i);
    const float* neu = rec.DistNeu.Column(i);
    for (int32_t j = 1; j <= grid.SectCount; ++j) {
        state.ConcPos[j] = pos[j];
        state.ConcNeg[j] = neg[j];
        state.ConcNeu[j] = neu[j];
    }
}

namespace {

// Whether every value of the live state stays finite once rounded to the width of its record:
// one pass over the contents without an exit, so that it runs on vectors; FindNonFiniteValue
// then searches for the first value that does not only when one does not.
QUOLANTOR_VECTOR_CLONES bool FitsRecords(const LiveState& state, const SectionGrid& grid) {
    // A float whose exponent bits are all set is an infinity or not a number.
    constexpr uint32_t ExponentBits = 0x7f800000u;
    const auto nonFinite = [](double v) -> uint32_t {
        return (std::bit_cast<uint32_t>(static_cast<float>(v)) & ExponentBits) == ExponentBits;
    };
    const bool scalars = std::isfinite(state.IonPos) && std::isfinite(state.IonNeg) &&
                         std::isfinite(static_cast<float>(state.BgNetCharge)) &&
                         std::isfinite(state.LoEdge) && std::isfinite(state.HiEdge);
    const double* pos = state.ConcPos.data();
    const double* neg = state.ConcNeg.data();
    const double* neu = state.ConcNeu.data();
    uint32_t any = 0;
    for (int32_t j = 1; j <= grid.SectCount; ++j) {
        any |= nonFinite(pos[j]) | nonFinite(neg[j]) | nonFinite(neu[j]);
    }
    return scalars && any == 0;
}

} // namespace

std::string FindNonFiniteValue(const LiveState& state, const SectionGrid& grid) {
    if (FitsRecords(state, grid)) {
        return "";
    }
    // Values kept as 32-bit floats must stay finite once rounded to that width.
    const auto fitsFloat = [](double v) { return std::isfinite(static_cast<float>(v)); };
    if (!std::isfinite(state.IonPos)) {
        return "IonPos";
    }
    if (!std::isfinite(state.IonNeg)) {
        return "IonNeg";
    }
    if (!fitsFloat(state.BgNetCharge)) {
        return "BgNetCharge";
    }
    if (!std::isfinite(state.LoEdge)) {
        return "LoEdge";
    }
    if (!std::isfinite(state.HiEdge)) {
        return "HiEdge";
    }
    const struct {
        const char* Name;
        const std::vector<double>& Conc;
    } sets[] = {{"ConcPos", state.ConcPos}, {"ConcNeg", state.ConcNeg}, {"ConcNeu", state.ConcNeu}};
    for (const auto& set : sets) {
        for (int32_t j = 1; j <= grid.SectCount; ++j) {
            if (!fitsFloat(set.Conc[j])) {
                return std::string(set.Name) + "[" + std::to_string(j) + "]";
            }
        }
    }
    return "";
}

EvolutionResult EvolveMain(ProgressSink& progress, const RunParameters& p, Simulation& sim) {
    const int32_t lastStep = sim.Coefs.IntervalStartStep[p.IntervalCount];
    const std::vector<int32_t> order = SnapshotOrder(sim.Coefs, p.IntervalCount, lastStep);
    std::size_t next = 0;
    for (int32_t k = 1; k <= lastStep; ++k) {
        const FailureReason failure = MainStep(sim.State, sim.Coefs, p, sim.Grid, k);
        if (failure != FailureReason::None) {
            return {failure};
        }
        while (next < order.size() && sim.Coefs.IntervalStartStep[order[next]] == k) {
            const int32_t i = order[next++];
            if (i % p.RulerDiv == 0) {
                progress.Digit(i);
            }
            const std::string bad = FindNonFiniteValue(sim.State, sim.Grid);
            if (!bad.empty()) {
                throw Fault(DescribeFault(bad, "after step " + std::to_string(k) +
                                                   " of the main evolution (snapshot of time "
                                                   "point " +
                                                   std::to_string(i) + ")"));
            }
            TakeSnapshot(sim.State, sim.Grid, sim.Rec, i);
        }
    }
    progress.EndRow();
    return {};
}

void FillDriftTables(ProgressSink& progress, const RunParameters& p, const GrowthTable& table,
                     Simulation& sim, int threads) {
    if (p.DriftOn) {
        progress.Mark(DoubleLineMark);
        const SectionGrid& g = sim.Grid;
        CoefficientTables& c = sim.Coefs;
        const SectionVapourFactors factors = ComputeVapourFactors(p, table, g);
        // The deposition of a section differs between intervals by the wind alone: the terms
        // of each size are computed once, those of each wind once per interval, and each cell
        // combines the two.
        const AirState air = RunAir(p);
        const double viscosity =
            CollectorFlowTermsOf({p.CylinderDiam, p.CylinderDensity, 0}, air).ViscosityM2s;
        std::vector<CollectorDiffusionTerms> sizeTerms(static_cast<std::size_t>(g.SectCount) + 1);
        for (int32_t j = 1; j <= g.SectCount; ++j) {
            const double d = j * g.SectWidth + p.DiamMin;
            const double mobility = AirParticleMobility(air, {d, p.GrowthDensity, 0});
            sizeTerms[static_cast<std::size_t>(j)] =
                CollectorDiffusionTermsOf(ParticleDiffusion(mobility, air), viscosity);
        }
        const double work =
            static_cast<double>(p.IntervalCount) * g.SectCount * DriftTableCellSeconds;
        ParallelFor(ThreadsForWork(threads, work), 1, p.IntervalCount + 1, [&](int32_t i, int) {
            const double t = (i + 0.5) / p.IntervalCount;
            FillGrowthColumn(p, table, g, factors, t, true, c.GrowthChargedTab.Column(i),
                             c.GrowthNeutralTab.Column(i));
            float* deposition = c.ParticleDepositionTab.Column(i);
            const CollectorFlowTerms wind =
                CollectorFlowTermsOf({p.CylinderDiam, p.CylinderDensity, c.WindProfile[i]}, air);
            for (int32_t j = 1; j <= g.SectCount; ++j) {
                deposition[j] = static_cast<float>(
                    CollectorLoss(wind, sizeTerms[static_cast<std::size_t>(j)], p.CylinderDensity));
            }
        });
        for (int32_t i = 1; i <= p.IntervalCount; ++i) {
            if (i % p.RulerDiv == 0) {
                progress.Mark(DoubleLineMark);
            }
        }
    }
    progress.EndRow();
}

DriftOutcome RunDrift(const CoefficientTables& coefs, const RunParameters& p,
                      const SectionGrid& grid, const Records& rec, int32_t i, LiveState& work) {
    DriftOutcome outcome;
    RestoreSnapshot(rec, grid, work, i);
    work.MaxActiveHi = 0;
    work.ActiveSectionSteps = 0;
    const int32_t last = i * p.StepsPerInterval;
    for (int32_t k = coefs.IntervalStartStep[i] + 1; k <= last; ++k) {
        const FailureReason failure =
            k < 1 ? PreStartStep(work, coefs, p) : DriftStep(work, coefs, p, grid, k);
        if (failure != FailureReason::None) {
            outcome.Failure = failure;
            break;
        }
    }
    outcome.MaxActiveHi = work.MaxActiveHi;
    outcome.ActiveSectionSteps = work.ActiveSectionSteps;
    if (outcome.Failure == FailureReason::None) {
        const std::string bad = FindNonFiniteValue(work, grid);
        if (!bad.empty()) {
            outcome.FaultMessage = DescribeFault(
                bad, "after step " + std::to_string(last) +
                         " at the end of the drift of time point " + std::to_string(i));
        }
    }
    return outcome;
}

DriftOutcome DriftTimePoint(const CoefficientTables& coefs, const RunParameters& p,
                            const SectionGrid& grid, Records& rec, int32_t i, LiveState& work) {
    const DriftOutcome outcome = RunDrift(coefs, p, grid, rec, i, work);
    if (outcome.Failure == FailureReason::None && outcome.FaultMessage.empty()) {
        RecordContents(work, grid, rec, i); // the range keeps the snapshot's
    }
    return outcome;
}

EvolutionResult EvolveDrift(ProgressSink& progress, const RunParameters& p, Simulation& sim,
                            int threads) {
    // Each time point's drift starts from its own snapshot and reads only that time point's
    // records, so the drifts run side by side, each in a working state of its own. They are
    // committed in time-point order: the progress digits, the records, the counts and the
    // first failure are those of drifts made one after another, and no record after a failing
    // time point changes. A finished drift waits in its working state until the earlier ones
    // are committed, so that one slow drift does not hold up the workers; a window of working
    // states, up to four per worker, bounds how far they run ahead.
    const int32_t count = p.IntervalCount + 1;
    // The drifts' work on one core, each time point's steps times the sections from the
    // lower edge of its snapshot to the top of the grid (where its particles may grow): a
    // short drift phase runs on fewer threads, or on the calling one alone.
    double work = 0;
    for (int32_t i = 0; i < count; ++i) {
        const double steps =
            static_cast<double>(i) * p.StepsPerInterval - sim.Coefs.IntervalStartStep[i];
        const double active = sim.Grid.SectCount - sim.Rec.LoEdgeByInterval[i] + 1;
        work += std::max(steps, 0.0) * std::max(active, 1.0) * DriftSectionStepSeconds;
    }
    // The working states take at most WindowBytes beyond the first: a huge grid drifts on
    // fewer threads. Those beyond one a worker, where finished drifts wait for their turn,
    // take at most an eighth of the tables' memory, so that a large drift stays near the
    // memory estimated for the run.
    constexpr double WindowBytes = 256.0 * 1024 * 1024;
    const double stateBytes = 6.0 * 8.0 * (static_cast<double>(sim.Grid.SectCount) + 1);
    const int32_t affordable = static_cast<int32_t>(std::clamp(WindowBytes / stateBytes, 1.0, 1e6));
    const int workers = std::min(ThreadCount(ThreadsForWork(threads, work), count), affordable);
    const double tablesBytes = SetupMemoryBytes(sim.Grid.SectCount, p.IntervalCount, p.TotalSteps);
    const auto spare =
        static_cast<int32_t>(std::clamp(tablesBytes / 8 / stateBytes, 0.0, 3.0 * workers));
    const int32_t window =
        workers == 1 ? 1 : std::min({workers + spare, 4 * workers, count, affordable});
    // Each working state on cache lines of its own: the drifts write their scalars at every
    // step, and neighbours sharing a line would slow each other down.
    struct alignas(128) Slot {
        LiveState State;
    };
    std::vector<Slot> slots(static_cast<std::size_t>(window));
    for (Slot& slot : slots) {
        slot.State.Allocate(sim.Grid.SectCount);
    }
    std::vector<DriftOutcome> outcomes(static_cast<std::size_t>(window));
    std::vector<char> finished(static_cast<std::size_t>(window), 0);
    std::mutex lock;
    std::condition_variable committedMore;
    int32_t nextToCommit = 0;
    bool stopped = false; // a failure or a fault has been committed, or a drift threw
    EvolutionResult result;
    std::string fault;
    int32_t maxActiveHi = sim.State.MaxActiveHi;

    // Commits the finished drifts that are next in order; called with the lock held.
    const auto commitReady = [&] {
        for (;;) {
            const std::size_t slot = static_cast<std::size_t>(nextToCommit % window);
            if (stopped || nextToCommit >= count || !finished[slot]) {
                return;
            }
            const int32_t i = nextToCommit;
            const DriftOutcome& outcome = outcomes[slot];
            if (i % p.RulerDiv == 0) {
                progress.Digit(i);
            }
            maxActiveHi = std::max(maxActiveHi, outcome.MaxActiveHi);
            sim.State.MaxActiveHi = maxActiveHi;
            sim.State.ActiveSectionSteps += outcome.ActiveSectionSteps;
            if (outcome.Failure != FailureReason::None) {
                result.Reason = outcome.Failure;
                stopped = true;
            } else if (!outcome.FaultMessage.empty()) {
                fault = outcome.FaultMessage;
                stopped = true;
            } else {
                // the range keeps the snapshot's
                RecordContents(slots[slot].State, sim.Grid, sim.Rec, i);
            }
            finished[slot] = 0;
            nextToCommit = i + 1;
        }
    };

    ParallelFor(workers, 0, count, [&](int32_t i, int) {
        const std::size_t slot = static_cast<std::size_t>(i % window);
        {
            std::unique_lock<std::mutex> hold(lock);
            committedMore.wait(hold, [&] { return stopped || i < nextToCommit + window; });
            if (stopped) {
                return;
            }
        }
        DriftOutcome outcome;
        try {
            outcome = RunDrift(sim.Coefs, p, sim.Grid, sim.Rec, i, slots[slot].State);
        } catch (...) {
            // No later time point may wait for this one.
            const std::lock_guard<std::mutex> hold(lock);
            stopped = true;
            committedMore.notify_all();
            throw;
        }
        const std::lock_guard<std::mutex> hold(lock);
        outcomes[slot] = std::move(outcome);
        finished[slot] = 1;
        commitReady();
        committedMore.notify_all();
    });
    if (!fault.empty()) {
        throw Fault(fault);
    }
    if (!result.Failed()) {
        progress.EndRow();
    }
    return result;
}

EvolutionResult Evolve(ProgressSink& progress, const RunParameters& p, const GrowthTable& table,
                       Simulation& sim, int threads) {
    const EvolutionResult main = EvolveMain(progress, p, sim);
    if (main.Failed()) {
        return main;
    }
    FillDriftTables(progress, p, table, sim, threads);
    return p.DriftOn ? EvolveDrift(progress, p, sim, threads) : EvolutionResult{};
}

} // namespace quolantor
