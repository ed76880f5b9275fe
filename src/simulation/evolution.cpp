#include "simulation/evolution.h"

#include "simulation/growth_columns.h"
#include "simulation/step_processes.h"

#include "physics/background_aerosol.h"
#include "physics/deposition.h"
#include "physics/mobility.h"
#include "simulation/parallel.h"
#include "simulation/run_growth.h"
#include "simulation/setup.h"

#include <algorithm>
#include <atomic>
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

constexpr double EdgeSpeed = 1.1; // the upper edge runs ahead of growth, the lower lags

int32_t Trunc(double x) {
    return static_cast<int32_t>(x);
}

// What a phase gives the step of interval s: the main evolution, or the drift past the
// collectors with its own sources, ionization, growth and the deposition of ions and particles.
struct PhaseTerms {
    const float* GrowthCharged; // sections/s, [0..SectCount]
    const float* GrowthNeutral; // sections/s
    const float* Deposition;    // 1/s, particles onto the collectors; null in the main evolution
    ClusterSources Sources;     // cm^-3 s^-1, before the pulse profile
    double IonRate;             // cm^-3 s^-1
    double IonDepositionPos;    // 1/s, 0 in the main evolution
    double IonDepositionNeg;    // 1/s
};

template <bool Drift>
QUOLANTOR_LANE_INLINE PhaseTerms PhaseTermsOf(const CoefficientTables& c, const RunParameters& p,
                                              int32_t s) {
    if (Drift) {
        return {c.DriftGrowthCharged().Column(s),
                c.DriftGrowthNeutral().Column(s),
                c.ParticleDepositionTab.Column(s),
                {p.SourcePositive.Drift, p.SourceNegative.Drift, p.SourceNeutral.Drift},
                c.DriftIonRateProfile[s],
                c.PosIonDeposition[s],
                c.NegIonDeposition[s]};
    }
    return {c.GrowthChargedTab.Column(s),
            c.GrowthNeutralTab.Column(s),
            nullptr,
            {p.SourcePositive.Main, p.SourceNegative.Main, p.SourceNeutral.Main},
            c.IonRateProfile[s],
            0.0,
            0.0};
}

// The failure of the main evolution, or its counterpart in the drift phase.
template <bool Drift> constexpr FailureReason InPhase(FailureReason main) {
    if (!Drift) {
        return main;
    }
    switch (main) {
    case FailureReason::PosIonSourceMain:
        return FailureReason::PosIonSourceDrift;
    case FailureReason::NegIonSourceMain:
        return FailureReason::NegIonSourceDrift;
    case FailureReason::PosParticlesMain:
        return FailureReason::PosParticlesDrift;
    case FailureReason::NegParticlesMain:
        return FailureReason::NegParticlesDrift;
    default:
        return FailureReason::NeutralParticlesDrift;
    }
}

// The sections the step updates: lo..hi (empty when lo > hi), and `cleared`, the lowest section
// that the lower edge may leave behind in this step.
struct ActiveRange {
    int32_t Lo = 1, Hi = 0, Cleared = 1;
};

// 2, 3. The edges of the active range. The lower one follows the neutral growth, slower, once
// the pulse is over; the upper one runs ahead of the charged growth from the first step.
// They depend on the growth tables alone, never on the contents, so the step before may
// already know the range of the next one.
struct MovedEdges {
    double LoEdge, HiEdge; // sections, after step k
    ActiveRange Range;
};

QUOLANTOR_LANE_INLINE MovedEdges EdgesOfStep(double loEdge, double hiEdge, const PhaseTerms& phase,
                                             const RunParameters& p, int32_t n, int32_t k) {
    const double dt = p.StepSeconds;
    // The sections below the lower edge at the start of the step are already empty.
    const int32_t a = std::clamp(Trunc(loEdge), 0, n);
    if (k > p.PulseEndStep) {
        loEdge = loEdge + phase.GrowthNeutral[a] / EdgeSpeed * dt;
    }
    if (loEdge > n - 1) {
        loEdge = n - 1;
    }
    const int32_t b = std::clamp(Trunc(hiEdge), 0, n);
    hiEdge = hiEdge + EdgeSpeed * phase.GrowthCharged[b] * dt;
    if (hiEdge > n) {
        hiEdge = n;
    }
    // Entry 0 stands for no section: a range reaching below section 1 starts at section 1.
    return {loEdge, hiEdge, {std::max(Trunc(loEdge), 1), Trunc(hiEdge), std::max(a, 1)}};
}

template <bool Drift>
QUOLANTOR_LANE_INLINE ActiveRange MoveEdges(LiveState& st, const PhaseTerms& phase,
                                            const RunParameters& p, int32_t n, int32_t k) {
    const MovedEdges m = EdgesOfStep(st.LoEdge, st.HiEdge, phase, p, n, k);
    st.LoEdge = m.LoEdge;
    st.ActiveLo = Trunc(m.LoEdge);
    st.HiEdge = m.HiEdge;
    st.ActiveHi = Trunc(m.HiEdge);
    if (!Drift) {
        st.MaxActiveHi = st.ActiveHi;
    } else if (st.ActiveHi > st.MaxActiveHi) {
        st.MaxActiveHi = st.ActiveHi;
    }
    const ActiveRange r = m.Range;
    st.ActiveSectionSteps += r.Hi >= r.Lo ? r.Hi - r.Lo + 1 : 0;
    return r;
}

// The section tables the passes read, at the interval of the step. The interval's float
// tables are read as `Table`: float in the drift, double in the main evolution, whose many
// steps an interval read them widened once an interval (CoagSinkOf, FirstPassGrowthOf).
template <typename Table> struct SectionTables {
    double* ConcPos;
    double* ConcNeg;
    double* ConcNeu;
    double* FluxPos; // the outflows
    double* FluxNeg;
    double* FluxNeu;
    const double* AttachPosNeutral; // cm^3/s
    const double* AttachNegNeutral;
    const double* AttachPosOpposite;
    const double* AttachNegOpposite;
    const Table* CoagSink; // 1/s; in the main evolution with +0 added (CoagSinkOf)
};

template <typename Table>
QUOLANTOR_LANE_INLINE SectionTables<Table> TablesOf(LiveState& st, const CoefficientTables& c,
                                                    const Table* coagSink) {
    return {st.ConcPos.data(),
            st.ConcNeg.data(),
            st.ConcNeu.data(),
            st.FluxPos.data(),
            st.FluxNeg.data(),
            st.GrowthFlux.data(),
            c.AttachPosNeutral.data(),
            c.AttachNegNeutral.data(),
            c.AttachPosOpposite.data(),
            c.AttachNegOpposite.data(),
            coagSink};
}

// Whether a build makes the next step's first pass within the second pass: the AVX-512 one,
// whose 32 vector registers hold the values of both passes. With 16, as in the AVX2 and the
// baseline builds, the fused pass spills them to memory and runs slower than two passes.
template <typename Lanes> constexpr bool FusedPasses = LaneCount<Lanes> == 8;

