// The mix manager's tweaks (track presets of the library), transitions between tracks, the
// refresh of tracks when their analysis arrives, and the track template editor with its
// metronome preview.
#include <algorithm>
#include <cmath>

#include "CCatItem.h"
#include "CCatalog.h"
#include "CMixManager.h"
#include "ItemIdWalk.h"
#include "CPlayManager.h"
#include "CProfResults.h"
#include "CTrackInfo.h"
#include "CTrackObjContainer.h"
#include "CTrackTemplate.h"
#include "MixPlacement.h"
#include "SettingsStore.h"
#include "TrackExtents.h"
#include "TransitionApply.h"
#include "UiUpdateMsg.h"

namespace {

// Kind of the tempo points the recalculation writes itself; stale ones go when analysis arrives.
constexpr DWORD kAutomaticTempoKind = 0x2000000;

} // namespace

// ---------------------------------------------------------------------------------------------
// Track queries used to enable the commands

HRESULT CMixManager::CanAdjustTracks(IItemIdList* trackIds)
{
    // Both flags are needed: ids without a track are skipped, so an empty list or one of unknown
    // ids leaves any at FALSE and gives S_FALSE, while a single unsuitable track clears all. One
    // suitable track plus one unknown id still gives S_OK.
    BOOL any = FALSE;
    BOOL all = TRUE;
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (!m_tracks.FindById(id, &track))
            return;
        any = TRUE;
        if (!track->IsAnalysisApplied() || !(track->IsPrimary() || track->IsOverlayStyle()))
            all = FALSE;
    });
    return any && all ? S_OK : S_FALSE;
}

// Only the first id of the list is looked at. A null list, an empty one and an id without a track
// give S_FALSE just like a track that is not primary.
HRESULT CMixManager::IsPrimaryTrack(IItemIdList* trackIds)
{
    LONG id = 0;
    CTrackInfo* track = nullptr;
    return trackIds != nullptr && trackIds->GetAt(0, &id) == S_OK && m_tracks.FindById(id, &track) &&
                   track->IsPrimary()
               ? S_OK
               : S_FALSE;
}

// Unlike IsPrimaryTrack this looks through the whole list, and one primary track anywhere in it is
// enough. Unknown ids are passed over.
HRESULT CMixManager::ContainsPrimaryTrack(IItemIdList* trackIds)
{
    BOOL found = FALSE;
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (m_tracks.FindById(id, &track) && track->IsPrimary())
            found = TRUE;
    });
    return found ? S_OK : S_FALSE;
}

HRESULT CMixManager::ContainsOverlayTrack(IItemIdList* trackIds)
{
    BOOL found = FALSE;
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (m_tracks.FindById(id, &track) && track->IsOverlayStyle())
            found = TRUE;
    });
    return found ? S_OK : S_FALSE;
}

// The comparison is on catalog ids, not track ids, and several tracks of the mix may share one.
// The refresh methods call this first, so that news about an item outside the mix costs no
// recalculation.
BOOL CMixManager::ContainsCatalogItemInternal(LONG catalogId)
{
    for (unsigned i = 0; i < m_tracks.GetCount(); ++i) {
        if (m_tracks.At(i)->GetCatalogIdValue() == catalogId)
            return TRUE;
    }
    return FALSE;
}

