// What to fix in a control file: the texts told on standard error after the program's own
// message. Each is whole lines, each line ending with a line break; a line about a place in
// the file begins with "FILE:LINE: " as editors and compilers show it.
#pragma once

#include "input/file_reading.h"
#include "input/parameters.h"

#include <string>
#include <string_view>
#include <vector>

namespace quolantor {

inline constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";

// The text with what an editor does not show made visible: a tab as <TAB>, a byte-order mark
// as <BOM>, another control character as <0xNN>.
std::string VisibleText(std::string_view text);

// The lines of a control file as read, with the outcome of the reading, for the diagnostics.
struct ControlFileLines {
    std::string FileName;
    std::vector<std::string_view> Raw; // every line of the file, without its line break
    int StopLine = 0;                  // file line where the reading stopped (1-based)
    bool Utf16 = false;                // the file began with a UTF-16 byte-order mark
};

// Why the control file could not be opened: no such file (or folder), a directory, no
// permission to read it, a symbolic link to nothing. fileName is the path opened, shownName
// the file as the user named it.
std::string UnavailableControlFileDiagnostic(const std::string& fileName,
                                             const std::string& shownName, const BoundedRead& read);
// Why the reading found no end marker where it stopped: the 99th value line and what follows
// it, a missing or misspelt end marker, '#' comment lines, a stray byte-order mark.
std::string CorruptedFileDiagnostic(const ControlFileLines& file, const ControlText& text);
// The count of value lines before the end marker, the last one read, and the lines that were
// taken for comments though they may be meant as values.
std::string WrongCountDiagnostic(const ControlFileLines& file, const ControlText& text);
// The cause of a defective value line, when it is a common one: a comma as the decimal
// point (for a numeric line), a tab instead of the blank after the value. Empty otherwise.
std::string DefectiveValueDiagnostic(const ControlText& text, int n, bool numeric = true);
// Where control line n is in the file: "FILE:L: control line n is line L of the file\n".
std::string ControlLinePlace(const ControlText& text, int n);
// The same as a note to end a message about control line n: " (FILE:L)"; empty when the file
// line is not known.
std::string ControlLineNote(const ControlText& text, int n);

// Warnings of a control file that runs: labels missing or longer than 10 characters, tabs
// that become part of a text value. One line each, without the line break.
std::vector<std::string> ControlTextWarnings(const ControlText& text);

} // namespace quolantor
