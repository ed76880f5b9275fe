// What the command line asks of a run. The defaults are the interactive program: every field
// left as it is gives exactly the dialogue and the files of a run without options.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quolantor {

enum class OverwritePolicy {
    Ask, // the question on the console for each existing result file
    Yes, // every existing result file is replaced
    No,  // an existing result file is refused, as a "n" answer would
};

struct RunOptions {
    std::vector<std::string> Arguments; // the control file, when one is named
    std::optional<int> OutputNumber;    // answers the number prompt (1..999)
    OverwritePolicy Overwrite = OverwritePolicy::Ask;
    bool Batch = false;      // never reads standard input, never waits for ENTER
    bool Quiet = false;      // no banner, summary or progress rows
    bool CheckOnly = false;  // read, check and size the run; write nothing
    bool Netcdf = false;     // also write Q<number>.nc
    bool Xlsx = false;       // also write Q<number>.xlsx
    int Threads = 0;         // 0: QUOLANTOR_THREADS, else the hardware threads; 1: serial
    std::string CommandLine; // the whole command line, for the history of derived files
};

} // namespace quolantor