// Whether the passes start their vectors on a multiple of their width, where each lies on
// one cache line of SectionValues: in the main evolution, whose tables are read as double. The
// drift's steps, over fewer sections, lose more by the single sections before the first
// vector than the vectors gain.
template <typename Table> constexpr bool AlignedVectors = std::is_same_v<Table, double>;

// The same for the two passes apart, which the builds of FusedPasses make only in a step
// after a stretch begins and below the range of the fused pass, too seldom to pay.
template <typename Table, typename Lanes>
constexpr bool AlignedSeparatePasses = AlignedVectors<Table> && !FusedPasses<Lanes>;

// The growth rates (sections/s) of the interval of a first pass, read as SectionTables's.
template <typename Table> struct FirstPassGrowth {
    const Table* Charged;
    const Table* Neutral;
};

// The contents of the sections j.. in one charge state each, or their outflows.
template <typename T> struct Contents { T Pos, Neg, Neu; };

template <typename T>
QUOLANTOR_LANE_INLINE Contents<T> LoadContents(const double* pos, const double* neg,
                                               const double* neu, int32_t j) {
    return {Load<T>(pos + j), Load<T>(neg + j), Load<T>(neu + j)};
}

// What the first pass sums over the active range.
struct SectionSums {
    double ChargeTakenUp = 0; // elementary charges cm^-3 s^-1, by the background aerosol
    double PosAttachment = 0; // 1/s, of the positive small ions to the particles
    double NegAttachment = 0; // 1/s, of the negative ones
};

// The terms that the sections j.. add to the sums of the first pass.
template <typename T> struct SumTerms { T ChargeTakenUp, PosAttachment, NegAttachment; };

template <typename T> QUOLANTOR_LANE_INLINE void AddTerms(SectionSums& sums, const SumTerms<T>& x) {
    AddInOrder(sums.ChargeTakenUp, x.ChargeTakenUp);
    AddInOrder(sums.PosAttachment, x.PosAttachment);
    AddInOrder(sums.NegAttachment, x.NegAttachment);
}

// The sums while the vectors of a pass add to them: with four or eight sections a vector, the
// three in the lanes of one vector (AddInOrder3), else the sums themselves.
template <typename Lanes> class VectorSums {
  public:
    explicit VectorSums(const SectionSums& s) {
        if constexpr (Packed) {
            Sums = Lanes4{s.ChargeTakenUp, s.PosAttachment, s.NegAttachment, 0.0};
        } else {
            Sums = s;
        }
    }
    QUOLANTOR_LANE_INLINE void Add(const SumTerms<Lanes>& x) {
        if constexpr (Packed) {
            AddInOrder3(Sums, x.ChargeTakenUp, x.PosAttachment, x.NegAttachment);
        } else {
            AddTerms(Sums, x);
        }
    }
    QUOLANTOR_LANE_INLINE SectionSums Result() const {
        if constexpr (Packed) {
            return {Sums[0], Sums[1], Sums[2]};
        } else {
            return Sums;
        }
    }

  private:
    static constexpr bool Packed = LaneCount<Lanes> >= 4;
    std::conditional_t<Packed, Lanes4, SectionSums> Sums;
};

// The first pass at the sections j.. holding `c` at the start of the step: their growth
// outflows stored, the sign flags of those that would carry more than the content added to
// `flags`, and their terms of the sums.
template <typename T, bool Flags = true, typename Table>
QUOLANTOR_LANE_INLINE SumTerms<T>
OutflowsAndTerms(const SectionTables<Table>& t, const FirstPassGrowth<Table>& growth, int32_t j,
                 const Contents<T>& c, double dt, SignFlags<T>& flags) {
    const SumTerms<T> terms{ChargeTakenUp(c.Pos, c.Neg, LoadWidened<T>(t.CoagSink + j)),
                            IonAttachmentRate(Load<T>(t.AttachPosNeutral + j), c.Neu,
                                              Load<T>(t.AttachPosOpposite + j), c.Neg),
                            IonAttachmentRate(Load<T>(t.AttachNegNeutral + j), c.Neu,
                                              Load<T>(t.AttachNegOpposite + j), c.Pos)};
    const T charged = LoadWidened<T>(growth.Charged + j);
    const T outPos = GrowthOutflow(charged, c.Pos);
    const T outNeg = GrowthOutflow(charged, c.Neg);
    const T outNeu = GrowthOutflow(LoadWidened<T>(growth.Neutral + j), c.Neu);
    Store(t.FluxPos + j, outPos);
    Store(t.FluxNeg + j, outNeg);
    Store(t.FluxNeu + j, outNeu);
    if constexpr (Flags) {
        flags |= OutflowOverContent(outPos, c.Pos, dt) | OutflowOverContent(outNeg, c.Neg, dt) |
                 OutflowOverContent(outNeu, c.Neu, dt);
    }
    return terms;
}

// The outflows of sections lo..hi capped where they would carry more than their content.
template <typename Table>
QUOLANTOR_LANE_INLINE void CapRangeOutflows(const SectionTables<Table>& t, const ActiveRange& r,
                                            double dt) {
    CapOutflows(t.ConcPos, t.FluxPos, r.Lo, r.Hi, dt);
    CapOutflows(t.ConcNeg, t.FluxNeg, r.Lo, r.Hi, dt);
    CapOutflows(t.ConcNeu, t.FluxNeu, r.Lo, r.Hi, dt);
}

// The first pass: the sums of the background charge and of the ion sinks, and the growth
// outflows of the sections, all read from the contents before any of them changes. Each
// outflow is taken from its section's content before the update, so that section j + 1
// receives what section j held. The pass over sections lo..hi of range r adds to `sums` and
// returns whether an outflow needs its cap.
template <typename Lanes, typename Table>
QUOLANTOR_LANE_INLINE bool SumsAndOutflowsOver(SectionSums& sums, const SectionTables<Table>& t,
                                               const FirstPassGrowth<Table>& growth, int32_t lo,
                                               int32_t hi, double dt) {
    SignFlags<Lanes> vectorFlags{};
    int64_t singleFlags = 0;
    int32_t j = lo;
    const auto single = [&](int32_t j) __attribute__((always_inline)) {
        AddTerms(sums, OutflowsAndTerms(t, growth, j,
                                        LoadContents<double>(t.ConcPos, t.ConcNeg, t.ConcNeu, j),
                                        dt, singleFlags));
    };
    if constexpr (AlignedSeparatePasses<Table, Lanes>) {
        for (const int32_t from = AlignedStart<Lanes>(lo, hi); j < from; ++j) {
            single(j);
        }
    }
    VectorSums<Lanes> vectorSums(sums);
    for (; j + LaneCount<Lanes> - 1 <= hi; j += LaneCount<Lanes>) {
        vectorSums.Add(OutflowsAndTerms(t, growth, j,
                                        LoadContents<Lanes>(t.ConcPos, t.ConcNeg, t.ConcNeu, j), dt,
                                        vectorFlags));
    }
    sums = vectorSums.Result();
    for (; j <= hi; ++j) {
        single(j);
    }
    return AnySign(vectorFlags) || AnySign(singleFlags);
}

