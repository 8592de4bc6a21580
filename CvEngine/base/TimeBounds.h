// The open bounds of the microsecond time axes and the saturating arithmetic used wherever a
// time can be one of them.
//
// Times on the mix and source axes are signed 64-bit microseconds. Two values stand for "no
// limit": CV_TIME_LOWER_BOUND lies below every time (it also marks a source time that is not
// set) and CV_TIME_UPPER_BOUND above every time. Callers pass them straight into conversions,
// so a difference such as `t - mixStart` may not fit in 64 bits. The helpers here give the
// exact integer result whenever it exists and a saturated one otherwise, so that a bound passed
// in comes out as a bound, never as undefined behaviour.
#pragma once

#include <cstdint>
#include <limits>

#include "WinTypes.h"

constexpr LONGLONG CV_TIME_LOWER_BOUND = LONGLONG(0x8000000000000003ull);
constexpr LONGLONG CV_TIME_UPPER_BOUND = LONGLONG(0x7FFFFFFFFFFFFFFFull);

// Truncates toward zero. Values beyond the 64-bit range saturate to its ends; NaN gives 0.
// Every double that becomes a 64-bit integer in the model goes through here.
constexpr LONGLONG CvTruncToInt64(double v) noexcept
{
    if (!(v == v))
        return 0;
    if (v >= 9223372036854775808.0) // 2^63
        return std::numeric_limits<LONGLONG>::max();
    if (v < -9223372036854775808.0)
        return std::numeric_limits<LONGLONG>::min();
    return static_cast<LONGLONG>(v);
}

// Raises a time below the lower bound (the three values under it) to the lower bound; the upper
// bound is the top of the 64-bit range already.
constexpr LONGLONG CvClampTime(LONGLONG t) noexcept
{
    return t < CV_TIME_LOWER_BOUND ? CV_TIME_LOWER_BOUND : t;
}

// A double time truncated toward zero and saturated to the two open bounds.
constexpr LONGLONG CvTruncToTime(double v) noexcept
{
    return CvClampTime(CvTruncToInt64(v));
}

// a + b and a - b as times: exact when the sum fits, else saturated to the open bounds.
constexpr LONGLONG CvTimeAdd(LONGLONG a, LONGLONG b) noexcept
{
    LONGLONG r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? CV_TIME_UPPER_BOUND : CV_TIME_LOWER_BOUND;
    return CvClampTime(r);
}

constexpr LONGLONG CvTimeSub(LONGLONG a, LONGLONG b) noexcept
{
    LONGLONG r = 0;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? CV_TIME_UPPER_BOUND : CV_TIME_LOWER_BOUND;
    return CvClampTime(r);
}

// a - b as a double. Where the 64-bit difference exists this is exactly that difference
// converted to double; where it would overflow, the difference of the two doubles.
constexpr double CvTimeDiff(LONGLONG a, LONGLONG b) noexcept
{
    LONGLONG r = 0;
    if (!__builtin_sub_overflow(a, b, &r))
        return double(r);
    return double(a) - double(b);
}

// a - b as a 64-bit duration, saturated to the 64-bit range.
constexpr LONGLONG CvDurationSub(LONGLONG a, LONGLONG b) noexcept
{
    LONGLONG r = 0;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<LONGLONG>::max() : std::numeric_limits<LONGLONG>::min();
    return r;
}
