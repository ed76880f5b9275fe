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
    std::string rest =
        valueLine.compare(0, value.size(), value) == 0 ? valueLine.substr(value.size()) : valueLine;
    const std::string suffix = ":" + label;
    if (rest.size() >= suffix.size() &&
        rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) == 0) {
        rest.resize(rest.size() - suffix.size());
    }
    return Trimmed(rest);
}

std::string DerivedFileName(std::string_view fileNumber, std::string_view extension) {
    std::string name = "Q";
    name.append(fileNumber);
    name.append(extension);
    return name;
}

} // namespace quolantor
