// Properties over generated maps: round trips between the axes, music time never running
// backward over mix time, and the segment lookup agreeing with a plain first-match walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "BeatMapTestMaps.h"
#include "CBeatTimeMap.h"
#include "TimeBounds.h"

namespace {

using beatmaptest::MakeGridTimes;
using beatmaptest::MakeRampMasterMap;
using beatmaptest::MakeRampTrackMap;

// In microseconds, the unit the sweep steps in, so ten seconds on each side. The margins bring in
// times that no segment holds, which the map has to extrapolate from its first or last segment.
constexpr LONGLONG kMargin = 10000000; // sampled before the first and after the last segment

// Mix times to test: spread at random over the map and its margins, plus every segment edge
// and its neighbours.
std::vector<LONGLONG> MixSamples(const CBeatTimeMap& map, std::mt19937_64& rng, int count)
{
    // The map must have at least one segment, because front() and back() are read without a check.
    const auto& segments = map.Segments();
    LONGLONG from = segments.front().mixStart - kMargin;
    LONGLONG to = segments.back().mixEnd + kMargin;
    std::uniform_int_distribution<LONGLONG> any(from, to);
    std::vector<LONGLONG> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back(any(rng));
    for (const BEATMAP_SEGMENT& s : segments) {
        // Five times around each edge. Where one segment ends at the time the next begins, these
        // samples cross the hand-over from one segment's formula to the next. Times may repeat,
        // which only tests them twice.
        for (LONGLONG d = -2; d <= 2; ++d) {
            samples.push_back(s.mixStart + d);
            samples.push_back(s.mixEnd + d);
        }
    }
    return samples;
}

// The same mix of random times and edge neighbours as MixSamples, taken on the source axis. It
// also needs a map with at least one segment.
std::vector<LONGLONG> SourceSamples(const CBeatTimeMap& map, std::mt19937_64& rng, int count)
{
    const auto& segments = map.Segments();
    LONGLONG from = segments.front().sourceStart - kMargin;
    LONGLONG to = segments.back().sourceEnd + kMargin;
    std::uniform_int_distribution<LONGLONG> any(from, to);
    std::vector<LONGLONG> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back(any(rng));
    for (const BEATMAP_SEGMENT& s : segments) {
        for (LONGLONG d = -2; d <= 2; ++d) {
            samples.push_back(s.sourceStart + d);
            samples.push_back(s.sourceEnd + d);
        }
    }
    return samples;
}

// Before a first segment without mix span every mix time maps to that segment's start, so
// nothing there can come back.
bool MixRoundTripDefinedAt(const CBeatTimeMap& map, LONGLONG t)
{
    const BEATMAP_SEGMENT& first = map.Segments().front();
    // From mixStart onward the sample is kept even when the first segment is empty on the mix
    // axis. Only the stretch before such a segment is skipped.
    return t >= first.mixStart || first.mixEnd != first.mixStart;
}

// Sends each sample through MixTimeToMusicTime and the result back through MusicTimeToMixTime. It
// returns void because the ASSERT macros need that, and a failed ASSERT leaves only this helper,
// not the test that called it.
void ExpectMixMusicMixRoundTrip(const CBeatTimeMap& map, std::mt19937_64& rng, int count)
{
    int failures = 0;
    for (LONGLONG t : MixSamples(map, rng, count)) {
        if (!MixRoundTripDefinedAt(map, t))
            continue;
        CMusicTime m;
        ASSERT_EQ(map.MixTimeToMusicTime(t, &m), S_OK) << t;
        LONGLONG back = 0;
        ASSERT_EQ(map.MusicTimeToMixTime(m, &back), S_OK) << t;
        // One microsecond either way is accepted as rounding, so a difference of 1 passes and 2
        // counts. The counter sits behind &&, so it rises for real mismatches only. The first ten
        // are printed and the rest are just counted, which keeps a broken map from flooding the
        // log.
        if (std::llabs(back - t) > 1 && ++failures <= 10)
            ADD_FAILURE() << "mix " << t << " -> music " << m.GetMeasures() << " -> mix " << back;
    }
    EXPECT_EQ(failures, 0);
}

// Both legs end in whole microseconds, so this holds only where the mix axis is at least about as
// fine as the source axis. Callers must choose rates and tempi to suit. If several source times
// fell on one mix time, they could not all come back within 1.
void ExpectSourceMixSourceRoundTrip(const CBeatTimeMap& map, std::mt19937_64& rng, int count)
{
    int failures = 0;
    for (LONGLONG t : SourceSamples(map, rng, count)) {
        LONGLONG mix = 0;
        ASSERT_EQ(map.SourceToMixTime(t, &mix), S_OK) << t;
        LONGLONG back = 0;
        ASSERT_EQ(map.MixToSourceTime(mix, &back), S_OK) << t;
        if (std::llabs(back - t) > 1 && ++failures <= 10)
            ADD_FAILURE() << "source " << t << " -> mix " << mix << " -> source " << back;
    }
    EXPECT_EQ(failures, 0);
}

// Sweeps mix time in steps of 997 us over the map and its margins, and in 1 us steps around
// every segment edge; the music time must never decrease.
void ExpectMusicMonotonicOverMix(const CBeatTimeMap& map)
{
    const auto& segments = map.Segments();
    std::vector<LONGLONG> times;
    for (LONGLONG t = segments.front().mixStart - kMargin; t <= segments.back().mixEnd + kMargin; t += 997)
        times.push_back(t);
    for (const BEATMAP_SEGMENT& s : segments) {
        // Three milliseconds on both sides of an edge, 6001 times per edge, so that a small step
        // back at a joint is not jumped over by the coarse sweep.
        for (LONGLONG d = -3000; d <= 3000; ++d) {
            times.push_back(s.mixStart + d);
            times.push_back(s.mixEnd + d);
        }
    }
    // The coarse sweep and the edge runs are interleaved here. The loop below compares each time
    // with the one before it, so unsorted times would show falls that are not in the map.
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());

