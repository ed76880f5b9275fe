#include "input/line_alignment.h"

#include "input/control_diagnostics.h"
#include "input/parameter_table.h"

#include <algorithm>
#include <set>

namespace quolantor {

namespace {

// Most lines of a file made from the bundled example fit their rows this well or better; a
// file whose lines fit less is one of the user's own words, and no place is told.
constexpr double FitThreshold = 0.5;
constexpr double FittingShare = 0.6; // of the lines, at the best alignment

// Words that say nothing about which line it is.
const std::set<std::string, std::less<>> Filler = {"a",  "an", "and", "at", "by",  "for", "in",
                                                   "is", "of", "on",  "or", "the", "to"};

std::set<std::string, std::less<>> Words(std::string_view text) {
    std::set<std::string, std::less<>> words;
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c >= 'A' && c <= 'Z') {
            word.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (letter) {
            word.push_back(c);
        } else if (!word.empty()) {
            if (!Filler.contains(word)) {
                words.insert(word);
            }
            word.clear();
        }
    }
    return words;
}

// A value line as its parts: the label after the last colon, and the description between the
// value and the label.
struct LineWords {
    std::string Label;
    std::set<std::string, std::less<>> Description;
};

LineWords Parts(std::string_view line) {
    LineWords parts;
    const std::size_t blank = line.find(' ');
    std::string_view rest = blank == std::string_view::npos ? "" : line.substr(blank + 1);
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string_view::npos) {
        parts.Label = std::string(rest.substr(colon + 1));
        rest = rest.substr(0, colon);
    }
    parts.Description = Words(rest);
    return parts;
}

// How well a line fits a row of the table: 1 for the row's default label, plus the share of
// words the two descriptions have in common.
double Fit(const LineWords& line, const ControlParameter& row,
           const std::set<std::string, std::less<>>& rowWords) {
    double fit = line.Label == row.DefaultLabel ? 1 : 0;
    std::size_t common = 0;
    for (const std::string& word : line.Description) {
        common += rowWords.contains(word) ? 1 : 0;
    }
    const std::size_t all = line.Description.size() + rowWords.size() - common;
    return fit + (all == 0 ? 0 : static_cast<double>(common) / static_cast<double>(all));
}

std::string Place(const std::string& fileName, int line) {
    return fileName + ":" + std::to_string(line) + ": ";
}

std::string RowNamed(int n) {
    const ControlParameter& row = ParameterOfLine(n);
    return "line " + std::to_string(n) + " '" + std::string(row.Description) + "' is expected (" +
           std::string(row.Key) + ", labelled " + std::string(row.DefaultLabel) +
           " in the example)";
}

} // namespace

std::string OutOfStepDiagnostic(const std::string& fileName,
                                const std::vector<FileValueLine>& lines) {
    const int count = static_cast<int>(lines.size());
    const bool missing = count == ControlLineTotal - 1;
    if (!missing && count != ControlLineTotal + 1) {
        return {};
    }
    std::vector<std::set<std::string, std::less<>>> rowWords;
    for (const ControlParameter& row : ControlParameters()) {
        rowWords.push_back(Words(row.Description));
    }
    // fit(i, n): value line i (0-based) against control line n (1-based); 0 outside the table.
    std::vector<LineWords> parts;
    for (const FileValueLine& line : lines) {
        parts.push_back(Parts(line.Text));
    }
    const auto fit = [&](int i, int n) {
        if (n < 1 || n > ControlLineTotal) {
            return 0.0;
        }
        return Fit(parts[static_cast<std::size_t>(i)], ParameterOfLine(n),
                   rowWords[static_cast<std::size_t>(n - 1)]);
    };
    // The gap k: with a missing row, lines before k fit their own rows and lines from k on the
    // row after theirs; with a stray line k, the lines after it fit the row before theirs. So
    // each line i is compared with two rows only: `own` (row i + 1) and `shifted`.
    std::vector<double> own(static_cast<std::size_t>(count) + 1, 0.0);
    std::vector<double> shifted(static_cast<std::size_t>(count) + 1, 0.0);
    for (int i = 0; i < count; ++i) {
        own[static_cast<std::size_t>(i)] = fit(i, i + 1);
        shifted[static_cast<std::size_t>(i)] = fit(i, missing ? i + 2 : i);
    }
    // Sums over the lines before k of `own`, and over the lines from k on of `shifted`.
    std::vector<double> ownBefore(static_cast<std::size_t>(count) + 1, 0.0);
    std::vector<int> ownFittingBefore(static_cast<std::size_t>(count) + 1, 0);
    std::vector<double> shiftedFrom(static_cast<std::size_t>(count) + 2, 0.0);
    std::vector<int> shiftedFittingFrom(static_cast<std::size_t>(count) + 2, 0);
    for (int i = 0; i < count; ++i) {
        const auto u = static_cast<std::size_t>(i);
        ownBefore[u + 1] = ownBefore[u] + own[u];
        ownFittingBefore[u + 1] = ownFittingBefore[u] + (own[u] >= FitThreshold ? 1 : 0);
    }
    for (int i = count - 1; i >= 0; --i) {
        const auto u = static_cast<std::size_t>(i);
        shiftedFrom[u] = shiftedFrom[u + 1] + shifted[u];
        shiftedFittingFrom[u] = shiftedFittingFrom[u + 1] + (shifted[u] >= FitThreshold ? 1 : 0);
    }
    int best = -1;
    double bestScore = -1;
    int bestFitting = 0;
    const int gaps = missing ? ControlLineTotal : count;
    for (int k = 0; k < gaps; ++k) {
        const auto before = static_cast<std::size_t>(k);
        const auto after = static_cast<std::size_t>(missing ? k : k + 1); // a stray line counts not
        const double score = ownBefore[before] + shiftedFrom[after];
        if (score > bestScore) {
            best = k;
            bestScore = score;
            bestFitting = ownFittingBefore[before] + shiftedFittingFrom[after];
        }
    }
    if (bestFitting < FittingShare * count) {
        return {};
    }
    if (missing) {
        const int n = best + 1; // the control line no file line holds
        const FileValueLine* before =
            best > 0 ? &lines[static_cast<std::size_t>(best - 1)] : nullptr;
        const FileValueLine* after =
            best < count ? &lines[static_cast<std::size_t>(best)] : nullptr;
        if (before != nullptr && after != nullptr) {
            return Place(fileName, after->FileLine) + "a line between file lines " +
                   std::to_string(before->FileLine) + " and " + std::to_string(after->FileLine) +
                   " looks missing: " + RowNamed(n) + "\n";
        }
        if (after != nullptr) {
            return Place(fileName, after->FileLine) + "a line before file line " +
                   std::to_string(after->FileLine) + " looks missing: " + RowNamed(n) + "\n";
        }
        return Place(fileName, before->FileLine) + "a line after file line " +
               std::to_string(before->FileLine) + " looks missing: " + RowNamed(n) + "\n";
    }
    const FileValueLine& stray = lines[static_cast<std::size_t>(best)];
    std::string d = Place(fileName, stray.FileLine) + "line " + std::to_string(stray.FileLine) +
                    " of the file looks inserted: \"" + VisibleText(stray.Text) + "\"";
    if (best == 0) {
        d += "; the lines after it fit control lines 1 to 98";
    } else if (best == ControlLineTotal) {
        d += "; the lines before it fit control lines 1 to 98";
    } else {
        d += "; the lines before it fit control lines 1 to " + std::to_string(best) +
             ", those after it lines " + std::to_string(best + 1) + " to 98";
    }
    return d + "\n";
}

} // namespace quolantor
