// The mix manager's recalculation: the end of every edit.
#include <algorithm>
#include <limits>

#include "CCatalog.h"
#include "CEfxManager.h"
#include "CMixManager.h"
#include "CPlayItem.h"
#include "CPlayManager.h"
#include "CProfResults.h"
#include "CTrackInfo.h"
#include "IVideoMix.h"
#include "MixPlacement.h"
#include "TrackSampleMap.h"
#include "UiUpdateMsg.h"

// Takes profile results that have arrived into both track lists. It is the first step of
// RecalculateMix, so the anchors are there before the beat map is built from the tracks. A track
// without results is passed over; RebuildPlayList queues its profiling, and a later recalculation
// picks the results up here.
void CMixManager::ApplyPendingAnalysis()
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog)
        return;
    for (CTrackInfoContainer* list : {&m_tracks, &m_previewTracks}) {
        for (unsigned i = 0; i < list->GetCount(); ++i) {
            CTrackInfo* track = list->At(i);
            if (track->IsAnalysisApplied())
                continue;
            CCatItemPtr item = catalog->GetItem(ULONG(track->GetCatalogIdValue()));
            if (!item || !catalog->HasProfileResults(item.Get()))
                continue;
            CProfResults results;
            // Anchors from the beat list (beatmix); a mix track then takes the default
            // transition, a preview track does not.
            if (catalog->GetProfileResults(item.Get(), &results)) {
                (void)track->ApplyAnalysis(CProfResultsTrackAnalysis(results), FALSE, TRUE);
                if (list == &m_tracks) {
                    ApplyDefaultTransition(track);
                    // The markers the analysis added are put in order as after any other
                    // change, so the track equals what a save and an open of it give.
                    PrepareTrack(track);
                }
            }
            CMusicFileId fileId;
            if (item->GetMusicFileIdValue(&fileId))
                track->SetMusicFileId(fileId);
        }
    }
}

// Only tracks without an id get a new one. Existing ids must stay, since RebuildPlayList matches
// play items to tracks by id and m_currentTrack holds one.
void CMixManager::AssignTrackIds()
{
    for (CTrackInfoContainer* list : {&m_tracks, &m_previewTracks}) {
        for (unsigned i = 0; i < list->GetCount(); ++i) {
            if (!list->At(i)->HasTrackId())
                list->At(i)->SetTrackId(NextTrackId());
        }
    }
}

// One counter runs through all mix tracks and is stored back, so the next numbering goes on where
// this one stopped.
void CMixManager::NumberTrackObjects()
{
    int next = int(m_nextObjectId);
    for (unsigned i = 0; i < m_tracks.GetCount(); ++i)
        m_tracks.At(i)->NumberObjects(&next);
    m_nextObjectId = LONG(next);
}

// Deals the tracks out to the strips in turn: with 2 strips, tracks 0, 2 and 4 share strip 0.
// Neighbours on a strip meet halfway between the end of one and the start of the next. If track 0
// ends at 100 and track 2 starts at 151, track 0 gets an upper bound of 50 + 75 + (0 + 1) / 2 =
// 125 and track 2 begins at 126. The mix times are read here, so placement must come first.
void CMixManager::AssignStrips()
{
    const unsigned n = unsigned(m_stripCount);
    // Without strips the modulo below would divide by zero.
    if (n == 0)
        return;
    const unsigned count = m_tracks.GetCount();
    LONG primaries = 0;
    LONG overlays = 0;
    for (unsigned i = 0; i < count; ++i) {
        CTrackInfo* track = m_tracks.At(i);
        track->SetStripIndex(LONG(i % n));
        LONGLONG lower = 0;
        // The span of track i - n was stored earlier in this same loop, so the tracks must be
        // visited in ascending order. The first track on a strip starts at 0.
        if (i >= n) {
            LONGLONG ignored = 0;
            LONGLONG previousUpper = 0;
            m_tracks.At(i - n)->GetStripSpan(&ignored, &previousUpper);
            lower = previousUpper + 1;
        }
        // The last track on a strip keeps this open end.
        LONGLONG upper = std::numeric_limits<LONGLONG>::max();
        if (i + n < count) {
            LONGLONG end = 0;
            LONGLONG nextStart = 0;
            (void)track->GetMixEnd(&end);
            (void)m_tracks.At(i + n)->GetMixStart(&nextStart);
            // Halved separately: the sum of two large times must not overflow.
            upper = end / 2 + nextStart / 2 + (end % 2 + nextStart % 2) / 2;
        }
        track->SetStripSpan(lower, upper);
        track->SetStripAudible(m_soloMute.IsAudible(i % n) ? 1 : 0);
        if (track->IsPrimary()) {
            ++primaries;
            overlays = 0;
        }
        // The overlay count is raised after this call, so a track's number counts the overlays
        // before it and leaves itself out.
        track->SetPlayOrderNumbers(primaries, overlays);
        if (track->IsOverlayStyle())
            ++overlays;
    }
}

