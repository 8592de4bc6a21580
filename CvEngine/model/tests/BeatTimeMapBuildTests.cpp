/*
 * Pins down how a beat map's segment list is built, joined, extended, split and copied, mostly by
 * comparing the whole list with a literal table. Positions are in measures of four beats, times in
 * microseconds and segment tempi in beats per second, so a measure at tempo 2 lasts 2000000;
 * AddSegment and the default tempo take beats per minute instead. A test makes a small map,
 * applies one operation and passes the result to ExpectSegments. Doubles are compared exactly
 * there, so even a change in the order of rounding can fail a test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "BeatMapTestMaps.h"
#include "CBeatTimeMap.h"

namespace {

using beatmaptest::MapOf;
using beatmaptest::Seg;

// The fields that make up a segment, for table comparisons (offset included).
struct Expected {
    double start;
    double end;
    LONGLONG mixStart;
    LONGLONG mixEnd;
    LONGLONG sourceStart;
    LONGLONG sourceEnd;
    double tempoStart;
    double tempoEnd;
    // A table that leaves this out still asserts an offset of 0; the tests of SplitAtTimes are the
    // ones that fill it in.
    double offset = 0.0;
};

void ExpectSegments(const CBeatTimeMap& map, const std::vector<Expected>& expected)
{
    const auto& segments = map.Segments();
    // A wrong size ends this helper before the loop can index past the shorter list, but the
    // calling test goes on.
    ASSERT_EQ(segments.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const BEATMAP_SEGMENT& s = segments[i];
        const Expected& e = expected[i];
        EXPECT_EQ(s.start.GetMeasures(), e.start) << "segment " << i;
        EXPECT_EQ(s.end.GetMeasures(), e.end) << "segment " << i;
        EXPECT_EQ(s.mixStart, e.mixStart) << "segment " << i;
        EXPECT_EQ(s.mixEnd, e.mixEnd) << "segment " << i;
        EXPECT_EQ(s.sourceStart, e.sourceStart) << "segment " << i;
        EXPECT_EQ(s.sourceEnd, e.sourceEnd) << "segment " << i;
        EXPECT_EQ(s.tempoStart, e.tempoStart) << "segment " << i;
        EXPECT_EQ(s.tempoEnd, e.tempoEnd) << "segment " << i;
        EXPECT_EQ(s.offset.GetMeasures(), e.offset) << "segment " << i;
    }
}

// Three one-measure segments over source 0..6 s (no mix axis).
CBeatTimeMap ThreeMeasures()
{
    std::vector<LONGLONG> grid = {0, 2000000, 4000000, 6000000};
    CBeatTimeMap map;
    // After the grid come the source start, the source end, the period of one measure and an
    // offset added to the grid times. The range equals the grid here, so no edge segments are
    // made.
    map.BuildFromBeatList(grid, 0, 6000000, 2000000, 0);
    return map;
}

// ---- BuildFromBeatList ----

TEST(BeatTimeMapBuild, ZeroPeriodWithoutPairsUsesDefaultTempo)
{
    for (std::vector<LONGLONG> grid : {std::vector<LONGLONG>{}, std::vector<LONGLONG>{5000000}}) {
        CBeatTimeMap map;
        map.BuildFromBeatList(grid, 1000000, 9000000, 0, 0);
        // Fewer than two grid times make no pair, so one segment covers the whole range. The
        // default tempo of 120 gives a measure of 2000000, and the range of 8000000 therefore
        // holds 4 measures.
        ExpectSegments(map, {{0, 4, 0, 0, 1000000, 9000000, 0, 0}});
        EXPECT_EQ(map.GetSourceStart(), 1000000);
        EXPECT_EQ(map.GetSourceEnd(), 9000000);
    }
    CBeatTimeMap slow;
    slow.SetDefaultTempo(60.0);
    std::vector<LONGLONG> none;
    slow.BuildFromBeatList(none, 0, 8000000, -5, 0);
    // A negative period falls back to the default tempo just as 0 does: at 60 a measure lasts
    // 4000000, so the range holds 2.
    ExpectSegments(slow, {{0, 2, 0, 0, 0, 8000000, 0, 0}});
}

TEST(BeatTimeMapBuild, PairRoundingToZeroIsSkippedButCountingGoesOn)
{
    std::vector<LONGLONG> grid = {4500000, 0, 2500000, 2000000};
    CBeatTimeMap map;
    map.BuildFromBeatList(grid, 0, 4500000, 2000000, 0);
    EXPECT_EQ(grid, (std::vector<LONGLONG>{0, 2000000, 2500000, 4500000})) << "sorted in place";
    // The pair 2000000 to 2500000 is a quarter of the period and rounds to 0 measures, so it gets
    // no segment; the next pair carries on at measure 1, where the first one ended.
    ExpectSegments(map, {{0, 1, 0, 0, 0, 2000000, 0, 0}, {1, 2, 0, 0, 2500000, 4500000, 0, 0}});
    CMusicTime m;
    EXPECT_EQ(map.SourceTimeToMusicTime(2200000, &m), E_FAIL) << "the skipped pair leaves a hole";
}

TEST(BeatTimeMapBuild, EdgeSegmentsReachTheRangeEnds)
{
    std::vector<LONGLONG> grid = {1000000, 3000000, 5000000, 9000000};
    CBeatTimeMap map;
    map.BuildFromBeatList(grid, 0, 10000000, 2000000, 0);
    // The pair 5000000 to 9000000 is two periods long and becomes one segment of 2 measures. The
    // 1000000 left over at either end is half a period, so half a measure is put before 0 and
    // after 4.
    ExpectSegments(map, {{-0.5, 0, 0, 0, 0, 1000000, 0, 0},
                         {0, 1, 0, 0, 1000000, 3000000, 0, 0},
                         {1, 2, 0, 0, 3000000, 5000000, 0, 0},
                         {2, 4, 0, 0, 5000000, 9000000, 0, 0},
                         {4, 4.5, 0, 0, 9000000, 10000000, 0, 0}});
}

TEST(BeatTimeMapBuild, OffsetAndRangeSelectPairs)
{
    std::vector<LONGLONG> grid = {0, 2000000, 4000000, 6000000, 8000000};
    CBeatTimeMap map;
    // The offset moves the grid to 1000000, 3000000, 5000000, 7000000 and 9000000. Only the pairs
    // from 3000000 to 5000000 and from 5000000 to 7000000 overlap the range; they are taken whole,
    // and measure 0 is the start of the first pair taken.
    map.BuildFromBeatList(grid, 4000000, 6000000, 2000000, 1000000);
    ExpectSegments(map, {{0, 1, 0, 0, 3000000, 5000000, 0, 0}, {1, 2, 0, 0, 5000000, 7000000, 0, 0}});
}

// ---- AppendMap ----

TEST(BeatTimeMapBuild, AppendMapCutsInsideASegment)
{
    CBeatTimeMap map = ThreeMeasures();
    std::vector<LONGLONG> grid = {1000000, 3000000, 5000000, 7000000};
    CBeatTimeMap other;
    other.BuildFromBeatList(grid, 1000000, 7000000, 2000000, 0);

    // The cut lies three quarters into the map's second measure, which therefore ends at 1.75. In
    // the other map it lies a quarter into the segment from 3000000 to 5000000, so 0.75 of that
    // remains and runs from 1.75 to 2.5; later segments are shifted to follow on.
    map.AppendMap(other, 3500000);
    ExpectSegments(map, {{0, 1, 0, 0, 0, 2000000, 0, 0},
                         {1, 1.75, 0, 0, 2000000, 3500000, 0, 0},
                         {1.75, 2.5, 0, 0, 3500000, 5000000, 0, 0},
                         {2.5, 3.5, 0, 0, 5000000, 7000000, 0, 0}});
    EXPECT_EQ(map.GetSourceEnd(), 7000000);
}

TEST(BeatTimeMapBuild, AppendMapAtASegmentBoundaryTakesEveryHoldingSegment)
{
    CBeatTimeMap map = ThreeMeasures();
    std::vector<LONGLONG> grid = {1000000, 3000000, 5000000, 7000000};
    CBeatTimeMap other;
    other.BuildFromBeatList(grid, 1000000, 7000000, 2000000, 0);

    // 3000000 is both the end of the other map's first segment and the start of its second. Both
    // count as holding the cut, so the first one leaves a piece of zero length at 1.5.
    map.AppendMap(other, 3000000);
    ExpectSegments(map, {{0, 1, 0, 0, 0, 2000000, 0, 0},
                         {1, 1.5, 0, 0, 2000000, 3000000, 0, 0},
                         {1.5, 1.5, 0, 0, 3000000, 3000000, 0, 0},
                         {1.5, 2.5, 0, 0, 3000000, 5000000, 0, 0},
                         {2.5, 3.5, 0, 0, 5000000, 7000000, 0, 0}});
}

TEST(BeatTimeMapBuild, AppendMapBridgesAGap)
{
    CBeatTimeMap map = ThreeMeasures();
    std::vector<LONGLONG> grid = {6000000, 8000000, 10000000};
    CBeatTimeMap other;
    other.BuildFromBeatList(grid, 6000000, 10000000, 2000000, 0);

    // The map ends at 6000000, so 1000000 is missing up to the cut; it is filled with half a
    // measure, 3 to 3.5. The cut lies halfway into the other map's first segment, whose second
    // half then runs from 3.5 to 4.
    map.AppendMap(other, 7000000);
    ExpectSegments(map, {{0, 1, 0, 0, 0, 2000000, 0, 0},
                         {1, 2, 0, 0, 2000000, 4000000, 0, 0},
                         {2, 3, 0, 0, 4000000, 6000000, 0, 0},
                         {3, 3.5, 0, 0, 6000000, 7000000, 0, 0},
                         {3.5, 4, 0, 0, 7000000, 8000000, 0, 0},
                         {4, 5, 0, 0, 8000000, 10000000, 0, 0}});
    EXPECT_EQ(map.GetSourceEnd(), 10000000);
}

TEST(BeatTimeMapBuild, AppendMapBeforeTheMapOrOntoAnEmptyMapCopies)
{
    std::vector<LONGLONG> grid = {6000000, 8000000, 10000000};
    CBeatTimeMap other;
    other.BuildFromBeatList(grid, 6000000, 10000000, 2000000, 0);

    CBeatTimeMap map = ThreeMeasures();
    // Nothing of the map lies before this cut, so the result is the other map alone, with its own
    // measure numbers.
    map.AppendMap(other, -1000000);
    EXPECT_TRUE(map.IsEqual(other));

    CBeatTimeMap empty;
    empty.AppendMap(other, 123);
    EXPECT_TRUE(empty.IsEqual(other));
}

TEST(BeatTimeMapBuild, AppendMapOntoItself)
{
    CBeatTimeMap map = ThreeMeasures();
    CBeatTimeMap expected = ThreeMeasures();
    const CBeatTimeMap copy = ThreeMeasures();
    expected.AppendMap(copy, 3000000);
    // Target and argument are one object here, so its segments must not be lost or changed before
    // they have been read; the expected result comes from a separate copy.
    map.AppendMap(map, 3000000);
    EXPECT_TRUE(map.IsEqual(expected));
}

// ---- AddEdgeMeasures and PlaceAtRate ----

TEST(BeatTimeMapBuild, AddEdgeMeasures)
{
    CBeatTimeMap map = ThreeMeasures();
    // The argument is the source duration of the one measure added at either end: the new measures
    // last 1500000 beside neighbours of 2000000, and both the position and the source time may go
    // below 0.
    map.AddEdgeMeasures(1500000);
    ExpectSegments(map, {{-1, 0, 0, 0, -1500000, 0, 0, 0},
                         {0, 1, 0, 0, 0, 2000000, 0, 0},
                         {1, 2, 0, 0, 2000000, 4000000, 0, 0},
                         {2, 3, 0, 0, 4000000, 6000000, 0, 0},
                         {3, 4, 0, 0, 6000000, 7500000, 0, 0}});
    CBeatTimeMap empty;
    empty.AddEdgeMeasures(1500000);
    EXPECT_EQ(empty.GetSegmentCount(), 0u);
}

TEST(BeatTimeMapBuild, PlaceAtRate)
{
    CBeatTimeMap map = ThreeMeasures();
    // Source time 1000000 is pinned to mix time 10000000. At rate 0.5 source time takes twice as
    // long on the mix axis, so source 0 lands at 10000000 - 1000000 / 0.5 = 8000000. A measure
    // then lasts 4000000, which is a tempo of 1.
    map.PlaceAtRate(10000000, 1000000, 0.5);
    ExpectSegments(map, {{0, 1, 8000000, 12000000, 0, 2000000, 1, 1},
                         {1, 2, 12000000, 16000000, 2000000, 4000000, 1, 1},
                         {2, 3, 16000000, 20000000, 4000000, 6000000, 1, 1}});
    LONGLONG t = 0;
    ASSERT_EQ(map.SourceToMixTime(1000000, &t), S_OK);
    EXPECT_EQ(t, 10000000) << "the anchor";
    ASSERT_EQ(map.GetMixStart(&t), S_OK);
    EXPECT_EQ(t, 8000000);
    ASSERT_EQ(map.GetMixEnd(&t), S_OK);
    EXPECT_EQ(t, 20000000);

    CBeatTimeMap unchanged = ThreeMeasures();
    // A rate of 0 has no finite mix span, so the call must leave the map alone.
    unchanged.PlaceAtRate(10000000, 0, 0.0);
    EXPECT_TRUE(unchanged.IsEqual(ThreeMeasures()));

    // A negative rate gives negative spans: the tempi stay as they were.
    CBeatTimeMap backward = ThreeMeasures();
    backward.PlaceAtRate(0, 0, -1.0);
    ExpectSegments(backward, {{0, 1, 0, -2000000, 0, 2000000, 0, 0},
                              {1, 2, -2000000, -4000000, 2000000, 4000000, 0, 0},
                              {2, 3, -4000000, -6000000, 4000000, 6000000, 0, 0}});
}

// ---- Tempo extension ----

CBeatTimeMap ThreeTempi()
{
    // The mix spans agree with the tempi: four beats at 1, 2 and 4 take 4000000, 2000000 and
    // 1000000.
    return MapOf({Seg(0, 1, 0, 4000000, 0, 0, 1, 1), Seg(1, 2, 4000000, 6000000, 0, 0, 2, 2),
                  Seg(2, 3, 6000000, 7000000, 0, 0, 4, 4)});
}

TEST(BeatTimeMapBuild, ExtendTempoBackward)
{
    CBeatTimeMap map = ThreeTempi();
    // 1.000009 is close enough to the start of the second segment to make that the reference. The
    // segment before it takes tempo 2 and keeps its mix end at 4000000, so its start moves from 0
    // to 2000000.
    map.ExtendTempoBackward(CMusicTime(1.000009));
    ExpectSegments(map, {{0, 1, 2000000, 4000000, 0, 0, 2, 2},
                         {1, 2, 4000000, 6000000, 0, 0, 2, 2},
                         {2, 3, 6000000, 7000000, 0, 0, 4, 4}});
}

TEST(BeatTimeMapBuild, ExtendTempoForward)
{
    CBeatTimeMap map = ThreeTempi();
    // The reference is the segment that starts near this position, not the one that ends there.
    // Its tempo 2 goes on over the last segment, whose four beats now take 2000000 instead of
    // 1000000.
    map.ExtendTempoForward(CMusicTime(0.999991));
    ExpectSegments(map, {{0, 1, 0, 4000000, 0, 0, 1, 1},
                         {1, 2, 4000000, 6000000, 0, 0, 2, 2},
                         {2, 3, 6000000, 8000000, 0, 0, 2, 2}});

    // A ramping reference: the positions continue at its end tempo, the tempi take its start.
    CBeatTimeMap ramp = MapOf({Seg(0, 1, 0, 4000000, 0, 0, 1, 1), Seg(1, 2, 4000000, 5600000, 0, 0, 2, 3),
                               Seg(2, 3, 0, 0, 0, 0, 9, 9)});
    ramp.ExtendTempoForward(CMusicTime(1.0));
    // Four beats at the end tempo 3 take 1333333, so the last segment ends at 5600000 + 1333333 =
    // 6933333, although its tempo fields say 2.
    ExpectSegments(ramp, {{0, 1, 0, 4000000, 0, 0, 1, 1},
                          {1, 2, 4000000, 5600000, 0, 0, 2, 3},
                          {2, 3, 5600000, 6933333, 0, 0, 2, 2}});
}

TEST(BeatTimeMapBuild, ExtendTempoWithoutReferenceChangesNothing)
{
    CBeatTimeMap map = ThreeTempi();
    // 1.00002 is already too far from the start at 1, and 0.5 lies in the middle of a segment, so
    // neither call finds a reference.
    map.ExtendTempoBackward(CMusicTime(1.00002));
    map.ExtendTempoForward(CMusicTime(0.5));
    EXPECT_TRUE(map.IsEqual(ThreeTempi()));
}

// ---- Master map: AddSegment and Rebuild ----

TEST(BeatTimeMapBuild, RebuildMarkerThenStep)
{
    CBeatTimeMap map;
    map.SetSourceStart(11);
    map.AddSegment(CMusicTime(4.0), 1, 60.0); // added out of order
    map.AddSegment(CMusicTime(0.0), 0, 120.0);
    map.Rebuild();
    // The first point lies at 0, which leaves a lead-in of zero length. The point at 4 was added
    // with 1, a step, so tempo 2 holds up to it and the 16 beats take 8000000. The last point gets
    // one closing measure, four beats at tempo 1.
    ExpectSegments(map, {{0, 0, 0, 0, 0, 0, 2, 2},
                         {0, 4, 0, 8000000, 0, 0, 2, 2},
                         {4, 5, 8000000, 12000000, 0, 0, 1, 1}});
    EXPECT_EQ(map.GetSourceStart(), 11) << "the bounds are not touched";
}

TEST(BeatTimeMapBuild, RebuildRampsToAFollowingMarker)
{
    CBeatTimeMap map;
    // Both points are added with 0, and the later one first. Rebuild sorts them and ramps towards
    // the second instead of stepping; a ramp lasts its beats divided by the mean tempo, here 6 /
    // 2.5.
    map.AddSegment(CMusicTime(2.0), 0, 180.0);
    map.AddSegment(CMusicTime(0.5), 0, 120.0);
    map.Rebuild();
    // Lead-in 0..0.5 at 2 beats/s = 1 s; 0.5..2 (6 beats) ramping 2 -> 3 = 2.4 s; last measure at 3.
    ExpectSegments(map, {{0, 0.5, 0, 1000000, 0, 0, 2, 2},
                         {0.5, 2, 1000000, 3400000, 0, 0, 2, 3},
                         {2, 3, 3400000, 4733333, 0, 0, 3, 3}});
}

TEST(BeatTimeMapBuild, RebuildKeepsEqualStartsInOrder)
{
    CBeatTimeMap map;
    // Two points share one position, so only the order of adding can decide which comes first: the
    // sort must be stable. Segment 0 is the lead-in, hence the checks at 1 and 2.
    map.AddSegment(CMusicTime(1.0), 0, 60.0);
    map.AddSegment(CMusicTime(1.0), 0, 120.0);
    map.Rebuild();
    ASSERT_EQ(map.GetSegmentCount(), 3u);
    EXPECT_EQ(map.Segments()[1].tempoStart, 1.0);
    EXPECT_EQ(map.Segments()[2].tempoStart, 2.0);
}

TEST(BeatTimeMapBuild, RebuildWithoutPointsUsesDefaultTempo)
{
    CBeatTimeMap map;
    map.Rebuild();
    ExpectSegments(map, {{0, 1, 0, 2000000, 0, 0, 2, 2}});
    CBeatTimeMap slow;
    slow.SetDefaultTempo(90.0);
    slow.Rebuild();
    // 90 per minute is 1.5 beats per second, and four beats take 2666666.67 microseconds; the
    // fraction is dropped, not rounded.
    ExpectSegments(slow, {{0, 1, 0, 2666666, 0, 0, 1.5, 1.5}});
}

// ---- SplitAtTimes ----

TEST(BeatTimeMapBuild, SplitAtAMixStartOnlySetsOffsets)
{
    CBeatTimeMap map = MapOf({Seg(0.3, 1, 0, 1400000, 0, 0, 2, 2), Seg(1, 2, 1400000, 3400000, 0, 0, 2, 2)});
    map.SplitAtTimes({0});
    // A split at a segment's start cuts nothing. The offset, added to the position of the split,
    // gives the nearest whole measure: 0.3 - 0.3 = 0. The segment that follows takes over the same
    // offset.
    ExpectSegments(map, {{0.3, 1, 0, 1400000, 0, 0, 2, 2, -0.3}, {1, 2, 1400000, 3400000, 0, 0, 2, 2, -0.3}});

    CBeatTimeMap holes = MapOf({Seg(0, 1, 0, 2000000, 0, 0, 2, 2), Seg(1.4, 2, 3000000, 4200000, 0, 0, 2, 2),
                                Seg(2, 3, 4200000, 6200000, 0, 0, 2, 2)});
    holes.SplitAtTimes({3000000});
    // 1.0 - 1.4 is spelled out because in doubles it is not the same value as -0.4, and the
    // comparison is exact. The segment before the split keeps offset 0.
    ExpectSegments(holes, {{0, 1, 0, 2000000, 0, 0, 2, 2, 0},
                           {1.4, 2, 3000000, 4200000, 0, 0, 2, 2, 1.0 - 1.4},
                           {2, 3, 4200000, 6200000, 0, 0, 2, 2, 1.0 - 1.4}});
}

TEST(BeatTimeMapBuild, SplitPastTheMapExtendsItAtTheLastTempo)
{
    CBeatTimeMap map = MapOf({Seg(0, 1, 0, 2000000, 0, 0, 2, 2)});
    map.SplitAtTimes({3000000, 5000000});
    // A measure lasts 2000000 at tempo 2. The last segment is stretched to the first time, measure
    // 1.5, a new one runs on to 5000000, and one closing measure follows the last time. Halves
    // round up, so 1.5 gets offset 0.5 and counts as 2.
    ExpectSegments(map, {{0, 1.5, 0, 3000000, 0, 0, 2, 2, 0},
                         {1.5, 2.5, 3000000, 5000000, 0, 0, 2, 2, 0.5},
                         {2.5, 3.5, 5000000, 7000000, 0, 0, 2, 2, 0.5}});
}

TEST(BeatTimeMapBuild, SplitInsideSegmentsCutsEachOnce)
{
    CBeatTimeMap map = MapOf({Seg(0, 1, 0, 2000000, 0, 0, 2, 2), Seg(1, 2, 2000000, 4000000, 0, 0, 2, 2)});
    // Just the pieces that begin at a split get an offset here, 0.5 to bring 0.5 and 1.5 up to
    // whole measures; the pieces to their left stay at 0.
    map.SplitAtTimes({1000000, 1500000, 3000000});
    // 1.5 s lies inside the piece cut off at 1 s: passed over.
    ExpectSegments(map, {{0, 0.5, 0, 1000000, 0, 0, 2, 2, 0},
                         {0.5, 1, 1000000, 2000000, 0, 0, 2, 2, 0.5},
                         {1, 1.5, 2000000, 3000000, 0, 0, 2, 2, 0},
                         {1.5, 2, 3000000, 4000000, 0, 0, 2, 2, 0.5}});
}

TEST(BeatTimeMapBuild, SplitARampKeepsTheTempoContinuous)
{
    CBeatTimeMap map = MapOf({Seg(0, 1, 0, 2000000, 0, 0, 1, 3)});
    CBeatTimeMap original = map;
    map.SplitAtTimes({1000000});
    // Halfway through the span the tempo has risen from 1 to 2. The mean of 1.5 over one second
    // gives 1.5 beats, or 0.375 measures, which is nearest to measure 0, so the offset is -0.375.
    ExpectSegments(map, {{0, 0.375, 0, 1000000, 0, 0, 1, 2, 0}, {0.375, 1, 1000000, 2000000, 0, 0, 2, 3, -0.375}});
    // The times reach 500000 beyond either end, so the conversion outside the map must agree too.
    // It also has to ignore the offset, which the unsplit map does not have.
    for (LONGLONG t = -500000; t <= 2500000; t += 250000) {
        CMusicTime a;
        CMusicTime b;
        ASSERT_EQ(map.MixTimeToMusicTime(t, &a), S_OK);
        ASSERT_EQ(original.MixTimeToMusicTime(t, &b), S_OK);
        EXPECT_NEAR(a.GetMeasures(), b.GetMeasures(), 1e-12) << t;
    }
}

TEST(BeatTimeMapBuild, SplitWithoutTimesChangesNothing)
{
    CBeatTimeMap map = ThreeTempi();
    map.SplitAtTimes({});
    EXPECT_TRUE(map.IsEqual(ThreeTempi()));
}

// ---- GetGridTimes ----

TEST(BeatTimeMapBuild, GridTimesListAPointOnASegmentEndOnce)
{
    CBeatTimeMap map = MapOf({Seg(0, 1, 0, 2000000, 0, 2000000, 2, 2), Seg(1, 2, 2000000, 4000000, 3000000, 5000000, 2, 2)});
    std::vector<LONGLONG> sources = {-7};
    std::vector<LONGLONG> mixes = {-8};
    ASSERT_EQ(map.GetGridTimes(kSnapUnitBeat, sources, mixes), S_OK);
    // A beat is 500000 here. Measure 1 ends the first segment at source 2000000 and begins the
    // second at 3000000; it is listed once, with the first segment's time. New times go after what
    // the lists already held.
    EXPECT_EQ(sources, (std::vector<LONGLONG>{-7, 0, 500000, 1000000, 1500000, 2000000, 3500000, 4000000, 4500000, 5000000}));
    EXPECT_EQ(mixes, (std::vector<LONGLONG>{-8, 0, 500000, 1000000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000}));

    sources.clear();
    mixes.clear();
    ASSERT_EQ(map.GetGridTimes(kSnapUnit2Measures, sources, mixes), S_OK);
    EXPECT_EQ(sources, (std::vector<LONGLONG>{0, 5000000}));
    EXPECT_EQ(mixes, (std::vector<LONGLONG>{0, 4000000}));
    EXPECT_EQ(map.GetGridTimes(3, sources, mixes), E_INVALIDARG);
}

TEST(BeatTimeMapBuild, GridStartsAtTheFirstPointInsideTheMap)
{
    // -0.375 rounds to the half measure -0.5, which lies before the map: the grid starts at 0.
    CBeatTimeMap map = MapOf({Seg(-0.375, 0.625, 0, 2000000, 0, 2000000, 2, 2)});
    std::vector<LONGLONG> sources;
    std::vector<LONGLONG> mixes;
    ASSERT_EQ(map.GetGridTimes(kSnapUnitHalf, sources, mixes), S_OK);
    // Measure 0 lies 0.375 measures after the start, at 0.375 * 2000000 = 750000, and measure 0.5
    // at 1750000. The next half measure, 1, is past the end at 0.625.
    EXPECT_EQ(sources, (std::vector<LONGLONG>{750000, 1750000}));
    EXPECT_EQ(mixes, (std::vector<LONGLONG>{750000, 1750000}));
}

// A map stretched over an absurd span (an anchor far outside its track) has a grid too large
// to list: it is refused and nothing is appended, while a grid of exactly the limit is listed.
TEST(BeatTimeMapBuild, GridOfMoreThanTheLimitIsRefusedWithoutGrowing)
{
    struct Case {
        double measures;    // the one segment's length
        HRESULT expected;
        size_t points;      // appended to the one time already in each list
    };
    // With both ends listed, n measures have 4n + 1 beat points, so this length gives exactly the
    // limit, and 0.25 measures more gives one point too many.
    const double limitMeasures = double(CBeatTimeMap::kMaxGridPoints - 1) / 4.0; // beats: 4 per measure, both ends
    for (const Case c : {Case{limitMeasures, S_OK, CBeatTimeMap::kMaxGridPoints},
                         Case{limitMeasures + 0.25, E_OUTOFMEMORY, 0}, Case{1e12, E_OUTOFMEMORY, 0}}) {
        SCOPED_TRACE(c.measures);
        // Even 1e12 measures come to 2e18, which still fits a 64-bit integer, so the refusal is
        // tested on a valid span.
        const LONGLONG span = LONGLONG(c.measures * 2000000.0);
        CBeatTimeMap map = MapOf({Seg(0, c.measures, 0, span, 0, span, 2, 2)});
        std::vector<LONGLONG> sources = {-7};
        std::vector<LONGLONG> mixes = {-8};
        EXPECT_EQ(map.GetGridTimes(kSnapUnitBeat, sources, mixes), c.expected);
        EXPECT_EQ(sources.size(), 1 + c.points);
        EXPECT_EQ(mixes.size(), 1 + c.points);
        EXPECT_EQ(sources.front(), -7);
        EXPECT_EQ(mixes.front(), -8);
    }
}

// ---- CopyRange ----

CBeatTimeMap TwoForCopy()
{
    std::vector<BEATMAP_SEGMENT> segments = {Seg(0, 1, 0, 2000000, 5, 6, 2, 2), Seg(1, 2, 2000000, 4000000, 7, 8, 2, 3)};
    // A nonzero offset on the last segment shows whether copying and extending carry it along.
    segments[1].offset.SetMeasures(0.25);
    return MapOf(segments);
}

TEST(BeatTimeMapBuild, CopyRangeTakesOverlappingSegments)
{
    CBeatTimeMap map = TwoForCopy();
    std::vector<BEATMAP_SEGMENT> dst;
    // The window begins and ends inside a segment, yet both segments are copied whole, not trimmed
    // to it.
    map.CopyRange(1000000, 3000000, dst);
    ASSERT_EQ(dst.size(), 2u);
    EXPECT_TRUE(dst[0] == map.Segments()[0]);
    EXPECT_TRUE(dst[1] == map.Segments()[1]);
    EXPECT_EQ(dst[1].offset.GetMeasures(), 0.25);

    dst.clear();
    map.CopyRange(2000000, 3000000, dst);
    ASSERT_EQ(dst.size(), 1u) << "both window ends are strict";
    EXPECT_EQ(dst[0].mixStart, 2000000);

    dst.clear();
    // The window ends at 0, where the map begins. Touching is not overlapping, and the map is not
    // extended backwards.
    map.CopyRange(-5000000, 0, dst);
    EXPECT_TRUE(dst.empty());
}

TEST(BeatTimeMapBuild, CopyRangeAfterTheMapGivesOnlyTheExtension)
{
    CBeatTimeMap map = TwoForCopy();
    std::vector<BEATMAP_SEGMENT> dst(1);
    // The window opens 1000000 after the map's end, but the extension starts at that end, 4000000,
    // and runs to the window's end at the last end tempo, 3.
    map.CopyRange(5000000, 9000000, dst);
    ASSERT_EQ(dst.size(), 2u) << "appends after what dst held";
    const BEATMAP_SEGMENT& x = dst[1];
    EXPECT_EQ(x.start.GetMeasures(), 2.0);
    EXPECT_EQ(x.end.GetMeasures(), 5.75); // 5 s at 3 beats/s = 15 beats
    EXPECT_EQ(x.mixStart, 4000000);
    EXPECT_EQ(x.mixEnd, 9000000);
    EXPECT_EQ(x.tempoStart, 3.0);
    EXPECT_EQ(x.tempoEnd, 3.0);
    // Only the music and mix axes are continued; the extension has no source range, so both source
    // times are 0.
    EXPECT_EQ(x.sourceStart, 0);
    EXPECT_EQ(x.sourceEnd, 0);
    EXPECT_EQ(x.offset.GetMeasures(), 0.25);

    CBeatTimeMap empty;
    std::vector<BEATMAP_SEGMENT> none;
    // Without a last segment there is no tempo to go on with, so nothing is appended.
    empty.CopyRange(0, 1000000, none);
    EXPECT_TRUE(none.empty());
}

} // namespace
