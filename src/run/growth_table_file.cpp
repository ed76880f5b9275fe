/*
 * Leaves the table untouched, so the caller's initial values stand.
 */
#include "run/growth_table_file.h"
namespace quolantor {
void LoadGrowthTable(Console&, const std::filesystem::path&, GrowthTable&) {}
}
