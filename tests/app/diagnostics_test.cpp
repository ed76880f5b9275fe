// What to fix, told on standard error: each common mistake made in the basic example's control
// file as a user would make it in an editor, run through the real program. The dialogue on
// standard output stays what it was.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

namespace quolantor {
namespace {

using test::Banner;
using test::Prompt;

using test::ReadTextFile;
using test::RunBinary;
using test::RunResult;
using test::ScratchFolder;
using test::WriteTextFile;

// Expected where the reader finds more than 98 value lines or no end marker; a file that keeps its
// marker but has fewer than 98 value lines gets WrongCount instead. The cases below pick between
// the two by that rule.
const std::string Corrupted = "\nCORRUPTED CONTROL FILE!\nPress ENTER for escape!\n";
const std::string WrongCount =
    "\nWrong number of control lines in the control file!\nPress ENTER for escape!\n";
const std::string& Name = test::ControlName;

// The lines of an example's control file, without their line breaks.
std::vector<std::string> ExampleLines(const std::string& example = "basic") {
    // Reads the example out of the source tree on every call, so the expected line numbers follow
    // the example when its heading lines change. The labels and the 98 value lines are still
    // relied on by name and number.
    std::istringstream in(
        ReadTextFile(std::filesystem::path(test::SourceDir) / "examples" / example / Name));
    std::vector<std::string> lines;
    // getline drops the '\n' and yields no empty line for the break at the end of the file. The
    // last element is therefore the last real line, which the tests take to be the end marker.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Puts the break after every line, the last one included, so the text ends with a break. Passing
// "\r\n" gives the same lines as an editor with such line ends would save them.
std::string Joined(const std::vector<std::string>& lines, const std::string& end = "\n") {
    std::string text;
    for (const std::string& line : lines) {
        text += line + end;
    }
    return text;
}

// Index of the line that ends with ":label".
std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& label) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The colon belongs to the text compared, so asking for "layer" does not match a line that
        // ends in ":mylayer". The first match from the top wins, and the result counts from 0.
        const std::string tail = ":" + label;
        // The length is tested first because the subtraction below is unsigned: on a line shorter
        // than the tail it would wrap to a huge position, and compare would throw.
        if (lines[i].size() >= tail.size() &&
            lines[i].compare(lines[i].size() - tail.size(), tail.size(), tail) == 0) {
            return i;
        }
    }
    ADD_FAILURE() << "no line labelled " << label;
    return 0;
}

// "quolantorcontrol.txt:L: " for the line labelled label, as the editor counts it.
std::string At(const std::vector<std::string>& lines, const std::string& label) {
    // IndexOf counts from 0 and an editor from 1: index 11 gives ":12: ". This is the line of the
    // file, heading lines included, not the control line number. Tests pass the unedited example,
    // which holds as long as the edit changes lines in place and adds or removes none above the
    // label.
    return Name + ":" + std::to_string(IndexOf(lines, label) + 1) + ": ";
}

// Filled by position in braces throughout, so a new or moved field must be carried into each of
// the lists below.
struct Case {
    std::string What;
    std::string FileText;
    std::string Words;                 // the stop on standard output, after the banner
    std::vector<std::string> Expected; // parts of standard error, in this order
};

void ExpectDiagnosed(const Case& c) {
    // A new folder for each case, so no file of an earlier case can be picked up. The program gets
    // no argument and finds the control file by its name in that folder; the one line break of
    // input answers the "Press ENTER" of the stop.
    ScratchFolder dir;
    WriteTextFile(dir.Path / Name, c.FileText);
    const RunResult r = RunBinary({}, dir.Path, "\n");
    EXPECT_EQ(r.ExitStatus, 1) << c.What;
    // Standard output is compared whole, standard error below by parts only. A hint may thus gain
    // words around the expected parts, but the dialogue may not change by a byte.
    EXPECT_EQ(r.Out, Banner + c.Words) << c.What;
    std::size_t from = 0;
    for (const std::string& part : c.Expected) {
        const std::size_t at = r.Err.find(part, from);
        EXPECT_NE(at, std::string::npos) << c.What << ": no\n" << part << "\nin\n" << r.Err;
        // The search goes on behind the part just found, so parts must come in the listed order
        // and cannot overlap. A part that is not found leaves the position alone, and the parts
        // after it are still checked against the same text.
        from = at == std::string::npos ? from : at + part.size();
    }
}

