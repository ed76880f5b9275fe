// The entry points of the module that holds the ensemble writer and the reader of the cases'
// series, and links the NetCDF library.
#include "sweep/ensemble.h"

extern "C" quolantor::sweep::EnsembleWriter QuolantorEnsembleWriter() {
    return &quolantor::sweep::WriteEnsemble;
}

extern "C" quolantor::sweep::CaseSeriesReader QuolantorCaseSeriesReader() {
    return &quolantor::sweep::ReadCaseSeries;
}
