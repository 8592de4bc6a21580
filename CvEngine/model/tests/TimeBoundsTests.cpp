// The open time bounds passed through every map operation: results saturate, nothing overflows
// (the test build runs with the undefined-behaviour sanitizer, fatal on any report).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "BeatMapTestMaps.h"
#include "CBeatTimeMap.h"
#include "TimeBounds.h"

namespace {

using beatmaptest::MapOf;
using beatmaptest::Seg;

// Checks the integer time helpers first, then drives the two bounds, the raw 64-bit limits,
// infinities, NaN and huge doubles through beat maps of many shapes. Maps come from segment lists,
// from BuildFromBeatList, or from AddSegment followed by Rebuild. Many calls have results that no
// line checks: there the test is that the call finishes, because a signed overflow or an
// out-of-range cast from double stops the sanitizer build. Where a value has passed through a
// double, the checks accept a small distance from the bound instead of equality.
constexpr LONGLONG kMin = std::numeric_limits<LONGLONG>::min();
constexpr LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG kLower = CV_TIME_LOWER_BOUND;
constexpr LONGLONG kUpper = CV_TIME_UPPER_BOUND;

TEST(TimeBounds, Values)
{
    // The lower bound lies three above the smallest 64-bit value, while the upper bound is the
    // largest one. This asymmetry explains several numbers below: negating kLower gives kMax - 2,
    // which still fits.
    EXPECT_EQ(kLower, kMin + 3);
    EXPECT_EQ(kUpper, kMax);
}

struct TruncCase {
    double value;
    LONGLONG expected;
};

TEST(TimeBounds, TruncToInt64Table)
{
    // The cut is toward zero, so -1.9 gives -1, and NaN gives 0. 9223372036854775808.0 is 2^63,
    // one more than kMax, so it has to be caught before the cast; -2^63 is exactly kMin.
    const TruncCase cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {1.9, 1},
        {-1.9, -1},
        {NAN, 0},
        {INFINITY, kMax},
        {-INFINITY, kMin},
        {9.3e18, kMax},
        {9223372036854775808.0, kMax},
        {-9223372036854775808.0, kMin},
        {-9.3e18, kMin},
        {9223372036854774784.0, 9223372036854774784LL}, // the largest double below 2^63
        {1e300, kMax},
        {-1e300, kMin},
    };
    for (const TruncCase& c : cases)
        EXPECT_EQ(CvTruncToInt64(c.value), c.expected) << c.value;
    // CvTruncToTime stops at the time bounds: minus infinity gives kLower here, where
    // CvTruncToInt64 gives kMin.
    EXPECT_EQ(CvTruncToTime(-INFINITY), kLower);
    EXPECT_EQ(CvTruncToTime(INFINITY), kUpper);
    EXPECT_EQ(CvTruncToTime(-12.7), -12);
}

TEST(TimeBounds, SaturatingArithmetic)
{
    EXPECT_EQ(CvTimeAdd(1, 2), 3);
    EXPECT_EQ(CvTimeAdd(kUpper, 1), kUpper);
    EXPECT_EQ(CvTimeAdd(kLower, -1), kLower);
    EXPECT_EQ(CvTimeAdd(kLower, kMin), kLower);
    // A sum inside the range is exact even close to the bound; only results beyond it are clamped.
    EXPECT_EQ(CvTimeAdd(kLower + 5, -3), kLower + 2);
    // The bounds are ordinary numbers in a sum, not sticky infinities: (2^63 - 1) + (-2^63 + 3) is
    // 2.
    EXPECT_EQ(CvTimeAdd(kUpper, kLower), 2);
    EXPECT_EQ(CvTimeSub(kLower, kUpper), kLower);
    EXPECT_EQ(CvTimeSub(kUpper, kLower), kUpper);
    EXPECT_EQ(CvTimeSub(0, kLower), kMax - 2);
    EXPECT_EQ(CvTimeSub(5, 8), -3);
    EXPECT_EQ(CvTimeDiff(5, 8), -3.0);
    // The difference is formed in double, so the full span of about 1.8e19 is returned without
    // clamping.
    EXPECT_EQ(CvTimeDiff(kUpper, kLower), double(kUpper) - double(kLower));
    EXPECT_EQ(CvTimeDiff(kLower, kUpper), double(kLower) - double(kUpper));
    // Durations clamp at the raw 64-bit limits, not at the time bounds. kLower - 3 is exactly kMin
    // and is kept, although CvTimeSub would raise such a result to kLower.
    EXPECT_EQ(CvDurationSub(kUpper, -1), kMax);
    EXPECT_EQ(CvDurationSub(kLower, 5), kMin);
    EXPECT_EQ(CvDurationSub(kLower, 3), kMin);
}

