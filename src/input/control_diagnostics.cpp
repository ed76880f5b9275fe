/*
 * Turns a control file that cannot be opened or read, or a value that does not parse, into
 * messages that name the file and mostly the line. The functions for whole files walk the raw
 * lines and strip each one first, as the reader does; those for single values take the control
 * lines already stored in ControlText, whose arrays are indexed from 1. Several findings are
 * joined into one text, with the hints about likely slips at its end. Nothing here prints or ends
 * the run: the caller gets strings, and an empty one means there is nothing to add.
 */
#include "input/control_diagnostics.h"

#include "input/control_file.h"
#include "input/line_alignment.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace quolantor {

namespace {

constexpr std::size_t LabelLimit = 10; // characters of a label that the result files show
constexpr int MaxHintsOfAKind = 3;     // a file with many such lines needs no longer list

std::string Place(const std::string& fileName, int line) {
    return fileName + ":" + std::to_string(line) + ": ";
}

// A line as the reader takes it: the line end's CR and the leading characters 0 to 32 gone.
std::string_view Stripped(std::string_view raw) {
    // The CR goes first, so that a line holding nothing else becomes empty. The cast to unsigned
    // char matters for UTF-8 text: where char is signed, bytes from 128 up would be negative and
    // would be stripped as if they were blanks.
    if (!raw.empty() && raw.back() == '\r') {
        raw.remove_suffix(1);
    }
    std::size_t i = 0;
    while (i < raw.size() && static_cast<unsigned char>(raw[i]) <= 32) {
        ++i;
    }
    return raw.substr(i);
}

// Expects a stripped line. Two characters are the minimum, so "5" alone does not count as a value
// line, while "5 " and "#5" do.
bool IsValueLine(std::string_view line) {
    return line.size() >= 2 && line[0] != '=';
}

// A heading line that was probably meant as the end marker.
bool LooksLikeEndMarker(std::string_view line) {
    // Compares in capitals, so that "== The End ==" is caught too. The letters are converted by
    // hand, which keeps the result independent of the locale.
    std::string upper(line);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return line != EndMarker && !line.empty() && line[0] == '=' &&
           upper.find("THE END") != std::string::npos;
}

// The value text as the readers take it: up to the first blank.
std::string_view ValueText(std::string_view line) {
    // Only a blank ends the value, not a tab: "5\twidth of" gives "5\twidth". Without a blank,
    // find returns npos and substr keeps the whole line.
    return line.substr(0, line.find(' '));
}

// The hints about lines that the reader counted differently from what was probably meant,
// up to the stop line.
std::string LineHints(const ControlFileLines& file, int lastLine) {
    // Each counter rises only when the tests before it hold, because && stops at the first false
    // one. Every kind therefore gets its own limit of three hints, and many '#' lines cannot crowd
    // out a misspelt end marker further down.
    std::string hints;
    int hashes = 0;
    int shorts = 0;
    int markers = 0;
    int marks = 0;
    for (int i = 0; i < lastLine && i < static_cast<int>(file.Raw.size()); ++i) {
        const std::string_view line = Stripped(file.Raw[static_cast<std::size_t>(i)]);
        const std::string place = Place(file.FileName, i + 1);
        if (IsValueLine(line) && line[0] == '#' && hashes++ < MaxHintsOfAKind) {
            hints += place + "a line beginning with '#' is a value line; a comment line begins "
                             "with '='\n";
        } else if (line.size() == 1 && line[0] != '=' && shorts++ < MaxHintsOfAKind) {
            hints += place + "a line of one character is taken for a comment: \"" +
                     VisibleText(line) + "\"\n";
        } else if (LooksLikeEndMarker(line) && markers++ < MaxHintsOfAKind) {
            hints += place + "\"" + VisibleText(line) + "\" is not the end marker, which reads \"" +
                     std::string(EndMarker) + "\" exactly\n";
        }
        // Stands apart from the chain above because a line can earn this hint as well as one of
        // the others. The first line is left out: a byte-order mark at the start of a file is
        // ordinary.
        if (i > 0 && line.substr(0, Utf8ByteOrderMark.size()) == Utf8ByteOrderMark &&
            marks++ < MaxHintsOfAKind) {
            hints += place + "a byte-order mark begins this line (were two files joined?)\n";
        }
    }
    return hints;
}

std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    quoted += VisibleText(text);
    quoted += '"';
    return quoted;
}