template <typename Lanes, typename Table>
QUOLANTOR_LANE_INLINE SectionSums SumsAndOutflows(const SectionTables<Table>& t,
                                                  const FirstPassGrowth<Table>& growth,
                                                  const ActiveRange& r, double dt) {
    SectionSums sums;
    if (SumsAndOutflowsOver<Lanes>(sums, t, growth, r.Lo, r.Hi, dt)) {
        CapRangeOutflows(t, r, dt); // rare: a section would lose more than it holds
    }
    return sums;
}

// 8, 9. The positive small ions, then the negative ones with the positive ones already
// updated.
template <bool Drift>
QUOLANTOR_LANE_INLINE FailureReason UpdateSmallIons(LiveState& st, const PhaseTerms& phase,
                                                    const RunParameters& p,
                                                    const SectionSums& sums) {
    const double dt = p.StepSeconds;
    st.IonSinkPos = SmallIonSink(st.BgSinkPos, phase.IonDepositionPos, sums.PosAttachment);
    const SmallIonUpdate pos =
        SmallIonsAdvanced(st.IonPos, phase.IonRate, st.SourceRatePos,
                          Recombination(p.RecombCoef, st.IonPos, st.IonNeg), st.IonSinkPos, dt);
    st.IonPosRate = pos.Rate;
    st.SourceRatePos = pos.Source;
    if (pos.SourceBelowTolerance) {
        return InPhase<Drift>(FailureReason::PosIonSourceMain);
    }
    st.IonPos = pos.Conc;

    st.IonSinkNeg = SmallIonSink(st.BgSinkNeg, phase.IonDepositionNeg, sums.NegAttachment);
    const SmallIonUpdate neg =
        SmallIonsAdvanced(st.IonNeg, phase.IonRate, st.SourceRateNeg,
                          Recombination(p.RecombCoef, st.IonPos, st.IonNeg), st.IonSinkNeg, dt);
    st.IonNegRate = neg.Rate;
    st.SourceRateNeg = neg.Source;
    if (neg.SourceBelowTolerance) {
        return InPhase<Drift>(FailureReason::NegIonSourceMain);
    }
    st.IonNeg = neg.Conc;
    return FailureReason::None;
}

// 10-12. The particles of sections j.. after the step, the positive, the negative, then the
// neutral ones, which gain the charged ones that the ions of opposite sign neutralise, with
// the charged contents of this step; from the inflows `in` (the outflows of the sections
// below) and the sections' own outflows `out`.
template <bool Drift, typename T, typename Table>
QUOLANTOR_LANE_INLINE Contents<T> AdvancedContents(const SectionTables<Table>& t,
                                                   const PhaseTerms& phase, int32_t j,
                                                   const Contents<T>& in, const Contents<T>& out,
                                                   double ionPos, double ionNeg, double dt) {
    const Contents<T> c = LoadContents<T>(t.ConcPos, t.ConcNeg, t.ConcNeu, j);
    // The main evolution's sink holds the +0 of NoDepositionSink already.
    static_assert(Drift || std::is_same_v<Table, double>);
    const T sink = LoadWidened<T>(t.CoagSink + j);
    std::conditional_t<Drift, T, NoDeposition> dep{};
    if constexpr (Drift) {
        dep = LoadWidened<T>(phase.Deposition + j);
    }
    const T aPosNeu = Load<T>(t.AttachPosNeutral + j);
    const T aNegNeu = Load<T>(t.AttachNegNeutral + j);
    const T aPosOpp = Load<T>(t.AttachPosOpposite + j);
    const T aNegOpp = Load<T>(t.AttachNegOpposite + j);
    const T newPos = ChargedAdvanced(c.Pos, in.Pos, out.Pos, aPosNeu, ionPos, c.Neu, aNegOpp,
                                     ionNeg, sink, dep, dt);
    const T newNeg = ChargedAdvanced(c.Neg, in.Neg, out.Neg, aNegNeu, ionNeg, c.Neu, aPosOpp,
                                     ionPos, sink, dep, dt);
    const T newNeu = NeutralAdvanced(c.Neu, in.Neu, out.Neu, aPosNeu, aNegNeu, aPosOpp, aNegOpp,
                                     ionPos, ionNeg, newPos, newNeg, sink, dep, dt);
    Store(t.ConcPos + j, newPos);
    Store(t.ConcNeg + j, newNeg);
    Store(t.ConcNeu + j, newNeu);
    return {newPos, newNeg, newNeu};
}

// The sign flags of the contents below the tolerance: x - StepTolerance < 0 exactly where
// x < StepTolerance.
template <typename T> QUOLANTOR_LANE_INLINE SignFlags<T> BelowTolerance(const Contents<T>& c) {
    return SignOf(c.Pos - StepTolerance) | SignOf(c.Neg - StepTolerance) |
           SignOf(c.Neu - StepTolerance);
}

// The second pass over sections lo..hi, each inflow read from the outflows as the first
// pass left them: whether a content may have gone below the tolerance.
template <bool Drift, typename Lanes, typename Table>
QUOLANTOR_LANE_INLINE bool ParticlesOver(const SectionTables<Table>& t, const PhaseTerms& phase,
                                         int32_t lo, int32_t hi, double ionPos, double ionNeg,
                                         double dt) {
    return ForSections<Lanes, AlignedSeparatePasses<Table, Lanes>>(
        lo, hi, [&](auto lanes, int32_t j, auto& flags) __attribute__((always_inline)) {
            using T = decltype(lanes);
            const Contents<T> in = LoadContents<T>(t.FluxPos, t.FluxNeg, t.FluxNeu, j - 1);
            const Contents<T> out = LoadContents<T>(t.FluxPos, t.FluxNeg, t.FluxNeu, j);
            flags |= BelowTolerance(
                AdvancedContents<Drift, T>(t, phase, j, in, out, ionPos, ionNeg, dt));
        });
}

// The first pass of the next step, made within this step's second pass from the contents it
// has just computed: the next step's range and the tables of its interval, its sums, and
// whether one of its outflows needs its cap.
template <typename Table> struct NextFirstPass {
    ActiveRange Range;
    const Table* CoagSink;      // 1/s, of the next step's interval, as SectionTables's
    const Table* GrowthCharged; // sections/s
    const Table* GrowthNeutral;
    int32_t SignFlagsFrom; // the lowest section of the sign flags (SignFlagsGrowthLimit)
    SectionSums Sums;
    bool Over = false;
};

// Where the sign of a content tells all that the tests of the step need: in a section whose
// growth rates move at most half a section a step, and at most one section a second (so that
// the product of a rate and a content never overflows), a content of +0 or more is never below
// the tolerance, and its outflow never carries more than it holds. There the sign flags of the
// new contents stand for the flags of both tests, and a set flag (a content below +0, rare)
// has the step test both section by section.
//
// The growth rate (sections/s) up to which a section takes the sign flags, as a float that
// compares with the float tables as the rate itself would.
QUOLANTOR_LANE_INLINE float SignFlagsGrowthLimit(double dt) {
    if (!(dt > 0)) {
        return 0;
    }
    const double limit = std::min(0.5 / dt, 1.0);
    float f = static_cast<float>(limit);
    if (f > limit) {
        f = std::nextafter(f, 0.0f);
    }
    return f;
}

