// The mix manager's track list: reading the mix as a playlist and inserting, moving, copying,
// deleting, sorting and shuffling its tracks.
#include <algorithm>

#include "CBeatTimeMap.h"
#include "CCatalog.h"
#include "CFileMapper.h"
#include "CMixManager.h"
#include "ItemIdWalk.h"
#include "CProfResults.h"
#include "CSegment.h"
#include "CPlayManager.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackObjContainer.h"
#include "ITrackAnalysisResult.h"
#include "MixTrackOrder.h"
#include "OverlayRetime.h"
#include "TrackExtents.h"
#include "TransitionApply.h"

namespace {

// Counts by walking the whole list. The ids are not looked up in the mix, so two ids that match no
// track still count as two.
LONG CountIds(IItemIdList* ids)
{
    LONG n = 0;
    ForEachId(ids, [&](LONG) { ++n; });
    return n;
}

} // namespace

HRESULT CMixManager::GetTotalTrackCount(LONG* count)
{
    if (count == nullptr)
        return E_POINTER;
    *count = LONG(m_tracks.GetCount());
    return S_OK;
}

// Positions are counted from the first track after the performed ones, so m_performedCount is
// added to get the index into m_tracks. With 3 performed tracks, position 0 is index 3 and
// position -3 is index 0, while -4 gives index -1 and fails. The caller receives a separate copy
// and owns its reference, so changing it leaves the mix as it is.
HRESULT CMixManager::GetTrackAt(LONG position, CTrackInfo** copy)
{
    if (copy == nullptr)
        return E_POINTER;
    const LONG index = position + LONG(m_performedCount);
    if (index < 0 || index >= LONG(m_tracks.GetCount()))
        return E_FAIL;
    auto* track = new CTrackInfo();
    const HRESULT hr = track->CopyFrom(m_tracks.At(unsigned(index)));
    if (FAILED(hr)) {
        // The half-filled copy is released here because the caller's pointer is set only on
        // success.
        track->Release();
        return hr;
    }
    *copy = track;
    return S_OK;
}

HRESULT CMixManager::GetPlaylistTrack(LONG position, CTrackInfo** copy)
{
    const HRESULT hr = GetTrackAt(position, copy);
    // *copy is valid only after S_OK, so the result is tested before the dereference. The
    // performed mark goes on the caller's copy, not on the mix's own track.
    if (hr == S_OK && IsPerformedIndex(position + LONG(m_performedCount)))
        (*copy)->SetPerformed(1);
    return hr;
}

// Unlike GetTrackAt, this hands out the live object with an added reference, which the caller must
// release. With previewFirst set, a track missing from the preview list is still looked for in the
// mix.
HRESULT CMixManager::FindTrack(LONG trackId, CTrackInfo** track, BOOL previewFirst)
{
    if (track == nullptr)
        return E_POINTER;
    CTrackInfo* found = nullptr;
    if (!(previewFirst && m_previewTracks.FindById(trackId, &found)) && !m_tracks.FindById(trackId, &found))
        return E_FAIL;
    found->AddRef();
    *track = found;
    return S_OK;
}

HRESULT CMixManager::ContainsTrack(LONG trackId)
{
    return m_tracks.ContainsId(trackId) ? S_OK : S_FALSE;
}

HRESULT CMixManager::GetTrackIdAt(LONG position, LONG* trackId)
{
    if (trackId == nullptr)
        return E_POINTER;
    const LONG index = position + LONG(m_performedCount);
    // Only the lower bound is tested here, since a negative index would become a huge number in
    // the unsigned cast. An index past the end is reported by the container call and also ends as
    // S_FALSE.
    if (index < 0)
        return S_FALSE;
    return m_tracks.GetTrackIdAt(unsigned(index), trackId) ? S_OK : S_FALSE;
}

HRESULT CMixManager::GetTrackSpan(LONG position, LONGLONG* start, LONGLONG* end, LONG* trackId, LONG* catalogId)
{
    if (start == nullptr || end == nullptr || trackId == nullptr || catalogId == nullptr)
        return E_POINTER;
    const LONG index = position + LONG(m_performedCount);
    if (index < 0 || index >= LONG(m_tracks.GetCount()))
        return E_FAIL;
    CTrackInfo* track = m_tracks.At(unsigned(index));
    (void)track->GetMixStart(start);
    (void)track->GetMixEnd(end);
    *trackId = track->GetTrackId();
    *catalogId = track->GetCatalogIdValue();
    return S_OK;
}

