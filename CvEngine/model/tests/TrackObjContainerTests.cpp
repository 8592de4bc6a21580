// The object container: a table of time edits on small hand-made tracks, lookups and the
// filter cache, the mapping between source time and file position, and the archive and
// chunk forms with damaged and cut-short input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CRiffFile.h"
#include "CTrackObjContainer.h"
#include "TimeBounds.h"
#include "TrackObjTestUtil.h"

namespace {

using namespace trackobjtest;

constexpr DWORD kEffectKind = MARKER_KIND_EFFECT;

// The key sits above the low 12 bits and the parameter fills them: key 5 with parameter 1 gives
// 0x5001. Nothing is masked, so a parameter of 0x1000 or more would run into the key.
DWORD EffectWord(DWORD key, DWORD param)
{
    return key << 12 | param;
}

// ---- The edit table ----

struct EditCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    std::vector<Obj> before;
    std::function<HRESULT(CTrackObjContainer&)> edit;
    // Compared as a vector, so the order counts too. The right half of a split stands directly
    // after the left half, and ResolveOverlaps leaves the segments in falling z-order, with the
    // front one last.
    std::vector<Obj> after;
};

// googletest prints a failing parameter through this operator; without it the report would show
// the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const EditCase& c)
{
    return os << c.name;
}

class ContainerEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(ContainerEdit, GivesTheExpectedObjects)
{
    const EditCase& c = GetParam();
    CTrackObjContainer objects;
    Fill(objects, c.before);
    ASSERT_EQ(c.edit(objects), S_OK);
    EXPECT_EQ(Picture(objects), c.after);
}

// Keys 5, 6 and 5 with parameters 1, 1 and 2, plus one marker of another kind, so that a filter by
// key, by parameter or by kind each leaves a different set.
const std::vector<Obj> kEffects = {
    Mark(1000, kEffectKind, 1, EffectWord(5, 1)), Mark(2000, kEffectKind, 2, EffectWord(6, 1)),
    Mark(3000, kEffectKind, 3, EffectWord(5, 2)), Mark(1500, 0x100, 4)};

