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
    const std::size_t blank = line.find(' ');
    return blank == std::string::npos ? -1 : static_cast<int>(blank);
}

[[noreturn]] void StopDefective(const ControlText& text, int n) {
    throw Refusal(StopKind::Escape,
                  "\nControl line " + std::to_string(n) + " is defective:\n\"" + text.Lines[n] +
                      "\"\n",
                  n, DefectiveValueDiagnostic(text, n));
}

const std::string& CheckedLine(const ControlText& text, int n) {
    if (n < 1 || n > ControlLineTotal) {
        throw Fault("control line " + std::to_string(n) + " does not exist (1 to 98)");
    }
    return text.Lines[n];
}

// A range end given as a mobility becomes a diameter only when the air and the cluster matter
// are physical; otherwise the value stays as read and CheckModelInputs refuses the run.
double RangeEndAsDiameter(const RunParameters& p, double mobility) {
    if (mobility <= 0 || p.AirTempK <= 0 || p.AirPressure <= 0 || p.ClusterDensity <= 0) {
        return mobility;
    }
    return MobilityToDiameter(mobility, RunAir(p), p.ClusterDensity);
}

// Whether a well-formed unsigned decimal number (digits, optional point, optional exponent)
// is below 1 in magnitude, judged by the place of its first non-zero digit.
bool BelowOne(std::string_view number) {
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
        const bool negativeExponent = number[i] == '-';
        if (number[i] == '+' || number[i] == '-') {
            ++i;
        }
        int64_t exponent = 0;
        for (; i < number.size(); ++i) {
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
    return std::move(read.Bytes);
}

} // namespace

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
    unsignedText.append(s.substr(mantissaStart));
    double value = 0;
    const auto [end, ec] =
        std::from_chars(unsignedText.data(), unsignedText.data() + unsignedText.size(), value);
    if (ec == std::errc::result_out_of_range && BelowOne(s.substr(mantissaStart))) {
        value = 0; // too small for a double: it reads as zero, as its nearest double
    } else if (ec != std::errc() || end != unsignedText.data() + unsignedText.size() ||
               !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<int32_t> ParseDecimalInteger(std::string_view s) {
    std::size_t start = 0;
    if (!s.empty() && s[0] == '+') {
        start = 1;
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

void ReadControlFile(const std::string& fileName, ControlText& text, const std::string& shownName) {
    const std::string& shown = shownName.empty() ? fileName : shownName;
    TakeControlLines(ControlFileBytes(fileName, shown), shown, text);
}

void TakeControlLines(std::string_view bytes, const std::string& fileName, ControlText& text) {
    ControlFileLines file;
    file.FileName = fileName;
    file.Utf16 = bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF";
    // A byte-order mark says how the text is encoded; it is not part of the text.
    if (bytes.substr(0, Utf8ByteOrderMark.size()) == Utf8ByteOrderMark) {
        bytes.remove_prefix(Utf8ByteOrderMark.size());
    }
    // The lines as a line-by-line reader sees them: a last line break ends the last line.
    for (std::size_t start = 0;;) {
        const std::size_t end = bytes.find('\n', start);
        file.Raw.push_back(bytes.substr(start, end == std::string_view::npos ? end : end - start));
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
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
        }
        line = StripLeading(std::string(raw));
        file.StopLine = static_cast<int>(i) + 1;
        if (line.size() >= 2 && line[0] != '=') {
            ++text.LineCount;
            text.Lines[text.LineCount] = line;
            text.FileLines[text.LineCount] = file.StopLine;
        }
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
    KeepValueTextsAndLabels(text);
}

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

std::pair<double, double> ReadControlPair(const ControlText& text, int n) {
    const std::string& line = CheckedLine(text, n);
    const int v = ValueLength(line);
    if (v < 1) {
        StopDefective(text, n);
    }
    const std::string_view value = std::string_view(line).substr(0, v);
    const std::size_t slashIndex = line.find('/');
    // 1-based position of the first slash of the whole line, 0 when there is none
    const int s = slashIndex == std::string::npos ? 0 : static_cast<int>(slashIndex) + 1;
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

void ParseControlLines(const ControlText& text, RunParameters& p) {
    auto pair = [&](int n, double& first, double& second) {
        std::tie(first, second) = ReadControlPair(text, n);
    };
    auto ratePair = [&](int n, double& first, double& second) {
        pair(n, first, second);
        first /= SecondsPerHour; // nm/h in the file, nm/s in memory
        second /= SecondsPerHour;
    };
    // The rates of a vapour at the start, the middle and the end: three lines from `first`.
    auto vapourRates = [&](int first, Vapour& v) {
        ratePair(first, v.MainRate.Start, v.DriftRate.Start);
        ratePair(first + 1, v.MainRate.Middle, v.DriftRate.Middle);
        ratePair(first + 2, v.MainRate.End, v.DriftRate.End);
    };

    p.DurationMinutes = ReadControlInteger(text, 1);
    p.StepsPerMinute = ReadControlInteger(text, 2);
    p.Acceleration = ReadControlReal(text, 3);
    p.AirTempC = ReadControlReal(text, 4);
    p.AirTempK = p.AirTempC + ZeroCelsiusK;
    p.AirPressure = ReadControlReal(text, 5);
    pair(6, p.IonRateA1, p.IonRateA2);
    pair(7, p.IonRateB1, p.IonRateB2);
    pair(8, p.IonRateC1, p.IonRateC2);
    p.MobPosIon = ReadControlReal(text, 9);
    p.MobNegIon = ReadControlReal(text, 10);
    p.RecombCoef = ReadControlReal(text, 11);
    p.ClusterDensity = ReadControlReal(text, 12);
    p.DiamMin = ReadControlReal(text, 13);
    pair(14, p.SourcePos1, p.SourcePos2);
    pair(15, p.SourceNeg1, p.SourceNeg2);
    pair(16, p.SourceNeu1, p.SourceNeu2);
    p.PulseRiseMin = ReadControlReal(text, 17);
    p.PulseRiseShape = ReadControlInteger(text, 18);
    p.PulsePlateauMin = ReadControlReal(text, 19);
    p.PulseDecayMin = ReadControlReal(text, 20);
    p.PulseDecayShape = ReadControlInteger(text, 21);
    p.GrowthDensity = ReadControlReal(text, 22);
    p.CollisionLayer = ReadControlReal(text, 23);
    p.Vapours[FirstVapour].Diam = ReadControlReal(text, 24);
    p.Vapours[FirstVapour].Polariz = ReadControlReal(text, 25);
    p.NYFactor1nm = ReadControlReal(text, 26);
    p.NYFactor2nm = ReadControlReal(text, 27);
    if (p.NYFactor1nm <= 1) {
        p.NYAmplitude = 0;
        p.NYDecay = 0;
    } else {
        if (!(p.NYFactor1nm > p.NYFactor2nm && p.NYFactor2nm > 1)) {
            throw Refusal(StopKind::Acknowledge,
                          "Nadykto-Yu parameters do not fit the requirements\n", 26);
        }
        const double excess1 = p.NYFactor1nm - 1;
        const double excess2 = p.NYFactor2nm - 1;
        p.NYAmplitude = excess1 * excess1 / excess2;
        p.NYDecay = std::log(excess1 / excess2);
    }
    vapourRates(28, p.Vapours[FirstVapour]);
    p.StickDiam = ReadControlReal(text, 31);
    p.StickTempShift = ReadControlReal(text, 32);
    p.Vapours[SecondVapour].Diam = ReadControlReal(text, 33);
    p.Vapours[SecondVapour].Polariz = ReadControlReal(text, 34);
    vapourRates(35, p.Vapours[SecondVapour]);
    p.ActivDiam = ReadControlReal(text, 38);
    p.ActivExponent = ReadControlReal(text, 39);
    p.BgDiamA = ReadControlReal(text, 40);
    p.BgDiamB = ReadControlReal(text, 41);
    p.BgDiamC = ReadControlReal(text, 42);
    p.BgConcA = ReadControlReal(text, 43);
    p.BgConcB = ReadControlReal(text, 44);
    p.BgConcC = ReadControlReal(text, 45);
    p.DriftDistance = ReadControlReal(text, 46);
    p.WindA = ReadControlReal(text, 47);
    p.WindB = ReadControlReal(text, 48);
    p.WindC = ReadControlReal(text, 49);
    p.CylinderDiam = ReadControlReal(text, 50);
    p.CylinderDensity = ReadControlReal(text, 51);
    p.DriftOn = p.DriftDistance > 0 && p.CylinderDensity > 0;
    if (!p.DriftOn) {
        p.DriftDistance = 0;
        p.CylinderDiam = 1.0;
    }
    p.RangeKind = ReadControlInteger(text, 52);
    p.RangeLow = ReadControlReal(text, 53);
    if (p.RangeKind == 2) {
        p.RangeLow = RangeEndAsDiameter(p, p.RangeLow);
    }
    p.RangeHigh = ReadControlReal(text, 54);
    if (p.RangeKind == 2) {
        p.RangeHigh = RangeEndAsDiameter(p, p.RangeHigh);
    }
    if (p.RangeLow > p.RangeHigh) {
        std::swap(p.RangeLow, p.RangeHigh);
    }
    p.FractionCount = ReadControlInteger(text, 55);
    if (p.FractionCount < 1) {
        p.FractionCount = 1;
    }
    p.FractionSpacing = ReadControlInteger(text, 56);
    p.FractionUnitMode = ReadControlInteger(text, 57);
    p.RecordInterval = ReadControlInteger(text, 58);
    p.TimeUnit = ReadControlInteger(text, 59);
    p.LFileSeparator = ReadControlInteger(text, 60);
    p.OutputLetters = ReadControlText(text, 61);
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
        throw Refusal(StopKind::Escape, "Nothing to deliver.", 61,
                      DefectiveValueDiagnostic(text, 61, false));
    }
    for (int n = 62; n <= 89; ++n) {
        p.ColSel[n] = ReadControlInteger(text, n);
    }
    for (int n = 90; n <= 94; ++n) {
        p.Divisor[n] = ReadControlInteger(text, n);
    }
    p.SigmaPos = ReadControlReal(text, 95);
    p.SigmaNeg = ReadControlReal(text, 96);
    p.PPairSel = ReadControlInteger(text, 97);
    p.SentinelLabel = ReadControlText(text, 98);
}

void CheckParsedLimits(const RunParameters& p) {
    if (p.FractionCount > MaxFractions) {
        throw Refusal(
            StopKind::Acknowledge,
            "Too many size fractions, the limit is " + std::to_string(MaxFractions) + ".\n", 55);
    }
    if (p.Acceleration < 1) {
        throw Refusal(StopKind::Acknowledge,
                      "Acceleration must be at least 1 in the control file!\n", 3);
    }
}

void KeepValueTextsAndLabels(ControlText& text) {
    for (int i = 1; i <= ControlLineTotal; ++i) {
        const std::string& line = text.Lines[i];
        const int length = ValueLength(line);
        text.Values[i] =
            length >= 1 ? line.substr(0, static_cast<std::size_t>(length)) : std::string();
        // The label stands after a colon within the last 11 characters; a short line is its
        // own label.
        if (line.size() > 10) {
            const std::string tail = line.substr(line.size() - 11);
            const std::size_t colon = tail.find(':');
            text.Labels[i] = colon == std::string::npos ? std::string() : tail.substr(colon + 1);
        } else {
            text.Labels[i] = line;
        }
    }
}

void DeriveTimeDimensions(RunParameters& p) {
    if (p.RecordInterval < 1 || p.StepsPerMinute < 1) {
        throw Fault("time dimensions asked for with " + std::to_string(p.StepsPerMinute) +
                    " steps a minute and a recording interval of " +
                    std::to_string(p.RecordInterval) + " min");
    }
    p.IntervalCount = p.DurationMinutes / p.RecordInterval;
    p.RulerDiv = p.IntervalCount / 75 + 1;
    p.DurationMinutes = p.IntervalCount * p.RecordInterval;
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