// The highest of sections lo..hi whose growth is above the limit (or not a number), or 0.
// One pass without an exit, so that it runs on vectors.
QUOLANTOR_LANE_INLINE int32_t LastFastSection(const PhaseTerms& phase, int32_t lo, int32_t hi,
                                              float limit) {
    int32_t last = 0;
    for (int32_t j = lo; j <= hi; ++j) {
        const bool slow = (phase.GrowthCharged[j] <= limit) & (phase.GrowthNeutral[j] <= limit);
        last = slow ? last : j;
    }
    return last;
}

// The second pass together with the next step's first: the sections of the next range below
// the top of this one take their new contents straight into the next step's sums and
// outflows, in the order of the sections, and so the contents are read once. The next
// step's outflows replace this step's in place, so each inflow comes from the outflow of the
// section below as it was read before it was replaced (`before`, `carried`). Needs r.Lo <=
// next.Range.Lo and r.Hi <= next.Range.Hi.
template <bool Drift, typename Lanes, typename Table>
QUOLANTOR_LANE_INLINE bool ParticlesAndNextFirstPass(const SectionTables<Table>& t,
                                                     const PhaseTerms& phase, const ActiveRange& r,
                                                     NextFirstPass<Table>& next, double ionPos,
                                                     double ionNeg, double dt) {
    const int32_t fusedLo = next.Range.Lo;
    SectionSums sums; // a local of its own, kept in registers through the pass
    // The tables of the next step's first pass, at its interval.
    SectionTables<Table> nt = t;
    nt.CoagSink = next.CoagSink;
    const FirstPassGrowth<Table> ng{next.GrowthCharged, next.GrowthNeutral};
    bool low = ParticlesOver<Drift, Lanes>(t, phase, r.Lo, std::min(r.Hi, fusedLo - 1), ionPos,
                                           ionNeg, dt);
    if (fusedLo <= r.Hi) {
        // The sections' new contents, outflows and terms; the terms of a vector are added to
        // the sums one vector later, so that the additions in order, one after another, wait
        // for no computation of their own vector.
        const auto advance = [&](auto in, auto out, int32_t j, auto& lowFlags, auto& overFlags)
            __attribute__((always_inline)) {
            using T = decltype(in.Pos);
            const Contents<T> now =
                AdvancedContents<Drift, T>(t, phase, j, in, out, ionPos, ionNeg, dt);
            lowFlags |= BelowTolerance(now);
            return OutflowsAndTerms(nt, ng, j, now, dt, overFlags);
        };
        SignFlags<Lanes> lowVector{}, overVector{};
        int64_t lowSingle = 0, overSingle = 0;
        int32_t j = fusedLo;
        Contents<double> carried{t.FluxPos[j - 1], t.FluxNeg[j - 1], t.FluxNeu[j - 1]};
        if constexpr (AlignedVectors<Table>) {
            for (const int32_t from = AlignedStart<Lanes>(j, r.Hi); j < from; ++j) {
                const Contents<double> out =
                    LoadContents<double>(t.FluxPos, t.FluxNeg, t.FluxNeu, j);
                const Contents<double> in = carried;
                carried = out;
                AddTerms(sums, advance(in, out, j, lowSingle, overSingle));
            }
        }
        Contents<Lanes> before{Broadcast<Lanes>(carried.Pos), Broadcast<Lanes>(carried.Neg),
                               Broadcast<Lanes>(carried.Neu)};
        // Zeros before the first vector's terms: a sum that starts at +0 is never -0, so that
        // adding +0 leaves it as it is. The main evolution adds each vector's terms two vectors
        // later, so that its additions wait for still less; the drift one vector later, where
        // the three more registers held through the pass cost more than they save.
        constexpr bool TwoBehind = !Drift;
        SumTerms<Lanes> pending{}, pendingBefore{};
        VectorSums<Lanes> vectorSums(sums);
        SignFlags<Lanes> signVector{};
        const auto vectorStep = [&](auto signOnly, int32_t j) __attribute__((always_inline)) {
            const Contents<Lanes> out = LoadContents<Lanes>(t.FluxPos, t.FluxNeg, t.FluxNeu, j);
            const Contents<Lanes> in{ShiftedIn(before.Pos, out.Pos), ShiftedIn(before.Neg, out.Neg),
                                     ShiftedIn(before.Neu, out.Neu)};
            before = out;
            SumTerms<Lanes> terms;
            if constexpr (decltype(signOnly)::value) {
                const Contents<Lanes> now =
                    AdvancedContents<Drift, Lanes>(t, phase, j, in, out, ionPos, ionNeg, dt);
                signVector |= SignOf(now.Pos) | SignOf(now.Neg) | SignOf(now.Neu);
                terms = OutflowsAndTerms<Lanes, false>(nt, ng, j, now, dt, signVector);
            } else {
                terms = advance(in, out, j, lowVector, overVector);
            }
            if constexpr (TwoBehind) {
                vectorSums.Add(pendingBefore);
                pendingBefore = pending;
            } else {
                vectorSums.Add(pending);
            }
            pending = terms;
        };
        for (; j + LaneCount<Lanes> - 1 <= r.Hi && j < next.SignFlagsFrom; j += LaneCount<Lanes>) {
            vectorStep(std::false_type{}, j);
        }
        for (; j + LaneCount<Lanes> - 1 <= r.Hi; j += LaneCount<Lanes>) {
            vectorStep(std::true_type{}, j);
        }
        if constexpr (TwoBehind) {
            vectorSums.Add(pendingBefore);
        }
        vectorSums.Add(pending);
        sums = vectorSums.Result();
        carried = {LastLane(before.Pos), LastLane(before.Neg), LastLane(before.Neu)};
        for (; j <= r.Hi; ++j) {
            const Contents<double> out = LoadContents<double>(t.FluxPos, t.FluxNeg, t.FluxNeu, j);
            const Contents<double> in = carried;
            carried = out;
            AddTerms(sums, advance(in, out, j, lowSingle, overSingle));
        }
        const bool signs = AnySign(signVector);
        low = low || AnySign(lowVector) || AnySign(lowSingle) || signs;
        next.Over = AnySign(overVector) || AnySign(overSingle) || signs;
    }
    // The sections of the next range above this one keep their contents in this step.
    next.Over =
        SumsAndOutflowsOver<Lanes>(sums, nt, ng, std::max(r.Hi + 1, fusedLo), next.Range.Hi, dt) ||
        next.Over;
    next.Sums = sums;
    return low;
}