// All seven files end in the same words on standard output, so standard error alone tells the
// causes apart. Each file is the example with one slip, which keeps a hint from being set off by
// something else.
TEST(Diagnostics, ACorruptedFileSaysWhy) {
    const std::vector<std::string> basic = ExampleLines();
    const std::size_t marker = basic.size() - 1;
    const std::string lastValue = basic[marker - 1];
    std::vector<Case> cases;

    std::vector<std::string> extra = basic;
    // The line goes in right after dbg2, not at the end. The message still quotes the last value
    // line, since that is the 99th: the insertion pushes it from file line marker to marker + 1,
    // and the end marker to marker + 2.
    extra.insert(extra.begin() + static_cast<std::ptrdiff_t>(IndexOf(basic, "dbg2") + 1),
                 "120 background aerosol diameter later, nm:dbg3");
    cases.push_back({"an extra value line",
                     Joined(extra),
                     Corrupted,
                     {Name + ":" + std::to_string(marker + 1) +
                      ": an extra value line, the 99th of 99 before the end marker on line " +
                      std::to_string(marker + 2) + " (98 are needed): \"" + lastValue + "\""}});

    std::vector<std::string> hash = basic;
    hash.insert(hash.begin() + 12, "# my own note about the duration");
    cases.push_back({"a '#' comment line",
                     Joined(hash),
                     Corrupted,
                     {"the 99th of 99 before the end marker",
                      Name + ":13: a line beginning with '#' is a value line; a comment line "
                             "begins with '='"}});

    // Without the marker the file has as many lines as the marker's index, so its last line has
    // the number marker. The value lines are complete: what is missing is the marker, not the
    // count.
    std::vector<std::string> noMarker(basic.begin(), basic.end() - 1);
    cases.push_back({"no end marker",
                     Joined(noMarker),
                     Corrupted,
                     {Name +
                      ": no end marker: the line \"=== THE END ===\" must follow the 98 "
                      "value lines (the file ends at line " +
                      std::to_string(marker) + " after 98 value lines)"}});

    std::vector<std::string> misspelt = basic;
    // Only the case of the letters differs from the real marker, so the comparison must be exact.
    // The line is replaced in place and keeps the number marker + 1.
    misspelt[marker] = "=== The End ===";
    cases.push_back({"a misspelt end marker",
                     Joined(misspelt),
                     Corrupted,
                     {"no end marker", Name + ":" + std::to_string(marker + 1) +
                                           ": \"=== The End ===\" is not the end marker"}});

    std::vector<std::string> after = noMarker;
    // Takes the place of the marker, at line marker + 1. It contains THE END but lacks the equals
    // signs, which shows that these words alone do not end the value lines.
    after.push_back("THE END of my notes");
    cases.push_back({"text after the value lines",
                     Joined(after),
                     Corrupted,
                     {Name + ":" + std::to_string(marker + 1) +
                      ": text after the 98 value lines, and no end marker \"=== THE END ===\" "
                      "in the file: \"THE END of my notes\""}});

    // Two files joined: the second one's byte-order mark begins a line.
    cases.push_back(
        {"a byte-order mark inside",
         Joined(noMarker) + "\xEF\xBB\xBF" + Joined(basic),
         Corrupted,
         {"an extra value line", "\"<BOM>=====", "a byte-order mark begins this line"}});

    // Saved as UTF-16 by an editor.
    std::string utf16 = "\xFF\xFE";
    // Little-endian UTF-16, as the two bytes at the start say: each character is followed by a
    // zero byte, so "A" becomes 41 00. This is right for ASCII text only.
    for (char ch : Joined(basic)) {
        // The braces make a string of the two characters listed. With parentheses it would be a
        // count and a fill character: ch zero bytes.
        utf16 += std::string{ch, '\0'};
    }
    cases.push_back({"UTF-16", utf16, Corrupted, {"the file is UTF-16 text: save it as UTF-8"}});

    for (const Case& c : cases) {
        ExpectDiagnosed(c);
    }
}

