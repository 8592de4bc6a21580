// The mix manager's edit copies and its edits of track objects and time ranges: the front end
// never changes a mix track in place; it edits a copy and commits it, or names objects and
// ranges of tracks to copy, paste, delete, split or cut out as a new track.
#include "CMarker.h"
#include "CMixManager.h"
#include "ItemIdWalk.h"
#include "CPlayManager.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackLayerMap.h"
#include "CTrackObjContainer.h"
#include "CatalogDbInterfaces.h"
#include "MixPlacement.h"
#include "TrackExtents.h"
#include "UiUpdateMsg.h"

namespace {

// Removes the anchors from every layer of the track.
void RemoveAnchorsFromAllLayers(CTrackInfo& track)
{
    for (unsigned l = 0; l < track.GetLayers().GetCount(); ++l) {
        CTrackLayer* layer = nullptr;
        if (track.GetLayerAt(int(l), &layer))
            layer->RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_MASK_ANCHORS);
    }
}

// Moves the first layer's objects so that the earliest starts at 0; the inclusive length of
// what they span (0 when the layer is empty).
LONGLONG MoveFirstLayerToZero(CTrackInfo& track)
{
    // The +1 turns an inclusive end into a length: objects spanning 500 to 1499 are moved to 0 to
    // 999, and the result is 1000.
    CTrackObjContainer* objects = track.GetCurrentObjects();
    if (objects == nullptr || objects->GetCount() == 0)
        return 0;
    const LONGLONG earliest = objects->GetEarliestStart();
    if (earliest != 0)
        objects->MoveBy(-earliest);
    return objects->GetLatestEnd() + 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Edit copies

HRESULT CMixManager::CreateEditTrack(LONG trackId, CTrackInfo** copy)
{
    // The result is cleared before any step that can fail, so a caller never sees a stale pointer
    // alongside an error code.
    if (copy == nullptr)
        return E_POINTER;
    *copy = nullptr;
    CTrackInfo* track = nullptr;
    if (!m_tracks.FindById(trackId, &track))
        return E_FAIL;
    auto* edit = new CTrackInfo();
    // The value is 0 only while CopyFrom runs. It goes back to 1 before the result is checked, so
    // a failed copy takes the same path.
    edit->SetEffectManagerValue(0);
    const HRESULT hr = edit->CopyFrom(track);
    edit->SetEffectManagerValue(1);
    if (FAILED(hr)) {
        edit->Release();
        return hr;
    }
    // Edit ids come from a counter of their own and are unrelated to track ids, so several copies
    // of one track can be told apart. The other edit methods find a copy by this id.
    edit->SetEditId(m_nextEditId++);
    // A dialog reaches engine parts through the copy. A stand-alone manager has no engine:
    // the copy would hold the manager that holds it.
    if (GetOuterUnknown() != GetNondelegatingUnknown())
        (void)edit->SetQueryDelegate(GetOuterUnknown());
    m_editCopies.Add(edit); // the manager's reference
    // The creation reference now belongs to m_editCopies, and this second one goes to the caller.
    // The caller must release its own, because ReleaseEditTrack gives up only the manager's.
    edit->AddRef();
    *copy = edit;
    return S_OK;
}

HRESULT CMixManager::ReleaseEditTrack(ITrackEditItem* copy)
{
    if (copy == nullptr)
        return E_FAIL;
    // The copy is matched by its edit id rather than by pointer, since the caller passes an
    // interface and the list holds CTrackInfo objects.
    LONG editId = -1;
    if (FAILED(copy->GetEditId(&editId)))
        return E_FAIL;
    BOOL removed = FALSE;
    // Walking backwards keeps the remaining indexes valid after RemoveAt. S_FALSE results when no
    // held copy has this id, for example on a second call for the same copy.
    for (LONG i = m_editCopies.GetCount() - 1; i >= 0; --i) {
        CTrackInfo* held = m_editCopies[i];
        if (held->GetEditIdValue() != editId)
            continue;
        m_editCopies.RemoveAt(i);
        held->Release();
        removed = TRUE;
    }
    return removed ? S_OK : S_FALSE;
}

void CMixManager::ReleaseEditCopies()
{
    // The member list is emptied before the first Release, so whatever a Release sets off finds no
    // pointer in it to a copy already given up.
    const CVectorArray<CTrackInfo*> copies(m_editCopies);
    m_editCopies.RemoveAll();
    for (LONG i = 0; i < copies.GetCount(); ++i)
        copies[i]->Release();
}

// S_OK means equal, S_FALSE means different or not comparable. The index is a position in
// m_tracks, not a track id, so it must match the current order of tracks.
HRESULT CMixManager::IsEditTrackUnchanged(LONG editId, LONG index)
{
    for (LONG i = 0; i < m_editCopies.GetCount(); ++i) {
        CTrackInfo* copy = m_editCopies[i];
        if (copy->GetEditIdValue() != editId)
            continue;
        // A committed copy counts as changed even if its content equals the track's, and an index
        // outside the list gives the same answer.
        if (copy->GetCommitted() || index < 0 || index >= LONG(m_tracks.GetCount()))
            return S_FALSE;
        return CTrackInfo::IsEqual(copy, m_tracks.At(unsigned(index))) ? S_OK : S_FALSE;
    }
    return S_FALSE;
}

HRESULT CMixManager::CommitEditTracks(IItemIdList* editIds, BOOL recordUndo)
{
    bool refused = false;
    // Each id is handled on its own: a refused copy, or one whose track has left the mix, doesn't
    // stop the others from being committed.
    ForEachId(editIds, [&](LONG editId) {
        for (LONG i = 0; i < m_editCopies.GetCount(); ++i) {
            CTrackInfo* copy = m_editCopies[i];
            if (copy->GetEditIdValue() != editId)
                continue;
            // A marker far outside the file would stretch the track without bound: the copy
            // stays uncommitted and the track as it was.
            if (!MarkersWithinReach(*copy)) {
                refused = true;
                continue;
            }
            UpdateMasterBeatMapForTrack(*m_masterMap, *copy);
            CTrackInfo* track = nullptr;
            if (!m_tracks.FindById(copy->GetTrackId(), &track))
                continue;
            // This must come before CopyFrom, while the track still has its old content to set
            // against the copy.
            PrepareTrack(copy, track);
            track->SetEffectManagerValue(0);
            (void)track->CopyFrom(copy);
            track->SetEffectManagerValue(1);
            // The copy stays in m_editCopies after the commit until it is released; the flag makes
            // IsEditTrackUnchanged answer S_FALSE from now on.
            copy->SetCommitted(1);
            (void)track->RefreshMeasureMarkers();
            Post(UIUPDATE_TRACK_CHANGED, ULONG(track->GetTrackId()));
        }
    });
    // The mix-wide work runs once after the whole list, so committing five copies costs one
    // recalculation and not five.
    InvalidateMasterBeatMap();
    UpdateTransitions();
    RecalculateMix(recordUndo, TRUE, kPlayFlagsOwn, nullptr);
    // E_INVALIDARG says that at least one copy was refused; others in the same list may still have
    // been committed.
    return refused ? E_INVALIDARG : S_FALSE;
}

// ---------------------------------------------------------------------------------------------
// Splitting

void CMixManager::SplitTracksAt(IItemIdList* trackIds, LONGLONG time, const CMusicTime& musicTime)
{
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (!m_tracks.FindById(id, &track))
            return;
        // The map finds which layer plays at this mix time. A track with no layer there is
        // skipped, and the remaining ids go on.
        CTrackLayerMap map;
        int layerIndex = -1;
        CTrackLayer* layer = nullptr;
        if (FAILED(map.Build(track)) || FAILED(map.GetLayerAt(time, &layerIndex)) ||
            !track->GetLayerAt(layerIndex, &layer))
            return;
        // SplitAtMixTime takes a non-const pointer, so each track gets a fresh copy and the next
        // one starts from the same musical time.
        CMusicTime after(musicTime);
        if (SUCCEEDED(layer->SplitAtMixTime(time, &after)))
            (void)track->SplitLayers();
    });
}

