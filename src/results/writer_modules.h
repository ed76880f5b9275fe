// The writers of the NetCDF file and the workbook, with the libraries behind them (NetCDF,
// HDF5, curl, xlsxwriter, ...), are small shared modules beside the program. A run loads one
// only when it asks for its file, so that every other run starts with no more libraries than
// the model itself needs.
#pragma once

#include "results/netcdf_file.h"
#include "results/workbook_file.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace quolantor {

using NetcdfWriter = decltype(&WriteNetcdfInto);
using WorkbookWriter = decltype(&WriteWorkbookInto);

// The names of the modules and of the one function each exports, which hands back its writer.
inline constexpr const char* NetcdfModuleName = "quolantor-netcdf.so";
inline constexpr const char* NetcdfModuleEntry = "QuolantorNetcdfWriter";
inline constexpr const char* WorkbookModuleName = "quolantor-xlsx.so";
inline constexpr const char* WorkbookModuleEntry = "QuolantorWorkbookWriter";

// The writers from their modules; a module that is missing or cannot be loaded is a Fault of
// one line naming it, the option that asked for it and where it was looked for.
NetcdfWriter LoadNetcdfWriter();
WorkbookWriter LoadWorkbookWriter();

// The folders where the modules are looked for, in this order: the program's own (the build
// tree) and its installed library folder. None when the program's own folder is unknown (why
// in ec).
std::vector<std::filesystem::path> ModuleFolders(std::error_code& ec);

// The address of entry in the module named module, looked for in the program's own folder
// (the build tree) and then in its installed library folder; option says who asked for it.
// The module stays loaded for the rest of the process.
void* LoadModuleEntry(const std::string& module, const char* entry, const std::string& option);

} // namespace quolantor