// A file of one value line too few or too many says where it goes out of step, from the labels
// and descriptions of the lines against those of the example.
TEST(Diagnostics, AMissingOrInsertedLineIsPlaced) {
    const std::vector<std::string> basic = ExampleLines();
    // An index in the file, while 23 is the place among the value lines. The messages use both
    // numbers, and the heading lines make them differ.
    const std::size_t layer = IndexOf(basic, "layer"); // control line 23
    const std::size_t marker = basic.size() - 1;
    std::vector<Case> cases;

    std::vector<std::string> noLayer = basic;
    noLayer.erase(noLayer.begin() + static_cast<std::ptrdiff_t>(layer));
    cases.push_back({"a missing line",
                     Joined(noLayer),
                     WrongCount,
                     {Name + ":" + std::to_string(layer + 1) + ": a line between file lines " +
                      std::to_string(layer) + " and " + std::to_string(layer + 1) +
                      " looks missing: line 23 'thickness added to the collision diameter' is "
                      "expected (collision_layer, labelled layer in the example)\n"}});

    std::vector<std::string> noFirst = basic;
    noFirst.erase(noFirst.begin() + static_cast<std::ptrdiff_t>(IndexOf(basic, "Tmin")));
    cases.push_back({"the first line missing",
                     Joined(noFirst),
                     WrongCount,
                     {"a line before file line " + std::to_string(IndexOf(basic, "Tmin") + 1) +
                      " looks missing: line 1 'duration of the simulated event"}});

    std::vector<std::string> noLast = basic;
    // The mirror case: no value line follows the gap, so the message says "after". With index
    // marker - 1 taken out, the last value line left is file line marker - 1.
    noLast.erase(noLast.begin() + static_cast<std::ptrdiff_t>(marker - 1));
    cases.push_back(
        {"the last line missing",
         Joined(noLast),
         WrongCount,
         {"a line after file line " + std::to_string(marker - 1) + " looks missing: line 98 "}});

    std::vector<std::string> inserted = basic;
    inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(layer),
                    "0.3 my own thickness, nm:mine");
    cases.push_back(
        {"an inserted line",
         Joined(inserted),
         Corrupted,
         {Name + ":" + std::to_string(layer + 1) + ": line " + std::to_string(layer + 1) +
          " of the file looks inserted: \"0.3 my own thickness, nm:mine\"; the lines "
          "before it fit control lines 1 to 22, those after it lines 23 to 98\n"}});
    for (const Case& c : cases) {
        ExpectDiagnosed(c);
    }

    // Lines of the user's own words: the count is told, no place is guessed.
    std::vector<std::string> own = test::ControlFileLines();
    own.erase(own.begin() + 22);
    ScratchFolder dir;
    WriteTextFile(dir.Path / Name, test::JoinControlFile(own));
    const RunResult r = RunBinary({"--check"}, dir.Path, "");
    EXPECT_NE(r.Err.find("found 97 value lines"), std::string::npos) << r.Err;
    // A place named here would be a false lead, so its absence is tested as well as the count.
    EXPECT_EQ(r.Err.find("looks missing"), std::string::npos) << r.Err;
}

