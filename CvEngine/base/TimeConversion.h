// Conversions between sample counts and microseconds where time meets audio (the engine's rate
// is 44100), rounding by adding half the divisor before a division that truncates toward zero.
// The same formula holds for negative values, so they round toward +infinity at the half and
// can land one step above the nearest value (-1 s is -44099 samples at 44100).
//
// Open time bounds pass through as bounds: a time at or below the microsecond lower bound
// (0x8000000000000003) gives CV_SAMPLES_LOWER_BOUND and back, 0x7FFFFFFFFFFFFFFF stays
// 0x7FFFFFFFFFFFFFFF. A result outside the 64-bit range saturates to the bounds of its axis.
#pragma once

#include "WinTypes.h"

// The open lower bound of the time axes counted in samples; the upper bound is the top of the
// 64-bit range on both axes.
constexpr LONGLONG CV_SAMPLES_LOWER_BOUND = LONGLONG(0x8000000000000001ull);
constexpr LONGLONG CV_SAMPLES_UPPER_BOUND = LONGLONG(0x7FFFFFFFFFFFFFFFull);

// (samples * 1000000 + rate / 2) / rate; 0 when rate is 0.
LONGLONG SamplesToMicroseconds(LONGLONG samples, UINT rate);
// (microseconds * rate + 500000) / 1000000; 0 when rate is 0.
LONGLONG MicrosecondsToSamples(LONGLONG microseconds, UINT rate);
// (end - start) / divisor in floating point, + 0.5, truncated toward zero; 0 when divisor is 0.
// A result beyond the int range saturates to its ends.
int DivideRounded(LONGLONG start, LONGLONG end, LONGLONG divisor);
