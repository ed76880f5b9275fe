/*
 * Follows a control file from its bytes on disk to the parameters of a run: reading numbered
 * lines, decoding single values, parsing them in line order, checking limits, keeping labels and
 * deriving the time grid. Many tests take the fixture's lines and override a few values, so that a
 * result can be traced to its numbers; the reading tests write scratch files or name special ones.
 * The steps build on one another: a text is read before it is parsed, and the time grid comes from
 * parsed parameters. Bad input has to end in a Refusal, whose words are compared.
 */
#include "input/control_file.h"
#include "input/model_inputs.h"
#include "physics/mobility.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <sys/stat.h>

namespace quolantor {
namespace {

using test::ControlFileLines;
using test::ControlFileText;
using test::JoinControlFile;
using test::ScratchFolder;
using test::WriteTextFile;

// Numbers the lines from 1, as the readers expect: the count is raised before it is used as the
// index, so slot 0 stays untouched. FileLines is not set.
ControlText TextOf(const std::vector<std::string>& lines) {
    ControlText text;
    for (const std::string& line : lines) {
        text.Lines[++text.LineCount] = line;
    }
    return text;
}

// Here the overrides are bare value texts, such as {4, "15"}; the fixture adds the rest of the
// line, including the blank without which a value would read as empty. A test that needs another
// shape of line changes the vector itself.
ControlText FixtureText(const std::map<int, std::string>& overrides = {}) {
    return TextOf(ControlFileLines(overrides));
}

// Runs f and returns the words of the refusal it ended with; fails if it did not refuse.
template <typename F> std::string StopWords(F f) {
    // Only a Refusal is caught. Another exception passes through and fails the test, so a crash of
    // a different kind is not taken for a stop.
    try {
        f();
    } catch (const Refusal& refusal) {
        return refusal.Words();
    }
    // This records the failure and goes on; the empty text returned then fails the caller's
    // comparison as well.
    ADD_FAILURE() << "the run did not stop";
    return "";
}

// Runs the parse pass alone, without the limit checks or the time dimensions. Values beyond a
// limit, such as 101 fractions, therefore come back as parsed, and the duration is not yet cut to
// whole intervals.
RunParameters Parsed(const std::map<int, std::string>& overrides = {}) {
    RunParameters p;
    ControlText text = FixtureText(overrides);
    ParseControlLines(text, p);
    return p;
}

// For overrides that the parse pass itself must refuse; the half-filled parameters are dropped.
std::string ParseStop(const std::map<int, std::string>& overrides) {
    return StopWords([&] {
        RunParameters p;
        ParseControlLines(FixtureText(overrides), p);
    });
}

// ---- Reading the file ----------------------------------------------------------------------

struct ReadResult {
    std::string Words; // empty when the file was accepted
    ControlText Text;
};

// Sends the text through a real file, so that opening, size check and line splitting take part.
// The folder lives until the function returns, which covers the read.
ReadResult ReadFileText(const std::string& fileText) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / "c.txt", fileText);
    ReadResult result;
    try {
        ReadControlFile((dir.Path / "c.txt").string(), result.Text);
    } catch (const Refusal& refusal) {
        result.Words = refusal.Words();
    }
    return result;
}

// The refusals are compared whole, so their line breaks count too: this one has none at its end,
// unlike the next two.
const std::string NotAvailable = "\nControl file is not available";
const std::string Corrupted = "\nCORRUPTED CONTROL FILE!\n";
const std::string WrongCount = "\nWrong number of control lines in the control file!\n";

