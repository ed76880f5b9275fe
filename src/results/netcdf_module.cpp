// The entry point of the module that holds the NetCDF writer and links the NetCDF library.
#include "results/writer_modules.h"

extern "C" quolantor::NetcdfWriter QuolantorNetcdfWriter() {
    return &quolantor::WriteNetcdfInto;
}
