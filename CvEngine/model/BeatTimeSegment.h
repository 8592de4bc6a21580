// One segment of a beat-time map and the free functions on tempo and duration.
//
// A segment relates three axes of one stretch of a track lane, of the mix or of a play stream:
// music time (measures, CMusicTime), source time (the track's own microseconds) and mix time
// (microseconds on the mix timeline). Inside the segment music time is a straight line over
// source time, and the tempo changes linearly over mix time from `tempoStart` to `tempoEnd`,
// so music time over mix time is the integral of a linearly changing tempo. Outside its range
// every conversion continues the segment: straight lines on the source side, the edge tempo
// held constant on the mix side.
//
// Tempi are beats per second. A double that becomes a 64-bit time is truncated toward zero
// unless a step adds 0.5 first; results saturate to the open time bounds (TimeBounds.h), so
// the bounds may be passed in like any other time. Nothing here allocates.
#pragma once

#include "CMusicTime.h"
#include "WinTypes.h"

class CArchive;

struct BEATMAP_SEGMENT {
    CMusicTime start;        // music time at the segment's start
    CMusicTime end;          // music time at the segment's end
    CMusicTime offset;       // added by the offset conversions; not archived, not compared
    LONGLONG mixStart = 0;   // mix time at `start`, us
    LONGLONG mixEnd = 0;     // mix time at `end`, us
    LONGLONG sourceStart = 0; // source time at `start`, us; in a master map before Rebuild: the tempo-step flag
    LONGLONG sourceEnd = 0;  // source time at `end`, us
    double tempoStart = 0.0; // beats per second at `mixStart`
    double tempoEnd = 0.0;   // beats per second at `mixEnd`; linear in mix time in between

    // Tempo in beats per second at music time t, from the constant acceleration over mix time.
    double GetTempoAt(const CMusicTime& t) const;
    // Source time of music time t on the segment's straight line.
    LONGLONG MusicTimeToSourceTime(const CMusicTime& t) const;
    // Source time at fraction f of the segment (f may lie outside 0..1: one straight line).
    LONGLONG SourceTimeAtFraction(double f) const;
    // Mix time of music time t.
    LONGLONG MusicTimeToMixTime(const CMusicTime& t) const;
    // Mix time of the music length fromStart after `start`, for a segment of the given length.
    LONGLONG MixTimeAtBeats(const CMusicTime& fromStart, const CMusicTime& length) const;
    LONGLONG MixToSourceTime(LONGLONG mixTime) const;
    CMusicTime MixTimeToMusicTime(LONGLONG mixTime) const;
    LONGLONG SourceToMixTime(LONGLONG sourceTime) const;
    CMusicTime SourceTimeToMusicTime(LONGLONG sourceTime) const;

    // Equal `start`, `end`, the four times and both tempi; `offset` is ignored.
    bool operator==(const BEATMAP_SEGMENT& other) const;
    bool operator!=(const BEATMAP_SEGMENT& other) const { return !(*this == other); }

    // The 64-byte archive record: start, end (doubles), mixStart, mixEnd, sourceStart,
    // sourceEnd (int64), tempoStart, tempoEnd (doubles), little-endian. Loading reads over
    // the stored fields and keeps `offset`. Archive errors pass through as exceptions.
    void Serialize(CArchive& ar);
};

// Bytes of one archived segment.
constexpr UINT kBeatMapSegmentArchiveBytes = 64;

// Sets the three music times, the four times and both tempi to 0.
void InitBeatTimeSegment(BEATMAP_SEGMENT* segment);

// Microseconds that the music length takes at a tempo ramping from tempoStart to tempoEnd
// (beats per second; a mean tempo of 0 counts as 1.0), truncated toward zero and saturated.
LONGLONG BeatsToDuration(const CMusicTime& length, double tempoStart, double tempoEnd);

// The music length that us microseconds take at a constant tempo (beats per second).
void DurationToMusicTime(LONGLONG us, double tempo, CMusicTime* out);
