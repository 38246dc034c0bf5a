// The recording's clock (its RTCI block) advanced by whole seconds on the
// calendar: month ends, leap years and the change of year carry over.
#pragma once
#include <cstdint>

#include "container/frame_headers.h"

struct calendar_time {
    int year, month, day;  // year as written (e.g. 2016), month 1-12, day 1-31
    int hour, minute, second;
};

// Fields beyond their range (a day 40, a month 14) carry into the next
// larger field as a calendar would.
calendar_time clock_after(const rtci_block& clock, uint32_t seconds);

// Whole seconds from the clock block to the frame, counted as the recorder
// counts them: the microsecond difference of the two block timestamps.
uint32_t seconds_since_clock(const frame_headers& h);