TEST(Diagnostics, AWrongCountTellsTheCountAndTheLastLineRead) {
    const std::vector<std::string> basic = ExampleLines();
    const std::size_t marker = basic.size() - 1;

    std::vector<std::string> missing = basic;
    // One line less moves the end marker to file line marker and the last value line to marker -
    // 1, while its text is still basic[marker - 1]. This needs dbg1 to stand above the last value
    // line.
    missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(IndexOf(basic, "dbg1")));
    ExpectDiagnosed({"a missing line",
                     Joined(missing),
                     WrongCount,
                     {Name + ":" + std::to_string(marker) +
                      ": found 97 value lines before the end marker, 98 are needed; the last one "
                      "read is line " +
                      std::to_string(marker - 1) + ": \"" + basic[marker - 1] + "\""}});

    // A value without its description is one character: a comment line to the reader.
    std::vector<std::string> bare = basic;
    // Changed in place: the file keeps its number of lines, so At(basic, ...) still gives the
    // right one, but the reader counts 97 values. The hint has to name this line, which the count
    // alone would not reveal.
    bare[IndexOf(basic, "rshape")] = "2";
    ExpectDiagnosed(
        {"a bare one-digit value",
         Joined(bare),
         WrongCount,
         {"found 97 value lines",
          At(basic, "rshape") + "a line of one character is taken for a comment: \"2\""}});
}

TEST(Diagnostics, ADefectiveOrRefusedLineIsPlacedAsTheEditorCountsIt) {
    const std::vector<std::string> basic = ExampleLines();
    std::vector<std::string> comma = basic;
    // Joined with "\r\n" below. The defective line is quoted on standard output without a '\r',
    // and the file line number must come out the same as with plain line breaks.
    comma[IndexOf(basic, "pmbar")] = "1013,25 air pressure, mbar:pmbar";
    ExpectDiagnosed(
        {"a comma decimal",
         Joined(comma, "\r\n"),
         "\nControl line 5 is defective:\n\"1013,25 air pressure, mbar:pmbar\"\n"
         "Press ENTER for escape!\n",
         {At(basic, "pmbar") + "control line 5 is line " +
              std::to_string(IndexOf(basic, "pmbar") + 1) + " of the file\n",
          At(basic, "pmbar") + "use '.' as the decimal point: 1013.25, not 1013,25\n"}});

    std::vector<std::string> tab = basic;
    // The value runs to the first blank, so here it is "1.5<TAB>section", which is no number.
    // Standard output repeats the line with the tab itself, standard error spells it as <TAB> to
    // make it visible.
    tab[IndexOf(basic, "accel")] = "1.5\tsection width / largest growth in one step:accel";
    ExpectDiagnosed({"a tab after the value",
                     Joined(tab),
                     "\nControl line 3 is defective:\n\"1.5\tsection width / largest growth in "
                     "one step:accel\"\nPress ENTER for escape!\n",
                     {At(basic, "accel") + "control line 3 is line",
                      "\"1.5<TAB>section width / largest growth in one step:accel\"; the value "
                      "ends at the first blank, so put a blank, not a tab, after it"}});

    std::vector<std::string> slow = basic;
    // 0.5 is a sound number and passes the parser; the limit check refuses it later. Those words
    // name no control line, so standard error has to supply it.
    slow[IndexOf(basic, "accel")] = "0.5 section width / largest growth in one step:accel";
    ExpectDiagnosed({"a limit checked after parsing",
                     Joined(slow),
                     "Acceleration must be at least 1 in the control file!\nPress ENTER!\n",
                     {At(basic, "accel") + "control line 3 is line"}});

    std::vector<std::string> zero = basic;
    zero[IndexOf(basic, "steps")] = "0 evolution steps in one minute:steps";
    ExpectDiagnosed({"a value out of range",
                     Joined(zero),
                     "Control line 2 is out of range: there must be at least 1 evolution step a "
                     "minute.\nPress ENTER!\n",
                     {At(basic, "steps") + "control line 2 is line"}});
}