HRESULT CMixManager::GetPlayPosition(LONGLONG* position)
{
    if (position == nullptr)
        return E_POINTER;
    // Callers that only test for failure must not read a stale or uninitialised time: without
    // a play position (S_FALSE) the output is 0.
    *position = 0;
    CSmartPtr<CPlayManager> main;
    // A running performance decides the answer alone: if its position cannot be read, the result
    // is S_FALSE with 0, and the transport stream is not asked.
    if (GetMainPlayManager(&main) && main->IsPerforming() == S_OK) {
        if (main->GetPerformancePosition(position) == S_OK)
            return S_OK;
        *position = 0;
        return S_FALSE;
    }
    // The transport stream, while it plays the mix (a library item's preview does not count).
    CSmartPtr<CPlayManager> transport;
    if (GetPreviewPlayManager(&transport) && transport->IsPlaying(FALSE) == S_OK)
        return transport->GetPlayPosition(position);
    return S_FALSE;
}

// Only trackId is required; flags and value may be null when the caller does not need them. The
// sound effect bit is worked out from the catalog for each call and added to the returned word
// only, so without a catalog it is simply absent.
HRESULT CMixManager::GetPlaylistEntry(LONG position, LONG* trackId, DWORD* flags, LONG* value)
{
    if (trackId == nullptr)
        return E_POINTER;
    const LONG index = position + LONG(m_performedCount);
    if (index < 0 || index >= LONG(m_tracks.GetCount()))
        return E_FAIL;
    const CTrackInfo* track = m_tracks.At(unsigned(index));
    *trackId = track->GetTrackId();
    if (flags != nullptr) {
        *flags = track->GetStyleFlagsWord();
        CSmartPtr<CCatalog> catalog;
        QueryCatalogInterface(GetOuterUnknown(), &catalog);
        if (catalog && catalog->IsSoundEffect(ULONG(track->GetCatalogIdValue())) == S_OK)
            *flags |= kPlaylistEntrySoundEffect;
    }
    if (value != nullptr)
        *value = LONG(track->GetModeFlags());
    return S_OK;
}

HRESULT CMixManager::GetTrackSettings(LONG trackId, TRACKINFO_SETTINGS* settings)
{
    if (settings == nullptr)
        return E_POINTER;
    CTrackInfo* track = nullptr;
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    // The order of the tests matters: track is set only once FindById succeeds, and the catalog is
    // used only after it is known to exist. A track whose catalog item is gone fails, although the
    // settings themselves come from the track.
    if (!m_tracks.FindById(trackId, &track) || !catalog || !catalog->GetItem(ULONG(track->GetCatalogIdValue())))
        return E_FAIL;
    return track->GetSettings(settings);
}

HRESULT CMixManager::GetMixLength(LONGLONG* length)
{
    if (length == nullptr)
        return E_POINTER;
    *length = GetMixLengthInternal();
    return S_OK;
}

// Copies follow the order of the id list, not the order of the mix, and ids that match no track
// are skipped. The copies keep their track ids, which MoveTracks relies on and CopyTracks has to
// clear.
void CMixManager::CopyNamedTracks(IItemIdList* ids, CTrackInfoContainer& out)
{
    ForEachId(ids, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (m_tracks.FindById(id, &track))
            (void)out.AddCopy(track);
    });
}

// Closes an edit that changed tracks in place. The beat map is invalidated before the mix is
// recalculated, so call this once after the last change rather than once per track.
void CMixManager::FinishEdit()
{
    InvalidateMasterBeatMap();
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
}

void CMixManager::PrepareTrack(CTrackInfo* track, const CTrackInfo* source)
{
    // Object ids are drawn from one counter for the whole mix. The local variable is passed in and
    // written back afterwards, so the next track continues where this one stopped.
    int next = int(m_nextObjectId);
    track->NumberObjects(&next);
    m_nextObjectId = LONG(next);
    if (track->IsPrimary())
        (void)track->NormalizeObjects();
    // An overlay with neither sync flag gets split layers as its mode; one that already has either
    // flag keeps its choice. This comes before SplitLayers and RefreshLayers so that they see the
    // final mode.
    if (track->IsOverlayStyle() && (track->GetStyleFlagsWord() & (TRACKSTYLE_SPLIT_LAYERS | TRACKSTYLE_BEAT_SYNC)) == 0)
        track->SetSyncMode(TRACKSTYLE_SPLIT_LAYERS);
    (void)track->SplitLayers();
    (void)track->RefreshLayers();
    (void)KeepTrackExtents(source, *track);
}