HRESULT CMixManager::ContainsCatalogItem(LONG catalogId)
{
    return ContainsCatalogItemInternal(catalogId) ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------------------------
// Transitions

void CMixManager::ApplyDefaultTransition(CTrackInfo* track)
{
    // A track whose outro is already applied keeps it, so calling this again does not replace a
    // transition that was chosen before.
    if (track == nullptr || track->IsOutroApplied() || !track->IsPrimary())
        return;
    CProfResults results;
    CSmartPtr<CTransTemplate> transition;
    if (!GetTrackProfResults(track, &results) || !m_transitions.GetDefault(&transition))
        return;
    // The template code numbers the objects it creates through an int pointer, so the member
    // counter goes through a local copy. It has to be stored back afterwards, or the next objects
    // would start again from the old number.
    int next = int(m_nextObjectId);
    (void)ApplyTransitionTemplate(*track, *transition, CProfResultsTrackAnalysis(results), m_autoSetBeatmixTempo, &next);
    m_nextObjectId = LONG(next);
}

// Each id is handled as a pair: the track itself and the next primary track after it, which takes
// its side of the same template. Ids that cannot be handled are skipped and the result is still
// S_OK, so a caller that must know whether the pause can be applied checks the template and the
// analysis first, as PauseAfterLastTrack does.
HRESULT CMixManager::ApplyTransition(IItemIdList* trackIds, LONG index)
{
    ForEachId(trackIds, [&](LONG id) {
        int at = 0;
        if (!m_tracks.FindIndexById(id, &at))
            return;
        CTrackInfo* x = m_tracks.At(unsigned(at));
        CTrackInfo* y = nullptr;
        if (x->IsPrimary()) {
            // Tracks that are not primary are stepped over. With a primary track at 0, an overlay
            // at 1 and a primary track at 2, the track at 0 is paired with the one at 2. The last
            // primary track finds no partner, and a track that is not primary does not look for
            // one; both take the else branch below.
            for (unsigned i = unsigned(at) + 1; i < m_tracks.GetCount() && y == nullptr; ++i) {
                if (m_tracks.At(i)->IsPrimary())
                    y = m_tracks.At(i);
            }
        }
        CSmartPtr<CTransTemplate> transition;
        CProfResults xResults;
        // The return leaves only this id; the walk goes on with the next one.
        if (!m_transitions.GetAt(index, &transition) || !GetTrackProfResults(x, &xResults))
            return;
        int next = int(m_nextObjectId);
        if (y != nullptr) {
            // The partner's analysis is fetched before either track is changed. If it is missing,
            // x stays untouched too, rather than getting an outro without the matching change on
            // y.
            CProfResults yResults;
            if (!GetTrackProfResults(y, &yResults))
                return;
            (void)ApplyTransitionTemplate(*x, *transition, CProfResultsTrackAnalysis(xResults), m_autoSetBeatmixTempo,
                                          &next);
            (void)ApplyTransitionWithAnalysis(*y, *transition, CProfResultsTrackAnalysis(yResults),
                                              m_autoSetBeatmixTempo, &next);
            // One counter runs through both calls, so the objects added to y are numbered on from
            // those added to x.
            m_nextObjectId = LONG(next);
            PrepareTrack(x);
            PrepareTrack(y);
        } else {
            (void)ApplyTransitionTemplate(*x, *transition, CProfResultsTrackAnalysis(xResults), m_autoSetBeatmixTempo,
                                          &next);
            m_nextObjectId = LONG(next);
            PrepareTrack(x);
        }
    });
    // Done once after the walk instead of per track. The beat map is invalidated before the
    // recalculation, which must not work from the tempos as they were before the change.
    InvalidateMasterBeatMap();
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

// Each output may be null. An unknown track or one that is not primary gives E_FAIL with nothing
// written; otherwise the two flags are filled in before the name is looked for, so they hold even
// when the answer is S_FALSE.
HRESULT CMixManager::GetTrackTransition(LONG trackId, CCVString* name, LONG* outroBeatmix, LONG* pause)
{
    CTrackInfo* track = nullptr;
    if (!m_tracks.FindById(trackId, &track) || !track->IsPrimary())
        return E_FAIL;
    if (outroBeatmix != nullptr)
        *outroBeatmix = track->IsOutroBeatmix() ? 1 : 0;
    if (pause != nullptr)
        *pause = track->HasStyleBit20() ? 1 : 0;
    // A custom outro has no template name to report: name is left as the caller had it.
    if (track->IsOutroCustom())
        return S_FALSE;
    CCVString out;
    const BOOL named = track->GetTransitionOutName(&out);
    if (name != nullptr)
        *name = out;
    return named ? S_OK : S_FALSE;
}

HRESULT CMixManager::GetTransitionName(LONG index, CCVString* name)
{
    if (name == nullptr)
        return E_POINTER;
    return m_transitions.GetName(index, name) ? S_OK : S_FALSE;
}

HRESULT CMixManager::GetTransitionCount(LONG* count)
{
    if (count == nullptr)
        return E_POINTER;
    *count = m_transitions.GetCount();
    return S_OK;
}

HRESULT CMixManager::SetDefaultTransition(LONG index)
{
    // -1 means none; any other index must name a template, or a later insert would look for
    // one that is not there.
    if (index < -1 || index >= m_transitions.GetCount())
        return E_INVALIDARG;
    // The choice takes effect in memory before it is stored, so E_FAIL below means that the
    // setting was not written, not that the old default still applies.
    m_transitions.SetDefaultIndex(index);
    // An index of -1 is stored as the DWORD 0xFFFFFFFF, so whoever reads the setting has to turn
    // it back into a signed value to see "none".
    return WriteSettingDword(kSettingDefaultTransition, DWORD(index)) == 0 ? S_OK : E_FAIL;
}

HRESULT CMixManager::GetAutoSetBeatmixTempo(BYTE* on)
{
    if (on == nullptr)
        return E_POINTER;
    *on = BYTE(m_autoSetBeatmixTempo);
    return S_OK;
}

HRESULT CMixManager::SetAutoSetBeatmixTempo(BOOL on)
{
    const BYTE value = BYTE(on & 0xFF);
    // An unchanged value ends here and spares the write to the settings.
    if (value == BYTE(m_autoSetBeatmixTempo))
        return S_OK;
    m_autoSetBeatmixTempo = value;
    (void)WriteSettingBool(kSettingAutoSetTempo, value != 0);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Tweaks

HRESULT CMixManager::GetTweakNames(IItemIdList* trackIds, IBstrList* names)
{
    // Without a catalog or an output list there is nothing to fill, which counts as success.
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog || names == nullptr)
        return S_OK;
    // Names are gathered here first so that each is handed out once, in the order first met. Two
    // tracks with presets {A, B} and {B, C} give A, B, C.
    CVectorArray<CCVString> collected;
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (!m_tracks.FindById(id, &track))
            return;
        CCVSimpleArray<CCVString> itemNames;
        (void)catalog->GetTrackPresetNames(ULONG(track->GetCatalogIdValue()), itemNames);
        for (unsigned i = 0; i < itemNames.GetCount(); ++i) {
            CCVString name;
            (void)itemNames.GetAt(i, name);
            BOOL seen = FALSE;
            for (LONG k = 0; k < collected.GetCount() && !seen; ++k)
                seen = collected[k] == name ? TRUE : FALSE;
            if (!seen)
                collected.Add(name);
        }
    });
    for (LONG k = 0; k < collected.GetCount(); ++k)
        (void)names->Add(collected[k]);
    return S_OK;
}

