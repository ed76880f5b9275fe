/*
 * Turns the bytes of a control file into numbered value lines, and these into the fields of
 * RunParameters. ReadControlFile fetches the bytes and TakeControlLines sorts them into a
 * ControlText, which ParseControlLines then reads through KeyedReader, key by key.
 * CheckParsedLimits and DeriveTimeDimensions work on the parsed parameters, so they come after
 * that pass. What is wrong with the file is thrown as a Refusal, often with a diagnostic text; a
 * Fault reports a call made with numbers that do not fit.
 */
#include "input/control_file.h"

#include "input/control_diagnostics.h"
#include "input/file_reading.h"
#include "physics/constants.h"
#include "physics/mobility.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <sstream>
#include <system_error>

namespace quolantor {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Removes the leading characters with codes 0 to 32.
std::string StripLeading(const std::string& line) {
    std::size_t i = 0;
    while (i < line.size() && static_cast<unsigned char>(line[i]) <= 32) {
        ++i;
    }
    return line.substr(i);
}

// Length of the value text: the characters before the first blank; -1 without a blank.
int ValueLength(const std::string& line) {
    // A line that holds nothing but "20" has no blank and gives -1: the numeric readers refuse it
    // and the text reader returns an empty string.
    const std::size_t blank = line.find(' ');
    return blank == std::string::npos ? -1 : static_cast<int>(blank);
}

// Being noreturn, it can stand as the last statement of the readers below, which then need no
// return value for a bad line.
[[noreturn]] void StopDefective(const ControlText& text, int n) {
    throw Refusal(StopKind::Escape,
                  "\nControl line " + std::to_string(n) + " is defective:\n\"" + text.Lines[n] +
                      "\"\n",
                  n, DefectiveValueDiagnostic(text, n));
}

// The line number comes from the calling code and not from the file, so a wrong one is a Fault and
// not a Refusal.
const std::string& CheckedLine(const ControlText& text, int n) {
    if (n < 1 || n > ControlLineTotal) {
        throw Fault("control line " + std::to_string(n) + " does not exist (1 to 98)");
    }
    return text.Lines[n];
}

// A range end given as a mobility becomes a diameter only when the air and the cluster matter
// are physical; otherwise the value stays as read and CheckModelInputs refuses the run.
double RangeEndAsDiameter(const RunParameters& p, double mobility) {
    // These three air and cluster fields must be parsed before the range ends, which the order of
    // calls in ParseControlLines provides.
    if (mobility <= 0 || p.AirTempK <= 0 || p.AirPressure <= 0 || p.ClusterDensity <= 0) {
        return mobility;
    }
    return MobilityToDiameter(mobility, RunAir(p), p.ClusterDensity);
}

// Whether a well-formed unsigned decimal number (digits, optional point, optional exponent)
// is below 1 in magnitude, judged by the place of its first non-zero digit.
bool BelowOne(std::string_view number) {
    // Works on the text because the conversion reports a number too large and one too small with
    // the same error. In "0.00123e-2" the first non-zero digit is at index 4 and there is 1
    // integer digit, so the magnitude is 1 - 4 = -3, and with the exponent -5: below 1. "250"
    // gives 3 - 1 - 0 = 2.
    const std::size_t exponentAt = number.find_first_of("Ee");
    const std::string_view mantissa = number.substr(0, exponentAt);
    const std::size_t point = mantissa.find('.');
    const std::size_t firstNonZero = mantissa.find_first_not_of("0.");
    if (firstNonZero == std::string_view::npos) {
        return true; // zero
    }
    // Decimal exponent of the first non-zero digit without the exponent part.
    const int64_t integerDigits =
        static_cast<int64_t>(point == std::string_view::npos ? mantissa.size() : point);
    const auto firstDigit = static_cast<int64_t>(firstNonZero);
    int64_t magnitude =
        firstDigit < integerDigits ? integerDigits - 1 - firstDigit : integerDigits - firstDigit;
    if (exponentAt != std::string_view::npos) {
        std::size_t i = exponentAt + 1;
        // Reading number[i] unchecked relies on the caller having found at least one digit after
        // the E.
        const bool negativeExponent = number[i] == '-';
        if (number[i] == '+' || number[i] == '-') {
            ++i;
        }
        int64_t exponent = 0;
        for (; i < number.size(); ++i) {
            // The cap keeps a long row of exponent digits from overflowing, and is still far
            // larger than the digit count of a mantissa that could outweigh it.
            exponent = std::min<int64_t>(exponent * 10 + (number[i] - '0'), int64_t{1} << 40);
        }
        magnitude += negativeExponent ? -exponent : exponent;
    }
    return magnitude < 0;
}

// The whole control file, read without blocking; only a regular file of at most
// ControlFileMaxBytes serves.
std::string ControlFileBytes(const std::string& fileName, const std::string& shownName) {
    BoundedRead read = ReadBoundedRegularFile(fileName, ControlFileMaxBytes);
    using Outcome = BoundedRead::Outcome;
    // A directory is reported like a file that cannot be opened, with the longer diagnostic; other
    // things that are not regular files get a message naming their kind.
    const bool directory = read.Result == Outcome::NotRegular && read.Kind == "a directory";
    if (read.Result == Outcome::Missing || read.Result == Outcome::Unopenable || directory) {
        throw Refusal(StopKind::Escape, "\nControl file is not available", 0,
                      UnavailableControlFileDiagnostic(fileName, shownName, read));
    }
    if (read.Result == Outcome::NotRegular) {
        throw Refusal(StopKind::Escape,
                      "\nControl file " + fileName + " is " + read.Kind + ", not a regular file");
    }
    if (read.Result == Outcome::TooLarge) {
        throw Refusal(StopKind::Escape, "\nControl file " + fileName + " is larger than " +
                                            std::to_string(ControlFileMaxBytes / (1024 * 1024)) +
                                            " MB");
    }
    if (read.Result == Outcome::ReadFailed) {
        throw Refusal(StopKind::Escape, "\nHardware error reading the control file");
    }
    // A member of a local object is not moved on return by itself; without std::move the whole
    // file would be copied.
    return std::move(read.Bytes);
}

} // namespace

