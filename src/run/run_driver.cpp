/*
 * Prints the banner and returns 0, reading neither arguments nor input.
 */
#include "run/run_driver.h"
#include <ostream>
namespace quolantor {
int RunQuolantor(const std::vector<std::string>&, Console& con) {
    con.Out << "Quolantor KQ20060912 revised KQ20110315\n";
    return 0;
}
}
