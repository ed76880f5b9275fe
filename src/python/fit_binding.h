// The fitting library's part of the extension module quolantor._core.
#pragma once

#include "measured/readers.h"

#include <pybind11/pybind11.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quolantor {

void BindFit(pybind11::module_& m);

// The reading options of a measurement from the Python functions' arguments (variables as
// {name in the file: quantity}); a mistake is a ValueError naming the option.
measured::ReadOptions ReadOptionsOfArguments(const std::string& layout,
                                             const std::vector<std::string>& quantities,
                                             const std::map<std::string, std::string>& variables,
                                             std::optional<int> year, bool flagColumn);

} // namespace quolantor
