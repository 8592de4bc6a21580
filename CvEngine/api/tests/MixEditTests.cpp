// Edit copies and their commit; track objects and time ranges copied, pasted, deleted, split
// and cut out as new tracks.
#include <gtest/gtest.h>

#include <filesystem>

#include "CItemIdList.h"
#include "CMarker.h"
#include "CMixManager.h"
#include "CPlayManager.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackObjContainer.h"
#include "Clipboard.h"
#include "MixEditTestSupport.h"
#include "VectorItemIdList.h"

namespace {

using namespace enginetest;

class MixEditTest : public MixEditFixture {
protected:
    MixEditTest() : MixEditFixture("edits") {}
};

// The copy is the track; a changed copy differs; its commit changes the track, posts the
// track's change and records one step; a committed copy no longer counts as unchanged; a
// copy is given back once.
TEST_F(MixEditTest, ACommittedEditCopyChangesTheTrack)
{
    AddTracks(2);
    const LONG id = m_ids[0];
    CTrackInfo* copy = nullptr;
    ASSERT_EQ(m_mix->CreateEditTrack(id, &copy), S_OK);
    ASSERT_NE(copy, nullptr);
    LONG editId = 0;
    ASSERT_EQ(copy->GetEditId(&editId), S_OK);
    EXPECT_EQ(m_mix->IsEditTrackUnchanged(editId, 0), S_OK);
    EXPECT_EQ(m_mix->IsEditTrackUnchanged(editId, 1), S_FALSE) << "another track";
    EXPECT_EQ(m_mix->IsEditTrackUnchanged(editId, 7), S_FALSE) << "no track at that index";
    EXPECT_EQ(m_mix->IsEditTrackUnchanged(editId + 100, 0), S_FALSE) << "no such copy";

    // A dialog reaches the engine's parts through the copy.
    void* reached = nullptr;
    ASSERT_EQ(copy->QueryInterface(IID_IMixManager, &reached), S_OK);
    static_cast<IMixManager*>(reached)->Release();

    ASSERT_EQ(copy->AddMarkerAtSourceTime(20 * kSecond, MARKER_KIND_LABEL, nullptr), S_OK);
    EXPECT_EQ(m_mix->IsEditTrackUnchanged(editId, 0), S_FALSE);
    EXPECT_EQ(CountMarkers(Track(0), MARKER_KIND_LABEL), 0);
    const LONG undoBefore = UndoCount();
    m_front->Clear();
    VectorItemIdList edits({editId});
    EXPECT_EQ(m_mix->CommitEditTracks(&edits, TRUE), S_FALSE);
    EXPECT_EQ(CountMarkers(Track(0), MARKER_KIND_LABEL), 1);
    EXPECT_EQ(UndoCount(), undoBefore + 1);
    const std::vector<UIUPDATE_MSG> changed = m_front->Take({UIUPDATE_TRACK_CHANGED});
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].value, ULONG(id));
    EXPECT_EQ(m_mix->IsEditTrackUnchanged(editId, 0), S_FALSE) << "committed";

    EXPECT_EQ(m_mix->ReleaseEditTrack(copy), S_OK);
    EXPECT_EQ(m_mix->ReleaseEditTrack(copy), S_FALSE);
    EXPECT_EQ(m_mix->ReleaseEditTrack(nullptr), E_FAIL);
    EXPECT_EQ(m_mix->GetEditCopyCount(), 0);
    copy->Release();
}