HRESULT CMixManager::InsertTracks(CTrackInfoContainer& tracks, LONG position)
{
    return InsertTracksAt(tracks, position + LONG(m_performedCount));
}

// Takes an absolute index into m_tracks, performed tracks included. The list is cut at the index,
// the incoming tracks are appended, and the cut-off tail is put back. For the mix A B C D, moving
// D to index 1 leaves A with tail B C D; D is removed from the tail and appended, giving A D B C.
// The index refers to the list before removal: moving A to index 2 gives B A C D, so A ends at
// index 1.
HRESULT CMixManager::InsertTracksAt(CTrackInfoContainer& tracks, LONG index)
{
    // Music files that moved are looked for; a track whose file is found nowhere is dropped.
    CSmartPtr<CFileMapper> mapper;
    QueryFileMapper(GetOuterUnknown(), &mapper);
    if (mapper)
        (void)mapper->MapTrackFiles(&tracks, TRUE);
    // Tracks that are not to enter the mix are dropped; the others are prepared.
    CTrackInfoContainer incoming;
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        // A skipped track that was being moved keeps its old place, because removal by id happens
        // only for tracks that reach the incoming list.
        if (tracks.At(i)->HasStyleBit18())
            continue;
        PrepareTrack(tracks.At(i));
        (void)incoming.Append(tracks.At(i));
    }
    InvalidateMasterBeatMap();
    const LONG count = LONG(m_tracks.GetCount());
    // Out-of-range positions are accepted: a negative index inserts at the front and one past the
    // end appends.
    index = std::clamp(index, LONG(0), count);
    CTrackInfoContainer tail;
    for (LONG i = index; i < count; ++i)
        (void)tail.Append(m_tracks.At(unsigned(i)));
    // Runs from the end so that the indexes still to be removed stay valid. The tail has already
    // been collected at this point.
    for (LONG i = count - 1; i >= index; --i)
        m_tracks.RemoveAt(unsigned(i));
    for (unsigned i = 0; i < incoming.GetCount(); ++i) {
        CTrackInfo* track = incoming.At(i);
        // A track that carries an id is moved: it leaves its old place.
        if (track->HasTrackId()) {
            // The old entry can be on either side of the cut, so both lists are searched.
            m_tracks.RemoveById(track->GetTrackId());
            tail.RemoveById(track->GetTrackId());
        }
        (void)m_tracks.AddCopy(track);
    }
    for (unsigned i = 0; i < tail.GetCount(); ++i)
        (void)m_tracks.Append(tail.At(i));
    // Transitions depend on which tracks are neighbours, so they are updated once the list has its
    // final order and before the mix is recalculated.
    UpdateTransitions();
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    // Inserted tracks may carry loop markers (pasted or moved tracks).
    RebuildLoopingSet();
    return S_OK;
}

// Ids without a catalog item are skipped, and the call fails only if no track at all could be
// made. Each new track is added at the end of the container, which is why the defaults go to the
// last entry.
HRESULT CMixManager::InsertCatalogItems(IItemIdList* catalogIds, LONG position)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog)
        return E_FAIL;
    CTrackInfoContainer tracks;
    ForEachId(catalogIds, [&](LONG id) {
        CCatItemPtr item = catalog->GetItem(ULONG(id));
        if (item && SUCCEEDED(tracks.AddFromCatalogItem(item.Get())))
            ApplyNewTrackDefaults(tracks.At(tracks.GetCount() - 1));
    });
    if (tracks.GetCount() == 0)
        return E_FAIL;
    return InsertTracks(tracks, position);
}

// The results in out may be used only when this returns TRUE. A missing catalog, track, catalog
// item or profile result all give FALSE.
BOOL CMixManager::GetTrackProfResults(const CTrackInfo* track, CProfResults* out)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog || track == nullptr)
        return FALSE;
    CCatItemPtr item = catalog->GetItem(ULONG(track->GetCatalogIdValue()));
    return item && catalog->GetProfileResults(item.Get(), out) ? TRUE : FALSE;
}

