// Tests of the track record and its operations: defaults and the fresh track of a library
// item, a table of track operations (playability, tempo, levels, analysis, anchors, measures),
// copies and the archive form (round trip, other versions, truncation, damaged counts), and
// the seeds of the track archive fuzz target. With CV_WRITE_TRACKINFO_SEEDS set to a folder,
// the seed test also writes the seeds there (fuzz/corpus/trackinfo was made that way).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Archive.h"
#include "TestCatItem.h"
#include "CEfxInfo.h"
#include "CEfxManager.h"
#include "CLocalCoCreate.h"
#include "CMarker.h"
#include "CSegment.h"
#include "CTrackInfo.h"
#include "ITrackAnalysisResult.h"
#include "TrackObjTestUtil.h"

namespace {

using namespace trackobjtest;

// Builds known tracks, runs operations on them and compares objects, single values or stored
// bytes. NewTrack makes the plain 10 s track, and NewRichTrack extends it so that the archive and
// copy tests have something in many fields. Store and Load carry a track to bytes and back; the
// bytes also serve as a snapshot of the whole record, which shows that a failed read or a refused
// operation changed nothing. Tracks and effect hosts are reference counted, so the tests hold them
// in pointers that call Release. The tests that run effects need the effect-host module.
constexpr UINT kRate = 44100;
constexpr LONGLONG kFrames = 441000; // 10 s

// A track of a 10 s file at 44100 Hz made from a library item: one kind-1 segment, default
// anchors, and a first-layer map that plays source time at mix time + mixOffset.
CTrackInfo* NewTrack(float bpm = 120.0f, LONGLONG mixOffset = 0)
{
    CTestCatItem* item = new CTestCatItem(CCVString(u"/music/a.wav"));
    item->SetCatalogId(12);
    item->SetFormat(kFrames, kRate);
    item->SetBpm(bpm);
    CTrackInfo* track = new CTrackInfo;
    // The helper uses EXPECT because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(track->InitFromCatalogItem(item), S_OK);
    // This gives up the helper's own reference; the track has to work on without it.
    item->Release();
    CTrackLayer* layer = nullptr;
    EXPECT_TRUE(track->GetFirstLayer(&layer));
    std::vector<LONGLONG> none;
    // With an empty beat list the map's measures come from the length passed in: 120 BPM gives
    // 2000000 us, and 0 BPM gives 0.
    layer->GetBeatMap().BuildFromBeatList(none, 0, track->GetDuration(), MeasureLengthFromBpm(bpm), 0);
    // Source 0 is placed at mixOffset. With an offset of 2000000, source time 3 s plays at mix
    // time 5 s.
    layer->GetBeatMap().PlaceAtRate(mixOffset, 0, 1.0);
    return track;
}

void AddMarkerAt(CTrackInfo& track, LONGLONG source, DWORD kind, float value, DWORD property = 0)
{
    // The time goes into the object list as a source time, without passing through the beat map.
    // The two agree only in a track built with mixOffset 0.
    Add(*track.GetCurrentObjects(), NewMarker(source, kind, value, property));
}

Bytes Store(CTrackInfo& track)
{
    // Serialize both writes and reads, depending on the archive it gets, so the track cannot be
    // const here.
    return StoreArchive([&](CArchive& ar) { track.Serialize(ar); });
}

unsigned EffectCount(CTrackInfo& track)
{
    CEfxInfoCntr list;
    EXPECT_EQ(track.GetEffects()->GetEffectList(&list), S_OK);
    return list.GetCount();
}

int Load(CTrackInfo& track, const Bytes& bytes)
{
    // The result is -1 when the read succeeds and otherwise the cause of the archive exception, as
    // the tests below compare it.
    return LoadArchive(bytes, [&](CArchive& ar) { track.Serialize(ar); });
}

// A fake analysis result: first and last beat, intro/outro positions, grid, tempo, path.
struct FakeResult final : ITrackAnalysisResult {
    bool valid = true;
    float tempo = 125.0f;
    // Positions are in frames at 44100 Hz: 22050 is 0.5 s, and the last beat at 396900 is 9 s.
    INT64 firstBeat = 22050;
    INT64 lastBeat = 396900;
    // The intro positions are 1 s and 2 s, the outro positions 8 s and 9 s. They differ from the
    // first beat, so a test can tell which source gave the intro anchor.
    std::vector<INT64> intro{44100, 88200};
    std::vector<INT64> outro{352800, 396900};
    // The entries are 84672 frames apart, which is 1.92 s, one measure of four beats at 125 BPM.
    std::vector<INT64> grid{22050, 106722, 191394};