TEST(ReadControlFile, KeepsValueLinesAndSkipsHeadingsBlanksAndShortLines) {
    std::vector<std::string> lines = ControlFileLines();
    // The third line, " x", has one character left once its leading blank is gone, which is too
    // short for a value line.
    std::string fileText = "=== heading\n\n x\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Leading blanks, tabs and control characters go; CR LF ends a line like LF.
        fileText += (i == 3 ? " \t\x01" : "") + lines[i] + (i == 5 ? "\r\n" : "\n");
        if (i == 40) {
            fileText += "= comment in the middle\n\n.\n";
        }
    }
    // The marker is known despite its leading blanks, and reading ends there: "1 2 3" would
    // otherwise be a 99th value line.
    fileText += "   === THE END ===\nanything at all\n1 2 3\n";
    const ReadResult r = ReadFileText(fileText);
    ASSERT_EQ(r.Words, "");
    EXPECT_EQ(r.Text.LineCount, 98);
    EXPECT_EQ(r.Text.Lines[1], lines[0]);
    EXPECT_EQ(r.Text.Lines[4], lines[3]);
    EXPECT_EQ(r.Text.Lines[6], lines[5]);
    EXPECT_EQ(r.Text.Lines[42], lines[41]);
    EXPECT_EQ(r.Text.Lines[98], lines[97]);
    // The file lines an editor shows: three lines before the first value line, three more
    // after line 41.
    EXPECT_EQ(r.Text.FileLines[1], 4);
    EXPECT_EQ(r.Text.FileLines[41], 44);
    EXPECT_EQ(r.Text.FileLines[42], 48);
    EXPECT_EQ(r.Text.FileLines[98], 104);
}

TEST(ReadControlFile, RefusesFilesOfTheWrongShape) {
    std::vector<std::string> lines = ControlFileLines();
    std::vector<std::string> short97(lines.begin(), lines.end() - 1);
    std::vector<std::string> long99 = lines;
    long99.push_back("1 one line too many:x");
    // The value lines without an end marker, for the cases that add their own ending.
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    struct Case {
        const char* Name;
        std::string FileText;
        std::string Words;
    };
    // Too few lines and too many give different words. A marker with a trailing blank is no
    // marker, so that file ends without one. A byte-order mark in the middle hides the '=' of its
    // heading, which then counts as a 99th value line.
    const Case cases[] = {
        {"97 lines", JoinControlFile(short97), WrongCount},
        {"99 lines", JoinControlFile(long99), Corrupted},
        {"no end marker", all, Corrupted},
        {"end marker with a trailing blank", all + "=== THE END === \n", Corrupted},
        {"empty file", "", Corrupted},
        {"byte-order mark before a heading in the middle",
         all + "\xEF\xBB\xBF= joined file\n=== THE END ===\n", Corrupted},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadFileText(c.FileText).Words, c.Words) << c.Name;
    }
}

TEST(ReadControlFile, EndMarkerWithoutLineBreakAndMissingFiles) {
    std::string text = ControlFileText();
    text.pop_back(); // no line break after the marker
    EXPECT_EQ(ReadFileText(text).Words, "");

    ScratchFolder dir;
    // The second path is the folder itself: it exists, yet it gets the same words as a missing
    // file.
    for (const auto& path : {dir.Path / "missing.txt", dir.Path}) {
        ControlText t;
        EXPECT_EQ(StopWords([&] { ReadControlFile(path.string(), t); }), NotAvailable);
    }
}

// Only a regular file of at most ControlFileMaxBytes is a control file; a pipe or a device is
// refused at once instead of being waited for or read without end.
TEST(ReadControlFile, OnlyARegularFileWithinTheLimitServes) {
    namespace fs = std::filesystem;
    ScratchFolder dir;
    const fs::path pipe = dir.Path / "pipe.txt";
    // Opening a pipe for reading normally waits for a writer. No one writes to this one, so a
    // reader that opened it that way would hang the test.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ControlText t;
    EXPECT_EQ(StopWords([&] { ReadControlFile(pipe.string(), t); }),
              "\nControl file " + pipe.string() + " is a named pipe, not a regular file");
    EXPECT_EQ(StopWords([&] { ReadControlFile("/dev/zero", t); }),
              "\nControl file /dev/zero is a device, not a regular file");
    // The link exists but its target does not, so it counts as a missing file and not as a wrong
    // kind of file.
    fs::create_symlink(dir.Path / "gone.txt", dir.Path / "dangling.txt");
    EXPECT_EQ(StopWords([&] { ReadControlFile((dir.Path / "dangling.txt").string(), t); }),
              NotAvailable);

    // Comment lines after the end marker fill the file up to the limit; one byte more is
    // refused.
    std::string text = ControlFileText();
    // The x's fill all but one byte of the remaining room and the line break takes the last one.
    // They follow the end marker, so they do not disturb the count of value lines.
    text += std::string(ControlFileMaxBytes - text.size() - 1, 'x') + "\n";
    ASSERT_EQ(text.size(), ControlFileMaxBytes);
    EXPECT_EQ(ReadFileText(text).Words, "");
    const std::string tooLarge = ReadFileText(text + "\n").Words;
    // Start and end are compared apart, because the scratch folder's path between them differs
    // from run to run.
    EXPECT_EQ(tooLarge.rfind("\nControl file /", 0), 0u) << tooLarge;
    const std::string tail = "/c.txt is larger than 4 MB";
    // Without this the unsigned subtraction below could wrap round and substr would throw.
    ASSERT_GT(tooLarge.size(), tail.size());
    EXPECT_EQ(tooLarge.substr(tooLarge.size() - tail.size()), tail);
}

