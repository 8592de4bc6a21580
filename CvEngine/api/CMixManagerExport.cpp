// The mix manager's hand-over of the finished mix to the file and CD outputs (with its track
// boundaries and tags), and the library previewer's one-item preview on the cue stream.
#include "CBeatTimeMap.h"
#include "CCatalog.h"
#include "CMarker.h"
#include "CMixManager.h"
#include "CPlayManager.h"
#include "CPlayerOutputExportInfo.h"
#include "CTrackInfo.h"
#include "CatFields.h"
#include "ITrackMarker.h"
#include "MixPlacement.h"
#include "PlayerTypes.h"

namespace {

struct TrackTexts {
    CCVString title;
    CCVString artist;
    CCVString album;
};

// The library texts of the track's item; empty when the item (or the library) is missing.
TrackTexts TextsOf(CCatalog* catalog, const CTrackInfo& track)
{
    TrackTexts texts;
    if (catalog == nullptr)
        return texts;
    CCatItemPtr item = catalog->GetItem(ULONG(track.GetCatalogIdValue()));
    if (!item)
        return texts;
    (void)item->GetFieldText(CATFIELD_SONG_TITLE, &texts.title);
    (void)item->GetFieldText(CATFIELD_ARTIST_NAME, &texts.artist);
    (void)item->GetFieldText(CATFIELD_ALBUM_NAME, &texts.album);
    return texts;
}

// Export info lists are reference counted with a protected destructor: one reference here,
// released when the call that needed them returns (the outputs copy or keep their own).
struct ExportInfoRef {
    CPlayerOutputExportInfo* info = new CPlayerOutputExportInfo;
    ExportInfoRef() = default;
    ExportInfoRef(const ExportInfoRef&) = delete;
    ExportInfoRef& operator=(const ExportInfoRef&) = delete;
    ~ExportInfoRef() { info->Release(); }
};

} // namespace

BOOL CMixManager::BuildExportInfo(int type, CPlayerOutputExportInfo* info)
{
    if (info == nullptr)
        return FALSE;
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    int lastPrimary = -1;
    for (unsigned i = 0; i < m_tracks.GetCount(); ++i)
        if (m_tracks.At(i)->IsPrimary())
            lastPrimary = int(i);
    for (unsigned i = 0; i < m_tracks.GetCount(); ++i) {
        CTrackInfo* track = m_tracks.At(i);
        if (!track->IsPrimary())
            continue;
        const TrackTexts texts = TextsOf(catalog.Get(), *track);
        if (type == 2) {
            for (int m = 0;; ++m) {
                ITrackMarker* raw = nullptr;
                if (FAILED(track->GetMarker(m, MARKER_KIND_LABEL, &raw)) || raw == nullptr)
                    break;
                CSmartPtr<ITrackMarker> marker(raw);
                LONGLONG source = 0;
                LONGLONG mix = 0;
                if (SUCCEEDED(marker->GetTime(&source)) && SUCCEEDED(track->SourceToMixTime(source, &mix)))
                    info->AddItem(mix, texts.title, texts.artist, texts.album);
            }
        }
        if (int(i) == lastPrimary) {
            info->AddItem(GetMixLengthInternal(), texts.title, texts.artist, texts.album);
        } else if (type == 1) {
            LONGLONG mix = 0;
            if (SUCCEEDED(track->SourceToMixTime(track->GetLastOutroAnchor(), &mix)))
                info->AddItem(mix, texts.title, texts.artist, texts.album);
        }
    }
    info->SortItems();
    return TRUE;
}

HRESULT CMixManager::ExportMix(const CCVString& path, const PLAYER_EXPORTSETTINGS* settings, IProgressStatus** progress)
{
    if (settings == nullptr)
        return E_POINTER;
    // Live edits still waiting for their recalculation belong in the file.
    FlushDeferredRecalc();
    ExportInfoRef list;
    (void)BuildExportInfo(settings->splitAtMarkers ? 2 : 1, list.info);
    CSmartPtr<CPlayManager> main;
    if (!GetMainPlayManager(&main))
        return E_FAIL;
    PrepareAllPlayItems(main.Get());
    return main->ExportToFile(path, settings, list.info, progress);
}

HRESULT CMixManager::EndExport()
{
    CSmartPtr<CPlayManager> main;
    if (!GetMainPlayManager(&main))
        return E_FAIL;
    return main->EndExport();
}

HRESULT CMixManager::BurnCd(IBurnCdr** burner)
{
    ExportInfoRef tracks;
    ExportInfoRef markers;
    (void)BuildExportInfo(1, tracks.info);
    (void)BuildExportInfo(2, markers.info);
    CSmartPtr<CPlayManager> main;
    if (!GetMainPlayManager(&main))
        return E_FAIL;
    PrepareAllPlayItems(main.Get());
    return main->BurnCd(tracks.info, markers.info, burner);
}

HRESULT CMixManager::PreviewCatalogItem(ULONG catalogId, float startFraction, LONGLONG* rangeStart,
                                        LONGLONG* rangeEnd)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog)
        return E_FAIL;
    CCatItemPtr item = catalog->GetItem(catalogId);
    if (!item)
        return S_OK;
    // Made aside first: a track that cannot be made leaves the preview list as it was.
    CTrackInfoContainer fresh;
    const HRESULT made = fresh.AddFromCatalogItem(item.Get());
    if (FAILED(made))
        return made;
    CTrackInfo* track = fresh.At(0);
    ApplyNewTrackDefaults(track);
    m_previewTracks.ReleaseAll();
    if (!m_previewTracks.Append(track))
        return E_OUTOFMEMORY;
    int nextObject = int(m_nextObjectId);
    track->NumberObjects(&nextObject);
    m_nextObjectId = LONG(nextObject);

    // On a stream that plays the mix, the preview joins at the play position; otherwise it
    // starts from the beginning at its own rate.
    CSmartPtr<CPlayManager> stream;
    const BOOL haveStream = GetPreviewPlayManager(&stream);
    const int state = haveStream ? stream->GetState() : CPlayManager::kStopped;
    const BOOL playing = haveStream && stream->IsPlaying(FALSE) == S_OK;
    LONGLONG position = 0;
    if (playing && state != CPlayManager::kPerformance && state != CPlayManager::kPreview) {
        if (stream->GetPlayPosition(&position) != S_OK)
            position = 0;
    } else {
        track->SetSyncMode(TRACKSTYLE_SPLIT_LAYERS);
    }
    // The preview is laid out on a time line of its own: the master beat map stays the mix's.
    CBeatTimeMap previewMap;
    PlaceTracksAtTempo(m_previewTracks, previewMap, position, startFraction);
    if (rangeStart)
        (void)track->GetMixStart(rangeStart);
    if (rangeEnd)
        (void)track->GetMixEnd(rangeEnd);
    RecalculateMix(FALSE, TRUE, kPlayFlagsOwn, nullptr);
    if (haveStream && !playing)
        (void)stream->StartPreview();
    return S_OK;
}
