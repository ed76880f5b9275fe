// libFuzzer harness: the two number parsers against the C library's conversions. Whatever
// text the parsers accept, strtod and strtol read the same number from it.
#include "input/control_file.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace quolantor;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto real = ParseDecimalReal(text)) {
        if (!std::isfinite(*real) || text.find('\0') != std::string::npos) {
            std::abort();
        }
        char* end = nullptr;
        errno = 0;
        const double c = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size()) {
            std::abort(); // accepted a text that is no decimal number
        }
        // Below the normal doubles the parser reads 0 where strtod keeps a subnormal.
        const bool tiny = std::fabs(c) < DBL_MIN;
        if (!(tiny ? std::fabs(*real) < DBL_MIN : *real == c)) {
            std::abort();
        }
    }
    if (const auto integer = ParseDecimalInteger(text)) {
        char* end = nullptr;
        errno = 0;
        const long long c = std::strtoll(text.c_str(), &end, 10);
        if (end != text.c_str() + text.size() || errno != 0 || c != *integer ||
            (!text.empty() && (text[0] == ' ' || text[0] == '\t'))) {
            std::abort();
        }
    }
    return 0;
}