HRESULT CMixManager::SplitAtTime(IItemIdList* trackIds, LONGLONG time)
{
    // Converted once for all tracks, so every track in the list is split at the same musical
    // position.
    CMusicTime m;
    (void)m_masterMap->MixTimeToMusicTime(time, &m);
    SplitTracksAt(trackIds, time, m);
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Track objects

HRESULT CMixManager::CopyTrackObjects(IItemIdList* objectIds)
{
    CTrackInfoContainer copies;
    // Copying, probing and pasting all select this format, which is how a paste finds what a copy
    // put on the clipboard.
    copies.UseTrackObjectsFormat();
    ForEachId(objectIds, [&](LONG id) {
        CVectorArray<LONG> one;
        one.Add(id);
        (void)copies.MergeLayerObjectsFrom(one, m_tracks);
    });
    // When no id matched an object, the clipboard keeps its earlier content and the call still
    // succeeds.
    if (copies.GetCount() == 0)
        return S_OK;
    return copies.CopyToClipboard() ? S_OK : E_FAIL;
}

HRESULT CMixManager::DeleteTrackObjects(IItemIdList* objectIds)
{
    BOOL removedTrack = FALSE;
    ForEachId(objectIds, [&](LONG id) {
        CVectorArray<LONG> one;
        one.Add(id);
        for (unsigned i = 0; i < m_tracks.GetCount(); ++i) {
            CTrackInfo* track = m_tracks.At(i);
            // The id names the object, not its track, so the tracks are searched in order until
            // one holds it.
            if (!track->HasLayerObjects(one))
                continue;
            LONGLONG start = 0;
            LONGLONG end = 0;
            // A main segment takes its time with it: later material closes the gap.
            if (track->IsEditableObject(id) == FALSE && track->GetObjectRange(id, &start, &end))
                (void)track->CutTime(start, end);
            track->RemoveObjectFromAllLayers(id);
            // A track without segments has nothing left to play, so it leaves the mix along with
            // its remaining markers.
            if (track->CountSegments() == 0) {
                m_tracks.RemoveAt(i);
                removedTrack = TRUE;
            } else {
                PrepareTrack(track);
            }
            // Leaves the lambda for this id only. It also ends the index loop right after a
            // possible RemoveAt, so no shifted index is used.
            return;
        }
    });
    // Deleting can move or remove beats the master map was built from. Transitions are updated
    // only when a track has gone, since its neighbours then change.
    InvalidateMasterBeatMap();
    if (removedTrack)
        UpdateTransitions();
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

HRESULT CMixManager::CanPasteTrackObjects()
{
    CTrackInfoContainer probe;
    probe.UseTrackObjectsFormat();
    return probe.IsOnClipboard() ? S_OK : S_FALSE;
}

// Pastes into the track whose id the pasted track carries, that is, the one it was copied from.
// The receiver and pastedEnd are set only where the material lands as one block; pastedEnd is in
// the receiver's source time and lies just past the last pasted unit.
HRESULT CMixManager::PasteSegments(LONGLONG time, CTrackInfo* pasted, CTrackInfo** receiver, LONGLONG* pastedEnd)
{
    // The pasted anchors are dropped so that the target keeps its own and gains no second set.
    RemoveAnchorsFromAllLayers(*pasted);
    CTrackInfo* target = nullptr;
    if (!m_tracks.FindById(pasted->GetTrackId(), &target))
        return E_FAIL;
    CTrackLayer* targetLayer = nullptr;
    if (!target->GetFirstLayer(&targetLayer))
        return E_FAIL;
    if (target->IsPrimary()) {
        (void)pasted->MergeLayers();
        // Merging first puts all pieces on one layer, so a single shift by s places them. With
        // length 1000 and s at 2000, they occupy 2000 to 2999 and pastedEnd is 3000.
        const LONGLONG length = MoveFirstLayerToZero(*pasted);
        LONGLONG s = 0;
        if (FAILED(target->MixToSourceTime(time, &s)))
            return E_FAIL;
        // After the intro anchor the track opens to take the material; before it the material
        // replaces what plays there, so the track's place in the mix stays.
        if (s >= target->GetFirstIntroAnchor())
            (void)CTrackLayer::InsertGap(targetLayer, s, length);
        else
            (void)targetLayer->RemoveSourceSpanOfType(s, s + length - 1, TRACKOBJ_TYPEMASK_SEGMENTS);
        CTrackLayer* pastedLayer = nullptr;
        if (!pasted->GetFirstLayer(&pastedLayer))
            return E_FAIL;
        (void)CTrackLayer::AppendObjectsShifted(targetLayer, pastedLayer, s);
        *receiver = target;
        *pastedEnd = s + length;
        return S_OK;
    }
    // The ranges' musical times move by the distance from their earliest to the paste point: if
    // the earliest is at beat 4 and the paste at beat 16, all move by 12. Their spacing is kept.
    CMusicTime at;
    CMusicTime first;
    if (SUCCEEDED(m_masterMap->MixTimeToMusicTime(time, &at)) && pasted->GetEarliestRangeMusicTime(&first))
        pasted->OffsetRangeMusicTimes(at - first);
    // This path returns S_OK without a receiver, so the caller leaves the cursor where it is.
    if (target->GetStyleFlagsWord() & TRACKSTYLE_SPLIT_LAYERS) {
        // An overlay at its own rate keeps each pasted piece on a layer of its own.
        (void)target->CopyLayerLayoutFrom(pasted);
        (void)target->SplitLayers();
        return S_OK;
    }
    (void)pasted->MergeLayers();
    const LONGLONG length = MoveFirstLayerToZero(*pasted);
    LONGLONG s = 0;
    CTrackLayer* pastedLayer = nullptr;
    if (FAILED(target->MixToSourceTime(time, &s)) || !pasted->GetFirstLayer(&pastedLayer))
        return E_FAIL;
    // An empty paste would give an inclusive end of s - 1, before its start. Unlike the primary
    // track, an overlay loses objects of every kind in the span, not just segments.
    if (length > 0)
        (void)targetLayer->RemoveSourceSpanOfType(s, s + length - 1, TRACKOBJ_TYPEMASK_ALL);
    (void)CTrackLayer::AppendObjectsShifted(targetLayer, pastedLayer, s);
    *receiver = target;
    *pastedEnd = s + length;
    return S_OK;
}

HRESULT CMixManager::PasteTrackObjects(IItemIdList* targetTrackIds, LONGLONG time)
{
    CTrackInfoContainer pasted;
    pasted.UseTrackObjectsFormat();
    // Nothing to paste changes nothing: no snapshot, no modified flag.
    if (!pasted.PasteFromClipboard() || pasted.GetCount() == 0)
        return S_FALSE;
    pasted.MarkAllForRecalculation();
    // This pointer is owned by the container and is valid only while pasted lives. Whether the
    // first track has segments decides how the whole paste is handled.
    CTrackInfo* first = pasted.At(0);
    CTrackInfo* receiver = nullptr;
    LONGLONG pastedEnd = 0;
    if (first->CountSegments() == 0) {
        // With the earliest object at 0, adding the target's source time s puts it exactly at the
        // paste point: at s = 4000, objects at 0 and 250 land on 4000 and 4250.
        pasted.ShiftObjectsToZero();
        LONG targetId = -1;
        CTrackInfo* target = nullptr;
        if (targetTrackIds != nullptr && targetTrackIds->GetAt(0, &targetId) == S_OK &&
            m_tracks.FindById(targetId, &target)) {
            LONGLONG s = 0;
            if (SUCCEEDED(target->MixToSourceTime(time, &s)))
                (void)target->CopyLayerObjectsShifted(first, s);
            PrepareTrack(target);
        } else {
            (void)m_tracks.UpdateLayerObjectsFrom(pasted, time);
        }
    } else if (PasteSegments(time, first, &receiver, &pastedEnd) == S_OK && receiver != nullptr) {
        PrepareTrack(receiver);
    }
    InvalidateMasterBeatMap();
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    // Done after RecalculateMix, because the mix time that belongs to a source position can change
    // when the mix is recalculated.
    if (receiver != nullptr) {
        // The cursor follows the pasted material, so the next paste goes after it.
        LONGLONG mixEnd = 0;
        CSmartPtr<CPlayManager> transport;
        if (SUCCEEDED(receiver->SourceToMixTime(pastedEnd, &mixEnd)) && GetPreviewPlayManager(&transport))
            (void)transport->SetCursor(mixEnd, TRUE);
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Time ranges

HRESULT CMixManager::CopyTimeRange(IItemIdList* trackIds, LONGLONG start, LONGLONG end)
{
    CTrackInfoContainer copies;
    copies.UseTrackObjectsFormat();
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (!m_tracks.FindById(id, &track))
            return;
        auto* range = new CTrackInfo();
        // CopyFrom brings over the track's own settings and layers; the objects are then emptied
        // out so that only those in the range are added back.
        if (SUCCEEDED(range->CopyFrom(track))) {
            range->RemoveAllLayerObjects();
            if (SUCCEEDED(range->CopyLayersRange(track, start, end)))
                (void)copies.Append(range);
        }
        // Gives up the creation reference on every path. An appended range lives on through the
        // container's reference, and a failed one is destroyed here.
        range->Release();
    });
    if (copies.GetCount() == 0)
        return S_OK;
    return copies.CopyToClipboard() ? S_OK : E_FAIL;
}

HRESULT CMixManager::DeleteTimeRange(IItemIdList* trackIds, LONGLONG start, LONGLONG end)
{
    BOOL removedTrack = FALSE;
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (!m_tracks.FindById(id, &track))
            return;
        // A primary track closes the gap, so its later material moves earlier.
        if (track->IsPrimary()) {
            (void)track->CutAndCloseMix(start, end);
        } else {
            // An overlay keeps its place: the span goes silent, the rest stays where it plays.
            CMusicTime from;
            // The span is handed over in both mix time and musical time, converted through the
            // master map before that map is invalidated below.
            CMusicTime to;
            (void)m_masterMap->MixTimeToMusicTime(start, &from);
            (void)m_masterMap->MixTimeToMusicTime(end, &to);
            (void)track->RemoveMixSpan(start, end, &from, &to);
        }
        if (track->CountSegments() == 0) {
            // Removal during the walk is harmless, as the loop goes by ids and not by positions in
            // m_tracks.
            m_tracks.RemoveById(id);
            removedTrack = TRUE;
        } else {
            PrepareTrack(track);
        }
    });
    InvalidateMasterBeatMap();
    if (removedTrack)
        UpdateTransitions();
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

HRESULT CMixManager::DeleteObjectsInRange(IItemIdList* trackIds, LONGLONG start, LONGLONG end, DWORD kinds)
{
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (!m_tracks.FindById(id, &track))
            return;
        // These defaults stand when the track reports no automation lane, since the result of the
        // query is ignored. The lane is read per track, so one call can remove points of different
        // parameters on different tracks.
        LONG effectKey = TRACKLANE_NONE_KEY1;
        LONG parameterIndex = 0;
        (void)track->GetAutomationLane(&effectKey, &parameterIndex);
        (void)track->RemoveMixSpanMatching(start, end, kinds, effectKey, parameterIndex);
        PrepareTrack(track);
    });
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

