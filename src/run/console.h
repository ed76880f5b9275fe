// Console dialogue and the one way a run ends early.
//
// Every dialogue goes through a Console so that tests can drive it with string streams.
// A checked stop prints its words, waits for ENTER and ends the run with status 1; a fault
// (a file that cannot be read, a number that cannot be read, an arithmetic fault) prints one
// line on the error stream and ends the run at once with status 1. Both are carried to the
// run driver as exceptions, so that no procedure below it ever exits the process itself.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quolantor {

struct Console {
    std::istream& In;
    std::ostream& Out;
    std::ostream& Err;
};

// Thrown by StopRun after its words and the wait; the run driver turns it into the exit status.
struct RunStopped {
    int ExitStatus = 1;
};

// Thrown for a fault that has no checked message; the run driver prints what() on Err.
class RunFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads and discards one line of input. Returns at once when the input has ended.
void WaitForEnter(Console& con);

// Writes the words exactly as given (callers include their line breaks and any leading blank
// line), flushes, waits for ENTER and ends the run with status 1.
[[noreturn]] void StopRun(Console& con, std::string_view words);

// Ends the run at once as a fault: no wait for ENTER; the message goes to the error stream.
[[noreturn]] void RaiseFault(const std::string& message);

// Progress marks. The consoles of this platform are UTF-8, so the code-page-437 block bytes
// 0xB0, 0xB1 and 0xCD are written as the block characters they stand for.
inline constexpr std::string_view RulerMark = "_";
inline constexpr std::string_view LightShadeMark = "\xE2\x96\x91";  // U+2591, byte 0xB0
inline constexpr std::string_view MediumShadeMark = "\xE2\x96\x92"; // U+2592, byte 0xB1
inline constexpr std::string_view DoubleLineMark = "\xE2\x95\x90";  // U+2550, byte 0xCD

// Writes one mark and flushes, so that a progress row grows while the user watches.
void PrintMark(std::ostream& out, std::string_view mark);
// Writes the digit of timePoint mod 10 and flushes.
void PrintDigitMark(std::ostream& out, int timePoint);

} // namespace quolantor