// Both ends of a span belong to it. Cutting 2000000 to 2999999 removes 1000000 units, so a segment
// ending at 10000000 leaves a right half from 2000000 to 9000000 that reads from offset 3000000.
// The left half keeps the id and the right half gets -1. An object starting exactly at a gap's
// position moves with it. Where segments overlap, the lower z-order keeps the time: 50 to 150 in
// front of 120 to 200 leaves 151 to 200, whose offset grows by the 31 units lost.
INSTANTIATE_TEST_SUITE_P(
    Edits, ContainerEdit,
    ::testing::Values(
        EditCase{"CutAndCloseSplitsAndCloses",
                 {Seg(0, 10000000, 0, 5)},
                 [](CTrackObjContainer& c) { return c.CutAndClose(2000000, 2999999); },
                 {Seg(0, 1999999, 0, 5), Seg(2000000, 9000000, 3000000, -1)}},
        EditCase{"CutAndCloseDropsMarkersInsideAndMovesTheRest",
                 {Seg(0, 10000000, 0, 1), Mark(1000000, MARKER_KIND_INTRO, 2), Mark(2500000, 0x100, 3),
                  Mark(5000000, MARKER_KIND_OUTRO, 4)},
                 [](CTrackObjContainer& c) { return c.CutAndClose(2000000, 2999999); },
                 {Seg(0, 1999999, 0, 1), Seg(2000000, 9000000, 3000000, -1), Mark(1000000, MARKER_KIND_INTRO, 2),
                  Mark(4000000, MARKER_KIND_OUTRO, 4)}},
        EditCase{"CutAndCloseRemovesAWholeSegment",
                 {Seg(0, 99, 0, 1), Seg(100, 199, 100, 2), Seg(200, 299, 200, 3)},
                 [](CTrackObjContainer& c) { return c.CutAndClose(100, 199); },
                 {Seg(0, 99, 0, 1), Seg(100, 199, 200, 3)}},
        EditCase{"InsertGapSplitsTheStraddlingSegment",
                 {Seg(0, 10000000, 0, 3), Mark(4999999, 0x100, 4), Mark(5000000, 0x200, 5)},
                 [](CTrackObjContainer& c) { return c.InsertGap(5000000, 1000000); },
                 {Seg(0, 4999999, 0, 3), Seg(6000000, 11000000, 5000000, -1), Mark(4999999, 0x100, 4),
                  Mark(6000000, 0x200, 5)}},
        EditCase{"InsertGapAtABoundaryOnlyMoves",
                 {Seg(0, 99, 0, 1), Seg(100, 199, 100, 2)},
                 [](CTrackObjContainer& c) { return c.InsertGap(100, 50); },
                 {Seg(0, 99, 0, 1), Seg(150, 249, 100, 2)}},
        EditCase{"RemoveSpanKeepsEffectMarkersOfOtherKeysAndParameters",
                 kEffects,
                 [](CTrackObjContainer& c) {
                     // Only marker 1 has both key 5 and parameter 1. Marker 2 fails on the key, 3
                     // on the parameter and 4 on the kind mask.
                     return c.RemoveSpan(0, 10000, nullptr, nullptr, TRACKOBJ_TYPEMASK_ALL, kEffectKind, 5, 1);
                 },
                 {Mark(2000, kEffectKind, 2, EffectWord(6, 1)), Mark(3000, kEffectKind, 3, EffectWord(5, 2)),
                  Mark(1500, 0x100, 4)}},
        EditCase{"RemoveSpanWithAnyParameterOfTheKey",
                 kEffects,
                 [](CTrackObjContainer& c) {
                     // The key applies to effect markers alone. With all kinds in the mask, marker
                     // 4 is no effect and goes as well, so just the marker with key 6 is left.
                     return c.RemoveSpan(0, 10000, nullptr, nullptr, TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL, 5,
                                         TRACKOBJ_ANY_PARAM);
                 },
                 {Mark(2000, kEffectKind, 2, EffectWord(6, 1))}},
        EditCase{"RemoveSpanWithoutEffectFilter",
                 kEffects,
                 [](CTrackObjContainer& c) {
                     // Without a key, effect markers are chosen by time and kind: 1000 and 2000
                     // go, 3000 lies past the span, and the marker at 1500 is of a kind the mask
                     // does not name.
                     return c.RemoveSpan(0, 2500, nullptr, nullptr, TRACKOBJ_TYPEMASK_MARKERS, kEffectKind);
                 },
                 {Mark(3000, kEffectKind, 3, EffectWord(5, 2)), Mark(1500, 0x100, 4)}},
        EditCase{"RemoveSpanProtectsWhatTheMasksDoNotName",
                 {Seg(0, 100, 0, 1), Seg(0, 100, 0, 2, SEGMENT_KIND_OVERLAY), Mark(50, MARKER_KIND_INTRO, 3)},
                 [](CTrackObjContainer& c) {
                     // RemoveSpan leaves a hole instead of closing it: the plain segment becomes 0
                     // to 39 and 61 to 100, and the right piece stays where it was in time.
                     return c.RemoveSpan(40, 60, nullptr, nullptr, TRACKOBJ_TYPEMASK_SEGMENTS, SEGMENT_KIND_PLAIN);
                 },
                 {Seg(0, 39, 0, 1), Seg(61, 100, 61, -1), Seg(0, 100, 0, 2, SEGMENT_KIND_OVERLAY),
                  Mark(50, MARKER_KIND_INTRO, 3)}},
        EditCase{"ResolveOverlapsLowerZOrderKeepsTheTime",
                 {SegZ(0, 10, 5, 1), SegZ(5, 20, 3, 2)},
                 [](CTrackObjContainer& c) { return c.ResolveOverlaps(); },
                 {SegZ(0, 4, 5, 1), SegZ(5, 20, 3, 2)}},
        EditCase{"ResolveOverlapsOfThree",
                 {Mark(7, MARKER_KIND_INTRO, 9), SegZ(0, 100, 3, 1), SegZ(50, 150, 1, 2), SegZ(120, 200, 2, 3)},
                 [](CTrackObjContainer& c) { return c.ResolveOverlaps(); },
                 {Mark(7, MARKER_KIND_INTRO, 9), SegZ(0, 49, 3, 1), SegZ(151, 200, 2, 3, 31), SegZ(50, 150, 1, 2)}},
        EditCase{"ResolveOverlapsFrontSegmentSplitsTheOneBehind",
                 {SegZ(0, 100, 2, 1), SegZ(40, 60, 1, 2)},
                 [](CTrackObjContainer& c) { return c.ResolveOverlaps(); },
                 {SegZ(0, 39, 2, 1), SegZ(61, 100, 2, -1, 61), SegZ(40, 60, 1, 2)}},
        EditCase{"AppendAndClipKeepsTheWindow",
                 {},
                 [](CTrackObjContainer& c) {
                     CTrackObjContainer source;
                     Fill(source, {Seg(0, 1000, 0, 1), Mark(100, 0x100, 2), Mark(600, 0x100, 3)});
                     // The segment is trimmed to 200 to 700 and its offset moves up by the same
                     // 200, so it still reads the same file data. Times are not shifted to the
                     // window's start, and the marker at 100 falls outside.
                     return c.AppendAndClip(source, 200, 700, TRACKOBJ_TYPEMASK_ALL);
                 },
                 {Seg(200, 700, 200, 1), Mark(600, 0x100, 3)}},
        EditCase{"AppendShiftedFromOnlyTheTypes",
                 {Mark(1, MARKER_KIND_INTRO, 1)},
                 [](CTrackObjContainer& c) {
                     CTrackObjContainer source;
                     Fill(source, {Seg(0, 1000, 0, 2), Mark(100, 0x100, 3)});
                     // The shift moves start and end by 50 but not the file offset.
                     return c.AppendShiftedFrom(source, 50, TRACKOBJ_TYPEMASK_SEGMENTS);
                 },
                 {Mark(1, MARKER_KIND_INTRO, 1), Seg(50, 1050, 0, 2)}},
        EditCase{"MoveObjectsFromTime",
                 {Seg(0, 99, 0, 1), Seg(100, 199, 0, 2), Mark(99, 0x100, 3)},
                 [](CTrackObjContainer& c) {
                     // The start time decides what moves: the segment at 100 goes to 90, while the
                     // marker at 99 stays. The move does not resolve the overlap this makes with
                     // the first segment. ShiftSources then adds 7 to the offset of both segments.
                     c.MoveObjectsFrom(100, -10);
                     c.ShiftSources(7);
                     return S_OK;
                 },
                 {Seg(0, 99, 7, 1), Seg(90, 189, 7, 2), Mark(99, 0x100, 3)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerEdits, CutOfAReversedSegmentMovesItsOffsetBackwards)
{
    CTrackObjContainer c;
    // A reversed segment reads the file downwards from its offset, so time 0 is at 5000 and time
    // 300 at 5000 - 300 = 4700. After the cut the right half must begin there and not at 5300.
    Add(c, NewSegment(0, 1000, 5000, 1, -1, TRACKRANGE_FLAG_REVERSED));
    ASSERT_EQ(c.CutAndClose(200, 299), S_OK);
    ASSERT_EQ(c.GetCount(), 2);
    CSegment* s = nullptr;
    ASSERT_TRUE(c.GetAt(1)->GetSegment(&s));
    EXPECT_EQ(s->GetStartTime(), 200);
    EXPECT_EQ(s->GetEndTime(), 900);
    EXPECT_EQ(s->GetFileOffset(), 4700);
    LONGLONG p = 0;
    ASSERT_TRUE(c.SourceTimeToFilePosition(198, &p));
    EXPECT_EQ(p, 4802);
    EXPECT_FALSE(c.SourceTimeToFilePosition(199, &p)); // a range's end is not inside it
    ASSERT_TRUE(c.SourceTimeToFilePosition(200, &p));
    EXPECT_EQ(p, 4700);
}

TEST(ContainerEdits, SpanEditsReplaceEveryObjectButKeepIds)
{
    CTrackObjContainer c;
    Fill(c, {Seg(0, 10, 0, 1), Mark(50, 0x100, 2)});
    // The span edited below touches no object, yet the objects are replaced. Pointers must not be
    // kept across such an edit; look the object up again by its id.
    CTrackObj* before = c.GetAt(1);
    ASSERT_EQ(c.RemoveSpan(100, 200, nullptr, nullptr), S_OK);
    EXPECT_NE(c.GetAt(1), before);
    EXPECT_EQ(c.GetAt(1)->GetId(), 2);
}

TEST(ContainerEdits, InvertedCutIsRefused)
{
    CTrackObjContainer c;
    Fill(c, {Seg(0, 10, 0, 1)});
    EXPECT_EQ(c.CutAndClose(8, 2), E_INVALIDARG);
    EXPECT_EQ(Picture(c), std::vector<Obj>{Seg(0, 10, 0, 1)});
}

TEST(ContainerEdits, ExtremeTimesSaturateInsteadOfOverflowing)
{
    CTrackObjContainer c;
    Fill(c, {Seg(CV_TIME_UPPER_BOUND - 5, CV_TIME_UPPER_BOUND, 0, 1), Mark(CV_TIME_LOWER_BOUND, 0x100, 2)});
    // The segment already ends at the upper bound, so this move has to stop there. The two large
    // negative moves then push times that are already low down again, where a plain addition would
    // overflow.
    c.MoveBy(100);
    c.MoveBy(LONGLONG(-0x7FFFFFFFFFFFFFFFLL));
    c.MoveBy(LONGLONG(-0x7FFFFFFFFFFFFFFFLL));
    EXPECT_EQ(c.GetAt(1)->GetStartTime(), CV_TIME_LOWER_BOUND);
    EXPECT_EQ(c.InsertGap(0, CV_TIME_UPPER_BOUND), S_OK);
    EXPECT_EQ(c.CutAndClose(CV_TIME_LOWER_BOUND, CV_TIME_UPPER_BOUND), S_OK);
    EXPECT_EQ(c.GetCount(), 0);
}

// ---- Lookups ----

TEST(ContainerLookup, FiltersFollowKindChangesMadeThroughTheObjects)
{
    CTrackObjContainer c;
    Fill(c, {Seg(0, 10, 0, 1), Mark(1, MARKER_KIND_INTRO, 2), Mark(2, 0x100, 3), Mark(3, MARKER_KIND_INTRO, 4)});
    CTrackObj* obj = nullptr;
    // The index counts matching objects only, so 1 is the second anchor, id 4, although it stands
    // at position 3 in the container.
    ASSERT_TRUE(c.GetFiltered(MARKER_MASK_ANCHORS, TRACKOBJ_TYPEMASK_MARKERS, 1, &obj));
    EXPECT_EQ(obj->GetId(), 4);
    EXPECT_FALSE(c.GetFiltered(MARKER_MASK_ANCHORS, TRACKOBJ_TYPEMASK_MARKERS, 2, &obj));
    // The cached filter notices a kind changed behind the container's back.
    c.GetAt(2)->SetKind(MARKER_KIND_OUTRO);
    // Object 3 has become an anchor and stands between the other two, so it takes index 1 and
    // pushes id 4 to index 2.
    ASSERT_TRUE(c.GetFiltered(MARKER_MASK_ANCHORS, TRACKOBJ_TYPEMASK_MARKERS, 1, &obj));
    EXPECT_EQ(obj->GetId(), 3);
    ASSERT_TRUE(c.GetFiltered(MARKER_MASK_ANCHORS, TRACKOBJ_TYPEMASK_MARKERS, 2, &obj));
    EXPECT_EQ(obj->GetId(), 4);
    // And a change of the list.
    c.RemoveById(3);
    EXPECT_FALSE(c.GetFiltered(MARKER_MASK_ANCHORS, TRACKOBJ_TYPEMASK_MARKERS, 2, &obj));
    EXPECT_FALSE(c.GetFiltered(MARKER_MASK_ANCHORS, TRACKOBJ_TYPEMASK_MARKERS, -1, &obj));
    EXPECT_EQ(c.CountMatching(TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL), 3);
    EXPECT_EQ(c.CountSegments(), 1);

    ITrackMarker* marker = nullptr;
    // Index 0 means the first marker of that kind; the segment at the front of the container is
    // not counted.
    ASSERT_TRUE(c.GetMarker(0, MARKER_KIND_INTRO, &marker, nullptr));
    LONG id = 0;
    marker->GetId(&id);
    EXPECT_EQ(id, 2);
    ITrackRange* range = nullptr;
    ASSERT_TRUE(c.GetRange(0, SEGMENT_KINDMASK_ALL, &range, nullptr));
    EXPECT_FALSE(c.GetRange(0, SEGMENT_KIND_OVERLAY, &range, nullptr));
}

TEST(ContainerLookup, ExtremesAndAnchors)
{
    CTrackObjContainer c;
    EXPECT_EQ(c.GetLatestEnd(), 0);
    EXPECT_EQ(c.GetEarliestStart(), 0);
    // The value 42 shows that a failed lookup leaves the caller's variable alone.
    LONGLONG t = 42;
    EXPECT_FALSE(c.FindMarkerExtreme(TRUE, TRACKOBJ_KINDMASK_ALL, &t));
    EXPECT_FALSE(c.GetFirstIntroAnchor(&t));
    EXPECT_EQ(t, 42);

    Fill(c, {Seg(-50, 10, 0, 1), Seg(5, 700, 0, 2)});
    // The later anchor is added first, so first and last must be found by time and not by position
    // in the container.
    ASSERT_EQ(c.AddIntroAnchor(300), S_OK);
    ASSERT_EQ(c.AddIntroAnchor(100), S_OK);
    ASSERT_EQ(c.AddOutroAnchor(900), S_OK);
    EXPECT_EQ(c.GetEarliestStart(), -50);
    EXPECT_EQ(c.GetLatestEnd(), 900);
    EXPECT_TRUE(c.GetFirstIntroAnchor(&t));
    EXPECT_EQ(t, 100);
    EXPECT_TRUE(c.GetLastIntroAnchor(&t));
    EXPECT_EQ(t, 300);
    EXPECT_TRUE(c.GetFirstOutroAnchor(&t));
    EXPECT_EQ(t, 900);
    EXPECT_TRUE(c.GetLastOutroAnchor(&t));
    LONGLONG start = 0;
    LONGLONG end = 0;
    EXPECT_TRUE(c.GetObjectTimes(2, &start, &end));
    EXPECT_EQ(end, 700);
    EXPECT_FALSE(c.GetObjectTimes(99, &start, &end));
    c.RemoveAnchors();
    EXPECT_EQ(c.GetCount(), 2);
    // A second argument of -5 gives a range that ends at 1000, not one that ends at 995.
    ASSERT_EQ(c.AddRange(1000, -5), S_OK);
    EXPECT_EQ(c.GetAt(2)->GetEndTime(), 1000);
    CMarker* m = nullptr;
    ASSERT_EQ(c.AddMarker(MARKER_KIND_LABEL, &m), S_OK);
    EXPECT_EQ(m->GetTimeValue(), 0);
}

TEST(ContainerLookup, NumberingCloningComparing)
{
    CTrackObjContainer c;
    Fill(c, {Seg(0, 10, 0, 4), Seg(0, 10, 0, -1, SEGMENT_KIND_OVERLAY), Mark(3, 0x100, -1)});
    int next = 10;
    // Objects that already have an id keep it. The two with -1 get 10 and 11, and the counter is
    // left at the next free number.
    c.NumberObjects(&next);
    EXPECT_EQ(next, 12);
    EXPECT_EQ(c.GetAt(1)->GetId(), 10);
    EXPECT_EQ(c.GetAt(2)->GetId(), 11);

    CTrackObjContainer copy;
    ASSERT_EQ(copy.CopyFrom(c), S_OK);
    EXPECT_TRUE(copy.IsEqual(c));
    copy.ClearIds();
    EXPECT_FALSE(copy.IsEqual(c));

    CTrackObjContainer plain;
    // Takes only the plain segment; the overlay and the marker stay behind. The id is looked up in
    // the source by AddCloneOf, so 11 brings over the marker.
    ASSERT_EQ(CTrackObjContainer::CopyPlainRangesTo(plain, c), S_OK);
    EXPECT_EQ(Picture(plain), std::vector<Obj>{Seg(0, 10, 0, 4)});
    EXPECT_TRUE(plain.AddCloneOf(11, c));
    EXPECT_FALSE(plain.AddCloneOf(99, c));
    EXPECT_EQ(plain.GetCount(), 2);
    EXPECT_TRUE(plain.RemoveById(4));
    EXPECT_FALSE(plain.RemoveById(4));

    c.RemoveMatching(TRACKOBJ_TYPEMASK_SEGMENTS, SEGMENT_KIND_OVERLAY);
    EXPECT_EQ(c.GetCount(), 2);
    // A kind mask of 0 does not mean that nothing matches: the remaining segment and marker both
    // go.
    c.RemoveMatching(TRACKOBJ_TYPEMASK_ALL, 0);
    EXPECT_EQ(c.GetCount(), 0);
}

TEST(ContainerLookup, RemoveMatchingAppliesTheEffectFilter)
{
    CTrackObjContainer c;
    Fill(c, kEffects);
    c.RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, kEffectKind, 5, 2);
    EXPECT_EQ(c.GetCount(), 3);
    c.RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, kEffectKind, 6, TRACKOBJ_ANY_PARAM);
    EXPECT_EQ(c.GetCount(), 2);
    // Marker 1 is the last effect left and has parameter 1, but the call passes 0. With the key
    // for any effect, the parameter is not compared.
    c.RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, kEffectKind, TRACKOBJ_ANY_EFFECT, 0);
    EXPECT_EQ(Picture(c), std::vector<Obj>{Mark(1500, 0x100, 4)});
}

