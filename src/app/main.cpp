#include "app/cli.h"
#include "app/run_driver.h"
#include "app/writers_program.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The end of a run that wrote its files: the streams are flushed and the process ends with its
// status at once, the run's memory left to the system as a whole.
[[noreturn]] void EndProcess(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::exit(status);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const quolantor::ParsedCommandLine command =
        quolantor::ParseCommandLine(args, std::cout, std::cerr);
    if (command.ExitStatus) {
        return *command.ExitStatus;
    }
#ifdef QUOLANTOR_WRITERS_PROGRAM
    if (command.Options.Netcdf || command.Options.Xlsx) {
        return quolantor::RunWritersProgram(QUOLANTOR_WRITERS_PROGRAM, argv,
                                            command.Options.Netcdf ? "--netcdf" : "--xlsx",
                                            std::cerr);
    }
#endif
    quolantor::Console con{std::cin, std::cout, std::cerr};
    return quolantor::RunQuolantor(command.Options, con, EndProcess);
}