// The common end of both ways to load a tweak. A preset can change the tempo and the outro of a
// track, so the beat map is dropped and the transitions are updated before the mix is laid out
// again. LoadTweakByName calls it once for its whole list.
void CMixManager::FinishTweakLoad()
{
    InvalidateMasterBeatMap();
    UpdateTransitions();
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
}

// The preset is written straight onto the track in the mix. The closing recalculation runs and
// S_OK is returned even when the track or the catalog is not found.
HRESULT CMixManager::LoadTweak(LONG trackId, LONG tweakId)
{
    CTrackInfo* track = nullptr;
    if (m_tracks.FindById(trackId, &track)) {
        CSmartPtr<CCatalog> catalog;
        QueryCatalogInterface(GetOuterUnknown(), &catalog);
        if (catalog) {
            (void)catalog->ApplyTrackPreset(track, tweakId);
            PrepareTrack(track);
        }
        // A preset carries the id of the track it was saved from.
        track->SetTrackId(trackId);
    }
    FinishTweakLoad();
    return S_OK;
}

// Applies the preset of this name to each listed track that has one; the others keep their
// settings.
HRESULT CMixManager::LoadTweakByName(const CCVString& name, IItemIdList* trackIds)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (!m_tracks.FindById(id, &track))
            return;
        // Only a track that really took a preset needs preparing again.
        if (catalog && catalog->ApplyTrackPresetByName(track, name))
            PrepareTrack(track);
        // As in LoadTweak, the id is put back after the preset; later lookups through FindById
        // depend on it.
        track->SetTrackId(id);
    });
    FinishTweakLoad();
    return S_OK;
}