// ---- Time mapping ----

TEST(ContainerMapping, SourceTimeAndFilePosition)
{
    CTrackObjContainer c;
    Add(c, NewSegment(0, 1000, 10000));
    Add(c, NewSegment(1000, 2000, 30000, -1, -1, TRACKRANGE_FLAG_REVERSED));
    Add(c, NewMarker(500, MARKER_KIND_INTRO));
    LONGLONG p = 0;
    // A forward segment adds the elapsed time to its offset, 10000 + 250. The reversed one
    // subtracts it, so time 1100 gives 30000 - 100 = 29900.
    ASSERT_TRUE(c.SourceTimeToFilePosition(250, &p));
    EXPECT_EQ(p, 10250);
    ASSERT_TRUE(c.SourceTimeToFilePosition(1100, &p));
    EXPECT_EQ(p, 29900);
    EXPECT_FALSE(c.SourceTimeToFilePosition(2000, &p)); // the end is not inside
    LONGLONG t = 0;
    ASSERT_TRUE(c.FilePositionToSourceTime(10999, &t));
    EXPECT_EQ(t, 999);
    EXPECT_FALSE(c.FilePositionToSourceTime(29900, &t)); // reversed ranges never match
    EXPECT_FALSE(c.FilePositionToSourceTime(11000, &t));
}

