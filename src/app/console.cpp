#include "app/console.h"

#include <istream>
#include <ostream>
#include <string>

namespace quolantor {

void WaitForEnter(Console& con) {
    con.Out.flush();
    std::string discarded;
    std::getline(con.In, discarded);
}

void ConsoleProgress::Mark(std::string_view mark) {
    out_ << mark;
    out_.flush();
}

void ConsoleProgress::EndRow() {
    out_ << '\n';
    out_.flush();
}

void ShowRefusal(Console& con, const Refusal& refusal) {
    con.Out << refusal.Words();
    // Told before the wait, so that a window that closes at ENTER has shown it.
    if (!refusal.Diagnostic().empty()) {
        con.Out.flush();
        con.Err << refusal.Diagnostic();
        con.Err.flush();
    }
    WaitForEnter(con);
}

} // namespace quolantor