    int failures = 0;
    // Lower than any finite music time, so the first sample cannot count as a fall.
    double previous = -INFINITY;
    LONGLONG previousTime = 0;
    for (LONGLONG t : times) {
        CMusicTime m;
        ASSERT_EQ(map.MixTimeToMusicTime(t, &m), S_OK) << t;
        // Only a strict decrease fails. Equal values are allowed, as when music time stands still
        // over a stretch of mix time.
        if (m.GetMeasures() < previous && ++failures <= 10) {
            ADD_FAILURE() << "music falls from " << previous << " at mix " << previousTime << " to " << m.GetMeasures()
                          << " at mix " << t;
        }
        // Updated after a fall as well, so each sample is compared with its direct neighbour. For
        // 5.0, 4.9, 4.95 this gives one failure, where comparing with the highest value so far
        // would give two.
        previous = m.GetMeasures();
        previousTime = t;
    }
    EXPECT_EQ(failures, 0);
}

// ---- Master maps from tempo points (ramps and steps) ----

class RampMasterMap : public ::testing::TestWithParam<int> {};

TEST_P(RampMasterMap, MixToMusicAndBack)
{
    // The parameter is the seed, so a failing case can be repeated by its parameter. The same
    // generator builds the map and then draws the samples, so adding or removing a draw changes
    // everything after it.
    std::mt19937_64 rng(GetParam());
    for (bool firstAtZero : {true, false}) {
        CBeatTimeMap map = MakeRampMasterMap(rng, 30, firstAtZero);
        ExpectMixMusicMixRoundTrip(map, rng, 20000);
    }
}

TEST_P(RampMasterMap, MusicNeverRunsBackward)
{
    // The added constant gives this test maps of its own instead of those of the round trip test
    // with the same parameter.
    std::mt19937_64 rng(GetParam() + 1000);
    for (bool firstAtZero : {true, false})
        ExpectMusicMonotonicOverMix(MakeRampMasterMap(rng, 12, firstAtZero));
}

INSTANTIATE_TEST_SUITE_P(Seeds, RampMasterMap, ::testing::Values(1, 2, 3, 4, 5, 6));