TEST(ContainerMapping, EveryPlaceOfALoopedFileStretch)
{
    CTrackObjContainer c;
    Add(c, NewSegment(0, 4000000, 1000000));
    Add(c, NewSegment(4000000, 8000000, 1000000));
    LONGLONG t = 0;
    // Both segments play file positions 1000000 to 5000000, so position 2000000 is heard at
    // 1000000 and at 5000000. The last argument is the earliest time accepted; passing the last
    // hit plus 1 steps to the next place until the call fails.
    ASSERT_TRUE(c.FilePositionToSourceTimeFrom(2000000, &t, CV_TIME_LOWER_BOUND));
    EXPECT_EQ(t, 1000000);
    ASSERT_TRUE(c.FilePositionToSourceTimeFrom(2000000, &t, t + 1));
    EXPECT_EQ(t, 5000000);
    EXPECT_FALSE(c.FilePositionToSourceTimeFrom(2000000, &t, t + 1));
    // Outside every range: the layout's straight continuation.
    ASSERT_TRUE(c.FilePositionToSourceTimeFrom(0, &t, CV_TIME_LOWER_BOUND));
    // Position 0 lies 1000000 before the first segment's offset, so it maps to that far before
    // time 0. With an earliest time of 0 this is refused, while 6000000 continues the second
    // segment: 4000000 + 5000000.
    EXPECT_EQ(t, -1000000);
    EXPECT_FALSE(c.FilePositionToSourceTimeFrom(0, &t, 0));
    ASSERT_TRUE(c.FilePositionToSourceTimeFrom(6000000, &t, 0));
    EXPECT_EQ(t, 9000000);
    CTrackObjContainer empty;
    EXPECT_FALSE(empty.FilePositionToSourceTimeFrom(0, &t, CV_TIME_LOWER_BOUND));
}

