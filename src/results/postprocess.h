// Statistics, size fractions and the fixed-grid spectrum derived from the records.
#pragma once

#include "core/state.h"
#include "run/parameters.h"

namespace quolantor {

struct ResultSeries; // defined below by the post-processing

} // namespace quolantor