TEST(ReadControlFile, AFailingReadIsAHardwareError) {
    // Reading the start of the own address space fails with an input/output error.
    const std::string unreadable = "/proc/self/mem";
    if (!std::filesystem::exists(unreadable)) {
        GTEST_SKIP() << "no " << unreadable << " on this system";
    }
    // The system lists this path as a regular file, so it gets past the check of the file's kind
    // and the failure comes from the read itself.
    ControlText t;
    EXPECT_EQ(StopWords([&] { ReadControlFile(unreadable, t); }),
              "\nHardware error reading the control file");
}

TEST(ReadControlFile, AByteOrderMarkAtTheStartIsNoPartOfTheText) {
    const std::vector<std::string> lines = ControlFileLines();
    // This variant starts with a value line instead of a heading, so that the mark stands directly
    // before a value.
    std::string valueFirst;
    for (const std::string& line : lines) {
        valueFirst += line + "\r\n";
    }
    valueFirst += "=== THE END ===\r\n";
    for (const std::string& fileText : {JoinControlFile(lines), valueFirst}) {
        const ReadResult r = ReadFileText("\xEF\xBB\xBF" + fileText);
        ASSERT_EQ(r.Words, "");
        EXPECT_EQ(r.Text.LineCount, 98);
        EXPECT_EQ(r.Text.Lines[1], lines[0]);
        // Had the mark stayed in the line, its bytes would stand before the 60 and the integer
        // would be refused.
        EXPECT_EQ(ReadControlInteger(r.Text, 1), 60);
    }
}

// ---- Readers -------------------------------------------------------------------------------

TEST(ControlReaders, ValueTextEndsAtTheFirstBlank) {
    // A line without a blank gives an empty value, not the whole line. This is why cases further
    // down write "60 x" where the number alone is of interest.
    const ControlText text = TextOf({"abc def:x", "abc", "tl\tx y"});
    EXPECT_EQ(ReadControlText(text, 1), "abc");
    EXPECT_EQ(ReadControlText(text, 2), "");      // no blank, no value
    EXPECT_EQ(ReadControlText(text, 3), "tl\tx"); // a tab does not end the value
}

