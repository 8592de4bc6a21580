// The mix manager's track list: reading the mix as a playlist and inserting, moving, copying,
// deleting, sorting and shuffling its tracks.
#include <algorithm>

#include "CCatalog.h"
#include "CMixManager.h"
#include "CTrackInfo.h"
#include "MixTrackOrder.h"
#include "TrackExtents.h"

namespace {

// Walks an id list while it answers S_OK.
template <typename F>
void ForEachId(IItemIdList* ids, F&& f)
{
    if (ids == nullptr)
        return;
    LONG id = 0;
    for (LONG i = 0; ids->GetAt(i, &id) == S_OK; ++i)
        f(id);
}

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
        track->Release();
        return hr;
    }
    *copy = track;
    return S_OK;
}

HRESULT CMixManager::GetPlaylistTrack(LONG position, CTrackInfo** copy)
{
    const HRESULT hr = GetTrackAt(position, copy);
    if (hr == S_OK && IsPerformedIndex(position + LONG(m_performedCount)))
        (*copy)->SetPerformed(1);
    return hr;
}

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

HRESULT CMixManager::GetMixLength(LONGLONG* length)
{
    if (length == nullptr)
        return E_POINTER;
    *length = GetMixLengthInternal();
    return S_OK;
}

void CMixManager::CopyNamedTracks(IItemIdList* ids, CTrackInfoContainer& out)
{
    ForEachId(ids, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (m_tracks.FindById(id, &track))
            (void)out.AddCopy(track);
    });
}

void CMixManager::FinishEdit()
{
    InvalidateMasterBeatMap();
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
}

void CMixManager::PrepareTrack(CTrackInfo* track)
{
    int next = int(m_nextObjectId);
    track->NumberObjects(&next);
    m_nextObjectId = LONG(next);
    if (track->IsPrimary())
        (void)track->NormalizeObjects();
    if (track->IsOverlayStyle() && (track->GetStyleFlagsWord() & (TRACKSTYLE_SPLIT_LAYERS | TRACKSTYLE_BEAT_SYNC)) == 0)
        track->SetSyncMode(TRACKSTYLE_SPLIT_LAYERS);
    (void)track->SplitLayers();
    (void)track->RefreshLayers();
    (void)KeepTrackExtents(*track);
}

HRESULT CMixManager::InsertTracks(CTrackInfoContainer& tracks, LONG position)
{
    return InsertTracksAt(tracks, position + LONG(m_performedCount));
}

HRESULT CMixManager::InsertTracksAt(CTrackInfoContainer& tracks, LONG index)
{
    // Tracks that are not to enter the mix are dropped; the others are prepared.
    CTrackInfoContainer incoming;
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        if (tracks.At(i)->HasStyleBit18())
            continue;
        PrepareTrack(tracks.At(i));
        (void)incoming.Append(tracks.At(i));
    }
    InvalidateMasterBeatMap();
    const LONG count = LONG(m_tracks.GetCount());
    index = std::clamp(index, LONG(0), count);
    CTrackInfoContainer tail;
    for (LONG i = index; i < count; ++i)
        (void)tail.Append(m_tracks.At(unsigned(i)));
    for (LONG i = count - 1; i >= index; --i)
        m_tracks.RemoveAt(unsigned(i));
    for (unsigned i = 0; i < incoming.GetCount(); ++i) {
        CTrackInfo* track = incoming.At(i);
        // A track that carries an id is moved: it leaves its old place.
        if (track->HasTrackId()) {
            m_tracks.RemoveById(track->GetTrackId());
            tail.RemoveById(track->GetTrackId());
        }
        (void)m_tracks.AddCopy(track);
    }
    for (unsigned i = 0; i < tail.GetCount(); ++i)
        (void)m_tracks.Append(tail.At(i));
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

HRESULT CMixManager::InsertCatalogItems(IItemIdList* catalogIds, LONG position)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog)
        return E_FAIL;
    CTrackInfoContainer tracks;
    ForEachId(catalogIds, [&](LONG id) {
        CCatItemPtr item = catalog->GetItem(ULONG(id));
        if (item)
            (void)tracks.AddFromCatalogItem(item.Get());
    });
    if (tracks.GetCount() == 0)
        return E_FAIL;
    return InsertTracks(tracks, position);
}

HRESULT CMixManager::MoveTracks(IItemIdList* trackIds, LONG position)
{
    CTrackInfoContainer copies;
    CopyNamedTracks(trackIds, copies);
    return InsertTracksAt(copies, position + LONG(m_performedCount));
}

HRESULT CMixManager::DeleteTracks(IItemIdList* trackIds)
{
    if (CountIds(trackIds) == 0)
        return S_FALSE;
    InvalidateMasterBeatMap();
    ForEachId(trackIds, [&](LONG id) { m_tracks.RemoveById(id); });
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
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
    pasted.MarkAllForRecalculation();
    (void)InsertTracks(pasted, position);
    return S_OK;
}

HRESULT CMixManager::CanPasteTracks()
{
    CTrackInfoContainer probe;
    return probe.IsOnClipboard() ? S_OK : S_FALSE;
}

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
            if (firstIndex == -1)
                firstIndex = index;
            order.push_back(track);
        });
    }
    reorder(order);
    CTrackInfoContainer result;
    for (CTrackInfo* track : order)
        (void)result.AddCopy(track);
    if (ids == nullptr) {
        (void)all.CopyFrom(result);
        mix.InvalidateMasterBeatMap();
        mix.RecalculateMix(TRUE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
        return S_OK;
    }
    if (firstIndex == -1)
        return S_OK;
    // Where the first named track stood: the moved copies then leave their old places.
    return mix.InsertTracksAt(result, firstIndex);
}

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