// Checks the form by hand first, then converts. A sign, a point and an exponent are optional, so
// "5.", ".5" and "-1e3" are read, while "inf", "nan", hexadecimal forms and "1,5" give no value.
std::optional<double> ParseDecimalReal(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const std::size_t mantissaStart = i;
    std::size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) {
            ++i;
            ++digits;
        }
    }
    // Digits are counted on both sides of the point together, so a lone "." or a lone sign is
    // refused here. It also guarantees that s[mantissaStart] exists further down.
    if (digits == 0) {
        return std::nullopt;
    }
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        std::size_t exponentDigits = 0;
        while (i < s.size() && IsDigit(s[i])) {
            ++i;
            ++exponentDigits;
        }
        // "1e" and "1e+" are refused rather than read as 1.
        if (exponentDigits == 0) {
            return std::nullopt;
        }
    }
    if (i != s.size()) {
        return std::nullopt;
    }
    // The grammar is checked above; the conversion itself is the exact, locale-free one.
    std::string unsignedText;
    if (s[mantissaStart] == '.') {
        unsignedText.push_back('0');
    }
    // The sign is left out because from_chars does not take a leading plus; a minus is put back on
    // return.
    unsignedText.append(s.substr(mantissaStart));
    double value = 0;
    const auto [end, ec] =
        std::from_chars(unsignedText.data(), unsignedText.data() + unsignedText.size(), value);
    // from_chars leaves value alone when the number is out of range and does not say in which
    // direction. "1e-400" is below 1 and becomes 0, "1e400" is not and is refused.
    if (ec == std::errc::result_out_of_range && BelowOne(s.substr(mantissaStart))) {
        value = 0; // too small for a double: it reads as zero, as its nearest double
    } else if (ec != std::errc() || end != unsignedText.data() + unsignedText.size() ||
               !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Takes whole numbers within 32 bits only: "12.0" leaves characters over and "2147483648" is out
// of range, and both give no value.
std::optional<int32_t> ParseDecimalInteger(std::string_view s) {
    std::size_t start = 0;
    if (!s.empty() && s[0] == '+') {
        start = 1;
        // from_chars accepts a minus but no plus, so the plus is skipped by hand; without this
        // test "+-5" would be read as -5.
        if (s.size() > 1 && s[1] == '-') {
            return std::nullopt;
        }
    }
    int32_t value = 0;
    const char* first = s.data() + start;
    const char* last = s.data() + s.size();
    if (first == last) {
        return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

// The file is opened by fileName, while the lines and their diagnostics carry shownName when there
// is one.
void ReadControlFile(const std::string& fileName, ControlText& text, const std::string& shownName) {
    const std::string& shown = shownName.empty() ? fileName : shownName;
    TakeControlLines(ControlFileBytes(fileName, shown), shown, text);
}

// Gives the bytes as they are, with the same refusals for a file that cannot be read but without
// looking at its lines.
std::string ReadControlBytes(const std::string& fileName, const std::string& shownName) {
    return ControlFileBytes(fileName, shownName.empty() ? fileName : shownName);
}

// Fills text from the bytes, or throws a Refusal that leaves text with just the lines met so far
// and no new values or labels. The views in file.Raw point into bytes, which must therefore last
// until the diagnostics are built.
void TakeControlLines(std::string_view bytes, const std::string& fileName, ControlText& text) {
    ControlFileLines file;
    file.FileName = fileName;
    // A UTF-16 mark does not stop the reading here; it is noted for the diagnostics.
    file.Utf16 = bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF";
    // A byte-order mark says how the text is encoded; it is not part of the text.
    if (bytes.substr(0, Utf8ByteOrderMark.size()) == Utf8ByteOrderMark) {
        bytes.remove_prefix(Utf8ByteOrderMark.size());
    }
    // The lines as a line-by-line reader sees them: a last line break ends the last line.
    for (std::size_t start = 0;;) {
        const std::size_t end = bytes.find('\n', start);
        // When no line break is left, end is npos and the view runs to the end of the bytes. Empty
        // input still gives one empty line, so Raw is never empty.
        file.Raw.push_back(bytes.substr(start, end == std::string_view::npos ? end : end - start));
        // "a\nb\n" gives two lines, not a third empty one.
        if (end == std::string_view::npos || end + 1 == bytes.size()) {
            break;
        }
        start = end + 1;
    }

    text.FileName = fileName;
    text.LineCount = 0;
    std::string line;
    for (std::size_t i = 0; i < file.Raw.size(); ++i) {
        std::string_view raw = file.Raw[i];
        // A carriage return left in place would keep the end marker of a CR LF file from matching.
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
        }
        line = StripLeading(std::string(raw));
        file.StopLine = static_cast<int>(i) + 1;
        if (line.size() >= 2 && line[0] != '=') {
            // Counting before storing makes the numbers start at 1. A 99th value line is stored as
            // well, so the arrays need an entry for it, and the diagnostic can then show it.
            ++text.LineCount;
            text.Lines[text.LineCount] = line;
            text.FileLines[text.LineCount] = file.StopLine;
        }
        // Stops at the first line too many, without looking for a marker behind it; such a file is
        // then refused as corrupted and not for its count.
        if (text.LineCount > ControlLineTotal || line == EndMarker) {
            break;
        }
    }
    if (line != EndMarker) {
        throw Refusal(StopKind::Escape, "\nCORRUPTED CONTROL FILE!\n", 0,
                      CorruptedFileDiagnostic(file, text));
    }
    if (text.LineCount != ControlLineTotal) {
        throw Refusal(StopKind::Escape, "\nWrong number of control lines in the control file!\n", 0,
                      WrongCountDiagnostic(file, text));
    }
    // Reached with exactly ControlLineTotal lines stored, which the loop in that function relies
    // on.
    KeepValueTextsAndLabels(text);
}

// Does not refuse a line without a value text: it returns an empty string and leaves the judgement
// to the caller.
std::string ReadControlText(const ControlText& text, int n) {
    const std::string& line = CheckedLine(text, n);
    const int length = ValueLength(line);
    return length >= 1 ? line.substr(0, static_cast<std::size_t>(length)) : std::string();
}

int32_t ReadControlInteger(const ControlText& text, int n) {
    const std::string& line = CheckedLine(text, n);
    const int length = ValueLength(line);
    if (length >= 1) {
        if (auto value = ParseDecimalInteger(std::string_view(line).substr(0, length))) {
            return *value;
        }
    }
    StopDefective(text, n);
}

double ReadControlReal(const ControlText& text, int n) {
    const std::string& line = CheckedLine(text, n);
    const int length = ValueLength(line);
    if (length >= 1) {
        if (auto value = ParseDecimalReal(std::string_view(line).substr(0, length))) {
            return *value;
        }
    }
    StopDefective(text, n);
}

// Reads "main/drift", or a single number that then serves for both. A pair with a bad half is
// refused, never cut down to its good half.
std::pair<double, double> ReadControlPair(const ControlText& text, int n) {
    const std::string& line = CheckedLine(text, n);
    const int v = ValueLength(line);
    if (v < 1) {
        StopDefective(text, n);
    }
    const std::string_view value = std::string_view(line).substr(0, v);
    // The search covers the whole line, so a slash in the description is found too. For "5 cm3/s",
    // v is 1 and s is 6, which fails s < v, and the line reads as 5 for both.
    const std::size_t slashIndex = line.find('/');
    // 1-based position of the first slash of the whole line, 0 when there is none
    const int s = slashIndex == std::string::npos ? 0 : static_cast<int>(slashIndex) + 1;
    // The slash must have text on both sides within the value. "3/4 x" has v = 3 and s = 2, giving
    // 3 and 4; "3/ x" has v = 2 and s = 2, falls through to the single number and is refused
    // there.
    if (s > 1 && s < v) {
        const auto first = ParseDecimalReal(value.substr(0, s - 1));
        const auto second = first ? ParseDecimalReal(value.substr(s)) : std::nullopt;
        if (first && second) {
            return {*first, *second};
        }
        StopDefective(text, n);
    }
    if (auto single = ParseDecimalReal(value)) {
        return {*single, *single};
    }
    StopDefective(text, n);
}

namespace {

// A key of the table whose row is of kind K: a key no row has, or a key read with the reader
// of another kind, does not compile.
template <ParameterKind K> struct KeyOf {
    int Line;
    // As consteval it looks the key up while compiling, so the parse pass spends no time on
    // searching for keys.
    consteval KeyOf(const char* key) : Line(LineOf(key, K)) {} // NOLINT: a key converts
};

// The readers of the parse pass, by key.
struct KeyedReader {
    // A reference, not a copy: the ControlText must outlive the reader.
    const ControlText& Text;

    int32_t Integer(KeyOf<ParameterKind::Integer> key) const {
        return ReadControlInteger(Text, key.Line);
    }
    // Returns the bare number from the file; the callers turn it into an enumeration.
    int32_t Code(KeyOf<ParameterKind::Choice> key) const {
        return ReadControlInteger(Text, key.Line);
    }
    double Real(KeyOf<ParameterKind::Real> key) const { return ReadControlReal(Text, key.Line); }
    MainAndDrift Pair(KeyOf<ParameterKind::Pair> key) const {
        const auto [main, drift] = ReadControlPair(Text, key.Line);
        return {main, drift};
    }
    std::string Word(KeyOf<ParameterKind::Text> key) const {
        return ReadControlText(Text, key.Line);
    }
    // Three pair lines of values at the start, the middle and the end of the event, each
    // divided by scale.
    using PairKey = KeyOf<ParameterKind::Pair>;
    // Each line fills the same moment of both profiles: "3/4" on the start line puts 3 in
    // main.Start and 4 in drift.Start, and a single 3 puts 3 in both.
    void Profiles(PairKey start, PairKey middle, PairKey end, EventProfile& main,
                  EventProfile& drift, double scale = 1) const {
        const auto read = [&](PairKey key, double& first, double& second) {
            std::tie(first, second) = ReadControlPair(Text, key.Line);
            first /= scale;
            second /= scale;
        };
        read(start, main.Start, drift.Start);
        read(middle, main.Middle, drift.Middle);
        read(end, main.End, drift.End);
    }
};

void ParseTimeAirAndIons(const KeyedReader& r, RunParameters& p) {
    p.DurationMinutes = r.Integer("duration_min");
    p.StepsPerMinute = r.Integer("steps_per_min");
    p.Acceleration = r.Real("acceleration");
    p.AirTempC = r.Real("air_temperature");
    // Needed later in the same pass, when range ends given as mobilities are converted.
    p.AirTempK = p.AirTempC + ZeroCelsiusK;
    p.AirPressure = r.Real("air_pressure");
    r.Profiles("ionization_rate_start", "ionization_rate_middle", "ionization_rate_end", p.IonRate,
               p.DriftIonRate);
    p.MobPosIon = r.Real("ion_mobility_positive");
    p.MobNegIon = r.Real("ion_mobility_negative");
    p.RecombCoef = r.Real("recombination_coefficient");
    p.ClusterDensity = r.Real("cluster_density");
    p.DiamMin = r.Real("grid_origin_diameter");
    p.SourcePositive = r.Pair("source_positive");
    p.SourceNegative = r.Pair("source_negative");
    p.SourceNeutral = r.Pair("source_neutral");
    p.PulseRiseMin = r.Real("pulse_rise_min");
    p.PulseRiseShape = PulseShapeOf(r.Code("pulse_rise_shape"));
    p.PulsePlateauMin = r.Real("pulse_plateau_min");
    p.PulseDecayMin = r.Real("pulse_decay_min");
    p.PulseDecayShape = PulseShapeOf(r.Code("pulse_decay_shape"));
}

// The enhancement of charged growth (Nadykto and Yu) from its factors at 1 and 2 nm: none
// when the factor at 1 nm is 1 or less, otherwise the factors must fall towards 1.
void DeriveNadyktoYu(RunParameters& p) {
    if (p.NYFactor1nm <= 1) {
        p.NYAmplitude = 0;
        p.NYDecay = 0;
        return;
    }
    // Written so that both excesses below are positive and the first is the larger: the division
    // has no zero divisor and the logarithm is above 0.
    if (!(p.NYFactor1nm > p.NYFactor2nm && p.NYFactor2nm > 1)) {
        throw Refusal(StopKind::Acknowledge, "Nadykto-Yu parameters do not fit the requirements\n",
                      LineOf("nadykto_yu_factor_1nm"));
    }
    const double excess1 = p.NYFactor1nm - 1;
    const double excess2 = p.NYFactor2nm - 1;
    // Solves excess(d) = amplitude * exp(-decay * d) for d = 1 and 2 nm. Factors 3 and 2 have
    // excesses 2 and 1, so the amplitude is 4 and the decay ln 2; at 1 nm this gives back 4 / 2 =
    // 2, and at 2 nm 4 / 4 = 1.
    p.NYAmplitude = excess1 * excess1 / excess2;
    p.NYDecay = std::log(excess1 / excess2);
}

void ParseGrowth(const KeyedReader& r, RunParameters& p) {
    Vapour& first = p.Vapours[FirstVapour];
    Vapour& second = p.Vapours[SecondVapour];
    p.GrowthDensity = r.Real("particle_density");
    p.CollisionLayer = r.Real("collision_layer");
    first.Diam = r.Real("vapour1_diameter");
    first.Polariz = r.Real("vapour1_polarizability");
    p.NYFactor1nm = r.Real("nadykto_yu_factor_1nm");
    p.NYFactor2nm = r.Real("nadykto_yu_factor_2nm");
    // Done as soon as both factors are read, so factors that do not fit stop the pass before the
    // growth rates below are looked at.
    DeriveNadyktoYu(p);
    // nm/h in the file, nm/s in memory
    r.Profiles("vapour1_growth_rate_start", "vapour1_growth_rate_middle", "vapour1_growth_rate_end",
               first.MainRate, first.DriftRate, SecondsPerHour);
    p.StickDiam = r.Real("sticking_diameter");
    p.StickTempShift = r.Real("sticking_temperature_shift");
    second.Diam = r.Real("vapour2_diameter");
    second.Polariz = r.Real("vapour2_polarizability");
    r.Profiles("vapour2_growth_rate_start", "vapour2_growth_rate_middle", "vapour2_growth_rate_end",
               second.MainRate, second.DriftRate, SecondsPerHour);
    p.ActivDiam = r.Real("activation_diameter");
    p.ActivExponent = r.Real("activation_exponent");
}

void ParseBackgroundAndDrift(const KeyedReader& r, RunParameters& p) {
    p.BackgroundDiameter.Start = r.Real("background_diameter_start");
    p.BackgroundDiameter.Middle = r.Real("background_diameter_middle");
    p.BackgroundDiameter.End = r.Real("background_diameter_end");
    p.BackgroundConcentration.Start = r.Real("background_concentration_start");
    p.BackgroundConcentration.Middle = r.Real("background_concentration_middle");
    p.BackgroundConcentration.End = r.Real("background_concentration_end");
    p.DriftDistance = r.Real("drift_distance");
    p.WindSpeed.Start = r.Real("wind_speed_start");
    p.WindSpeed.Middle = r.Real("wind_speed_middle");
    p.WindSpeed.End = r.Real("wind_speed_end");
    p.CylinderDiam = r.Real("collector_diameter");
    p.CylinderDensity = r.Real("collector_density");
    // Drift needs both a distance and a collector density above zero. If either is missing, the
    // distance and collector diameter from the file are overwritten, while wind speeds and density
    // stay as read.
    p.DriftOn = p.DriftDistance > 0 && p.CylinderDensity > 0;
    if (!p.DriftOn) {
        p.DriftDistance = 0;
        p.CylinderDiam = 1.0;
    }
}

void ParseSizeFractions(const KeyedReader& r, RunParameters& p) {
    // Must be known before the range ends, as it decides whether they are converted.
    p.RangeKind = SizeRangeKindOf(r.Code("range_kind"));
    // Range ends given as mobilities become diameters as they are read.
    const bool mobilities = p.RangeKind == SizeRangeKind::Mobilities;
    p.RangeLow = r.Real("range_low");
    if (mobilities) {
        p.RangeLow = RangeEndAsDiameter(p, p.RangeLow);
    }
    p.RangeHigh = r.Real("range_high");
    if (mobilities) {
        p.RangeHigh = RangeEndAsDiameter(p, p.RangeHigh);
    }
    // A higher mobility belongs to a smaller particle, so converted ends come out in reverse
    // order; the swap also puts right ends that were entered the wrong way round.
    if (p.RangeLow > p.RangeHigh) {
        std::swap(p.RangeLow, p.RangeHigh);
    }
    // Zero or a negative count becomes one fraction; the upper limit is left to CheckParsedLimits.
    p.FractionCount = std::max(r.Integer("fraction_count"), 1);
    p.FractionSpacing = FractionSpacingOf(r.Code("fraction_spacing"));
    p.FractionUnitMode = FractionContentOf(r.Code("fraction_content"));
}

void ParseResultFiles(const KeyedReader& r, RunParameters& p) {
    p.RecordInterval = r.Integer("record_interval_min");
    p.TimeUnit = r.Integer("time_unit_min");
    p.LFileSeparator = LFileSeparatorOf(r.Code("l_file_separator"));
    p.OutputLetters = r.Word("result_files");
    // Letters may be given in either case: "td" asks for the same files as "TD". Characters that
    // are none of the four letters are ignored by the searches below.
    for (char& c : p.OutputLetters) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    p.WantT = p.OutputLetters.find('T') != std::string::npos;
    p.WantL = p.OutputLetters.find('L') != std::string::npos;
    p.WantD = p.OutputLetters.find('D') != std::string::npos;
    p.WantP = p.OutputLetters.find('P') != std::string::npos;
    if (!p.WantT && !p.WantL && !p.WantD && !p.WantP) {
        constexpr int line = LineOf("result_files");
        // The false marks the line as text, so that a comma in it is not explained as a decimal
        // point.
        throw Refusal(StopKind::Escape, "Nothing to deliver.", line,
                      DefectiveValueDiagnostic(r.Text, line, false));
    }
    // The column settings are found by walking the table instead of by key, and are stored under
    // their control line number, not under a running count.
    for (const ControlParameter& row : ControlParameters()) {
        if (IsColumnPosition(row)) {
            p.ColumnPosition[row.Line] = ReadControlInteger(r.Text, row.Line);
        } else if (IsColumnDivisor(row)) {
            p.ColumnDivisor[row.Line] = ReadControlInteger(r.Text, row.Line);
        }
    }
    p.SigmaPos = r.Real("ion_sigma_positive");
    p.SigmaNeg = r.Real("ion_sigma_negative");
    p.SpectrumPairCode = r.Code("p_file_pair");
    p.SpectrumPair = SpectrumPairOf(p.SpectrumPairCode);
    p.SentinelLabel = r.Word("label_code_cell");
}

} // namespace

// Later groups also use fields set by earlier ones, so the order of these calls matters for the
// values too. When a line is refused, p is left partly filled.
void ParseControlLines(const ControlText& text, RunParameters& p) {
    // In line order: a defective line stops the pass where a run would meet it.
    const KeyedReader r{text};
    ParseTimeAirAndIons(r, p);
    ParseGrowth(r, p);
    ParseBackgroundAndDrift(r, p);
    ParseSizeFractions(r, p);
    ParseResultFiles(r, p);
}

void CheckParsedLimits(const RunParameters& p) {
    if (p.FractionCount > MaxFractions) {
        throw Refusal(StopKind::Acknowledge,
                      "Too many size fractions, the limit is " + std::to_string(MaxFractions) +
                          ".\n",
                      LineOf("fraction_count"));
    }
    if (p.Acceleration < 1) {
        throw Refusal(StopKind::Acknowledge,
                      "Acceleration must be at least 1 in the control file!\n",
                      LineOf("acceleration"));
    }
}

// Returns a view into the text passed in, which must outlive it; a line of blanks alone gives an
// empty view.
std::string_view WithoutTrailingBlanks(std::string_view line) {
    const std::size_t end = line.find_last_not_of(" \t");
    return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

void KeepValueTextsAndLabels(ControlText& text) {
    for (int i = 1; i <= ControlLineTotal; ++i) {
        const std::string& line = text.Lines[i];
        const int length = ValueLength(line);
        text.Values[i] =
            length >= 1 ? line.substr(0, static_cast<std::size_t>(length)) : std::string();
        // The label stands after a colon within the last 11 characters; a short line is its
        // own label. Blanks and tabs after it are no part of it: a tab there would be one more
        // cell in the T file's heading than in its rows.
        const std::string_view labelled = WithoutTrailingBlanks(line);
        // For "15.5 Air temp:T" the last 11 characters are " Air temp:T" and the label is "T".
        // With a colon among them the label has at most 10 characters; with the colon further left
        // it is empty.
        if (labelled.size() > 10) {
            const std::string tail(labelled.substr(labelled.size() - 11));
            const std::size_t colon = tail.find(':');
            text.Labels[i] = colon == std::string::npos ? std::string() : tail.substr(colon + 1);
        } else {
            text.Labels[i] = labelled;
        }
    }
}

// Rounds the duration down to whole recording intervals and derives the step counts from it. Needs
// the parsed times, and changes p before the limits are checked, so p is not to be used after a
// throw.
void DeriveTimeDimensions(RunParameters& p) {
    if (p.RecordInterval < 1 || p.StepsPerMinute < 1) {
        throw Fault("time dimensions asked for with " + std::to_string(p.StepsPerMinute) +
                    " steps a minute and a recording interval of " +
                    std::to_string(p.RecordInterval) + " min");
    }
    // Integer division: 100 minutes recorded every 30 give 3 intervals, and the duration becomes
    // 90 minutes.
    p.IntervalCount = p.DurationMinutes / p.RecordInterval;
    // Keeps the progress marks below 75: 74 intervals have one mark each, 150 intervals have one
    // mark for every 3, which makes 50.
    p.IntervalsPerProgressMark = p.IntervalCount / 75 + 1;
    p.DurationMinutes = p.IntervalCount * p.RecordInterval;
    // Multiplied in 64 bits, where a product of two 32-bit numbers cannot overflow, so that the
    // check below sees the true count.
    const int64_t totalSteps = int64_t{p.DurationMinutes} * p.StepsPerMinute;
    const int64_t stepsPerInterval = int64_t{p.StepsPerMinute} * p.RecordInterval;
    const double pulseEnd =
        std::nearbyint((p.PulseRiseMin + p.PulsePlateauMin + p.PulseDecayMin) * p.StepsPerMinute);
    if (p.IntervalCount > MaxIntervals) {
        throw Refusal(StopKind::Acknowledge,
                      "Too many intervals, the limit is " + std::to_string(MaxIntervals) + ".\n");
    }
    constexpr double MaxInt = std::numeric_limits<int32_t>::max();
    constexpr double MinInt = std::numeric_limits<int32_t>::min();
    // The negated comparisons also catch a pulse end that is not a number. Converting a double
    // that does not fit into int32_t would be undefined, so this must stand before the casts.
    if (totalSteps > std::numeric_limits<int32_t>::max() ||
        stepsPerInterval > std::numeric_limits<int32_t>::max() || !(pulseEnd <= MaxInt) ||
        !(pulseEnd >= MinInt)) {
        throw Fault("the time dimensions do not fit in 32-bit step counts");
    }
    p.TotalSteps = static_cast<int32_t>(totalSteps);
    p.StepsPerInterval = static_cast<int32_t>(stepsPerInterval);
    p.StepSeconds = SecondsPerMinute / p.StepsPerMinute;
    p.PulseEndStep = static_cast<int32_t>(pulseEnd);
}

} // namespace quolantor
