// Values the model computes with but that no atmosphere near the ground has, and the slips that
// most often make them: a temperature in kelvins, a pressure in pascals, exchanged ends of the
// output size range, a mobility in m2/(V s), a growth rate in another unit. Such a run goes on;
// a warning names the line and the likely slip. The same reasoning explains a mobility that is
// refused because no particle has it in the air given.
#pragma once

#include "input/model_inputs.h"
#include "input/parameters.h"

#include <string>
#include <vector>

namespace quolantor {

// What the atmosphere near the ground holds, for the warnings.
inline constexpr double HighestAirTempC = 60;          // C, hotter than any air near the ground
inline constexpr double LowestAirPressureMbar = 100;   // mbar, above the tropopause's
inline constexpr double HighestAirPressureMbar = 1100; // mbar, deeper than the Dead Sea's air
inline constexpr double LowestIonMobility = 0.3;       // cm2/(V s), aged small ions
inline constexpr double HighestIonMobility = 3;        // cm2/(V s), fresh small ions
inline constexpr double HighestGrowthRate = 100;       // nm/h, far above observed new particles

// The warnings of values that are valid but implausible, in line order, each naming its line
// ("Control line 4 is implausible for the atmosphere: ..."). Reads the values as written, so it
// may run before or after the parse pass; a line that does not read as a number is left out.
std::vector<InputWarning> ImplausibleValueWarnings(const ControlText& text);

// Why no particle diameter has the mobility of control line n (a small-ion mobility, or an end
// of the output size range given in mobility): the value that makes it fail, placed in the
// file, and the likely slip, as whole lines. Empty when line n has a diameter or is no such
// line.
std::string NoDiameterDiagnostic(const ControlText& text, int n);

} // namespace quolantor
