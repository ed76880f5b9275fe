/*
 * Resolves a name in three steps, the L form, then the parameter key, then the file's own labels,
 * and the first step that recognises it settles the answer.
 */
#include "input/control_names.h"

#include "input/parameter_table.h"

#include <algorithm>
#include <vector>

namespace quolantor {

ControlName ResolveControlName(const ControlText& text, std::string_view name) {
    // At most two digits keep std::stoi in range: L07 gives 7, while L0 and L99 are refused
    // without trying keys or labels.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'L' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const int n = std::stoi(std::string(name.substr(1)));
        if (n >= 1 && n <= ControlLineTotal) {
            return {n, {}};
        }
        return {0, "names no control line (L1 to L98)"};
    }
    if (const std::optional<int> line = FindParameterLine(name)) {
        return {*line, {}};
    }
    std::vector<int> matches;
    for (int n = 1; n <= ControlLineTotal; ++n) {
        if (text.Labels[static_cast<std::size_t>(n)] == name) {
            matches.push_back(n);
        }
    }
    // Only a shared label is thinned out, so a label that a single column line carries still finds
    // that line.
    if (matches.size() > 1) {
        std::erase_if(matches, [](int n) { return !ParameterOfLine(n).ColumnUnit.empty(); });
    }
    if (matches.size() == 1) {
        return {matches.front(), {}};
    }
    // Matches ascend, so the two lowest lines are suggested.
    if (matches.size() > 1) {
        return {0, "is the label of several control lines: use L" + std::to_string(matches[0]) +
                       " or L" + std::to_string(matches[1])};
    }
    return {0, "is no parameter key (quolantor --parameters), no label of the control file and "
               "no line L1 to L98"};
}

} // namespace quolantor