// A line that begins with a word has probably lost its value.
bool BeginsWithAWord(std::string_view value) {
    // An empty value is replaced by a blank and so is not a word; WhyNotAReal then reports it as
    // text that is not a number.
    const char first = value.empty() ? ' ' : value[0];
    return (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
}

// Why a value text does not read as a real number.
std::string WhyNotAReal(std::string_view value) {
    if (BeginsWithAWord(value)) {
        return "begins with a word, " + Quoted(value) + ": the value must come first";
    }
    return "takes a number, and " + Quoted(value) +
           " is not one: digits with '.' as the decimal point and an optional exponent, as 1.5, "
           "-2 or 3e-6";
}

// Why the value text of a line does not read as the line's kind; empty when it does.
std::string WhyNotOfItsKind(std::string_view value, ParameterKind kind) {
    // The returned text has no subject: DefectiveValueDiagnostic puts "control line n" in front of
    // it, so each reason has to begin with a verb.
    switch (kind) {
    case ParameterKind::Integer:
    case ParameterKind::Choice: {
        if (ParseDecimalInteger(value)) {
            return {};
        }
        // The text is no int, so reading it as a real finds out why: "abc" is a word, "3000000000"
        // is whole but too large, and "2.5" or "2.0" is written as a real.
        const auto real = ParseDecimalReal(value);
        if (!real && BeginsWithAWord(value)) {
            return WhyNotAReal(value);
        }
        if (!real) {
            return "takes a whole number, and " + Quoted(value) + " is not one";
        }
        // A number without a point or exponent that still failed as an integer can only be out of
        // range.
        if (value.find_first_of(".eE") == std::string_view::npos) {
            return "takes a whole number from -2147483648 to 2147483647, and " + Quoted(value) +
                   " is beyond them";
        }
        std::string why = "takes a whole number, and " + Quoted(value) + " is not one";
        // A correction is offered only when it is exact and fits: "2.0" suggests 2 and "3e2"
        // suggests 300, but "2.5" and "1e10" get none. The bound also keeps the cast to long long
        // defined.
        if (*real == std::nearbyint(*real) && std::fabs(*real) < 2147483648.0) {
            why += ": write " + std::to_string(static_cast<long long>(*real));
        }
        return why;
    }
    case ParameterKind::Real:
        return ParseDecimalReal(value) ? std::string() : WhyNotAReal(value);
    case ParameterKind::Pair: {
        // Splits at the first slash, so any further slash lands in the drift part: "2/3/4" gives
        // "2" and "3/4", which is reported as having more than two members. Without a slash, one
        // number stands for both members.
        const std::size_t slash = value.find('/');
        if (slash == std::string_view::npos) {
            return ParseDecimalReal(value)
                       ? std::string()
                       : WhyNotAReal(value) + " (a pair is main/drift, as 2/3, or one number for "
                                              "both)";
        }
        const std::string_view main = value.substr(0, slash);
        const std::string_view drift = value.substr(slash + 1);
        // Tested before the members are parsed, so that "/3" is reported as lacking its main
        // member and not as holding a bad number. For "/" alone, main is the one named.
        if (main.empty() || drift.empty()) {
            return std::string("takes a pair main/drift, and ") + Quoted(value) + " lacks its " +
                   (main.empty() ? "main" : "drift") + " member: write both, as 2/3, or one number";
        }
        if (drift.find('/') != std::string_view::npos) {
            return "takes a pair main/drift of two members, and " + Quoted(value) + " has more";
        }
        for (const std::string_view member : {main, drift}) {
            if (!ParseDecimalReal(member)) {
                // Both members are views into the same value, so the start address tells which one
                // is being looked at, even if their texts are equal, as in "x/x".
                return "takes a pair main/drift, and its " +
                       std::string(member.data() == main.data() ? "main" : "drift") + " member " +
                       Quoted(member) + " is not a number";
            }
        }
        return {};
    }
    case ParameterKind::Text:
        return {};
    }
    return {};
}

} // namespace