void CMixManager::ApplyNewTrackDefaults(CTrackInfo* track)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog)
        return;
    // A preset carries the id of the track it was saved from: this track keeps its own.
    const LONG id = track->GetTrackId();
    if (catalog->ApplyDefaultTrackPreset(track)) {
        // The preset brings its own transitions; the tempo points follow the track's tempo.
        if (m_autoSetBeatmixTempo) {
            // The objects the preset brought are numbered first, so that next has moved on before
            // the tempo markers draw their ids from it. The counter is stored back after both
            // markers.
            int next = int(m_nextObjectId);
            track->NumberObjects(&next);
            AddAutoTempoMarker(kTransitionIntro, &next, *track);
            AddAutoTempoMarker(kTransitionOutro, &next, *track);
            m_nextObjectId = LONG(next);
        }
    } else {
        ApplyDefaultTransition(track);
    }
    // Restored on both paths. The id matters later: InsertTracksAt treats a track with an id as a
    // move and would remove the mix track that has the same id.
    track->SetTrackId(id);
}

HRESULT CMixManager::InsertFiles(IBstrList* paths, LONG position)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog || paths == nullptr)
        return S_FALSE;
    CVectorArray<CCVString> files;
    CCVString text;
    // Reading stops at the first index that does not return S_OK, so that result serves as the end
    // of the list.
    for (LONG i = 0; paths->GetAt(i, &text) == S_OK; ++i)
        files.Add(text);
    CSmartPtr<CFileMapper> mapper;
    QueryFileMapper(GetOuterUnknown(), &mapper);
    if (mapper) {
        // Folders give the music files found in them; missing files are looked for.
        (void)mapper->ScanFolders(files);
        (void)mapper->MapFiles(files, FALSE);
    }
    CTrackInfoContainer tracks;
    for (LONG i = 0; i < files.GetCount(); ++i) {
        CCatItem* raw = nullptr;
        // The catalog is searched first and the file is added only when it is not found, so a
        // known file reuses its item. A file that can be neither found nor added is skipped and
        // the rest go on.
        if (!catalog->FindItemByFileName(files[i], &raw) &&
            !catalog->AddFile(files[i], &raw, FALSE, FALSE, FALSE))
            continue;
        CCatItemPtr item(raw);
        if (item && SUCCEEDED(tracks.AddFromCatalogItem(item.Get())))
            ApplyNewTrackDefaults(tracks.At(tracks.GetCount() - 1));
    }
    if (tracks.GetCount() == 0)
        return S_FALSE;
    return InsertTracks(tracks, position);
}

// Turns overlays into primary tracks in place; ids that are unknown or already primary are
// ignored. A primary track needs intro and outro anchors, which come from the stored analysis or
// are reset when there is none.
HRESULT CMixManager::MakePrimaryTracks(IItemIdList* trackIds)
{
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (!m_tracks.FindById(id, &track) || !track->IsOverlayStyle())
            return;
        track->SetPrimary(TRUE);
        CProfResults results;
        if (GetTrackProfResults(track, &results)) {
            const CTrackAnalysisResultOf<CProfResults> analysis(results);
            (void)track->SetIntroAnchorsFromAnalysis(analysis);
            (void)track->SetOutroAnchorsFromAnalysis(analysis);
            (void)track->RebuildMeasureMarkers(analysis);
        } else {
            (void)track->ResetAnchors();
        }
        // Must follow SetPrimary, because PrepareTrack normalizes the objects only of a primary
        // track.
        PrepareTrack(track);
    });
    FinishEdit();
    return S_OK;
}

// All layers are placed at the same musical position, so they start together. The caller still has
// to run PrepareTrack, directly or through InsertTracksAt.
void CMixManager::MakeOverlayAt(CTrackInfo* track, const CMusicTime& position)
{
    track->SetPrimary(FALSE);
    for (unsigned l = 0; l < track->GetLayers().GetCount(); ++l) {
        CTrackLayer* layer = nullptr;
        if (track->GetLayerAt(int(l), &layer))
            PlaceLayerAt(layer, position);
    }
    track->SetSyncMode(TRACKSTYLE_SPLIT_LAYERS);
}