// Writes the track's present settings over an existing preset. SaveTweakAs stores them under a
// name instead and reports the id of that preset.
HRESULT CMixManager::SaveTweak(LONG trackId, LONG tweakId)
{
    CTrackInfo* track = nullptr;
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog || !m_tracks.FindById(trackId, &track))
        return E_FAIL;
    return catalog->OverwriteTrackPreset(track, tweakId);
}

HRESULT CMixManager::SaveTweakAs(LONG trackId, const CCVString& name, LONG* tweakId)
{
    CTrackInfo* track = nullptr;
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog || !m_tracks.FindById(trackId, &track))
        return E_FAIL;
    LONG id = 0;
    const HRESULT hr = catalog->SaveTrackPreset(name, track, &id, TRUE);
    // The caller's variable is written only after a successful save, and may be null if the id is
    // of no interest.
    if (SUCCEEDED(hr) && tweakId != nullptr)
        *tweakId = id;
    return hr;
}

HRESULT CMixManager::QuickSaveTweak(const CCVString& name, IItemIdList* trackIds, BOOL makeDefault)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    // A save that fails is reported (the first failure): the user would otherwise believe the
    // settings kept. S_FALSE stays the answer when everything was saved.
    HRESULT failure = S_OK;
    // A failure does not end the walk: the remaining tracks are still saved. If the second track
    // fails with one code and the fourth with another, the code of the second is returned.
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (!catalog || !m_tracks.FindById(id, &track))
            return;
        LONG newId = 0;
        HRESULT hr = catalog->SaveTrackPreset(name, track, &newId, TRUE);
        // The preset becomes the default only once it is saved, since the id comes from the save.
        // Failing to set the default counts as a failure as well.
        if (SUCCEEDED(hr) && makeDefault)
            hr = catalog->SetDefaultTrackPresetId(ULONG(track->GetCatalogIdValue()), newId);
        if (FAILED(hr) && SUCCEEDED(failure))
            failure = hr;
    });
    return FAILED(failure) ? failure : S_FALSE;
}

