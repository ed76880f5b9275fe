// The control file: reading its 98 value lines, the four readers, the parse pass with its
// checks, the value texts and labels for the result files, and the time dimensions.
#pragma once

#include "input/failures.h"
#include "input/parameters.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quolantor {

inline constexpr std::string_view EndMarker = "=== THE END ===";
// A control file is some kilobytes; a larger file than this is not one.
inline constexpr std::size_t ControlFileMaxBytes = 4 * 1024 * 1024;

// Reads the file into text.Lines[1..] and text.LineCount, and their value texts and labels;
// stops the run unless the file holds exactly 98 value lines before the end marker. The messages
// name the file shownName (as the user named it), or fileName when it is empty.
void ReadControlFile(const std::string& fileName, ControlText& text,
                     const std::string& shownName = {});
// The bytes of the control file, refused as ReadControlFile refuses a file it cannot read.
std::string ReadControlBytes(const std::string& fileName, const std::string& shownName = {});
// The same from the bytes of the file: a line is a value line when, without its leading
// characters 0 to 32, it holds two characters or more and does not begin with '='. Reading
// stops at the end marker or at the 99th value line. A UTF-8 byte-order mark at the start is
// no part of the text. Keeps the file line of every value line for the messages.
void TakeControlLines(std::string_view bytes, const std::string& fileName, ControlText& text);

// The readers of control line n (1..98). The numeric ones stop the run on a defective line.
std::string ReadControlText(const ControlText& text, int n);
int32_t ReadControlInteger(const ControlText& text, int n);
double ReadControlReal(const ControlText& text, int n);
std::pair<double, double> ReadControlPair(const ControlText& text, int n);

// Fills every parameter of lines 1..98 in line order, with the checks made on the way.
void ParseControlLines(const ControlText& text, RunParameters& p);
// The size-fraction limit, then the acceleration.
void CheckParsedLimits(const RunParameters& p);
// Takes the value texts of text.Lines[1..98] into text.Values and their labels into
// text.Labels; the lines stay as they are. The reader does it once the file is complete.
void KeepValueTextsAndLabels(ControlText& text);
// The line without the blanks and tabs at its end, which are no part of its label.
std::string_view WithoutTrailingBlanks(std::string_view line);
// Sets the time dimensions and cuts the duration to whole recording intervals.
void DeriveTimeDimensions(RunParameters& p);

// A locale-independent decimal real: optional sign, digits with an optional point (either side
// may be empty, not both), optional exponent "E"/"e" with optional sign and digits. The whole
// text must be the number, and its value must be finite.
std::optional<double> ParseDecimalReal(std::string_view text);
// Optional sign and decimal digits within the signed 32-bit range; the whole text.
std::optional<int32_t> ParseDecimalInteger(std::string_view text);

} // namespace quolantor
