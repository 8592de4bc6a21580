// The sample fade map: record fades and splits, the three crossfade placements, storage with
// free-record reuse and growth, edge placement by AddRegion, merging and source times.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "CSampleFadeMap.h"
#include "ITrackLayer.h"

namespace {

// Begins with InitSampleFadeSegment, so what is not passed has its default: ratio 1.0, no source
// time and file position -1. Both bounds belong to the record, which makes its length end - start
// + 1.
SAMPLEFADE_SEGMENT Record(LONGLONG start, LONGLONG end, LONGLONG position, LONGLONG fadeIn = 0, LONGLONG fadeOut = 0)
{
    SAMPLEFADE_SEGMENT r;
    InitSampleFadeSegment(&r);
    r.startSample = start;
    r.endSample = end;
    r.position = position;
    r.fadeIn = fadeIn;
    r.fadeOut = fadeOut;
    return r;
}

// A record at each position (sounding 500 samples either side), the index in segmentId.
void Fill(CSampleFadeMap& map, const std::vector<LONGLONG>& positions, int idBase = 0)
{
    // Ids count up from idBase in the order given, so a merge test can tell from an id which map a
    // record came from and where it stood.
    int id = idBase;
    for (LONGLONG p : positions) {
        SAMPLEFADE_SEGMENT r = Record(p - 500, p + 500, p);
        r.segmentId = id++;
        // Any value but -1 marks the record as bound to the file; without this RemoveUnbound would
        // drop it.
        r.filePosition = p;
        // A fatal failure leaves just this helper, and the calling test goes on with the records
        // added so far.
        ASSERT_TRUE(map.AppendCopy(r));
    }
}

// Lists the records in map order. The loop needs no count because GetAt returns FALSE for the
// first index past the end.
std::vector<LONGLONG> Positions(const CSampleFadeMap& map)
{
    std::vector<LONGLONG> out;
    SAMPLEFADE_SEGMENT* r = nullptr;
    for (LONG i = 0; map.GetAt(i, &r); ++i)
        out.push_back(r->position);
    return out;
}

std::vector<int> Ids(const CSampleFadeMap& map)
{
    std::vector<int> out;
    SAMPLEFADE_SEGMENT* r = nullptr;
    for (LONG i = 0; map.GetAt(i, &r); ++i)
        out.push_back(r->segmentId);
    return out;
}

TEST(SampleFadeSegment, InitAndClearDefaults)
{
    // Each value starts away from its default, so a field that Clear skipped would be seen.
    SAMPLEFADE_SEGMENT r = Record(1, 2, 3, 4, 5);
    r.ratio = 2.5;
    ClearSampleFadeSegment(&r);
    EXPECT_EQ(r.position, 0);
    EXPECT_EQ(r.fadeOut, 0);
    EXPECT_EQ(r.sourceTime, kSampleFadeNoSourceTime);
    EXPECT_EQ(r.filePosition, -1);
    EXPECT_EQ(r.ratio, 0.0);
    // Init differs from Clear in the ratio: 1.0 against 0.0. A record that was merely cleared has
    // no usable ratio yet.
    InitSampleFadeSegment(&r);
    EXPECT_EQ(r.ratio, 1.0);
    EXPECT_EQ(r.sourceTime, kSampleFadeNoSourceTime);
}

// Has both fades, though the one on the side being set is 0; the other is what limits the request.
struct FadeLimitCase {
    const char* id;
    LONGLONG start, end, fadeIn, fadeOut, asked;
    bool fadeInSide;
    LONGLONG expected;
};

class FadeLimit : public testing::TestWithParam<FadeLimitCase> {};

// The fade becomes the smaller of the length asked for and the record length less the opposite
// fade. For 0 to 99 with a fade-out of 30 that leaves 100 - 30 = 70, so 100 is cut to 70 while 50
// passes.
TEST_P(FadeLimit, StaysInsideTheRecord)
{
    const FadeLimitCase& c = GetParam();
    SAMPLEFADE_SEGMENT r = Record(c.start, c.end, c.start, c.fadeIn, c.fadeOut);
    if (c.fadeInSide) {
        SetSegmentFadeIn(&r, c.asked);
        EXPECT_EQ(r.fadeIn, c.expected);
    } else {
        SetSegmentFadeOut(&r, c.asked);
        EXPECT_EQ(r.fadeOut, c.expected);
    }
}

// With 10 samples and a fade-out of 20 the room is -10 and is stored as such, not raised to 0, so
// callers can meet negative fades. In the last case end - start + 1 does not fit in 64 bits;
// without saturation it would wrap and cut the 7.
INSTANTIATE_TEST_SUITE_P(Cases, FadeLimit, testing::Values(
    FadeLimitCase{"InLimitedByFadeOut", 0, 99, 0, 30, 100, true, 70},
    FadeLimitCase{"InFits", 0, 99, 0, 30, 50, true, 50},
    FadeLimitCase{"OutLimitedByFadeIn", 100, 199, 60, 0, 100, false, 40},
    FadeLimitCase{"OverfilledGoesNegative", 0, 9, 0, 20, 5, true, -10},
    FadeLimitCase{"ExtremeBoundsSaturate", std::numeric_limits<LONGLONG>::min(), std::numeric_limits<LONGLONG>::max(), 0, 0, 7, false, 7}),
    [](const auto& info) { return std::string(info.param.id); });

// Expected are the last sample at which the record may hand over to its successor and the first at
// which it may take over from its predecessor.
struct SplitCase {
    const char* id;
    LONGLONG start, end, position, fadeIn, fadeOut;
    LONGLONG latest, earliest;
};

class Split : public testing::TestWithParam<SplitCase> {};

// The latest split is one before the smaller of the position and end - fadeOut: with position 950
// and a fade-out of 100, min(950, 900) - 1 = 899. The earliest is one after the larger of the
// position and start + fadeIn: with position 50 and a fade-in of 100, max(50, 100) + 1 = 101.
TEST_P(Split, LatestAndEarliest)
{
    const SplitCase& c = GetParam();
    const SAMPLEFADE_SEGMENT r = Record(c.start, c.end, c.position, c.fadeIn, c.fadeOut);
    EXPECT_EQ(GetSegmentLatestSplit(r), c.latest);
    EXPECT_EQ(GetSegmentEarliestSplit(r), c.earliest);
}

INSTANTIATE_TEST_SUITE_P(Cases, Split, testing::Values(
    SplitCase{"AroundPosition", 0, 1000, 500, 100, 100, 499, 501},
    SplitCase{"FadeOutBeforePosition", 0, 1000, 950, 0, 100, 899, 951},
    SplitCase{"FadeInPastPosition", 0, 1000, 50, 100, 0, 49, 101}),
    [](const auto& info) { return std::string(info.param.id); });

enum class Placement { Pair, ToSegments, Length };

// The expectations are the four values a placement writes: the end and fade-out of the earlier
// record, the start and fade-in of the later one.
struct CrossfadeCase {
    const char* id;
    Placement placement;
    SAMPLEFADE_SEGMENT a, b;
    LONGLONG arg; // max, or the cut for Length
    LONGLONG aEnd, aFadeOut, bStart, bFadeIn;
};

class Crossfade : public testing::TestWithParam<CrossfadeCase> {};

TEST_P(Crossfade, PlacesOverlappingFades)
{
    const CrossfadeCase& c = GetParam();
    // Copies, because the placement functions change both records in place and the parameter is
    // const.
    SAMPLEFADE_SEGMENT a = c.a;
    SAMPLEFADE_SEGMENT b = c.b;
    switch (c.placement) {
    case Placement::Pair: LimitFadePair(&a, &b, LONG(c.arg)); break;
    case Placement::ToSegments: LimitFadeToSegments(&a, &b, c.arg); break;
    case Placement::Length: LimitFadeLength(c.arg, &a, &b); break;
    }
    EXPECT_EQ(a.endSample, c.aEnd);
    EXPECT_EQ(a.fadeOut, c.aFadeOut);
    EXPECT_EQ(b.startSample, c.bStart);
    EXPECT_EQ(b.fadeIn, c.bFadeIn);
    // The fade-out of a and the fade-in of b start on the same sample.
    EXPECT_EQ(b.startSample, a.endSample - a.fadeOut + 1);
    // The other two placements take their maximum as an argument; this one gets a cut instead and
    // holds the fade to the constant.
    if (c.placement == Placement::Length)
        EXPECT_LE(a.fadeOut, kSampleFadeMaxCrossfade);
}

// In PairShortGap the gap of 100 allows 98 samples: the middle 1050 + 49 gives the end 1099, and
// 1099 - 98 + 1 the start 1002. A gap of 1 gives a length of -1, so the records end up at 1000 and
// 1002 with the sample between them uncovered. In LengthCut the cut moves the end from 1499 to
// 1299, and 1299 - 1001 = 298.
INSTANTIATE_TEST_SUITE_P(Cases, Crossfade, testing::Values(
    // Centred between 1000 and 3000: 2000 + 512.
    CrossfadeCase{"PairCentred", Placement::Pair, Record(0, 5000, 1000), Record(0, 5000, 3000), 1024, 2512, 1024, 1489, 1024},
    CrossfadeCase{"PairShortGap", Placement::Pair, Record(0, 5000, 1000), Record(0, 5000, 1100), 1024, 1099, 98, 1002, 98},
    CrossfadeCase{"PairGapBelowTwo", Placement::Pair, Record(0, 5000, 1000), Record(0, 5000, 1001), 1024, 1000, -1, 1002, -1},
    // gap - 2 does not fit in 32 bits: the full maximum.
    CrossfadeCase{"PairHugeGap", Placement::Pair, Record(0, 10000000000, 0), Record(0, 20000000000, 10000000000), 1024,
                  5000000512, 1024, 4999999489, 1024},
    // s = 1001, span = 2999 - 1001 = 1998, L = 1024: 1001 + 512 + 999.
    CrossfadeCase{"ToSegmentsLimited", Placement::ToSegments, Record(0, 5000, 1000), Record(0, 5000, 3000), 1024, 2512, 1024, 1489, 1024},
    // The fades already there shrink the room: s = 1201, latest = 2899, span = 1698.
    CrossfadeCase{"ToSegmentsOwnFades", Placement::ToSegments, Record(1000, 5000, 1000, 200, 0), Record(0, 3000, 3000, 0, 100), 4096,
                  1201 + 849 + 849, 1698, 1201 + 849 + 849 - 1698 + 1, 1698},
    // t = 2999, L = 2999 - 1001 = 1998, held to 1024.
    CrossfadeCase{"LengthNoCut", Placement::Length, Record(0, 5000, 1000), Record(0, 5000, 3000), 0, 2999, 1024, 1976, 1024},
    CrossfadeCase{"LengthCut", Placement::Length, Record(0, 5000, 1000), Record(0, 5000, 1500), 200, 1299, 298, 1002, 298}),
    [](const auto& info) { return std::string(info.param.id); });

TEST(SampleFadeSegment, SourceTimeAndMidpoint)
{
    // One second at 44100 samples per second after the record whose time is wanted; source times
    // are in microseconds.
    SAMPLEFADE_SEGMENT ref = Record(0, 0, 44100);
    ref.sourceTime = 5000000;
    SAMPLEFADE_SEGMENT r = Record(0, 0, 0);
    SetSegmentSourceTime(&r, ref, 44100);
    // -44100 samples round up to -999999 us (half added before a truncating division).
    EXPECT_EQ(r.sourceTime, 4000001);
    // A reference without a source time passes that on, replacing the time r got above.
    ref.sourceTime = kSampleFadeNoSourceTime;
    SetSegmentSourceTime(&r, ref, 44100);
    EXPECT_EQ(r.sourceTime, kSampleFadeNoSourceTime);

    // Odd sums in both pairs show the rounding: 301 / 2 gives 150 and 31 / 2 gives 15.
    SAMPLEFADE_SEGMENT a = Record(0, 0, 101);
    SAMPLEFADE_SEGMENT b = Record(0, 0, 200);
    a.sourceTime = 10;
    b.sourceTime = 21;
    SAMPLEFADE_SEGMENT out = Record(0, 0, 0);
    // A marker value: it must be replaced when both records have a source time and must survive
    // when one of them has none.
    out.sourceTime = 77;
    MakeMidpointSegment(a, b, &out);
    EXPECT_EQ(out.position, 150);
    EXPECT_EQ(out.startSample, 150);
    EXPECT_EQ(out.endSample, 150);
    EXPECT_EQ(out.sourceTime, 15);
    b.sourceTime = kSampleFadeNoSourceTime;
    out.sourceTime = 77;
    MakeMidpointSegment(a, b, &out);
    EXPECT_EQ(out.sourceTime, 77);
    // Extreme positions do not overflow.
    a.position = std::numeric_limits<LONGLONG>::max();
    // Adding the two positions first would exceed 64 bits; the midpoint has to be formed without
    // that sum.
    b.position = std::numeric_limits<LONGLONG>::max() - 2;
    MakeMidpointSegment(a, b, &out);
    EXPECT_EQ(out.position, std::numeric_limits<LONGLONG>::max() - 1);
}

TEST(SampleFadeMap, StorageGrowsAndReusesFreeRecords)
{
    CSampleFadeMap map;
    // Refused requests must leave the map without any block, which the capacity of 0 confirms.
    EXPECT_FALSE(map.Reserve(0));
    EXPECT_FALSE(map.Reserve(std::numeric_limits<LONG>::max())); // beyond a 32-bit block
    EXPECT_EQ(map.GetCapacity(), 0);

    SAMPLEFADE_SEGMENT* r = nullptr;
    int index = -1;
    // An index of -1 appends.
    ASSERT_TRUE(map.InsertNew(&r, -1));
    ASSERT_TRUE(map.GetAtWithIndex(0, &r, &index));
    EXPECT_EQ(index, 0); // the lowest new index goes first
    EXPECT_EQ(map.GetCapacity(), CSampleFadeMap::kGrowStep);
    EXPECT_EQ(map.GetFreeCount(), CSampleFadeMap::kGrowStep - 1);
    EXPECT_EQ(r->filePosition, -1);

    // The record inserted above is still in front, at position 0, so the list is now 0, 10, 20, 30
    // and RemoveAt(0) frees the block index 0.
    Fill(map, {10, 20, 30});
    map.RemoveAt(0);
    map.RemoveAt(99); // outside: nothing
    EXPECT_EQ(Positions(map), (std::vector<LONGLONG>{10, 20, 30}));
    // The freed record is the next one taken, cleared.
    ASSERT_TRUE(map.InsertNew(&r, 1));
    // Two kinds of index meet here: list place 1, which decides the order, and block index 0,
    // which names the storage. Removing and inserting changes the first for later records but not
    // the second.
    ASSERT_TRUE(map.GetAtWithIndex(1, &r, &index));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(r->position, 0);
    EXPECT_FALSE(map.GetAt(-1, &r));
    EXPECT_FALSE(map.GetAt(4, &r));

    // Growth keeps the records and their order.
    for (int i = 0; i < 250; ++i)
        ASSERT_TRUE(map.InsertNew(&r, -1));
    // 1 + 3 - 1 + 1 + 250 = 254 records need three steps of 100.
    EXPECT_EQ(map.GetCapacity(), 300);
    EXPECT_EQ(Positions(map)[2], 20);
    // 300 - 254 = 46 records are free, so asking for 46 changes nothing and asking for 47 adds one
    // more step.
    EXPECT_TRUE(map.EnsureFree(46));
    EXPECT_EQ(map.GetCapacity(), 300);
    EXPECT_TRUE(map.EnsureFree(47));
    EXPECT_EQ(map.GetCapacity(), 400);
    // A request that cannot be met leaves the existing records alone.
    EXPECT_FALSE(map.Reserve(std::numeric_limits<LONG>::max()));
    EXPECT_EQ(map.GetCount(), 254);

    map.RemoveAll();
    EXPECT_EQ(map.GetCount(), 0);
    // RemoveAll returns the records to the free list but keeps the block.
    EXPECT_EQ(map.GetFreeCount(), 400);
}

// A record is free, taken or listed. TakeFree moves it from free to taken, and from there it must
// go on to ListIndex or back through ReleaseIndex; until then neither the count nor the free count
// includes it.
TEST(SampleFadeMap, TakenRecordsAreListedOnlyOnce)
{
    CSampleFadeMap map;
    SAMPLEFADE_SEGMENT* r = nullptr;
    int index = -1;
    ASSERT_TRUE(map.TakeFree(&r, &index));
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_TRUE(map.ListIndex(-1, index));
    EXPECT_FALSE(map.ListIndex(-1, index));   // already used
    EXPECT_FALSE(map.ReleaseIndex(index));    // used, not free
    EXPECT_FALSE(map.ReleaseIndex(1));        // already free
    EXPECT_FALSE(map.ReleaseIndex(100));      // outside the block
    ASSERT_TRUE(map.TakeFree(&r, &index));
    EXPECT_TRUE(map.ReleaseIndex(index));
    // With the second record released nothing is left in the taken state, so the two counts add up
    // to the capacity again.
    EXPECT_EQ(map.GetCount() + map.GetFreeCount(), map.GetCapacity());
}

TEST(SampleFadeMap, RemoveRangeAndUnbound)
{
    CSampleFadeMap map;
    Fill(map, {0, 100, 200, 300, 400});
    // Both bounds are included: the records at 100 and at 300 go as well.
    map.RemoveRange(100, 300);
    EXPECT_EQ(Positions(map), (std::vector<LONGLONG>{0, 400}));
    SAMPLEFADE_SEGMENT* r = nullptr;
    // Inserted at place 1, between 0 and 400, to keep the list ordered once its position is set to
    // 250.
    ASSERT_TRUE(map.InsertNew(&r, 1));
    r->position = 250; // no file position: no segment covered it
    ASSERT_TRUE(map.GetAt(0, &r));
    r->filePosition = 0; // the start of the file is bound
    map.RemoveUnbound();
    EXPECT_EQ(Positions(map), (std::vector<LONGLONG>{0, 400}));
}

struct MergeCase {
    const char* id;
    std::vector<LONGLONG> ours, theirs;
    std::vector<int> ids; // ours are numbered from 0, theirs from 100
};

class Merge : public testing::TestWithParam<MergeCase> {};

// The merge is ordered by position, and on a tie our record comes first: 100, 200 merged with 100,
// 200 gives the ids 0, 100, 1, 101.
TEST_P(Merge, ByPositionOursFirst)
{
    const MergeCase& c = GetParam();
    CSampleFadeMap ours;
    CSampleFadeMap theirs;
    Fill(ours, c.ours, 0);
    Fill(theirs, c.theirs, 100);
    ASSERT_TRUE(ours.MergeFrom(theirs));
    EXPECT_EQ(Ids(ours), c.ids);
    // No record of the block may get lost or be counted twice by the merge.
    EXPECT_EQ(ours.GetCount() + ours.GetFreeCount(), ours.GetCapacity());
    // Left out for an empty target, because that case takes over the other map's block and empties
    // it instead of copying.
    if (!c.ours.empty())
        EXPECT_EQ(theirs.GetCount(), LONG(c.theirs.size())); // unchanged
}

INSTANTIATE_TEST_SUITE_P(Cases, Merge, testing::Values(
    MergeCase{"Interleaved", {0, 200, 400}, {100, 300, 500}, {0, 100, 1, 101, 2, 102}},
    MergeCase{"EqualPositionsOursFirst", {100, 200}, {100, 200}, {0, 100, 1, 101}},
    MergeCase{"TheirsAllBefore", {500}, {100, 200}, {100, 101, 0}},
    MergeCase{"IntoEmpty", {}, {1, 2}, {100, 101}},
    MergeCase{"FromEmpty", {1, 2}, {}, {0, 1}}),
    [](const auto& info) { return std::string(info.param.id); });

TEST(SampleFadeMap, MergeIntoEmptyTakesOverTheBlock)
{
    CSampleFadeMap ours;
    ASSERT_TRUE(ours.Reserve(10)); // a block of its own, all free: released, not leaked
    CSampleFadeMap theirs;
    Fill(theirs, {5, 6});
    ASSERT_TRUE(ours.MergeFrom(theirs));
    EXPECT_EQ(Positions(ours), (std::vector<LONGLONG>{5, 6}));
    // The capacity is that of the other map, not the 10 reserved here, which shows that the block
    // itself changed hands.
    EXPECT_EQ(ours.GetCapacity(), CSampleFadeMap::kGrowStep);
    EXPECT_EQ(theirs.GetCount(), 0);
    EXPECT_EQ(theirs.GetCapacity(), 0);
    // The emptied map works again.
    Fill(theirs, {1});
    EXPECT_EQ(Positions(theirs), (std::vector<LONGLONG>{1}));
    // Merging a map with itself is refused.
    EXPECT_FALSE(ours.MergeFrom(ours));
}

// Each side needs more than one growth step, and the merged 300 records fit in neither block. Even
// and odd positions alternate, so the result must read 0, 1, 2 and so on up to 299.
TEST(SampleFadeMap, MergeGrowsForManyRecords)
{
    CSampleFadeMap ours;
    CSampleFadeMap theirs;
    std::vector<LONGLONG> even, odd;
    for (LONGLONG i = 0; i < 150; ++i) {
        even.push_back(2 * i);
        odd.push_back(2 * i + 1);
    }
    Fill(ours, even);
    Fill(theirs, odd);
    ASSERT_TRUE(ours.MergeFrom(theirs));
    const std::vector<LONGLONG> got = Positions(ours);
    ASSERT_EQ(got.size(), 300u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], LONGLONG(i));
}