TEST(ControlReaders, IntegersAndReals) {
    struct Case {
        const char* Line;
        bool IntegerOk;
        int32_t Integer;
        bool RealOk;
        double Real;
    };
    // Both readers get the same line. A real may lack digits on one side of the point but not on
    // both, and hexadecimal, "inf" and "nan" are refused. Too large is an error, while too small
    // becomes zero. The smallest integer is written as -2147483647 - 1 because 2147483648 does not
    // fit an int before its sign is applied.
    const Case cases[] = {
        {"60 min", true, 60, true, 60},
        {"+5 x", true, 5, true, 5},
        {"-2147483648 x", true, -2147483647 - 1, true, -2147483648.0},
        {"2147483648 x", false, 0, true, 2147483648.0},
        {"60.0 x", false, 0, true, 60},
        {"1,5 x", false, 0, false, 0},
        {".5 x", false, 0, true, 0.5},
        {"5. x", false, 0, true, 5},
        {"-.5e+2 x", false, 0, true, -50},
        {"1E-3 x", false, 0, true, 0.001},
        {"1e x", false, 0, false, 0},
        {"e3 x", false, 0, false, 0},
        {". x", false, 0, false, 0},
        {"- x", false, 0, false, 0},
        {"+-1 x", false, 0, false, 0},
        {"inf x", false, 0, false, 0},
        {"nan x", false, 0, false, 0},
        {"1e400 x", false, 0, false, 0},
        {"1e-400 x", false, 0, true, 0}, // below the smallest double: zero
        {"-0.0001e-99999999999999999999 x", false, 0, true, 0},
        {"123e-320 x", false, 0, true, 1.23e-318}, // a subnormal double
        {"0x10 x", false, 0, false, 0},
        {"60", false, 0, false, 0},         // no blank after the value
        {"1.5\tair x", false, 0, false, 0}, // the tab belongs to the value
    };
    for (const Case& c : cases) {
        const ControlText text = TextOf({c.Line});
        if (c.IntegerOk) {
            EXPECT_EQ(ReadControlInteger(text, 1), c.Integer) << c.Line;
        } else {
            EXPECT_THROW(ReadControlInteger(text, 1), Refusal) << c.Line;
        }
        if (c.RealOk) {
            // Exact equality on purpose: the reader must give the same double as the compiler does
            // for the literal.
            EXPECT_EQ(ReadControlReal(text, 1), c.Real) << c.Line;
        } else {
            EXPECT_THROW(ReadControlReal(text, 1), Refusal) << c.Line;
        }
    }
}

TEST(ControlReaders, Pairs) {
    struct Case {
        const char* Line;
        bool Ok;
        double First, Second;
    };
    // One number serves for both members. In "2 rate main/drift" the slash comes after the first
    // blank, so it is part of the description and does not make a pair.
    const Case cases[] = {
        {"1.5/3 rate", true, 1.5, 3}, {"2 rate", true, 2, 2},   {"2 rate main/drift", true, 2, 2},
        {"/3 rate", false, 0, 0},     {"2/ rate", false, 0, 0}, {"1/2/3 rate", false, 0, 0},
        {"1/x rate", false, 0, 0},    {"2/2", false, 0, 0}, // no blank: no value
    };
    for (const Case& c : cases) {
        const ControlText text = TextOf({c.Line});
        if (c.Ok) {
            EXPECT_EQ(ReadControlPair(text, 1), std::make_pair(c.First, c.Second)) << c.Line;
        } else {
            EXPECT_THROW(ReadControlPair(text, 1), Refusal) << c.Line;
        }
    }
}

TEST(ControlReaders, DefectiveLineIsQuotedAndNamed) {
    // Four good lines stand in front, so that the number 5 in the message can only come from the
    // line asked for.
    const ControlText text = TextOf({"1 a:x", "2 b:x", "3 c:x", "4 d:x", "1,5 air pressure:p"});
    try {
        (void)ReadControlReal(text, 5);
        ADD_FAILURE() << "the line was accepted";
    } catch (const Refusal& refusal) {
        EXPECT_EQ(refusal.Words(), "\nControl line 5 is defective:\n\"1,5 air pressure:p\"\n");
        EXPECT_EQ(refusal.ControlLine(), 5);
    }
}

// ---- Parse pass ----------------------------------------------------------------------------

TEST(ParseControlLines, FillsTheParametersWithTheDerivedValues) {
    // 15 degrees become 15 + 273.15 = 288.15 K, and growth rates change from nm per hour to nm per
    // second: 3.6 / 3600 = 0.001 and 7.2 / 3600 = 0.002. The first member of a pair goes to the
    // main rate, the second to the drift rate.
    const RunParameters p = Parsed({{4, "15"}, {28, "3.6/7.2"}, {59, "60"}, {70, "4"}});
    EXPECT_EQ(p.DurationMinutes, 60);
    EXPECT_EQ(p.StepsPerMinute, 2);
    EXPECT_NEAR(p.AirTempK, 288.15, 1e-12);
    EXPECT_NEAR(p.Vapours[FirstVapour].MainRate.Start, 0.001, 1e-15); // 3.6 nm/h
    EXPECT_NEAR(p.Vapours[FirstVapour].DriftRate.Start, 0.002, 1e-15);
    EXPECT_NEAR(p.Vapours[SecondVapour].DriftRate.End, 1.0 / 3600, 1e-15);
    EXPECT_EQ(p.TimeUnit, 60.0);
    EXPECT_EQ(p.ColumnPosition[70], 4);
    EXPECT_EQ(p.ColumnDivisor[94], 1);
    EXPECT_EQ(p.SentinelLabel, "-");
    EXPECT_TRUE(p.WantT && p.WantL && p.WantD && p.WantP);
}

