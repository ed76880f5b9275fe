#include "results/cell_writers.h"

#include "input/failures.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace quolantor {

namespace {

inline constexpr int SignificantDigits = 18;
// log10(e) as the model rounds it (not exactly 1 / ln 10): decades per unit of ln.
inline constexpr double Log10E = 0.4343;
inline constexpr double ScientificAbove = 1e35;

// A finite non-negative value as 18 significant decimal digits d0.d1...d17 x 10^Exponent.
struct Decimal18 {
    std::string Digits;
    int Exponent = 0;
};

template <typename Real> Decimal18 ToDecimal18(Real a) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific,
                                   SignificantDigits - 1);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    Decimal18 d;
    d.Digits.reserve(SignificantDigits);
    std::size_t pos = 0;
    for (; pos < text.size() && text[pos] != 'e'; ++pos) {
        if (text[pos] != '.') {
            d.Digits += text[pos];
        }
    }
    int exponent = 0;
    std::from_chars(text.data() + pos + (text[pos + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    d.Exponent = exponent;
    return d;
}

// Adds one unit in the last place of a decimal digit string; returns true on a carry out of
// the first digit (the string then reads 1 followed by zeros, one digit longer).
bool IncrementDigits(std::string& digits) {
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
    return true;
}

// |x| rounded to `decimals` places, halves away from zero on the 18-digit decimal value.
template <typename Real> std::string FixedDigits(Real a, int decimals) {
    const Decimal18 d = ToDecimal18(a);
    const int kept = d.Exponent + decimals + 1; // digits down to the place 10^-decimals
    std::string units;                          // the rounded value in units of 10^-decimals
    if (kept <= 0) {
        units.assign(1, (kept == 0 && d.Digits[0] >= '5') ? '1' : '0');
    } else {
        units = d.Digits.substr(0, std::min(kept, SignificantDigits));
        if (kept > SignificantDigits) {
            units.append(static_cast<std::size_t>(kept - SignificantDigits), '0');
        } else if (kept < SignificantDigits && d.Digits[kept] >= '5') {
            IncrementDigits(units);
        }
    }
    if (units.size() < static_cast<std::size_t>(decimals) + 1) {
        units.insert(0, static_cast<std::size_t>(decimals) + 1 - units.size(), '0');
    }
    std::size_t intLen = units.size() - static_cast<std::size_t>(decimals);
    std::size_t skip = 0;
    while (skip + 1 < intLen && units[skip] == '0') {
        ++skip;
    }
    std::string text = units.substr(skip, intLen - skip);
    if (decimals > 0) {
        text += '.';
        text.append(units, intLen, std::string::npos);
    }
    return text;
}

// |x| as a mantissa with `decimals` decimals and a decimal exponent: 1.5E+36.
template <typename Real> std::string ScientificDigits(Real a, int decimals) {
    if (std::isinf(a)) {
        return "1E+308";
    }
    const Decimal18 d = ToDecimal18(a);
    const int kept = std::min(decimals + 1, SignificantDigits);
    std::string mantissa = d.Digits.substr(0, static_cast<std::size_t>(kept));
    int exponent = d.Exponent;
    if (kept < SignificantDigits && d.Digits[kept] >= '5' && IncrementDigits(mantissa)) {
        mantissa.pop_back();
        ++exponent;
    }
    std::string text(1, mantissa[0]);
    if (mantissa.size() > 1) {
        text += '.';
        text.append(mantissa, 1, std::string::npos);
    }
    text += exponent < 0 ? "E-" : "E+";
    const int e = std::abs(exponent);
    if (e < 10) {
        text += '0';
    }
    text += std::to_string(e);
    return text;
}

// The number a label code stands for, formed in extended precision so that a far code keeps
// the digits the double would round away.
long double CodedNumber(double code) {
    return -1000000.0L - static_cast<long double>(code);
}

// The place of the rounding must lie at least this many digits above the 18th significant
// digit for the short conversion below to stand for the 18-digit value.
inline constexpr int GuardDigits = 3;
inline constexpr int MaxShortDecimals = SignificantDigits - 2 * GuardDigits;

// |a| below 10^(SignificantDigits - GuardDigits - decimals), for decimals 0..MaxShortDecimals.
inline constexpr std::array<double, MaxShortDecimals + 1> ShortLimit = {
    1e15, 1e14, 1e13, 1e12, 1e11, 1e10, 1e9, 1e8, 1e7, 1e6, 1e5, 1e4, 1e3};

__extension__ typedef unsigned __int128 Wide; // a 53-bit mantissa times 10^15

inline constexpr std::array<uint64_t, SignificantDigits> PowersOfTen = {1ULL,
                                                                        10ULL,
                                                                        100ULL,
                                                                        1000ULL,
                                                                        10000ULL,
                                                                        100000ULL,
                                                                        1000000ULL,
                                                                        10000000ULL,
                                                                        100000000ULL,
                                                                        1000000000ULL,
                                                                        10000000000ULL,
                                                                        100000000000ULL,
                                                                        1000000000000ULL,
                                                                        10000000000000ULL,
                                                                        100000000000000ULL,
                                                                        1000000000000000ULL,
                                                                        10000000000000000ULL,
                                                                        100000000000000000ULL};

// The common case without building the 18-digit text: a in [0, ShortLimit[decimals]) is
// taken exactly, from its binary mantissa and exponent, in units of 10^-(decimals +
// GuardDigits), cut towards zero. Away from a half, the GuardDigits extra digits decide the
// rounding as the 18-digit value does, since that value lies within 0.0005 of a unit in the
// last kept place of a. When they read 499 or 500 the value is near a half, and only the
// 18-digit text can tell on which side it rounds: returns 0 then, else the length of the
// text written to `text`.
std::size_t ShortFixedDigits(double a, int decimals, char* text) {
    uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int biased = static_cast<int>(bits >> 52);
    const uint64_t mantissa =
        (bits & ((1ULL << 52) - 1)) | (biased != 0 ? 1ULL << 52 : 0); // a = mantissa 2^-shift
    const int shift = 1075 - std::max(biased, 1);                     // > 0: a < 1e15 < 2^52
    const Wide scaled =
        static_cast<Wide>(mantissa) * PowersOfTen[static_cast<std::size_t>(decimals + GuardDigits)];
    const uint64_t cut = shift >= 128 ? 0 : static_cast<uint64_t>(scaled >> shift); // < 1e18
    const uint64_t guard = cut % PowersOfTen[GuardDigits];
    if (guard == 499 || guard == 500) {
        return 0;
    }
    const uint64_t units = cut / PowersOfTen[GuardDigits] + (guard > 500 ? 1 : 0);
    const uint64_t scale = PowersOfTen[static_cast<std::size_t>(decimals)];
    char* end = std::to_chars(text, text + 24, units / scale).ptr;
    if (decimals > 0) {
        *end++ = '.';
        char fraction[24];
        const char* fractionEnd =
            std::to_chars(fraction, fraction + sizeof fraction, units % scale).ptr;
        const std::size_t length = static_cast<std::size_t>(fractionEnd - fraction);
        const std::size_t zeros = static_cast<std::size_t>(decimals) - length;
        std::memset(end, '0', zeros);
        std::memcpy(end + zeros, fraction, length);
        end += decimals;
    }
    return static_cast<std::size_t>(end - text);
}

// Ordinary numbers go through double; extended precision serves the coded numbers only, since
// its conversion to decimal is several times slower.
template <typename Real> void AppendFixedIn(std::string& out, Real x, int width, int decimals) {
    decimals = std::max(decimals, 0);
    if constexpr (std::is_same_v<Real, double>) {
        const double a = std::fabs(x);
        if (decimals <= MaxShortDecimals && a < ShortLimit[static_cast<std::size_t>(decimals)]) {
            char text[64];
            std::size_t len = 0;
            if (x < 0) {
                text[len++] = '-';
            }
            const std::size_t digits = ShortFixedDigits(a, decimals, text + len);
            if (digits > 0) {
                len += digits;
                if (len < static_cast<std::size_t>(std::max(width, 0))) {
                    out.append(static_cast<std::size_t>(width) - len, ' ');
                }
                out.append(text, len);
                return;
            }
        }
    }
    std::string text;
    if (std::isnan(x)) {
        text = "NaN";
    } else {
        const Real a = std::fabs(x);
        text = a > ScientificAbove ? ScientificDigits(a, decimals) : FixedDigits(a, decimals);
        if (x < 0) {
            text.insert(text.begin(), '-');
        }
    }
    if (text.size() < static_cast<std::size_t>(std::max(width, 0))) {
        out.append(static_cast<std::size_t>(width) - text.size(), ' ');
    }
    out += text;
}

void WriteNumberCell(std::string& row, double x, int width, int decimals,
                     std::string_view sentinelLabel) {
    row += '\t';
    if (!IsLabelCode(x)) {
        AppendFixed(row, x, width, decimals);
    } else if (sentinelLabel == "-") {
        // an empty cell, still holding its place in the row
    } else if (sentinelLabel == "#") {
        AppendFixedIn(row, CodedNumber(x), width, decimals);
    } else {
        row += sentinelLabel;
    }
}

} // namespace

double LabelCodeNumber(double code) {
    return static_cast<double>(CodedNumber(code));
}

void AppendFixed(std::string& out, double x, int width, int decimals) {
    AppendFixedIn(out, x, width, decimals);
}

std::string FormatFixed(double x, int width, int decimals) {
    std::string s;
    AppendFixed(s, x, width, decimals);
    return s;
}

void WriteCell2Dec(std::string& row, double x, std::string_view sentinelLabel) {
    WriteNumberCell(row, x, 4, 2, sentinelLabel);
}

void WriteCell1Dec(std::string& row, double x, std::string_view sentinelLabel) {
    WriteNumberCell(row, x, 3, 1, sentinelLabel);
}

void WriteFractionCell(std::string& row, const RunParameters& p, const ResultSeries& r,
                       const FractionRow& fracValue, int i) {
    const int n = r.FractionCount;
    if (i < 1 || i > n) {
        throw Fault("size-fraction column " + std::to_string(i) + " is outside 1.." +
                    std::to_string(n));
    }
    const bool diameterLayout = DiameterLayout(p.RangeKind);
    const int j = diameterLayout ? i : n + 1 - i;
    double v = fracValue[j];
    // b > a in both layouts: mobility falls as the fraction index grows.
    const double a = diameterLayout ? r.FracBoundDiam[j - 1] : r.FracBoundMob[j];
    const double b = diameterLayout ? r.FracBoundDiam[j] : r.FracBoundMob[j - 1];
    double divisor = 1;
    if (p.FractionUnitMode == FractionContent::PerUnitWidth) {
        divisor = b - a;
    } else if (p.FractionUnitMode == FractionContent::PerDecade) {
        divisor = Log10E * std::log(b / a);
    }
    if (DividesByWidth(p.FractionUnitMode)) {
        if (!(divisor != 0) || !std::isfinite(divisor)) {
            throw Fault("size fraction " + std::to_string(j) + " has no width to divide by");
        }
        v /= divisor;
    }
    WriteCell1Dec(row, v, p.SentinelLabel);
}

} // namespace quolantor
