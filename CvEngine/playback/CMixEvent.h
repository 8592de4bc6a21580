// One timed event of a play stream's schedule: a segment of a track's decoded audio, an
// automation ramp, an effect parameter, a tempo span or the end of the stream. The manager
// keeps events on the mix timeline; the engine's copies are in engine time. Times are sample
// counts at 44100 Hz.
//
// Geometry of a segment: the anchor P is the mix sample at which the source start frame plays;
// SourceFrameAt(t) = source start + [ratio x (t - P)] (minus when reversed; [v] rounds half
// away from zero by adding 0.5 and truncating), MixSampleAt is its inverse.
#pragma once

#include "CSmartPtrTarget.h"
#include "SampleFadeSegment.h"
#include "WinTypes.h"

struct BEATMAP_SEGMENT;

enum : int {
    MIXEVENT_SEGMENT = 1,
    MIXEVENT_VOLUME = 2,
    MIXEVENT_TREBLE = 4,
    MIXEVENT_MID = 8,
    MIXEVENT_BASS = 16,
    MIXEVENT_EFFECT = 32,
    MIXEVENT_TEMPO = 64,
    MIXEVENT_END_OF_STREAM = 128,
};

enum : int {
    MIXEVENT_FLAG_QUEUED = 1,   // handed to the engine's pending queue
    MIXEVENT_FLAG_PREPARED = 2, // its source was prefetched by the look-ahead worker
};

// The identity of one event object, never reused in the process: a copy is a new event and
// gets a new serial (the output thread tells the events it renders apart by it, never by
// address, which a freed event's successor may take).
class CMixEventSerial {
public:
    CMixEventSerial() : m_value(Next()) {}
    CMixEventSerial(const CMixEventSerial&) : m_value(Next()) {}
    CMixEventSerial& operator=(const CMixEventSerial&) { return *this; }
    ULONGLONG Get() const { return m_value; }

private:
    static ULONGLONG Next();
    ULONGLONG m_value;
};

class CMixEvent : public CSmartPtrTarget {
public:
    CMixEvent() = default;
    CMixEvent(const CMixEvent& other) = default;

    // A segment event from a sample-map record (kind 1, track id left to the caller).
    void FromSegment(const SAMPLEFADE_SEGMENT& record);
    // A tempo event (kind 64) from a beat-map segment.
    void FromBeatSegment(const BEATMAP_SEGMENT& segment);

    LONGLONG End() const { return m_start + m_length; }
    // The ratio as used for geometry: 0 counts as 1.
    double EffectiveRatio() const { return m_ratio == 0.0 ? 1.0 : m_ratio; }
    LONGLONG SourceFrameAt(LONGLONG t) const;
    LONGLONG MixSampleAt(LONGLONG s) const;
    // The smallest and largest source frames the event plays.
    LONGLONG FirstSourceFrame() const;
    LONGLONG LastSourceFrame() const;
    // 0 outside the event; linear 0..1 inside its fades, 1 in its body.
    double FadeGainAt(LONGLONG t) const;
    // How well this event continues source frame s of an event with the given source start and
    // segment id: 0 when s is outside the event's source range, else
    // max(0.25, (100000 - |s - source start|) / 100000), halved for another source start and
    // halved again for another segment id.
    double MatchScore(LONGLONG s, LONGLONG sourceStart, int segmentId) const;

    LONGLONG m_sourceStart = 0;
    LONGLONG m_anchor = 0;
    LONGLONG m_start = 0;
    LONGLONG m_length = 0;
    LONGLONG m_fadeIn = 0;  // kind 32: first identifier of the effect parameter
    LONGLONG m_fadeOut = 0; // kind 32: second identifier
    int m_reverse = 0;
    int m_trackId = -1;
    int m_kind = 0;
    float m_startValue = 0.0f;
    float m_endValue = 0.0f;
    int m_flags = 0;
    int m_segmentId = 0;
    double m_ratio = 1.0;  // kind 64: tempo at the start, beats per second
    double m_ratio2 = 1.0; // kind 64: tempo at the end
    CMixEventSerial m_serial;
};
