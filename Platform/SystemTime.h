// Calendar time as eight 16-bit fields, and the current time in UTC and in the local time zone.
#pragma once

#include "WinTypes.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;     // 1..12
    WORD wDayOfWeek; // 0 = Sunday
    WORD wDay;       // 1..31
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// The current time in UTC.
void GetSystemTime(SYSTEMTIME* time);
// The current time in the local time zone (the TZ environment / system zone).
void GetLocalTime(SYSTEMTIME* time);
