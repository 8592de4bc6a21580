/*
 * Turns calendar fields into one millisecond count, which makes comparing two times a comparison
 * of integers. The day count comes first, then hours, minutes, seconds and milliseconds are folded
 * in by multiplying and adding.
 */
#include "CSysTime.h"

namespace {

// Days before each month, indexed by the month (entry 0 for month 0).
constexpr WORD kDaysBeforeMonth[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

bool IsLeapYear(ULONG year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Leap years from year 1 up to and including year.
ULONG LeapYearsThrough(ULONG year)
{
    return year / 4 - year / 100 + year / 400;
}

} // namespace

CSysTime::CSysTime() : m_time{} {}

CSysTime::CSysTime(const SYSTEMTIME& time) : m_time(time) {}

CSysTime::~CSysTime() = default;

BOOL CSysTime::IsSet() const
{
    const SYSTEMTIME& t = m_time;
    return (t.wYear | t.wMonth | t.wDayOfWeek | t.wDay | t.wHour | t.wMinute | t.wSecond |
            t.wMilliseconds) != 0
               ? TRUE
               : FALSE;
}

ULONGLONG CSysTime::GetMilliseconds() const
{
    ULONGLONG n = DaysSince1980(m_time.wYear, m_time.wMonth, m_time.wDay);
    n = n * 24 + m_time.wHour;
    n = n * 60 + m_time.wMinute;
    n = n * 60 + m_time.wSecond;
    return n * 1000 + m_time.wMilliseconds;
}

ULONGLONG CSysTime::GetSeconds() const
{
    return GetMilliseconds() / 1000;
}

BOOL CSysTime::IsLaterThan(const CSysTime& other) const
{
    return GetMilliseconds() > other.GetMilliseconds() ? TRUE : FALSE;
}

ULONG DaysSince1980(WORD year, WORD month, WORD day)
{
    // Only the year is raised; month and day stay, so 1 March 1979 counts as 1 March 1980, day 61.
    const ULONG y = year < 1980 ? 1980 : year;
    const ULONG wholeYears = y - 1980;
    // For 1984 this is 480 - 479 = 1, the leap day of 1980. 1 January 1984 is then 4 * 365 + 1 + 0
    // + 1 = 1462.
    const ULONG leapDays = LeapYearsThrough(y - 1) - LeapYearsThrough(1979);
    const WORD m = month > 12 ? 12 : month;
    return wholeYears * 365 + leapDays + kDaysBeforeMonth[IsLeapYear(y) ? 1 : 0][m] + day;
}
