// The ensemble file of a sweep: the NetCDF files of its cases (Q001.nc, written by runs with
// --netcdf) stacked along a leading "case" dimension, with the cases' names, statuses and
// their values of the plan's columns as variables.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quolantor::sweep {

inline constexpr const char* EnsembleFileName = "ensemble.nc";

struct EnsembleCase {
    std::string Name;
    std::filesystem::path NetcdfFile; // empty when the case has none
    std::string Status;
    std::string Detail;
    std::vector<std::string> Values; // one a plan column
};

// Series of a case's NetCDF file along its time points, as doubles; a fill value is NaN.
// Problem says what is wrong ("has no variable total_neutral", "cannot be opened: ...") and
// is empty when every series was read.
struct CaseSeries {
    std::string Problem;
    std::map<std::string, std::vector<double>> Values;
};
// Reads the 1-D variables `names` along the dimension "time", which must have `timePoints`.
CaseSeries ReadCaseSeries(const std::filesystem::path& file, const std::vector<std::string>& names,
                          std::size_t timePoints);

// Writes the ensemble through a temporary file renamed over the old one, CF-1.10 like a run's
// own file. A "case" coordinate holds the case names. An axis every case shares (the same
// times, diameters, ... as when the sweep changes no size or time setting) keeps its 1-D
// coordinate; an axis that differs is case_<name>(case, <name>), its dimension at the largest
// length over the cases and without a coordinate. Every other variable of the cases' files
// gets the case dimension first; what a case does not fill, or a case without a file, holds
// the variable's _FillValue. A column whose values are all numbers is a double variable, one
// of main/drift pairs two (value_<column>_main, value_<column>_drift), any other a string
// variable. Throws a Fault when no case has a file or a file cannot be read or written.
void WriteEnsemble(const std::filesystem::path& file, const std::vector<std::string>& columns,
                   const std::vector<EnsembleCase>& cases);

// WriteEnsemble lives in a module of its own with the NetCDF library (quolantor-ensemble.so
// beside the program), loaded only when a sweep collects its ensemble; a module that cannot
// be loaded is a Fault of one line.
using EnsembleWriter = decltype(&WriteEnsemble);
inline constexpr const char* EnsembleModuleName = "quolantor-ensemble.so";
inline constexpr const char* EnsembleModuleEntry = "QuolantorEnsembleWriter";
EnsembleWriter LoadEnsembleWriter();
// ReadCaseSeries from the same module, loaded when collect checks a sweep planned with --netcdf.
using CaseSeriesReader = decltype(&ReadCaseSeries);
inline constexpr const char* CaseSeriesReaderEntry = "QuolantorCaseSeriesReader";
CaseSeriesReader LoadCaseSeriesReader();

} // namespace quolantor::sweep
