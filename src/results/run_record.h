// What the derived result files (NetCDF, workbook) tell about the run that made them, beyond
// the parameters and the records: the program, the command line and the control file as read.
#pragma once

#include "input/parameters.h"

#include <array>
#include <string>
#include <string_view>

namespace quolantor {

struct RunRecord {
    std::string ProgramVersion;  // "Quolantor 1.1.0 (KQ20060912 revised KQ20110315)"
    std::string CommandLine;     // the whole command line
    std::string ControlFileName; // as given or defaulted
    std::string ControlFileText; // the whole control file, byte for byte
};

// The description of a value line: the words between the value and the label.
std::string ValueLineDescription(const std::string& valueLine, const std::string& value,
                                 const std::string& label);

// The text as UTF-8, as the workbook's XML and NetCDF's texts must be: valid UTF-8 stays as it
// is, and every byte outside a valid sequence (a control file saved in Latin-1, "\xB0C") is
// read as the Latin-1 character it stands for.
std::string AsUtf8(std::string_view text);

// "Q007.nc", "Q007.xlsx": the derived files beside the result files.
std::string DerivedFileName(std::string_view fileNumber, std::string_view extension);

} // namespace quolantor
