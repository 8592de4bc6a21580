#include "SystemTime.h"

#include <ctime>

namespace {

void FillSystemTime(SYSTEMTIME* out, bool local)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    tm parts{};
    const tm* ok = local ? localtime_r(&seconds, &parts) : gmtime_r(&seconds, &parts);
    if (ok == nullptr) {
        // Only a clock beyond the calendar's range gets here; report "not set".
        *out = SYSTEMTIME{};
        return;
    }
    out->wYear = static_cast<WORD>(parts.tm_year + 1900);
    out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    out->wDay = static_cast<WORD>(parts.tm_mday);
    out->wHour = static_cast<WORD>(parts.tm_hour);
    out->wMinute = static_cast<WORD>(parts.tm_min);
    // A leap second (60) is kept inside the minute.
    out->wSecond = static_cast<WORD>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    out->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

} // namespace

void GetSystemTime(SYSTEMTIME* time)
{
    if (time)
        FillSystemTime(time, false);
}

void GetLocalTime(SYSTEMTIME* time)
{
    if (time)
        FillSystemTime(time, true);
}