HRESULT CMixManager::GetTrackKeyName(LONG trackId, short notation, CCVString* name)
{
    CTrackInfo* track = nullptr;
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (name == nullptr || !catalog || !m_tracks.FindById(trackId, &track))
        return E_FAIL;
    // The key comes from the catalog item, but the adjustment from the track, so two tracks of one
    // item can show different keys.
    CCatItemPtr item = catalog->GetItem(ULONG(track->GetCatalogIdValue()));
    // Formatting goes into a local string, so the caller's name is unchanged when this fails.
    CCVString text;
    if (!item || !item->FormatKey(&text, notation, track->GetKeyAdjustment()))
        return E_FAIL;
    *name = text;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Analysis refresh

void CMixManager::RefreshCatalogItem(LONG catalogId)
{
    if (!ContainsCatalogItemInternal(catalogId))
        return;
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (catalog) {
        CTrackInfo* track = nullptr;
        for (unsigned i = 0; i < m_tracks.GetCount() && track == nullptr; ++i) {
            if (m_tracks.At(i)->GetCatalogIdValue() == catalogId)
                track = m_tracks.At(i);
        }
        CCatItemPtr item = catalog->GetItem(ULONG(catalogId));
        // A track that already has its analysis is left alone, so a second notice for the same
        // item does not overwrite what was edited since.
        if (track != nullptr && !track->IsAnalysisApplied() && item) {
            CProfResults results;
            if (catalog->GetProfileResults(item.Get(), &results)) {
                (void)track->ApplyAnalysis(CProfResultsTrackAnalysis(results), FALSE, TRUE);
                // The order matters: the analysis goes on first, then the tempo points of earlier
                // recalculations are removed, and the default outro is fitted to the result.
                // Without profile results the track is filled from the catalog item alone and gets
                // no transition here.
                track->RemoveMarkersOfKind(kAutomaticTempoKind);
                ApplyDefaultTransition(track);
            } else {
                (void)track->InitFromCatalogItem(item.Get());
            }
            CMusicFileId fileId;
            if (item->GetMusicFileIdValue(&fileId))
                track->SetMusicFileId(fileId);
            // The markers the analysis added are put in order as after any other change, so the
            // track equals what a save and an open of it give.
            PrepareTrack(track);
        }
    }
    InvalidateMasterBeatMap();
    UpdateTransitions();
    // Analysis arriving is no edit of the user's: the modified flag stays as it was.
    RecalculateMix(FALSE, TRUE, kPlayFlagsOwn, nullptr);
}

// Always answers S_OK: an item that is not in the mix, or has no results yet, is no error.
HRESULT CMixManager::RefreshCatalogItemAnalysis(LONG catalogId)
{
    RefreshCatalogItem(catalogId);
    return S_OK;
}

// Brings every track of the item to the catalog's tempo. Only the tempo is passed on; transitions
// are not updated as they are in RefreshCatalogItem.
HRESULT CMixManager::RefreshCatalogItemTempo(LONG catalogId)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog || !ContainsCatalogItemInternal(catalogId))
        return S_OK;
    CCatItemPtr item = catalog->GetItem(ULONG(catalogId));
    float bpm = 0.0f;
    // A tempo of 0 is treated as not known and is kept away from the tracks.
    if (!item || !item->GetBpm(&bpm) || bpm == 0.0f)
        return S_OK;
    BOOL changed = FALSE;
    for (unsigned i = 0; i < m_tracks.GetCount(); ++i) {
        CTrackInfo* track = m_tracks.At(i);
        // The exact comparison only finds tracks that already carry this very value. If all do,
        // changed stays FALSE and the mix is not recalculated.
        if (track->GetCatalogIdValue() == catalogId && track->GetTempo() != bpm) {
            (void)track->ApplyTempo(bpm);
            changed = TRUE;
        }
    }
    if (changed) {
        InvalidateMasterBeatMap();
        // As with arriving analysis, FALSE keeps the modified flag as it was.
        RecalculateMix(FALSE, TRUE, kPlayFlagsOwn, nullptr);
    }
    return S_OK;
}

// Goes back to the analysed tempo and beats even where the analysis was applied before, which
// RefreshCatalogItem would skip. Tracks without results are passed over, and transitions are left
// as they are. This is an edit, hence TRUE for the recalculation.
HRESULT CMixManager::ResetTracksFromAnalysis(IItemIdList* trackIds)
{
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        CProfResults results;
        if (!m_tracks.FindById(id, &track) || !GetTrackProfResults(track, &results))
            return;
        // The template receives its new beats before the measure markers are refreshed and the
        // beat markers snapped. CommitTrackTemplate keeps the same order after it copies a
        // template.
        const CProfResultsTrackAnalysis analysis(results);
        (void)track->ApplyTempo(analysis.GetTempo());
        (void)track->ApplyBeatListToTemplate(analysis);
        (void)track->RefreshMeasureMarkers();
        (void)SnapBeatMarkers(*track);
    });
    InvalidateMasterBeatMap();
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Track templates