// ---- Archive form ----

void AddSample(CTrackObjContainer& c)
{
    // The five objects cover both types and the values a storage form could easily lose: an
    // overlay kind, a flag, extension fields, a label, a negative time and an effect word with all
    // 32 bits set.
    Add(c, NewSegment(0, 5000000, 250000, 1, 7));
    CSegment* overlay = NewSegment(100, 200, 300, 2, 8, TRACKRANGE_FLAG_REVERSED);
    overlay->SetKind(SEGMENT_KIND_OVERLAY);
    overlay->GetExtension()->ratio = 1.5;
    overlay->GetExtension()->musicTimes[2].SetMeasures(2.75);
    Add(c, overlay);
    CMarker* label = NewMarker(42, MARKER_KIND_LABEL, 0.0f, 0, 3);
    // The last character lies outside the basic plane and takes two UTF-16 units, so a label
    // length counted in characters would come out wrong.
    label->SetLabel(TRACKMARKER_LABEL_TEXT, CCVString(u"Verse \U0001F3B6"));
    Add(c, label);
    Add(c, NewMarker(-7, 0x100, -3.5f, 0, 4));
    Add(c, NewMarker(9, kEffectKind, 0.25f, EffectWord(0xFFFFF, 0xFFF), 5));
}

TEST(ContainerArchive, RoundTripAppendsToWhatIsThere)
{
    CTrackObjContainer c;
    AddSample(c);
    const Bytes b = StoreArchive([&](CArchive& ar) { c.Serialize(ar); });
    EXPECT_EQ(At<uint32_t>(b, 0), 5u);
    EXPECT_EQ(At<int32_t>(b, 4), TRACKOBJ_TYPE_SEGMENT);
    CTrackObjContainer back;
    // LoadArchive gives -1 when nothing was thrown and the exception's cause otherwise.
    ASSERT_EQ(LoadArchive(b, [&](CArchive& ar) { back.Serialize(ar); }), -1);
    EXPECT_TRUE(back.IsEqual(c));
    ASSERT_EQ(LoadArchive(b, [&](CArchive& ar) { back.Serialize(ar); }), -1);
    EXPECT_EQ(back.GetCount(), 10);
    // Loading appends, so the container now holds the five objects twice. Its archive is twice as
    // long less 4 bytes, because the count is written once.
    EXPECT_EQ(StoreArchive([&](CArchive& ar) { back.Serialize(ar); }).size(), 2 * b.size() - 4);
}

