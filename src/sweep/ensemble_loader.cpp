#include "results/writer_modules.h"
#include "sweep/ensemble.h"

namespace quolantor::sweep {

EnsembleWriter LoadEnsembleWriter() {
    using Entry = EnsembleWriter (*)();
    return reinterpret_cast<Entry>(
        LoadModuleEntry(EnsembleModuleName, EnsembleModuleEntry, "collect --netcdf"))();
}

} // namespace quolantor::sweep
