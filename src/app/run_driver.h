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
//
// endProcess, when given, is called with that status once a run's result files are written
// and its dialogue is over, while the run's tables still live: a process that ends there
// leaves them to the system, which takes back all of its memory at once, instead of giving
// each table back by itself just before.
int RunQuolantor(const RunOptions& options, Console& con, void (*endProcess)(int) = nullptr);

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