// A commit without undo changes the track and records no step; a copy whose track left the
// mix changes nothing.
TEST_F(MixEditTest, ACommitWithoutUndoRecordsNoStep)
{
    AddTracks(2);
    CTrackInfo* copy = nullptr;
    CTrackInfo* orphan = nullptr;
    ASSERT_EQ(m_mix->CreateEditTrack(m_ids[0], &copy), S_OK);
    ASSERT_EQ(m_mix->CreateEditTrack(m_ids[1], &orphan), S_OK);
    ASSERT_EQ(copy->AddMarkerAtSourceTime(20 * kSecond, MARKER_KIND_LABEL, nullptr), S_OK);
    ASSERT_EQ(orphan->AddMarkerAtSourceTime(20 * kSecond, MARKER_KIND_LABEL, nullptr), S_OK);
    VectorItemIdList gone({m_ids[1]});
    ASSERT_EQ(m_mix->DeleteTracks(&gone), S_OK);
    const LONG undoBefore = UndoCount();
    LONG copyId = 0;
    LONG orphanId = 0;
    ASSERT_EQ(copy->GetEditId(&copyId), S_OK);
    ASSERT_EQ(orphan->GetEditId(&orphanId), S_OK);
    m_front->Clear();
    VectorItemIdList edits({copyId, orphanId});
    EXPECT_EQ(m_mix->CommitEditTracks(&edits, FALSE), S_FALSE);
    EXPECT_EQ(UndoCount(), undoBefore);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 1u);
    EXPECT_EQ(CountMarkers(Track(0), MARKER_KIND_LABEL), 1);
    EXPECT_EQ(m_front->Take({UIUPDATE_TRACK_CHANGED}).size(), 1u);
    EXPECT_EQ(m_mix->ReleaseEditTrack(copy), S_OK);
    EXPECT_EQ(m_mix->ReleaseEditTrack(orphan), S_OK);
    copy->Release();
    orphan->Release();
}

TEST_F(MixEditTest, NoCopyOfATrackOutsideTheMix)
{
    AddTracks(1);
    CTrackInfo* copy = reinterpret_cast<CTrackInfo*>(uintptr_t(1));
    EXPECT_EQ(m_mix->CreateEditTrack(m_ids[0] + 50, &copy), E_FAIL);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(m_mix->GetEditCopyCount(), 0);
}

// A copy the front end never gives back holds the engine; the shut-down releases the
// manager's reference, so only the caller's own is left (and the engine is freed: the leak
// checker sees nothing at exit).
TEST_F(MixEditTest, ACopyNeverGivenBackIsReleasedAtShutDown)
{
    AddTracks(1);
    CTrackInfo* copy = nullptr;
    ASSERT_EQ(m_mix->CreateEditTrack(m_ids[0], &copy), S_OK);
    EXPECT_EQ(copy->GetRefCount(), 2);
    ASSERT_EQ(m_engine->ShutDown(), S_OK);
    EXPECT_EQ(m_mix->GetEditCopyCount(), 0);
    EXPECT_EQ(copy->GetRefCount(), 1);
    copy->Release();
}

// Deleting a range of a primary track closes the gap: the mix is shorter by the range.
TEST_F(MixEditTest, DeletingARangeOfAPrimaryTrackShortensTheMix)
{
    AddTracks(2);
    const LONGLONG before = MixLength();
    const LONGLONG start = MixTimeOf(Track(0), 15 * kSecond);
    const LONGLONG end = MixTimeOf(Track(0), 25 * kSecond);
    VectorItemIdList ids({m_ids[0]});
    ASSERT_EQ(m_mix->DeleteTimeRange(&ids, start, end), S_OK);
    EXPECT_NEAR(double(MixLength()), double(before - (end - start + 1)), 1.0);
    EXPECT_EQ(m_mix->GetTracks().GetCount(), 2u);
}

// Cutting a new track from a range: the range's segment becomes a track at the end; a range
// that holds no segment adds nothing and records nothing.
TEST_F(MixEditTest, ATrackCutFromARangeHoldsTheRange)
{
    AddTracks(1);
    VectorItemIdList ids({m_ids[0]});
    const LONG undoBefore = UndoCount();
    const LONGLONG far = MixLength() + 100 * kSecond;
    ASSERT_EQ(m_mix->CreateTrackFromRange(&ids, far, far + 10 * kSecond), S_OK);
    EXPECT_EQ(m_mix->GetTracks().GetCount(), 1u);
    EXPECT_EQ(UndoCount(), undoBefore);

    const LONGLONG start = MixTimeOf(Track(0), 10 * kSecond);
    const LONGLONG end = MixTimeOf(Track(0), 20 * kSecond);
    ASSERT_EQ(m_mix->CreateTrackFromRange(&ids, start, end), S_OK);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 2u);
    EXPECT_NE(Track(1)->GetTrackId(), m_ids[0]);
    const std::vector<std::pair<LONGLONG, LONGLONG>> segments = Segments(Track(1));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(double(segments[0].second - segments[0].first), double(10 * kSecond), 2.0);
    EXPECT_EQ(UndoCount(), undoBefore + 1);
}