// Maps of several shapes, each checked with both bounds on every axis.
std::vector<CBeatTimeMap> ShapedMaps()
{
    std::vector<CBeatTimeMap> maps;
    // One time axis runs on from 2 s to 4 s, while the other jumps from 2 s to 3 s, so the map has
    // a gap on one axis only.
    maps.push_back(MapOf({Seg(0, 1, 0, 2000000, 0, 2000000, 2, 2), Seg(1, 2, 2000000, 4000000, 3000000, 5000000, 2, 2)}));
    maps.push_back(MapOf({Seg(0, 1, 0, 2000000, 0, 2000000, 1, 3)}));
    maps.push_back(MapOf({Seg(0, 1, 0, 2000000, 0, 2000000, 0, 0)}));                  // no tempo
    maps.push_back(MapOf({Seg(0, 1, 0, 2000000, 0, 2000000, -2, -2)}));                // negative tempo
    maps.push_back(MapOf({Seg(0, 0, 0, 0, 0, 0, 2, 2)}));                              // degenerate
    maps.push_back(MapOf({Seg(0, 1, kLower, kUpper, kLower, kUpper, 2, 3)}));          // spans the bounds
    maps.push_back(MapOf({Seg(-1e300, 1e300, -5, 5, -7, 7, 1e-300, 1e300)}));           // extreme doubles
    CBeatTimeMap master;
    master.AddSegment(CMusicTime(0.0), 0, 120);
    master.AddSegment(CMusicTime(4.0), 0, 60);
    master.AddSegment(CMusicTime(8.0), 1, 150);
    // Rebuild runs after the last AddSegment and before the map is used.
    master.Rebuild();
    maps.push_back(master);
    return maps;
}

TEST(TimeBounds, ConversionsOfTheBoundsSaturate)
{
    // kMin lies below the lower time bound, so it also tests input that is no valid time.
    const LONGLONG bounds[] = {kLower, kUpper, kMin, kMax - 1};
    const double extremes[] = {-1e300, 1e300, -INFINITY, INFINITY, -9.3e18, 9.3e18};
    for (const CBeatTimeMap& map : ShapedMaps()) {
        for (LONGLONG t : bounds) {
            CMusicTime m;
            LONGLONG out = 0;
            // Some shapes cannot convert every time, so a result is judged only after success.
            // Checking the lower side is enough, because kUpper is the largest value a LONGLONG
            // can hold.
            if (SUCCEEDED(map.MixToSourceTime(t, &out))) {
                EXPECT_GE(out, kLower);
            }
            if (SUCCEEDED(map.SourceToMixTime(t, &out))) {
                EXPECT_GE(out, kLower);
            }
            if (SUCCEEDED(map.MixTimeToMusicTime(t, &m))) {
                map.MusicTimeToMixTime(m, &out);
                map.MusicTimeToSourceTime(m, &out);
            }
            map.MixTimeToOffsetMusicTime(t, &m);
            map.SourceTimeToMusicTime(t, &m);
            std::vector<BEATMAP_SEGMENT> dst;
            // The bound serves once as the start and once as the end of the range. With kMin the
            // second call gets an end that lies before its start.
            map.CopyRange(t, kUpper, dst);
            map.CopyRange(kLower, t, dst);
        }
        // 9.3e18 lies just beyond 2^63, which is about 9.22e18: finite, but too large for the
        // integer type.
        for (double x : extremes) {
            LONGLONG out = 0;
            double bpm = 0;
            if (SUCCEEDED(map.MusicTimeToMixTime(CMusicTime(x), &out))) {
                EXPECT_GE(out, kLower);
            }
            if (SUCCEEDED(map.MusicTimeToSourceTime(CMusicTime(x), &out))) {
                EXPECT_GE(out, kLower);
            }
            map.OffsetMusicTimeToMixTime(CMusicTime(x), &out);
            map.GetTempoAt(CMusicTime(x), &bpm);
        }
        LONGLONG out = 0;
        double bpm = 0;
        EXPECT_EQ(map.MusicTimeToMixTime(CMusicTime(NAN), &out), E_FAIL) << "NaN lies in no segment and on no side";
        EXPECT_EQ(map.GetTempoAt(CMusicTime(NAN), &bpm), E_FAIL);
    }
}

