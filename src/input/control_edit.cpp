/*
 * Splits a control file's bytes into raw lines, and writes new value texts into a copy of those
 * lines. LayOutControlLines notes which raw line holds each value line; ControlTextWith uses that
 * index to cut out the old value and joins all pieces again, so without replacements it returns
 * the bytes it was given. ValueTextProblem is the test for a new value, and ControlTextWith does
 * not call it itself.
 */
#include "input/control_edit.h"

#include "input/control_file.h"

namespace quolantor {

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// The line without its line end (LF, CR LF), and the line end.
std::pair<std::string, std::string> SplitLineEnd(const std::string& raw) {
    std::size_t end = raw.size();
    if (end > 0 && raw[end - 1] == '\n') {
        --end;
    }
    if (end > 0 && raw[end - 1] == '\r') {
        --end;
    }
    return {raw.substr(0, end), raw.substr(end)};
}

// The number of leading characters that the control-file reader strips (codes 0 to 32).
std::size_t LeadingLength(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && static_cast<unsigned char>(line[i]) <= 32) {
        ++i;
    }
    return i;
}

// Where the text of a raw line begins: after a byte-order mark on the first line.
std::size_t MarkLength(int rawIndex, const std::string& content) {
    // The mark's bytes are above 32, so LeadingLength would not pass over them and they would
    // count as the start of the value.
    return rawIndex == 0 && content.rfind(ByteOrderMark, 0) == 0 ? ByteOrderMark.size() : 0;
}

} // namespace

ControlLayout LayOutControlLines(std::string_view bytes) {
    ControlLayout layout;
    std::size_t start = 0;
    // The count limit also keeps n inside the arrays, whose last index is ControlLineTotal.
    while (start < bytes.size() && layout.ValueLineCount < ControlLineTotal) {
        const std::size_t lf = bytes.find('\n', start);
        const std::size_t next = lf == std::string_view::npos ? bytes.size() : lf + 1;
        layout.RawLines.emplace_back(bytes.substr(start, next - start));
        start = next;
        const int index = static_cast<int>(layout.RawLines.size()) - 1;
        const std::string content = SplitLineEnd(layout.RawLines.back()).first;
        const std::string_view text = std::string_view(content).substr(MarkLength(index, content));
        const std::string_view stripped = text.substr(LeadingLength(text));
        if (stripped == EndMarker) {
            break;
        }
        if (stripped.size() >= 2 && stripped[0] != '=') {
            const int n = ++layout.ValueLineCount;
            layout.RawIndex[static_cast<std::size_t>(n)] = index;
            layout.ValueLines[static_cast<std::size_t>(n)] = std::string(stripped);
        }
    }
    // Whatever follows the end marker or the last value line stays together as one element, so
    // that no byte is lost on joining.
    if (start < bytes.size()) {
        layout.RawLines.emplace_back(bytes.substr(start));
    }
    return layout;
}

std::string ControlTextWith(const ControlLayout& layout, const std::map<int, std::string>& values) {
    std::vector<std::string> lines = layout.RawLines;
    for (const auto& [n, value] : values) {
        // An n above ValueLineCount still has index 0 here, which is the file's first line;
        // callers must stay within the count.
        const int index = layout.RawIndex[static_cast<std::size_t>(n)];
        std::string& raw = lines[static_cast<std::size_t>(index)];
        const auto [content, lineEnd] = SplitLineEnd(raw);
        const std::size_t mark = MarkLength(index, content);
        const std::size_t lead = mark + LeadingLength(std::string_view(content).substr(mark));
        // "  12.5 Temp" with the value 20 has lead 2 and blank 6, and becomes "  20 Temp". Without
        // a blank, all text after lead is replaced.
        const std::size_t blank = content.find(' ', lead);
        raw = content.substr(0, lead) + value +
              (blank == std::string::npos ? std::string() : content.substr(blank)) + lineEnd;
    }
    std::string out;
    for (const std::string& line : lines) {
        out += line;
    }
    return out;
}

std::string ValueTextProblem(const std::string& value) {
    for (const char c : value) {
        // The cast lets bytes above 127, such as those of UTF-8 letters, pass where char is
        // signed.
        if (static_cast<unsigned char>(c) <= 32 || c == 127) {
            return "a value cannot hold a blank or a control character";
        }
    }
    if (!value.empty() && value[0] == '=') {
        return "a value cannot begin with \"=\" (the line would become a comment)";
    }
    return std::string();
}

} // namespace quolantor