    BOOL IsValid() const override { return valid; }
    float GetTempo() const override { return tempo; }
    BOOL GetBeatBound(INT64* position, short which) const override
    {
        if (which != 0 && which != 1)
            return FALSE;
        *position = which == 0 ? firstBeat : lastBeat;
        return TRUE;
    }
    BOOL GetPositionAt(WORD index, INT64* position, int* isIntro) const override
    {
        // One index runs through both lists, intro first. With two entries in each, index 2 is the
        // first outro position and index 4 is the first to fail.
        if (index < intro.size()) {
            *position = intro[index];
            *isIntro = 1;
            return TRUE;
        }
        if (index < intro.size() + outro.size()) {
            *position = outro[index - intro.size()];
            *isIntro = 0;
            return TRUE;
        }
        return FALSE;
    }
    BOOL GetGridListAt(INT64* position, int index) const override
    {
        // The sign is tested before the cast, because a negative index turned into size_t would
        // become a huge number.
        if (index < 0 || size_t(index) >= grid.size())
            return FALSE;
        *position = grid[size_t(index)];
        return TRUE;
    }
    CCVString GetPath() const override { return CCVString(u"/cache/a.cvx"); }
};

// Lets unique_ptr give up one reference instead of deleting the object, so an object that others
// still hold lives on. unique_ptr does not call it for a null pointer.
struct Releaser {
    template <class T>
    void operator()(T* object) const
    {
        object->Release();
    }
};
using TrackPtr = std::unique_ptr<CTrackInfo, Releaser>;

// ---- Defaults and construction ----

TEST(TrackInfoRecord, NewRecordDefaults)
{
    TrackPtr t(new CTrackInfo);
    EXPECT_EQ(t->GetTempo(), 0.0f);
    DWORD blend = 0;
    t->GetBlendMode(&blend);
    EXPECT_EQ(blend, 1u);
    // The start values differ from the expected -2 and 0, so a getter that writes nothing would be
    // noticed.
    LONG k1 = 0, k2 = 1;
    t->GetAutomationLane(&k1, &k2);
    EXPECT_EQ(k1, -2);
    EXPECT_EQ(k2, 0);
    EXPECT_EQ(t->GetStripAudible(), 1);
    EXPECT_EQ(t->GetLayers().GetCount(), 1u);
    EXPECT_EQ(t->GetCurrentObjects()->GetCount(), 0);
    EXPECT_EQ(EffectCount(*t), 0u);
    EXPECT_EQ(t->GetTrackIdValue(), -1);
    EXPECT_EQ(t->SamplesToTime(44100), 0); // sample rate 0
    EXPECT_EQ(MeasureLengthFromBpm(120.0f), 2000000);
    // Without a tempo the length is 0 instead of the result of a division by zero.
    EXPECT_EQ(MeasureLengthFromBpm(0.0f), 0);
    EXPECT_FLOAT_EQ(BpmFromMeasureLength(2000000), 120.0f);
}

TEST(TrackInfoRecord, InitFromCatalogItemMakesAFreshPrimaryTrack)
{
    CTestCatItem* item = new CTestCatItem(CCVString(u"/music/b.mp3"));
    item->SetCatalogId(5);
    item->SetFormat(44100, 44100);
    TrackPtr t(new CTrackInfo);
    // These values are set before the item is read, to show which ones survive: the track id stays
    // 3, while the tempo and the volume transitions are reset.
    t->SetTrackId(3);
    t->SetTempo(99.0f);
    t->SetVolumeTransitions(4, 0.5f, 6, 0.25f);
    ASSERT_EQ(t->InitFromCatalogItem(item), S_OK);
    item->Release();

    // 44100 frames at 44100 Hz are 1 s, so the segment ends at 1000000. The default anchors lie
    // one microsecond after its start and its end.
    EXPECT_EQ(Picture(*t->GetCurrentObjects()),
              (std::vector<Obj>{Seg(0, 1000000), Mark(1, MARKER_KIND_INTRO), Mark(1000001, MARKER_KIND_OUTRO)}));
    EXPECT_EQ(t->GetStyleFlagsWord(), 0x10002u);
    EXPECT_EQ(t->GetModeFlags(), 1u);
    EXPECT_EQ(t->GetTempo(), 0.0f); // the item's BPM is unknown
    EXPECT_EQ(t->GetTrackIdValue(), 3); // kept
    EXPECT_EQ(t->GetCatalogIdValue(), 5);
    EXPECT_EQ(t->GetFilePath(), CCVString(u"/music/b.mp3"));
    int id1 = 0, id2 = 0;
    float v1 = 1, v2 = 1;
    t->GetVolumeTransitions(&id1, &v1, &id2, &v2);
    EXPECT_EQ(id1, -1);
    EXPECT_EQ(v1, 0.0f);
    EXPECT_TRUE(t->HasOnlyDefaultAnchors());
    EXPECT_TRUE(t->IsPlayable());
}

// ---- A table of track operations ----

struct OperationCase {
    // The name becomes part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::function<void(CTrackInfo&)> run;
};

class TrackOperations : public ::testing::TestWithParam<OperationCase> {};

TEST_P(TrackOperations, Behaves)
{
    // Each row gets a new 120 BPM track, so the order of rows does not matter. An ASSERT in a row
    // leaves only its lambda, and the track is still released here.
    TrackPtr track(NewTrack());
    GetParam().run(*track);
}

const OperationCase kOperationCases[] = {
    {"OverlayPlayabilityDependsOnlyOnItsRange",
     [](CTrackInfo& t) {
         EXPECT_TRUE(t.IsPlayable());
         // One anchor is left after this, which is too few for a primary track although its
         // segment is untouched.
         t.RemoveMarkersOfKind(MARKER_KIND_OUTRO);
         EXPECT_FALSE(t.IsPlayable()) << "a primary track needs two anchors";
         t.SetPrimary(FALSE);
         // Turning the track into an overlay exchanges 0x10000 for 0x20000 and keeps the 2. The
         // same call removes the remaining anchor and asks for a retime.
         EXPECT_EQ(t.GetStyleFlagsWord(), 0x20002u);
         EXPECT_EQ(t.GetCurrentObjects()->CountMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_MASK_ANCHORS), 0);
         EXPECT_EQ(t.GetPendingRetime(), 1);
         EXPECT_TRUE(t.IsPlayable()) << "an overlay plays with its kind-2 range and no anchors";
         t.GetCurrentObjects()->RemoveMatching(TRACKOBJ_TYPEMASK_SEGMENTS, SEGMENT_KINDMASK_ALL);
         EXPECT_FALSE(t.IsPlayable());
         t.SetStyleFlagsWord(0);
         EXPECT_FALSE(t.IsPlayable());
     }},
    {"PrimaryAgainTurnsRangesPlain",
     [](CTrackInfo& t) {
         // The id is set first because the track takes it as its anchor track id when it becomes
         // primary again.
         t.SetTrackId(9);
         t.SetPrimary(FALSE);
         ITrackRange* range = nullptr;
         ASSERT_EQ(t.GetRange(0, SEGMENT_KIND_OVERLAY, &range), S_OK);
         // A range that was found comes with a reference, so it is released even though only its
         // existence matters.
         range->Release();
         t.SetPrimary(TRUE);
         EXPECT_EQ(t.GetAnchorTrackId(), 9);
         // The segment is not lost but changes its kind: the overlay lookup now fails and the
         // plain one succeeds.
         EXPECT_EQ(t.GetRange(0, SEGMENT_KIND_OVERLAY, &range), E_FAIL);
         ASSERT_EQ(t.GetRange(0, SEGMENT_KIND_PLAIN, &range), S_OK);
         range->Release();
     }},
    {"TempoClampsToItsRange",
     [](CTrackInfo& t) {
         AddMarkerAt(t, 500000, MARKER_KIND_PARAM_FIRST, 10.0f);
         AddMarkerAt(t, 600000, MARKER_KIND_TEMPO_FIRST, 10.0f);
         ASSERT_EQ(t.SetTempo(300.0f), S_OK);
         // Tempo is limited to 40 to 250. The tempo marker, added with 10, follows to the clamped
         // value and not to the 300 that was asked for.
         EXPECT_EQ(t.GetTempo(), 250.0f);
         EXPECT_EQ(t.GetAverageTempoMarkerValue(), 250.0f);
         t.SetTempo(30.0f);
         EXPECT_EQ(t.GetTempo(), 40.0f);
         // NaN compares false with both limits, so a plain clamp could let it through. The last
         // good tempo, 40, has to stay.
         t.SetTempo(std::nanf(""));
         EXPECT_EQ(t.GetTempo(), 40.0f);
         LONGLONG length = 0;
         t.SetTempo(120.0f);
         t.GetMeasureLength(&length);
         EXPECT_EQ(length, 2000000);
     }},
    {"LevelHalfwayBetweenMinus10AndMinus20IsMinus15",
     [](CTrackInfo& t) {
         AddMarkerAt(t, 2000000, 0x100, -10.0f);
         AddMarkerAt(t, 4000000, 0x100, -20.0f);
         ITrackMarker* m = nullptr;
         // The new marker takes the value on the straight line between its neighbours: 3 s is
         // halfway from 2 s to 4 s, so -10 and -20 give -15. Mix and source times agree in this
         // track.
         ASSERT_EQ(t.AddMarkerAtCurrentLevel(3000000, 0x100, &m), S_OK);
         float value = 0;
         m->GetValue(TRACKMARKER_VALUE_GAIN, &value);
         EXPECT_FLOAT_EQ(value, -15.0f);
         LONGLONG time = 0;
         m->GetTime(&time);
         EXPECT_EQ(time, 3000000);
         m->Release();
         ASSERT_EQ(t.AddMarkerAtCurrentLevel(1000000, 0x100, &m), S_OK);
         m->GetValue(TRACKMARKER_VALUE_GAIN, &value);
         EXPECT_FLOAT_EQ(value, -10.0f) << "before the first marker its value";
         m->Release();
         float level = 0;
         // The marker added at 3 s lies on the old line, so it does not bend it: halfway between
         // -10 at 2 s and -15 at 3 s is -12.5.
         EXPECT_EQ(t.GetLevelAtTime(2500000, &level), S_OK);
         EXPECT_FLOAT_EQ(level, -12.5f);
     }},
    {"LevelWithoutMarkersIsFalseAndZero",
     [](CTrackInfo& t) {
         // The start value 5 shows that the level is written as 0 even when the result is only
         // S_FALSE.
         float level = 5;
         EXPECT_EQ(t.GetLevelAtTime(1000, &level), S_FALSE);
         EXPECT_EQ(level, 0.0f);
     }},
    {"AnalysisAppliesOnce",
     [](CTrackInfo& t) {
         t.SetStyleFlagsWord(0x10002);
         FakeResult result;
         // With TRUE as the second argument the anchors come from the first and last beat, 22050
         // and 396900 frames, so 0.5 s and 9 s, and both ends become simple. The row below passes
         // FALSE.
         ASSERT_EQ(t.ApplyAnalysis(result, TRUE, TRUE), S_OK);
         EXPECT_EQ(t.IsAnalysisApplied(), 1);
         EXPECT_EQ(t.GetTempo(), 120.0f) << "the track kept its own tempo";
         EXPECT_EQ(t.GetFirstIntroAnchor(), 500000);
         EXPECT_EQ(t.GetLastOutroAnchor(), 9000000);
         EXPECT_TRUE(t.IsIntroSimple());
         EXPECT_TRUE(t.IsOutroSimple());
         EXPECT_EQ(t.GetAnalysisFilePath(), CCVString(u"/cache/a.cvx"));
         // Each of the three grid entries gives one measure marker.
         EXPECT_EQ(t.GetCurrentObjects()->CountMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_MEASURE), 3);
         EXPECT_TRUE(t.GetTemplate().HasGridPeriod());
         // The stored bytes are taken as a snapshot because they cover the whole record, not just
         // the values checked above.
         const Bytes after = Store(t);
         FakeResult other;
         // The second result differs in its first beat and its grid, so applying it by mistake
         // would change the bytes.
         other.firstBeat = 1000;
         other.grid = {1000};
         EXPECT_EQ(t.ApplyAnalysis(other, FALSE, TRUE), S_FALSE);
         EXPECT_EQ(Store(t), after) << "a second result changes nothing";
     }},
    {"AnalysisFromBeatListAndInvalidResult",
     [](CTrackInfo& t) {
         FakeResult bad;
         bad.valid = false;
         EXPECT_EQ(t.ApplyAnalysis(bad, FALSE, TRUE), S_FALSE);
         // An invalid result must not set the applied mark, since that mark makes later results be
         // refused.
         EXPECT_EQ(t.IsAnalysisApplied(), 0);
         // The row's own track already has a tempo of 120, so a second one without tempo is needed
         // to see the result's 125 taken over.
         TrackPtr fresh(NewTrack(0.0f));
         FakeResult result;
         // With FALSE the anchors come from the position list: the first intro entry is 44100
         // frames, 1 s, and the first outro entry 352800 frames, 8 s. Both ends are then in
         // beatmix mode.
         ASSERT_EQ(fresh->ApplyAnalysis(result, FALSE, TRUE), S_OK);
         EXPECT_EQ(fresh->GetTempo(), 125.0f) << "a track without tempo takes the result's";
         EXPECT_EQ(fresh->GetFirstIntroAnchor(), 1000000);
         EXPECT_EQ(fresh->GetFirstOutroAnchor(), 8000000);
         EXPECT_TRUE(fresh->IsIntroBeatmix());
         EXPECT_TRUE(fresh->IsOutroBeatmix());
     }},
    {"AnchorsMoveWithTheAudibleRange",
     [](CTrackInfo& t) {
         // The level rises from -60 at 1 s to 0 at 1.5 s and falls back to -60 between 8 s and 8.5
         // s. The fades count as audible, so the range is 1 s to 8.5 s.
         AddMarkerAt(t, 1000000, 0x100, -60.0f);
         AddMarkerAt(t, 1500000, 0x100, 0.0f);
         AddMarkerAt(t, 8000000, 0x100, 0.0f);
         AddMarkerAt(t, 8500000, 0x100, -60.0f);
         t.GetCurrentObjects()->RemoveAnchors();
         t.GetCurrentObjects()->AddIntroAnchor(2000000);
         t.GetCurrentObjects()->AddOutroAnchor(8200000);
         LONGLONG start = 0, end = 0;
         ASSERT_EQ(t.GetAudibleMixStart(&start), S_OK);
         ASSERT_EQ(t.GetAudibleMixEnd(&end), S_OK);
         EXPECT_EQ(start, 1000000);
         EXPECT_EQ(end, 8500000);
         // The gaps between the anchors and the audible range are kept, because the cut must move
         // both by the same amount.
         const LONGLONG introGap = t.GetFirstIntroAnchor() - start;
         const LONGLONG outroGap = end - t.GetLastOutroAnchor();
         // Both ends of the span belong to it, so 0 to 499999 removes exactly 500000 us. The
         // audible start moves from 1000000 to 500000 and the end from 8500000 to 8000000.
         ASSERT_EQ(t.CutTime(0, 499999), S_OK);
         ASSERT_EQ(t.GetAudibleMixStart(&start), S_OK);
         ASSERT_EQ(t.GetAudibleMixEnd(&end), S_OK);
         EXPECT_EQ(start, 500000);
         EXPECT_EQ(t.GetFirstIntroAnchor() - start, introGap);
         EXPECT_EQ(end - t.GetLastOutroAnchor(), outroGap);
         LONGLONG last = 0;
         EXPECT_TRUE(t.GetLastAudibleTime(&last));
         EXPECT_EQ(last, 8000000);
     }},
    {"AllMarkersSilentMakesAudibleStartFail",
     [](CTrackInfo& t) {
         // The two silent markers are of different level kinds. As no marker rises above silence,
         // there is no audible range, and the call fails instead of giving an empty one.
         AddMarkerAt(t, 1000000, 0x100, -60.0f);
         AddMarkerAt(t, 2000000, 0x200, -60.0f);
         LONGLONG start = 7;
         EXPECT_EQ(t.GetAudibleMixStart(&start), E_FAIL);
         EXPECT_EQ(t.GetAudibleMixEnd(&start), E_FAIL);
     }},
    {"AudibleRangeWithoutLevelMarkersIsTheMixRange",
     [](CTrackInfo& t) {
         // Both variables start at 1, so the 0 expected for the start must really have been
         // written.
         LONGLONG start = 1, end = 1;
         EXPECT_EQ(t.GetAudibleMixStart(&start), S_OK);
         EXPECT_EQ(t.GetAudibleMixEnd(&end), S_OK);
         EXPECT_EQ(start, 0);
         EXPECT_EQ(end, 10000000);
     }},
    {"MeasureCountAt120Bpm",
     [](CTrackInfo& t) {
         WORD count = 0;
         float measures = 0;
         t.GetMeasureCount(0, 4000000, &count);
         t.GetMeasures(0, 3000000, &measures);
         // At 120 BPM a measure lasts 2 s, so 4 s hold two measures and 3 s hold one and a half.
         EXPECT_EQ(count, 2);
         EXPECT_FLOAT_EQ(measures, 1.5f);
     }},
    {"BringTheOnlyRangeToFrontChangesNothing",
     [](CTrackInfo& t) {
         const auto before = Picture(*t.GetCurrentObjects());
         EXPECT_EQ(t.BringRangeToFront(-1), S_OK);
         EXPECT_EQ(Picture(*t.GetCurrentObjects()), before);
         // Object 44 starts at z-order 500. Bringing it to the front gives it one less than the
         // default, so lower numbers lie in front.
         Add(*t.GetCurrentObjects(), NewSegment(0, 100, 0, 44, 500));
         t.BringRangeToFront(44);
         CTrackObj* obj = nullptr;
         ASSERT_TRUE(t.GetCurrentObjects()->FindById(44, &obj));
         EXPECT_EQ(obj->GetZOrder(), TRACKOBJ_DEFAULT_ZORDER - 1);
     }},
    {"DefaultAnchorsAreRecognised",
     [](CTrackInfo& t) {
         EXPECT_TRUE(t.HasOnlyDefaultAnchors());
         t.GetCurrentObjects()->RemoveAnchors();
         EXPECT_FALSE(t.HasOnlyDefaultAnchors());
         EXPECT_EQ(t.GetFirstIntroAnchor(), 0) << "defaults to the earliest start";
         EXPECT_EQ(t.GetLastOutroAnchor(), 10000000) << "defaults to the latest end";
     }},
    {"LabelMarkersAreNumbered",
     [](CTrackInfo& t) {
         ITrackMarker* m = nullptr;
         // The out pointer may be null when the caller does not need the marker. This first label
         // still counts, so the next one gets the text 2.
         ASSERT_EQ(t.AddMarker(1000000, MARKER_KIND_LABEL, nullptr), S_OK);
         ASSERT_EQ(t.AddMarker(2000000, MARKER_KIND_LABEL, &m), S_OK);
         CCVString label;
         m->GetLabel(TRACKMARKER_LABEL_TEXT, &label);
         EXPECT_EQ(label, CCVString(u"2"));
         ITrackLayer* layer = nullptr;
         // A marker made by the track answers for the layer it lies on, and that answer has a
         // reference of its own to release.
         EXPECT_EQ(m->QueryInterface(IID_ITrackLayer, reinterpret_cast<void**>(&layer)), S_OK);
         layer->Release();
         m->Release();
         EXPECT_EQ(t.AddMarker(20000000, MARKER_KIND_LABEL, nullptr), E_FAIL) << "no layer sounds there";
     }},
    {"TempoMarkersShiftAndClear",
     [](CTrackInfo& t) {
         AddMarkerAt(t, 1000000, MARKER_KIND_TEMPO_FIRST, 120.0f);
         // The check passes while the marker agrees with the track's tempo of 120. It fails after
         // the shift to 126 and passes again after the clearing call.
         EXPECT_TRUE(t.CheckTempoMarkers());
         EXPECT_NEAR(t.GetEffectiveTempo(), 120.0f, 0.01f);
         t.ShiftTempoMarkers(126.0f, FALSE);
         EXPECT_NEAR(t.GetAverageTempoMarkerValue(), 126.0f, 0.01f);
         EXPECT_FALSE(t.CheckTempoMarkers());
         t.ShiftTempoMarkers(0.0f, TRUE);
         EXPECT_TRUE(t.CheckTempoMarkers());
     }},
    {"ModeFlagReadersAndWriters",
     [](CTrackInfo& t) {
         // The value 2 sets the default that intro and outro both follow until one of them gets a
         // setting of its own.
         t.SetModeFlags(2);
         EXPECT_TRUE(t.IsIntroBeatmix());
         EXPECT_FALSE(t.IsIntroSimple());
         t.SetIntroSimple();
         EXPECT_TRUE(t.IsIntroSimple());
         EXPECT_FALSE(t.IsIntroBeatmix());
         EXPECT_TRUE(t.IsOutroBeatmix()) << "the outro still follows the default bits";
         t.SetStyleBit20(TRUE);
         EXPECT_TRUE(t.HasStyleBit20());
         EXPECT_TRUE(t.IsOutroSimple());
         // Clearing the style bit does not undo what setting it did to the outro, which stays
         // simple.
         t.SetStyleBit20(FALSE);
         EXPECT_FALSE(t.HasStyleBit20());
         EXPECT_TRUE(t.IsOutroSimple());
         // The default 2 is still there; the settings made for the intro and the outro are
         // separate bits above it.
         EXPECT_EQ(t.GetModeFlags(), 0x110002u);
     }},
    {"SettingsRecord",
     [](CTrackInfo& t) {
         TRACKINFO_SETTINGS s{};
         EXPECT_EQ(t.GetSettings(&s), E_INVALIDARG) << "the caller sets the size";
         s.size = sizeof s;
         // A transition with id -1 does not keep its value: 3.0 is given and 0 is read back, while
         // id 2 keeps its 0.5.
         t.SetVolumeTransitions(-1, 3.0f, 2, 0.5f);
         ASSERT_EQ(t.GetSettings(&s), S_OK);
         EXPECT_EQ(s.styleFlags, 0x10002u);
         EXPECT_EQ(s.tempo, 120.0f);
         EXPECT_EQ(s.volumeTransitionValue1, 0.0f);
         EXPECT_EQ(s.volumeTransitionId2, 2);
         EXPECT_EQ(s.tempoMarkersActive, 1);
     }},
    {"SplitAndMergeOverlayLayers",
     [](CTrackInfo& t) {
         t.SetPrimary(FALSE);
         CTrackObjContainer& c = *t.GetCurrentObjects();
         // The segment and anchors from NewTrack are removed first, so that the counts below
         // concern only the objects added here.
         c.RemoveMatching(TRACKOBJ_TYPEMASK_ALL, TRACKOBJ_KINDMASK_ALL);
         CSegment* a = NewSegment(0, 1000000, 0, 1);
         a->SetKind(SEGMENT_KIND_OVERLAY);
         CSegment* b = NewSegment(3000000, 4000000, 5000000, 2);
         b->SetKind(SEGMENT_KIND_OVERLAY);
         Add(c, a);
         Add(c, b);
         AddMarkerAt(t, 3500000, 0x100, -3.0f);
         // Each overlay segment gets a layer of its own. The marker at 3.5 s lies inside the
         // second segment, 3 s to 4 s, and has to move along with it.
         t.SetSyncMode(TRACKSTYLE_SPLIT_LAYERS);
         ASSERT_EQ(t.GetLayers().GetCount(), 2u);
         EXPECT_EQ(t.GetCurrentObjects()->GetCount(), 1);
         CTrackLayer* second = nullptr;
         ASSERT_TRUE(t.GetLayerAt(1, &second));
         EXPECT_EQ(second->GetObjects().CountSegments(), 1);
         EXPECT_EQ(second->GetObjects().CountMatching(TRACKOBJ_TYPEMASK_MARKERS, 0x100), 1);
         t.SetSyncMode(TRACKSTYLE_BEAT_SYNC);
         EXPECT_EQ(t.GetLayers().GetCount(), 1u);
         EXPECT_EQ(t.CountSegments(), 2);
         LONGLONG start = 0, end = 0;
         ASSERT_TRUE(t.GetObjectRange(2, &start, &end));
         // The first segment ends at 1000000 and that end belongs to it, so the second starts one
         // later; the gap of 2 s between them is not kept.
         EXPECT_EQ(start, 1000001) << "merged layers follow one another";
     }},
    {"EditableObjectsAndLookup",
     [](CTrackInfo& t) {
         Add(*t.GetCurrentObjects(), NewSegment(0, 5, 0, 70));
         Add(*t.GetCurrentObjects(), NewMarker(5, 0x100, 0.0f, 0, 71));
         // There are three answers: FALSE for the segment, TRUE for the marker and E_FAIL for an
         // unknown id. E_FAIL is not zero, so a plain truth test would take it for yes.
         EXPECT_EQ(t.IsEditableObject(70), FALSE);
         EXPECT_EQ(t.IsEditableObject(71), TRUE);
         EXPECT_EQ(t.IsEditableObject(72), E_FAIL);
         IUnknown* unk = nullptr;
         ASSERT_EQ(t.FindObjectById(71, &unk), S_OK);
         ITrackMarker* marker = nullptr;
         EXPECT_EQ(unk->QueryInterface(IID_ITrackMarker, reinterpret_cast<void**>(&marker)), S_OK);
         marker->Release();
         unk->Release();
         EXPECT_EQ(t.RemoveObjectById(71), S_OK);
         // Removing an object that is already gone still succeeds, while looking it up fails.
         EXPECT_EQ(t.RemoveObjectById(71), S_OK);
         EXPECT_EQ(t.FindObjectById(71, &unk), E_FAIL);
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, TrackOperations, ::testing::ValuesIn(kOperationCases),
                         [](const ::testing::TestParamInfo<OperationCase>& info) { return info.param.name; });

// ---- Effects ----

CEfxInfo* NewEffect(int key, int prevKey, BYTE fill)
{
    CEfxInfo* e = new CEfxInfo;
    GUID id{};
    // The fill value enters both the id and the first byte of the blob, so two effects made with
    // different values can be told apart.
    id.Data1 = 0x1234u + fill;
    e->Init(CCVString(u"Echo"), &id, key);
    e->SetPrevKey(prevKey);
    const BYTE blob[4] = {fill, 2, 3, 4};
    // The array ends with this function, so the record has to hold its own copy.
    e->SetData(blob, sizeof blob);
    return e;
}

// Track-level mix edits are all or nothing. Layer 0 plays source [0, 20 s] at mix 0; layer
// 1's map has a hole from mix 8.5 s to 9.5 s, so a span ending at 9 s converts in layer 0 but
// not in layer 1:
// the edit fails, and layer 0 must not have been edited either. A span both layers convert
// edits them.
TEST(TrackInfoEdits, FailedMixEditsChangeNoLayer)
{
    // Each call builds the same track from nothing, so one result can be edited and compared with
    // another that was not.
    auto build = [] {
        CTrackInfo* t = new CTrackInfo;
        CTrackLayer* first = nullptr;
        EXPECT_TRUE(t->GetFirstLayer(&first));
        Fill(first->GetObjects(), {Seg(0, 20000000, 0, 1), Mark(1, MARKER_KIND_INTRO, 2),
                                   Mark(10000001, MARKER_KIND_OUTRO, 3), Mark(8200000, MARKER_KIND_LEVEL_FIRST, 4)});
        std::vector<LONGLONG> none;
        first->GetBeatMap().BuildFromBeatList(none, 0, 20000000, 2000000, 0);
        first->GetBeatMap().PlaceAtRate(0, 0, 1.0);
        CTrackLayer* second = nullptr;
        EXPECT_EQ(t->GetLayers().AddLayer(&second), S_OK);
        Fill(second->GetObjects(), {Seg(0, 8500000, 0, 5), Mark(8100000, MARKER_KIND_LEVEL_FIRST, 6),
                                    Seg(9500000, 12000000, 9500000, 7)});
        // Mix = source, with nothing between 8.5 s and 9.5 s.
        BEATMAP_SEGMENT a;
        InitBeatTimeSegment(&a);
        // At 120 BPM a measure is 2 s, so the positions follow from the times: 8.5 s is 4.25
        // measures, 9.5 s is 4.75 and 12 s is 6.
        a.end.SetMeasures(4.25);
        a.mixEnd = a.sourceEnd = 8500000;
        a.tempoStart = a.tempoEnd = 120.0;
        // The copy takes over the tempo, so only the positions and times of the second part have
        // to be set.
        BEATMAP_SEGMENT b = a;
        b.start.SetMeasures(4.75);
        b.end.SetMeasures(6.0);
        b.mixStart = b.sourceStart = 9500000;
        b.mixEnd = b.sourceEnd = 12000000;
        second->GetBeatMap().SetSourceStart(0);
        second->GetBeatMap().SetSourceEnd(12000000);
        second->GetBeatMap().SetSegments({a, b});
        return TrackPtr(t);
    };
    struct Edit {
        const char* name;
        std::function<HRESULT(CTrackInfo&, LONGLONG, LONGLONG)> run;
    };
    const Edit edits[] = {
        {"cut and close", [](CTrackInfo& t, LONGLONG a, LONGLONG b) { return t.CutAndCloseMix(a, b); }},
        {"remove span", [](CTrackInfo& t, LONGLONG a, LONGLONG b) { return t.RemoveMixSpan(a, b, nullptr, nullptr); }},
        {"remove matching markers",
         [](CTrackInfo& t, LONGLONG a, LONGLONG b) {
             return t.RemoveMixSpanMatching(a, b, TRACKOBJ_KINDMASK_ALL, TRACKOBJ_ANY_EFFECT, 0);
         }},
        // The track under test receives the range of a track built the same way.
        {"copy layers range",
         [&](CTrackInfo& t, LONGLONG a, LONGLONG b) {
             // The source track is released when the lambda returns, so the layers copied from it
             // must be able to stand alone.
             TrackPtr source = build();
             return t.CopyLayersRange(source.get(), a, b);
         }},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        TrackPtr untouched = build();
        TrackPtr t = build();
        // Layer 0 can convert 9 s and layer 1 cannot. An edit that changed layer 0 before it tried
        // layer 1 would show up in the comparison below.
        EXPECT_EQ(e.run(*t, 8000000, 9000000), E_FAIL);
        EXPECT_TRUE(CTrackInfo::IsEqual(t.get(), untouched.get()));
        LONGLONG outro = 0;
        EXPECT_EQ(t->GetCurrentObjects()->GetLastOutroAnchor(&outro), TRUE);
        EXPECT_EQ(outro, 10000001);

        // The span from 8 s to 8.4 s lies before the hole and contains a level marker in each
        // layer, at 8.2 s and 8.1 s, so every edit in the list has something to change.
        EXPECT_EQ(e.run(*t, 8000000, 8400000), S_OK);
        EXPECT_FALSE(CTrackInfo::IsEqual(t.get(), untouched.get()));
    }
}

TEST(TrackInfoEffects, SyncRenamesAutomationMarkersOnce)
{
    TrackPtr t(NewTrack());
    CEfxInfoCntr list;
    // The first number is the effect's new key, the second the key it had before. Syncing moves
    // markers from the old key to the new one.
    list.Add(NewEffect(11, 5, 1));
    list.Add(NewEffect(12, 6, 2));
    t->GetEffects()->SetEffectList(list);
    t->SetAutomationLane(6, 0);
    // The effect's key sits above the lowest 12 bits of the property, and the low bits must
    // survive the renaming. No effect had key 9, so the third marker stays as it is.
    AddMarkerAt(*t, 100, MARKER_KIND_EFFECT, 0.5f, (5u << 12) | 1u);
    AddMarkerAt(*t, 200, MARKER_KIND_EFFECT, 0.5f, (6u << 12) | 2u);
    AddMarkerAt(*t, 300, MARKER_KIND_EFFECT, 0.5f, (9u << 12));
    t->SyncEffectMarkers();
    LONG k1 = 0;
    t->GetAutomationLane(&k1, nullptr);
    EXPECT_EQ(k1, 6) << "without recalculation nothing is renamed";
    // The mark allows one renaming, and syncing clears it. If a new key were also another effect's
    // old key, a second pass could rename the same marker again.
    t->MarkForRecalculation();
    t->SyncEffectMarkers();
    t->GetAutomationLane(&k1, nullptr);
    EXPECT_EQ(k1, 12);
    std::vector<Obj> p = Picture(*t->GetCurrentObjects());
    std::vector<DWORD> keys;
    for (const Obj& o : p)
        if (o.kind == MARKER_KIND_EFFECT)
            keys.push_back(o.property);
    EXPECT_EQ(keys, (std::vector<DWORD>{(11u << 12) | 1u, (12u << 12) | 2u, 9u << 12}));
    EXPECT_EQ(t->GetNeedsRecalculation(), 0);

    CVectorArray<GUID> available;
    // The list of available plug-ins is empty, so a track with effects fails, while a track
    // without any needs nothing and passes.
    EXPECT_FALSE(t->AreEffectsAvailable(available));
    TrackPtr empty(new CTrackInfo);
    EXPECT_TRUE(empty->AreEffectsAvailable(available));
}

TEST(TrackInfoEffects, QueryInterfaceAnswersTheTracksEffectsManager)
{
    TrackPtr t(NewTrack());
    void* pv = nullptr;
    ASSERT_EQ(t->QueryInterface(IID_IEfxManager, &pv), S_OK);
    IEfxManager* manager = static_cast<IEfxManager*>(pv);
    EXPECT_EQ(manager, static_cast<IEfxManager*>(t->GetEffects()));
    EXPECT_EQ(t->GetEffects()->GetRefCount(), 2) << "the answer holds a reference";
    // Without host the manager's edits fail as documented.
    EXPECT_EQ(manager->IsModified(), S_FALSE);
    int instance = 0;
    EXPECT_EQ(manager->AddEffect(0, nullptr, &instance), E_FAIL);
    manager->Release();
    EXPECT_EQ(t->GetEffects()->GetRefCount(), 1);

    // Other interfaces go to the query delegate; without one there is none.
    pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(t->QueryInterface(IID_IEffectHost, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
}

// Hosts of the effect-host module in the program folder (EffectHost.so, built before the tests).
using HostPtr = std::unique_ptr<IEffectHost, Releaser>;

HostPtr NewHost()
{
    void* pv = nullptr;
    // EXPECT lets the helper go on and return an empty pointer when creation fails; the callers
    // check for that before they use the host.
    EXPECT_EQ(g_localCoCreate.CreateInstance(CLSID_EffectHost, IID_IEffectHost, &pv), S_OK)
        << "EffectHost.so must be in the program folder";
    IEffectHost* host = static_cast<IEffectHost*>(pv);
    if (host != nullptr)
        EXPECT_EQ(host->Initialize(), S_OK);
    return HostPtr(host);
}

// Plug-in id, flags, blob and name of each record, in order (instance numbers belong to the
// session that ran them).
void ExpectSameEffects(const CEfxInfoCntr& a, const CEfxInfoCntr& b)
{
    // A different count ends only this helper, not the calling test, and keeps the loop from
    // reading past the end of the second list.
    ASSERT_EQ(a.GetCount(), b.GetCount());
    for (unsigned i = 0; i < a.GetCount(); ++i) {
        CEfxInfo *x = nullptr, *y = nullptr;
        a.GetAt(i, &x);
        b.GetAt(i, &y);
        EXPECT_TRUE(IsEqualGUID(x->GetPluginId(), y->GetPluginId())) << i;
        EXPECT_EQ(x->GetFlagsValue(), y->GetFlagsValue()) << i;
        EXPECT_EQ(x->GetBlob(), y->GetBlob()) << i;
        EXPECT_EQ(x->GetName(), y->GetName()) << i;
    }
}

TEST(TrackInfoEffects, EffectsWithHostsSurviveTheArchiveAndCopies)
{
    TrackPtr t(NewTrack());
    HostPtr host = NewHost();
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(t->GetEffects()->AddHost(host.get()), S_OK);

    CEfxInfoCntr list;
    list.Add(NewEffect(-2, -2, 1));
    list.Add(NewEffect(-2, -2, 2));
    list.Add(NewEffect(-2, -2, 3));
    EXPECT_FALSE(t->GetEffects()->SetEffectList(list));
    // The host now runs the chain: what it reads back is what the track keeps.
    void* pv = nullptr;
    ASSERT_EQ(t->QueryInterface(IID_IEfxManager, &pv), S_OK);
    IEfxManager* manager = static_cast<IEfxManager*>(pv);
    EXPECT_EQ(manager->IsModified(), S_FALSE);
    // The list is read back from the running host, so the comparison below also covers what the
    // plug-ins made of their data, not just what the track was given.
    ASSERT_EQ(manager->SyncFromHost(), S_OK);
    manager->Release();
    CEfxInfoCntr kept;
    ASSERT_EQ(t->GetEffects()->GetEffectList(&kept), S_OK);
    ExpectSameEffects(list, kept);

    // Archive round trip into a track whose manager already holds a host of its own.
    const Bytes bytes = Store(*t);
    TrackPtr back(new CTrackInfo);
    HostPtr host2 = NewHost();
    ASSERT_NE(host2, nullptr);
    // The host is attached before the load, so that the loaded list has somewhere to go.
    ASSERT_EQ(back->GetEffects()->AddHost(host2.get()), S_OK);
    ASSERT_EQ(Load(*back, bytes), -1);
    EXPECT_TRUE(CTrackInfo::IsEqual(t.get(), back.get()));
    EXPECT_EQ(back->GetEffects()->IsModified(), S_FALSE) << "the loaded list reached the host";
    ASSERT_EQ(back->GetEffects()->SyncFromHost(), S_OK);
    CEfxInfoCntr loaded;
    back->GetEffects()->GetEffectList(&loaded);
    ExpectSameEffects(list, loaded);
    // The host runs one instance per loaded record, under the record's instance number.
    for (unsigned i = 0; i < loaded.GetCount(); ++i) {
        CEfxInfo* record = nullptr;
        loaded.GetAt(i, &record);
        GUID id{};
        // The instance number starts at the no-key value, so an answer that leaves it unwritten
        // fails the last check in the loop.
        int instance = CEfxInfo::kNoKey;
        ASSERT_EQ(host2->EnumInstances(int(i), &id, nullptr, &instance), S_OK) << i;
        EXPECT_TRUE(IsEqualGUID(id, record->GetPluginId())) << i;
        EXPECT_EQ(instance, record->GetKey()) << i;
        EXPECT_NE(instance, CEfxInfo::kNoKey) << i;
    }
    GUID none{};
    int past = 0;
    // Asking for the index just after the last record must fail, which shows that the host runs no
    // further instances.
    EXPECT_NE(host2->EnumInstances(int(loaded.GetCount()), &none, nullptr, &past), S_OK);
    EXPECT_EQ(Store(*back), Store(*t)) << "the list read back from the host stores the same bytes";

    // A copy shares the source's hosts and still compares equal (the modified flag it gets
    // says only that the list has to reach the hosts again).
    TrackPtr copy(new CTrackInfo);
    ASSERT_EQ(copy->CopyFrom(t.get()), S_OK);
    EXPECT_TRUE(CTrackInfo::IsEqual(t.get(), copy.get()));
    copy->GetEffects()->ClearEffects();
    EXPECT_FALSE(CTrackInfo::IsEqual(t.get(), copy.get()));
    EXPECT_EQ(EffectCount(*t), 3u) << "clearing the copy's list leaves the source's alone";
}

// ---- Copies and the archive form ----

// A track with two layers, markers of several kinds, overlay and plain segments, effects, a
// template with a beat grid, strings with a character outside the basic plane and every
// scalar field set.
CTrackInfo* NewRichTrack()
{
    // At 128 BPM a measure lasts 240 s / 128 = 1875000 us, the spacing of the beat list below. The
    // offset of 2 s makes mix and source times differ.
    CTrackInfo* t = NewTrack(128.0f, 2000000);
    t->SetTrackId(41);
    t->SetEditId(3);
    t->SetLoadSerial(17);
    t->SetFilePath(CCVString(u"/music/\U0001F3B5 night.wav"));
    CMusicFileId id;
    id.SetId(0x0102030405060708ull, 0x1112131415161718ull);
    t->SetMusicFileId(id);
    t->SetAuxValue(300);
    t->SetKeyAdjustment(-2.5f);
    t->SetVolumeTransitions(3, 0.75f, 4, 0.25f);
    t->SetBlendMode(0x105);
    t->SetStripIndex(2);
    t->SetAutomationLane(11, 3);
    t->SetPlayOrderNumbers(4, 1);
    t->SetTransitionInName(CCVString(u"Fade In"));
    t->SetTransitionOutName(CCVString(u"Cut \u00e9"));
    t->SetIntroCustom(TRUE);
    t->SetOutroApplied(TRUE);
    t->SetPlayRange(100, 200, 300);
    t->SetStripSpan(-5, 12345678);
    t->MusicTimeAt(1).SetMeasures(2.75);
    SYSTEMTIME time{2024, 3, 2, 9, 10, 11, 12, 13};
    t->SetModifiedTime(time);
    AddMarkerAt(*t, 1000000, 0x100, -6.0f);
    AddMarkerAt(*t, 1500000, MARKER_KIND_TEMPO_FIRST, 128.0f, 1);
    AddMarkerAt(*t, 2500000, MARKER_KIND_EFFECT, 0.25f, (11u << 12) | 3u);
    // This call takes source time, so the 2 s offset does not matter: the label is placed at
    // source 3 s.
    t->AddMarkerAtSourceTime(3000000, MARKER_KIND_LABEL, nullptr);
    CTrackLayer* extra = nullptr;
    EXPECT_TRUE(t->AddFullLengthLayer(&extra));
    Add(extra->GetObjects(), NewMarker(400000, 0x200, -3.0f));
    std::vector<LONGLONG> beats{0, 1875000, 3750000};
    t->GetTemplate().SetBeatTimes(beats, 1875000);
    // The beat times go into the template first, because the beat map is rebuilt from them here.
    t->RebuildBeatMapFromTemplate();
    CEfxInfoCntr list;
    list.Add(NewEffect(11, -2, 7));
    list.Add(NewEffect(-2, 4, 8));
    t->GetEffects()->SetEffectList(list);
    int next = 100;
    // Numbering comes last, so that it also reaches the objects added above; it starts at 100.
    t->NumberObjects(&next);
    return t;
}

TEST(TrackInfoArchive, RoundTripComparesEqual)
{
    TrackPtr t(NewRichTrack());
    const Bytes bytes = Store(*t);
    TrackPtr back(new CTrackInfo);
    ASSERT_EQ(Load(*back, bytes), -1);
    EXPECT_TRUE(CTrackInfo::IsEqual(t.get(), back.get()));
    // Comparing the bytes as well catches a value that IsEqual does not look at but that the
    // archive carries.
    EXPECT_EQ(Store(*back), bytes);
    EXPECT_EQ(back->GetEditIdValue(), -1) << "the edit id is not part of the record";
    EXPECT_EQ(back->GetLayers().GetCount(), 2u);
    EXPECT_EQ(EffectCount(*back), 2u);
    EXPECT_GT(back->GetBeatMap().GetSegmentCount(), 0u);
}

TEST(TrackInfoArchive, CopyComparesEqualAndIsIndependent)
{
    TrackPtr t(NewRichTrack());
    TrackPtr copy(new CTrackInfo);
    // The edit id belongs to the object and not to the copied content, so 77 must survive
    // CopyFrom.
    copy->SetEditId(77);
    ASSERT_EQ(copy->CopyFrom(t.get()), S_OK);
    EXPECT_TRUE(CTrackInfo::IsEqual(t.get(), copy.get()));
    EXPECT_EQ(copy->GetEditIdValue(), 77);

    const Bytes original = Store(*t);
    // The edits touch the objects, the template, the effects and a string, since each of these
    // could be shared by mistake if the copy were shallow.
    AddMarkerAt(*copy, 5000000, 0x100, -1.0f);
    copy->GetTemplate().FitGridPeriod(0);
    copy->GetEffects()->ClearEffects();
    copy->SetTransitionInName(CCVString(u"Other"));
    EXPECT_FALSE(CTrackInfo::IsEqual(t.get(), copy.get()));
    EXPECT_EQ(Store(*t), original) << "editing the copy leaves the source alone";
}

TEST(TrackInfoArchive, ComparisonSeesEachKindOfField)
{
    // Each edit changes one part of the record: a number, a music time, the beat map, the modified
    // time, the layer list and the strip span.
    const std::vector<std::function<void(CTrackInfo&)>> edits = {
        [](CTrackInfo& t) { t.SetAuxValue(1); },
        [](CTrackInfo& t) { t.MusicTimeAt(2).SetMeasures(1.0); },
        [](CTrackInfo& t) { t.GetBeatMap().SetSourceEnd(1); },
        [](CTrackInfo& t) { t.SetModifiedTime(SYSTEMTIME{1, 0, 0, 0, 0, 0, 0, 0}); },
        [](CTrackInfo& t) { t.GetLayers().AddLayer(nullptr); },
        [](CTrackInfo& t) { t.SetStripSpan(0, 1); },
    };
    for (size_t i = 0; i < edits.size(); ++i) {
        // Every edit gets a new pair, so a difference left by an earlier edit cannot hide one that
        // the comparison misses.
        TrackPtr a(NewTrack());
        TrackPtr b(NewTrack());
        ASSERT_TRUE(CTrackInfo::IsEqual(a.get(), b.get()));
        edits[i](*b);
        EXPECT_FALSE(CTrackInfo::IsEqual(a.get(), b.get())) << "edit " << i;
    }
    TrackPtr a(NewTrack());
    TrackPtr b(NewTrack());
    b->MarkForRecalculation();
    EXPECT_TRUE(CTrackInfo::IsEqual(a.get(), b.get())) << "needs-recalculation is not compared";
}

TEST(TrackInfoArchive, OtherVersionFailsTheWholeRead)
{
    TrackPtr source(NewRichTrack());
    Bytes bytes = Store(*source);
    // The version comes first in the record, so changing the first byte is enough to have it
    // refused.
    bytes[0] = 5; // version 5
    TrackPtr target(NewTrack());
    const Bytes before = Store(*target);
    EXPECT_EQ(Load(*target, bytes), CArchiveException::badSchema);
    EXPECT_EQ(Store(*target), before);
}

TEST(TrackInfoArchive, TruncatedRecordsFailCleanly)
{
    TrackPtr source(NewRichTrack());
    const Bytes bytes = Store(*source);
    TrackPtr target(NewTrack());
    target->SetTrackId(5);
    const Bytes before = Store(*target);
    // Every cut point (stepping through the body keeps the test quick on long records).
    for (size_t cut = 0; cut < bytes.size(); cut += (cut < 64 ? 1 : 7)) {
        Bytes part(bytes.begin(), bytes.begin() + LONGLONG(cut));
        EXPECT_NE(Load(*target, part), -1) << "cut at " << cut;
        // ASSERT stops at the first change, because every later comparison would start from a
        // target that is already altered.
        ASSERT_EQ(Store(*target), before) << "cut at " << cut;
    }
}

TEST(TrackInfoArchive, DamagedCountsFailBeforeAllocating)
{
    TrackPtr source(NewTrack());
    // A path of one character has a known size, 3 marker bytes, 1 length byte and 2 for the unit,
    // which makes the 6 in the offset below.
    source->SetFilePath(CCVString(u"p"));
    Bytes bytes = Store(*source);
    // The layer count follows the fixed fields: version words, the path (marker FF FE FF,
    // length 1, one unit), 4 ids, the content id, rate, count, and the settings up to the
    // strip span.
    const size_t layerCount = 4 + 6 + 16 + 16 + 12 + 28 + 16;
    ASSERT_LT(layerCount + 4, bytes.size());
    // The sum is 98, and the byte there must be 1, the single layer. If the record's layout
    // changes, the test stops here instead of damaging some other field.
    ASSERT_EQ(bytes[layerCount], 1);
    // With the lowest byte first, these four bytes read as 0x7FFFFFFF, more than two thousand
    // million layers. The read has to run out of data and not reserve room for them all.
    bytes[layerCount] = 0xFF;
    bytes[layerCount + 1] = 0xFF;
    bytes[layerCount + 2] = 0xFF;
    bytes[layerCount + 3] = 0x7F;
    TrackPtr target(new CTrackInfo);
    EXPECT_EQ(Load(*target, bytes), CArchiveException::endOfFile);
    EXPECT_EQ(target->GetLayers().GetCount(), 1u);
}

// ---- Fuzz seeds ----

struct Seed {
    std::string name;
    Bytes bytes;
    // False does not mean that the read has to fail; which seeds must fail is decided by their
    // names in the test below.
    bool valid;
};

std::vector<Seed> MakeSeeds()
{
    std::vector<Seed> seeds;
    TrackPtr rich(NewRichTrack());
    TrackPtr plain(NewTrack());
    TrackPtr empty(new CTrackInfo);
    TrackPtr overlay(NewRichTrack());
    overlay->SetPrimary(FALSE);
    const std::pair<const char*, CTrackInfo*> whole[] = {
        {"rich", rich.get()}, {"plain", plain.get()}, {"empty", empty.get()}, {"overlay", overlay.get()}};
    for (const auto& [name, track] : whole) {
        const Bytes b = Store(*track);
        seeds.push_back({name, b, true});
        // The cuts leave 1 byte, 3 bytes, a quarter, half, and all but the last byte.
        for (size_t cut : {size_t(1), size_t(3), b.size() / 4, b.size() / 2, b.size() - 1}) {
            seeds.push_back({std::string(name) + "-cut" + std::to_string(cut), Bytes(b.begin(), b.begin() + LONGLONG(cut)),
                             false});
        }
        Bytes version = b;
        version[0] = 7;
        seeds.push_back({std::string(name) + "-version7", version, false});
        Bytes damaged = b;
        // Flipping one byte in every 53 from byte 90 on leaves the start of the record intact, so
        // the reader gets past it to the damaged part.
        for (size_t i = 90; i < damaged.size(); i += 53)
            damaged[i] ^= 0xFF;
        seeds.push_back({std::string(name) + "-damaged", damaged, false});
    }
    Bytes huge = Store(*plain);
    // The condition keeps all four writes inside the record. With a step of 97 the large number
    // lands on a different part of it in each seed.
    for (size_t i = 0; i + 4 < huge.size(); i += 97) {
        Bytes h = huge;
        h[i] = 0xFF;
        h[i + 1] = 0xFF;
        h[i + 2] = 0xFF;
        h[i + 3] = 0x7F;
        seeds.push_back({"plain-hugefield" + std::to_string(i), h, false});
    }
    return seeds;
}

TEST(TrackInfoArchive, FuzzSeedsReadAsTheirKindPromises)
{
    const char* folder = std::getenv("CV_WRITE_TRACKINFO_SEEDS");
    const std::vector<Seed> seeds = MakeSeeds();
    // The four tracks alone give 8 seeds each: the whole record, five cuts, a version change and a
    // damaged copy. That makes 32 before the large numbers are added.
    EXPECT_GE(seeds.size(), 20u);
    for (const Seed& seed : seeds) {
        TrackPtr t(new CTrackInfo);
        const int cause = Load(*t, seed.bytes);
        // Whole records must load, and cut or re-versioned ones must not. Damaged and large-number
        // seeds may do either, as a changed byte can still form a readable record; for them it is
        // enough that the read returns.
        if (seed.valid)
            EXPECT_EQ(cause, -1) << seed.name;
        else if (seed.name.find("-cut") != std::string::npos || seed.name.find("-version") != std::string::npos)
            EXPECT_NE(cause, -1) << seed.name;
        if (folder != nullptr) {
            const std::string path = std::string(folder) + "/" + seed.name;
            // The folder must already exist, since fopen creates only the file. A seed that cannot
            // be opened is skipped without failing the test.
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), f);
                std::fclose(f);
            }
        }
    }
}

} // namespace