// ---- Track maps from a measure grid, placed at a constant rate ----

class PlacedTrackMap : public ::testing::TestWithParam<int> {};

// Builds a track map from a random grid and then places it on the mix axis at the given rate. The
// grid must not be empty, since its last time is read to work out the end value handed to
// BuildFromBeatList.
CBeatTimeMap MakePlacedTrackMap(std::mt19937_64& rng, double rate)
{
    std::vector<LONGLONG> grid = MakeGridTimes(rng, 40, 700000, 2000000);
    CBeatTimeMap map;
    map.BuildFromBeatList(grid, 0, grid.back() + 900000, 2000000, 0);
    map.PlaceAtRate(5000000, 700000, rate);
    return map;
}

TEST_P(PlacedTrackMap, RoundTrips)
{
    std::mt19937_64 rng(GetParam());
    // At rates up to 1 the mix axis resolves every source microsecond.
    for (double rate : {1.0, 0.93, 0.5}) {
        // The generator moves on between passes, so each rate is tried on a new grid, not on one
        // grid placed three times.
        CBeatTimeMap map = MakePlacedTrackMap(rng, rate);
        ExpectSourceMixSourceRoundTrip(map, rng, 20000);
        ExpectMixMusicMixRoundTrip(map, rng, 20000);
    }
}

TEST_P(PlacedTrackMap, MusicNeverRunsBackward)
{
    std::mt19937_64 rng(GetParam() + 2000);
    // A rate above 1 is fine here: this property looks only at mix and music time and does not
    // need the mix axis to resolve every source microsecond.
    CBeatTimeMap map = MakePlacedTrackMap(rng, 1.07);
    ExpectMusicMonotonicOverMix(map);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PlacedTrackMap, ::testing::Values(11, 12, 13, 14));

// ---- Track maps with ramped mix axes ----

class RampTrackMap : public ::testing::TestWithParam<int> {};

TEST_P(RampTrackMap, RoundTrips)
{
    std::mt19937_64 rng(GetParam());
    // Tempi up to 1.9 beats/s over a grid of about 2 s per measure: the mix axis runs at
    // most about as fast as the source.
    CBeatTimeMap map = MakeRampTrackMap(rng, 40, 0.8, 1.9);
    ExpectSourceMixSourceRoundTrip(map, rng, 20000);
    ExpectMixMusicMixRoundTrip(map, rng, 20000);
}

TEST_P(RampTrackMap, MusicNeverRunsBackward)
{
    std::mt19937_64 rng(GetParam() + 3000);
    // The tempo range is wider than in the round trip test, because no source time has to survive
    // a trip through the mix axis.
    ExpectMusicMonotonicOverMix(MakeRampTrackMap(rng, 12, 0.5, 4.0));
}

INSTANTIATE_TEST_SUITE_P(Seeds, RampTrackMap, ::testing::Values(21, 22, 23, 24));

// ---- Lookup: the ordered search picks what a first-match walk picks ----

// The reference: the definition, written out plainly.
enum class RefAxis { source, mix, music, offsetMusic };

// Lower end of a segment's range on one axis, as a double. On the offset axis the segment's own
// offset is added, so a start of 2.0 with offset 0.25 gives 2.25.
double Lo(const BEATMAP_SEGMENT& s, RefAxis axis)
{
    switch (axis) {
    case RefAxis::source: return double(s.sourceStart);
    case RefAxis::mix: return double(s.mixStart);
    case RefAxis::music: return s.start.GetMeasures();
    case RefAxis::offsetMusic: return (s.start + s.offset).GetMeasures();
    }
    return 0;
}

// Upper end, the counterpart of Lo. Both must apply the offset in the same way, or the range would
// be stretched or shifted.
double Hi(const BEATMAP_SEGMENT& s, RefAxis axis)
{
    switch (axis) {
    case RefAxis::source: return double(s.sourceEnd);
    case RefAxis::mix: return double(s.mixEnd);
    case RefAxis::music: return s.end.GetMeasures();
    case RefAxis::offsetMusic: return (s.end + s.offset).GetMeasures();
    }
    return 0;
}