// Builds the playback description of one item from its track, looked up in the mix first and then
// in the preview list. An item whose track is in neither list stays unbuilt.
void CMixManager::PrepareItemPlayback(CPlayItem* item, BOOL separateStreams)
{
    CTrackInfo* track = nullptr;
    if (!m_tracks.FindById(item->GetTrackId(), &track) && !m_previewTracks.FindById(item->GetTrackId(), &track))
        return;
    (void)BuildTrackPlayback(track, item, FALSE);
    // A track on an inaudible strip gets no sample map, except on the main stream while a preview
    // manager exists, where the strip's state does not matter.
    if (track->GetStripAudible() || separateStreams)
        (void)BuildTrackSampleMap(item, track);
    item->SetDescriptionBuilt(1);
}

// Brings one play manager's item list in line with the tracks. Items whose track still exists are
// reused, missing ones are created, and the rest are dropped. Only items sounding now get their
// description here; the others are left to UpdatePlayManager or PrepareAllPlayItems.
void CMixManager::RebuildPlayList(CPlayManager* playManager, DWORD playFlags)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog)
        return;
    // A manager that is not in the list is treated as the main one.
    LONG role = kRoleMain;
    for (LONG i = 0; i < m_playManagers.GetCount(); ++i) {
        if (m_playManagers[i].manager == playManager)
            role = m_playManagers[i].role;
    }
    const BOOL hasPreview = HasPreviewPlayManager() ? TRUE : FALSE;
    // With a preview manager present the main stream carries the mix alone; without one it has to
    // carry the preview tracks as well.
    const BOOL includePreview = !hasPreview || role != kRoleMain;
    const BOOL separateStreams = hasPreview && role == kRoleMain;

    CVectorArray<CSmartPtr<CPlayItem>> existing;
    playManager->GetPlayItems(existing);
    CVectorArray<CSmartPtr<CPlayItem>> kept;
    for (LONG i = 0; i < existing.GetCount(); ++i) {
        CPlayItem* item = existing[i].Get();
        // Cleared on kept items too, so that their description is built again from the track's
        // present state.
        item->SetDescriptionBuilt(0);
        const LONG id = item->GetTrackId();
        if (m_tracks.ContainsId(id) || (includePreview && m_previewTracks.ContainsId(id)))
            kept.Add(existing[i]);
        else
            m_proxyFiles.RemoveTrack(item->GetCatalogId());
    }
    // Must be asked before SetPlayItems replaces the list. Ids are kept because the items
    // themselves may be dropped.
    std::vector<int> sounding;
    (void)playManager->GetItemsAtPlayPosition(nullptr, &sounding);

    CVectorArray<CSmartPtr<CPlayItem>> items;
    auto addTracks = [&](CTrackInfoContainer& list, BOOL preview) {
        for (unsigned t = 0; t < list.GetCount(); ++t) {
            CTrackInfo* track = list.At(t);
            CSmartPtr<CPlayItem> item;
            for (LONG k = 0; k < kept.GetCount(); ++k) {
                if (kept[k]->GetTrackId() == track->GetTrackId())
                    item = kept[k];
            }
            if (!item) {
                // AddTrack is called once for a created item and RemoveTrack above once for a
                // dropped one; a reused item calls neither, which keeps the two in balance.
                item = CSmartPtr<CPlayItem>(new CPlayItem());
                m_proxyFiles.AddTrack(track->GetCatalogIdValue());
            }
            // A proxy file takes precedence; the track's own path is used when there is none.
            CCVString path;
            if (!m_proxyFiles.GetFileName(track->GetCatalogIdValue(), &path))
                path = track->GetFilePath();
            (void)item->SetTrack(track, static_cast<IEfxCallback*>(this), path);
            if (preview)
                item->SetPreviewItem(1);
            if (!track->IsAnalysisApplied())
                catalog->QueueProfile(ULONG(track->GetCatalogIdValue()));
            items.Add(item);
        }
    };
    addTracks(m_tracks, FALSE);
    if (includePreview)
        addTracks(m_previewTracks, TRUE);

    playManager->SetBeatMap(*m_masterMap);
    playManager->SetPlayItems(items);
    // These items are already being played and cannot wait for the next window pass. An id whose
    // track has gone matches nothing here.
    for (int id : sounding) {
        for (LONG k = 0; k < items.GetCount(); ++k) {
            if (items[k]->GetTrackId() == id)
                PrepareItemPlayback(items[k].Get(), separateStreams);
        }
    }
    // The main stream gets the master gain alone. On other streams the cue volume is added: -3
    // with a cue volume of -6 gives -9.
    float gain = m_globals.masterGainDb;
    if (role != kRoleMain)
        gain += m_cueVolume;
    (void)playManager->SetMasterGain(gain);
    playManager->Invalidate(playFlags);
    (void)playManager->PrepareItem(-1);
    m_proxyFiles.Wake();
}

