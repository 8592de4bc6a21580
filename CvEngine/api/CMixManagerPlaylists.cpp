// The mix manager's part in loading playlists: installing a mix read from a file or an empty
// one (ReplaceMix).
#include "CCatalog.h"
#include "CEfxManager.h"
#include "CFileMapper.h"
#include "CMixManager.h"
#include "CPlayManager.h"
#include "GlobalEffectSync.h"
#include "MixPlacement.h"

HRESULT CMixManager::ReplaceMix(CTrackInfoContainer* tracks, MIX_GLOBALS* globals, IVideoState* videoState,
                                ULONG* warnings, BOOL converted)
{
    CSmartPtr<CFileMapper> mapper;
    QueryFileMapper(GetOuterUnknown(), &mapper);
    if (tracks != nullptr && mapper)
        (void)mapper->MapTrackFiles(tracks, TRUE);

    CTrackInfoContainer incoming;
    if (tracks != nullptr) {
        for (unsigned i = 0; i < tracks->GetCount(); ++i) {
            if (tracks->At(i)->HasStyleBit18())
                continue;
            PrepareTrack(tracks->At(i));
            (void)incoming.Append(tracks->At(i));
        }
    }
    // Overwritten in place as undo does: the play lists take their tracks afresh at the
    // recalculation.
    (void)m_tracks.CopyFrom(incoming);

    // The overlay places captured from the old mix mean nothing for the new one.
    m_overlayRestorePending = FALSE;
    const MIX_GLOBALS empty;
    MIX_GLOBALS::CopyFrom(globals != nullptr ? globals : &empty, &m_globals);
    (void)m_effects->SetEffectList(m_globals.effects);
    if (warnings != nullptr && !SyncGlobalEffects(*m_effects, m_globals.effects, m_tracks))
        *warnings |= 1u;
    m_soloMute.Reset();

    RecalculateMix(TRUE, FALSE, 0, videoState);
    // Tracks of the new mix that hold loop markers go on looping.
    RebuildLoopingSet();
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (catalog) {
        for (unsigned i = 0; i < m_tracks.GetCount(); ++i) {
            const LONG id = m_tracks.At(i)->GetCatalogIdValue();
            if (id >= 0)
                catalog->RequestTrackPlotById(ULONG(id));
        }
    }
    if (converted) {
        ResetOverlayMusicTimes(*m_masterMap, m_tracks);
        UpdateTransitions();
        RecalculateMix(TRUE, FALSE, 0, videoState);
    }
    CSmartPtr<CPlayManager> main;
    if (GetMainPlayManager(&main))
        (void)main->SetPerformancePosition(0);
    return S_OK;
}