TEST(ContainerArchive, UnknownObjectTypeThrowsBadIndexAndKeepsWhatWasRead)
{
    CTrackObjContainer c;
    AddSample(c);
    Bytes b = StoreArchive([&](CArchive& ar) { c.Serialize(ar); });
    const size_t secondType = 4 + 4 + 48; // count, type, first segment record
    ASSERT_EQ(At<int32_t>(b, secondType), TRACKOBJ_TYPE_SEGMENT);
    for (int32_t bad : {0, 3, 4, -1}) {
        Bytes damaged = b;
        std::memcpy(damaged.data() + secondType, &bad, 4);
        CTrackObjContainer back;
        int cause = -1;
        // The archive is built by hand here because the test also looks at the name carried by the
        // exception.
        CMemFile file(damaged.data(), UINT(damaged.size()));
        CArchive ar(&file, CArchive::load);
        try {
            back.Serialize(ar);
        } catch (const CArchiveException& e) {
            cause = e.m_cause;
            EXPECT_EQ(e.m_strFileName, "CTrackObjContainer");
        }
        ar.Abort();
        EXPECT_EQ(cause, CArchiveException::badIndex) << bad;
        // The first segment was complete before the bad type word was met, and it stays in the
        // container.
        EXPECT_EQ(back.GetCount(), 1);
    }
    // The record's own type word must agree with the type before it.
    Bytes swapped = b;
    const int32_t marker = TRACKOBJ_TYPE_MARKER;
    // Offset 4 is the type word in front of the first object. The record behind it still says
    // segment, so the two disagree.
    std::memcpy(swapped.data() + 4, &marker, 4);
    CTrackObjContainer back;
    EXPECT_EQ(LoadArchive(swapped, [&](CArchive& ar) { back.Serialize(ar); }), CArchiveException::badIndex);
}

