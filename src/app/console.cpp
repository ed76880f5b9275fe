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

std::string RefusalText(const Refusal& refusal, bool waits) {
    std::string text = refusal.Words();
    const bool ownLine = text.empty() || text.back() == '\n';
    if (!waits) {
        // The empty line that set the closing words apart goes with them.
        if (text.size() >= 2 && text.ends_with("\n\n")) {
            text.pop_back();
        }
        return ownLine ? text : text + '\n';
    }
    std::string closing;
    switch (refusal.Kind()) {
    case StopKind::Escape:
        closing = "Press ENTER for escape!";
        break;
    case StopKind::Acknowledge:
        closing = "Press ENTER!";
        break;
    case StopKind::TryAgain:
        closing = "Press ENTER for escape and try again!";
        break;
    }
    if (ownLine) {
        return text + closing + '\n';
    }
    if (text.back() == '.') {
        return text + ' ' + closing + '\n'; // after a sentence
    }
    closing[0] = 'p'; // within a sentence: "..., press ENTER for escape!"
    return text + ", " + closing + '\n';
}

void ShowRefusal(Console& con, const Refusal& refusal, bool waits) {
    con.Out << RefusalText(refusal, waits);
    // Told before the wait, so that a window that closes at ENTER has shown it.
    if (!refusal.Diagnostic().empty()) {
        con.Out.flush();
        con.Err << refusal.Diagnostic();
        con.Err.flush();
    }
    if (waits) {
        WaitForEnter(con);
    } else {
        con.Out.flush();
    }
}

} // namespace quolantor
