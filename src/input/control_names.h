// The names by which tools and scripts name a control line: "L14", a parameter key
// ("source_positive") or the label the control file gives the line ("J+").
#pragma once

#include "input/parameters.h"

#include <string>
#include <string_view>

namespace quolantor {

struct ControlName {
    int Line = 0;        // 1..98, or 0 when the name names no single line
    std::string Problem; // why not, as words to follow the name
};

// The line a name stands for: "L<n>" for n in 1..98, a key of the parameter table, else the
// label of one line. A T-file column line carries the label of the quantity it places ("J+"
// of line 62 as of the source on line 14): such a label names the quantity's own line.
ControlName ResolveControlName(const ControlText& text, std::string_view name);

} // namespace quolantor