HRESULT CMixManager::BeginTrackTemplate(LONG trackId, CTrackTemplate** trackTemplate)
{
    // At most one working template exists. The previous one is let go even if this call then
    // fails, and after such a failure CommitTrackTemplate has nothing to commit and returns
    // E_FAIL.
    if (m_workingTemplate) {
        m_workingTemplate->Release();
        m_workingTemplate = nullptr;
    }
    CTrackInfo* track = nullptr;
    if (trackTemplate == nullptr || !m_tracks.FindById(trackId, &track))
        return E_FAIL;
    // The editor gets a copy, so the track in the mix stays unchanged until CommitTrackTemplate
    // copies the result back.
    auto* working = new (std::nothrow) CTrackTemplate();
    if (working == nullptr)
        return E_FAIL;
    if (FAILED(working->CopyFrom(track->GetTemplate()))) {
        working->Release();
        return E_FAIL;
    }
    m_workingTemplate = working;
    // There are two owners now: the member keeps the reference from creation, which the next
    // BeginTrackTemplate releases, and this one belongs to the caller, who must release it.
    working->AddRef();
    *trackTemplate = working;
    return S_OK;
}

// The settings are taken from the working template kept by BeginTrackTemplate. The argument serves
// only to check, by its track id, that the caller means the same track; if the ids differ, nothing
// is changed.
HRESULT CMixManager::CommitTrackTemplate(ITrackTemplate* trackTemplate)
{
    LONG givenId = -1;
    LONG workingId = -1;
    CTrackInfo* track = nullptr;
    if (m_workingTemplate == nullptr || trackTemplate == nullptr || FAILED(trackTemplate->GetTrackId(&givenId)) ||
        FAILED(m_workingTemplate->GetTrackId(&workingId)) || givenId != workingId ||
        !m_tracks.FindById(workingId, &track))
        return E_FAIL;
    if (FAILED(track->GetTemplate().CopyFrom(*m_workingTemplate)))
        return E_FAIL;
    (void)track->RefreshMeasureMarkers();
    (void)SnapBeatMarkers(*track);
    // The source id names the copy that PreviewTrackTemplate put on the cue stream, and -1 means
    // there is none. It still has to be looked up, because a later preview may have replaced that
    // copy.
    LONG sourceId = -1;
    (void)m_workingTemplate->GetSourceTrackId(&sourceId);
    CTrackInfo* previewTrack = nullptr;
    if (sourceId != -1 && m_previewTracks.FindById(sourceId, &previewTrack)) {
        (void)m_workingTemplate->ApplyToTrack(previewTrack);
        // The preview copy goes on under its own id after taking the template, so that the next
        // commit finds it again.
        previewTrack->SetTrackId(sourceId);
        CSmartPtr<CPlayManager> cue;
        // While the preview is playing, its tracks are placed again with the position and fraction
        // it was started with, so the edit is heard without a restart.
        if (GetPreviewPlayManager(&cue) && cue->IsPreviewPlaying() == S_OK)
            PlaceTracksAtTempo(m_previewTracks, *m_masterMap, m_previewPosition, m_previewFraction);
    }
    InvalidateMasterBeatMap();
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    Post(UIUPDATE_TRACK_CHANGED, ULONG(workingId));
    return S_OK;
}

