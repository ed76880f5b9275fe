// The model as an instrument sees it: the run's size distribution put on the measurement's
// diameter bins and read at the measurement's times.
#pragma once

#include "measured/measurement.h"
#include "measured/model_run.h"

#include <string>
#include <vector>

namespace quolantor::measured {

// The number (cm^-3) that falls into each bin when each source section's content is spread
// uniformly in log10(Dp) over its bounds (uniformly in Dp for a section reaching down to 0).
// content[k] is the number in the section srcLo[k]..srcHi[k] (nm). Number is conserved: every
// part of a section inside some bin is counted once in that bin.
std::vector<double> RegridNumber(const std::vector<double>& srcLo, const std::vector<double>& srcHi,
                                 const double* content, const DiameterBins& bins);

// The small ions of one polarity spread over diameter as the P file spreads them: shares of a
// log-normal of the ions' diameter and geometric standard deviation on the fixed grid of 20
// fractions from 0.5 to 10 nm, each share then spread uniformly in log10(Dp) over its
// fraction. Returns the number (cm^-3) in each bin.
std::vector<double> SmallIonNumber(double ions, double ionDiamNm, double sigma,
                                   const DiameterBins& bins);

// dN/dlog10(Dp) (cm^-3) of the quantity on the bins at recorded time point j: particles of
// every charge state for particles, pos_particles and neg_particles; the charged particles of
// one polarity and that polarity's small ions for pos_ions and neg_ions.
std::vector<double> ModelOnBins(const ModelRun& run, Quantity q, std::size_t j,
                                const DiameterBins& bins);

// The model at the measurement's times (seconds on the measurement's axis) and bins, with the
// model's time 0 at eventStartSeconds on that axis: linear in time between recorded points,
// NaN outside the simulated interval. Time-major like MeasuredSpectrum::Values.
std::vector<double> ModelView(const ModelRun& run, Quantity q, const std::vector<double>& times,
                              double eventStartSeconds, const DiameterBins& bins);

// The model's time (s from its start) of a measured time, or NaN outside the simulated
// interval; a time within a millisecond of either end counts as that end.
double ModelTime(const ModelRun& run, double measuredSeconds, double eventStartSeconds);

// The width of a bin in decades of diameter.
double DecadeWidth(double loNm, double hiNm);

// The model's time 0 on the measurement's time axis, in seconds: an ISO date and time, or
// hours after the measurement's first time; empty text is its first time. Throws
// MeasurementError for a text that is neither, or a date on an axis without dates.
double EventStartSeconds(const std::string& text, const Measurement& m);

} // namespace quolantor::measured