// A pressure in pascals leaves no cluster as mobile as the small ions: the refusal names the
// ion line, standard error the pressure line and the slip.
TEST(Diagnostics, ARefusedMobilityNamesThePressureThatMakesItFail) {
    const std::vector<std::string> basic = ExampleLines();
    // Two slips of unit for about the same pressure: 101325 Pa is 1013.25 mbar, and 1000000
    // microbars are 1000 mbar. The loop variable is a std::string by value because the list holds
    // plain literals, and + below needs a string.
    for (const std::string pressure : {"101325", "1000000"}) {
        std::vector<std::string> edited = basic;
        edited[IndexOf(basic, "pmbar")] = pressure + " air pressure, mbar:pmbar";
        ExpectDiagnosed(
            {pressure + " mbar",
             Joined(edited),
             "Control line 9 is out of range: no particle diameter has this "
             "mobility.\nPress ENTER!\n",
             {At(basic, "Z+") + "control line 9 is line",
              At(basic, "pmbar") + "the air pressure of control line 5, " + pressure +
                  " mbar, makes control line 9 fail: mobility falls as the pressure "
                  "rises",
              pressure == "101325" ? "was it given in pascals?" : "was it given in microbars"}});
    }
}

// Valid values that no air near the ground has run, with a warning each.
TEST(Diagnostics, ImplausibleValuesRunWithAWarning) {
    const std::vector<std::string> basic = ExampleLines();
    std::vector<std::string> edited = basic;
    // 288.15 K less 273.15 is 15 C, the figure the warning offers as the likely meaning.
    edited[IndexOf(basic, "tC")] = "288.15 air temperature, C:tC";
    // The value is written as two numbers with a slash; the warning quotes the first, 300, against
    // its limit of 100.
    edited[IndexOf(basic, "GR1b")] = "300/3 growth rate by vapour 1 at the middle, nm/h:GR1b";
    ScratchFolder dir;
    WriteTextFile(dir.Path / Name, Joined(edited));
    const RunResult r = RunBinary({"--check"}, dir.Path, "");
    // Warnings leave the exit status at 0, so a script that tests the status still goes on.
    EXPECT_EQ(r.ExitStatus, 0) << r.Err;
    // This message begins with the control line, and the place in the file follows in brackets at
    // the end, unlike the hints of a stop, which begin with the place. At() does not fit here, as
    // it ends in a colon and a blank.
    const std::string temperature = "Control line 4 is implausible for the atmosphere: 288.15 C "
                                    "is above the 60 C of any air near the ground; was it given "
                                    "in kelvins? 288.15 K is 15 C. (" +
                                    Name + ":" + std::to_string(IndexOf(basic, "tC") + 1) + ")\n";
    const std::string growth = "Control line 29 is implausible for the atmosphere: the growth "
                               "rate 300 nm/h is above the 100 nm/h";
    EXPECT_NE(r.Err.find(temperature), std::string::npos) << r.Err;
    EXPECT_GT(r.Err.find(growth), r.Err.find(temperature)) << r.Err;
}

