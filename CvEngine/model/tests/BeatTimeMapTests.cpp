/*
 * Checks how a list of tempo segments converts between source time and mix time, both in
 * microseconds, and music time in measures of four beats. A test builds a map from literal
 * segments, converts a time on one axis to another and often converts it back. Inside a segment
 * the result follows that segment, outside the map the first or last segment is extended, and a
 * gap between segments makes the conversion fail. The remaining tests cover the bounds, offsets,
 * the empty map, copying, comparing and moving.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "BeatMapTestMaps.h"
#include "CBeatTimeMap.h"

namespace {

using beatmaptest::MapOf;
using beatmaptest::Seg;

// Two segments at 2 beats/s with a hole on the source axis (2..3 s); contiguous in music and mix.
CBeatTimeMap SourceHoleMap()
{
    // The last two arguments are the source range, 1 s to 4 s, so both bounds fall inside a
    // segment and neither touches the hole.
    return MapOf({Seg(0, 1, 0, 2000000, 0, 2000000, 2, 2), Seg(1, 2, 2000000, 4000000, 3000000, 5000000, 2, 2)},
                 1000000, 4000000);
}

TEST(BeatTimeMap, DocumentedConstantSegment)
{
    CBeatTimeMap map = MapOf({Seg(0, 1, 0, 2000000, 0, 2000000, 2, 2)});
    CMusicTime m;
    // 1 s at 2 beats/s is 2 beats, which is 0.5 of a four-beat measure.
    ASSERT_EQ(map.MixTimeToMusicTime(1000000, &m), S_OK);
    EXPECT_EQ(m.GetMeasures(), 0.5);
    LONGLONG mix = 0;
    ASSERT_EQ(map.MusicTimeToMixTime(m, &mix), S_OK);
    EXPECT_EQ(mix, 1000000);
    // 3 s is 1 s past the segment's end, so its tempo carries on: 1 + 2 / 4 = 1.5.
    ASSERT_EQ(map.MixTimeToMusicTime(3000000, &m), S_OK);
    EXPECT_EQ(m.GetMeasures(), 1.5);
}

TEST(BeatTimeMap, DocumentedRampSegment)
{
    CBeatTimeMap map = MapOf({Seg(0, 1, 0, 2000000, 0, 0, 1, 3)});
    CMusicTime m;
    // The tempo rises from 1 to 2 beats/s in the first second, a mean of 1.5, so 1.5 beats or
    // 0.375 measure have passed.
    ASSERT_EQ(map.MixTimeToMusicTime(1000000, &m), S_OK);
    EXPECT_EQ(m.GetMeasures(), 0.375);
    double bpm = 0;
    // Segments hold beats per second but GetTempoAt answers in beats per minute: 2 x 60 = 120.
    ASSERT_EQ(map.GetTempoAt(m, &bpm), S_OK);
    EXPECT_EQ(bpm, 120.0);
    LONGLONG mix = 0;
    ASSERT_EQ(map.MusicTimeToMixTime(CMusicTime(1.0), &mix), S_OK);
    EXPECT_EQ(mix, 2000000);
    // Past the end the ramp stops and 3 beats/s is held: 1 + 3 / 4 = 1.75.
    ASSERT_EQ(map.MixTimeToMusicTime(3000000, &m), S_OK);
    EXPECT_EQ(m.GetMeasures(), 1.75);
}

TEST(BeatTimeMap, SourceAfterLastSegmentExtrapolatesOnTheSameLine)
{
    CBeatTimeMap map = SourceHoleMap();
    CMusicTime m;
    // The last segment ends at source 5 s and spreads one measure over 2 s, so 1 s more adds half
    // a measure. In mix time the same second leads from 4 s to 5 s.
    ASSERT_EQ(map.SourceTimeToMusicTime(6000000, &m), S_OK);
    EXPECT_EQ(m.GetMeasures(), 2.5);
    LONGLONG source = 0;
    ASSERT_EQ(map.MusicTimeToSourceTime(m, &source), S_OK);
    EXPECT_EQ(source, 6000000);
    LONGLONG mix = 0;
    ASSERT_EQ(map.SourceToMixTime(6000000, &mix), S_OK);
    EXPECT_EQ(mix, 5000000);
    ASSERT_EQ(map.MixToSourceTime(mix, &source), S_OK);
    EXPECT_EQ(source, 6000000);

    // And backward before the first segment.
    ASSERT_EQ(map.SourceTimeToMusicTime(-1000000, &m), S_OK);
    EXPECT_EQ(m.GetMeasures(), -0.5);
    ASSERT_EQ(map.MusicTimeToSourceTime(m, &source), S_OK);
    EXPECT_EQ(source, -1000000);
}

TEST(BeatTimeMap, TimeInAHoleFails)
{
    CBeatTimeMap map = SourceHoleMap();
    // 9.0 and 77 are marker values that show whether a failed call wrote to its output.
    CMusicTime m(9.0);
    LONGLONG mix = 77;
    EXPECT_EQ(map.SourceTimeToMusicTime(2500000, &m), E_FAIL);
    EXPECT_EQ(map.SourceToMixTime(2500000, &mix), E_FAIL);
    EXPECT_EQ(m.GetMeasures(), 9.0) << "outputs untouched on failure";
    EXPECT_EQ(mix, 77);
    EXPECT_FALSE(map.FindSegmentBySourceTime(2500000, nullptr));

    // The hole is now on the music axis, from measure 1 to 2, while mix time runs on without a
    // gap.
    CBeatTimeMap musicHole = MapOf({Seg(0, 1, 0, 2000000, 0, 0, 2, 2), Seg(2, 3, 2000000, 4000000, 0, 0, 2, 2)});
    EXPECT_EQ(musicHole.MusicTimeToMixTime(CMusicTime(1.5), &mix), E_FAIL);
    EXPECT_EQ(musicHole.MusicTimeToSourceTime(CMusicTime(1.5), &mix), E_FAIL);
    double bpm = 0;
    EXPECT_EQ(musicHole.GetTempoAt(CMusicTime(1.5), &bpm), E_FAIL);

    CBeatTimeMap mixHole = MapOf({Seg(0, 1, 0, 2000000, 0, 0, 2, 2), Seg(1, 2, 3000000, 5000000, 0, 0, 2, 2)});
    EXPECT_EQ(mixHole.MixTimeToMusicTime(2500000, &m), E_FAIL);
    EXPECT_EQ(mixHole.MixToSourceTime(2500000, &mix), E_FAIL);
    EXPECT_EQ(mixHole.MixTimeToOffsetMusicTime(2500000, &m), E_FAIL);
}

TEST(BeatTimeMap, FirstCoveringSegmentWins)
{
    CBeatTimeMap map = SourceHoleMap();
    // Mix 2 s is the end of the first segment and the start of the second.
    LONGLONG source = 0;
    // The first segment gives source 2 s for this shared edge; the second would give 3 s.
    ASSERT_EQ(map.MixToSourceTime(2000000, &source), S_OK);
    EXPECT_EQ(source, 2000000);
    BEATMAP_SEGMENT s;
    ASSERT_TRUE(map.FindSegmentByMixTime(2000000, &s));
    EXPECT_EQ(s.sourceStart, 0);
    ASSERT_TRUE(map.FindSegmentByMusicTime(CMusicTime(1.0), &s));
    EXPECT_EQ(s.sourceStart, 0);
    ASSERT_TRUE(map.FindSegmentBySourceTime(3000000, &s));
    EXPECT_EQ(s.sourceStart, 3000000);
    EXPECT_FALSE(map.FindSegmentByMixTime(-1, &s)) << "find does not extrapolate";
}

TEST(BeatTimeMap, TempoBeforeAndAfterTheMap)
{
    CBeatTimeMap map = MapOf({Seg(0, 1, 0, 2000000, 0, 0, 1, 3), Seg(1, 2, 2000000, 3000000, 0, 0, 3, 5)});
    double bpm = 0;
    // Outside the map the tempo is held, not ramped further: 1 beat/s before it gives 60 and 5
    // beats/s after it gives 300.
    ASSERT_EQ(map.GetTempoAt(CMusicTime(-1.0), &bpm), S_OK);
    EXPECT_EQ(bpm, 60.0);
    ASSERT_EQ(map.GetTempoAt(CMusicTime(5.0), &bpm), S_OK);
    EXPECT_EQ(bpm, 300.0);
    ASSERT_EQ(map.GetTempoAt(CMusicTime(1.0), &bpm), S_OK);
    EXPECT_EQ(bpm, 180.0);
}

TEST(BeatTimeMap, MusicToSourceAfterZeroLengthLastSegment)
{
    // The last segment has no music length and thus no slope, so later music times stay at its
    // source end, 1500. Tempos and mix times are all 0, which shows that this conversion needs
    // only the music and source ranges.
    CBeatTimeMap map = MapOf({Seg(0, 1, 0, 0, 0, 1000, 0, 0), Seg(1, 1, 0, 0, 1000, 1500, 0, 0)});
    LONGLONG source = 0;
    ASSERT_EQ(map.MusicTimeToSourceTime(CMusicTime(3.0), &source), S_OK);
    EXPECT_EQ(source, 1500);
    ASSERT_EQ(map.MusicTimeToSourceTime(CMusicTime(0.25), &source), S_OK);
    EXPECT_EQ(source, 250);
}

TEST(BeatTimeMap, OffsetConversions)
{
    // The offsets shift the music ranges to 0.25..1.25 and 0.5..1.5, so they overlap.
    std::vector<BEATMAP_SEGMENT> segments = {Seg(0, 1, 0, 2000000, 0, 0, 2, 2), Seg(1, 2, 2000000, 4000000, 0, 0, 2, 2)};
    segments[0].offset.SetMeasures(0.25);
    segments[1].offset.SetMeasures(-0.5);
    CBeatTimeMap map = MapOf(segments);
    CMusicTime m;
    ASSERT_EQ(map.MixTimeToOffsetMusicTime(1000000, &m), S_OK);
    EXPECT_EQ(m.GetMeasures(), 0.75);
    ASSERT_EQ(map.MixTimeToOffsetMusicTime(3000000, &m), S_OK);
    EXPECT_EQ(m.GetMeasures(), 1.0);
    LONGLONG mix = 0;
    // 0.75 lies in both shifted ranges and the first one wins: 0.75 - 0.25 = 0.5 measure, or 1 s.
    // The second segment would give 2.5 s.
    ASSERT_EQ(map.OffsetMusicTimeToMixTime(CMusicTime(0.75), &mix), S_OK);
    EXPECT_EQ(mix, 1000000);
    ASSERT_EQ(map.OffsetMusicTimeToMixTime(CMusicTime(0.0), &mix), S_OK) << "below the first offset range";
    EXPECT_EQ(mix, -500000);
    // The last segment is extended: 2.0 + 0.5 = 2.5 measures, half a measure past its end at 4 s,
    // which adds 1 s.
    ASSERT_EQ(map.OffsetMusicTimeToMixTime(CMusicTime(2.0), &mix), S_OK) << "above the last offset range";
    EXPECT_EQ(mix, 5000000);
    BEATMAP_SEGMENT s;
    ASSERT_TRUE(map.FindSegmentByOffsetMusicTime(CMusicTime(1.4), &s));
    EXPECT_EQ(s.mixStart, 2000000);
}

TEST(BeatTimeMap, EmptyMapFailsEverything)
{
    CBeatTimeMap map;
    EXPECT_EQ(map.GetDefaultTempo(), 120.0);
    CMusicTime m;
    LONGLONG t = 5;
    double bpm = 0;
    EXPECT_EQ(map.SourceTimeToMusicTime(0, &m), E_FAIL);
    EXPECT_EQ(map.SourceToMixTime(0, &t), E_FAIL);
    EXPECT_EQ(map.MixToSourceTime(0, &t), E_FAIL);
    EXPECT_EQ(map.MixTimeToMusicTime(0, &m), E_FAIL);
    EXPECT_EQ(map.MixTimeToOffsetMusicTime(0, &m), E_FAIL);
    EXPECT_EQ(map.MusicTimeToSourceTime(m, &t), E_FAIL);
    EXPECT_EQ(map.MusicTimeToMixTime(m, &t), E_FAIL);
    EXPECT_EQ(map.OffsetMusicTimeToMixTime(m, &t), E_FAIL);
    EXPECT_EQ(map.GetTempoAt(m, &bpm), E_FAIL);
    EXPECT_EQ(map.GetFirstMusicTime(&m), E_FAIL);
    EXPECT_EQ(map.GetLastMusicTime(&m), E_FAIL);
    EXPECT_EQ(t, 5);
    // Unlike the conversions above, the two mix bound getters write 0 to their output when they
    // fail.
    EXPECT_EQ(map.GetMixStart(&t), E_FAIL);
    EXPECT_EQ(t, 0);
    t = 5;
    EXPECT_EQ(map.GetMixEnd(&t), E_FAIL);
    EXPECT_EQ(t, 0);
    std::vector<LONGLONG> sources;
    std::vector<LONGLONG> mixes;
    EXPECT_EQ(map.GetGridTimes(kSnapUnitBeat, sources, mixes), E_FAIL);
    EXPECT_FALSE(map.FindSegmentByMusicTime(m, nullptr));
    // A null output is reported ahead of the empty map, hence E_INVALIDARG and not E_FAIL.
    EXPECT_EQ(map.MixToSourceTime(0, nullptr), E_INVALIDARG);
}

TEST(BeatTimeMap, BoundsFollowTheSourceRange)
{
    CBeatTimeMap map = SourceHoleMap(); // source range 1..4 s
    LONGLONG t = 0;
    ASSERT_EQ(map.GetMixStart(&t), S_OK);
    EXPECT_EQ(t, 1000000);
    // Source 4 s is 1 s into the second segment, which starts at mix 2 s, so the end is 3 s.
    ASSERT_EQ(map.GetMixEnd(&t), S_OK);
    EXPECT_EQ(t, 3000000);
    EXPECT_EQ(map.GetSourceLength(), 3000000);

    // A bound in a hole keeps its previous mix time.
    map.SetSourceStart(2500000);
    map.SetSourceEnd(5000000);
    // The new start lies in the hole and keeps mix 1 s; the new end, source 5 s, moves to mix 4 s.
    map.UpdateBounds();
    ASSERT_EQ(map.GetMixStart(&t), S_OK);
    EXPECT_EQ(t, 1000000);
    ASSERT_EQ(map.GetMixEnd(&t), S_OK);
    EXPECT_EQ(t, 4000000);

    CMusicTime m;
    // First and last music time come from the segments, not the bounds: a start at mix 1 s would
    // have given 0.5.
    ASSERT_EQ(map.GetFirstMusicTime(&m), S_OK);
    EXPECT_EQ(m.GetMeasures(), 0.0);
    ASSERT_EQ(map.GetLastMusicTime(&m), S_OK);
    EXPECT_EQ(m.GetMeasures(), 2.0);
}

TEST(BeatTimeMap, CopyFromAndIsEqual)
{
    CBeatTimeMap a = SourceHoleMap();
    a.SetDefaultTempo(90.0);
    CBeatTimeMap b;
    b.CopyFrom(a);
    EXPECT_TRUE(b.IsEqual(a));
    EXPECT_EQ(b.GetDefaultTempo(), 120.0) << "the default tempo is not copied";

    std::vector<BEATMAP_SEGMENT> segments;
    b.GetSegments(segments);
    segments[1].offset.SetMeasures(0.5);
    CBeatTimeMap c;
    c.CopyFrom(a);
    // The bounds copied from a must still match after the segments are replaced, as IsEqual
    // compares them too.
    c.SetSegments(segments);
    EXPECT_TRUE(c.IsEqual(a)) << "offsets are not compared";

    segments[1].tempoEnd = 2.5;
    c.SetSegments(segments);
    EXPECT_FALSE(c.IsEqual(a));

    CBeatTimeMap d;
    d.CopyFrom(a);
    d.SetSourceEnd(a.GetSourceEnd() + 1);
    EXPECT_FALSE(d.IsEqual(a)) << "the bounds are compared";

    CBeatTimeMap e;
    // Refills the vector, which still holds the offset and tempo changed above.
    d.GetSegments(segments);
    segments.pop_back();
    e.SetSegments(segments);
    EXPECT_FALSE(e.IsEqual(a));
}

TEST(BeatTimeMap, MovedFromMapIsEmpty)
{
    CBeatTimeMap a = SourceHoleMap();
    CBeatTimeMap b(std::move(a));
    EXPECT_EQ(b.GetSegmentCount(), 2u);
    EXPECT_EQ(a.GetSegmentCount(), 0u); // NOLINT(bugprone-use-after-move)
    LONGLONG t = 0;
    EXPECT_EQ(a.MixToSourceTime(0, &t), E_FAIL); // NOLINT(bugprone-use-after-move)
    CBeatTimeMap c;
    c = std::move(b);
    EXPECT_EQ(c.GetSegmentCount(), 2u);
    ASSERT_EQ(c.MixToSourceTime(1000000, &t), S_OK);
    EXPECT_EQ(t, 1000000);
}

} // namespace
