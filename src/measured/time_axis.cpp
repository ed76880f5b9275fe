/*
 * Converts written dates, CF unit texts and sum file numbers into seconds from 1970-01-01 UTC, and
 * such seconds back into text. ParseCfTimeUnits splits off the unit and hands the origin to
 * ParseIsoDateTime, which checks each field before UnixSeconds adds them up on top of
 * DaysFromCivil. FormatIsoSeconds runs the same calendar arithmetic backwards. Text that is no
 * date gives an empty optional, which ParseCfTimeUnits turns into an exception. The functions
 * share no state.
 */
#include "measured/time_axis.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace quolantor::measured {

namespace {

// Days from 1970-01-01 to the civil date (Hinnant's days_from_civil, exact for every
// proleptic Gregorian date).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from 1 March, so that a leap day falls at the end of its year and the
    // month formula below needs no leap case.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero; the - 399 makes it round down for negative years, which
    // keeps yoe within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: 1 April gives (153 * 1 + 2) / 5 + 1 - 1 = 31. Adding -3 to the unsigned
    // m wraps around and still yields m - 3.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool LeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m indexes the table unchecked, so it must already be known to lie in 1 to 12.
    return m == 2 && LeapYear(y) ? 29 : days[m - 1];
}

// Reads exactly `digits` digits at text[pos].
bool Digits(std::string_view text, std::size_t pos, std::size_t digits, int& value) {
    if (pos + digits > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = pos; i < pos + digits; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// The result is a view into the caller's characters and lives no longer than they do.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

// Works byte by byte and keeps the length, so positions found in the result also hold in the
// input; ParseCfTimeUnits relies on this.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

} // namespace

// Checks no ranges. Hour, minute and second are simply added, so 24:00 becomes 00:00 of the next
// day and second 60 runs into the next minute.
double UnixSeconds(int year, int month, int day, int hour, int minute, double second) {
    return static_cast<double>(
               DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) *
               SecondsPerDay +
           hour * SecondsPerHour + minute * 60.0 + second;
}

std::optional<double> ParseIsoDateTime(std::string_view text) {
    text = Trim(text);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double s = 0;
    // The year may be written with one to four digits in CF units ("days since 1-1-1").
    std::size_t pos = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos < 4) {
        ++pos;
    }
    // A fifth digit of the year is left at pos and fails the test for '-'.
    if (pos == 0 || !Digits(text, 0, pos, y) || pos >= text.size() || text[pos] != '-') {
        return std::nullopt;
    }
    // Month and day of one or two digits.
    auto number = [](std::string_view in, std::size_t& at, int& value) {
        const std::size_t start = at;
        while (at < in.size() && at - start < 2 &&
               std::isdigit(static_cast<unsigned char>(in[at]))) {
            ++at;
        }
        // At most two digits are taken; a third stays in the text and fails the caller's test of
        // what follows.
        return at > start && Digits(in, start, at - start, value);
    };
    ++pos;
    if (!number(text, pos, mo) || pos >= text.size() || text[pos] != '-') {
        return std::nullopt;
    }
    ++pos;
    if (!number(text, pos, d)) {
        return std::nullopt;
    }
    // The month is tested first because DaysInMonth needs a valid one.
    if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo)) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(pos);
    if (!rest.empty() && (rest.front() == 'T' || rest.front() == ' ')) {
        rest.remove_prefix(1);
        rest = Trim(rest);
        std::size_t at = 0;
        if (!number(rest, at, h) || at >= rest.size() || rest[at] != ':') {
            return std::nullopt;
        }
        ++at;
        if (!number(rest, at, mi)) {
            return std::nullopt;
        }
        if (at < rest.size() && rest[at] == ':') {
            ++at;
            const std::size_t start = at;
            while (at < rest.size() &&
                   (std::isdigit(static_cast<unsigned char>(rest[at])) || rest[at] == '.')) {
                ++at;
            }
            const auto [end, ec] = std::from_chars(rest.data() + start, rest.data() + at, s);
            // Requiring the whole run to be consumed refuses "1.2.3", and an empty run after the
            // colon fails too. Values from 60 up to 61 pass, for leap seconds.
            if (ec != std::errc() || end != rest.data() + at || s >= 61) {
                return std::nullopt;
            }
        }
        if (h > 24 || mi > 59) {
            return std::nullopt;
        }
        rest = Trim(rest.substr(at));
    }
    if (!rest.empty() && rest != "Z" && rest != "UTC" && rest != "+00:00" && rest != "+0000" &&
        rest != "+00") {
        return std::nullopt;
    }
    return UnixSeconds(y, mo, d, h, mi, s);
}