// Within double precision of the bound (doubles near 2^63 are 1024 apart).
constexpr LONGLONG kBoundSlack = 8192;

// The tolerance works to one side only: kLower + 8192 passes, but kLower - 1 fails.
bool NearLower(LONGLONG t)
{
    return t >= kLower && t - kLower <= kBoundSlack;
}

bool NearUpper(LONGLONG t)
{
    return t <= kUpper && kUpper - t <= kBoundSlack;
}

TEST(TimeBounds, ForwardMapSendsBoundsToBounds)
{
    // A map that runs forward on every axis takes a bound to (about) the same bound.
    CBeatTimeMap map = MapOf({Seg(0, 1, 0, 2000000, 0, 2000000, 2, 2), Seg(1, 2, 2000000, 4000000, 2000000, 4000000, 2, 2)});
    LONGLONG out = 0;
    // The segments cover only 0 to 4 s, so both bounds lie far outside them and the answer depends
    // on how the edge segments are extended.
    ASSERT_EQ(map.MixToSourceTime(kLower, &out), S_OK);
    EXPECT_TRUE(NearLower(out)) << out;
    ASSERT_EQ(map.MixToSourceTime(kUpper, &out), S_OK);
    EXPECT_TRUE(NearUpper(out)) << out;
    ASSERT_EQ(map.SourceToMixTime(kLower, &out), S_OK);
    EXPECT_TRUE(NearLower(out)) << out;
    ASSERT_EQ(map.SourceToMixTime(kUpper, &out), S_OK);
    EXPECT_TRUE(NearUpper(out)) << out;
    ASSERT_EQ(map.MixToSourceTime(kMin, &out), S_OK);
    EXPECT_TRUE(NearLower(out)) << "nothing comes out below the lower bound: " << out;

    CMusicTime low;
    CMusicTime high;
    ASSERT_EQ(map.MixTimeToMusicTime(kLower, &low), S_OK);
    ASSERT_EQ(map.MixTimeToMusicTime(kUpper, &high), S_OK);
    // A measure lasts 2000000 us here, so a bound lies about 9.22e18 / 2e6 = 4.6e12 measures away,
    // well beyond 1e12.
    EXPECT_LT(low.GetMeasures(), -1e12);
    EXPECT_GT(high.GetMeasures(), 1e12);
    ASSERT_EQ(map.MusicTimeToMixTime(low, &out), S_OK);
    EXPECT_TRUE(NearLower(out)) << out;
    ASSERT_EQ(map.MusicTimeToMixTime(high, &out), S_OK);
    EXPECT_TRUE(NearUpper(out)) << out;
    // These positions are far out of range, so the result is clamped and must equal the bound
    // exactly, unlike the rounded round trip above.
    ASSERT_EQ(map.MusicTimeToMixTime(CMusicTime(-1e300), &out), S_OK);
    EXPECT_EQ(out, kLower);
    ASSERT_EQ(map.MusicTimeToMixTime(CMusicTime(1e300), &out), S_OK);
    EXPECT_EQ(out, kUpper);
    ASSERT_EQ(map.MusicTimeToSourceTime(CMusicTime(-INFINITY), &out), S_OK);
    EXPECT_EQ(out, kLower);
    ASSERT_EQ(map.MusicTimeToSourceTime(CMusicTime(INFINITY), &out), S_OK);
    EXPECT_EQ(out, kUpper);

    // An open source range gives an open mix range.
    map.SetSourceStart(kLower);
    map.SetSourceEnd(kUpper);
    // UpdateBounds has to follow the two setters before the mix start and end are read.
    map.UpdateBounds();
    ASSERT_EQ(map.GetMixStart(&out), S_OK);
    EXPECT_TRUE(NearLower(out)) << out;
    ASSERT_EQ(map.GetMixEnd(&out), S_OK);
    EXPECT_TRUE(NearUpper(out)) << out;
    // The true length, kUpper - kLower, is about twice the 64-bit maximum, so it saturates.
    EXPECT_EQ(map.GetSourceLength(), kMax);
}