// 10-12. The second pass: the particles of each charge state. The lowest section receives the
// cluster source in section 1, otherwise the outflow of the top section, which comes back at
// the bottom of the range. The tolerance is tested after the pass; the code is that of the
// first charge state in this order with a section below it. With `next`, the next step's
// first pass is made in the same pass.
template <bool Drift, typename Lanes, typename Table>
QUOLANTOR_LANE_INLINE FailureReason UpdateParticles(const LiveState& st,
                                                    const SectionTables<Table>& t,
                                                    const PhaseTerms& phase, const ActiveRange& r,
                                                    NextFirstPass<Table>* next, double dt) {
    if (r.Lo > r.Hi) {
        return FailureReason::None;
    }
    t.FluxPos[r.Lo - 1] = r.Lo == 1 ? st.SourceRatePos : t.FluxPos[r.Hi];
    t.FluxNeg[r.Lo - 1] = r.Lo == 1 ? st.SourceRateNeg : t.FluxNeg[r.Hi];
    t.FluxNeu[r.Lo - 1] = r.Lo == 1 ? st.SourceRateNeu : t.FluxNeu[r.Hi];
    // One flag for the three states keeps the pass within the registers; the rare flagged pass
    // then finds the state below the tolerance from the stored contents.
    const bool low =
        next ? ParticlesAndNextFirstPass<Drift, Lanes>(t, phase, r, *next, st.IonPos, st.IonNeg, dt)
             : ParticlesOver<Drift, Lanes>(t, phase, r.Lo, r.Hi, st.IonPos, st.IonNeg, dt);
    if (!low) {
        return FailureReason::None;
    }
    const auto below = [&r](const double* conc) {
        return std::any_of(conc + r.Lo, conc + r.Hi + 1,
                           [](double x) { return x < StepTolerance; });
    };
    if (below(t.ConcPos)) {
        return InPhase<Drift>(FailureReason::PosParticlesMain);
    }
    if (below(t.ConcNeg)) {
        return InPhase<Drift>(FailureReason::NegParticlesMain);
    }
    if (below(t.ConcNeu)) {
        return InPhase<Drift>(FailureReason::NeutralParticlesMain);
    }
    return FailureReason::None; // a flag of a value that is not a number, found later
}

// 1. The background aerosol of interval s.
QUOLANTOR_LANE_INLINE void SetBackgroundAerosol(LiveState& st, const CoefficientTables& c,
                                                int32_t s) {
    const BackgroundAerosolTerms bg = BackgroundAerosol(c.BgDiamProfile[s], c.BgConcProfile[s]);
    st.BgSinkDiamConc = bg.SinkDiamConc;
    st.BgChargeRatio = bg.ChargeRatio;
}

// The small ions' sinks onto the background aerosol, with its charge from before this step.
QUOLANTOR_LANE_INLINE void SetIonSinksOnBackground(LiveState& st, const CoefficientTables& c) {
    const BackgroundIonSinks sinks =
        IonSinksOnBackground({st.BgSinkDiamConc, st.BgChargeRatio}, c.AttachPerNmPos,
                             c.AttachPerNmNeg, c.CoulombLen, st.BgNetCharge);
    st.BgSinkPos = sinks.Pos;
    st.BgSinkNeg = sinks.Neg;
}

QUOLANTOR_LANE_INLINE int32_t IntervalOfStep(const RunParameters& p, int32_t k) {
    return (k - 1) / p.StepsPerInterval + 1;
}

// Makes entries r.Lo..r.Hi of `to` hold column `from` of interval s widened, filling only
// those it does not hold yet, with +0 added where `addZero` says. Returns its values.
QUOLANTOR_LANE_INLINE const double* Widened(WidenedColumn& to, const float* from, int32_t s,
                                            const ActiveRange& r, bool addZero) {
    const auto fill = [&](int32_t lo, int32_t hi) {
        double* v = to.Values.data();
        if (addZero) {
            for (int32_t j = lo; j <= hi; ++j) {
                v[j] = NoDepositionSink(static_cast<double>(from[j]));
            }
        } else {
            for (int32_t j = lo; j <= hi; ++j) {
                v[j] = from[j];
            }
        }
    };
    if (r.Lo > r.Hi) {
        return to.Values.data();
    }
    if (to.Interval != s) {
        fill(r.Lo, r.Hi);
        to.Interval = s;
        to.Lo = r.Lo;
        to.Hi = r.Hi;
    }
    if (r.Lo < to.Lo) {
        fill(r.Lo, to.Lo - 1);
        to.Lo = r.Lo;
    }
    if (r.Hi > to.Hi) {
        fill(to.Hi + 1, r.Hi);
        to.Hi = r.Hi;
    }
    return to.Values.data();
}

// The main evolution's coagulation sink of interval s over range r, with the zero of no
// deposition added once an interval (NoDepositionSink) instead of at every step. The
// background's charge rate takes the same values: (pos - neg) times a sink of -0 or of +0 is
// a zero of either sign, and its sum starts at +0, which neither zero changes.
template <bool Drift>
QUOLANTOR_LANE_INLINE auto CoagSinkOf(LiveState& st, const CoefficientTables& c, int32_t s,
                                      const ActiveRange& r) {
    if constexpr (Drift) {
        return c.BgCoagSink.Column(s);
    } else {
        return Widened(st.WideSink[static_cast<std::size_t>(s & 1)], c.BgCoagSink.Column(s), s, r,
                       true);
    }
}

// The growth rates of interval s over range r for a first pass.
template <bool Drift>
QUOLANTOR_LANE_INLINE auto FirstPassGrowthOf(LiveState& st, const PhaseTerms& phase, int32_t s,
                                             const ActiveRange& r) {
    if constexpr (Drift) {
        return FirstPassGrowth<float>{phase.GrowthCharged, phase.GrowthNeutral};
    } else {
        return FirstPassGrowth<double>{Widened(st.WideCharged, phase.GrowthCharged, s, r, false),
                                       Widened(st.WideNeutral, phase.GrowthNeutral, s, r, false)};
    }
}