// Splitting cuts the segment playing at the time into two that meet there.
TEST_F(MixEditTest, SplitCutsTheSegmentAtTheTime)
{
    AddTracks(2);
    const LONGLONG lengthBefore = MixLength();
    const LONGLONG at = MixTimeOf(Track(0), 30 * kSecond);
    VectorItemIdList ids({m_ids[0]});
    ASSERT_EQ(m_mix->SplitAtTime(&ids, at), S_OK);
    const std::vector<std::pair<LONGLONG, LONGLONG>> segments = Segments(Track(0));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_NEAR(double(segments[0].second), double(30 * kSecond), 1.0);
    EXPECT_EQ(segments[1].first, segments[0].second + 1);
    EXPECT_NEAR(double(MixLength()), double(lengthBefore), 2.0);
    EXPECT_EQ(Segments(Track(1)).size(), 1u) << "not named";
}

// A marker copied from one track and pasted into another at a time lands there.
TEST_F(MixEditTest, APastedMarkerLandsAtThePasteTime)
{
    AddTracks(2);
    ASSERT_EQ(Track(0)->AddMarkerAtSourceTime(20 * kSecond, MARKER_KIND_LABEL, nullptr), S_OK);
    m_mix->RecalculateMix(FALSE, TRUE, CMixManager::kPlayFlagsOwn, nullptr); // numbers it
    const LONG markerId = FirstMarkerId(Track(0), MARKER_KIND_LABEL);
    ASSERT_NE(markerId, TRACKOBJ_NO_ID);
    VectorItemIdList objects({markerId});
    ASSERT_EQ(m_mix->CopyTrackObjects(&objects), S_OK);
    EXPECT_EQ(m_mix->CanPasteTrackObjects(), S_OK);

    const LONGLONG at = MixTimeOf(Track(1), 30 * kSecond) + 123;
    VectorItemIdList target({m_ids[1]});
    ASSERT_EQ(m_mix->PasteTrackObjects(&target, at), S_OK);
    ASSERT_EQ(CountMarkers(Track(1), MARKER_KIND_LABEL), 1);
    EXPECT_NEAR(double(MixTimeOf(Track(1), FirstMarkerTime(Track(1), MARKER_KIND_LABEL))), double(at), 1.0);
}

// A range copied with its segment and pasted after the intro anchor opens the track there:
// the pasted material starts at the paste time, the mix grows by its length and the cursor
// follows it.
TEST_F(MixEditTest, APastedRangeOpensThePrimaryTrackAtThePasteTime)
{
    AddTracks(2);
    const LONGLONG lengthBefore = MixLength();
    const LONGLONG from = MixTimeOf(Track(0), 10 * kSecond);
    const LONGLONG to = MixTimeOf(Track(0), 14 * kSecond);
    VectorItemIdList ids({m_ids[0]});
    ASSERT_EQ(m_mix->CopyTimeRange(&ids, from, to), S_OK);
    const LONGLONG at = MixTimeOf(Track(0), 30 * kSecond);
    ASSERT_EQ(m_mix->PasteTrackObjects(nullptr, at), S_OK);
    const LONGLONG pastedLength = to - from + 1;
    EXPECT_NEAR(double(MixLength()), double(lengthBefore + pastedLength), 2.0);
    bool found = false;
    for (const auto& [start, end] : Segments(Track(0))) {
        if (std::llabs(MixTimeOf(Track(0), start) - at) <= 1) {
            found = true;
            EXPECT_NEAR(double(end - start + 1), double(pastedLength), 2.0);
        }
    }
    EXPECT_TRUE(found) << "no segment starts at the paste time";
    CSmartPtr<CPlayManager> main;
    ASSERT_TRUE(m_mix->GetMainPlayManager(&main));
    EXPECT_NEAR(double(main->GetCursorPosition()), double(at + pastedLength), 2.0);
}