// Integer axes are compared as integers (the generated values are small enough for doubles,
// but the reference should not depend on that).
bool Holds(const BEATMAP_SEGMENT& s, RefAxis axis, LONGLONG t)
{
    // Both ends belong to the range, so a time on a shared edge is held by two segments and the
    // order of the walk decides. An inverted range, such as 300000 to 100000, holds nothing. Every
    // axis other than source is read as mix, so only those two may be passed.
    return axis == RefAxis::source ? s.sourceStart <= t && t <= s.sourceEnd : s.mixStart <= t && t <= s.mixEnd;
}

// Tells how a segment was chosen. RefFind sets inside or none; RefPick adds before and after for
// keys beyond the ends of the map.
enum class RefPlace { none, inside, before, after };

// Returns the index of the first segment in vector order that holds the key, or -1. It assumes
// nothing about sorting, which is what lets it judge the ordered search. A NaN key fails every
// comparison and gives -1.
template <class Key>
int RefFind(const std::vector<BEATMAP_SEGMENT>& v, RefAxis axis, Key t, RefPlace* where)
{
    for (size_t i = 0; i < v.size(); ++i) {
        bool holds;
        if constexpr (std::is_same_v<Key, LONGLONG>)
            holds = Holds(v[i], axis, t);
        else
            holds = Lo(v[i], axis) <= t && t <= Hi(v[i], axis);
        // Stops at the first hit. With ranges 0 to 100000 and 100000 to 200000, the key 100000
        // gives index 0.
        if (holds) {
            *where = RefPlace::inside;
            return int(i);
        }
    }
    *where = RefPlace::none;
    return -1;
}

// Adds to RefFind the rule the conversions follow: a key before the first segment uses the first
// one, a key after the last segment uses the last one, and a key in a hole between segments gets
// -1.
template <class Key>
int RefPick(const std::vector<BEATMAP_SEGMENT>& v, RefAxis axis, Key t, RefPlace* where)
{
    int i = RefFind(v, axis, t, where);
    // The empty check also protects the front() and back() calls below.
    if (i >= 0 || v.empty())
        return i;
    bool below;
    bool above;
    if constexpr (std::is_same_v<Key, LONGLONG>) {
        below = axis == RefAxis::source ? t < v.front().sourceStart : t < v.front().mixStart;
        above = axis == RefAxis::source ? t > v.back().sourceEnd : t > v.back().mixEnd;
    } else {
        below = t < Lo(v.front(), axis);
        above = t > Hi(v.back(), axis);
    }
    // Tested before above, and the order matters when ranges are inverted. For a single segment
    // from 300000 to 100000, the key 200000 is both below the start and above the end, and it
    // counts as before.
    if (below) {
        *where = RefPlace::before;
        return 0;
    }
    if (above) {
        *where = RefPlace::after;
        return int(v.size()) - 1;
    }
    // A key in a hole, or a NaN key. The place is still none, as RefFind left it, and the map's
    // conversions are expected to fail.
    return -1;
}

