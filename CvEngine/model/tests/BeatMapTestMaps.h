// Maps made by the tests: hand-written segments and generated maps with tempo ramps.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "CBeatTimeMap.h"

namespace beatmaptest {

inline BEATMAP_SEGMENT Seg(double start, double end, LONGLONG mixStart, LONGLONG mixEnd, LONGLONG sourceStart,
                           LONGLONG sourceEnd, double tempoStart, double tempoEnd)
{
    BEATMAP_SEGMENT s;
    InitBeatTimeSegment(&s);
    s.start.SetMeasures(start);
    s.end.SetMeasures(end);
    s.mixStart = mixStart;
    s.mixEnd = mixEnd;
    s.sourceStart = sourceStart;
    s.sourceEnd = sourceEnd;
    s.tempoStart = tempoStart;
    s.tempoEnd = tempoEnd;
    return s;
}

inline CBeatTimeMap MapOf(std::vector<BEATMAP_SEGMENT> segments, LONGLONG sourceStart = 0, LONGLONG sourceEnd = 0)
{
    CBeatTimeMap map;
    map.SetSourceStart(sourceStart);
    map.SetSourceEnd(sourceEnd);
    map.SetSegments(std::move(segments));
    return map;
}

// A master map from tempo points: `points` points one to four measures apart with tempi
// between minBpm and maxBpm, about a third of them tempo steps, then Rebuild. The first point
// lies at music 0 (a zero-length lead-in) when firstAtZero, else one or two measures in.
inline CBeatTimeMap MakeRampMasterMap(std::mt19937_64& rng, int points, bool firstAtZero, double minBpm = 60.0,
                                      double maxBpm = 180.0)
{
    std::uniform_real_distribution<double> bpm(minBpm, maxBpm);
    std::uniform_int_distribution<int> gap(1, 4);
    std::uniform_int_distribution<int> step(0, 2);
    CBeatTimeMap map;
    double at = firstAtZero ? 0.0 : double(gap(rng) % 2 + 1);
    for (int i = 0; i < points; ++i) {
        map.AddSegment(CMusicTime(at), i > 0 && step(rng) == 0 ? 1 : 0, bpm(rng));
        at += gap(rng);
        // Now and then a point on a half measure, so that segments are not all whole measures.
        if (step(rng) == 0)
            at += 0.5;
    }
    map.Rebuild();
    return map;
}

// Measure starts of a track: `measures` measures of about `period` microseconds each (jitter
// of +-10 %, so every pair still rounds to one measure), starting at firstTime.
inline std::vector<LONGLONG> MakeGridTimes(std::mt19937_64& rng, int measures, LONGLONG firstTime, LONGLONG period)
{
    std::uniform_real_distribution<double> jitter(-0.1, 0.1);
    std::vector<LONGLONG> times;
    LONGLONG t = firstTime;
    for (int i = 0; i <= measures; ++i) {
        times.push_back(t);
        t += LONGLONG(double(period) * (1.0 + jitter(rng)));
    }
    return times;
}

// A track map from a measure grid, then the mix axis laid out with tempo ramps: each segment
// ramps linearly over mix time between tempi in [minTempo, maxTempo] beats per second
// (continuing the previous segment's end tempo, or stepping every fifth segment), and its mix
// span is the duration of its beats over that ramp, as Rebuild lays out a master map.
inline CBeatTimeMap MakeRampTrackMap(std::mt19937_64& rng, int measures, double minTempo, double maxTempo,
                                     LONGLONG mixPos = 3000000)
{
    const LONGLONG period = 2000000;
    std::vector<LONGLONG> grid = MakeGridTimes(rng, measures, 1500000, period);
    CBeatTimeMap map;
    map.BuildFromBeatList(grid, 0, grid.back() + 1234567, period, 0);
    std::vector<BEATMAP_SEGMENT> segments;
    map.GetSegments(segments);
    std::uniform_real_distribution<double> tempo(minTempo, maxTempo);
    LONGLONG cursor = mixPos;
    double previousEnd = tempo(rng);
    for (size_t i = 0; i < segments.size(); ++i) {
        BEATMAP_SEGMENT& s = segments[i];
        s.tempoStart = i % 5 == 4 ? tempo(rng) : previousEnd;
        s.tempoEnd = tempo(rng);
        s.mixStart = cursor;
        s.mixEnd = cursor + BeatsToDuration(s.end - s.start, s.tempoStart, s.tempoEnd);
        cursor = s.mixEnd;
        previousEnd = s.tempoEnd;
    }
    map.SetSegments(segments);
    return map;
}

} // namespace beatmaptest
