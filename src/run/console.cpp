/*
 * Prompts and progress marks are flushed as soon as they are written, and early ends travel up as
 * exceptions.
 */
#include "run/console.h"

#include <istream>
#include <ostream>

namespace quolantor {

void WaitForEnter(Console& con) {
    // Words still in the buffer would otherwise stay unseen while the run waits.
    con.Out.flush();
    std::string discarded;
    std::getline(con.In, discarded);
}

void StopRun(Console& con, std::string_view words) {
    con.Out << words;
    WaitForEnter(con);
    throw RunStopped{1};
}

void RaiseFault(const std::string& message) {
    throw RunFault(message);
}

void PrintMark(std::ostream& out, std::string_view mark) {
    out << mark;
    out.flush();
}

void PrintDigitMark(std::ostream& out, int timePoint) {
    // Time point 27 prints 7; timePoint must not be negative, or the character falls below '0'.
    out << static_cast<char>('0' + timePoint % 10);
    out.flush();
}

} // namespace quolantor
