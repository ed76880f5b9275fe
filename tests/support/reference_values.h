// Conditions and tolerance of the models' reference values.
#pragma once

#include <cmath>

namespace quolantor::test {

constexpr double T20 = 293.15;    // K, the reference temperature
constexpr double P1atm = 1013.25; // mbar, the reference pressure

// Half a unit in the sixth significant digit of a reference value given to 6 digits.
inline double SixDigits(double expected) {
    return 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(expected))) - 5) * (1 + 1e-9);
}

} // namespace quolantor::test