// Steps first..last, up to the first that fails. Each step but the last makes the first pass
// of the next one within its second pass (in the builds of FusedPasses), where the next range
// begins no lower and ends no lower than this one (the edges only move up while the growth is
// positive); the next step then takes those sums, exactly what its own first pass would give,
// when its range is the one foreseen.
template <bool Drift, typename Lanes>
QUOLANTOR_LANE_INLINE FailureReason Steps(LiveState& st, const CoefficientTables& c,
                                          const RunParameters& p, const SectionGrid& grid,
                                          int32_t first, int32_t last) {
    const double dt = p.StepSeconds;
    NextFirstPass<std::conditional_t<Drift, float, double>> ahead{};
    bool haveAhead = false;
    // The last section of signLo..signHi in interval signInterval whose growth is too fast for
    // the sign flags (LastFastSection); it holds for any range of that interval within them.
    const float signLimit = SignFlagsGrowthLimit(dt);
    int32_t signInterval = 0, signLo = 0, signHi = 0, lastFast = 0;
    int32_t backgroundInterval = 0; // the interval of the background terms in the state
    if constexpr (!Drift) {
        // Filled anew in every stretch, since the tables may differ from one call to the next.
        const std::size_t sections = static_cast<std::size_t>(grid.SectCount) + 1;
        for (WidenedColumn* w :
             {&st.WideSink[0], &st.WideSink[1], &st.WideCharged, &st.WideNeutral}) {
            if (w->Values.size() < sections) {
                w->Values.resize(sections);
            }
            w->Interval = -1;
        }
    }
    for (int32_t k = first; k <= last; ++k) {
        const int32_t s = IntervalOfStep(p, k);
        const PhaseTerms phase = PhaseTermsOf<Drift>(c, p, s);

        if (s != backgroundInterval) {
            SetBackgroundAerosol(st, c, s);
            backgroundInterval = s;
        }
        const ActiveRange range = MoveEdges<Drift>(st, phase, p, grid.SectCount, k);

        // 4. Cluster sources
        const ClusterSources sources = PulsedSources(phase.Sources, c.PulseProfile[k]);
        st.SourceRatePos = sources.Pos;
        st.SourceRateNeg = sources.Neg;
        st.SourceRateNeu = sources.Neu;

        // 5. Ion sinks onto the background aerosol
        SetIonSinksOnBackground(st, c);

        const auto tables = TablesOf(st, c, CoagSinkOf<Drift>(st, c, s, range));
        const bool madeAhead =
            haveAhead && ahead.Range.Lo == range.Lo && ahead.Range.Hi == range.Hi;
        const SectionSums sums =
            madeAhead ? ahead.Sums
                      : SumsAndOutflows<Lanes>(
                            tables, FirstPassGrowthOf<Drift>(st, phase, s, range), range, dt);

        // 6, 7. Background charge
        st.BgChargeRate = BackgroundChargeRate(st.BgSinkPos, st.IonPos, st.BgSinkNeg, st.IonNeg,
                                               sums.ChargeTakenUp);
        st.BgNetCharge = st.BgNetCharge + st.BgChargeRate * dt;

        FailureReason failure = UpdateSmallIons<Drift>(st, phase, p, sums);
        if (failure != FailureReason::None) {
            return failure;
        }
        haveAhead = false;
        if (FusedPasses<Lanes> && k < last && range.Lo <= range.Hi) {
            const int32_t nextS = IntervalOfStep(p, k + 1);
            const PhaseTerms nextPhase = nextS == s ? phase : PhaseTermsOf<Drift>(c, p, nextS);
            const ActiveRange nextRange =
                EdgesOfStep(st.LoEdge, st.HiEdge, nextPhase, p, grid.SectCount, k + 1).Range;
            haveAhead = range.Lo <= nextRange.Lo && range.Hi <= nextRange.Hi &&
                        nextRange.Lo <= nextRange.Hi;
            if (haveAhead) {
                // The next step's outflows grow at the rates of its interval.
                if (nextS != signInterval || range.Lo < signLo) {
                    lastFast = LastFastSection(nextPhase, range.Lo, range.Hi, signLimit);
                    signInterval = nextS;
                    signLo = range.Lo;
                    signHi = range.Hi;
                } else if (range.Hi > signHi) {
                    lastFast = std::max(
                        lastFast, LastFastSection(nextPhase, signHi + 1, range.Hi, signLimit));
                    signHi = range.Hi;
                }
                // Field by field: a copy of the whole would be read back wider than written.
                ahead.Range = nextRange;
                ahead.CoagSink = CoagSinkOf<Drift>(st, c, nextS, nextRange);
                const auto growth = FirstPassGrowthOf<Drift>(st, nextPhase, nextS, nextRange);
                ahead.GrowthCharged = growth.Charged;
                ahead.GrowthNeutral = growth.Neutral;
                ahead.SignFlagsFrom = lastFast + 1;
                ahead.Sums = {};
                ahead.Over = false;
            }
        }
        failure = UpdateParticles<Drift, Lanes>(st, tables, phase, range,
                                                haveAhead ? &ahead : nullptr, dt);
        if (failure != FailureReason::None) {
            return failure;
        }

        // 13. Empty the sections the lower edge has left behind in this step; those below its
        // position at the start of the step are empty already.
        for (int32_t j = range.Cleared; j < range.Lo; ++j) {
            tables.ConcPos[j] = 0;
            tables.ConcNeg[j] = 0;
            tables.ConcNeu[j] = 0;
        }
        if (haveAhead && ahead.Over) { // rare: a section would lose more than it holds
            CapRangeOutflows(tables, ahead.Range, dt);
        }
    }
    return FailureReason::None;
}

// The step in three builds, chosen at run time by what the processor offers: AVX-512 with
// eight sections a vector, AVX2 with four, and the baseline x86-64 (SSE2) with two for any
// other machine. All give the same bits, since no build contracts multiplies and adds into
// fused operations. QUOLANTOR_BASELINE_STEP (-DCMAKE_CXX_FLAGS=-DQUOLANTOR_BASELINE_STEP) keeps
// the baseline build alone, to compare its results with those of the others.
#if defined(__x86_64__) && !defined(QUOLANTOR_BASELINE_STEP)
#define QUOLANTOR_VECTOR_STEPS 1
#endif

using StepsFunction = FailureReason (*)(LiveState&, const CoefficientTables&, const RunParameters&,
                                        const SectionGrid&, int32_t, int32_t);

// The main and the drift steps of one build.
struct StepPair {
    StepsFunction Main;
    StepsFunction Drift;
    const char* Name;
};

constexpr StepPair BaselineSteps{&Steps<false, Lanes2>, &Steps<true, Lanes2>, "baseline x86-64"};

#ifdef QUOLANTOR_VECTOR_STEPS
#define QUOLANTOR_STEP_BUILD(target_, lanes_, name_)                                               \
    __attribute__((target(target_)))                                                               \
    FailureReason name_##Main(LiveState& st, const CoefficientTables& c, const RunParameters& p,   \
                              const SectionGrid& grid, int32_t first, int32_t last) {              \
        return Steps<false, lanes_>(st, c, p, grid, first, last);                                  \
    }                                                                                              \
    __attribute__((target(target_)))                                                               \
    FailureReason name_##Drift(LiveState& st, const CoefficientTables& c, const RunParameters& p,  \
                               const SectionGrid& grid, int32_t first, int32_t last) {             \
        return Steps<true, lanes_>(st, c, p, grid, first, last);                                   \
    }
QUOLANTOR_STEP_BUILD("avx2", Lanes4, Avx2Step)
QUOLANTOR_STEP_BUILD("avx2,avx512f", Lanes8, Avx512Step)
#undef QUOLANTOR_STEP_BUILD

constexpr StepPair Avx2Steps{&Avx2StepMain, &Avx2StepDrift, "AVX2"};
constexpr StepPair Avx512Steps{&Avx512StepMain, &Avx512StepDrift, "AVX-512"};
#endif

// The build that `build` asks for, or the best one below it that the processor runs.
const StepPair& StepsOf(StepBuild build) {
#ifdef QUOLANTOR_VECTOR_STEPS
    // Facts of the machine, asked once.
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (build == StepBuild::Fastest && avx512) {
        return Avx512Steps;
    }
    if (build != StepBuild::Baseline && avx2) {
        return Avx2Steps;
    }
#else
    (void)build;
#endif
    return BaselineSteps;
}

const StepPair& FastestSteps() {
    static const StepPair& steps = StepsOf(StepBuild::Fastest);
    return steps;
}

