/*
 * The readers return an empty text or zeros whatever the line number n, and the passes leave their
 * arguments untouched, so RunParameters and ControlText keep the values the caller gave them.
 */
#include "run/control_file.h"
namespace quolantor {
void ReadControlFile(Console&, const std::string&, ControlText&) {}
std::string ReadControlText(const ControlText&, int) { return {}; }
int32_t ReadControlInteger(Console&, const ControlText&, int) { return 0; }
double ReadControlReal(Console&, const ControlText&, int) { return 0; }
std::pair<double, double> ReadControlPair(Console&, const ControlText&, int) { return {0, 0}; }
void ParseControlLines(Console&, const ControlText&, RunParameters&) {}
void CheckParsedLimits(Console&, const RunParameters&) {}
void KeepValueTextsAndLabels(ControlText&) {}
void DeriveTimeDimensions(Console&, RunParameters&) {}
}
