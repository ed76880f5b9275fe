// Measured size spectra as the instruments' processing writes them: dN/dlog10(Dp) on the
// instrument's diameter bins at its time points, for ions of either polarity and for particles.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quolantor::measured {

// A file, an option or a value the comparison cannot use. The message is one line that names
// the file, the line or variable and what is wrong; the program prints it as it is.
class MeasurementError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What an instrument counts. Ion spectrometers give both polarities of ions (charged clusters
// and particles with the small ions); particle modes and DMPS/SMPS systems give particles of
// every charge state (a particle counter counts them whatever their charge).
enum class Quantity { PosIons, NegIons, PosParticles, NegParticles, Particles };

inline constexpr Quantity AllQuantities[] = {Quantity::PosIons, Quantity::NegIons,
                                             Quantity::PosParticles, Quantity::NegParticles,
                                             Quantity::Particles};

// "pos_ions", "neg_ions", "pos_particles", "neg_particles", "particles".
std::string_view QuantityName(Quantity q);
// The quantity of that name, or nothing.
std::optional<Quantity> QuantityFromName(std::string_view name);

// Diameter bins of an instrument, in nm; bin i spans Lo[i]..Hi[i] around Centre[i].
struct DiameterBins {
    std::vector<double> Centre; // nm
    std::vector<double> Lo;     // nm
    std::vector<double> Hi;     // nm
    std::size_t Count() const { return Centre.size(); }
};

// One measured quantity: dN/dlog10(Dp) in cm^-3, time-major (Values[t * bins + i]); NaN marks
// a missing cell.
struct MeasuredSpectrum {
    Quantity What = Quantity::Particles;
    std::string SourceName; // the variable or column it was read from
    std::vector<double> Values;
};

// The time axis of a measurement, in seconds. A calendar axis counts from 1970-01-01 00:00
// UTC; any other axis (hours from the event start, days of an unnamed year) has no date.
struct TimeAxis {
    std::vector<double> Seconds;
    bool Calendar = false;
};

struct Measurement {
    std::string File;
    TimeAxis Time;
    DiameterBins Bins;
    std::vector<MeasuredSpectrum> Spectra;
    int DroppedRows = 0; // rows left out for a quality flag other than 0
};

// Bin edges for centres without bounds: the geometric midpoints between neighbouring centres,
// the outer edges mirrored in log10 (the first bin as wide in log10 as its upper half doubled).
// The centres must be positive and rising.
DiameterBins BinsFromCentres(const std::vector<double>& centresNm);

} // namespace quolantor::measured