TEST(ParseControlLines, NadyktoYuFactors) {
    // Amplitude 4 and decay ln 2 fit 1 + A exp(-k n) through the two given factors: n = 1 gives 1
    // + 4/2 = 3 and n = 2 gives 1 + 4/4 = 2.
    const RunParameters on = Parsed({{26, "3"}, {27, "2"}});
    EXPECT_NEAR(on.NYAmplitude, 4, 1e-12);
    EXPECT_NEAR(on.NYDecay, std::log(2.0), 1e-12);
    // A first factor of exactly 1 switches the effect off, and the second is then not examined: 7
    // would not fit otherwise.
    const RunParameters off = Parsed({{26, "1"}, {27, "7"}});
    EXPECT_EQ(off.NYAmplitude, 0);
    EXPECT_EQ(off.NYDecay, 0);
    // The second factor must lie above 1 and below the first; equal factors are refused too. The
    // first entry is spelled as std::pair so that the type of the list can be deduced.
    for (auto [f1, f2] : {std::pair{"2", "3"}, {"2", "0.5"}, {"2", "1"}, {"2", "2"}}) {
        EXPECT_EQ(ParseStop({{26, f1}, {27, f2}}),
                  "Nadykto-Yu parameters do not fit the requirements\n")
            << f1 << " " << f2;
    }
}

TEST(ParseControlLines, DriftIsOnOnlyWithDistanceAndCollectors) {
    const RunParameters on = Parsed({{46, "50"}, {50, "2.5"}, {51, "100"}});
    EXPECT_TRUE(on.DriftOn);
    EXPECT_EQ(on.DriftDistance, 50);
    EXPECT_EQ(on.CylinderDiam, 2.5);
    // With either number zero or negative, the whole group falls back to neutral values: the
    // diameter 2.5 is given here too, yet it comes back as 1.
    for (auto [distance, density] : {std::pair{"50", "0"}, {"0", "100"}, {"-5", "100"}}) {
        const RunParameters off = Parsed({{46, distance}, {50, "2.5"}, {51, density}});
        EXPECT_FALSE(off.DriftOn);
        EXPECT_EQ(off.DriftDistance, 0);
        EXPECT_EQ(off.CylinderDiam, 1.0);
    }
}

TEST(ParseControlLines, OutputRangeIsOrderedAndConvertedFromMobilities) {
    // Range kind 1 takes the ends as diameters, which may be given in either order.
    const RunParameters swapped = Parsed({{52, "1"}, {53, "8"}, {54, "2"}});
    EXPECT_EQ(swapped.RangeLow, 2);
    EXPECT_EQ(swapped.RangeHigh, 8);

    // Mobilities: the larger mobility is the smaller particle, so the ends come out swapped.
    const RunParameters mob =
        Parsed({{4, "20"}, {5, "1013.25"}, {12, "1.3"}, {52, "2"}, {53, "1.3"}, {54, "0.5"}});
    const double small = MobilityToDiameter(1.3, {293.15, 1013.25}, 1.3);
    const double large = MobilityToDiameter(0.5, {293.15, 1013.25}, 1.3);
    EXPECT_NEAR(small, 0.869751, 1e-6 * 0.869751); // the model's reference value
    EXPECT_NEAR(mob.RangeLow, small, 1e-12);
    EXPECT_NEAR(mob.RangeHigh, large, 1e-12);
    // Makes sure that the two ends really changed places, so the checks above cannot pass with
    // equal values.
    EXPECT_GT(large, small);
}

