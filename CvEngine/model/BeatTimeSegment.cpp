#include "BeatTimeSegment.h"

#include <cmath>

#include "Archive.h"
#include "TimeBounds.h"

// The arithmetic below is kept in the order given by the map's definition (double precision,
// no fused multiply-add): the same inputs must give the same microsecond on every build.
// Differences of two times go through CvTimeDiff, which equals the 64-bit difference whenever
// that exists, so only inputs near the open bounds see the saturating paths.

namespace {

constexpr double kMicrosecondsPerSecond = 1000000.0;

// Acceleration of the tempo over mix time, in beats per second per second.
double Acceleration(const BEATMAP_SEGMENT& s)
{
    return (s.tempoEnd - s.tempoStart) / (CvTimeDiff(s.mixEnd, s.mixStart) / kMicrosecondsPerSecond);
}

} // namespace

double BEATMAP_SEGMENT::GetTempoAt(const CMusicTime& t) const
{
    if (tempoEnd == tempoStart || mixEnd == mixStart)
        return tempoStart;
    double a = Acceleration(*this);
    double b = (t - start).GetBeats();
    return std::sqrt(tempoStart * tempoStart + 2.0 * a * b);
}

LONGLONG BEATMAP_SEGMENT::MusicTimeToSourceTime(const CMusicTime& t) const
{
    double len = (end - start).GetMeasures();
    double f = len == 0.0 ? 0.0 : (t - start).GetMeasures() / len;
    return SourceTimeAtFraction(f);
}

LONGLONG BEATMAP_SEGMENT::SourceTimeAtFraction(double f) const
{
    // One straight line, evaluated from the nearer end so that f = 0 and f = 1 land exactly
    // on the segment's source times.
    double v;
    if (f < 0.0)
        v = double(sourceStart) + f * CvTimeDiff(sourceEnd, sourceStart);
    else if (f <= 1.0)
        v = (1.0 - f) * double(sourceStart) + f * double(sourceEnd);
    else
        v = double(sourceEnd) + (f - 1.0) * CvTimeDiff(sourceEnd, sourceStart);
    return CvTruncToTime(v);
}

LONGLONG BEATMAP_SEGMENT::MusicTimeToMixTime(const CMusicTime& t) const
{
    return MixTimeAtBeats(t - start, end - start);
}

LONGLONG BEATMAP_SEGMENT::MixTimeAtBeats(const CMusicTime& fromStart, const CMusicTime& length) const
{
    double len = length.GetMeasures();
    double f = len == 0.0 ? 0.0 : fromStart.GetMeasures() / len;
    if (f <= 0.0) {
        // Before the segment: the start tempo held constant.
        if (tempoStart == 0.0)
            return mixStart;
        return CvTimeAdd(mixStart, CvTruncToInt64(fromStart.GetBeats() / tempoStart * kMicrosecondsPerSecond));
    }
    if (f > 1.0) {
        // After the segment: the end tempo held constant.
        if (tempoEnd == 0.0)
            return mixEnd;
        return CvTimeAdd(mixEnd, CvTruncToInt64((fromStart - length).GetBeats() / tempoEnd * kMicrosecondsPerSecond));
    }
    if (tempoStart == tempoEnd)
        return CvTruncToTime((1.0 - f) * double(mixStart) + f * double(mixEnd));
    if (mixEnd == mixStart)
        return mixStart;
    // Under constant acceleration a the tempo reached after b beats is sqrt(t0^2 + 2ab), and
    // the elapsed time is b over the mean of the start tempo and that tempo.
    double a = Acceleration(*this);
    double beats = fromStart.GetBeats();
    double v = std::sqrt(tempoStart * tempoStart + 2.0 * a * beats);
    double mean = (v + tempoStart) / 2.0;
    if (mean == 0.0)
        return mixStart;
    return CvTimeAdd(mixStart, CvTruncToInt64(beats / mean * kMicrosecondsPerSecond));
}

LONGLONG BEATMAP_SEGMENT::MixToSourceTime(LONGLONG mixTime) const
{
    double B = (end - start).GetBeats();
    if (mixEnd == mixStart || B == 0.0)
        return sourceStart;
    double mspan = CvTimeDiff(mixEnd, mixStart);
    double sspan = CvTimeDiff(sourceEnd, sourceStart);
    double dt = CvTimeDiff(mixTime, mixStart);
    double r = dt / mspan;
    if (r < 0.0) {
        double x = ((CvTimeDiff(mixStart, mixTime) * tempoStart / kMicrosecondsPerSecond) / B) * sspan + 0.5;
        return CvTimeSub(sourceStart, CvTruncToInt64(x));
    }
    if (r > 1.0) {
        double x = ((CvTimeDiff(mixTime, mixEnd) * tempoEnd / kMicrosecondsPerSecond) / B) * sspan + 0.5;
        return CvTimeAdd(sourceEnd, CvTruncToInt64(x));
    }
    // Trapezoid rule: elapsed beats = elapsed seconds x mean of the start tempo and the tempo reached.
    double v = (1.0 - r) * tempoStart + r * tempoEnd;
    double e = dt / kMicrosecondsPerSecond * (tempoStart + v) / 2.0;
    return CvTimeAdd(sourceStart, CvTruncToInt64(sspan * e / B + 0.5));
}