// When ok is false, the list after the call must equal the one before it.
struct RegionCase {
    const char* id;
    std::vector<LONGLONG> positions;
    LONGLONG p;
    bool forward, isolated;
    bool ok;
    std::vector<LONGLONG> after;
};

class Region : public testing::TestWithParam<RegionCase> {};

TEST_P(Region, PlacesTheEdge)
{
    const RegionCase& c = GetParam();
    CSampleFadeMap map;
    Fill(map, c.positions);
    EXPECT_EQ(map.AddRegion(c.p, c.forward, c.isolated) != FALSE, c.ok);
    EXPECT_EQ(Positions(map), c.after);
    EXPECT_EQ(map.GetCount() + map.GetFreeCount(), map.GetCapacity());
}

// The edge is 100 samples long, after p going forward and before p going backward. Its record sits
// in the middle, 400 + 50 = 450 or 1000 - 50 = 950, but 4 samples from p when isolated: 404 or
// 1996. Records already near the edge are merged into one. An empty map refuses both directions,
// and a forward edge also needs a record after p, while a backward one can be appended.
INSTANTIATE_TEST_SUITE_P(Cases, Region, testing::Values(
    RegionCase{"EmptyForward", {}, 0, true, false, false, {}},
    RegionCase{"EmptyBackward", {}, 0, false, true, false, {}},
    RegionCase{"ForwardAllBefore", {0, 1000}, 2000, true, false, false, {0, 1000}},
    RegionCase{"BackwardAllBeforeAppends", {0, 1000}, 2000, false, true, true, {0, 1000, 1996}},
    RegionCase{"ForwardBetween", {0, 1000}, 400, true, false, true, {0, 450, 1000}},
    RegionCase{"ForwardBeforeFirst", {500, 1000}, 100, true, false, true, {150, 500, 1000}},
    RegionCase{"ForwardReusesAndRemoves", {0, 450, 500, 550, 1000}, 400, true, true, true, {0, 404, 1000}},
    RegionCase{"BackwardReusesAndRemoves", {0, 900, 1000, 2000}, 1000, false, false, true, {0, 950, 2000}}),
    [](const auto& info) { return std::string(info.param.id); });

