#include "input/parameter_table.h"

namespace quolantor {

namespace {

// The rows must stand in line order, one for each line, each key once and in snake_case:
// checked when the program is built.
constexpr bool IsSnakeCase(std::string_view key) {
    if (key.empty() || !(key.front() >= 'a' && key.front() <= 'z') || key.back() == '_') {
        return false;
    }
    char previous = 0;
    for (const char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok || (c == '_' && previous == '_')) {
            return false;
        }
        previous = c;
    }
    return true;
}

constexpr bool TableIsWellFormed() {
    const auto rows = ControlParameters();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ControlParameter& row = rows[i];
        if (row.Line != static_cast<int>(i) + 1 || !IsSnakeCase(row.Key) || row.Unit.empty() ||
            row.Description.empty() || (row.Kind == ParameterKind::Choice) == row.Choices.empty()) {
            return false;
        }
        if (row.DivisorLine != 0 && !IsColumnDivisor(ParameterOfLine(row.DivisorLine))) {
            return false;
        }
        const bool columnLine = IsColumnPosition(row) || IsColumnDivisor(row);
        if (columnLine != !row.ColumnMeaning.empty() ||
            (columnLine && row.Kind != ParameterKind::Integer)) {
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (rows[j].Key == row.Key) {
                return false;
            }
        }
    }
    return true;
}
static_assert(TableIsWellFormed(), "the control-file table: line order, keys, units, choices");

} // namespace

std::string_view KindName(ParameterKind kind) {
    switch (kind) {
    case ParameterKind::Integer:
        return "integer";
    case ParameterKind::Real:
        return "real";
    case ParameterKind::Pair:
        return "pair";
    case ParameterKind::Text:
        return "text";
    case ParameterKind::Choice:
        return "choice";
    }
    return "integer";
}

std::string ParameterTableText() {
    std::string out = "line\tkey\tkind\tunit\tdescription\n";
    for (const ControlParameter& row : ControlParameters()) {
        out += std::to_string(row.Line);
        for (const std::string_view field : {row.Key, KindName(row.Kind), row.Unit}) {
            out += '\t';
            out += field;
        }
        out += '\t';
        out += row.Description;
        if (!row.Choices.empty()) {
            out += " (";
            for (const ChoiceValue& choice : row.Choices) {
                out += choice.Code == row.Choices.front().Code ? "" : ", ";
                out += std::to_string(choice.Code) + " " + std::string(choice.Name);
            }
            out += ')';
        }
        out += '\n';
    }
    return out;
}

} // namespace quolantor