// Makes characters visible that a terminal would hide or act upon: byte 7 becomes <0x07>. Bytes
// from 128 up pass unchanged, so UTF-8 letters stay readable.
std::string VisibleText(std::string_view text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Tested before the single bytes, since the mark's own bytes would otherwise pass through
        // unseen. The index moves on by one less than its length because the loop adds the last
        // step.
        if (text.substr(i, Utf8ByteOrderMark.size()) == Utf8ByteOrderMark) {
            shown += "<BOM>";
            i += Utf8ByteOrderMark.size() - 1;
        } else if (c == '\t') {
            shown += "<TAB>";
        } else if (c < 32 || c == 127) {
            char code[8];
            // The longest result is six characters and the closing zero, which fits the eight
            // bytes.
            std::snprintf(code, sizeof code, "<0x%02X>", c);
            shown += code;
        } else {
            shown.push_back(static_cast<char>(c));
        }
    }
    return shown;
}

std::string UnavailableControlFileDiagnostic(const std::string& fileName,
                                             const std::string& shownName,
                                             const BoundedRead& read) {
    namespace fs = std::filesystem;
    // Two names are in use: fileName is the path that is tested on disk, shownName the one that
    // begins each message. The file system calls take an error_code so that a failing test counts
    // as "no" and does not throw while a fault is being reported.
    const fs::path path(fileName);
    const std::string name = shownName + ": ";
    std::error_code ec;
    if (read.Result == BoundedRead::Outcome::NotRegular) {
        return name + "this is a directory, not a file: name the control file in it (" +
               (fs::path(shownName) / "quolantorcontrol.txt").string() + ")\n";
    }
    if (read.Result == BoundedRead::Outcome::Missing) {
        // The nearest folder on the way that is missing or is no folder says more than the
        // file's own name.
        const fs::path folder = path.parent_path();
        // Only the direct parent is tested: for a/b/c.txt with a missing, the message names a/b. A
        // bare file name has an empty parent and skips this test.
        if (!folder.empty() && !fs::is_directory(folder, ec)) {
            const bool exists = fs::exists(folder, ec);
            return name + "no such file: " + folder.string() +
                   (exists ? " is not a directory" : " does not exist") + "\n";
        }
        return name + "no such file (looked for as " + path.string() + ")\n";
    }
    // The folder is mentioned only when it is seen to be a directory and this user lacks the
    // search permission (X_OK) on it, without which no file inside can be opened.
    if (read.Error == EACCES) {
        return name + "permission denied: this user may not read the file" +
               (fs::is_directory(path.parent_path(), ec) &&
                        access(path.parent_path().c_str(), X_OK) != 0
                    ? " or may not enter its folder"
                    : "") +
               " (ls -l shows its permissions)\n";
    }
    return name + "cannot be opened: " + read.Kind + "\n";
}

namespace {

// The value lines of the file, up to file line lastLine.
std::vector<FileValueLine> ValueLinesUpTo(const ControlFileLines& file, int lastLine) {
    // Numbers the lines from 1 by their place in the file, comments included, so that the numbers
    // match what an editor shows.
    std::vector<FileValueLine> lines;
    for (int i = 0; i < lastLine && i < static_cast<int>(file.Raw.size()); ++i) {
        const std::string_view line = Stripped(file.Raw[static_cast<std::size_t>(i)]);
        if (IsValueLine(line)) {
            lines.push_back({line, i + 1});
        }
    }
    return lines;
}

} // namespace

