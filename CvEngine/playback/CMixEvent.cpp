/*
 * Fills schedule events from segment and tempo records and works out a segment's geometry: the
 * source frame at a mix sample, the way back, the fade gain and a match score. Both mapping
 * directions rest on the same pair, the anchor and the source start, so these must be set before
 * any of the queries has a meaning.
 */
#include "CMixEvent.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "BeatTimeSegment.h"
#include "TimeConversion.h"

namespace {
constexpr UINT kRate = 44100;

LONGLONG RoundHalfUp(double v)
{
    return LONGLONG(v + 0.5);
}
} // namespace

ULONGLONG CMixEventSerial::Next()
{
    // Starts at 1, so the first serials are never 0. Relaxed order is enough because only the
    // uniqueness of the number matters.
    static std::atomic<ULONGLONG> s_next{1};
    return s_next.fetch_add(1, std::memory_order_relaxed);
}

void CMixEvent::FromSegment(const SAMPLEFADE_SEGMENT& r)
{
    m_kind = MIXEVENT_SEGMENT;
    m_start = r.startSample;
    // endSample is itself played: 100 to 199 gives length 100, and End() is 200.
    m_length = r.endSample - r.startSample + 1;
    m_anchor = r.position;
    m_fadeIn = r.fadeIn;
    m_fadeOut = r.fadeOut;
    m_sourceStart = MicrosecondsToSamples(r.filePosition, kRate);
    m_reverse = r.reversed;
    m_ratio = r.ratio;
    m_segmentId = r.segmentId;
}

void CMixEvent::FromBeatSegment(const BEATMAP_SEGMENT& s)
{
    m_kind = MIXEVENT_TEMPO;
    m_start = MicrosecondsToSamples(s.mixStart, kRate);
    // Both edges are converted before subtracting, so spans sharing a mix time meet exactly.
    m_length = MicrosecondsToSamples(s.mixEnd, kRate) - m_start;
    m_startValue = float(s.start.GetMeasures() + s.offset.GetMeasures());
    m_endValue = float(s.end.GetMeasures() + s.offset.GetMeasures());
    m_ratio = s.tempoStart;
    m_ratio2 = s.tempoEnd;
}

LONGLONG CMixEvent::SourceFrameAt(LONGLONG t) const
{
    const double ratio = EffectiveRatio();
    LONGLONG d = t - m_anchor;
    // Ratio 1 stays in integers and is exact. With ratio 1.5, three samples past the anchor give
    // 4.5, rounded to 5 source frames.
    if (ratio != 1.0)
        d = RoundHalfUp(ratio * double(d));
    return m_reverse ? m_sourceStart - d : m_sourceStart + d;
}

LONGLONG CMixEvent::MixSampleAt(LONGLONG s) const
{
    const double ratio = EffectiveRatio();
    LONGLONG d = m_reverse ? m_sourceStart - s : s - m_sourceStart;
    if (ratio != 1.0)
        d = RoundHalfUp(double(d) / ratio);
    return m_anchor + d;
}

LONGLONG CMixEvent::FirstSourceFrame() const
{
    return std::min(SourceFrameAt(m_start), SourceFrameAt(m_start + m_length - 1));
}

LONGLONG CMixEvent::LastSourceFrame() const
{
    return std::max(SourceFrameAt(m_start), SourceFrameAt(m_start + m_length - 1));
}

double CMixEvent::FadeGainAt(LONGLONG t) const
{
    if (t < m_start || t >= End())
        return 0.0;
    const LONGLONG j = t - m_start;
    // A fade-in of 4 gives 0.25, 0.5, 0.75, 1. It is tested first, so it wins where the fades
    // overlap.
    if (m_fadeIn > 0 && j < m_fadeIn)
        return double(j + 1) / double(m_fadeIn);
    const LONGLONG k = End() - 1 - t;
    if (m_fadeOut > 0 && k < m_fadeOut)
        return double(k + 1) / double(m_fadeOut);
    return 1.0;
}

double CMixEvent::MatchScore(LONGLONG s, LONGLONG sourceStart, int segmentId) const
{
    if (m_kind != MIXEVENT_SEGMENT || s < FirstSourceFrame() || s > LastSourceFrame())
        return 0.0;
    const double distance = std::fabs(double(s - m_sourceStart));
    // 25000 frames away scores 0.75; another source start makes it 0.375, another segment id also
    // 0.1875.
    double score = std::max(0.25, (100000.0 - distance) / 100000.0);
    if (m_sourceStart != sourceStart)
        score *= 0.5;
    if (m_segmentId != segmentId)
        score *= 0.5;
    return score;
}
