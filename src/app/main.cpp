#include "app/run_driver.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    quolantor::Console con{std::cin, std::cout, std::cerr};
    return quolantor::RunQuolantor(args, con);
}