TEST(SampleFadeMap, RegionCrossfadesWithNeighbours)
{
    CSampleFadeMap map;
    Fill(map, {0, 1000});
    ASSERT_TRUE(map.AddRegion(400, TRUE, FALSE));
    SAMPLEFADE_SEGMENT* prev = nullptr;
    SAMPLEFADE_SEGMENT* edge = nullptr;
    SAMPLEFADE_SEGMENT* next = nullptr;
    ASSERT_TRUE(map.GetAt(0, &prev));
    ASSERT_TRUE(map.GetAt(1, &edge));
    ASSERT_TRUE(map.GetAt(2, &next));
    // Edge [400, 500] at 450; the neighbours have no fades, so the joins are hard cuts
    // half-way through the room between the split points.
    EXPECT_EQ(edge->endSample, 750);
    EXPECT_EQ(next->startSample, 751);
    // Half-way between the split points 1 and 449, which lie just inside the positions 0 and 450:
    // 1 + 448 / 2 = 225. On the other side 750 is the middle of 501 and 999.
    EXPECT_EQ(prev->endSample, 225);
    EXPECT_EQ(edge->startSample, 226);
    EXPECT_EQ(edge->fadeIn, 0);
    EXPECT_EQ(edge->filePosition, -1); // a new edge is not bound to the file yet

    // An isolated edge is not joined to its neighbours: it keeps its own start at 400 and a
    // fade-in over its full 100 samples, where the joined edge above had its fade-in reduced to 0.
    CSampleFadeMap isolated;
    Fill(isolated, {0, 450, 500, 550, 1000});
    ASSERT_TRUE(isolated.AddRegion(400, TRUE, TRUE));
    ASSERT_TRUE(isolated.GetAt(1, &edge));
    EXPECT_EQ(edge->startSample, 400);
    EXPECT_EQ(edge->fadeIn, 100);
}

