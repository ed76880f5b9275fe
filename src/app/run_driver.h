// The run sequence: banner, control file, dialogue, setup, evolution, result files.
#pragma once

#include "app/console.h"
#include "app/run_options.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quolantor {

// One run as the options ask (all left at their defaults: the interactive dialogue). Returns
// the exit status: 0 when the results are written (or, with CheckOnly, when the run would
// start), 1 for every run that ends without them.
int RunQuolantor(const RunOptions& options, Console& con);

// The control file named by the command line, made absolute against startDir: the default
// "quolantorcontrol.txt" in startDir without arguments. Accepts "/" and "\" as separators.
// Stops the run when the argument cannot name a file (empty, or ending in a separator).
std::filesystem::path ChooseControlFile(Console& con, const std::vector<std::string>& args,
                                        const std::filesystem::path& startDir);

// The number prompt: asks until an integer 1..999 is answered and returns it. Blank lines keep
// it waiting; the rest of the answer line after the number is ignored. A first word that is not
// an integer, or an input that ends, is a fault.
int AskOutputNumber(Console& con);

} // namespace quolantor
