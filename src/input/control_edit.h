// Changing value texts of a control file: the file's bytes laid out line by line, so that a
// copy differs from it only in the value texts replaced (leading blanks, description, label,
// line ends, comments and every other line stay byte for byte).
#pragma once

#include "input/parameters.h"

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quolantor {

struct ControlLayout {
    std::vector<std::string> RawLines;                // split after each LF, line ends kept
    std::array<int, ControlLineTotal + 1> RawIndex{}; // value line n -> index in RawLines
    // The value lines as the reader takes them (without leading characters 0 to 32), 1..98.
    std::array<std::string, ControlLineTotal + 1> ValueLines;
    int ValueLineCount = 0; // up to the end marker, at most 98
};

// Lays out a control file's bytes by the reader's rule: a value line holds two characters or
// more after its leading characters 0 to 32 and does not begin with "="; the end marker ends
// the file. A UTF-8 byte-order mark at the start is no part of the first line's text.
ControlLayout LayOutControlLines(std::string_view bytes);

// The bytes with the value texts of some lines (1..ValueLineCount) replaced.
std::string ControlTextWith(const ControlLayout& layout, const std::map<int, std::string>& values);

// Why a text cannot stand as one value of its line (the reader takes the value up to the
// first blank, strips leading control characters and skips lines beginning with "="), or
// empty when it can.
std::string ValueTextProblem(const std::string& value);

} // namespace quolantor