CfTimeUnits ParseCfTimeUnits(std::string_view units) {
    const std::string text = Lower(Trim(units));
    const std::size_t since = text.find(" since ");
    if (since == std::string::npos) {
        throw std::invalid_argument("units \"" + std::string(units) +
                                    "\" are not of the form \"hours since 2026-04-01 00:00\"");
    }
    const std::string unit(Trim(std::string_view(text).substr(0, since)));
    CfTimeUnits cf;
    if (unit == "seconds" || unit == "second" || unit == "secs" || unit == "sec" || unit == "s") {
        cf.SecondsPerUnit = 1;
    } else if (unit == "minutes" || unit == "minute" || unit == "mins" || unit == "min") {
        cf.SecondsPerUnit = 60;
    } else if (unit == "hours" || unit == "hour" || unit == "hrs" || unit == "hr" || unit == "h") {
        cf.SecondsPerUnit = SecondsPerHour;
    } else if (unit == "days" || unit == "day" || unit == "d") {
        cf.SecondsPerUnit = SecondsPerDay;
    } else {
        throw std::invalid_argument("time unit \"" + unit +
                                    "\" is none of seconds, minutes, hours, days");
    }
    // The origin keeps its own letter case (a "T" between date and time).
    const std::string_view origin = Trim(Trim(units).substr(since + 7));
    const std::optional<double> seconds = ParseIsoDateTime(origin);
    if (!seconds) {
        throw std::invalid_argument("the origin \"" + std::string(origin) +
                                    "\" of the units is not a date and time such as "
                                    "2026-04-01 00:00:00 (UTC)");
    }
    cf.OriginSeconds = *seconds;
    return cf;
}

SumFileTime SumFileTimeSeconds(double value, std::optional<int> year) {
    if (value > LargestDayOfYear) {
        // For example, 719530.5 is 1.5 days after the epoch, 129600 s.
        return {(value - DatenumOfUnixEpoch) * SecondsPerDay, true};
    }
    // Day 1.0 is the start of the year, hence the - 1: 32.5 lies 31.5 days in, 1 February 12:00.
    const double offset = (value - 1) * SecondsPerDay;
    if (year) {
        return {UnixSeconds(*year, 1, 1) + offset, true};
    }
    return {offset, false};
}

std::string FormatIsoSeconds(double unixSeconds) {
    // Rounding comes before the split into day and time, so 23:59:59.6 carries into the next date
    // instead of showing a second 60.
    const long long total = std::llround(unixSeconds);
    const long long perDay = static_cast<long long>(SecondsPerDay);
    // Rounds down for times before 1970: -1 s gives day -1 and second 86399, that is 23:59:59 on
    // 1969-12-31.
    const long long days = (total >= 0 ? total : total - perDay + 1) / perDay;
    const long long secondOfDay = total - days * perDay;
    // Hinnant's civil_from_days.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of DaysFromCivil, with March as 0: doy 31 gives mp 1 and d 1, 1
    // April.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the year that began in March, so they belong to the next civil
    // year.
    const long long y = static_cast<long long>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld", y, m, d,
                  secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
    return text;
}

} // namespace quolantor::measured
