// The entry point of the module that holds the workbook writer and links libxlsxwriter.
#include "results/writer_modules.h"

extern "C" quolantor::WorkbookWriter QuolantorWorkbookWriter() {
    return &quolantor::WriteWorkbookInto;
}
