// The thread-pool sweep of quolantor.sweep: its part of the extension module quolantor._core.
#pragma once

#include <pybind11/pybind11.h>

namespace quolantor {

void BindSweep(pybind11::module_& m);

} // namespace quolantor