// Works on the whole length of each track, with no time range, and removes only the markers of the
// given effect and parameter.
HRESULT CMixManager::DeleteEffectAutomation(IItemIdList* trackIds, LONG effectId, LONG parameterIndex)
{
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (!m_tracks.FindById(id, &track))
            return;
        track->RemoveEffectMarkers(effectId, parameterIndex);
        PrepareTrack(track);
    });
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

// Only the first id is used. The source track is read and never changed, so its material stays
// where it is. S_OK is also returned when no track was created.
HRESULT CMixManager::CreateTrackFromRange(IItemIdList* trackIds, LONGLONG start, LONGLONG end)
{
    LONG firstId = -1;
    CTrackInfo* source = nullptr;
    if (trackIds == nullptr || trackIds->GetAt(0, &firstId) != S_OK || !m_tracks.FindById(firstId, &source))
        return S_OK;
    auto* track = new CTrackInfo();
    // The copy is emptied of every object (its layers keep their maps), then takes the range.
    HRESULT hr = track->CopyFrom(source);
    if (SUCCEEDED(hr)) {
        track->RemoveAllLayerObjects();
        hr = track->CopyLayersRange(source, start, end);
    }
    if (FAILED(hr)) {
        track->Release();
        return S_OK;
    }
    // CopyFrom also copied the source's id; keeping it would leave two tracks that FindById
    // couldn't tell apart.
    track->ClearTrackId(); // it enters as a new track
    track->MarkForRecalculation();
    PrepareTrack(track);
    // A range holding no segments, such as one with markers alone, adds no track and leaves the
    // mix as it was.
    if (track->CountSegments() > 0) {
        (void)m_tracks.Append(track);
        InvalidateMasterBeatMap();
        RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    }
    // Balances the new above: the track survives if the container took it, and is destroyed
    // otherwise.
    track->Release();
    return S_OK;
}
