// Track layers, the layer container and the layer map: splitting and merging on the mix time
// line, deletion ranges, mix-time edits through a layer's beat map (and their refusal when a
// time cannot be converted), and the TKLY and archive forms.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackLayerContainer.h"
#include "CTrackLayerMap.h"
#include "TimeBounds.h"
#include "TrackObjTestUtil.h"

namespace {

using namespace trackobjtest;

// Both ends are inclusive: an item [0, 4] followed by [5, 8] leaves no time uncovered and shares
// none. The comparison and the stream output below let GoogleTest compare whole vectors of items
// and print them when they differ.
struct Item {
    LONGLONG start;
    LONGLONG end;
    int layer;
    bool operator==(const Item& o) const { return start == o.start && end == o.end && layer == o.layer; }
};

std::ostream& operator<<(std::ostream& os, const Item& i)
{
    return os << "[" << i.start << ", " << i.end << "] L" << i.layer;
}

// Copies the values out of the map, so the result stays as it was when the map is changed or
// rebuilt afterwards. The order is the map's own, which lets the tests check the order as well as
// the contents.
std::vector<Item> Items(const CTrackLayerMap& map)
{
    std::vector<Item> out;
    for (unsigned k = 0; k < map.GetCount(); ++k) {
        CTrackLayerMapItem* item = nullptr;
        map.GetItem(k, &item);
        out.push_back({item->mixStart, item->mixEnd, item->layer});
    }
    return out;
}

// A map over the source range [sourceStart, sourceEnd] at 120 BPM (one measure = 2 s),
// played at mixStart at the original speed.
CBeatTimeMap MapAt(LONGLONG sourceStart, LONGLONG sourceEnd, LONGLONG mixStart)
{
    CBeatTimeMap map;
    std::vector<LONGLONG> none;
    // The beat list is empty, so the measure length of 2000000 passed here gives the grid. Times
    // are in microseconds.
    map.BuildFromBeatList(none, sourceStart, sourceEnd, 2000000, 0);
    // At rate 1.0 a source time s plays at s - sourceStart + mixStart. MapAt(0, 4000000, 20000000)
    // therefore ends at mix time 24000000.
    map.PlaceAtRate(mixStart, sourceStart, 1.0);
    return map;
}

// A map whose mix axis has a hole between 1 s and 2 s.
CBeatTimeMap MapWithHole()
{
    BEATMAP_SEGMENT a;
    InitBeatTimeSegment(&a);
    a.end.SetMeasures(0.5);
    a.mixEnd = 1000000;
    a.sourceEnd = 1000000;
    a.tempoStart = a.tempoEnd = 2.0;
    // The copy takes over the tempo; the lines below overwrite the positions. Musical time runs on
    // without a break at 0.5 measures, while mix and source time both jump from 1000000 to
    // 2000000. Inside the two segments mix and source times are equal.
    BEATMAP_SEGMENT b = a;
    b.start.SetMeasures(0.5);
    b.end.SetMeasures(1.0);
    b.mixStart = b.sourceStart = 2000000;
    b.mixEnd = b.sourceEnd = 3000000;
    CBeatTimeMap map;
    map.SetSourceStart(0);
    map.SetSourceEnd(3000000);
    map.SetSegments({a, b});
    return map;
}

CTrackLayer* LayerAt(CTrackLayerContainer& layers, unsigned index)
{
    CTrackLayer* layer = nullptr;
    // An ASSERT cannot be used in a function that returns a value, so a bad index is reported here
    // and the caller gets null. The callers do not release the pointer they receive.
    EXPECT_TRUE(layers.GetLayer(index, &layer));
    return layer;
}

// ---- Layer map ----

TEST(LayerMapBuild, LayerZeroCoversTheOthers)
{
    CTrackInfo* track = new CTrackInfo;
    CTrackLayerContainer& layers = track->GetLayers();
    // A new container already holds one layer, so this makes two.
    ASSERT_EQ(layers.AddLayer(nullptr), S_OK);
    for (unsigned i = 0; i < 2; ++i)
        LayerAt(layers, i)->GetBeatMap() = MapAt(0, 20000000, 0);
    // The marker adds no item to the map; the segments alone decide which layer is heard when.
    Fill(LayerAt(layers, 1)->GetObjects(), {Seg(0, 10000000), Mark(5000, MARKER_KIND_INTRO)});
    Fill(LayerAt(layers, 0)->GetObjects(), {Seg(4000000, 6000000, 0, -1, SEGMENT_KIND_OVERLAY)});
    // The map's conversions are exact here: the items are the segments' own times.
    LONGLONG probe = 0;
    ASSERT_EQ(LayerAt(layers, 0)->SourceToMixTime(6000000, &probe), S_OK);
    ASSERT_EQ(probe, 6000000);

    CTrackLayerMap map;
    ASSERT_EQ(map.Build(track), S_OK);
    // Layer 1 covers 0 to 10000000 and layer 0 takes 4000000 to 6000000 out of it. As ends are
    // inclusive, the left rest stops at 3999999 and the right rest starts at 6000001.
    EXPECT_EQ(Items(map), (std::vector<Item>{{0, 3999999, 1}, {4000000, 6000000, 0}, {6000001, 10000000, 1}}));
    int layer = -1;
    EXPECT_EQ(map.GetLayerAt(4000000, &layer), S_OK);
    EXPECT_EQ(layer, 0);
    EXPECT_EQ(map.GetLayerAt(10000000, &layer), S_OK);
    EXPECT_EQ(layer, 1);
    // The end 10000000 still belongs to the item, as checked above; one step later no layer is
    // found.
    EXPECT_EQ(map.GetLayerAt(10000001, &layer), E_FAIL);

    // A layer whose segments cannot be placed on the mix fails the build.
    LayerAt(layers, 1)->GetBeatMap() = CBeatTimeMap();
    EXPECT_EQ(map.Build(track), E_FAIL);
    // The items of the earlier successful build must be gone too, so a failed build leaves an
    // empty map and not a stale one.
    EXPECT_EQ(map.GetCount(), 0u);
    EXPECT_EQ(map.Build(nullptr), E_INVALIDARG);
    track->Release();
}

// One parameter set: the inserts are applied in the order given, and the resulting items are
// compared in map order. The name becomes part of the test name, where GoogleTest accepts letters,
// digits and underscores.
struct InsertCase {
    const char* name;
    std::vector<Item> inserts;
    std::vector<Item> expected;
};

// Instantiated tests run under the prefixed suite name Cases/LayerMapInsert, so the plain TEST
// further down can use the name LayerMapInsert without this fixture.
class LayerMapInsert : public ::testing::TestWithParam<InsertCase> {};

TEST_P(LayerMapInsert, LaterInsertsWin)
{
    CTrackLayerMap map;
    for (const Item& i : GetParam().inserts)
        map.Insert(i.start, i.end, i.layer);
    EXPECT_EQ(Items(map), GetParam().expected);
}

// In SplitsTheItemItLiesIn, [5, 8] cuts [0, 20] into [0, 4] and [9, 20]. In DeletesWhatItCovers,
// [3, 4] and [6, 7] vanish under [0, 10] while [12, 14] stays. In the last case [4, 10] first
// deletes [5, 8] of layer 2, then [5, 6] splits it into [4, 4] and [7, 10].
INSTANTIATE_TEST_SUITE_P(
    Cases, LayerMapInsert,
    ::testing::Values(InsertCase{"SplitsTheItemItLiesIn", {{0, 20, 1}, {5, 8, 0}}, {{0, 4, 1}, {5, 8, 0}, {9, 20, 1}}},
                      InsertCase{"CutsTheEndOfTheItemBefore", {{0, 10, 1}, {5, 15, 0}}, {{0, 4, 1}, {5, 15, 0}}},
                      InsertCase{"CutsTheStartOfTheItemAfter", {{5, 15, 1}, {0, 10, 0}}, {{0, 10, 0}, {11, 15, 1}}},
                      InsertCase{"DeletesWhatItCovers", {{3, 4, 1}, {6, 7, 2}, {12, 14, 2}, {0, 10, 0}},
                                 {{0, 10, 0}, {12, 14, 2}}},
                      InsertCase{"SameStart", {{0, 10, 1}, {0, 5, 0}}, {{0, 5, 0}, {6, 10, 1}}},
                      InsertCase{"Touching", {{0, 9, 1}, {10, 19, 0}, {-5, -1, 2}}, {{-5, -1, 2}, {0, 9, 1}, {10, 19, 0}}},
                      InsertCase{"InvertedItemIsIgnored", {{0, 10, 1}, {8, 5, 0}}, {{0, 10, 1}}},
                      // After a covered last item is deleted and a later split, the new item
                      // still lands between its neighbours.
                      InsertCase{"OrderAfterDeletionAndSplit",
                                 {{0, 3, 2}, {5, 8, 2}, {4, 10, 1}, {5, 6, 0}},
                                 {{0, 3, 2}, {4, 4, 1}, {5, 6, 0}, {7, 10, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayerMapInsert, AgreesWithPaintingEveryTime)
{
    // Insert random items and compare with painting them, last wins, onto a small time line.
    constexpr int kSpan = 300;
    // The generator is seeded from the loop counter, so the seed printed with a failure is enough
    // to repeat that case.
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> pos(0, kSpan - 1);
        std::uniform_int_distribution<int> len(0, 60);
        std::uniform_int_distribution<int> layerOf(0, 3);
        // -1 marks a time that no insert has reached; the inserted layers are 0 to 3, so it cannot
        // be mistaken for one of them.
        std::vector<int> painted(kSpan, -1);
        CTrackLayerMap map;
        // Gives 1 to 25 inserts. At least one is needed because items.front() is read at the end
        // of the loop.
        const int count = 1 + int(rng() % 25);
        for (int n = 0; n < count; ++n) {
            const int s = pos(rng);
            // Cut off at the last index of the painted line. A length of 0 gives an item of a
            // single time, as the end is inclusive.
            const int e = std::min(kSpan - 1, s + len(rng));
            const int layer = layerOf(rng);
            map.Insert(s, e, layer);
            for (int t = s; t <= e; ++t)
                painted[t] = layer;
        }
        const std::vector<Item> items = Items(map);
        // Checks order and overlap together. The comparison is strict because two items with
        // inclusive ends would share a time if one ended where the next starts.
        for (size_t k = 1; k < items.size(); ++k)
            ASSERT_LT(items[k - 1].end, items[k].start) << "seed " << seed;
        for (int t = 0; t < kSpan; ++t) {
            int layer = -1;
            const HRESULT hr = map.GetLayerAt(t, &layer);
            // A failed lookup is turned into -1, so gaps in the map are compared with unpainted
            // times in the same way as layers.
            ASSERT_EQ(hr == S_OK ? layer : -1, painted[t]) << "seed " << seed << " t " << t;
        }
        // The items were just shown to be in ascending order, so the first one holds the smallest
        // start.
        EXPECT_EQ(map.GetSmallestStart(), items.front().start) << "seed " << seed;
    }
}

TEST(LayerMapMerge, JoinsNeighboursOfOneLayerAcrossAGap)
{
    CTrackLayerMap map;
    map.Insert(0, 3, 1);
    map.Insert(7, 10, 1);
    // The times 4 to 6 belong to no layer, and merging gives them to layer 1: [0, 3] and [7, 10]
    // become [0, 10].
    map.MergeAdjacent();
    EXPECT_EQ(Items(map), (std::vector<Item>{{0, 10, 1}}));

    CTrackLayerMap between;
    between.Insert(0, 3, 1);
    between.Insert(4, 6, 0);
    between.Insert(7, 10, 1);
    between.MergeAdjacent();
    // The item of layer 0 lies between the two of layer 1, so they are not neighbours and all
    // three items stay.
    EXPECT_EQ(between.GetCount(), 3u);
}

TEST(LayerMapDeletion, RangesAroundTheLayersItems)
{
    CTrackLayerMap map;
    // With no items there is nothing to keep, and a single range runs from the lower to the upper
    // time bound.
    map.BuildDeletionRanges(0);
    ASSERT_EQ(map.GetDeletionRangeCount(), 1);
    LONGLONG start = 0;
    LONGLONG end = 0;
    // The end is the first out parameter and the start the second. Both are LONGLONG pointers, so
    // the compiler does not notice a swap.
    ASSERT_EQ(map.GetDeletionRange(0, &end, &start), S_OK);
    EXPECT_EQ(start, CV_TIME_LOWER_BOUND);
    EXPECT_EQ(end, CV_TIME_UPPER_BOUND);
    EXPECT_EQ(map.GetDeletionRange(1, &end, &start), E_FAIL);
    EXPECT_EQ(map.GetDeletionRange(-1, &end, &start), E_FAIL);

    map.Insert(0, 3, 1);
    map.Insert(4, 6, 1); // touching, not merged
    map.Insert(7, 9, 0);
    map.Insert(20, 30, 1);
    // Builds the ranges afresh for the given layer; the counts expected below show that a new
    // build replaces the ranges of the one before.
    const auto ranges = [&](int layer) {
        map.BuildDeletionRanges(layer);
        std::vector<std::pair<LONGLONG, LONGLONG>> out;
        for (LONG i = 0; i < map.GetDeletionRangeCount(); ++i) {
            map.GetDeletionRange(i, &end, &start);
            out.emplace_back(start, end);
        }
        return out;
    };
    using R = std::vector<std::pair<LONGLONG, LONGLONG>>;
    // The ranges are what lies before, between and after the items of layer 1. [0, 3] and [4, 6]
    // touch, so the gap between them comes out as {4, 3}, an empty range whose end is one below
    // its start. Code that walks the ranges has to expect this form. The item of layer 0 at 7 to 9
    // falls inside {7, 19}.
    EXPECT_EQ(ranges(1), (R{{CV_TIME_LOWER_BOUND, -1}, {4, 3}, {7, 19}, {31, CV_TIME_UPPER_BOUND}}));
    EXPECT_EQ(ranges(0), (R{{CV_TIME_LOWER_BOUND, 6}, {10, CV_TIME_UPPER_BOUND}}));
    EXPECT_EQ(ranges(5), (R{{CV_TIME_LOWER_BOUND, CV_TIME_UPPER_BOUND}}));
}

// ---- Layers ----

class LayerTest : public ::testing::Test {
protected:
    // The fixture holds the reference that comes with new and gives it back in the destructor. A
    // test that obtains a further reference has to release it itself.
    LayerTest() : layer(new CTrackLayer) {}
    ~LayerTest() override { layer->Release(); }
    CTrackLayer* layer;
};

TEST_F(LayerTest, SplitAtMixTimeCutsSegmentsAfterTheSourceTime)
{
    layer->GetBeatMap() = MapAt(0, 8000000, 1000000); // mix = source + 1 s
    // The arguments are start, end, file position and id.
    CSegment* overlay = NewSegment(0, 4000000, 500, 3);
    overlay->SetKind(SEGMENT_KIND_OVERLAY);
    Add(layer->GetObjects(), overlay);
    Fill(layer->GetObjects(), {Seg(5000000, 6000000, 0, 4), Mark(2000000, 0x100, 5)});
    CMusicTime after(7.5);
    ASSERT_EQ(layer->SplitAtMixTime(3000000, &after), S_OK);
    // Mix time 3000000 is source time 2000000. The first half keeps id 3 and includes the cut
    // time; the second starts one later, with file position 500 + 2000001 = 2000501 and id -1. The
    // kind is carried over to both. The later segment and the marker on the cut are unchanged.
    EXPECT_EQ(Picture(layer->GetObjects()),
              (std::vector<Obj>{Seg(0, 2000000, 500, 3, SEGMENT_KIND_OVERLAY),
                                Seg(2000001, 4000000, 2000501, -1, SEGMENT_KIND_OVERLAY), Seg(5000000, 6000000, 0, 4),
                                Mark(2000000, 0x100, 5)}));
    CSegment* second = nullptr;
    ASSERT_TRUE(layer->GetObjects().GetAt(1)->GetSegment(&second));
    // The musical time given to the split is stored in the second half, while the first half keeps
    // 0.0 in the same slot.
    EXPECT_EQ(second->GetExtension()->musicTimes[2].GetMeasures(), 7.5);
    CSegment* first = nullptr;
    layer->GetObjects().GetAt(0)->GetSegment(&first);
    EXPECT_EQ(first->GetExtension()->musicTimes[2].GetMeasures(), 0.0);
}

TEST_F(LayerTest, MixEditsFailWithoutTouchingAnythingWhenATimeCannotBeConverted)
{
    const std::vector<Obj> objects = {Seg(0, 3000000, 0, 1), Mark(500000, 0x100, 2), Mark(2500000, 0x100, 3)};
    Fill(layer->GetObjects(), objects);
    // Two ways for a conversion to fail: a default map, which converts neither time, and a map
    // with a hole, where just the time inside the hole fails.
    for (bool hole : {false, true}) {
        layer->GetBeatMap() = hole ? MapWithHole() : CBeatTimeMap();
        const LONGLONG inside = 500000;
        const LONGLONG bad = hole ? 1500000 : 600000;
        // With the hole, 500000 converts and 1500000 does not, so here the end fails and in the
        // next call the start. Both ends have to be converted before the first object is changed,
        // or one of the calls would leave a half-done edit.
        EXPECT_EQ(layer->CutAndCloseMix(inside, bad), E_FAIL) << hole;
        EXPECT_EQ(layer->CutAndCloseMix(bad, 2500000), E_FAIL) << hole;
        EXPECT_EQ(layer->SplitAtMixTime(bad, nullptr), E_FAIL) << hole;
        EXPECT_EQ(layer->RemoveMixSpan(bad, 2500000, nullptr, nullptr, TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL,
                                       TRACKOBJ_ANY_EFFECT, 0),
                  E_FAIL)
            << hole;
        LONGLONG p = 0;
        EXPECT_EQ(layer->MixTimeToFilePosition(bad, &p), E_FAIL);
        // One comparison after the whole group of calls: a change made by one of them would show
        // up here.
        EXPECT_EQ(Picture(layer->GetObjects()), objects) << hole;
    }
    // Times the map does convert work as before.
    ASSERT_EQ(layer->CutAndCloseMix(2000000, 3000000), S_OK);
    // The map with the hole is still set from the last pass, and 2000000 to 3000000 lies in its
    // second segment. The cut reaches the segment's end, so no right part remains, and the marker
    // at 2500000 goes with the span.
    EXPECT_EQ(Picture(layer->GetObjects()), (std::vector<Obj>{Seg(0, 1999999, 0, 1), Mark(500000, 0x100, 2)}));
}

TEST_F(LayerTest, CutAndCloseMixConvertsThroughTheMap)
{
    layer->GetBeatMap() = MapAt(0, 10000000, 1000000);
    Fill(layer->GetObjects(), {Seg(0, 10000000, 0, 1)});
    ASSERT_EQ(layer->CutAndCloseMix(3000000, 3999999), S_OK);
    // Mix 3000000 to 3999999 is source 2000000 to 2999999, a span of 1000000 with both ends
    // counted. The right part starts at 3000000 and moves down to 2000000 to close the gap, but
    // its file position stays 3000000 because it still plays the same audio.
    EXPECT_EQ(Picture(layer->GetObjects()), (std::vector<Obj>{Seg(0, 1999999, 0, 1), Seg(2000000, 9000000, 3000000, -1)}));
    LONGLONG p = 0;
    // Mix 3500000 is source 2500000, which is 500000 into the second segment: 3000000 + 500000 =
    // 3500000. The call below lands at source 1500000 in the first segment, where file position
    // and source time are equal.
    ASSERT_EQ(layer->MixTimeToFilePosition(3500000, &p), S_OK);
    EXPECT_EQ(p, 3500000);
    ASSERT_EQ(layer->MixTimeToFilePosition(2500000, &p), S_OK);
    EXPECT_EQ(p, 1500000);
}

TEST_F(LayerTest, OpenBoundsNeedNoMap)
{
    Fill(layer->GetObjects(), {Seg(-5, 10, 0, 1), Mark(3, 0x100, 2), Mark(4, MARKER_KIND_LABEL, 3)});
    // The layer still has its default map, which converts no ordinary time. The call succeeds
    // because the two bounds stand for an open span and are not sent through the map. The label
    // marker survives because the kind mask leaves it out.
    ASSERT_EQ(layer->RemoveMixSpan(CV_TIME_LOWER_BOUND, CV_TIME_UPPER_BOUND, nullptr, nullptr, TRACKOBJ_TYPEMASK_ALL,
                                   MARKER_MASK_LEVEL | SEGMENT_KIND_PLAIN, TRACKOBJ_ANY_EFFECT, 0),
              S_OK);
    EXPECT_EQ(Picture(layer->GetObjects()), std::vector<Obj>{Mark(4, MARKER_KIND_LABEL, 3)});
}

TEST_F(LayerTest, SourceSpanFormsAndForwarders)
{
    Fill(layer->GetObjects(), {Seg(0, 100, 0, 1), Mark(50, 0x100, 2)});
    ASSERT_EQ(layer->RemoveSourceSpan(40, 59, nullptr), S_OK);
    // The segment is split into 0 to 39 and 60 to 100, and the marker at 50 stays although it lies
    // in the removed span: two segments and one marker.
    EXPECT_EQ(layer->GetObjects().GetCount(), 3); // markers are not segments
    ASSERT_EQ(layer->RemoveSourceSpanOfType(0, 100, TRACKOBJ_TYPEMASK_MARKERS), S_OK);
    EXPECT_EQ(layer->GetObjects().GetCount(), 2);
    // The second segment starts exactly at 60 and is moved to 70, so an object that starts at the
    // insertion time is shifted too.
    ASSERT_EQ(CTrackLayer::InsertGap(layer, 60, 10), S_OK);
    EXPECT_EQ(layer->GetObjects().GetAt(1)->GetStartTime(), 70);
    CTrackLayer* other = new CTrackLayer;
    // The target comes first and the source second.
    ASSERT_EQ(CTrackLayer::AppendObjectsShifted(other, layer, 1000), S_OK);
    EXPECT_EQ(other->GetObjects().GetAt(0)->GetStartTime(), 1000);
    EXPECT_EQ(CTrackLayer::InsertGap(nullptr, 0, 1), E_INVALIDARG);
    other->Release();
    layer->RemoveMatching(TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL);
    EXPECT_EQ(layer->GetObjects().GetCount(), 0);
    LONGLONG t = 7;
    // An empty layer has no start. The call fails and also overwrites the 7 with 0, so the
    // caller's old value does not survive.
    EXPECT_EQ(layer->GetMixStart(&t), E_FAIL);
    EXPECT_EQ(t, 0);
}

TEST_F(LayerTest, InterfacesAndTheMarkersWayBackToTheLayer)
{
    void* p = nullptr;
    EXPECT_EQ(layer->QueryInterface(IID_ITrackLayer, &p), S_OK);
    // QueryInterface added a reference, which is given back here to keep the fixture's count
    // right.
    layer->Release();
    EXPECT_EQ(layer->QueryInterface(IID_ITrackRange, &p), E_NOINTERFACE);
    EXPECT_EQ(layer->QueryInterface(IID_IUnknown, &p), E_NOINTERFACE);

    Fill(layer->GetObjects(), {Seg(0, 100, 0, 1), Mark(50, MARKER_KIND_LABEL, 2)});
    ITrackMarker* marker = nullptr;
    ASSERT_EQ(layer->GetMarker(0, MARKER_KIND_LABEL, &marker), S_OK);
    // There is one label marker, so index 1 fails. The pointer from the call above is used again
    // below and must not be changed by this failure.
    EXPECT_EQ(layer->GetMarker(1, MARKER_KIND_LABEL, &marker), E_FAIL);
    ITrackLayer* back = nullptr;
    ASSERT_EQ(marker->QueryInterface(IID_ITrackLayer, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, static_cast<ITrackLayer*>(layer));
    back->Release();
    ITrackRange* range = nullptr;
    ASSERT_EQ(layer->GetRange(0, SEGMENT_KINDMASK_ALL, &range), S_OK);
    ASSERT_EQ(range->QueryInterface(IID_ITrackLayer, reinterpret_cast<void**>(&back)), S_OK);
    back->Release();
    range->Release();

    // Once the layer lets go of the marker, the caller's reference no longer leads back.
    layer->RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, TRACKOBJ_KINDMASK_ALL);
    // The marker itself lives on through the caller's reference and its time can still be read;
    // just the link to its former layer is cut.
    EXPECT_EQ(marker->QueryInterface(IID_ITrackLayer, reinterpret_cast<void**>(&back)), E_NOINTERFACE);
    LONGLONG t = 0;
    EXPECT_EQ(marker->GetTime(&t), S_OK);
    EXPECT_EQ(t, 50);
    marker->Release();

    ITrackLayer* clone = nullptr;
    layer->GetBeatMap() = MapAt(0, 100, 0);
    ASSERT_EQ(layer->Clone(&clone), S_OK);
    EXPECT_TRUE(static_cast<CTrackLayer*>(clone)->IsEqual(*layer));
    clone->Release();
}

// ---- Layer container ----

void FillThreeLayers(CTrackLayerContainer& layers)
{
    // The container already has one layer, so two more make three. Together they hold five
    // objects: a segment with intro and outro markers, an overlay segment alone, and a marker
    // alone. The counts and ids expected in the tests below rest on this.
    layers.AddLayer(nullptr);
    layers.AddLayer(nullptr);
    Fill(LayerAt(layers, 0)->GetObjects(), {Seg(0, 1000, 0), Mark(10, MARKER_KIND_INTRO), Mark(900, MARKER_KIND_OUTRO)});
    Fill(LayerAt(layers, 1)->GetObjects(), {Seg(2000, 3000, 500, -1, SEGMENT_KIND_OVERLAY)});
    Fill(LayerAt(layers, 2)->GetObjects(), {Mark(2500, 0x100)});
}

TEST(LayerContainer, TklyRoundTripCarriesObjectsNotMaps)
{
    CTrackLayerContainer layers;
    FillThreeLayers(layers);
    const Bytes riff = WriteRiff([&](IRiffStream* w) { EXPECT_EQ(layers.SaveRiff(w, FALSE, FALSE), S_OK); });
    // OpenMemory takes a writable buffer, so it works on a copy and the original bytes stay
    // available for the final comparison.
    Bytes copy = riff;
    CRiffFile reader;
    ASSERT_TRUE(reader.OpenMemory(copy.data(), UINT(copy.size())));
    CTrackLayerContainer back;
    // GetFirstLayerObjects returns a pointer, so [0] dereferences it and yields the object list,
    // not a first object.
    Fill(back.GetFirstLayerObjects()[0], {Seg(7, 8)}); // replaced
    back.AddLayer(nullptr);
    back.AddLayer(nullptr);
    back.AddLayer(nullptr); // released: the file has three
    ASSERT_EQ(back.LoadRiff(&reader, 0x70000), S_OK);
    EXPECT_TRUE(back.IsEqual(layers));
    // The maps are rebuilt by the track after loading, not read: the first keeps its own.
    LayerAt(back, 0)->GetBeatMap() = MapAt(0, 100, 0);
    // The first load has read through the stream, so it is opened again before the second load.
    ASSERT_EQ(reader.Close(), TRUE);
    ASSERT_TRUE(reader.OpenMemory(copy.data(), UINT(copy.size())));
    ASSERT_EQ(back.LoadRiff(&reader, 0x70000), S_OK);
    EXPECT_TRUE(LayerAt(back, 0)->GetBeatMap().IsEqual(MapAt(0, 100, 0)));
    // The same bytes again.
    EXPECT_EQ(WriteRiff([&](IRiffStream* w) { back.SaveRiff(w, FALSE, FALSE); }), riff);
}

std::vector<DWORD> ChildIds(Bytes bytes)
{
    CRiffFile reader;
    EXPECT_TRUE(reader.OpenMemory(bytes.data(), UINT(bytes.size())));
    std::vector<DWORD> ids;
    DWORD id = 0;
    // The loop stops at the first index for which the reader finds no child.
    for (int n = 0; reader.GetChildId(n, &id); ++n)
        ids.push_back(id);
    return ids;
}

TEST(LayerContainer, FlatObjectsForPresets)
{
    CTrackLayerContainer layers;
    FillThreeLayers(layers);
    const DWORD tkly = CvFourCC("TKLY");
    const DWORD trkm = CvFourCC("TRKM");
    const DWORD trks = CvFourCC("TRKS");
    // The three TKLY lists come first in both forms. With the last argument TRUE, three flat
    // chunks follow, matching the segment and two markers of the first layer. With FALSE the
    // chunks for the other two layers follow as well, in layer order.
    EXPECT_EQ(ChildIds(WriteRiff([&](IRiffStream* w) { layers.SaveRiff(w, TRUE, TRUE); })),
              (std::vector<DWORD>{tkly, tkly, tkly, trks, trkm, trkm}));
    EXPECT_EQ(ChildIds(WriteRiff([&](IRiffStream* w) { layers.SaveRiff(w, TRUE, FALSE); })),
              (std::vector<DWORD>{tkly, tkly, tkly, trks, trkm, trkm, trks, trkm}));
}

TEST(LayerContainer, OlderSingleLayerFilesFillTheFirstLayer)
{
    CTrackLayerContainer layers;
    FillThreeLayers(layers);
    Bytes riff = WriteRiff([&](IRiffStream* w) { layers.SaveRiff(w, TRUE, FALSE); });
    CRiffFile reader;
    ASSERT_TRUE(reader.OpenMemory(riff.data(), UINT(riff.size())));
    CTrackLayerContainer back;
    back.AddLayer(nullptr);
    // At this version the objects are taken from the flat chunks, and 3 + 1 + 1 = 5 of them end up
    // in the first layer. The layer added beforehand is dropped.
    ASSERT_EQ(back.LoadRiff(&reader, TRACKLAYERS_VERSION_NOLAYERS), S_OK);
    ASSERT_EQ(back.GetCount(), 1u);
    EXPECT_EQ(back.GetFirstLayerObjects()->GetCount(), 5);
}

TEST(LayerContainer, DamagedLayerChunkFailsTheLoad)
{
    Bytes riff = WriteRiff([&](IRiffStream* w) {
        // The first list is complete and empty. The second holds a marker chunk of five bytes, too
        // few for a marker, so the load gets past the first layer before it fails.
        w->CreateList(CvFourCC("TKLY"));
        w->Ascend();
        w->CreateList(CvFourCC("TKLY"));
        IArchive* ar = nullptr;
        w->CreateChunk(CvFourCC("TRKM"), &ar);
        ar->Write("short", 5);
        w->Ascend();
    });
    CRiffFile reader;
    ASSERT_TRUE(reader.OpenMemory(riff.data(), UINT(riff.size())));
    CTrackLayerContainer back;
    EXPECT_EQ(back.LoadRiff(&reader, 0x50000), TRACKOBJ_E_DAMAGED);
    // The second layer was added before its objects were read, and the failure does not take it
    // back. This differs from the archive form, where a failed load leaves the target as it was.
    EXPECT_EQ(back.GetCount(), 2u);
}

TEST(LayerContainer, ArchiveRoundTripWithMaps)
{
    CTrackLayerContainer layers;
    FillThreeLayers(layers);
    LayerAt(layers, 1)->GetBeatMap() = MapAt(2000, 3000, 40000);
    const Bytes b = StoreArchive([&](CArchive& ar) { layers.Serialize(ar); });
    // The archive starts with the number of layers as a 32-bit value; the damage test below
    // overwrites these four bytes.
    EXPECT_EQ(At<uint32_t>(b, 0), 3u);
    CTrackLayerContainer back;
    // LoadArchive returns the cause of the archive exception, or -1 when none was thrown.
    ASSERT_EQ(LoadArchive(b, [&](CArchive& ar) { back.Serialize(ar); }), -1);
    EXPECT_TRUE(back.IsEqual(layers));
}

TEST(LayerContainer, DamagedArchiveKeepsTheLayers)
{
    CTrackLayerContainer layers;
    FillThreeLayers(layers);
    const Bytes b = StoreArchive([&](CArchive& ar) { layers.Serialize(ar); });
    CTrackLayerContainer target;
    Fill(target.GetFirstLayerObjects()[0], {Seg(1, 2, 3, 4)});
    const std::vector<Obj> kept = Picture(*target.GetFirstLayerObjects());
    // The data holds three layers, so even a count of 4 runs past the end. The two huge counts
    // must end in the same exception and not in an attempt to create that many layers.
    for (uint32_t count : {4u, 100000u, 0xFFFFFFFFu}) {
        Bytes damaged = b;
        std::memcpy(damaged.data(), &count, 4);
        EXPECT_EQ(LoadArchive(damaged, [&](CArchive& ar) { target.Serialize(ar); }), CArchiveException::endOfFile);
        ASSERT_EQ(target.GetCount(), 1u);
        EXPECT_EQ(Picture(*target.GetFirstLayerObjects()), kept);
    }
    // Cuts the archive at every third length, starting with no bytes at all. The full length is
    // not reached, so each load has to fail and leave the target's single layer as it was.
    for (size_t n = 0; n < b.size(); n += 3) {
        EXPECT_EQ(LoadArchive(Bytes(b.begin(), b.begin() + n), [&](CArchive& ar) { target.Serialize(ar); }),
                  CArchiveException::endOfFile);
        ASSERT_EQ(target.GetCount(), 1u);
        EXPECT_EQ(Picture(*target.GetFirstLayerObjects()), kept);
    }
    // An unknown object type inside a layer passes the container's exception on.
    Bytes badType = b;
    const int32_t three = 3;
    // The type of the first object is stored at offset 8.
    std::memcpy(badType.data() + 8, &three, 4);
    EXPECT_EQ(LoadArchive(badType, [&](CArchive& ar) { target.Serialize(ar); }), CArchiveException::badIndex);
    EXPECT_EQ(target.GetCount(), 1u);
}

TEST(LayerContainer, RemoveResetCompact)
{
    CTrackLayerContainer layers;
    FillThreeLayers(layers);
    // Objects that have not been numbered carry the id -1, and the search finds them under it.
    EXPECT_TRUE(layers.HasObject(-1));
    layers.RemoveObjects(TRACKOBJ_TYPEMASK_MARKERS, MARKER_MASK_ANCHORS);
    // The intro and outro markers count as anchors, so the segment alone remains of three objects.
    // The 0x100 marker in the last layer is not an anchor and stays.
    EXPECT_EQ(LayerAt(layers, 0)->GetObjects().GetCount(), 1);
    EXPECT_EQ(LayerAt(layers, 2)->GetObjects().GetCount(), 1);

    // The first layer without segments takes the first later one that has some.
    LayerAt(layers, 0)->GetObjects().RemoveMatching(TRACKOBJ_TYPEMASK_SEGMENTS, TRACKOBJ_KINDMASK_ALL);
    ASSERT_EQ(layers.CompactLayers(), S_OK);
    // The overlay segment moves from the second layer into the first. The third layer has a marker
    // but no segment and is removed together with it.
    ASSERT_EQ(layers.GetCount(), 1u);
    EXPECT_EQ(Picture(*layers.GetFirstLayerObjects()),
              std::vector<Obj>{Seg(2000, 3000, 500, -1, SEGMENT_KIND_OVERLAY)});

    FillThreeLayers(layers);
    layers.ResetLayers();
    EXPECT_EQ(layers.GetCount(), 1u);
    layers.RemoveObjects(TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL);
    EXPECT_EQ(layers.GetFirstLayerObjects()->GetCount(), 0);
}

TEST(LayerContainer, CopiesBetweenContainers)
{
    CTrackLayerContainer source;
    FillThreeLayers(source);
    int next = 1;
    for (unsigned i = 0; i < 3; ++i)
        LayerAt(source, i)->GetObjects().NumberObjects(&next);

    CTrackLayerContainer copy;
    copy.AddLayer(nullptr);
    copy.AddLayer(nullptr);
    copy.AddLayer(nullptr);
    // The copy has four layers at this point and the source three, so the surplus layer has to go
    // for the two to be equal.
    ASSERT_EQ(copy.CopyFrom(source), S_OK);
    EXPECT_TRUE(copy.IsEqual(source));
    copy.RemoveObjectById(5);
    EXPECT_FALSE(copy.HasObject(5));

    CTrackLayerContainer one;
    ASSERT_EQ(one.CopyObjectById(4, source), S_OK);
    // Object 4 lies in the source's second layer and keeps that index, so the container has to be
    // given further layers although one object is copied.
    EXPECT_EQ(one.GetCount(), 3u);
    EXPECT_EQ(Picture(LayerAt(one, 1)->GetObjects()),
              std::vector<Obj>{Seg(2000, 3000, 500, 4, SEGMENT_KIND_OVERLAY)});

    // Layers with segments become new layers; marker-only layers go into the first.
    CTrackLayerContainer shifted;
    ASSERT_EQ(shifted.AppendShiftedFrom(source, 100), S_OK);
    // The container's own first layer takes the marker, moved from 2500 to 2600 with its id kept.
    // The two layers with segments are added behind it, so index 2 is the source's second layer.
    ASSERT_EQ(shifted.GetCount(), 3u);
    EXPECT_EQ(Picture(*shifted.GetFirstLayerObjects()), std::vector<Obj>{Mark(2600, 0x100, 5)});
    EXPECT_EQ(LayerAt(shifted, 2)->GetObjects().GetAt(0)->GetStartTime(), 2100);

    CTrackLayerContainer nonEmpty;
    LayerAt(source, 2)->GetObjects().RemoveMatching(TRACKOBJ_TYPEMASK_ALL, 0);
    ASSERT_EQ(nonEmpty.AppendNonEmptyLayers(source), S_OK);
    EXPECT_EQ(nonEmpty.GetCount(), 3u);
}

TEST(LayerContainer, CopyMixRangeClipsOverlappingLayers)
{
    CTrackLayerContainer source;
    source.AddLayer(nullptr);
    source.AddLayer(nullptr);
    LayerAt(source, 0)->GetBeatMap() = MapAt(0, 10000000, 0);
    Fill(LayerAt(source, 0)->GetObjects(), {Seg(0, 10000000, 0, 1), Mark(1000000, 0x100, 2)});
    LayerAt(source, 2)->GetBeatMap() = MapAt(0, 4000000, 20000000); // plays at 20 s: outside
    Fill(LayerAt(source, 2)->GetObjects(), {Seg(0, 4000000, 0, 3)});

    CTrackLayerContainer target;
    ASSERT_EQ(target.CopyMixRange(source, 2000000, 5999999), S_OK);
    EXPECT_EQ(target.GetCount(), 1u);
    // The segment is clipped at both ends, keeps its id and has its file position moved along to
    // 2000000. The marker at 1000000 lies before the range and is not copied.
    EXPECT_EQ(Picture(*target.GetFirstLayerObjects()), std::vector<Obj>{Seg(2000000, 5999999, 2000000, 1)});
    // The beat map is copied whole, not cut to the range, so the source times of the clipped
    // segment still convert as before.
    EXPECT_TRUE(LayerAt(target, 0)->GetBeatMap().IsEqual(LayerAt(source, 0)->GetBeatMap()));
    LONGLONG t = 0;
    EXPECT_EQ(target.GetMixStart(&t), S_OK);
    EXPECT_EQ(source.GetMixEnd(&t), S_OK);
    // The layer that plays last decides: 20000000 + 4000000.
    EXPECT_EQ(t, 24000000);
    CTrackLayerContainer empty;
    EXPECT_EQ(empty.GetMixStart(&t), E_FAIL);
}

} // namespace