std::string CorruptedFileDiagnostic(const ControlFileLines& file, const ControlText& text) {
    std::string d;
    if (file.Utf16) {
        d += file.FileName + ": the file is UTF-16 text: save it as UTF-8 or plain text\n";
    }
    // The whole file, past the stop, as far as the first end marker.
    int values = 0;
    // Stays 0 when no marker is found, which the code below uses as its test.
    int markerLine = 0;
    for (std::size_t i = 0; i < file.Raw.size(); ++i) {
        const std::string_view line = Stripped(file.Raw[i]);
        if (line == EndMarker) {
            markerLine = static_cast<int>(i) + 1;
            break;
        }
        values += IsValueLine(line) ? 1 : 0;
    }
    if (text.LineCount > ControlLineTotal) {
        // The first line too many is itself stored, at index ControlLineTotal + 1, which is why it
        // can be quoted here.
        const int extraLine = text.FileLines[ControlLineTotal + 1];
        // Built in steps: GCC 12 warns falsely (-Wrestrict) on "\"" + text + "\"".
        std::string shown = "\"";
        shown += VisibleText(text.Lines[ControlLineTotal + 1]);
        shown += '"';
        if (markerLine > 0) {
            d += Place(file.FileName, extraLine) + "an extra value line, the 99th of " +
                 std::to_string(values) + " before the end marker on line " +
                 std::to_string(markerLine) + " (98 are needed): " + shown + "\n";
        } else {
            d += Place(file.FileName, extraLine) +
                 "text after the 98 value lines, and no end marker \"" + std::string(EndMarker) +
                 "\" in the file: " + shown + "\n";
        }
    } else {
        // This branch does not look at markerLine: it takes for granted that the reader came to
        // the end of the file without meeting a marker.
        d += file.FileName + ": no end marker: the line \"" + std::string(EndMarker) +
             "\" must follow the 98 value lines (the file ends at line " +
             std::to_string(file.Raw.size()) + " after " + std::to_string(text.LineCount) +
             " value lines)\n";
    }
    const int lastLine = markerLine > 0 ? markerLine : static_cast<int>(file.Raw.size());
    return d + OutOfStepDiagnostic(file.FileName, ValueLinesUpTo(file, lastLine)) +
           LineHints(file, lastLine);
}

std::string WrongCountDiagnostic(const ControlFileLines& file, const ControlText& text) {
    // StopLine must be the line of the end marker here. It also bounds the later searches, so text
    // after the marker has no part in the hints.
    std::string d = Place(file.FileName, file.StopLine) + "found " +
                    std::to_string(text.LineCount) +
                    " value lines before the end marker, 98 are needed";
    // With no value line read, index 0 would be used, which holds no control line.
    if (text.LineCount > 0) {
        d += "; the last one read is line " + std::to_string(text.FileLines[text.LineCount]) +
             ": \"" + VisibleText(text.Lines[text.LineCount]) + "\"";
    }
    return d + "\n" + OutOfStepDiagnostic(file.FileName, ValueLinesUpTo(file, file.StopLine)) +
           LineHints(file, file.StopLine);
}

// Looks for slips of form first and explains the value itself only if none was found. The result
// is empty when n is no control line or nothing wrong was noticed.
std::string DefectiveValueDiagnostic(const ControlText& text, int n, bool numeric) {
    if (n < 1 || n > ControlLineTotal) {
        return {};
    }
    const std::string& line = text.Lines[n];
    const std::string place = Place(text.FileName, text.FileLines[n]);
    std::string d;
    if (line.find('\t') != std::string::npos) {
        d += place + "the line holds a tab: \"" + VisibleText(line) +
             "\"; the value ends at the first blank, so put a blank, not a tab, after it\n";
    } else if (line.find(' ') == std::string::npos) {
        d += place + "no blank follows the value: write the value, a blank, the description\n";
    }
    // Cut at the tab as well as at the blank, so that "1,5<TAB>width" still yields "1,5" and gets
    // the advice on the decimal point besides the one on the tab. The copy into a string is
    // needed: ValueText returns a view into the temporary made by substr.
    const std::string value(ValueText(line.substr(0, line.find('\t'))));
    if (numeric && value.find(',') != std::string::npos) {
        std::string dotted = value;
        std::replace(dotted.begin(), dotted.end(), ',', '.');
        d += place + "use '.' as the decimal point: " + dotted + ", not " + value + "\n";
    }
    // An earlier message already names the cause, and a second one about the same text would only
    // repeat it in vaguer words.
    if (numeric && d.empty()) {
        const std::string why = WhyNotOfItsKind(ValueText(line), ParameterOfLine(n).Kind);
        if (!why.empty()) {
            d += place + "control line " + std::to_string(n) + " " + why + "\n";
        }
    }
    return d;
}

