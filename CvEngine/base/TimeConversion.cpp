/*
 * Scales between the two time axes through one 128-bit rounding helper, with the open bounds
 * mapped before any arithmetic, and rounds an interval division in floating point.
 */
#include "TimeConversion.h"

#include "TimeBounds.h"

namespace {

constexpr LONGLONG kMicrosecondsLowerBound = CV_TIME_LOWER_BOUND;
constexpr LONGLONG kMicrosecondsUpperBound = CV_TIME_UPPER_BOUND;

constexpr __int128 kMicrosecondsPerSecond = 1000000;

// The rounded quotient in 128 bits (no product of a 64-bit value and a 32-bit rate can
// overflow there), saturated to [lower, upper].
LONGLONG RoundedQuotient(__int128 value, __int128 divisor, LONGLONG lower, LONGLONG upper)
{
    // One sample at 44100 is (1000000 + 22050) / 44100, which truncates to 23 microseconds.
    const __int128 q = (value + divisor / 2) / divisor;
    // Compared while still in 128 bits, because the cast below would lose the high bits.
    if (q <= lower)
        return lower;
    if (q >= upper)
        return upper;
    return static_cast<LONGLONG>(q);
}

} // namespace

LONGLONG SamplesToMicroseconds(LONGLONG samples, UINT rate)
{
    if (rate == 0)
        return 0;
    if (samples <= CV_SAMPLES_LOWER_BOUND)
        return kMicrosecondsLowerBound;
    if (samples == CV_SAMPLES_UPPER_BOUND)
        return kMicrosecondsUpperBound;
    return RoundedQuotient(__int128(samples) * kMicrosecondsPerSecond, rate, kMicrosecondsLowerBound,
                           kMicrosecondsUpperBound);
}

LONGLONG MicrosecondsToSamples(LONGLONG microseconds, UINT rate)
{
    if (rate == 0)
        return 0;
    // The bounds are tested before scaling: multiplied by 44100 / 1000000 they would shrink to
    // ordinary finite sample counts.
    if (microseconds <= kMicrosecondsLowerBound)
        return CV_SAMPLES_LOWER_BOUND;
    if (microseconds == kMicrosecondsUpperBound)
        return CV_SAMPLES_UPPER_BOUND;
    return RoundedQuotient(__int128(microseconds) * rate, kMicrosecondsPerSecond, CV_SAMPLES_LOWER_BOUND,
                           CV_SAMPLES_UPPER_BOUND);
}

int DivideRounded(LONGLONG start, LONGLONG end, LONGLONG divisor)
{
    if (divisor == 0)
        return 0;
    // The difference in 128 bits: end - start may not fit in 64.
    const double v = double(__int128(end) - __int128(start)) / double(divisor) + 0.5;
    // The limits are the first values whose truncation leaves the int range; -2147483648.5 still
    // truncates to the lowest int.
    if (v >= 2147483648.0)
        return std::numeric_limits<int>::max();
    if (v <= -2147483649.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}