// Exact equality, except that two NaNs count as equal. No tolerance is needed, because the
// expected value comes from the same segment formula the map should have used.
bool SameDouble(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Makes random segment lists, including shapes a builder would hardly produce. All draws come from
// the one generator, which the test also uses directly, so the order of calls decides which maps
// appear.
struct RandomMapMaker {
    std::mt19937_64 rng;

    // Sorted lower ends and, independently, sorted upper ends: overlaps, holes, inverted and
    // empty ranges, all ordered on the axis.
    std::vector<LONGLONG> Ints(size_t n, bool sorted)
    {
        // Whole steps of 100000 from -300000 to 4000000. With so few distinct values, segments
        // often share an edge or have no length, which is where a wrong search is most likely to
        // pick a different segment.
        std::uniform_int_distribution<int> d(-3, 40);
        std::vector<LONGLONG> v;
        for (size_t i = 0; i < n; ++i)
            v.push_back(LONGLONG(d(rng)) * 100000);
        if (sorted)
            std::sort(v.begin(), v.end());
        return v;
    }
    std::vector<double> Quarters(size_t n, bool sorted)
    {
        // Quarter measures from -1.0 to 10.0. Quarters are exact in binary, so adding an offset
        // that is also a multiple of 0.25 brings in no rounding.
        std::uniform_int_distribution<int> d(-4, 40);
        std::vector<double> v;
        for (size_t i = 0; i < n; ++i)
            v.push_back(d(rng) * 0.25);
        if (sorted)
            std::sort(v.begin(), v.end());
        return v;
    }

    // Each flag sorts both ends of its axis or leaves both in random order. A shared offset keeps
    // sorted music ranges sorted on the offset axis too, while separate offsets can break that:
    // starts 1.0 and 1.25 with offsets 0.5 and 0 become 1.5 and 1.25.
    std::vector<BEATMAP_SEGMENT> Make(size_t n, bool sortSource, bool sortMix, bool sortMusic, bool sameOffsets)
    {
        auto ss = Ints(n, sortSource), se = Ints(n, sortSource);
        auto ms = Ints(n, sortMix), me = Ints(n, sortMix);
        auto s = Quarters(n, sortMusic), e = Quarters(n, sortMusic);
        std::uniform_int_distribution<int> off(-2, 2);
        std::uniform_real_distribution<double> tempo(0.5, 4.0);
        double commonOffset = off(rng) * 0.25;
        std::vector<BEATMAP_SEGMENT> v;
        for (size_t i = 0; i < n; ++i) {
            BEATMAP_SEGMENT x;
            InitBeatTimeSegment(&x);
            x.sourceStart = ss[i];
            x.sourceEnd = se[i];
            x.mixStart = ms[i];
            x.mixEnd = me[i];
            x.start.SetMeasures(s[i]);
            x.end.SetMeasures(e[i]);
            x.offset.SetMeasures(sameOffsets ? commonOffset : off(rng) * 0.25);
            x.tempoStart = 1.0 + double(i) / 64.0; // unique: identifies the segment
            x.tempoEnd = tempo(rng);
            v.push_back(x);
        }
        return v;
    }
};

// Keys for one axis: each segment end and its near neighbours, forty random keys and some
// extremes. An empty list still yields the random and extreme keys, so empty maps are queried too.
template <class Key>
std::vector<Key> Queries(const std::vector<BEATMAP_SEGMENT>& v, RefAxis axis, std::mt19937_64& rng)
{
    std::vector<Key> q;
    if constexpr (std::is_same_v<Key, LONGLONG>) {
        for (const BEATMAP_SEGMENT& s : v) {
            LONGLONG lo = axis == RefAxis::source ? s.sourceStart : s.mixStart;
            LONGLONG hi = axis == RefAxis::source ? s.sourceEnd : s.mixEnd;
            for (LONGLONG d : {-1, 0, 1}) {
                q.push_back(lo + d);
                q.push_back(hi + d);
            }
        }
        // Reaches 300000 past the values Ints can produce on both sides, so some keys lie before
        // and after the whole map.
        std::uniform_int_distribution<LONGLONG> any(-600000, 4300000);
        for (int i = 0; i < 40; ++i)
            q.push_back(any(rng));
        q.push_back(CV_TIME_LOWER_BOUND);
        q.push_back(CV_TIME_UPPER_BOUND);
    } else {
        for (const BEATMAP_SEGMENT& s : v) {
            // Half of a quarter step, so a shifted key falls between the values Quarters can give
            // and not on another segment's edge.
            for (double d : {-0.125, 0.0, 0.125}) {
                q.push_back(Lo(s, axis) + d);
                q.push_back(Hi(s, axis) + d);
            }
        }
        std::uniform_real_distribution<double> any(-2.0, 11.0);
        for (int i = 0; i < 40; ++i)
            q.push_back(any(rng));
        // NaN must find no segment, whereas the infinities lead to the first and last segment
        // through the before and after rule.
        q.push_back(NAN);
        q.push_back(INFINITY);
        q.push_back(-INFINITY);
    }
    return q;
}

// On each axis the Find call must agree with RefFind, which has no fallback, and the conversions
// with RefPick, which falls back to the end segments. The first mismatch ends the helper, so a
// caller that loops has to check for a fatal failure itself.
void CheckLookups(const CBeatTimeMap& map, std::mt19937_64& rng)
{
    // A reference into the map, so the map must stay unchanged while the checks run.
    const std::vector<BEATMAP_SEGMENT>& v = map.Segments();
    BEATMAP_SEGMENT got;
    RefPlace where;

    for (LONGLONG t : Queries<LONGLONG>(v, RefAxis::source, rng)) {
        int ref = RefFind(v, RefAxis::source, t, &where);
        bool found = map.FindSegmentBySourceTime(t, &got);
        ASSERT_EQ(found, ref >= 0) << "source " << t;
        if (found) {
            // The lookup hands back a segment and not an index, so the start tempo serves as its
            // identity.
            ASSERT_EQ(got.tempoStart, v[size_t(ref)].tempoStart) << "source " << t;
        }

        int pick = RefPick(v, RefAxis::source, t, &where);
        CMusicTime m;
        LONGLONG mix = 0;
        HRESULT hrMusic = map.SourceTimeToMusicTime(t, &m);
        HRESULT hrMix = map.SourceToMixTime(t, &mix);
        // Only success or failure is compared, not the exact code.
        ASSERT_EQ(SUCCEEDED(hrMusic), pick >= 0) << "source " << t;
        ASSERT_EQ(SUCCEEDED(hrMix), pick >= 0) << "source " << t;
        if (pick >= 0) {
            ASSERT_TRUE(SameDouble(m.GetMeasures(), v[size_t(pick)].SourceTimeToMusicTime(t).GetMeasures())) << t;
            ASSERT_EQ(mix, v[size_t(pick)].SourceToMixTime(t)) << t;
        }
    }

    for (LONGLONG t : Queries<LONGLONG>(v, RefAxis::mix, rng)) {
        int ref = RefFind(v, RefAxis::mix, t, &where);
        bool found = map.FindSegmentByMixTime(t, &got);
        ASSERT_EQ(found, ref >= 0) << "mix " << t;
        if (found) {
            ASSERT_EQ(got.tempoStart, v[size_t(ref)].tempoStart) << "mix " << t;
        }

        int pick = RefPick(v, RefAxis::mix, t, &where);
        LONGLONG source = 0;
        CMusicTime m;
        CMusicTime om;
        ASSERT_EQ(SUCCEEDED(map.MixToSourceTime(t, &source)), pick >= 0) << "mix " << t;
        ASSERT_EQ(SUCCEEDED(map.MixTimeToMusicTime(t, &m)), pick >= 0) << "mix " << t;
        ASSERT_EQ(SUCCEEDED(map.MixTimeToOffsetMusicTime(t, &om)), pick >= 0) << "mix " << t;
        if (pick >= 0) {
            const BEATMAP_SEGMENT& s = v[size_t(pick)];
            ASSERT_EQ(source, s.MixToSourceTime(t)) << t;
            ASSERT_TRUE(SameDouble(m.GetMeasures(), s.MixTimeToMusicTime(t).GetMeasures())) << t;
            // The offset added must be that of the segment picked for the mix time, as offsets can
            // differ between segments.
            ASSERT_TRUE(SameDouble(om.GetMeasures(), (s.MixTimeToMusicTime(t) + s.offset).GetMeasures())) << t;
        }
    }

    for (double t : Queries<double>(v, RefAxis::music, rng)) {
        int ref = RefFind(v, RefAxis::music, t, &where);
        bool found = map.FindSegmentByMusicTime(CMusicTime(t), &got);
        ASSERT_EQ(found, ref >= 0) << "music " << t;
        if (found) {
            ASSERT_EQ(got.tempoStart, v[size_t(ref)].tempoStart) << "music " << t;
        }

        int pick = RefPick(v, RefAxis::music, t, &where);
        LONGLONG mix = 0;
        LONGLONG source = 0;
        double bpm = 0;
        ASSERT_EQ(SUCCEEDED(map.MusicTimeToMixTime(CMusicTime(t), &mix)), pick >= 0) << "music " << t;
        ASSERT_EQ(SUCCEEDED(map.MusicTimeToSourceTime(CMusicTime(t), &source)), pick >= 0) << "music " << t;
        ASSERT_EQ(SUCCEEDED(map.GetTempoAt(CMusicTime(t), &bpm)), pick >= 0) << "music " << t;
        if (pick >= 0) {
            const BEATMAP_SEGMENT& s = v[size_t(pick)];
            ASSERT_EQ(mix, s.MusicTimeToMixTime(CMusicTime(t))) << t;
            double len = (s.end - s.start).GetMeasures();
            double sspan = CvTimeDiff(s.sourceEnd, s.sourceStart);
            LONGLONG expectedSource;
            double expectedBpm;
            // Past the end the source time is extrapolated from the segment's end, otherwise from
            // its start. For music 2.0 to 3.0 over source 1000000 to 3000000, the key 2.25 gives
            // 1500000, 3.5 gives 4000000 and 1.5 gives 0. A segment without music length yields
            // its end or start unchanged. The comparison is exact, so the order of multiplying and
            // dividing in each branch matters.
            if (where == RefPlace::after) {
                expectedSource = CvTimeAdd(s.sourceEnd, CvTruncToInt64(len == 0 ? 0.0 : sspan * (t - s.end.GetMeasures()) / len));
                // Outside the map the tempo stays at the nearest end's value and is not
                // extrapolated. Segments store beats per second, so 2.0 becomes 120.
                expectedBpm = s.tempoEnd * 60.0;
            } else {
                expectedSource = CvTimeAdd(s.sourceStart, CvTruncToInt64(sspan * (len == 0 ? 0.0 : (t - s.start.GetMeasures()) / len)));
                expectedBpm = where == RefPlace::before ? s.tempoStart * 60.0 : s.GetTempoAt(CMusicTime(t)) * 60.0;
            }
            ASSERT_EQ(source, expectedSource) << t;
            ASSERT_TRUE(SameDouble(bpm, expectedBpm)) << t;
        }
    }

    for (double t : Queries<double>(v, RefAxis::offsetMusic, rng)) {
        int ref = RefFind(v, RefAxis::offsetMusic, t, &where);
        bool found = map.FindSegmentByOffsetMusicTime(CMusicTime(t), &got);
        ASSERT_EQ(found, ref >= 0) << "offset music " << t;
        if (found) {
            ASSERT_EQ(got.tempoStart, v[size_t(ref)].tempoStart) << "offset music " << t;
        }

        int pick = RefPick(v, RefAxis::offsetMusic, t, &where);
        LONGLONG mix = 0;
        ASSERT_EQ(SUCCEEDED(map.OffsetMusicTimeToMixTime(CMusicTime(t), &mix)), pick >= 0) << "offset music " << t;
        if (pick >= 0) {
            const BEATMAP_SEGMENT& s = v[size_t(pick)];
            // The segment's formula works in its own music time, so the offset comes off first:
            // 2.25 with offset 0.25 is looked up as 2.0.
            ASSERT_EQ(mix, s.MusicTimeToMixTime(CMusicTime(t) - s.offset)) << t;
        }
    }
}

TEST(BeatTimeMapLookup, OrderedSearchAgreesWithFirstMatchWalk)
{
    RandomMapMaker maker{std::mt19937_64(77)};
    std::uniform_int_distribution<int> count(0, 14);
    std::bernoulli_distribution coin(0.5);
    int orderedMaps = 0;
    int unorderedMaps = 0;
    for (int round = 0; round < 3000; ++round) {
        // Even rounds sort all axes and share one offset, so all four indexes must be in use. Odd
        // rounds toss a coin for each axis and give every segment its own offset.
        bool allSorted = round % 2 == 0;
        bool sortSource = allSorted || coin(maker.rng);
        bool sortMix = allSorted || coin(maker.rng);
        bool sortMusic = allSorted || coin(maker.rng);
        CBeatTimeMap map;
        std::vector<BEATMAP_SEGMENT> segments = maker.Make(size_t(count(maker.rng)), sortSource, sortMix, sortMusic, allSorted);
        map.SetSegments(segments);
        if (allSorted) {
            // This covers empty maps as well, since the segment count may be 0: a map without
            // segments has to report ordered axes.
            ASSERT_TRUE(map.HasOrderedIndex(BeatMapAxis::source));
            ASSERT_TRUE(map.HasOrderedIndex(BeatMapAxis::mix));
            ASSERT_TRUE(map.HasOrderedIndex(BeatMapAxis::music));
            ASSERT_TRUE(map.HasOrderedIndex(BeatMapAxis::offsetMusic));
            ++orderedMaps;
        } else if (!map.HasOrderedIndex(BeatMapAxis::mix)) {
            ++unorderedMaps;
        }
        CheckLookups(map, maker.rng);
        // A failed ASSERT in CheckLookups returns only from that helper. Without this check the
        // loop would run on through the remaining maps.
        if (HasFatalFailure())
            return;
    }
    // Makes sure both kinds of map really occurred, so the test cannot pass while trying only one
    // search path. A full run has 1500 ordered rounds.
    EXPECT_GT(orderedMaps, 1000);
    EXPECT_GT(unorderedMaps, 300);
}

TEST(BeatTimeMapLookup, OrderFlagsFollowEveryChange)
{
    // Built maps are ordered; appending a segment that runs backward must switch the search
    // off, and rebuilding must switch it back on.
    CBeatTimeMap map;
    map.AddSegment(CMusicTime(2.0), 0, 100);
    map.AddSegment(CMusicTime(1.0), 0, 120); // points out of order
    EXPECT_FALSE(map.HasOrderedIndex(BeatMapAxis::music));
    map.Rebuild();
    EXPECT_TRUE(map.HasOrderedIndex(BeatMapAxis::music));
    EXPECT_TRUE(map.HasOrderedIndex(BeatMapAxis::mix));

    std::vector<BEATMAP_SEGMENT> segments;
    // Fills a separate vector, so the edits below reach the map only through SetSegments, which
    // has to work out the order flags again.
    map.GetSegments(segments);
    // Repeating the first segment at the end makes the mix axis jump back to where it began.
    segments.push_back(segments.front());
    map.SetSegments(segments);
    EXPECT_FALSE(map.HasOrderedIndex(BeatMapAxis::mix));
    std::mt19937_64 rng(5);
    CheckLookups(map, rng);

    // A NaN music time makes the music axis unordered, and lookups still agree.
    segments[1].end.SetMeasures(NAN);
    map.SetSegments(segments);
    EXPECT_FALSE(map.HasOrderedIndex(BeatMapAxis::music));
    CheckLookups(map, rng);

    CBeatTimeMap loaded;
    loaded.CopyFrom(map);
    // The copy must give the same answer as its source, which is false at this point.
    EXPECT_EQ(loaded.HasOrderedIndex(BeatMapAxis::music), map.HasOrderedIndex(BeatMapAxis::music));
}

// The random lists above are artificial, so this checks that maps from the generators do get the
// ordered search and that their lookups still match the reference walk.
TEST(BeatTimeMapLookup, GeneratedMapsUseTheOrderedSearch)
{
    std::mt19937_64 rng(9);
    CBeatTimeMap master = MakeRampMasterMap(rng, 20, true);
    EXPECT_TRUE(master.HasOrderedIndex(BeatMapAxis::mix));
    EXPECT_TRUE(master.HasOrderedIndex(BeatMapAxis::music));
    CBeatTimeMap track = MakeRampTrackMap(rng, 20, 1.0, 2.0);
    EXPECT_TRUE(track.HasOrderedIndex(BeatMapAxis::source));
    EXPECT_TRUE(track.HasOrderedIndex(BeatMapAxis::mix));
    CheckLookups(master, rng);
    CheckLookups(track, rng);
}

} // namespace
