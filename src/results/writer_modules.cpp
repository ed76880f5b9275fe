#include "results/writer_modules.h"

#include "input/control_file.h"
#include "input/failures.h"
#include "physics/mobility.h"
#include "results/cell_writers.h"
#include "results/result_tables.h"
#include "results/run_record.h"
#include "simulation/run_growth.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

// The installed modules' folder as seen from the installed program's folder.
#ifndef QUOLANTOR_MODULE_DIR_FROM_PROGRAM
#define QUOLANTOR_MODULE_DIR_FROM_PROGRAM "../lib/quolantor"
#endif

namespace quolantor {

namespace fs = std::filesystem;

// The program's free functions that the modules call back. Named here, they are linked into
// every program that can load a module, even one whose own code never calls them; a module
// that calls one more fails to load with its name, in the tests that write its file.
using AnyFunction = void (*)();
extern const AnyFunction ModuleCallbacks[];
const AnyFunction ModuleCallbacks[] = {
    reinterpret_cast<AnyFunction>(&AsUtf8),
    reinterpret_cast<AnyFunction>(&DerivedFileName),
    reinterpret_cast<AnyFunction>(&DiameterToMobility),
    reinterpret_cast<AnyFunction>(&DriftNominalRates),
    reinterpret_cast<AnyFunction>(&DTable),
    reinterpret_cast<AnyFunction>(&FormatFixed),
    reinterpret_cast<AnyFunction>(&MainNominalRates),
    reinterpret_cast<AnyFunction>(&ParseDecimalReal),
    reinterpret_cast<AnyFunction>(&PTable),
    reinterpret_cast<AnyFunction>(&RunVapourFactor),
    reinterpret_cast<AnyFunction>(&TabulatedGrowth),
    reinterpret_cast<AnyFunction>(&TTable),
    reinterpret_cast<AnyFunction>(&ValueLineDescription),
};

std::vector<fs::path> ModuleFolders(std::error_code& ec) {
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return {};
    }
    const fs::path beside = program.parent_path();
    return {beside, (beside / QUOLANTOR_MODULE_DIR_FROM_PROGRAM).lexically_normal()};
}

void* LoadModuleEntry(const std::string& module, const char* entry, const std::string& option) {
    std::error_code ec;
    const std::vector<fs::path> folders = ModuleFolders(ec);
    if (ec) {
        throw Fault(option + " needs the module " + module +
                    ", but the program's own folder is unknown: " + ec.message());
    }
    for (const fs::path& folder : folders) {
        const fs::path file = folder / module;
        if (!fs::exists(file, ec)) {
            continue;
        }
        // Every symbol bound now, so that a module that does not fit fails here, in one line,
        // and never half way through writing a file.
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            throw Fault(option + " needs the module " + file.string() +
                        ", which cannot be loaded: " + (why != nullptr ? why : "unknown error"));
        }
        void* address = dlsym(handle, entry);
        if (address == nullptr) {
            throw Fault(option + " needs the module " + file.string() + ", which has no " + entry);
        }
        return address;
    }
    throw Fault(option + " needs the module " + module + ", which is neither in " +
                folders[0].string() + " nor in " + folders[1].string());
}

NetcdfWriter LoadNetcdfWriter() {
    using Entry = NetcdfWriter (*)();
    return reinterpret_cast<Entry>(
        LoadModuleEntry(NetcdfModuleName, NetcdfModuleEntry, "--netcdf"))();
}

WorkbookWriter LoadWorkbookWriter() {
    using Entry = WorkbookWriter (*)();
    return reinterpret_cast<Entry>(
        LoadModuleEntry(WorkbookModuleName, WorkbookModuleEntry, "--xlsx"))();
}

} // namespace quolantor