// Compares each primary track with the primary before it; other tracks in between do not break the
// pair. The outro is judged first, then the intro's mode is adapted, and the volume transition is
// taken over last.
void CMixManager::UpdateTransitions()
{
    UpdateTrackLayers(m_tracks, TRUE, TRUE);
    CTrackInfo* previous = nullptr;
    for (unsigned i = 0; i < m_tracks.GetCount(); ++i) {
        CTrackInfo* track = m_tracks.At(i);
        if (!track->IsPrimary())
            continue;
        if (previous != nullptr) {
            // An applied outro whose next intro was changed by hand, or differs from it, no
            // longer matches its template.
            if (previous->IsOutroApplied() && !previous->IsOutroCustom()) {
                CCVString outName;
                CCVString inName;
                (void)previous->GetTransitionOutName(&outName);
                (void)track->GetTransitionInName(&inName);
                if (track->IsIntroCustom() || (track->IsIntroApplied() && inName != outName))
                    previous->SetOutroCustom(TRUE);
            }
            // An intro whose mode differs from the outro before it follows that outro, once
            // the track's analysis can place its anchors.
            CProfResults results;
            // Both sides are reduced to TRUE or FALSE so that modes are compared, not raw return
            // values. The results are fetched only when the modes differ, and serve only as the
            // test that they exist.
            if ((track->IsIntroBeatmix() ? TRUE : FALSE) != (previous->IsOutroBeatmix() ? TRUE : FALSE) &&
                GetTrackProfResults(track, &results)) {
                if (previous->IsOutroBeatmix())
                    track->SetIntroBeatmix();
                else
                    track->SetIntroSimple();
            }
            track->InheritVolumeTransition(previous);
        }
        previous = track;
    }
    // A sound effect plays after a primary track: none stays after the last one.
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog)
        return;
    // Runs backwards so that a removal does not shift the tracks still to be visited, and uses i -
    // 1 because an unsigned index cannot drop below zero. Trailing tracks that are not sound
    // effects are kept. In a mix without primaries the walk reaches the front.
    for (unsigned i = m_tracks.GetCount(); i > 0; --i) {
        CTrackInfo* track = m_tracks.At(i - 1);
        if (track->IsPrimary())
            break;
        if (catalog->IsSoundEffect(ULONG(track->GetCatalogIdValue())) == S_OK)
            m_tracks.RemoveAt(i - 1);
    }
}

// Builds descriptions on demand: only items that overlap the manager's prepare window and are not
// yet built. This completes what RebuildPlayList left open.
void CMixManager::UpdatePlayManager(CPlayManager* playManager)
{
    playManager->Update();
    LONGLONG windowStart = 0;
    LONGLONG windowEnd = 0;
    (void)playManager->GetPrepareWindow(&windowStart, &windowEnd);
    if (windowEnd <= windowStart)
        return;
    const BOOL separateStreams = HasPreviewPlayManager() && IsMainPlayManager(playManager);
    CVectorArray<CSmartPtr<CPlayItem>> items;
    playManager->GetPlayItems(items);
    BOOL prepared = FALSE;
    for (LONG i = 0; i < items.GetCount(); ++i) {
        CPlayItem* item = items[i].Get();
        if (item->IsDescriptionBuilt())
            continue;
        LONGLONG start = 0;
        LONGLONG end = 0;
        (void)item->GetInnerRange(&start, &end);
        // When the inner range is empty, the outer limits decide whether the item falls into the
        // window.
        if (end <= start) {
            (void)item->GetStartRange(&start);
            (void)item->GetEndRange(&end);
        }
        // Touching is not overlapping: for a window of 100 to 200, an item from 50 to 100 is left
        // out and one from 150 to 300 is prepared.
        if (start < windowEnd && end > windowStart) {
            PrepareItemPlayback(item, separateStreams);
            prepared = TRUE;
        }
    }
    if (prepared)
        playManager->SetModified();
}

