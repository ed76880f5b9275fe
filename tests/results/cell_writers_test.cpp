#include "results/cell_writers.h"

#include "input/failures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale>
#include <random>
#include <string>

namespace quolantor {
namespace {

struct FixedCase {
    double X;
    int Width;
    int Decimals;
    const char* Expected;
};

TEST(FormatFixed, RoundsHalvesAwayFromZeroOnTheDecimalValue) {
    const FixedCase cases[] = {
        {0.25, 3, 1, "0.3"},
        {0.125, 4, 2, "0.13"},
        {-0.125, 4, 2, "-0.13"},
        {2.5, 1, 0, "3"},
        {-2.5, 1, 0, "-3"},
        {0.05, 3, 1, "0.1"},   // the double lies just above 0.05
        {0.15, 3, 1, "0.1"},   // the double lies just below 0.15
        {1.005, 4, 2, "1.00"}, // likewise below the half
        {0.0049, 4, 2, "0.00"},
        {0.005, 4, 2, "0.01"},
        {9.995, 4, 2, "9.99"}, // 9.99499999999999993 at 18 digits
        {9.9951, 4, 2, "10.00"},
        {999.96, 3, 1, "1000.0"},
        {5, 3, 1, "5.0"},
        {5, 4, 2, "5.00"},
        {0.5, 4, 2, "0.50"},
        {1234.567, 4, 2, "1234.57"},
        {0, 4, 2, "0.00"},
        {7, 0, 3, "7.000"},
        {3, 1, 0, "3"},
        {0.021, 5, 3, "0.021"},
        {2.125, 4, 2, "2.13"}, // an exact tie
        {-2.125, 0, 2, "-2.13"},
        {3.5, 0, 0, "4"},
        {99.999, 4, 2, "100.00"},
        {0.999, 0, 2, "1.00"},
        {7.2, 8, 2, "    7.20"},
        {1e20, 0, 1, "100000000000000000000.0"},
        // Below the half as doubles, but their 18 digits read 1000.00500000000000 and
        // 1000.25500000000000: the half rounds up.
        {1000.005, 4, 2, "1000.01"},
        {1000.255, 4, 2, "1000.26"},
        {1000.245, 4, 2, "1000.25"}, // above the half as a double
        {4.9e-324, 4, 2, "0.00"},
        {1e-300, 0, 1, "0.0"},                        // the smallest doubles
        {9999999999999.99, 0, 2, "9999999999999.99"}, // the largest of the short form
        {123456.5, 0, 0, "123457"},
        {0.0005, 0, 3, "0.001"},
    };
    for (const FixedCase& c : cases) {
        EXPECT_EQ(FormatFixed(c.X, c.Width, c.Decimals), c.Expected) << c.X;
    }
}

__extension__ typedef __int128 Wide; // 18 digits and the decimals together

// The expected text of x >= 0 with `decimals` decimals, worked out from the 18 significant
// digits of x that printf gives, with halves up.
std::string ExpectedFromEighteenDigits(double x, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17e", x);
    const std::string text(buf);
    Wide units = std::stoll(text.substr(0, 1) + text.substr(2, 17));
    // x18 = mantissa 10^(exponent - 17); in units of 10^-decimals:
    const int shift = std::stoi(text.substr(text.find('e') + 1)) - 17 + decimals;
    for (int i = 0; i < shift; ++i) {
        units *= 10;
    }
    if (shift < 0) {
        Wide divisor = 1;
        for (int i = 0; i < -shift; ++i) {
            divisor *= 10;
        }
        const bool up = 2 * (units % divisor) >= divisor;
        units = units / divisor + (up ? 1 : 0);
    }
    std::string digits;
    for (Wide u = units; u > 0 || digits.size() <= static_cast<std::size_t>(decimals); u /= 10) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    }
    if (decimals > 0) {
        digits.insert(digits.end() - decimals, '.');
    }
    return digits;
}

TEST(FormatFixed, RoundsEveryValueNearAHalfAsItsEighteenDigitsSay) {
    // Halves across the magnitudes of result cells, on both sides of the limit where the
    // short conversion gives way to the 18-digit text, with the doubles two steps around.
    std::mt19937_64 random(12345);
    for (int decimals = 0; decimals <= 4; ++decimals) {
        for (long long magnitude = 1; magnitude <= 100000000000000000LL; magnitude *= 10) {
            for (int trial = 0; trial < 40; ++trial) {
                const long long k = magnitude + static_cast<long long>(random() % 999);
                char tie[64];
                std::snprintf(tie, sizeof tie, "%lld5e-%d", k, decimals + 1);
                double x = std::strtod(tie, nullptr);
                if (!(x < 1e17)) {
                    continue; // 18 digits then no longer reach the place of the rounding
                }
                x = std::nextafter(std::nextafter(x, 0.0), 0.0);
                for (int step = 0; step < 5; ++step, x = std::nextafter(x, 1e300)) {
                    const std::string expected = ExpectedFromEighteenDigits(x, decimals);
                    ASSERT_EQ(FormatFixed(x, 0, decimals), expected) << tie << " step " << step;
                    ASSERT_EQ(FormatFixed(-x, 0, decimals), "-" + expected) << tie;
                }
            }
        }
    }
}

TEST(FormatFixed, KeepsTheMinusSignOfANegativeValueThatRoundsToZero) {
    EXPECT_EQ(FormatFixed(-0.001, 4, 2), "-0.00");
    EXPECT_EQ(FormatFixed(-0.04, 3, 1), "-0.0");
    EXPECT_EQ(FormatFixed(-0.4, 1, 0), "-0");
    // Negative zero is not a negative value.
    EXPECT_EQ(FormatFixed(-0.0, 4, 2), "0.00");
}

TEST(FormatFixed, PadsToTheMinimumWidthAndNeverCuts) {
    EXPECT_EQ(FormatFixed(1, 6, 1), "   1.0");
    EXPECT_EQ(FormatFixed(-1, 6, 1), "  -1.0");
    EXPECT_EQ(FormatFixed(123456.78, 3, 1), "123456.8");
    EXPECT_EQ(FormatFixed(2, 5, 0), "    2");
}

TEST(FormatFixed, PrintsAtMostEighteenSignificantDigits) {
    // 1e25 is 10000000000000000905969664 as a double; 18 digits keep 1.00000000000000009.
    EXPECT_EQ(FormatFixed(1e25, 4, 2), "10000000000000000900000000.00");
    // 123456789.12345679104... keeps 18 digits, the rest print as 0.
    EXPECT_EQ(FormatFixed(123456789.123456789, 0, 12), "123456789.123456791000");
}

TEST(FormatFixed, SpellsHugeValuesAndInfinitiesInScientificNotation) {
    EXPECT_EQ(FormatFixed(1.5e36, 4, 2), "1.50E+36");
    EXPECT_EQ(FormatFixed(-2.5e40, 3, 1), "-2.5E+40");
    EXPECT_EQ(FormatFixed(1.25e36, 1, 0), "1E+36");
    EXPECT_EQ(FormatFixed(9.96e36, 3, 1), "1.0E+37");
    EXPECT_EQ(FormatFixed(3e200, 1, 0), "3E+200");
    EXPECT_EQ(FormatFixed(std::numeric_limits<double>::infinity(), 4, 2), "1E+308");
    EXPECT_EQ(FormatFixed(-std::numeric_limits<double>::infinity(), 4, 2), "-1E+308");
    // 1e35 itself is still written in fixed point.
    EXPECT_EQ(FormatFixed(1e35, 1, 0), "99999999999999996900000000000000000");
}

struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(FormatFixed, IgnoresTheGlobalLocale) {
    const std::locale previous = std::locale::global(std::locale(std::locale(), new CommaDecimal));
    const std::string text = FormatFixed(1234.5, 4, 2);
    std::locale::global(previous);
    EXPECT_EQ(text, "1234.50");
}

struct LabelCase {
    const char* Sentinel;
    double X;
    const char* Expected2;
    const char* Expected1;
};

TEST(WriteCell, ShowsLabelCodesThroughTheSentinelLabel) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const LabelCase cases[] = {
        {"#", -1000003.25, "\t3.25", "\t3.3"},
        {"#", -1000005, "\t5.00", "\t5.0"},
        {"#", -999000, "\t-1000.00", "\t-1000.0"}, // the limit itself is a code
        // Formed in extended precision: as a double, 1e20 - 1e6 would print as
        // 99999999999999000600.00.
        {"#", -1e20, "\t99999999999999000000.00", "\t99999999999999000000.0"},
        {"-", -1000005, "\t", "\t"},
        {"none", -1000005, "\tnone", "\tnone"},
        {"", -1000005, "\t", "\t"},
        {"none", nan, "\tnone", "\tnone"}, // NaN is no number to print
        {"#", -998999.9, "\t-998999.90", "\t-998999.9"},
        {"-", 12.345, "\t12.35", "\t12.3"},
        {"-", 0.2, "\t0.20", "\t0.2"},
    };
    for (const LabelCase& c : cases) {
        std::string two = "x";
        std::string one = "x";
        WriteCell2Dec(two, c.X, c.Sentinel);
        WriteCell1Dec(one, c.X, c.Sentinel);
        EXPECT_EQ(two, std::string("x") + c.Expected2) << c.Sentinel << " " << c.X;
        EXPECT_EQ(one, std::string("x") + c.Expected1) << c.Sentinel << " " << c.X;
    }
}