class FakeLayer : public ITrackLayer {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetMarker(int, DWORD, ITrackMarker**) override { return E_FAIL; }
    HRESULT GetRange(int, DWORD, ITrackRange**) override { return E_FAIL; }
    HRESULT SourceToMixTime(LONGLONG, LONGLONG*) override { return E_FAIL; }
    // Source time runs at double speed; nothing before the mix start.
    HRESULT MixToSourceTime(LONGLONG mix, LONGLONG* source) override
    {
        if (mix < 0)
            return E_FAIL;
        *source = mix * 2;
        return S_OK;
    }
    HRESULT MixTimeToFilePosition(LONGLONG, LONGLONG*) override { return E_FAIL; }
    HRESULT Clone(ITrackLayer**) override { return E_FAIL; }
};

TEST(SampleFadeMap, ResolveSourceTimes)
{
    CSampleFadeMap map;
    // One record before the mix start, one at one second and one at two seconds for a rate of
    // 44100.
    Fill(map, {-44100, 44100, 88200});
    SAMPLEFADE_SEGMENT* r = nullptr;
    ASSERT_TRUE(map.GetAt(2, &r));
    // Gives the last record a known time, which must not be recomputed.
    r->sourceTime = 5;
    FakeLayer layer;
    EXPECT_EQ(map.ResolveSourceTimes(nullptr, 44100), E_INVALIDARG);
    EXPECT_EQ(map.ResolveSourceTimes(&layer, 44100), S_OK);
    std::vector<LONGLONG> times;
    for (LONG i = 0; map.GetAt(i, &r); ++i)
        times.push_back(r->sourceTime);
    // The record before the mix start ends up at 0 without failing the call. 44100 samples are
    // 1000000 microseconds, doubled by the layer to 2000000. The preset 5 stays.
    EXPECT_EQ(times, (std::vector<LONGLONG>{0, 2000000, 5}));
}

} // namespace
