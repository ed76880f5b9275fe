#include "app/cli.h"
#include "app/run_driver.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const quolantor::ParsedCommandLine command =
        quolantor::ParseCommandLine(args, std::cout, std::cerr);
    if (command.ExitStatus) {
        return *command.ExitStatus;
    }
    quolantor::Console con{std::cin, std::cout, std::cerr};
    return quolantor::RunQuolantor(command.Options, con);
}