// Builds a separate copy of the track with its current template, adds the metronome clicks and
// plays the set on the cue stream. The track in the mix is only told the id of the copy. An
// unknown track is ignored with S_OK, while a missing catalog item gives E_FAIL.
HRESULT CMixManager::PreviewTrackTemplate(LONG trackId, LONGLONG position)
{
    CTrackInfo* track = nullptr;
    if (!m_tracks.FindById(trackId, &track))
        return S_OK;
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    CCatItemPtr item = catalog ? catalog->GetItem(ULONG(track->GetCatalogIdValue())) : CCatItemPtr();
    if (!item)
        return E_FAIL;
    CSmartPtr<CTrackInfo> copy(new (std::nothrow) CTrackInfo());
    if (!copy || FAILED(copy->InitFromCatalogItem(item.Get())))
        return E_FAIL;
    (void)track->GetTemplate().ApplyToTrack(copy.Get());
    // The copy must not share an id with the track it stands for. The id it ends up with is read
    // back further down, once it is in the preview list.
    copy->SetTrackId(-1);
    (void)copy->ApplyTempo(track->GetTempo());
    float fraction = 0.0f;
    if (CTrackObjContainer* objects = copy->GetCurrentObjects()) {
        const LONGLONG length = objects->GetLatestEnd() - objects->GetEarliestStart();
        // The start is passed on as a share of the objects' whole length: position 30 in a length
        // of 120 gives 0.25. A length of zero would divide by zero, so the fraction then stays 0.
        if (length > 0)
            fraction = float(double(position) / double(length));
    }

    // The list is emptied first and the copy goes in before the clicks, because At(0) is taken to
    // be the copy below.
    m_previewTracks.ReleaseAll();
    (void)m_previewTracks.Append(copy.Get());
    // Both ids start at a value standing for no item. A click whose item is not found is left out,
    // and the preview plays without it.
    ULONG high = ULONG(-1);
    ULONG low = ULONG(-1);
    catalog->GetMetronomeItemIds(&high, &low);
    for (ULONG id : {high, low}) {
        CCatItemPtr click = catalog->GetItem(id);
        if (click)
            (void)m_previewTracks.AddFromCatalogItem(click.Get());
    }
    // Objects of the preview take their numbers from the same counter as those of the mix, so the
    // two sets do not overlap.
    int next = int(m_nextObjectId);
    for (unsigned i = 0; i < m_previewTracks.GetCount(); ++i)
        m_previewTracks.At(i)->NumberObjects(&next);
    m_nextObjectId = LONG(next);
    CTrackInfo* previewCopy = m_previewTracks.At(0);

    CSmartPtr<CPlayManager> cue;
    BOOL foundPlaying = FALSE;
    LONGLONG at = 0;
    if (GetPreviewPlayManager(&cue)) {
        (void)cue->Stop();
        // After the Stop the cue stream may still report that it is playing. If it is neither
        // performing nor previewing and gives a position, the preview joins in at that point and
        // the stream is not started again below.
        if (cue->IsPlaying(FALSE) == S_OK && cue->IsPerforming() != S_OK && cue->IsPreviewPlaying() != S_OK &&
            cue->GetPlayPosition(&at) == S_OK) {
            foundPlaying = TRUE;
        } else {
            // Otherwise the preview starts from 0, whatever GetPlayPosition may have left in the
            // variable.
            at = 0;
            previewCopy->SetSyncMode(TRACKSTYLE_SPLIT_LAYERS);
        }
    }
    // Kept for CommitTrackTemplate, which places the tracks again with the same two values.
    m_previewPosition = at;
    m_previewFraction = fraction;
    PlaceTracksAtTempo(m_previewTracks, *m_masterMap, at, fraction);
    // A preview saves nothing: the modified flag stays as it was.
    RecalculateMix(FALSE, TRUE, kPlayFlagsOwn, nullptr);
    const LONG previewId = previewCopy->GetTrackId();
    track->GetTemplate().SetSourceTrackId(previewId);
    LONG workingId = -1;
    // CommitTrackTemplate reads the source id from the working template, so that one needs it too,
    // but only if it belongs to this track; an editor open on another track is left alone.
    if (m_workingTemplate && SUCCEEDED(m_workingTemplate->GetTrackId(&workingId)) && workingId == trackId)
        m_workingTemplate->SetSourceTrackId(previewId);
    // A stream that is not yet running needs its play list rebuilt and its manager updated with
    // the new tracks before it starts.
    if (cue && !foundPlaying) {
        RebuildPlayList(cue.Get(), kPlayFlagsOwn);
        UpdatePlayManager(cue.Get());
        (void)cue->StartPreview();
    }
    return S_OK;
}

// Only the playback ends. The preview tracks and their stored position stay, and having no cue
// stream is no error.
HRESULT CMixManager::StopPreview()
{
    CSmartPtr<CPlayManager> cue;
    if (GetPreviewPlayManager(&cue))
        (void)cue->Stop();
    return S_OK;
}
