/*
 * Gets the ensemble writer and the case series reader out of one module at run time, each through
 * its own named entry point.
 */
#include "results/writer_modules.h"
#include "sweep/ensemble.h"

namespace quolantor::sweep {

EnsembleWriter LoadEnsembleWriter() {
    using Entry = EnsembleWriter (*)();
    // The entry is not the writer itself but a function returning its address, hence the call at
    // the end; the cast must match the entry's signature, which the compiler cannot check.
    return reinterpret_cast<Entry>(
        LoadModuleEntry(EnsembleModuleName, EnsembleModuleEntry, "collect --netcdf"))();
}

CaseSeriesReader LoadCaseSeriesReader() {
    using Entry = CaseSeriesReader (*)();
    return reinterpret_cast<Entry>(LoadModuleEntry(EnsembleModuleName, CaseSeriesReaderEntry,
                                                   "collect of a sweep planned with --netcdf"))();
}

} // namespace quolantor::sweep