TEST(WriteCell, ACodeStoredAsFloatShowsTheFloatsPrecision) {
    // The late code for 5.975 nm, kept in a 32-bit series, reads back as the code for 6.
    const float code = static_cast<float>(LabelCode(5.975));
    std::string row;
    WriteCell2Dec(row, code, "#");
    EXPECT_EQ(row, "\t6.00");
}

class FractionCellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        p.FractionCount = 2;
        p.SentinelLabel = std::string("-");
        r.FractionCount = 2;
        values[1] = 100000;
        values[2] = 300;
    }
    std::string Cells() {
        std::string row;
        for (int i = 1; i <= r.FractionCount; ++i) {
            WriteFractionCell(row, p, r, values, i);
        }
        return row;
    }
    RunParameters p;
    ResultSeries r;
    FractionRow values{};
};

TEST_F(FractionCellTest, ConvertsByTheUnitModeInDiameterLayout) {
    p.RangeKind = SizeRangeKindOf(1);
    r.FracBoundDiam = {10, 100, 400};
    p.FractionUnitMode = FractionContentOf(1);
    EXPECT_EQ(Cells(), "\t100000.0\t300.0");
    p.FractionUnitMode = FractionContentOf(2); // per nm of width: 100000 / 90, 300 / 300
    EXPECT_EQ(Cells(), "\t1111.1\t1.0");
    // Per decade with the constant 0.4343: the decade from 10 to 100 divides by 1.0000127.
    p.FractionUnitMode = FractionContentOf(3);
    EXPECT_EQ(Cells(), "\t99998.7\t498.3");
}

TEST_F(FractionCellTest, RunsFromTheLastFractionToTheFirstInMobilityLayout) {
    p.RangeKind = SizeRangeKindOf(3);
    r.FracBoundMob = {2.0, 0.5, 0.1}; // falling with the index
    p.FractionUnitMode = FractionContentOf(1);
    EXPECT_EQ(Cells(), "\t300.0\t100000.0");
    // Column 1 is fraction 2 with boundaries 0.1 and 0.5.
    p.FractionUnitMode = FractionContentOf(2);
    EXPECT_EQ(Cells(), "\t750.0\t66666.7");
}

TEST_F(FractionCellTest, RefusesAFractionWithoutWidth) {
    p.RangeKind = SizeRangeKindOf(1);
    r.FracBoundDiam = {10, 10, 10};
    p.FractionUnitMode = FractionContentOf(1);
    EXPECT_EQ(Cells(), "\t100000.0\t300.0");
    for (int mode : {2, 3}) {
        p.FractionUnitMode = FractionContentOf(mode);
        EXPECT_THROW(Cells(), Fault) << mode;
    }
}

} // namespace
} // namespace quolantor
