// The control file: reading its 98 value lines, the four readers, the parse pass with its
// checks, the value texts and labels for the result files, and the time dimensions.
#pragma once

#include "run/console.h"
#include "run/parameters.h"

#include <cstdint>
#include <string>
#include <utility>

namespace quolantor {

void ReadControlFile(Console& con, const std::string& fileName, ControlText& text);

std::string ReadControlText(const ControlText& text, int n);
int32_t ReadControlInteger(Console& con, const ControlText& text, int n);
double ReadControlReal(Console& con, const ControlText& text, int n);
std::pair<double, double> ReadControlPair(Console& con, const ControlText& text, int n);

void ParseControlLines(Console& con, const ControlText& text, RunParameters& p);
void CheckParsedLimits(Console& con, const RunParameters& p);
void KeepValueTextsAndLabels(ControlText& text);
void DeriveTimeDimensions(Console& con, RunParameters& p);

} // namespace quolantor