FailureReason MainSteps(LiveState& st, const CoefficientTables& c, const RunParameters& p,
                        const SectionGrid& grid, int32_t first, int32_t last) {
    return FastestSteps().Main(st, c, p, grid, first, last);
}

FailureReason DriftSteps(LiveState& st, const CoefficientTables& c, const RunParameters& p,
                         const SectionGrid& grid, int32_t first, int32_t last) {
    return FastestSteps().Drift(st, c, p, grid, first, last);
}

std::string DescribeFault(const std::string& quantity, const std::string& where) {
    return "Arithmetic fault: " + quantity + " is not a finite number " + where;
}

} // namespace

const char* FastestStepBuildName() {
    return FastestSteps().Name;
}

FailureReason EvolutionSteps(LiveState& state, const CoefficientTables& coefs,
                             const RunParameters& p, const SectionGrid& grid, int32_t first,
                             int32_t last, EvolutionPhase phase, StepBuild build) {
    const StepPair& steps = StepsOf(build);
    return phase == EvolutionPhase::Main ? steps.Main(state, coefs, p, grid, first, last)
                                         : steps.Drift(state, coefs, p, grid, first, last);
}

FailureReason EvolutionStep(LiveState& state, const CoefficientTables& coefs,
                            const RunParameters& p, const SectionGrid& grid, int32_t k,
                            EvolutionPhase phase, StepBuild build) {
    return EvolutionSteps(state, coefs, p, grid, k, k, phase, build);
}

