// libFuzzer harness: the growth-table reader on arbitrary bytes. A table it loads is one the
// interpolation can use: 2 to 99 rows of finite numbers in strictly ascending diameter.
#include "input/growth_table_file.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The table's name in a scratch folder is a link to one file in memory, so that an input
// costs no disk write.
struct MemoryTable {
    std::filesystem::path Folder;
    int Fd = -1;
    MemoryTable() {
        std::string pattern = "/tmp/quolantor-fuzz-XXXXXX";
        Fd = memfd_create("quolantor-growth-table", 0);
        if (mkdtemp(pattern.data()) == nullptr || Fd < 0) {
            std::abort();
        }
        Folder = pattern;
        std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(Fd),
                                        Folder / quolantor::GrowthTableFileName);
    }
    // The scratch folder goes at the end of a fuzz run or a replay of stored inputs.
    ~MemoryTable() {
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    MemoryTable(const MemoryTable&) = delete;
    MemoryTable& operator=(const MemoryTable&) = delete;
};

const MemoryTable& Table() {
    static const MemoryTable table;
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace quolantor;
    const MemoryTable& memory = Table();
    if (ftruncate(memory.Fd, 0) != 0 ||
        (size > 0 && pwrite(memory.Fd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::abort();
    }
    GrowthTable table;
    try {
        LoadGrowthTable(memory.Folder, table);
        if (table.Count < 2 || table.Count > GrowthTableCapacity) {
            std::abort();
        }
        for (int i = 1; i <= table.Count; ++i) {
            const GrowthTableRow& row = table.Rows[i];
            if (!std::isfinite(row.Diameter) || !std::isfinite(row.GrowthRate) ||
                (i > 1 && !(row.Diameter > table.Rows[i - 1].Diameter))) {
                std::abort();
            }
        }
    } catch (const Refusal&) {
    } catch (const Fault&) {
    }
    return 0;
}
