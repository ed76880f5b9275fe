// The arrays of a comparison's picture, handed to the drawing script as a small NetCDF file.
#pragma once

#include "measured/measurement.h"
#include "measured/metrics.h"

#include <string>

namespace quolantor::measured {

// Writes the measured and model spectra, the class concentrations, the bins, the times and the
// titles; throws MeasurementError when the file cannot be written.
void WritePlotData(const std::string& path, const Comparison& c, const Measurement& m,
                   const std::vector<SizeClass>& classes, const std::string& runName);

} // namespace quolantor::measured
