// Where a control file of one value line too few or too many goes out of step with the table
// of control lines. Each value line's label and description are compared with the default
// labels and descriptions of the table; the one gap (a row no line fits) or the one stray line
// (a line that fits no row) that puts the most lines beside their rows is where the file went
// out of step.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quolantor {

// A value line of the file as the reader takes it, and the file line it stands on (from 1).
struct FileValueLine {
    std::string_view Text;
    int FileLine = 0;
};

// For 97 value lines, "FILE:L: a line between file lines K and L looks missing: line N '...'
// is expected ..."; for 99, "FILE:L: line L of the file looks inserted ...". Empty for other
// counts, and when the lines do not fit the table well enough to tell (labels and descriptions
// of the user's own).
std::string OutOfStepDiagnostic(const std::string& fileName,
                                const std::vector<FileValueLine>& lines);

} // namespace quolantor
