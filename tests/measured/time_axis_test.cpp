/*
 * Checks the conversions of date texts, CF time units and numeric days to seconds, and the
 * formatting back to text, against two reference instants. Unreadable text gives an empty optional
 * from ParseIsoDateTime but std::invalid_argument from ParseCfTimeUnits. SumFileTimeSeconds also
 * returns a Calendar flag, which tells whether its seconds belong to a known date.
 */
#include "measured/time_axis.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quolantor::measured {
namespace {

// Reference: 2000-03-01 00:00 UTC is 951868800 s and 2026-04-01 08:00 UTC is 1775030400 s
// after 1970-01-01 (Python's datetime(..., tzinfo=timezone.utc).timestamp()).
constexpr double March2000 = 951868800;
constexpr double April2026At8 = 1775030400;

TEST(IsoDateTime, ReadsTheForms) {
    struct Case {
        const char* Text;
        double Seconds;
    };
    // A missing time of day means midnight and missing seconds mean 0. The last row is one day
    // before 1 March because 2000 is a leap year.
    const Case cases[] = {
        {"2026-04-01T08:00:00", April2026At8},   {"2026-04-01 08:00", April2026At8},
        {"2026-04-01T08:00:00Z", April2026At8},  {"2026-04-01 08:00:30.5 UTC", April2026At8 + 30.5},
        {"2026-4-1 8:00", April2026At8},         {"2000-03-01", March2000},
        {"2000-02-29T00:00", March2000 - 86400},
    };
    for (const Case& c : cases) {
        const std::optional<double> s = ParseIsoDateTime(c.Text);
        ASSERT_TRUE(s) << c.Text;
        EXPECT_DOUBLE_EQ(*s, c.Seconds) << c.Text;
    }
    // 2026 has no 29 February, and a UTC offset is refused rather than applied.
    for (const char* bad : {"", "2026", "2026-13-01", "2026-02-29", "2026-04-01T25:00",
                            "2026-04-01T08:00+02:00", "yesterday", "12.5"}) {
        EXPECT_FALSE(ParseIsoDateTime(bad)) << bad;
    }
}

TEST(IsoDateTime, FormatsBackWhatItReads) {
    // Seconds are rounded to the nearest whole one, and the carry reaches the minutes: 08:00:59.6
    // becomes 08:01:00.
    EXPECT_EQ(FormatIsoSeconds(April2026At8 + 59.6), "2026-04-01 08:01:00");
    EXPECT_EQ(FormatIsoSeconds(March2000 - 1), "2000-02-29 23:59:59");
}

TEST(CfTimeUnits, UnitsAndOrigin) {
    const CfTimeUnits h = ParseCfTimeUnits("hours since 2026-04-01 08:00:00");
    EXPECT_EQ(h.SecondsPerUnit, 3600);
    EXPECT_EQ(h.OriginSeconds, April2026At8);
    // The unit's capital letter makes no difference.
    EXPECT_EQ(ParseCfTimeUnits("Days since 1970-01-01").SecondsPerUnit, 86400);
    EXPECT_EQ(ParseCfTimeUnits("seconds since 2000-03-01T00:00:00Z").OriginSeconds, March2000);
    EXPECT_EQ(ParseCfTimeUnits("minutes since 1970-1-1").SecondsPerUnit, 60);
    for (const char* bad : {"hours", "fortnights since 2026-04-01", "hours since noon", "s"}) {
        EXPECT_THROW(ParseCfTimeUnits(bad), std::invalid_argument) << bad;
    }
}

TEST(SumFileTime, DayOfYearAndDatenum) {
    // Day 1.0 is 1 January 00:00; day 91 + 8/24 of 2026 is 1 April 08:00 (31 + 28 + 31 days
    // before April).
    const SumFileTime doy = SumFileTimeSeconds(91 + 8.0 / 24, 2026);
    EXPECT_TRUE(doy.Calendar);
    EXPECT_NEAR(doy.Seconds, April2026At8, 1e-4);
    // Without a year the seconds count from the start of day 1: (1.5 - 1) * 86400 = 43200.
    const SumFileTime unnamed = SumFileTimeSeconds(1.5, std::nullopt);
    EXPECT_FALSE(unnamed.Calendar);
    EXPECT_EQ(unnamed.Seconds, 43200);
    // MATLAB's datenum 719529 is 1970-01-01; 730546 is 2000-03-01 (719529 + 951868800/86400).
    const SumFileTime dn = SumFileTimeSeconds(730546.25, 1999);
    // A datenum carries its own year, so the 1999 passed in has no effect; the fraction 0.25 is 6
    // hours.
    EXPECT_TRUE(dn.Calendar);
    EXPECT_NEAR(dn.Seconds, March2000 + 6 * 3600, 1e-3);
}

} // namespace
} // namespace quolantor::measured