// Without track objects on the clipboard a paste changes nothing and records nothing.
TEST_F(MixEditTest, APasteWithoutClipboardDataRecordsNothing)
{
    AddTracks(1);
    CClipboard::Empty();
    EXPECT_EQ(m_mix->CanPasteTrackObjects(), S_FALSE);
    const LONG undoBefore = UndoCount();
    m_front->Clear();
    VectorItemIdList target({m_ids[0]});
    EXPECT_EQ(m_mix->PasteTrackObjects(&target, 10 * kSecond), S_FALSE);
    // Whole tracks on the clipboard are not track objects either.
    ASSERT_EQ(m_mix->CopyTracks(&target), S_OK);
    EXPECT_EQ(m_mix->PasteTrackObjects(&target, 10 * kSecond), S_FALSE);
    EXPECT_EQ(UndoCount(), undoBefore);
    EXPECT_TRUE(m_front->Take({UIUPDATE_MIX_CHANGED, UIUPDATE_MODIFIED}).empty());
}

// Deleting a track's only segment takes the track out of the mix.
TEST_F(MixEditTest, DeletingTheOnlySegmentRemovesTheTrack)
{
    AddTracks(2);
    const LONG segmentId = FirstSegmentId(Track(1));
    ASSERT_NE(segmentId, TRACKOBJ_NO_ID);
    VectorItemIdList objects({segmentId});
    ASSERT_EQ(m_mix->DeleteTrackObjects(&objects), S_OK);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 1u);
    EXPECT_EQ(Track(0)->GetTrackId(), m_ids[0]);
}

// Objects of the named kinds inside the range go; those outside it, or of other kinds, stay.
TEST_F(MixEditTest, ObjectsOfTheKindsInTheRangeAreDeleted)
{
    AddTracks(1);
    for (LONGLONG s : {12, 20, 40})
        ASSERT_EQ(Track(0)->AddMarkerAtSourceTime(s * kSecond, MARKER_KIND_LABEL, nullptr), S_OK);
    ASSERT_EQ(Track(0)->AddMarkerAtSourceTime(21 * kSecond, MARKER_KIND_LEVEL_FIRST, nullptr), S_OK);
    m_mix->RecalculateMix(FALSE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    VectorItemIdList ids({m_ids[0]});
    ASSERT_EQ(m_mix->DeleteObjectsInRange(&ids, MixTimeOf(Track(0), 15 * kSecond), MixTimeOf(Track(0), 30 * kSecond),
                                          MARKER_KIND_LABEL),
              S_OK);
    EXPECT_EQ(CountMarkers(Track(0), MARKER_KIND_LABEL), 2);
    EXPECT_EQ(CountMarkers(Track(0), MARKER_KIND_LEVEL_FIRST), 1);
}

// Effect automation goes by effect and parameter: one parameter, every parameter of an
// effect, or every effect.
TEST_F(MixEditTest, EffectAutomationIsDeletedByEffectAndParameter)
{
    AddTracks(1);
    struct Point {
        LONG effect;
        LONG parameter;
    };
    LONGLONG at = 12 * kSecond;
    for (const Point& p : {Point{5, 1}, Point{5, 2}, Point{6, 1}, Point{6, 2}}) {
        ITrackMarker* marker = nullptr;
        ASSERT_EQ(Track(0)->AddMarkerAtSourceTime(at, MARKER_KIND_EFFECT, &marker), S_OK);
        ASSERT_EQ(marker->SetParam(6, (p.effect << 12) | p.parameter), S_OK);
        marker->Release();
        at += kSecond;
    }
    m_mix->RecalculateMix(FALSE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    VectorItemIdList ids({m_ids[0]});
    ASSERT_EQ(m_mix->DeleteEffectAutomation(&ids, 6, 2), S_OK);
    EXPECT_EQ(CountMarkers(Track(0), MARKER_KIND_EFFECT), 3);
    ASSERT_EQ(m_mix->DeleteEffectAutomation(&ids, 5, -1), S_OK);
    EXPECT_EQ(CountMarkers(Track(0), MARKER_KIND_EFFECT), 1);
    ASSERT_EQ(m_mix->DeleteEffectAutomation(&ids, -2, 0), S_OK);
    EXPECT_EQ(CountMarkers(Track(0), MARKER_KIND_EFFECT), 0);
}

} // namespace