TEST(ParseControlLines, FractionCountAndOutputLetters) {
    // Counts below 1 are raised to 1 without a word. The parse pass sets no upper limit;
    // CheckParsedLimits does that.
    EXPECT_EQ(Parsed({{55, "0"}}).FractionCount, 1);
    EXPECT_EQ(Parsed({{55, "-4"}}).FractionCount, 1);
    EXPECT_EQ(Parsed({{55, "100"}}).FractionCount, 100);

    // Small letters count as capitals. Characters other than the four letters are passed over, as
    // "x-d,p" below shows, but at least one of the four must be there.
    const RunParameters tl = Parsed({{61, "tl"}});
    EXPECT_EQ(tl.OutputLetters, "TL");
    EXPECT_TRUE(tl.WantT && tl.WantL);
    EXPECT_FALSE(tl.WantD || tl.WantP);
    const RunParameters dp = Parsed({{61, "x-d,p"}});
    EXPECT_TRUE(dp.WantD && dp.WantP);
    EXPECT_FALSE(dp.WantT || dp.WantL);

    const std::string nothing = "Nothing to deliver.";
    EXPECT_EQ(ParseStop({{61, "X"}}), nothing);
    std::vector<std::string> lines = ControlFileLines();
    lines[60] = "TLDP"; // no blank after the value: an empty value
    EXPECT_EQ(StopWords([&] {
                  RunParameters p;
                  ParseControlLines(TextOf(lines), p);
              }),
              nothing);
}

// Every integer is a code of each choice: codes without a name of their own act as a named
// one, as the results have always read them.
TEST(ParseControlLines, ChoicesDecodeEveryCode) {
    using S = PulseShape;
    using R = SizeRangeKind;
    using C = FractionContent;
    using L = LFileSeparatorKind;
    using P = SpectrumPairKind;
    using G = FractionSpacingKind;
    // Codes -1, 0 and 7 show the fallbacks, which differ between the choices: 7 acts as Sine for a
    // pulse shape and as NegativeNeutral for the pair, while -1 and 0 give Straight and
    // PositiveNegative. The blank separator belongs to code 0 alone, and -1 gives a tab.
    const struct {
        const char* Code;
        S Shape;
        R Range;
        G Spacing;
        C Content;
        L Separator;
        P Pair;
    } cases[] = {
        {"-1", S::Straight, R::DiametersInMobilityLayout, G::Geometric, C::RawUnderMiddles, L::Tab,
         P::PositiveNegative},
        {"0", S::Straight, R::DiametersInMobilityLayout, G::Geometric, C::RawUnderMiddles, L::Blank,
         P::PositiveNegative},
        {"1", S::Straight, R::Diameters, G::Equal, C::Raw, L::Tab, P::PositiveNegative},
        {"2", S::Sine, R::Mobilities, G::Geometric, C::PerUnitWidth, L::Comma, P::PositiveNeutral},
        {"3", S::SineSquared, R::DiametersInMobilityLayout, G::Geometric, C::PerDecade, L::Tab,
         P::NegativeNeutral},
        {"7", S::Sine, R::DiametersInMobilityLayout, G::Geometric, C::RawUnderMiddles, L::Tab,
         P::NegativeNeutral},
    };
    for (const auto& c : cases) {
        // The same code goes to seven lines at once, so a choice that read its neighbour's line
        // would not be noticed here.
        const RunParameters p = Parsed({{18, c.Code},
                                        {21, c.Code},
                                        {52, c.Code},
                                        {56, c.Code},
                                        {57, c.Code},
                                        {60, c.Code},
                                        {97, c.Code}});
        EXPECT_EQ(p.PulseRiseShape, c.Shape) << c.Code;
        EXPECT_EQ(p.PulseDecayShape, c.Shape) << c.Code;
        EXPECT_EQ(p.RangeKind, c.Range) << c.Code;
        EXPECT_EQ(p.FractionSpacing, c.Spacing) << c.Code;
        EXPECT_EQ(p.FractionUnitMode, c.Content) << c.Code;
        EXPECT_EQ(p.LFileSeparator, c.Separator) << c.Code;
        EXPECT_EQ(p.SpectrumPair, c.Pair) << c.Code;
        EXPECT_EQ(p.SpectrumPairCode, std::stoi(c.Code)); // the P file repeats the code
    }
    // A choice is an integer line: a real there is defective.
    EXPECT_EQ(ParseStop({{57, "2.0"}}).substr(0, 24), "\nControl line 57 is defe");
}