// Builds each unbuilt item wherever it lies on the time line. ExportMix and BurnCd call it before
// handing over, because they need the whole mix and not just the current window.
void CMixManager::PrepareAllPlayItems(CPlayManager* playManager)
{
    const BOOL separateStreams = HasPreviewPlayManager() && IsMainPlayManager(playManager);
    CVectorArray<CSmartPtr<CPlayItem>> items;
    playManager->GetPlayItems(items);
    for (LONG i = 0; i < items.GetCount(); ++i) {
        if (!items[i]->IsDescriptionBuilt())
            PrepareItemPlayback(items[i].Get(), separateStreams);
    }
    playManager->SetModified();
}

// An unregistered manager gives FALSE here, whereas RebuildPlayList takes it for the main one.
BOOL CMixManager::IsMainPlayManager(CPlayManager* playManager) const
{
    for (LONG i = 0; i < m_playManagers.GetCount(); ++i) {
        if (m_playManagers[i].manager == playManager)
            return m_playManagers[i].role == kRoleMain ? TRUE : FALSE;
    }
    return FALSE;
}

// Records the overlays' places as music times while the old beat map still holds, so call it
// before the edit that changes the tempo or the tracks. The map itself is left alone; the next
// RecalculateMix rebuilds it and puts the overlays back.
void CMixManager::InvalidateMasterBeatMap()
{
    CaptureOverlayMusicTimes(*m_masterMap, m_tracks);
    m_overlayRestorePending = TRUE;
}

// The order of steps matters: ids and analysis first, then the beat map, the placement on it, the
// strips that depend on the placement, and last the play lists that read all of these. The undo
// snapshot closes the run, so that it holds the finished state.
void CMixManager::RecalculateMix(BOOL recordUndo, BOOL keepModified, DWORD playFlags, IVideoState* videoState)
{
    if (!m_ready || m_shutDown)
        return;
    // While this is FALSE, SaveUndoSnapshot refuses to store a half-calculated mix.
    m_recalcDone = FALSE;
    m_deferredPending = FALSE;

    ApplyPendingAnalysis();
    AssignTrackIds();
    NumberTrackObjects();
    BuildMasterBeatMap(m_tracks, *m_masterMap);
    // The captured music times can be turned back into positions only once the new beat map
    // exists.
    if (m_overlayRestorePending) {
        RestoreOverlayPositions(*m_masterMap, m_tracks);
        m_overlayRestorePending = FALSE;
    }
    PlaceTracksOnMasterBeatMap(*m_masterMap, m_tracks);
    NumberTrackObjects();
    AssignStrips();
    for (LONG i = 0; i < m_playManagers.GetCount(); ++i)
        RebuildPlayList(m_playManagers[i].manager, playFlags);

    // The chain that is saved and snapshotted carries the live effect settings.
    CEfxInfoCntr* globalEffects = nullptr;
    if (m_globals.GetEffects(&globalEffects))
        (void)m_effects->GetEffectList(globalEffects);

    void* video = nullptr;
    // A successful query hands over a reference, which the Release below gives back. The video
    // state is applied before the recalculation is announced.
    if (SUCCEEDED(GetOuterUnknown()->QueryInterface(IID_IVideoMix, &video)) && video) {
        auto* videoMix = static_cast<IVideoMix*>(video);
        if (videoState)
            (void)videoMix->ApplyVideoState(videoState);
        (void)videoMix->MixRecalculated(static_cast<IMixManager*>(this), m_masterMap);
        videoMix->Release();
    }

    // Without keepModified the mix counts as unchanged, as after ReplaceMix. With both flags it
    // becomes modified; with keepModified alone, as in Refresh, the flag stays as it was.
    if (!keepModified)
        m_modified = FALSE;
    else if (recordUndo)
        m_modified = TRUE;
    // The current track may have been removed by the edit; -1 stands for no current track.
    if (m_currentTrack != -1 && !m_tracks.ContainsId(m_currentTrack))
        (void)SetCurrentTrack(-1, FALSE, FALSE);
    PostMixChanged(m_modified);
    m_recalcDone = TRUE;
    // Passes FALSE because the modified flag was settled above; TRUE would mark a freshly loaded
    // mix as modified.
    if (recordUndo)
        (void)SaveUndoSnapshot(FALSE);
}

