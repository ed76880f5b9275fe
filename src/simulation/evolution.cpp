#include "simulation/evolution.h"

#include "simulation/growth_columns.h"

#include "physics/background_aerosol.h"
#include "physics/deposition.h"
#include "physics/mobility.h"
#include "simulation/parallel.h"
#include "simulation/run_growth.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <ostream>

namespace quolantor {

namespace {

constexpr double Tolerance = -1000.0; // cm^-3, the lowest value a checked quantity may take
constexpr double EdgeSpeed = 1.1;     // the upper edge runs ahead of growth, the lower lags

int32_t Trunc(double x) {
    return static_cast<int32_t>(x);
}

// One charge state's particles through one step over the sections lo..hi: each section
// receives the outflow of the one below and loses its own, gains and loses by the charge
// state's terms gain(j) and loss(j) (1/s), all with the contents from before this update.
// The lowest section receives `source` in section 1, otherwise the outflow of the top section,
// which comes back at the bottom of the range. flux[lo - 1..hi] keeps the step's outflows.
// Returns whether some section went below the tolerance.
//
// The loops run without leaving early, so that they vectorise; the caller reports the failure
// after the pass. The outflows are first taken whole, and only in the rare step where some
// would exceed its section's content are those capped to the content.
template <typename Gain, typename Loss>
[[gnu::always_inline]] inline bool
AdvanceChargeState(double* __restrict conc, const float* __restrict growth, double* __restrict flux,
                   int32_t lo, int32_t hi, double dt, double source, Gain gain, Loss loss) {
    // Flags as 64-bit integers, the width of the doubles, so that the flag loops vectorise.
    int64_t capped = 0;
    for (int32_t j = lo; j <= hi; ++j) {
        const double f = growth[j] * conc[j];
        flux[j] = f;
        capped |= static_cast<int64_t>(f * dt > conc[j]);
    }
    if (capped) {
        for (int32_t j = lo; j <= hi; ++j) {
            if (flux[j] * dt > conc[j]) {
                flux[j] = conc[j] / dt;
            }
        }
    }
    flux[lo - 1] = lo == 1 ? source : flux[hi];
    int64_t low = 0;
    for (int32_t j = lo; j <= hi; ++j) {
        const double c = conc[j] + dt * (flux[j - 1] - flux[j] + gain(j) - loss(j) * conc[j]);
        conc[j] = c;
        low |= static_cast<int64_t>(c < Tolerance);
    }
    return low != 0;
}

template <bool Drift>
FailureReason Step(LiveState& st, const CoefficientTables& c, const RunParameters& p,
                   const SectionGrid& grid, int32_t k) {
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
    const double coulomb = st.BgChargeRatio * c.CoulombLen * st.BgNetCharge;
    st.BgSinkPos = c.AttachPerNmPos * (st.BgSinkDiamConc - coulomb);
    st.BgSinkNeg = c.AttachPerNmNeg * (st.BgSinkDiamConc + coulomb);

    // The sums of steps 6, 8 and 9 all read the sections before any of them changes.
    double* concPos = st.ConcPos.data();
    double* concNeg = st.ConcNeg.data();
    double* concNeu = st.ConcNeu.data();
    const double* attPosNeu = c.AttachPosNeutral.data();
    const double* attNegNeu = c.AttachNegNeutral.data();
    const double* attPosOpp = c.AttachPosOpposite.data();
    const double* attNegOpp = c.AttachNegOpposite.data();
    double chargeSum = 0;
    double posAttachSum = 0;
    double negAttachSum = 0;
    for (int32_t j = lo; j <= hi; ++j) {
        chargeSum += (concPos[j] - concNeg[j]) * coagSink[j];
        posAttachSum += attPosNeu[j] * concNeu[j] + attPosOpp[j] * concNeg[j];
        negAttachSum += attNegNeu[j] * concNeu[j] + attNegOpp[j] * concPos[j];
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

    // 10-12. Particles of each charge state. Each section's outflow is taken from its content
    // before its own update, so that section j + 1 receives what section j held. The neutral
    // particles come last: they gain the charged ones that the ions of opposite sign
    // neutralise, with the charged contents of this step.
    if (lo <= hi) {
        const auto depositionAt = [deposition](int32_t j) { return Drift ? deposition[j] : 0.0f; };
        // 10. Positive particles
        const bool lowPos = AdvanceChargeState(
            concPos, growthCharged, st.FluxPos.data(), lo, hi, dt, st.SourceRatePos,
            [=](int32_t j) { return attPosNeu[j] * ionPos * concNeu[j]; },
            [=](int32_t j) { return attNegOpp[j] * ionNeg + coagSink[j] + depositionAt(j); });
        if (lowPos) {
            return Drift ? FailureReason::PosParticlesDrift : FailureReason::PosParticlesMain;
        }
        // 11. Negative particles
        const bool lowNeg = AdvanceChargeState(
            concNeg, growthCharged, st.FluxNeg.data(), lo, hi, dt, st.SourceRateNeg,
            [=](int32_t j) { return attNegNeu[j] * ionNeg * concNeu[j]; },
            [=](int32_t j) { return attPosOpp[j] * ionPos + coagSink[j] + depositionAt(j); });
        if (lowNeg) {
            return Drift ? FailureReason::NegParticlesDrift : FailureReason::NegParticlesMain;
        }
        // 12. Neutral particles
        const bool lowNeu = AdvanceChargeState(
            concNeu, growthNeutral, st.GrowthFlux.data(), lo, hi, dt, st.SourceRateNeu,
            [=](int32_t j) {
                return attPosOpp[j] * ionPos * concNeg[j] + attNegOpp[j] * ionNeg * concPos[j];
            },
            [=](int32_t j) {
                return attPosNeu[j] * ionPos + attNegNeu[j] * ionNeg + coagSink[j] +
                       depositionAt(j);
            });
        if (lowNeu) {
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

// The step in two builds, chosen when the program loads by what the processor offers: AVX2,
// and the baseline x86-64 for any other machine. Both give the same bits, since no build
// contracts multiplies and adds into fused operations.
// Flattening inlines the step into each build; clang does not combine it with target_clones,
// and there the clones call one shared step.
#if defined(__x86_64__) && defined(__clang__)
#define QUOLANTOR_STEP_BUILDS __attribute__((target_clones("avx2", "default")))
#elif defined(__x86_64__)
#define QUOLANTOR_STEP_BUILDS __attribute__((target_clones("avx2", "default"), flatten))
#else
#define QUOLANTOR_STEP_BUILDS
#endif

QUOLANTOR_STEP_BUILDS FailureReason MainStep(LiveState& st, const CoefficientTables& c,
                                             const RunParameters& p, const SectionGrid& grid,
                                             int32_t k) {
    return Step<false>(st, c, p, grid, k);
}

QUOLANTOR_STEP_BUILDS FailureReason DriftStep(LiveState& st, const CoefficientTables& c,
                                              const RunParameters& p, const SectionGrid& grid,
                                              int32_t k) {
    return Step<true>(st, c, p, grid, k);
}

std::string DescribeFault(const std::string& quantity, const std::string& where) {
    return "Arithmetic fault: " + quantity + " is not a finite number " + where;
}

} // namespace

FailureReason EvolutionStep(LiveState& state, const CoefficientTables& coefs,
                            const RunParameters& p, const SectionGrid& grid, int32_t k,
                            EvolutionPhase phase) {
    return phase == EvolutionPhase::Main ? MainStep(state, coefs, p, grid, k)
                                         : DriftStep(state, coefs, p, grid, k);
}

FailureReason PreStartStep(LiveState& st, const CoefficientTables& c, const RunParameters& p) {
    const double dt = p.StepSeconds;
    const BackgroundAerosolTerms bg = BackgroundAerosol(c.BgDiamProfile[0], c.BgConcProfile[0]);
    st.BgSinkDiamConc = bg.SinkDiamConc;
    st.BgChargeRatio = bg.ChargeRatio;
    const double coulomb = st.BgChargeRatio * c.CoulombLen * st.BgNetCharge;
    st.BgSinkPos = c.AttachPerNmPos * (st.BgSinkDiamConc - coulomb);
    st.BgSinkNeg = c.AttachPerNmNeg * (st.BgSinkDiamConc + coulomb);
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
void RecordContents(const LiveState& state, const SectionGrid& grid, Records& rec, int32_t i) {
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

std::string FindNonFiniteValue(const LiveState& state, const SectionGrid& grid) {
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
        // The deposition of a section differs between intervals by the wind alone.
        std::vector<double> mobility(static_cast<std::size_t>(g.SectCount) + 1);
        for (int32_t j = 1; j <= g.SectCount; ++j) {
            const double d = j * g.SectWidth + p.DiamMin;
            mobility[static_cast<std::size_t>(j)] =
                AirParticleMobility(RunAir(p), {d, p.GrowthDensity, 0});
        }
        ParallelFor(threads, 1, p.IntervalCount + 1, [&](int32_t i, int) {
            const double t = (i + 0.5) / p.IntervalCount;
            FillGrowthColumn(p, table, g, factors, t, true, c.GrowthChargedTab.Column(i),
                             c.GrowthNeutralTab.Column(i));
            float* deposition = c.ParticleDepositionTab.Column(i);
            const CollectorFlow flow{p.CylinderDiam, p.CylinderDensity, c.WindProfile[i]};
            for (int32_t j = 1; j <= g.SectCount; ++j) {
                deposition[j] = static_cast<float>(ParticleDepositionOfMobility(
                    mobility[static_cast<std::size_t>(j)], flow, RunAir(p)));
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
    // states, a few per worker, bounds how far they run ahead.
    const int32_t count = p.IntervalCount + 1;
    const int workers = ThreadCount(threads, count);
    constexpr double WindowBytes = 256.0 * 1024 * 1024; // the most the working states take
    const double stateBytes = 6.0 * 8.0 * (static_cast<double>(sim.Grid.SectCount) + 1);
    const int32_t window = workers == 1 ? 1
                                        : std::clamp(static_cast<int32_t>(WindowBytes / stateBytes),
                                                     workers, std::min(4 * workers, count));
    std::vector<LiveState> slots(static_cast<std::size_t>(window));
    for (LiveState& slot : slots) {
        slot.Allocate(sim.Grid.SectCount);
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
                RecordContents(slots[slot], sim.Grid, sim.Rec, i);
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
            outcome = RunDrift(sim.Coefs, p, sim.Grid, sim.Rec, i, slots[slot]);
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
