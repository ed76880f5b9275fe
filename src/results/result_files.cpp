#include "results/result_files.h"
namespace quolantor {
void WriteResultFiles(Console&, const std::filesystem::path&, std::string_view, const RunParameters&, const ControlText&, const GrowthTable&, const Simulation&) {}
}
