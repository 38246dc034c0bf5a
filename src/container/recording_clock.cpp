/*
 * Advances a clock by turning its date into a day count, adding the whole days, and turning the
 * count back, so month lengths and leap years need no table.
 */
#include "container/recording_clock.h"

namespace {

// Rounds down where plain division truncates toward zero: -1 by 400 gives -1, keeping the
// remainder within the era non-negative.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // Years start in March here, so a leap day comes last and shifts no later month.
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, calendar_time& t) {
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    t.day = int(doy - (153 * mp + 2) / 5 + 1);
    t.month = int(mp < 10 ? mp + 3 : mp - 9);
    t.year = int(yoe + era * 400 + (t.month <= 2));
}

}  // namespace

calendar_time clock_after(const rtci_block& clock, uint32_t seconds) {
    const int64_t months = int64_t(clock.year) * 12 + clock.month;
    // Months count from 0: year 116, month 12 becomes 1 January 2017. Adding the day afterwards
    // lets January 40 become 9 February.
    const int64_t days = days_from_civil(1900 + months / 12, months % 12 + 1, 1) + int64_t(clock.day) - 1;
    const int64_t in_day = int64_t(seconds) + int64_t(clock.hour) * 3600 + int64_t(clock.minute) * 60 +
                           int64_t(clock.second);
    calendar_time t{};
    civil_from_days(days + in_day / 86400, t);
    const int64_t rest = in_day % 86400;
    t.hour = int(rest / 3600);
    t.minute = int(rest / 60 % 60);
    t.second = int(rest % 60);
    return t;
}

uint32_t seconds_since_clock(const frame_headers& h) {
    // Division drops the fraction: 1999999 microseconds count as 1 second.
    return static_cast<uint32_t>((h.vidf.header.timestamp - h.rtci.header.timestamp) / 1000000);
}