TEST(Diagnostics, WarningsOfARunThatGoesOn) {
    const std::vector<std::string> basic = ExampleLines();
    std::vector<std::string> edited = basic;
    // The label has 13 characters, three more than the result files take. The next line has no
    // colon at all, hence no label. Both lines still parse, so each costs a warning and not the
    // run.
    edited[IndexOf(basic, "tC")] = "15 air temperature, C:temperature_C";
    edited[IndexOf(basic, "pmbar")] = "1000 air pressure, mbar";
    // A negative thickness is outside the physical range, yet the run goes on with it.
    edited[IndexOf(basic, "layer")] = "-0.05 thickness added to the collision diameter, nm:layer";
    const std::size_t files = IndexOf(basic, "files"); // line 61, the result files to write
    // Index files is looked up in the example before any edit. After the edits above, IndexOf on
    // the edited lines would not find tC or pmbar, so the expected places below all come from the
    // example.
    const std::string filesLine = basic[files];
    // Meant: only the L file. The tab joins "result" to the value, and its t and l count.
    edited[files] = "L\t" + filesLine.substr(filesLine.find(' ') + 1);

    ScratchFolder dir;
    WriteTextFile(dir.Path / Name, Joined(edited));
    // The capitals in the name are the point. The text itself is a table the program accepts under
    // the right name, so it is left unread because of its name and not its content.
    WriteTextFile(dir.Path / "quolantorGrowthTable.txt", "1 36\n10 36\n");
    // 7 is the output number; the empty line after it answers the last prompt.
    const RunResult r = RunBinary({}, dir.Path, "7\n\n");
    EXPECT_EQ(r.ExitStatus, 0) << r.Err;
    // rfind from position 0 can match at the very start only, so this is a "begins with" test. The
    // prompt straight after the banner leaves no room for the line about a loaded table.
    EXPECT_EQ(r.Out.rfind(Banner + Prompt + "\n", 0), 0u) << r.Out; // no table was loaded
    EXPECT_NE(r.Out.find("\nFiles T007 L007 are successfully saved.\n"), std::string::npos);
    // Searched one by one from the start, so their order in standard error is free. One literal is
    // wrapped in std::string because a braced list in a for loop needs all elements of one type.
    for (const std::string& part :
         {At(basic, "tC") + "warning: control line 4: the label \"temperature_C\" is longer than "
                            "10 characters, so the result files show no name for it",
          Name + ":" + std::to_string(IndexOf(basic, "pmbar") + 1) +
              ": warning: control line 5 has no label",
          std::string("Control line 23 is outside the physical range: "),
          "(" + Name + ":" + std::to_string(IndexOf(basic, "layer") + 1) + ")\n",
          Name + ":" + std::to_string(files + 1) +
              ": warning: control line 61 holds a tab, so its value reads \"L<TAB>result\" up to "
              "the first blank, which asks for the files T, L;",
          "quolantor: note: " + (dir.Path / "quolantorGrowthTable.txt").string() +
              " is not read as the growth table, whose name is quolantorgrowthtable.txt"}) {
        EXPECT_NE(r.Err.find(part), std::string::npos) << part << "\nin\n" << r.Err;
    }
}

TEST(Diagnostics, AByteOrderMarkStartsTheGrowthTableAsWellAsTheControlFile) {
    ScratchFolder dir;
    const std::filesystem::path example = std::filesystem::path(test::SourceDir) / "examples";
    // EF BB BF is the UTF-8 byte-order mark. It is put in front of both files, since either could
    // have been saved by such an editor; in the table it would otherwise stick to the first
    // number.
    WriteTextFile(dir.Path / Name, "\xEF\xBB\xBF" + ReadTextFile(example / "growth-table" / Name));
    WriteTextFile(dir.Path / "quolantorgrowthtable.txt",
                  "\xEF\xBB\xBF" + ReadTextFile(example / "growth-table/quolantorgrowthtable.txt"));
    const RunResult r = RunBinary({"--check"}, dir.Path, "");
    EXPECT_EQ(r.ExitStatus, 0) << r.Out << r.Err;
    EXPECT_EQ(r.Out.rfind(Banner + "quolantorgrowthtable loaded\n", 0), 0u) << r.Out;
    // Empty standard error means the mark is passed over in silence, without even a note.
    EXPECT_EQ(r.Err, "");
}

