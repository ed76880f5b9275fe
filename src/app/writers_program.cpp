/*
 * Hands the run over to another program file by replacing the process image, so success never
 * returns to the caller. The first folder that holds the file decides: if it cannot be started
 * there, the next folder is not tried.
 */
#include "app/writers_program.h"

#include "results/writer_modules.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace quolantor {

namespace fs = std::filesystem;

int RunWritersProgram(const char* name, char** argv, const std::string& option, std::ostream& err) {
    const std::string needs = "Quolantor fault: " + option + " needs the program " + name;
    std::error_code ec;
    const std::vector<fs::path> folders = ModuleFolders(ec);
    if (ec) {
        err << needs << ", but the program's own folder is unknown: " << ec.message() << '\n';
        return 1;
    }
    for (const fs::path& folder : folders) {
        const fs::path file = folder / name;
        if (!fs::exists(file, ec)) {
            continue;
        }
        // Text still buffered in this process would be lost once execv replaces it.
        err.flush();
        execv(file.c_str(), argv);
        err << needs << " (" << file.string()
            << "), which cannot be started: " << std::strerror(errno) << '\n';
        return 1;
    }
    // Indexing both entries relies on ModuleFolders giving at least two folders.
    err << needs << ", which is neither in " << folders[0].string() << " nor in "
        << folders[1].string() << '\n';
    return 1;
}

} // namespace quolantor
