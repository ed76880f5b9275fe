// The fitting library's part of the extension module quolantor._core.
#pragma once

#include <pybind11/pybind11.h>

namespace quolantor {

void BindFit(pybind11::module_& m);

} // namespace quolantor
