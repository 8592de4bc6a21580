// A calendar time value (the library's dates) with millisecond arithmetic. All fields zero means
// "not set". The value is compared as given: no time zone is applied, so two values compare
// correctly when both come from the same clock (both UTC, or both local time).
#pragma once

#include "SystemTime.h"

class CSysTime {
public:
    // All zero: not set.
    CSysTime();
    explicit CSysTime(const SYSTEMTIME& time);
    virtual ~CSysTime();

    // TRUE when any field is not zero.
    BOOL IsSet() const;

    // ((((DaysSince1980(year, month, day) * 24 + hour) * 60 + minute) * 60 + second) * 1000
    // + milliseconds. The day of week is not used. 0 for the unset value.
    ULONGLONG GetMilliseconds() const;
    // GetMilliseconds() / 1000.
    ULONGLONG GetSeconds() const;
    // TRUE when this value's millisecond count is greater than other's.
    BOOL IsLaterThan(const CSysTime& other) const;

    const SYSTEMTIME& GetTime() const { return m_time; }
    void SetTime(const SYSTEMTIME& time) { m_time = time; }

private:
    SYSTEMTIME m_time;
};

// The day count since 31 December 1979 (1 January 1980 gives 1): the days of every whole year
// from 1980 to year - 1 (366 in leap years: divisible by 4, except centuries not divisible by
// 400), plus the days before month (above 12 taken as 12, 0 gives none) in year, plus day.
// A year before 1980 counts as 1980. Fields are taken as they are, not checked as a date.
ULONG DaysSince1980(WORD year, WORD month, WORD day);
