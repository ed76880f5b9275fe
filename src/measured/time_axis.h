// Times of measurements: ISO 8601 dates, CF time units, days of the year and MATLAB datenums,
// all as seconds from 1970-01-01 00:00 UTC (the proleptic Gregorian calendar).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quolantor::measured {

inline constexpr double SecondsPerDay = 86400; // s
inline constexpr double SecondsPerHour = 3600; // s
// MATLAB's datenum of 1970-01-01 00:00 (datenum 1 is 1 January of the year 0).
inline constexpr double DatenumOfUnixEpoch = 719529; // days
// A time value above this is a datenum, at or below it a day of the year (1.0 = 1 January
// 00:00): no day of a year reaches it and no datenum of the instruments' era lies below it.
inline constexpr double LargestDayOfYear = 400; // days

// Seconds from 1970-01-01 00:00 to that date and time (UTC).
double UnixSeconds(int year, int month, int day, int hour = 0, int minute = 0, double second = 0);

// "2026-04-01T10:30:00", "2026-04-01 10:30", "2026-04-01T10:30:00.5Z", "2026-04-01" and a
// trailing "Z", "UTC" or "+00:00"; nothing when the text is no such date (another offset than
// UTC is not taken).
std::optional<double> ParseIsoDateTime(std::string_view text);

// A CF time unit "UNIT since DATE": the seconds of one unit and the origin in Unix seconds.
struct CfTimeUnits {
    double SecondsPerUnit = 1;
    double OriginSeconds = 0;
};
// Throws a std::invalid_argument whose message says what is wrong with the text.
CfTimeUnits ParseCfTimeUnits(std::string_view units);

// A station sum file's time: a day of the year (1.0 = 1 January 00:00 of year, a day with no
// date when there is no year) or a MATLAB datenum, told apart by LargestDayOfYear. Calendar is
// false for a day of the year without a year.
struct SumFileTime {
    double Seconds = 0;
    bool Calendar = false;
};
SumFileTime SumFileTimeSeconds(double value, std::optional<int> year);

// "2026-04-01 10:30:00" of Unix seconds, for messages and titles.
std::string FormatIsoSeconds(double unixSeconds);

} // namespace quolantor::measured