// Each primary track becomes an overlay at the musical time where it started in the mix. That
// start is read before the track is changed, and FinishEdit waits until after the loop, so the
// positions are taken before the mix is recalculated.
HRESULT CMixManager::MakeOverlayTracks(IItemIdList* trackIds)
{
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (!m_tracks.FindById(id, &track) || !track->IsPrimary())
            return;
        LONGLONG mixStart = 0;
        CMusicTime position;
        (void)track->GetMixStart(&mixStart);
        (void)m_masterMap->MixTimeToMusicTime(mixStart, &position);
        MakeOverlayAt(track, position);
        PrepareTrack(track);
    });
    FinishEdit();
    return S_OK;
}

HRESULT CMixManager::InsertOverlayItems(IItemIdList* catalogIds, const CMusicTime* time)
{
    if (time == nullptr)
        return E_POINTER;
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog)
        return E_FAIL;
    CTrackInfoContainer tracks;
    ForEachId(catalogIds, [&](LONG id) {
        CCatItemPtr item = catalog->GetItem(ULONG(id));
        if (!item || FAILED(tracks.AddFromCatalogItem(item.Get())))
            return;
        CTrackInfo* track = tracks.At(tracks.GetCount() - 1);
        MakeOverlayAt(track, *time);
    });
    if (tracks.GetCount() == 0)
        return S_FALSE;
    // After the primary track playing at that time and the overlays that follow it; at the end
    // when no primary track plays there.
    LONG index = LONG(m_tracks.GetCount());
    LONGLONG mix = 0;
    CTrackInfo* primary = nullptr;
    int at = 0;
    // Each test needs the result of the one before: the mix time, then the primary track at that
    // time, then its index. If any of them fails, index stays at the end of the list.
    if (SUCCEEDED(m_masterMap->MusicTimeToMixTime(*time, &mix)) && m_tracks.FindPrimaryAtTime(mix, &primary) &&
        m_tracks.FindIndexById(primary->GetTrackId(), &at)) {
        // For P1, overlay, overlay, P2 and a time inside P1, at is 0 and index starts at 1, then
        // steps over both overlays to 3, just before P2.
        index = LONG(at) + 1;
        while (index < LONG(m_tracks.GetCount()) && !m_tracks.At(unsigned(index))->IsPrimary())
            ++index;
    }
    // The index is already absolute, so InsertTracks is not used here; it would add
    // m_performedCount a second time.
    return InsertTracksAt(tracks, index);
}

// The copies keep their ids, so InsertTracksAt takes the originals out of their old places. The
// position is counted before that removal.
HRESULT CMixManager::MoveTracks(IItemIdList* trackIds, LONG position)
{
    CTrackInfoContainer copies;
    CopyNamedTracks(trackIds, copies);
    return InsertTracksAt(copies, position + LONG(m_performedCount));
}

// Overlays belong to the primary track they follow, so the search runs from that track to the next
// primary. In P, overlay, effect, Q the effect is returned for P. An id that is unknown or names
// an overlay gives null. The returned pointer has no added reference.
CTrackInfo* CMixManager::FindAttachedSoundEffect(LONG primaryTrackId)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    int index = 0;
    if (!catalog || !m_tracks.FindIndexById(primaryTrackId, &index) || !m_tracks.At(unsigned(index))->IsPrimary())
        return nullptr;
    for (unsigned i = unsigned(index) + 1; i < m_tracks.GetCount(); ++i) {
        CTrackInfo* track = m_tracks.At(i);
        if (track->IsPrimary())
            return nullptr;
        if (catalog->IsSoundEffect(ULONG(track->GetCatalogIdValue())) == S_OK)
            return track;
    }
    return nullptr;
}

HRESULT CMixManager::DeleteTracks(IItemIdList* trackIds)
{
    if (CountIds(trackIds) == 0)
        return S_FALSE;
    InvalidateMasterBeatMap();
    // The effect has to be looked up while the primary track is still in the list, because the
    // search starts at that track's index. Only the first effect found is removed; other overlays
    // stay.
    ForEachId(trackIds, [&](LONG id) {
        // The sound effect played after a track goes with it.
        if (CTrackInfo* effect = FindAttachedSoundEffect(id))
            m_tracks.RemoveById(effect->GetTrackId());
        m_tracks.RemoveById(id);
    });
    UpdateTransitions();
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    RebuildLoopingSet();
    return S_OK;
}

