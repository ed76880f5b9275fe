// The processes of one evolution step, each as the terms it adds to the balances, with their
// units: the cluster source, condensation growth, ion attachment and charging, recombination
// of the small ions, coagulation onto the background aerosol and deposition onto the
// collectors in the drift. The step applies them in its fixed order over the active sections.
//
// The per-section terms are templates on T, one section (double) or a vector of sections
// (lanes.h), so that every build computes each section with the same operations in the same
// order. Both polarities of the small ions and of the charged particles go through one function
// each, with the roles of "same" and "opposite" sign swapped.
#pragma once

#include "simulation/lanes.h"

#include <cstdint>

namespace quolantor {

// The lowest value a checked quantity may take (cm^-3, or cm^-3 s^-1 for a lowered source).
inline constexpr double StepTolerance = -1000.0;

// Source: the rates (cm^-3 s^-1) at which new clusters of each charge state enter section 1,
// the source members of the phase times the pulse profile (0..1) of this step.
struct ClusterSources {
    double Pos = 0, Neg = 0, Neu = 0; // cm^-3 s^-1
};
QUOLANTOR_LANE_INLINE ClusterSources PulsedSources(const ClusterSources& members, double pulse) {
    return {members.Pos * pulse, members.Neg * pulse, members.Neu * pulse};
}

// Condensation growth: the outflow (cm^-3 s^-1) of a section into the next one in one step,
// its growth (sections/s) times its content (cm^-3), before the cap that keeps it within the
// content.
template <typename T> QUOLANTOR_LANE_INLINE T GrowthOutflow(T growth, T conc) {
    return growth * conc;
}
// Its sign flag is set where the outflow would carry more than the content (or the flag is
// spurious, see SignFlags).
template <typename T> QUOLANTOR_LANE_INLINE auto OutflowOverContent(T out, T conc, double dt) {
    return SignOf(conc - out * dt);
}
// Caps the outflows of sections lo..hi that would carry more than their content in this step.
QUOLANTOR_LANE_INLINE void CapOutflows(const double* conc, double* flux, int32_t lo, int32_t hi,
                                       double dt) {
    for (int32_t j = lo; j <= hi; ++j) {
        if (flux[j] * dt > conc[j]) {
            flux[j] = conc[j] / dt;
        }
    }
}

// Ion attachment: the rate (1/s) at which the small ions of one polarity attach to the
// particles of a section, to the neutral ones (content `neu`) and to those of the opposite
// charge (content `opposite`), with attachment coefficients in cm^3/s.
template <typename T>
QUOLANTOR_LANE_INLINE T IonAttachmentRate(T attachNeutral, T neu, T attachOpposite, T opposite) {
    return attachNeutral * neu + attachOpposite * opposite;
}

// Charging: the particles (cm^-3 s^-1) that small ions of concentration `ion` (cm^-3) charge
// or neutralise, of a section holding `target` (cm^-3), with the attachment coefficient in
// cm^3/s.
template <typename T> QUOLANTOR_LANE_INLINE T ChargingFlux(T attach, double ion, T target) {
    return attach * ion * target;
}
// The rate (1/s) at which small ions of concentration `ion` attach to one particle.
template <typename T> QUOLANTOR_LANE_INLINE T ChargingRate(T attach, double ion) {
    return attach * ion;
}

// Recombination of the small ions (cm^-3 s^-1), with its coefficient in cm^3/s.
QUOLANTOR_LANE_INLINE double Recombination(double coef, double ionPos, double ionNeg) {
    return coef * ionPos * ionNeg;
}

// Coagulation onto the background aerosol: the background takes up the particles of a
// section at the rate `sink` (1/s) and with them their net charge (elementary charges
// cm^-3 s^-1).
template <typename T> QUOLANTOR_LANE_INLINE T ChargeTakenUp(T pos, T neg, T sink) {
    return (pos - neg) * sink;
}
// The background's net charge rate (elementary charges cm^-3 s^-1): the small ions it takes up
// at the rates sinkPos and sinkNeg (1/s), and the charge of the particles it takes up.
QUOLANTOR_LANE_INLINE double BackgroundChargeRate(double sinkPos, double ionPos, double sinkNeg,
                                                  double ionNeg, double particleCharge) {
    return sinkPos * ionPos - sinkNeg * ionNeg + particleCharge;
}

// The one update of a section of any charge state: its content `conc` before the update
// receives `inflow` from the section below, loses its outflow `out`, gains `gain`
// (cm^-3 s^-1) and loses at the rate `loss` (1/s).
template <typename T>
QUOLANTOR_LANE_INLINE T Advanced(T conc, T inflow, T out, T gain, T loss, double dt) {
    return conc + dt * (inflow - out + gain - loss * conc);
}

// The loss rate (1/s) of a particle: a process of its own (charging or neutralisation), the
// coagulation sink onto the background and, in the drift, the deposition onto the collectors.
template <typename T> QUOLANTOR_LANE_INLINE T ParticleLossRate(T own, T sink, T deposition) {
    return own + sink + deposition;
}

// The main evolution deposits no particles: its loss rate is own + sink + 0. Adding the zero
// changes only a sum of -0 into +0, and that sum is -0 only where the sink is -0, so the rate
// takes the sink once per section with that zero added (NoDepositionSink) and then adds it
// alone, with the same bits: (own + sink) + 0 == own + (sink + 0) for every own and sink.
struct NoDeposition {};
template <typename T> QUOLANTOR_LANE_INLINE T NoDepositionSink(T sink) {
    return sink + T{};
}
template <typename T>
QUOLANTOR_LANE_INLINE T ParticleLossRate(T own, T noDepositionSink, NoDeposition) {
    return own + noDepositionSink;
}

// The charged particles of one sign in one section: charged from the neutral ones (`neu`) by
// the ions of the same sign, neutralised by those of the opposite sign.
template <typename T, typename Deposition>
QUOLANTOR_LANE_INLINE T ChargedAdvanced(T conc, T inflow, T out, T attachSameToNeutral,
                                        double ionSame, T neu, T attachOppositeToCharged,
                                        double ionOpposite, T sink, Deposition deposition,
                                        double dt) {
    return Advanced(
        conc, inflow, out, ChargingFlux(attachSameToNeutral, ionSame, neu),
        ParticleLossRate(ChargingRate(attachOppositeToCharged, ionOpposite), sink, deposition), dt);
}

// The neutral particles of one section: they gain the charged ones that ions of opposite sign
// neutralise (with the charged contents after their update) and lose those that ions charge.
template <typename T, typename Deposition>
QUOLANTOR_LANE_INLINE T NeutralAdvanced(T neu, T inflow, T out, T attachPosToNeutral,
                                        T attachNegToNeutral, T attachPosToNegative,
                                        T attachNegToPositive, double ionPos, double ionNeg,
                                        T newPos, T newNeg, T sink, Deposition deposition,
                                        double dt) {
    return Advanced(neu, inflow, out,
                    ChargingFlux(attachPosToNegative, ionPos, newNeg) +
                        ChargingFlux(attachNegToPositive, ionNeg, newPos),
                    ParticleLossRate(ChargingRate(attachPosToNeutral, ionPos) +
                                         ChargingRate(attachNegToNeutral, ionNeg),
                                     sink, deposition),
                    dt);
}

// The small ions of one polarity over one step: ionized at `ionRate`, spent by the cluster
// source of their sign, lost by recombination and at the rate `sink` (1/s). A balance that
// would go below zero empties the ions and lowers the source to what they can supply.
struct SmallIonUpdate {
    double Conc = 0;   // cm^-3, after the step
    double Rate = 0;   // cm^-3 s^-1
    double Source = 0; // cm^-3 s^-1, the source rate, lowered where the ions could not supply it
    bool SourceBelowTolerance = false; // the lowered source fell below StepTolerance
};
QUOLANTOR_LANE_INLINE SmallIonUpdate SmallIonsAdvanced(double ion, double ionRate, double source,
                                                       double recombination, double sink,
                                                       double dt) {
    SmallIonUpdate u;
    u.Source = source;
    u.Rate = ionRate - source - recombination - sink * ion;
    if (ion + u.Rate * dt < 0) {
        u.Rate = -ion / dt;
        u.Source = ionRate - u.Rate - recombination - sink * ion;
        if (u.Source < StepTolerance) {
            u.SourceBelowTolerance = true;
            return u;
        }
    }
    u.Conc = ion + u.Rate * dt;
    return u;
}

// The total loss rate (1/s) of one polarity's small ions: onto the background aerosol, onto
// the collectors in the drift and by attachment to the particles.
QUOLANTOR_LANE_INLINE double SmallIonSink(double background, double deposition, double attachment) {
    return background + deposition + attachment;
}

} // namespace quolantor