TEST(TimeBounds, BuildingWithOpenBounds)
{
    std::vector<LONGLONG> grid = {0, 2000000, 4000000};
    CBeatTimeMap map;
    map.BuildFromBeatList(grid, kLower, kUpper, 2000000, 0);
    // Three grid times enclose two segments, and the open range adds one edge segment on each
    // side.
    ASSERT_EQ(map.GetSegmentCount(), 4u);
    EXPECT_EQ(map.Segments().front().sourceStart, kLower);
    EXPECT_EQ(map.Segments().back().sourceEnd, kUpper);
    EXPECT_LT(map.Segments().front().start.GetMeasures(), -1e12);
    EXPECT_GT(map.Segments().back().end.GetMeasures(), 1e12);

    // The outer edges already lie on the bounds, so adding measures there must not move them.
    map.AddEdgeMeasures(2000000);
    EXPECT_EQ(map.Segments().front().sourceStart, kLower);
    EXPECT_EQ(map.Segments().back().sourceEnd, kUpper);

    // Source 0 is placed at mix 0 with rate 1, so source 1000000 should come out at mix 1000000.
    map.PlaceAtRate(0, 0, 1.0);
    LONGLONG out = 0;
    ASSERT_EQ(map.SourceToMixTime(1000000, &out), S_OK);
    // The open edge segment's span is rounded to a double, so the anchor may move by a few us.
    EXPECT_NEAR(double(out), 1000000.0, 16.0);
    ASSERT_EQ(map.MixToSourceTime(kUpper, &out), S_OK);
    EXPECT_TRUE(NearUpper(out)) << out;
    map.SplitAtTimes({kLower, 0, kUpper});
    std::vector<BEATMAP_SEGMENT> dst;
    map.CopyRange(kLower, kUpper, dst);
    map.ExtendTempoBackward(CMusicTime(1.0));
    map.ExtendTempoForward(CMusicTime(1.0));

    // A grid with times at the bounds and an offset that would carry them past.
    std::vector<LONGLONG> wild = {kLower, 0, kUpper, kMax, kMin};
    CBeatTimeMap other;
    other.BuildFromBeatList(wild, kLower, kUpper, 1, kMax);
    other.BuildFromBeatList(wild, kLower, kUpper, 1, kMin);
    other.BuildFromBeatList(wild, kLower, kUpper, -1, 0);
    other.PlaceAtRate(kUpper, kLower, 1e-300);
    other.PlaceAtRate(kLower, kUpper, 1e300);

    // Appending at the bounds.
    CBeatTimeMap joined = map;
    // At kUpper no room is left for the appended map, and the next call goes back to the other end
    // of the range.
    joined.AppendMap(other, kUpper);
    joined.AppendMap(map, kLower);
    joined.AppendMap(map, 0);
}

TEST(TimeBounds, MasterMapWithAbsurdTempi)
{
    CBeatTimeMap map;
    // At 120 BPM a measure lasts 2 s, so at 1e-300 BPM it would last 2.4e308 us, which is beyond
    // even the largest double.
    map.AddSegment(CMusicTime(0.0), 0, 1e-300);
    map.AddSegment(CMusicTime(1.0), 0, 1e300);
    map.AddSegment(CMusicTime(1e300), 1, -60);
    map.Rebuild();
    for (const BEATMAP_SEGMENT& s : map.Segments()) {
        EXPECT_GE(s.mixStart, kLower);
        EXPECT_GE(s.mixEnd, kLower);
    }
    LONGLONG out = 0;
    map.MusicTimeToMixTime(CMusicTime(0.5), &out);
    map.SplitAtTimes({kLower, -1, 0, 1, kUpper});
    std::vector<LONGLONG> sources;
    std::vector<LONGLONG> mixes;
    CBeatTimeMap small;
    small.AddSegment(CMusicTime(0.0), 0, 1e-300);
    small.Rebuild();
    EXPECT_EQ(small.GetGridTimes(kSnapUnitBeat, sources, mixes), S_OK);
    // The grid must end even at this tempo: its last mix time is the clamped upper bound.
    EXPECT_EQ(mixes.back(), kUpper);
}

} // namespace
