// Readers of measured size spectra in the three layouts the stations' processing writes: a
// NetCDF file, a text matrix and the DMPS/ion-spectrometer "sum file".
#pragma once

#include "measured/measurement.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quolantor::measured {

enum class Layout { Auto, Netcdf, Matrix, Sum };

struct ReadOptions {
    Layout FileLayout = Layout::Auto; // Auto: .nc (or a NetCDF signature), .sum, else matrix
    // The quantities wanted from a NetCDF file (none: every one it holds); the one quantity a
    // text matrix or sum file holds (none: particles).
    std::vector<Quantity> Quantities;
    // Data variables of other names, as (name in the file, quantity).
    std::vector<std::pair<std::string, Quantity>> VariableNames;
    std::optional<int> Year; // the year of a sum file's days of the year
    bool FlagColumn = false; // a sum file's last column holds quality flags
};

// The options as a command line or the Python module gives them: the layout by name (empty:
// by the file's name), quantities by name, "FILE_NAME=QUANTITY" variable names, the year of a
// sum file and its flag column. Throws MeasurementError naming the option and what is wrong.
ReadOptions ReadOptionsOf(const std::string& layout, const std::vector<std::string>& quantities,
                          const std::vector<std::string>& variables, std::optional<int> year,
                          bool flagColumn);

// The layout Auto stands for with this file.
Layout DetectLayout(const std::string& path);

// Reads the measurement; throws MeasurementError naming the file, the line or variable and
// what is wrong.
Measurement ReadMeasurement(const std::string& path, const ReadOptions& options);

Measurement ReadNetcdfMeasurement(const std::string& path, const ReadOptions& options);
Measurement ReadMatrixMeasurement(const std::string& path, const ReadOptions& options);
Measurement ReadSumMeasurement(const std::string& path, const ReadOptions& options);

} // namespace quolantor::measured
