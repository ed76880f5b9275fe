/*
 * Cuts control-file text down to its description, re-encodes it as UTF-8 and builds the names of
 * derived files. The functions share no state and call one another only through the trimming
 * helper. Text that does not have the expected form is kept or converted, not rejected.
 */
#include "results/run_record.h"

namespace quolantor {

namespace {

std::string Trimmed(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

} // namespace

std::string ValueLineDescription(const std::string& valueLine, const std::string& value,
                                 const std::string& label) {
    // The value is cut only when it opens the line; otherwise the whole line goes on to the next
    // step.
    std::string rest =
        valueLine.compare(0, value.size(), value) == 0 ? valueLine.substr(value.size()) : valueLine;
    // With value "20" and label "T", the line "20 air temperature :T" leaves "air temperature".
    const std::string suffix = ":" + label;
    if (rest.size() >= suffix.size() &&
        rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) == 0) {
        rest.resize(rest.size() - suffix.size());
    }
    return Trimmed(rest);
}

std::string AsUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The length of a valid sequence starting here, or 0.
        std::size_t length = 0;
        char32_t lowest = 0;
        if (b < 0x80) {
            // C0 and C1 could only begin overlong forms, so two-byte leads start at C2.
            length = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            lowest = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            lowest = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            lowest = 0x10000;
        }
        if (length > 1) {
            // The shift leaves the payload bits of the lead byte: C3 A9 gives 3, then 3 * 64 +
            // 0x29 = 0xE9.
            char32_t code = b & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) {
                // Past the end a 0 stands in, which fails the continuation test, so a truncated
                // sequence counts as invalid.
                const auto c = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
                if ((c & 0xC0) != 0x80) {
                    length = 0;
                    break;
                }
                code = (code << 6) | (c & 0x3F);
            }
            if (length != 0 &&
                (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
                length = 0; // overlong, beyond Unicode, or a surrogate
            }
        }
        if (length == 0) {
            // Only bytes from 0x80 up get here, so two bytes suffice: B0 becomes C2 B0. Advancing
            // by one byte lets the next byte start a sequence of its own.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string DerivedFileName(std::string_view fileNumber, std::string_view extension) {
    std::string name = "Q";
    name.append(fileNumber);
    name.append(extension);
    return name;
}

} // namespace quolantor
