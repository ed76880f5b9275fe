// The run sequence: banner, control file, dialogue, setup, evolution, result files.
#pragma once

#include "run/console.h"

#include <string>
#include <vector>

namespace quolantor {

// args are the command-line arguments after the program name. Returns the exit status:
// 0 when the results are written, 1 for every run that ends without them.
int RunQuolantor(const std::vector<std::string>& args, Console& con);

} // namespace quolantor