TEST(ContainerArchive, CountBeyondTheDataFailsBeforeReading)
{
    // A count of 6 is only one too many and fails when the data runs out. The two large counts
    // cannot fit the data and are turned down at once.
    for (uint32_t count : {6u, 1000000u, 0xFFFFFFFFu}) {
        CTrackObjContainer c;
        AddSample(c);
        Bytes b = StoreArchive([&](CArchive& ar) { c.Serialize(ar); });
        std::memcpy(b.data(), &count, 4);
        CTrackObjContainer back;
        EXPECT_EQ(LoadArchive(b, [&](CArchive& ar) { back.Serialize(ar); }), CArchiveException::endOfFile) << count;
        if (count > 1000) {
            EXPECT_EQ(back.GetCount(), 0); // refused before the first object
        }
    }
}

TEST(ContainerArchive, EveryCutShortArchiveFailsCleanly)
{
    CTrackObjContainer c;
    AddSample(c);
    const Bytes b = StoreArchive([&](CArchive& ar) { c.Serialize(ar); });
    for (size_t n = 0; n < b.size(); ++n) {
        CTrackObjContainer back;
        EXPECT_EQ(LoadArchive(Bytes(b.begin(), b.begin() + n), [&](CArchive& ar) { back.Serialize(ar); }),
                  CArchiveException::endOfFile)
            << n;
        // The last object always lacks at least one byte, so four is the most that can be
        // complete.
        EXPECT_LT(back.GetCount(), 5);
    }
}

