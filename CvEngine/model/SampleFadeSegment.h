// One piece of a track as the playback engine plays it, and the free functions that size its
// fades and join it to its neighbours with a crossfade.
//
// Positions and lengths are samples of the mix at the engine rate (44100 Hz); a record sounds
// from `startSample` to `endSample` inclusive, fading in over its first `fadeIn` samples and
// out over its last `fadeOut`. Arithmetic saturates at the 64-bit range instead of wrapping,
// so records built from damaged data can be passed in like any other. Nothing here allocates,
// so the functions may run on any thread.
#pragma once

#include "TimeBounds.h"
#include "WinTypes.h"

struct SAMPLEFADE_SEGMENT {
    LONGLONG startSample;  // first sample that sounds (the fade-in starts here)
    LONGLONG endSample;    // last sample that sounds (the fade-out ends here)
    LONGLONG position;     // anchor: the mix sample at which `sourceTime` sounds; the map's order key
    LONGLONG fadeIn;       // fade-in length, samples
    LONGLONG fadeOut;      // fade-out length, samples
    LONGLONG sourceTime;   // the track's source time at `position`, us; kSampleFadeNoSourceTime = not set
    LONGLONG filePosition; // place in the music file at `position`, us; -1 = none
    int reversed;          // 1 when the piece plays backwards
    double ratio;          // playback ratio (pitch factor, or source speed in turntable style)
    int segmentId;         // id of the track segment the piece comes from
};

// The source time value that means "not set" (the open lower time bound).
constexpr LONGLONG kSampleFadeNoSourceTime = CV_TIME_LOWER_BOUND;
// The file position value that means "none".
constexpr LONGLONG kSampleFadeNoFilePosition = -1;
// The longest crossfade LimitFadeLength places, samples.
constexpr LONGLONG kSampleFadeMaxCrossfade = 1024;

// Defaults: every field 0, `sourceTime` not set, `filePosition` -1, ratio 1.0.
void InitSampleFadeSegment(SAMPLEFADE_SEGMENT* r);
// Every field 0, then `sourceTime` not set and `filePosition` -1 (ratio stays 0.0).
void ClearSampleFadeSegment(SAMPLEFADE_SEGMENT* r);
void CopySampleFadeSegment(SAMPLEFADE_SEGMENT* target, const SAMPLEFADE_SEGMENT& source);

// fadeIn = len, but at most endSample - startSample + 1 - fadeOut (which may be negative for
// a record already overfilled by its fade-out).
void SetSegmentFadeIn(SAMPLEFADE_SEGMENT* r, LONGLONG len);
// fadeOut = len, but at most endSample - startSample + 1 - fadeIn.
void SetSegmentFadeOut(SAMPLEFADE_SEGMENT* r, LONGLONG len);

// The last sample at which the piece may hand over to its predecessor: position - 1 when that
// is not above endSample - fadeOut, else endSample - fadeOut - 1.
LONGLONG GetSegmentLatestSplit(const SAMPLEFADE_SEGMENT& r);
// The first sample at which the piece may hand over to its successor: position + 1 when
// startSample + fadeIn is not above it, else startSample + fadeIn + 1.
LONGLONG GetSegmentEarliestSplit(const SAMPLEFADE_SEGMENT& r);

// r.sourceTime = ref.sourceTime + the sample distance from ref to r in microseconds (rounded
// to nearest). When ref has no source time, r's becomes not set too: a bound is no time to
// count from.
void SetSegmentSourceTime(SAMPLEFADE_SEGMENT* r, const SAMPLEFADE_SEGMENT& ref, UINT rate);

// out's start, end and position = the mean of a's and b's positions (truncated); out's
// source time = the mean of theirs (truncated) when both have one, else left as it was.
void MakeMidpointSegment(const SAMPLEFADE_SEGMENT& a, const SAMPLEFADE_SEGMENT& b, SAMPLEFADE_SEGMENT* out);

// Crossfade placement: each sets a.endSample, then fadeOut(a) = L (limited by
// SetSegmentFadeOut), b.startSample = a.endSample - a.fadeOut + 1 and fadeIn(b) = L (limited
// by SetSegmentFadeIn), so that a's fade-out and b's fade-in cover the same samples.
//
// Centred between the two positions: gap = b.position - a.position; L = min(max, gap - 2)
// (max when gap - 2 does not fit in 32 bits; negative for a gap below 2);
// a.endSample = a.position + gap / 2 + L / 2.
void LimitFadePair(SAMPLEFADE_SEGMENT* a, SAMPLEFADE_SEGMENT* b, LONG max);
// Centred in the room the pieces' own fades leave: s = earliest split of a,
// span = latest split of b - s; L = min(max, span); a.endSample = s + L / 2 + span / 2.
void LimitFadeToSegments(SAMPLEFADE_SEGMENT* a, SAMPLEFADE_SEGMENT* b, LONGLONG max);
// a runs up to cut samples before b's latest split t; L = t - earliest split of a, at most
// kSampleFadeMaxCrossfade; a.endSample = t.
void LimitFadeLength(LONGLONG cut, SAMPLEFADE_SEGMENT* a, SAMPLEFADE_SEGMENT* b);
