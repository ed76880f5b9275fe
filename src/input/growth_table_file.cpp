#include "input/growth_table_file.h"

#include "input/control_file.h"
#include "input/file_reading.h"
#include "physics/constants.h"

#include <algorithm>
#include <string>
#include <utility>

namespace quolantor {

namespace {

// Reads the file by numbers: a number starts after blanks, tabs and line breaks and ends at
// the next character of code 32 or less. Line numbers are kept for the messages.
struct NumberReader {
    std::string Bytes;
    std::size_t Pos = 0;
    int Line = 1; // line of the file at Pos

    bool AtEnd() const { return Pos >= Bytes.size(); }

    void SkipSpace() {
        while (!AtEnd() && static_cast<unsigned char>(Bytes[Pos]) <= 32) {
            if (Bytes[Pos] == '\n') {
                ++Line;
            }
            ++Pos;
        }
    }

    // Whether Pos is at the first character of its line that is not blank.
    bool AtLineStart() const {
        for (std::size_t i = Pos; i > 0; --i) {
            const char c = Bytes[i - 1];
            if (c == '\n') {
                return true;
            }
            if (c != ' ' && c != '\t' && c != '\r') {
                return false;
            }
        }
        return true;
    }

    // Skips blanks, line breaks and whole comment lines: a line whose first character that is
    // not blank is '#'.
    void SkipSpaceAndComments() {
        for (SkipSpace(); !AtEnd() && Bytes[Pos] == '#' && AtLineStart(); SkipSpace()) {
            SkipRestOfLine();
        }
    }

    // The next word; empty when the file has ended (which reads as the number 0).
    std::string NextWord() {
        SkipSpaceAndComments();
        const std::size_t start = Pos;
        while (!AtEnd() && static_cast<unsigned char>(Bytes[Pos]) > 32) {
            ++Pos;
        }
        return Bytes.substr(start, Pos - start);
    }

    void SkipRestOfLine() {
        while (!AtEnd() && Bytes[Pos] != '\n') {
            ++Pos;
        }
        if (!AtEnd()) {
            ++Pos;
            ++Line;
        }
    }
};

double ReadNumber(NumberReader& reader, const std::filesystem::path& file) {
    const std::string word = reader.NextWord();
    if (word.empty()) {
        return 0;
    }
    const auto value = ParseDecimalReal(word);
    if (!value) {
        std::string hint;
        std::string dotted = word;
        std::replace(dotted.begin(), dotted.end(), ',', '.');
        if (dotted != word && ParseDecimalReal(dotted)) {
            hint = "; use '.' as the decimal point: " + dotted + ", not " + word;
        }
        throw Fault(file.string() + " line " + std::to_string(reader.Line) + ": \"" + word +
                    "\" is not a number" + hint);
    }
    return *value;
}

// A header line names the columns: its first word begins with a letter, where a row's first
// word is a number.
bool AtHeaderLine(NumberReader& reader) {
    reader.SkipSpaceAndComments();
    if (reader.AtEnd()) {
        return false;
    }
    const char c = reader.Bytes[reader.Pos];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

void LoadGrowthTable(const std::filesystem::path& folder, GrowthTable& table) {
    table.Count = 0;
    const std::filesystem::path file = folder / GrowthTableFileName;
    BoundedRead read = ReadBoundedRegularFile(file, GrowthTableMaxBytes);
    switch (read.Result) {
    case BoundedRead::Outcome::Missing:
        return; // the growth models serve
    case BoundedRead::Outcome::NotRegular:
        throw Refusal(StopKind::Escape,
                      "\n" + file.string() + " is " + read.Kind + ", not a regular file!\n");
    case BoundedRead::Outcome::TooLarge:
        throw Refusal(StopKind::Escape,
                      "\n" + file.string() + " is larger than " +
                          std::to_string(GrowthTableMaxBytes / 1024) + " kB, more than " +
                          std::to_string(GrowthTableCapacity) + " rows can take!\n");
    case BoundedRead::Outcome::Unopenable:
    case BoundedRead::Outcome::ReadFailed:
        // The name is there, so the user meant a table: never fall back to the models.
        throw Fault(file.string() + " cannot be read: " + read.Kind);
    case BoundedRead::Outcome::Read:
        break;
    }

    NumberReader reader{std::move(read.Bytes)};
    // A byte-order mark says how the text is encoded; it is not part of the text.
    if (reader.Bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        reader.Bytes.erase(0, 3);
    }
    // Comment lines ('#') may stand anywhere, and one header line of words before the rows.
    if (AtHeaderLine(reader)) {
        reader.SkipRestOfLine();
    }
    int firstDescendingLine = 0; // file line of the first row that does not ascend
    while (!reader.AtEnd()) {
        reader.SkipSpaceAndComments();
        const int rowLine = reader.Line;
        const double diameter = ReadNumber(reader, file); // nm
        const double rate = ReadNumber(reader, file);     // nm/h
        reader.SkipRestOfLine();
        if (diameter == 0 && rate == 0) {
            continue; // an empty row, or one that holds 0 0, is dropped
        }
        if (table.Count == GrowthTableCapacity) {
            throw Refusal(StopKind::Escape, "\nquolantorgrowthtable line " +
                                                std::to_string(rowLine) + ": more than " +
                                                std::to_string(GrowthTableCapacity) + " rows!\n");
        }
        ++table.Count;
        table.Rows[table.Count] = GrowthTableRow{diameter, rate / SecondsPerHour};
        if (table.Count > 1 && firstDescendingLine == 0 &&
            !(diameter > table.Rows[table.Count - 1].Diameter)) {
            firstDescendingLine = rowLine;
        }
    }
    if (table.Count < 2) {
        throw Refusal(StopKind::Escape,
                      "\nquolantorgrowthtable too short (should be at least 4 lines)!\n");
    }
    // The interpolation between rows needs strictly ascending diameters.
    if (firstDescendingLine > 0) {
        throw Refusal(StopKind::Escape, "\nquolantorgrowthtable line " +
                                            std::to_string(firstDescendingLine) +
                                            ": the diameters must ascend!\n");
    }
}

std::vector<std::string> GrowthTableNameNotes(const std::filesystem::path& folder) {
    std::vector<std::string> notes;
    std::error_code ec;
    if (std::filesystem::exists(folder / GrowthTableFileName, ec)) {
        return notes;
    }
    const auto lower = [](std::string name) {
        for (char& c : name) {
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return name;
    };
    std::filesystem::directory_iterator entries(folder, ec);
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        const std::string name = entries->path().filename().string();
        if (lower(name) == GrowthTableFileName) {
            notes.push_back("quolantor: note: " + entries->path().string() +
                            " is not read as the growth table, whose name is " +
                            GrowthTableFileName + " in small letters");
        }
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

} // namespace quolantor