TEST(ParseControlLines, ChecksComeInLineOrder) {
    // A defective line before line 27 wins over the Nadykto-Yu check, one after it loses.
    EXPECT_EQ(ParseStop({{20, "x"}, {26, "2"}, {27, "3"}}).substr(0, 24),
              "\nControl line 20 is defe");
    EXPECT_EQ(ParseStop({{30, "x"}, {26, "2"}, {27, "3"}}),
              "Nadykto-Yu parameters do not fit the requirements\n");
    EXPECT_EQ(ParseStop({{70, "x"}, {61, "none"}}), "Nothing to deliver.");
    EXPECT_EQ(ParseStop({{98, "x"}, {97, "1.0"}}).substr(0, 24), "\nControl line 97 is defe");
}

// ---- Checks after the pass -----------------------------------------------------------------

std::string LimitStop(const std::map<int, std::string>& overrides) {
    // Parsing stays outside StopWords, so that a refusal from the parse pass cannot pass for one
    // from the limit check.
    const RunParameters p = Parsed(overrides);
    return StopWords([&] { CheckParsedLimits(p); });
}

TEST(CheckParsedLimits, FractionsThenAcceleration) {
    // Both values lie exactly on their limits, which still belong to the accepted range.
    EXPECT_NO_THROW(CheckParsedLimits(Parsed({{55, "100"}, {3, "1"}})));
    const std::string fractions = "Too many size fractions, the limit is 100.\n";
    const std::string acceleration = "Acceleration must be at least 1 in the control file!\n";
    EXPECT_EQ(LimitStop({{55, "101"}}), fractions);
    EXPECT_EQ(LimitStop({{3, "0.99"}}), acceleration);
    // With both limits broken, the fractions are reported and the acceleration is not reached.
    EXPECT_EQ(LimitStop({{55, "101"}, {3, "0.99"}}), fractions);
}

TEST(CheckModelInputs, TheBundledExampleIsAccepted) {
    const std::string file = test::SourceDir + "/examples/basic/quolantorcontrol.txt";
    ControlText text;
    RunParameters p;
    // Reading, parsing, limits, model checks and time dimensions run in this order. The last step
    // comes after the checks because it changes the parameters, cutting the duration to whole
    // intervals.
    ReadControlFile(file, text);
    ParseControlLines(text, p);
    CheckParsedLimits(p);
    // An empty result means that the model inputs gave nothing to report.
    EXPECT_TRUE(CheckModelInputs(text, p).empty());
    DeriveTimeDimensions(p);
    EXPECT_EQ(p.IntervalCount, 72); // 12 h of 10-minute intervals
    EXPECT_TRUE(p.WantT && p.WantL && p.WantD && p.WantP);
    EXPECT_FALSE(p.DriftOn);
    // The small ions are smaller than the origin of the size grid.
    EXPECT_LT(MobilityToDiameter(p.MobPosIon, {p.AirTempK, p.AirPressure}, p.ClusterDensity),
              p.DiamMin);
    EXPECT_LT(MobilityToDiameter(p.MobNegIon, {p.AirTempK, p.AirPressure}, p.ClusterDensity),
              p.DiamMin);
    for (int n = 1; n <= 98; ++n) {
        EXPECT_FALSE(text.Labels[n].empty()) << "line " << n << " has no label";
    }
    EXPECT_EQ(text.Labels[68], "ions+");
}

// ---- Value texts and labels ----------------------------------------------------------------

