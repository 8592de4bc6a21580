/*
 * Does the arithmetic on a musical position held as one double in measures: conversion to and from
 * a whole and fraction pair, splitting into ticks and beats, and rounding onto a grid. Exchange
 * with other IMusicTime objects goes through that pair, whose fraction is a float, while copies
 * between CMusicTime objects and the archive keep the full double. Narrowing to smaller types
 * saturates instead of overflowing.
 */
#include "CMusicTime.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "Archive.h"
#include "TimeBounds.h"

namespace {

template <class Int>
Int TruncSaturated(double v)
{
    // Truncates to 64 bits first, so the range checks compare integers: 3e9 asked for as int gives
    // 2147483647.
    LONGLONG t = CvTruncToInt64(v);
    if (t > std::numeric_limits<Int>::max())
        return std::numeric_limits<Int>::max();
    if (t < std::numeric_limits<Int>::min())
        return std::numeric_limits<Int>::min();
    return static_cast<Int>(t);
}

// A double narrowed to float; values beyond the float range become the largest float of
// their sign rather than relying on the conversion to do so.
float NarrowToFloat(double v)
{
    // NaN fails both comparisons and passes through the cast as NaN.
    if (v > FLT_MAX)
        return FLT_MAX;
    if (v < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(v);
}

} // namespace

void CMusicTime::ReadFrom(IMusicTime* source)
{
    LONG whole = 0;
    float fraction = 0.0f;
    if (source != nullptr && SUCCEEDED(source->GetValue(&whole, &fraction)))
        SetValue(whole, fraction);
}

// Truncation goes toward zero, so both parts carry the sign: -1.25 gives whole -1 and fraction
// -0.25. SetValue gets the value back by adding them, within float precision.
HRESULT CMusicTime::GetValue(LONG* whole, float* fraction)
{
    if (whole == nullptr || fraction == nullptr)
        return E_INVALIDARG;
    *whole = TruncSaturated<LONG>(m_value);
    *fraction = NarrowToFloat(m_value - double(*whole));
    return S_OK;
}

HRESULT CMusicTime::SetValue(LONG whole, float fraction)
{
    m_value = double(whole) + double(fraction);
    return S_OK;
}

HRESULT CMusicTime::CopyFrom(IMusicTime* source)
{
    if (source == nullptr)
        return E_INVALIDARG;
    // Read into locals, so a failing source leaves this value unchanged.
    LONG whole = 0;
    float fraction = 0.0f;
    if (FAILED(source->GetValue(&whole, &fraction)))
        return E_FAIL;
    SetValue(whole, fraction);
    return S_OK;
}

HRESULT CMusicTime::CopyTo(IMusicTime* target)
{
    if (target == nullptr)
        return E_INVALIDARG;
    LONG whole = 0;
    float fraction = 0.0f;
    if (FAILED(GetValue(&whole, &fraction)))
        return E_FAIL;
    target->SetValue(whole, fraction);
    return S_OK;
}

void CMusicTime::SetMeasuresBeats(int measures, WORD beats)
{
    // The beats are not limited to one measure: 2 measures and 5 beats give 3.25.
    m_value = double(measures) + double(beats) * 0.25;
}

HRESULT CMusicTime::SetNoteValue(int code)
{
    switch (code) {
    case kSnapUnit1Measure: m_value = 1.0; break;
    case kSnapUnit2Measures: m_value = 2.0; break;
    case kSnapUnit4Measures: m_value = 4.0; break;
    case kSnapUnit8Measures: m_value = 8.0; break;
    case kSnapUnitHalf: m_value = 0.5; break;
    case kSnapUnitBeat: m_value = 0.25; break;
    case kSnapUnitEighth: m_value = 0.125; break;
    case kSnapUnitSixteenth: m_value = 0.0625; break;
    case kSnapUnitThirtySecond: m_value = 0.03125; break;
    default: return E_INVALIDARG;
    }
    return S_OK;
}

void CMusicTime::SetRatio(LONGLONG numerator, LONGLONG denominator)
{
    if (denominator == 0)
        return;
    m_value = double(numerator) / double(denominator);
}

double CMusicTime::GetRatio(const CMusicTime& other) const
{
    // Note the direction: this value is the divisor, so 2 measures asked about 6 give 3.
    if (m_value == 0.0)
        return 0.0;
    return other.m_value / m_value;
}

void CMusicTime::SplitTicks(LONGLONG* measures, LONGLONG* ticks) const
{
    LONGLONG t = CvTruncToInt64(m_value * double(kMusicTicksPerMeasure));
    LONGLONG m = t / kMusicTicksPerMeasure;
    LONGLONG r = t % kMusicTicksPerMeasure;
    // C++ division truncates toward zero and can leave a negative remainder. For -0.25, t is
    // -27648 with m = 0; the step down gives measure -1 and tick 82944.
    if (r < 0) {
        m -= 1;
        r += kMusicTicksPerMeasure;
    }
    *measures = m;
    *ticks = r;
}

void CMusicTime::GetMeasureBeat(int* measure, short* beat) const
{
    // Rounding comes before splitting so that it can carry into the next measure: 1.9 becomes 2.0,
    // giving measure 2, beat 0, where splitting first would give measure 1, beat 3.
    CMusicTime unit;
    unit.SetNoteValue(kSnapUnitBeat);
    CMusicTime rounded = Quantize(*this, unit, kQuantizeNearest);
    LONGLONG measures = 0;
    LONGLONG ticks = 0;
    rounded.SplitTicks(&measures, &ticks);
    if (measures > std::numeric_limits<int>::max())
        measures = std::numeric_limits<int>::max();
    else if (measures < std::numeric_limits<int>::min())
        measures = std::numeric_limits<int>::min();
    *measure = int(measures);
    *beat = short(ticks / kMusicTicksPerBeat);
}

int CMusicTime::DivRound(const CMusicTime& unit) const
{
    double u = unit.m_value;
    if (u == 0.0)
        return 0;
    // Half a unit is added away from zero, then truncation drops the rest. With unit 0.125, 0.3125
    // (2.5 units) gives 3 and -0.3125 gives -3, whereas Quantize to nearest takes that negative
    // tie up to -0.25.
    double q = m_value >= 0.0 ? (m_value + u / 2.0) / u : (m_value - u / 2.0) / u;
    return TruncSaturated<int>(q);
}

void CMusicTime::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        ar << m_value;
    else
        ar >> m_value;
}

CMusicTime CMusicTime::Quantize(const CMusicTime& value, const CMusicTime& unit, int mode)
{
    double u = unit.m_value;
    double v = value.m_value;
    if (u == 0.0)
        return CMusicTime();
    // Floor keeps lower at or below the value for negative positions too: -0.3 with unit 0.25
    // gives c = -2, lower -0.5 and upper -0.25.
    double c = std::floor(v / u);
    double lower = u * c;
    double upper = u * (c + 1.0);
    switch (mode) {
    case kQuantizeNearest:
        return CMusicTime((upper - v) > (v - lower) ? lower : upper);
    case kQuantizeDown:
        if (v >= 0.0)
            return CMusicTime(lower);
        return CMusicTime(v == upper ? upper : lower);
    case kQuantizeUp:
        // A value already on the grid must be kept here, since upper is always a full step
        // further: with unit 0.25, 0.5 stays and 0.6 goes to 0.75.
        if (v >= 0.0)
            return CMusicTime(v == lower ? lower : upper);
        return CMusicTime(upper);
    default:
        return CMusicTime();
    }
}