HRESULT CMixManager::CopyTracks(IItemIdList* trackIds)
{
    CTrackInfoContainer copies;
    CopyNamedTracks(trackIds, copies);
    if (copies.GetCount() == 0)
        return S_FALSE;
    // Pasted tracks always enter as new tracks.
    copies.ClearTrackIds();
    copies.MarkAllForRecalculation();
    return copies.CopyToClipboard() ? S_OK : E_FAIL;
}

HRESULT CMixManager::PasteTracks(LONG position)
{
    CTrackInfoContainer pasted;
    if (!pasted.PasteFromClipboard() || pasted.GetCount() == 0)
        return S_FALSE;
    // Times stored with the clipboard data belong to another place in a mix, so the tracks are
    // marked again before they are inserted.
    pasted.MarkAllForRecalculation();
    (void)InsertTracks(pasted, position);
    return S_OK;
}

HRESULT CMixManager::CanPasteTracks()
{
    // The container serves only to ask about the clipboard; nothing is pasted into the mix.
    CTrackInfoContainer probe;
    return probe.IsOnClipboard() ? S_OK : S_FALSE;
}

// A null list stands for the whole mix. Fewer than two entries have no order to change. For a
// given list the ids are counted without checking that they match tracks.
HRESULT CMixManager::CanSortTracks(IItemIdList* trackIds)
{
    if (trackIds != nullptr)
        return CountIds(trackIds) >= 2 ? S_OK : S_FALSE;
    return m_tracks.GetCount() >= 2 ? S_OK : S_FALSE;
}

HRESULT CMixManager::CanShuffleTracks(IItemIdList* trackIds)
{
    return CanSortTracks(trackIds);
}


// Reorders the whole mix (ids NULL) or the named tracks, which are taken out and put back in
// their new order where the first named track stood.
template <typename Reorder>
static HRESULT ReorderTracks(CMixManager& mix, CTrackInfoContainer& all, IItemIdList* ids, Reorder&& reorder)
{
    std::vector<CTrackInfo*> order;
    CTrackInfoContainer chosen;
    LONG firstIndex = -1;
    if (ids == nullptr) {
        for (unsigned i = 0; i < all.GetCount(); ++i)
            order.push_back(all.At(i));
    } else {
        ForEachId(ids, [&](LONG id) {
            CTrackInfo* track = nullptr;
            int index = 0;
            if (!all.FindById(id, &track) || !all.FindIndexById(id, &index))
                return;
            // This is the place of the first id in the list that matches a track, not the lowest
            // index. For the mix A B C D with ids C, A it is 2; if the new order is A C, the
            // result is B A C D.
            if (firstIndex == -1)
                firstIndex = index;
            order.push_back(track);
        });
    }
    reorder(order);
    // order holds pointers to tracks in the live list, so the copies must be complete before that
    // list is replaced or edited.
    CTrackInfoContainer result;
    for (CTrackInfo* track : order)
        (void)result.AddCopy(track);
    if (ids == nullptr) {
        (void)all.CopyFrom(result);
        mix.InvalidateMasterBeatMap();
        mix.UpdateTransitions();
        mix.RecalculateMix(TRUE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
        return S_OK;
    }
    // No id matched a track, so the mix stays as it is and nothing is recalculated.
    if (firstIndex == -1)
        return S_OK;
    // Where the first named track stood: the moved copies then leave their old places.
    return mix.InsertTracksAt(result, firstIndex);
}

// Tracks are compared by their effective tempo. Named tracks are sorted among themselves and end
// up next to each other, even if other tracks stood between them before.
HRESULT CMixManager::SortTracksByTempo(IItemIdList* trackIds, BOOL ascending)
{
    return ReorderTracks(*this, m_tracks, trackIds,
                         [&](std::vector<CTrackInfo*>& order) {
        SortTrackListByTempo(order, ascending, [](const CTrackInfo* t) { return double(t->GetEffectiveTempo()); });
    });
}

HRESULT CMixManager::ShuffleTracks(IItemIdList* trackIds)
{
    // A uniform (Fisher-Yates) shuffle from the engine's generator.
    return ReorderTracks(*this, m_tracks, trackIds,
                         [&](std::vector<CTrackInfo*>& order) { ShuffleTrackList(order, m_shuffleRandom); });
}