FailureReason PreStartStep(LiveState& st, const CoefficientTables& c, const RunParameters& p) {
    const double dt = p.StepSeconds;
    SetBackgroundAerosol(st, c, 0);
    SetIonSinksOnBackground(st, c);
    st.BgChargeRate = st.BgSinkPos * st.IonPos - st.BgSinkNeg * st.IonNeg;
    const double common = c.DriftIonRateProfile[0] - p.RecombCoef * st.IonPos * st.IonNeg;
    st.IonPosRate = common - (st.BgSinkPos + c.PosIonDeposition[0]) * st.IonPos;
    st.IonNegRate = common - (st.BgSinkNeg + c.NegIonDeposition[0]) * st.IonNeg;
    st.BgNetCharge = st.BgNetCharge + st.BgChargeRate * dt;
    st.IonPos = st.IonPos + st.IonPosRate * dt;
    if (st.IonPos < StepTolerance) {
        return FailureReason::PosIonsBeforeStart;
    }
    st.IonNeg = st.IonNeg + st.IonNegRate * dt;
    if (st.IonNeg < StepTolerance) {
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
        const SectionValues& Conc;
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
    // The steps run in stretches from one snapshot to the next.
    for (int32_t k = 1; k <= lastStep;) {
        const int32_t until =
            next < order.size() ? sim.Coefs.IntervalStartStep[order[next]] : lastStep;
        const FailureReason failure = MainSteps(sim.State, sim.Coefs, p, sim.Grid, k, until);
        if (failure != FailureReason::None) {
            return {failure};
        }
        k = until;
        while (next < order.size() && sim.Coefs.IntervalStartStep[order[next]] == k) {
            const int32_t i = order[next++];
            if (i % p.IntervalsPerProgressMark == 0) {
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
        ++k;
    }
    progress.EndRow();
    return {};
}

void FillDriftTables(ProgressSink& progress, const RunParameters& p, const GrowthTable& table,
                     Simulation& sim, int threads, bool forceThreads) {
    if (p.DriftOn) {
        progress.Mark(DoubleLineMark);
        const SectionGrid& g = sim.Grid;
        CoefficientTables& c = sim.Coefs;
        const bool ownGrowth = c.DriftHasOwnGrowth();
        const SectionVapourFactors factors =
            ownGrowth ? ComputeVapourFactors(p, table, g) : SectionVapourFactors{};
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
        const int workers = forceThreads ? threads : ThreadsForWork(threads, work);
        ParallelFor(workers, 1, p.IntervalCount + 1, [&](int32_t i, int) {
            if (ownGrowth) {
                const double t = (i + 0.5) / p.IntervalCount;
                FillGrowthColumn(p, table, g, factors, t, true, c.DriftGrowthChargedTab.Column(i),
                                 c.DriftGrowthNeutralTab.Column(i));
            }
            float* deposition = c.ParticleDepositionTab.Column(i);
            const CollectorFlowTerms wind =
                CollectorFlowTermsOf({p.CylinderDiam, p.CylinderDensity, c.WindProfile[i]}, air);
            for (int32_t j = 1; j <= g.SectCount; ++j) {
                deposition[j] = static_cast<float>(
                    CollectorLoss(wind, sizeTerms[static_cast<std::size_t>(j)], p.CylinderDensity));
            }
        });
        for (int32_t i = 1; i <= p.IntervalCount; ++i) {
            if (i % p.IntervalsPerProgressMark == 0) {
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
    int32_t k = coefs.IntervalStartStep[i] + 1;
    for (; k <= last && k < 1 && outcome.Failure == FailureReason::None; ++k) {
        outcome.Failure = PreStartStep(work, coefs, p);
    }
    if (k <= last && outcome.Failure == FailureReason::None) {
        outcome.Failure = DriftSteps(work, coefs, p, grid, std::max(k, 1), last);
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

namespace {

// The drifts' work on one core (s), each time point's steps times the sections from the lower
// edge of its snapshot to the top of the grid (where its particles may grow).
double DriftWorkSeconds(const RunParameters& p, const Simulation& sim) {
    double work = 0;
    for (int32_t i = 0; i <= p.IntervalCount; ++i) {
        const double steps =
            static_cast<double>(i) * p.StepsPerInterval - sim.Coefs.IntervalStartStep[i];
        const double active = sim.Grid.SectCount - sim.Rec.LoEdgeByInterval[i] + 1;
        work += std::max(steps, 0.0) * std::max(active, 1.0) * DriftSectionStepSeconds;
    }
    return work;
}

// The threads of the drift phase and its window of working states.
struct DriftWindow {
    int Workers = 1;
    int32_t States = 1;
};

// A short drift phase runs on fewer threads, or on the calling one alone. The working states
// take at most WindowBytes beyond the first: a huge grid drifts on fewer threads. Those
// beyond one a worker, where finished drifts wait for their turn, take at most an eighth of
// the tables' memory, so that a large drift stays near the memory estimated for the run, and
// at most StatesPerWorker a worker: enough that the others run on while one worker waits
// for its core on a busy machine, instead of waiting for its time point to be committed.
DriftWindow SizeDriftWindow(const RunParameters& p, const Simulation& sim, int threads) {
    const int32_t count = p.IntervalCount + 1;
    constexpr double WindowBytes = 256.0 * 1024 * 1024;
    constexpr int32_t StatesPerWorker = 16;
    const double stateBytes = 6.0 * 8.0 * (static_cast<double>(sim.Grid.SectCount) + 1);
    const int32_t affordable = static_cast<int32_t>(std::clamp(WindowBytes / stateBytes, 1.0, 1e6));
    DriftWindow w;
    w.Workers =
        std::min(ThreadCount(ThreadsForWork(threads, DriftWorkSeconds(p, sim)), count), affordable);
    const double tablesBytes = SetupMemoryBytes(sim.Grid.SectCount, p.IntervalCount, p.TotalSteps);
    const auto spare = static_cast<int32_t>(
        std::clamp(tablesBytes / 8 / stateBytes, 0.0, (StatesPerWorker - 1.0) * w.Workers));
    w.States = w.Workers == 1 ? 1 : std::min({w.Workers + spare, count, affordable});
    return w;
}

// The drifts of the time points, run side by side in a window of working states and committed
// in time-point order.
//
// A worker takes no lock for a drift of its own: it waits only when the window is full, and
// then on a condition that a commit signals. A finished drift is committed by one thread at a
// time, whichever holds the turn: a worker that finds the turn taken leaves its finished drift
// to the holder, which looks once more for the next one after giving the turn up. The flags,
// the turn and the next time point are sequentially consistent, so that no finished drift is
// left behind between a holder's last look and a worker's attempt.
class DriftCommits {
  public:
    DriftCommits(ProgressSink& progress, const RunParameters& p, Simulation& sim, int32_t window)
        : Progress(progress), P(p), Sim(sim), Window(window), Count(p.IntervalCount + 1),
          Slots(static_cast<std::size_t>(window)), MaxActiveHi(sim.State.MaxActiveHi) {}

    // The drift of time point i, on a worker thread, once the window has room for it.
    void Run(int32_t i) {
        WaitForRoom(i);
        if (Stopped.load()) {
            return;
        }
        Slot& slot = Slots[static_cast<std::size_t>(i % Window)];
        try {
            // A working state is made by the first worker to drift in it, so that the
            // workers map and clear the window's pages side by side.
            if (slot.State.ConcPos.empty()) {
                slot.State.Allocate(Sim.Grid.SectCount);
            }
            slot.Outcome = RunDrift(Sim.Coefs, P, Sim.Grid, Sim.Rec, i, slot.State);
        } catch (...) {
            Stop(); // no later time point may wait for this one
            throw;
        }
        slot.Finished.store(true);
        CommitReady();
    }

    // After every drift: the first failure, or a Fault for a value that is not a number.
    EvolutionResult Result() const {
        if (!FaultText.empty()) {
            throw Fault(FaultText);
        }
        return Committed;
    }

  private:
    void WaitForRoom(int32_t i) {
        const auto room = [&] { return Stopped.load() || i < NextToCommit.load() + Window; };
        if (room()) {
            return;
        }
        std::unique_lock<std::mutex> hold(Lock);
        Waiting.fetch_add(1);
        CommittedMore.wait(hold, room);
        Waiting.fetch_sub(1);
    }

    void WakeWaiting() {
        if (Waiting.load() > 0) {
            const std::lock_guard<std::mutex> hold(Lock);
            CommittedMore.notify_all();
        }
    }

    void Stop() {
        Stopped.store(true);
        const std::lock_guard<std::mutex> hold(Lock);
        CommittedMore.notify_all();
    }

    bool NextFinished() const {
        const int32_t next = NextToCommit.load();
        return next < Count && !Stopped.load() &&
               Slots[static_cast<std::size_t>(next % Window)].Finished.load();
    }

    // Commits the finished drifts that are next in order, while this thread holds the turn.
    void CommitReady() {
        while (NextFinished() && !Committing.exchange(true)) {
            bool advanced = false;
            try {
                while (NextFinished()) {
                    CommitNext();
                    advanced = true;
                }
            } catch (...) { // a progress mark that ends the run
                Committing.store(false);
                Stop();
                throw;
            }
            Committing.store(false);
            if (advanced) {
                WakeWaiting();
            }
        }
    }

    void CommitNext() {
        const int32_t i = NextToCommit.load();
        Slot& slot = Slots[static_cast<std::size_t>(i % Window)];
        const DriftOutcome& outcome = slot.Outcome;
        if (i % P.IntervalsPerProgressMark == 0) {
            Progress.Digit(i);
        }
        MaxActiveHi = std::max(MaxActiveHi, outcome.MaxActiveHi);
        Sim.State.MaxActiveHi = MaxActiveHi;
        Sim.State.ActiveSectionSteps += outcome.ActiveSectionSteps;
        if (outcome.Failure != FailureReason::None) {
            Committed.Reason = outcome.Failure;
            Stopped.store(true);
        } else if (!outcome.FaultMessage.empty()) {
            FaultText = outcome.FaultMessage;
            Stopped.store(true);
        } else {
            // the range keeps the snapshot's
            RecordContents(slot.State, Sim.Grid, Sim.Rec, i);
        }
        slot.Finished.store(false);
        NextToCommit.store(i + 1);
    }

    // Each working state on cache lines of its own: the drifts write their scalars at every
    // step, and neighbours sharing a line would slow each other down.
    struct alignas(128) Slot {
        LiveState State;
        DriftOutcome Outcome;
        std::atomic<bool> Finished{false};
    };

    ProgressSink& Progress;
    const RunParameters& P;
    Simulation& Sim;
    const int32_t Window;
    const int32_t Count;
    std::vector<Slot> Slots;
    std::atomic<int32_t> NextToCommit{0};
    std::atomic<bool> Committing{false}; // a thread holds the turn to commit
    std::atomic<bool> Stopped{false}; // a failure or a fault has been committed, or a drift threw
    std::atomic<int> Waiting{0};      // workers waiting for room in the window
    std::mutex Lock;
    std::condition_variable CommittedMore;
    EvolutionResult Committed;
    std::string FaultText;
    int32_t MaxActiveHi;
};

} // namespace

EvolutionResult EvolveDrift(ProgressSink& progress, const RunParameters& p, Simulation& sim,
                            int threads) {
    return EvolveDrift(progress, p, sim, DriftThreading{.Threads = threads});
}

EvolutionResult EvolveDrift(ProgressSink& progress, const RunParameters& p, Simulation& sim,
                            const DriftThreading& threading) {
    // Each time point's drift starts from its own snapshot and reads only that time point's
    // records, so the drifts run side by side, each in a working state of its own. They are
    // committed in time-point order: the progress digits, the records, the counts and the
    // first failure are those of drifts made one after another, and no record after a failing
    // time point changes. A finished drift waits in its working state until the earlier ones
    // are committed, so that one slow drift does not hold up the workers; a window of working
    // states, up to sixteen per worker, bounds how far they run ahead.
    DriftWindow window = SizeDriftWindow(p, sim, threading.Threads);
    const int32_t count = p.IntervalCount + 1;
    if (threading.Forced) {
        window.Workers = ThreadCount(threading.Threads, count);
        window.States = std::max(window.States, window.Workers);
    }
    if (threading.Window > 0) {
        window.States = std::clamp(threading.Window, window.Workers, std::max(count, 1));
    }
    DriftCommits drifts(progress, p, sim, window.States);
    ParallelFor(window.Workers, 0, p.IntervalCount + 1, [&](int32_t i, int) { drifts.Run(i); });
    const EvolutionResult result = drifts.Result();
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