CMusicTime BEATMAP_SEGMENT::MixTimeToMusicTime(LONGLONG mixTime) const
{
    double len = (end - start).GetMeasures();
    double B = (end - start).GetBeats();
    if (mixEnd == mixStart || B == 0.0)
        return start;
    double mspan = CvTimeDiff(mixEnd, mixStart);
    double dt = CvTimeDiff(mixTime, mixStart);
    double r = dt / mspan;
    if (r < 0.0)
        return CMusicTime(start.GetMeasures() - len * ((CvTimeDiff(mixStart, mixTime) * tempoStart / kMicrosecondsPerSecond) / B));
    if (r > 1.0)
        return CMusicTime(end.GetMeasures() + len * ((CvTimeDiff(mixTime, mixEnd) * tempoEnd / kMicrosecondsPerSecond) / B));
    double v = (1.0 - r) * tempoStart + r * tempoEnd;
    double e = dt / kMicrosecondsPerSecond * (tempoStart + v) / 2.0;
    return CMusicTime(start.GetMeasures() + len * e / B);
}

LONGLONG BEATMAP_SEGMENT::SourceToMixTime(LONGLONG sourceTime) const
{
    double f = sourceEnd == sourceStart ? 0.0 : CvTimeDiff(sourceTime, sourceStart) / CvTimeDiff(sourceEnd, sourceStart);
    CMusicTime m(start.GetMeasures() + f * (end - start).GetMeasures());
    return MusicTimeToMixTime(m);
}

CMusicTime BEATMAP_SEGMENT::SourceTimeToMusicTime(LONGLONG sourceTime) const
{
    // A segment without a positive source span has no slope: it gives its start, or its end
    // for times after it.
    bool sloped = sourceEnd > sourceStart;
    double len = (end - start).GetMeasures();
    if (sourceTime < sourceStart) {
        if (!sloped)
            return start;
        return CMusicTime(start.GetMeasures() - len * CvTimeDiff(sourceStart, sourceTime) / CvTimeDiff(sourceEnd, sourceStart));
    }
    if (sourceTime > sourceEnd) {
        if (!sloped)
            return end;
        return CMusicTime(end.GetMeasures() + len * CvTimeDiff(sourceTime, sourceEnd) / CvTimeDiff(sourceEnd, sourceStart));
    }
    if (!sloped)
        return start;
    return CMusicTime(start.GetMeasures() + len * CvTimeDiff(sourceTime, sourceStart) / CvTimeDiff(sourceEnd, sourceStart));
}

bool BEATMAP_SEGMENT::operator==(const BEATMAP_SEGMENT& other) const
{
    return start == other.start && end == other.end && mixStart == other.mixStart && mixEnd == other.mixEnd
        && sourceStart == other.sourceStart && sourceEnd == other.sourceEnd && tempoStart == other.tempoStart
        && tempoEnd == other.tempoEnd;
}

void BEATMAP_SEGMENT::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << start.GetMeasures() << end.GetMeasures() << std::int64_t(mixStart) << std::int64_t(mixEnd)
           << std::int64_t(sourceStart) << std::int64_t(sourceEnd) << tempoStart << tempoEnd;
    } else {
        double s = 0.0;
        double e = 0.0;
        ar >> s >> e >> mixStart >> mixEnd >> sourceStart >> sourceEnd >> tempoStart >> tempoEnd;
        start.SetMeasures(s);
        end.SetMeasures(e);
    }
}

void InitBeatTimeSegment(BEATMAP_SEGMENT* segment)
{
    segment->start.SetMeasures(0.0);
    segment->end.SetMeasures(0.0);
    segment->offset.SetMeasures(0.0);
    segment->mixStart = 0;
    segment->mixEnd = 0;
    segment->sourceStart = 0;
    segment->sourceEnd = 0;
    segment->tempoStart = 0.0;
    segment->tempoEnd = 0.0;
}

LONGLONG BeatsToDuration(const CMusicTime& length, double tempoStart, double tempoEnd)
{
    double mean = (tempoStart + tempoEnd) / 2.0;
    if (mean == 0.0)
        mean = 1.0;
    return CvTruncToInt64(length.GetBeats() / mean * kMicrosecondsPerSecond);
}

void DurationToMusicTime(LONGLONG us, double tempo, CMusicTime* out)
{
    double beats = double(us) / kMicrosecondsPerSecond * tempo;
    out->SetBeats(beats);
}
