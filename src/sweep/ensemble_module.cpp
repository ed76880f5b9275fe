// The entry point of the module that holds the ensemble writer and links the NetCDF library.
#include "sweep/ensemble.h"

extern "C" quolantor::sweep::EnsembleWriter QuolantorEnsembleWriter() {
    return &quolantor::sweep::WriteEnsemble;
}