// An unknown id is refused and leaves the current track as it was. S_FALSE is a success too: it
// says that the track was already current.
HRESULT CMixManager::SetCurrentTrack(LONG trackId, BOOL notify, BOOL selected)
{
    if (trackId != -1 && !m_tracks.ContainsId(trackId))
        return E_INVALIDARG;
    const BOOL changed = trackId != m_currentTrack ? TRUE : FALSE;
    m_currentTrack = trackId;
    // Posted every time: a view that asks again is told again.
    Post(UIUPDATE_CURRENT_TRACK, ULONG(trackId));
    if (notify)
        Post(UIUPDATE_CURRENT_TRACK_AUX, 0);
    if (selected)
        Post(UIUPDATE_CURRENT_TRACK_SELECTED, 0);
    return changed ? S_OK : S_FALSE;
}

HRESULT CMixManager::GetCurrentTrack(LONG* trackId)
{
    if (trackId == nullptr)
        return E_POINTER;
    *trackId = m_currentTrack;
    return S_OK;
}

// With 10 tracks in the mix and 3 performed the answer is 7; a performed count above the mix size
// gives 0.
HRESULT CMixManager::GetTrackCount(LONG* count)
{
    if (count == nullptr)
        return E_POINTER;
    // The playlist begins after the performed tracks (the count follows deletions only at the
    // next tick, so it may briefly exceed the mix).
    *count = std::max<LONG>(0, LONG(m_tracks.GetCount()) - LONG(m_performedCount));
    return S_OK;
}

// Records an undo step and marks the mix as modified, unlike Refresh.
HRESULT CMixManager::Recalculate()
{
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

HRESULT CMixManager::Refresh()
{
    // The front end refreshes on every proxy-ready code: nothing is saved, so the modified
    // flag stays as it was.
    RecalculateMix(FALSE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Undo snapshots

HRESULT CMixManager::SaveUndoSnapshot(BOOL setModified)
{
    if (!m_recalcDone)
        return S_FALSE;
    if (setModified)
        SetModified(TRUE);
    return m_undo.SaveSnapshot(m_tracks, m_globals);
}

// S_FALSE also passes SUCCEEDED, so callers must compare with S_OK. The same holds for CanRedo.
HRESULT CMixManager::CanUndo()
{
    return m_undo.CanUndo() ? S_OK : S_FALSE;
}

HRESULT CMixManager::CanRedo()
{
    return m_undo.CanRedo() ? S_OK : S_FALSE;
}

// The effect list is set before the recalculation, which reads the live settings back into
// m_globals and would otherwise overwrite the restored ones. No undo step is recorded, so stepping
// through the history does not add to it.
void CMixManager::ReplaceMixWith(CTrackInfoContainer& tracks, MIX_GLOBALS& globals)
{
    (void)m_tracks.CopyFrom(tracks);
    MIX_GLOBALS::CopyFrom(&globals, &m_globals);
    (void)m_effects->SetEffectList(m_globals.effects);
    RecalculateMix(FALSE, TRUE, 0, nullptr);
}

// The step fills local copies, and the mix is touched only on exactly S_OK. Any other result goes
// back to the caller with the mix unchanged.
HRESULT CMixManager::LoadUndoStep(HRESULT (CUndoManager::*step)(CTrackInfoContainer&, MIX_GLOBALS&))
{
    CTrackInfoContainer tracks;
    MIX_GLOBALS globals;
    const HRESULT hr = (m_undo.*step)(tracks, globals);
    if (hr == S_OK) {
        ReplaceMixWith(tracks, globals);
        RebuildLoopingSet();
    }
    return hr;
}

HRESULT CMixManager::Undo()
{
    return LoadUndoStep(&CUndoManager::Undo);
}

HRESULT CMixManager::Redo()
{
    return LoadUndoStep(&CUndoManager::Redo);
}

// Puts the active snapshot in place of the mix. When it cannot be loaded, the mix stays as it is
// and the result is S_FALSE.
HRESULT CMixManager::RecoverPreviousSession()
{
    if (!m_ready || m_shutDown)
        return E_FAIL;
    CTrackInfoContainer tracks;
    MIX_GLOBALS globals;
    if (m_undo.LoadActiveSnapshot(tracks, globals) != S_OK)
        return S_FALSE;
    // With the stored ids cleared, AssignTrackIds gives out new ones during the recalculation, so
    // this has to come before ReplaceMixWith.
    tracks.ClearTrackIds();
    tracks.MarkAllForRecalculation();
    globals.effects.CommitPendingStates();
    ReplaceMixWith(tracks, globals);
    return S_OK;
}