// ---- Chunk form ----

TEST(ContainerChunks, RoundTripOfEveryObject)
{
    CTrackObjContainer c;
    AddSample(c);
    // Ids and z-orders are not part of the chunks.
    c.ClearIds();
    for (LONG i = 0; i < c.GetCount(); ++i)
        c.GetAt(i)->SetZOrder(TRACKOBJ_DEFAULT_ZORDER);
    Bytes riff = WriteRiff([&](IRiffStream* w) {
        IArchive* ar = nullptr;
        ASSERT_TRUE(w->CreateChunk(CvFourCC("XTRA"), &ar));
        // Three bytes is an odd length, and RIFF pads chunks to an even one, so the reader must
        // step over the pad byte to find the chunks that follow.
        ar->Write("abc", 3);
        EXPECT_EQ(c.WriteChunks(w), S_OK);
        ASSERT_TRUE(w->CreateList(CvFourCC("TKLY"))); // lists of other types are passed over
        // These are the same objects again, so a reader that went into this list would end up with
        // ten and fail the comparison.
        c.WriteChunks(w);
        w->Ascend();
    });
    CRiffFile reader;
    ASSERT_TRUE(reader.OpenMemory(riff.data(), UINT(riff.size())));
    CTrackObjContainer back;
    // Unlike loading from an archive, reading chunks clears the container first.
    Fill(back, {Seg(1, 2, 3, 4)}); // replaced
    EXPECT_EQ(back.ReadChunks(&reader), S_OK);
    EXPECT_TRUE(back.IsEqual(c));
    // The same bytes are written again.
    EXPECT_EQ(WriteRiff([&](IRiffStream* w) { back.WriteChunks(w); }),
              WriteRiff([&](IRiffStream* w) { c.WriteChunks(w); }));
}

TEST(ContainerChunks, DamagedChunkStopsTheReadWithItsFailure)
{
    Bytes riff = WriteRiff([&](IRiffStream* w) {
        CTrackObjContainer c;
        Fill(c, {Seg(0, 10, 0), Mark(5, 0x100)});
        c.WriteChunks(w);
        IArchive* ar = nullptr;
        w->CreateChunk(CvFourCC("TRKS"), &ar);
        ar->Write("\xFF\xFF", 2); // a main record larger than its chunk
        w->CloseChunk();
        c.WriteChunks(w);
    });
    CRiffFile reader;
    ASSERT_TRUE(reader.OpenMemory(riff.data(), UINT(riff.size())));
    CTrackObjContainer back;
    EXPECT_EQ(back.ReadChunks(&reader), TRACKOBJ_E_DAMAGED);
    // The two objects ahead of the damaged chunk are kept, and the two intact ones after it are
    // not read.
    EXPECT_EQ(back.GetCount(), 2);
}

TEST(ContainerChunks, EveryCutShortFileIsReadOrRefusedCleanly)
{
    CTrackObjContainer c;
    AddSample(c);
    const Bytes riff = WriteRiff([&](IRiffStream* w) { c.WriteChunks(w); });
    int refused = 0;
    for (size_t n = 0; n < riff.size(); ++n) {
        Bytes cut(riff.begin(), riff.begin() + n);
        CRiffFile reader;
        // A file cut inside its header may not open at all, which is an accepted outcome here.
        if (!reader.OpenMemory(cut.empty() ? nullptr : cut.data(), UINT(cut.size())))
            continue;
        CTrackObjContainer back;
        const HRESULT hr = back.ReadChunks(&reader);
        // A cut can also fall between chunks and simply give fewer objects, so success is allowed.
        // If the read does fail, only the damage code will do.
        if (FAILED(hr)) {
            EXPECT_EQ(hr, TRACKOBJ_E_DAMAGED) << n;
            ++refused;
        }
        EXPECT_LE(back.GetCount(), 5);
    }
    // Keeps the loop from passing without having met a single refused read.
    EXPECT_GT(refused, 0);
}

} // namespace
