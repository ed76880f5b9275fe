// The program as most runs start it carries its own C++ library, so that a start loads and
// relocates no libstdc++. The writer modules are C++ that shares the system's libstdc++ with the
// program loading them (its exceptions, its threads): a run that asks for one (--netcdf,
// --xlsx) is handed to the program's twin that links libstdc++ as they do, kept where the
// modules are.
#pragma once

#include <ostream>
#include <string>

namespace quolantor {

// Replaces this process with the program `name`, looked for where the modules are, with the
// same arguments (argv as main received it). Returns only when it cannot: the exit status,
// after one line on err that names the option that asked for it and why.
int RunWritersProgram(const char* name, char** argv, const std::string& option, std::ostream& err);

} // namespace quolantor
