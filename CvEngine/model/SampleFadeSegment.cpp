/*
 * Sizes the fades of playback pieces and joins two neighbours so that one fades out while the next
 * fades in. The three LimitFade functions each choose an end for the first piece and a length,
 * then leave the rest to JoinFades. The first piece's start and fade-in and the second's end and
 * fade-out must be set beforehand, because they limit the lengths.
 */
#include "SampleFadeSegment.h"

#include <cstring>
#include <limits>

#include "TimeConversion.h"

namespace {

constexpr LONGLONG kMax64 = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG kMin64 = std::numeric_limits<LONGLONG>::min();

LONGLONG Saturate(__int128 v)
{
    if (v > kMax64)
        return kMax64;
    if (v < kMin64)
        return kMin64;
    return static_cast<LONGLONG>(v);
}

// Two 64-bit operands cannot overflow 128 bits, so the exact result exists before it is clamped.
LONGLONG Add(LONGLONG a, LONGLONG b) { return Saturate(static_cast<__int128>(a) + b); }
LONGLONG Sub(LONGLONG a, LONGLONG b) { return Saturate(static_cast<__int128>(a) - b); }

// Halves truncate toward zero, as the placement rules count them.
LONGLONG Half(LONGLONG v) { return v / 2; }

// The common tail of the three placements once a.endSample is known.
void JoinFades(SAMPLEFADE_SEGMENT* a, SAMPLEFADE_SEGMENT* b, LONGLONG len)
{
    // Each step uses the one before: with a.endSample 1000 and a fade-out limited to 100, b starts
    // at 901 and shares samples 901 to 1000.
    SetSegmentFadeOut(a, len);
    b->startSample = Add(Sub(a->endSample, a->fadeOut), 1);
    SetSegmentFadeIn(b, len);
}

} // namespace

void InitSampleFadeSegment(SAMPLEFADE_SEGMENT* r)
{
    ClearSampleFadeSegment(r);
    r->ratio = 1.0;
}

void ClearSampleFadeSegment(SAMPLEFADE_SEGMENT* r)
{
    r->startSample = 0;
    r->endSample = 0;
    r->position = 0;
    r->fadeIn = 0;
    r->fadeOut = 0;
    r->sourceTime = kSampleFadeNoSourceTime;
    r->filePosition = kSampleFadeNoFilePosition;
    r->reversed = 0;
    r->ratio = 0.0;
    r->segmentId = 0;
}

void CopySampleFadeSegment(SAMPLEFADE_SEGMENT* target, const SAMPLEFADE_SEGMENT& source)
{
    // memcpy onto the same memory is undefined, so a self-copy is skipped.
    if (target != &source)
        std::memcpy(target, &source, sizeof(SAMPLEFADE_SEGMENT));
}

void SetSegmentFadeIn(SAMPLEFADE_SEGMENT* r, LONGLONG len)
{
    // Both end samples sound, hence the 1: samples 0 to 99 with a fade-out of 30 leave 70, so a
    // len of 100 becomes 70.
    const LONGLONG room = Sub(Add(Sub(r->endSample, r->startSample), 1), r->fadeOut);
    r->fadeIn = len < room ? len : room;
}

void SetSegmentFadeOut(SAMPLEFADE_SEGMENT* r, LONGLONG len)
{
    const LONGLONG room = Sub(Add(Sub(r->endSample, r->startSample), 1), r->fadeIn);
    r->fadeOut = len < room ? len : room;
}

LONGLONG GetSegmentLatestSplit(const SAMPLEFADE_SEGMENT& r)
{
    const LONGLONG fadeOutStart = Sub(r.endSample, r.fadeOut);
    const LONGLONG before = Sub(r.position, 1);
    // With endSample 1000 and fadeOut 100, position 500 gives 499, but position 950 gives 899.
    return before <= fadeOutStart ? before : Sub(fadeOutStart, 1);
}

LONGLONG GetSegmentEarliestSplit(const SAMPLEFADE_SEGMENT& r)
{
    const LONGLONG fadeInEnd = Add(r.startSample, r.fadeIn);
    const LONGLONG after = Add(r.position, 1);
    return fadeInEnd <= after ? after : Add(fadeInEnd, 1);
}

void SetSegmentSourceTime(SAMPLEFADE_SEGMENT* r, const SAMPLEFADE_SEGMENT& ref, UINT rate)
{
    if (ref.sourceTime == kSampleFadeNoSourceTime) {
        r->sourceTime = kSampleFadeNoSourceTime;
        return;
    }
    // Reads r's position, which must be set first; a record before ref gets an earlier time.
    r->sourceTime = Add(ref.sourceTime, SamplesToMicroseconds(Sub(r->position, ref.position), rate));
}

void MakeMidpointSegment(const SAMPLEFADE_SEGMENT& a, const SAMPLEFADE_SEGMENT& b, SAMPLEFADE_SEGMENT* out)
{
    // The sum of two 64-bit values is formed in 128 bits, so the mean never overflows.
    const LONGLONG mid = static_cast<LONGLONG>((static_cast<__int128>(a.position) + b.position) / 2);
    out->startSample = mid;
    out->endSample = mid;
    out->position = mid;
    if (a.sourceTime != kSampleFadeNoSourceTime && b.sourceTime != kSampleFadeNoSourceTime)
        out->sourceTime = static_cast<LONGLONG>((static_cast<__int128>(a.sourceTime) + b.sourceTime) / 2);
}

void LimitFadePair(SAMPLEFADE_SEGMENT* a, SAMPLEFADE_SEGMENT* b, LONG max)
{
    const LONGLONG gap = Sub(b->position, a->position);
    const LONGLONG room = Sub(gap, 2);
    LONGLONG len = max;
    if (room >= std::numeric_limits<LONG>::min() && room <= std::numeric_limits<LONG>::max() && room < max)
        len = room;
    // Positions 0 and 1000 with max 200 give an end of 600 and, when the fades fit, an overlap of
    // 401 to 600.
    a->endSample = Add(Add(a->position, Half(gap)), Half(len));
    JoinFades(a, b, len);
}

void LimitFadeToSegments(SAMPLEFADE_SEGMENT* a, SAMPLEFADE_SEGMENT* b, LONGLONG max)
{
    // Both splits depend only on fields that JoinFades leaves alone, so a second call with the
    // same max changes nothing.
    const LONGLONG split = GetSegmentEarliestSplit(*a);
    const LONGLONG span = Sub(GetSegmentLatestSplit(*b), split);
    const LONGLONG len = max < span ? max : span;
    a->endSample = Add(Add(split, Half(len)), Half(span));
    JoinFades(a, b, len);
}

void LimitFadeLength(LONGLONG cut, SAMPLEFADE_SEGMENT* a, SAMPLEFADE_SEGMENT* b)
{
    const LONGLONG last = Sub(GetSegmentLatestSplit(*b), cut);
    LONGLONG len = Sub(last, GetSegmentEarliestSplit(*a));
    if (len > kSampleFadeMaxCrossfade)
        len = kSampleFadeMaxCrossfade;
    // With last 4900 and an earliest split of 1000, len drops from 3900 to 1024 and b starts at
    // 3877.
    a->endSample = last;
    JoinFades(a, b, len);
}