// The stop on standard output is the same for every control file that cannot be opened; the
// line on standard error says why.
TEST(Diagnostics, AControlFileThatCannotBeOpenedSaysWhy) {
    namespace fs = std::filesystem;
    ScratchFolder dir;
    fs::create_directory(dir.Path / "folder");
    // The first path is the target, which is never created, so the link exists and leads nowhere.
    // The message must tell this from a name that does not exist at all.
    fs::create_symlink(dir.Path / "gone.txt", dir.Path / "link.txt");
    // Needed as a path component: file.txt/x.txt fails because file.txt is there but is no folder.
    WriteTextFile(dir.Path / "file.txt", "");
    const std::string NotAvailable = "\nControl file is not available\n"; // a batch run's stop
    const std::pair<std::string, std::string> cases[] = {
        {"none.txt",
         "none.txt: no such file (looked for as " + (dir.Path / "none.txt").string() + ")\n"},
        {"nowhere/x.txt",
         "nowhere/x.txt: no such file: " + (dir.Path / "nowhere").string() + " does not exist\n"},
        {"file.txt/x.txt", "file.txt/x.txt: no such file: " + (dir.Path / "file.txt").string() +
                               " is not a directory\n"},
        {"folder", "folder: this is a directory, not a file: name the control file in it "
                   "(folder/quolantorcontrol.txt)\n"},
        {"link.txt", "link.txt: cannot be opened: a symbolic link to nothing\n"},
    };
    for (const auto& [argument, why] : cases) {
        // With --batch and the number given by -n nothing is asked, so the input is empty. One
        // folder serves all five runs, as each is refused.
        const RunResult r = RunBinary({"--batch", "-n", "1", argument}, dir.Path, "");
        EXPECT_EQ(r.ExitStatus, 1) << argument;
        EXPECT_EQ(r.Out, Banner + "Control file: " + argument + "\n" + NotAvailable) << argument;
        // Compared whole: one reason and nothing else, with the argument as it was typed.
        EXPECT_EQ(r.Err, why) << argument;
    }
}

// Root reads any file: the run without permission is made as an unprivileged user.
TEST(Diagnostics, AControlFileWithoutReadPermissionSaysSo) {
    namespace fs = std::filesystem;
    ScratchFolder dir;
    WriteTextFile(dir.Path / Name, test::ControlFileText({{61, "L"}}));
    // Write permission for the owner and nothing for others, so the file is unreadable both to an
    // ordinary user who owns it and to the user that root changes to.
    fs::permissions(dir.Path / Name, fs::perms::owner_write);
    // Others must be able to list and enter the folder. Otherwise the changed user would fail on
    // the folder, and the message would be about something else than the file.
    fs::permissions(dir.Path,
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const RunResult r = RunBinary({"--check", Name}, dir.Path, "", 30, [] {
        // For root only; anyone else runs on as himself. The group goes first, because after
        // setuid the process has no right left to change it. If either call fails, the run must
        // not go on as root, who could read the file.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            // _exit, not exit: it ends the process without running the exit handlers and flushing
            // the buffers inherited from the test program.
            _exit(125);
        }
        // access judges by the real user id, which setuid has changed as well when called by root,
        // so it answers for the user the program will run as.
        if (access(test::BinaryPath.c_str(), X_OK) != 0) {
            _exit(125); // the build lies in a folder that user cannot reach
        }
    });
    // Takes the rights of others away again. It stands before the skip below, which leaves the
    // test at once.
    fs::permissions(dir.Path, fs::perms::owner_all);
    // 125 is the sign agreed with the function above that the program was never started as
    // intended; the test is then skipped, not failed.
    if (r.ExitStatus == 125) {
        GTEST_SKIP() << "no unprivileged user that can run the program";
    }
    EXPECT_EQ(r.ExitStatus, 1) << r.Err;
    EXPECT_EQ(r.Err, Name + ": permission denied: this user may not read the file (ls -l shows "
                            "its permissions)\n");
}

TEST(Diagnostics, ARefusedOutputNumberSaysWhy) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / Name, test::ControlFileText({{61, "L"}}));
    // 0 and 1000 are the nearest numbers outside 1..999, and -3 checks the sign. 7 is taken, and
    // the empty line answers the prompt at the end.
    const RunResult r = RunBinary({}, dir.Path, "0\n1000\n-3\n7\n\n");
    EXPECT_EQ(r.ExitStatus, 0);
    // Four prompts for three refusals: one for each refused number and one for the 7.
    EXPECT_EQ(r.Out.rfind(Banner + Prompt + Prompt + Prompt + Prompt + "\n", 0), 0u);
    EXPECT_EQ(r.Err, "quolantor: 0 is not an output number: write a number 1..999\n"
                     "quolantor: 1000 is not an output number: write a number 1..999\n"
                     "quolantor: -3 is not an output number: write a number 1..999\n");
}

} // namespace
} // namespace quolantor