// A full line for a report, unlike ControlLineNote. A file line below 1 means that control line n
// has no known place, and the result is then empty.
std::string ControlLinePlace(const ControlText& text, int n) {
    if (n < 1 || n > ControlLineTotal || text.FileLines[n] < 1) {
        return {};
    }
    return Place(text.FileName, text.FileLines[n]) + "control line " + std::to_string(n) +
           " is line " + std::to_string(text.FileLines[n]) + " of the file\n";
}

// Begins with a blank so that it can be appended to a sentence, as in " (control.txt:12)".
std::string ControlLineNote(const ControlText& text, int n) {
    if (n < 1 || n > ControlLineTotal || text.FileLines[n] < 1) {
        return {};
    }
    return " (" + text.FileName + ":" + std::to_string(text.FileLines[n]) + ")";
}

// Expects a text with every control line filled in, since the rows index it without a check. The
// first pass covers tabs in text values, the second the labels; one line may appear in both.
std::vector<std::string> ControlTextWarnings(const ControlText& text) {
    std::vector<std::string> warnings;
    for (const ControlParameter& row : ControlParameters()) {
        if (row.Kind != ParameterKind::Text) {
            continue;
        }
        const int n = row.Line;
        const std::string_view value = ValueText(text.Lines[n]);
        if (value.find('\t') != std::string_view::npos) {
            std::string consequence;
            if (n == LineOf("result_files")) {
                // The result files are chosen by the letters anywhere in the value.
                std::string letters;
                // Letters of the description count once a tab has joined it to the value:
                // "T<TAB>plots" asks for T, L and P. They are listed in the order of this string,
                // not of the line.
                for (char letter : std::string_view("TLDP")) {
                    const char lower = static_cast<char>(letter - 'A' + 'a');
                    if (value.find(letter) != std::string_view::npos ||
                        value.find(lower) != std::string_view::npos) {
                        letters += letters.empty() ? "" : ", ";
                        letters.push_back(letter);
                    }
                }
                consequence = ", which asks for the files " + letters;
            }
            warnings.push_back(Place(text.FileName, text.FileLines[n]) + "warning: control line " +
                               std::to_string(n) + " holds a tab, so its value reads \"" +
                               VisibleText(value) + "\" up to the first blank" + consequence +
                               "; put a blank, not a tab, after the value");
        }
    }
    // Labels name the values in the L file and head the T-file columns.
    for (const ControlParameter& row : ControlParameters()) {
        if (!LabelIsShown(row)) {
            continue;
        }
        const int n = row.Line;
        const std::string& line = text.Lines[n];
        // Trailing blanks go first, so that "5 width:  " counts as having no label, not one made
        // of blanks.
        const std::string_view labelled = WithoutTrailingBlanks(line);
        // The last colon counts: "5 ratio a:b:len" has the label "len".
        const std::size_t colon = labelled.rfind(':');
        const std::string meant =
            colon == std::string::npos ? "" : std::string(labelled.substr(colon + 1));
        const std::string place =
            Place(text.FileName, text.FileLines[n]) + "warning: control line " + std::to_string(n);
        // Does not exclude the warnings below: a label can have blanks after it and be too long as
        // well.
        if (labelled.size() < line.size() && !meant.empty()) {
            warnings.push_back(place + ": the blanks or tabs after the label \"" +
                               VisibleText(meant) + "\" are taken off");
        }
        if (meant.empty()) {
            warnings.push_back(place + " has no label: end it with ':' and a label of at most " +
                               std::to_string(LabelLimit) + " characters");
        } else if (meant.size() > LabelLimit) {
            // Ten characters still pass; eleven bring this warning.
            warnings.push_back(place + ": the label \"" + VisibleText(meant) +
                               "\" is longer than " + std::to_string(LabelLimit) +
                               " characters, so the result files show no name for it");
        }
    }
    return warnings;
}

} // namespace quolantor
