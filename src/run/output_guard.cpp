/*
 * Composes result file names and ends a failed evolution through StopRun, which waits for ENTER
 * before throwing RunStopped.
 */
#include "run/output_guard.h"
namespace quolantor {
std::string ResultFileName(char letter, std::string_view fileNumber) { return std::string(1, letter) + std::string(fileNumber) + (letter == 'L' ? ".txt" : ".xl"); }
void CheckOutputFile(Console&, const std::filesystem::path&, char, std::string_view) {}
void ReportFailure(Console& con, int) { StopRun(con, "\n"); }
}
