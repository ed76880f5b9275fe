// libFuzzer harness: the control-file reader, the parse pass with its checks, the rules of the
// model inputs and the time dimensions, on arbitrary bytes. Every way the input layer ends a
// run is a Refusal or a Fault; anything else (a crash, a sanitizer report, a broken
// invariant) is a finding.
#include "input/control_file.h"
#include "input/model_inputs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The reader takes a file name: the bytes go to one file in memory, named through /proc.
const std::string& MemoryFile() {
    static const std::string name = [] {
        const int fd = memfd_create("quolantor-control", 0);
        if (fd < 0) {
            std::abort();
        }
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return name;
}

void Put(const uint8_t* data, std::size_t size) {
    const int fd = std::atoi(MemoryFile().c_str() + 14);
    if (ftruncate(fd, 0) != 0 ||
        (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace quolantor;
    Put(data, size);
    ControlText text;
    RunParameters p;
    try {
        ReadControlFile(MemoryFile(), text);
        if (text.LineCount != ControlLineTotal) {
            std::abort(); // the reader let a file of the wrong length through
        }
        ParseControlLines(text, p);
        CheckParsedLimits(p);
        const std::vector<InputWarning> warnings = CheckModelInputs(text, p);
        for (const InputWarning& w : warnings) {
            if (w.Line < 1 || w.Line > ControlLineTotal || w.Text.empty()) {
                std::abort();
            }
        }
        DeriveTimeDimensions(p);
        // What the rules let through has a time grid.
        if (p.IntervalCount < 1 || p.TotalSteps < 1 || !(p.StepSeconds > 0)) {
            std::abort();
        }
    } catch (const Refusal& refusal) {
        if (refusal.Words().empty()) {
            std::abort();
        }
    } catch (const Fault&) {
    }
    return 0;
}