TEST(KeepValueTextsAndLabels, LabelsComeFromTheLastElevenCharacters) {
    ControlText text = FixtureText();
    // Trailing blanks and tabs go first, then the last eleven characters are searched for their
    // first colon. In "5 x:123456789A" they are ":123456789A", so the ten characters after the
    // colon are the label. One more character, as in "5 x:0123456789A", pushes the colon out and
    // the label is empty. Without a colon, a line of at most ten characters is its own label.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"720 duration:Tmin", "Tmin"},
        {"720 duration:", ""},
        {"720 a: colon far before the end", ""},
        {"5 tenchars", "5 tenchars"}, // 10 characters: the whole line
        {"50 xx:label   ", "label"},  // blanks and tabs after the label are no part of it
        {"50 xx:ab:cd", "ab:cd"},     // after the first colon of the tail
        {"5 x:123456789A", "123456789A"},
        {"5 x:0123456789A", ""}, // the colon is outside the tail
        {"nolabel", "nolabel"},
        {"10 xx:ions-\t", "ions-"},
        {"0 x:abcdefghij \t ", "abcdefghij"}, // the tail is taken without them
        {"nolabel \t", "nolabel"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        text.Lines[i + 1] = cases[i].first;
    }
    KeepValueTextsAndLabels(text);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(text.Labels[i + 1], cases[i].second) << cases[i].first;
        EXPECT_EQ(text.Lines[i + 1], cases[i].first); // the line itself stays as read
    }
    EXPECT_EQ(text.Values[1], "720");
    EXPECT_EQ(text.Values[4], "5");
    EXPECT_EQ(text.Values[9], ""); // no blank
    EXPECT_EQ(text.Labels[61], "L61");
    EXPECT_EQ(text.Values[61], "TLDP");
}

// ---- Time dimensions -----------------------------------------------------------------------

TEST(DeriveTimeDimensions, CutsTheDurationToWholeIntervals) {
    // 125 minutes hold 12 whole intervals of 10, so the last 5 minutes are dropped. 120 minutes at
    // 60 steps give 7200 steps of 1 second, 600 to an interval.
    RunParameters p = Parsed({{1, "125"}, {2, "60"}, {58, "10"}});
    DeriveTimeDimensions(p);
    EXPECT_EQ(p.IntervalCount, 12);
    EXPECT_EQ(p.DurationMinutes, 120);
    EXPECT_EQ(p.TotalSteps, 7200);
    EXPECT_EQ(p.StepsPerInterval, 600);
    EXPECT_EQ(p.StepSeconds, 1.0);
    EXPECT_EQ(p.IntervalsPerProgressMark, 1);

    RunParameters q = Parsed({{1, "150"}, {2, "3"}, {58, "1"}});
    DeriveTimeDimensions(q);
    EXPECT_EQ(q.IntervalsPerProgressMark, 3); // 150 div 75 + 1
    // Three steps a minute: 60 / 3 = 20 seconds.
    EXPECT_EQ(q.StepSeconds, 20.0);
}

TEST(DeriveTimeDimensions, PulseEndRoundsHalvesToEven) {
    struct Case {
        const char *Rise, *Plateau, *Decay;
        int32_t EndStep; // at 2 steps a minute
    };
    // The pulse ends after rise, plateau and decay together: 2.25 minutes are 4.5 steps and round
    // to 4, while 2.75 minutes are 5.5 steps and round to 6. Rounding halves upward would give 5
    // in the first case.
    for (const Case& c : {Case{"1", "1", "0.25", 4}, Case{"1", "1", "0.75", 6},
                          Case{"0", "0", "0", 0}, Case{"10", "20", "10", 80}}) {
        RunParameters p = Parsed({{17, c.Rise}, {19, c.Plateau}, {20, c.Decay}});
        DeriveTimeDimensions(p);
        EXPECT_EQ(p.PulseEndStep, c.EndStep) << c.Decay;
    }
}

TEST(DeriveTimeDimensions, AtMost1440Intervals) {
    // Exactly at the limit, with 1440 div 75 + 1 = 19 + 1 = 20 intervals to a progress mark. One
    // interval more is refused below, not cut off.
    RunParameters p = Parsed({{1, "1440"}, {58, "1"}});
    DeriveTimeDimensions(p);
    EXPECT_EQ(p.IntervalCount, 1440);
    EXPECT_EQ(p.IntervalsPerProgressMark, 20);
    RunParameters q = Parsed({{1, "1441"}, {58, "1"}});
    EXPECT_EQ(StopWords([&] { DeriveTimeDimensions(q); }),
              "Too many intervals, the limit is 1440.\n");
}

} // namespace
} // namespace quolantor
