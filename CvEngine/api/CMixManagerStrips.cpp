// The mix manager's live controls: levels written at the play position by the strip knobs and
// faders, strip solo, master and cue volume, the overlay slots, overlay beat sync, sound effects
// placed in transitions, the effect chains with their recorded parameter automation, and the
// current track and track cursor. Continuous controls recalculate at once without an undo step
// and re-arm the deferred recalculation, so that a burst of them leaves one snapshot.
#include <algorithm>
#include <cmath>
#include <vector>

#include "CCatalog.h"
#include "CEfxManager.h"
#include "CMarker.h"
#include "CMixManager.h"
#include "ItemIdWalk.h"
#include "CPlayManager.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackObjContainer.h"
#include "CatFields.h"
#include "IUiUpdateQueue.h"
#include "MidiCommandTable.h"
#include "MidiFaderTaper.h"
#include "MixPlacement.h"
#include "OverlayRetime.h"
#include "TimeBounds.h"
#include "UiUpdateMsg.h"
#include "VectorItemIdList.h"

namespace {

// The strip controls and the level-marker kinds they write.
constexpr LONG kControlVolume = 1;
constexpr LONG kControlTreble = 2;
constexpr LONG kControlMidrange = 4;
constexpr LONG kControlBass = 8;
// The marker kind of the strip volume control.
constexpr DWORD kStripVolumeKind = MARKER_KIND_LEVEL_LAST;
// Property word of a level marker written by a strip control.
constexpr LONG kStripLevelProperty = 1;
// A new level jumps (a hold marker keeps the old level up to it) when it is this far from the
// last one or the last level marker lies this long before the position.
constexpr float kLevelJumpDb = 10.0f;
constexpr LONGLONG kLevelHoldAfterUs = 2000000;
// SetStripLevelAtPlayPosition's flags and the rebuild flags they ask for.
constexpr DWORD kLevelFlagReadAtPosition = 0x1;
constexpr DWORD kLevelFlagRebuild2 = 0x2;
// The automation lane of a track that shows none.
constexpr LONG kLaneNoneEffect = -2;
constexpr LONG kLaneNoneParameter = 4095;
// Overlay beat sync: the sync modes of a beat-synced and a free overlay.
constexpr DWORD kSyncModeBeat = 2;
constexpr DWORD kSyncModeFree = 1;

// Where live controls act: the stream's play position while it plays, else its cursor.
LONGLONG LivePosition(CPlayManager* playManager)
{
    return playManager->IsPlaying(FALSE) == S_OK ? playManager->GetPlayPositionInternal()
                                                 : playManager->GetCursorPosition();
}

// The first track on the strip whose strip span holds the time (both ends inclusive).
CTrackInfo* TrackOnStripAt(CTrackInfoContainer& tracks, LONG strip, LONGLONG time)
{
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        CTrackInfo* track = tracks.At(i);
        LONG index = -1;
        LONGLONG low = 0;
        LONGLONG high = 0;
        (void)track->GetStripIndex(&index);
        track->GetStripSpan(&low, &high);
        if (index == strip && time >= low && time <= high)
            return track;
    }
    return nullptr;
}

BOOL ContainsCatalogId(CTrackInfoContainer& tracks, LONG catalogId)
{
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        if (tracks.At(i)->GetCatalogIdValue() == catalogId)
            return TRUE;
    }
    return FALSE;
}

// The level-marker kind a strip control writes, and the kinds it clears after the position:
// the volume control replaces the whole level envelope, an equaliser control only its band.
BOOL StripControlKinds(LONG control, DWORD* kind, DWORD* removal)
{
    switch (control) {
    case kControlVolume:
        *kind = kStripVolumeKind;
        *removal = MARKER_MASK_LEVEL;
        return TRUE;
    case kControlTreble:
        *kind = *removal = MARKER_KIND_TREBLE;
        return TRUE;
    case kControlMidrange:
        *kind = *removal = MARKER_KIND_MID;
        return TRUE;
    case kControlBass:
        *kind = *removal = MARKER_KIND_BASS;
        return TRUE;
    default:
        return FALSE;
    }
}

// The current layer's markers of the kinds.
std::vector<CMarker*> MarkersOfKinds(CTrackInfo* track, DWORD kinds)
{
    std::vector<CMarker*> out;
    CTrackObjContainer* objects = track->GetCurrentObjects();
    if (objects == nullptr)
        return out;
    for (LONG i = 0; i < objects->GetCount(); ++i) {
        CTrackObj* obj = objects->GetAt(i);
        CMarker* marker = nullptr;
        if ((obj->GetType() & TRACKOBJ_TYPEMASK_MARKERS) != 0 && (obj->GetKind() & kinds) != 0 &&
            obj->GetMarker(&marker))
            out.push_back(marker);
    }
    return out;
}

// A level marker of the kind at the source time. FALSE when it cannot be made.
BOOL WriteLevelMarker(CTrackInfo* track, DWORD kind, LONGLONG source, float dB)
{
    ITrackMarker* made = nullptr;
    if (FAILED(track->CreateMarker(kind, &made)) || made == nullptr)
        return FALSE;
    const CSmartPtr<ITrackMarker> marker(made);
    (void)marker->SetTime(source);
    (void)marker->SetValue(TRACKMARKER_VALUE_GAIN, dB);
    (void)marker->SetParam(TRACKMARKER_PARAM_WORD, kStripLevelProperty);
    return TRUE;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Strip levels and solo

// control 1 volume, 2 treble, 4 midrange, 8 bass; relative != 0 steps the fader scale from the
// current level instead of taking value. S_OK when a marker was written; S_FALSE when no track
// is on the strip at the position or the marker cannot be made; E_INVALIDARG for another
// control or a level that is not a finite number; E_FAIL without a main play manager.
HRESULT CMixManager::SetStripLevelAtPlayPosition(DWORD flags, LONG strip, LONG control, float value, LONG relative)
{
    CSmartPtr<CPlayManager> main;
    if (!GetMainPlayManager(&main))
        return E_FAIL;
    DWORD kind = 0;
    DWORD removal = 0;
    // A control the strip does not have would write a marker of no kind.
    if (!StripControlKinds(control, &kind, &removal))
        return E_INVALIDARG;
    if (relative == 0 && !std::isfinite(value))
        return E_INVALIDARG;
    const LONGLONG pos = LivePosition(main.Get());
    CTrackInfo* track = TrackOnStripAt(m_tracks, strip, pos);
    if (track == nullptr)
        return S_FALSE;

    LONGLONG mixStart = 0;
    LONGLONG mixEnd = 0;
    (void)track->GetMixStart(&mixStart);
    (void)track->GetMixEnd(&mixEnd);
    const LONGLONG p = std::clamp(pos, mixStart, std::max(mixStart, mixEnd));
    LONGLONG s = 0;
    if (FAILED(track->MixToSourceTime(p, &s)))
        return S_FALSE;

    float current = 0.0f;
    if (flags & kLevelFlagReadAtPosition) {
        for (CMarker* marker : MarkersOfKinds(track, removal)) {
            if (marker->GetTimeValue() == s)
                current = marker->GetValueFloat();
        }
    }
    (void)track->RemoveMixSpanMatching(p, CV_TIME_UPPER_BOUND, removal, TRACKOBJ_ANY_EFFECT, 0);
    const CMarker* last = nullptr;
    for (CMarker* marker : MarkersOfKinds(track, removal)) {
        if (last == nullptr || marker->GetTimeValue() >= last->GetTimeValue())
            last = marker;
    }
    if (last != nullptr)
        current = last->GetValueFloat();

    float level = value;
    if (relative != 0) {
        // A step on the 7-bit fader scale of a control surface, held at its ends.
        const LONG k = std::clamp(LONG(MapFaderToMidi(current)) + relative, LONG(0), LONG(127));
        level = MapMidiToFader(BYTE(k));
    }

    if (p > mixStart && last != nullptr) {
        LONGLONG lastMix = p;
        (void)track->SourceToMixTime(last->GetTimeValue(), &lastMix);
        // The level jumps at the position instead of ramping from an old or distant marker.
        if (lastMix < p - kLevelHoldAfterUs || std::fabs(current - level) > kLevelJumpDb)
            (void)WriteLevelMarker(track, kind, s - 1, current);
    }
    if (!WriteLevelMarker(track, kind, s, level))
        return S_FALSE;

    const DWORD rebuild = (flags & kLevelFlagReadAtPosition) ? 1 : (flags & kLevelFlagRebuild2) ? 2 : kPlayFlagsOwn;
    RecalculateMix(FALSE, TRUE, rebuild, nullptr);
    ScheduleDeferredRecalc();
    return S_OK;
}

HRESULT CMixManager::ToggleStripSolo(LONG strip)
{
    if (strip >= 0)
        m_soloMute.ToggleSolo(unsigned(strip));
    CSmartPtr<CPlayManager> playManager;
    if (GetMainPlayManager(&playManager) || FindPlayManager(kRolePreview, &playManager)) {
        int solo = 0;
        if (strip >= 0 && m_soloMute.GetStrip(unsigned(strip), &solo, nullptr, nullptr) == S_OK)
            (void)SendMidiFeedback(MIDI_DISPLAY_STRIP_SOLO, strip, solo != 0 ? 1 : 0);
    }
    // Listening to one strip is not an edit of the mix: the modified flag stays as it was.
    RecalculateMix(FALSE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

HRESULT CMixManager::GetStripState(LONG strip, LONG* solo, LONG* mute, LONG* audible)
{
    if (strip < 0)
        return E_FAIL;
    return m_soloMute.GetStrip(unsigned(strip), solo, mute, audible);
}

// ---------------------------------------------------------------------------------------------
// Master and cue volume

HRESULT CMixManager::GetMasterVolume(float* dB)
{
    if (dB == nullptr)
        return E_POINTER;
    *dB = m_globals.masterGainDb;
    return S_OK;
}

HRESULT CMixManager::SetMasterVolume(float dB)
{
    // A gain that is not a number would silence or blow up every stream and be saved.
    if (!std::isfinite(dB))
        return E_INVALIDARG;
    m_globals.masterGainDb = dB;
    RecalculateMix(FALSE, TRUE, kPlayFlagsOwn, nullptr);
    ScheduleDeferredRecalc();
    return S_OK;
}

HRESULT CMixManager::GetCueVolume(float* dB)
{
    if (dB == nullptr)
        return E_POINTER;
    *dB = m_cueVolume;
    return S_OK;
}

HRESULT CMixManager::SetCueVolume(float dB)
{
    if (!std::isfinite(dB))
        return E_INVALIDARG;
    m_cueVolume = dB;
    // The cue level is not part of the mix: the modified flag stays as it was.
    RecalculateMix(FALSE, TRUE, kPlayFlagsOwn, nullptr);
    ScheduleDeferredRecalc();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Overlay slots

HRESULT CMixManager::SetOverlaySlot(LONG slot, LONG catalogId)
{
    if (slot < 1 || slot > kOverlaySlots)
        return S_OK;
    m_overlaySlots[slot - 1] = catalogId;
    (void)SendMidiFeedback(MIDI_DISPLAY_OVERLAY_ACTIVE, slot - 1, catalogId != -1 ? 1 : 0);
    return S_OK;
}

HRESULT CMixManager::GetOverlaySlot(LONG slot, BOOL* assigned, BOOL* active)
{
    if (slot < 1 || slot > kOverlaySlots)
        return E_FAIL;
    if (assigned != nullptr)
        *assigned = m_overlaySlots[slot - 1] != -1 ? TRUE : FALSE;
    if (active != nullptr)
        *active = FALSE;
    return S_OK;
}

// E_FAIL for a slot outside 1..16 or without a main play manager; the insert's result when the
// item enters the mix; S_OK otherwise.
HRESULT CMixManager::TriggerOverlay(LONG slot)
{
    CSmartPtr<CPlayManager> main;
    if (slot < 1 || slot > kOverlaySlots || !GetMainPlayManager(&main))
        return E_FAIL;
    const LONG id = m_overlaySlots[slot - 1];
    const LONGLONG pos = LivePosition(main.Get());
    CMusicTime m;
    (void)m_masterMap->MixTimeToMusicTime(pos, &m);
    if (!ContainsCatalogId(m_tracks, id)) {
        VectorItemIdList one({id});
        return InsertOverlayItems(&one, &m);
    }
    // Fired again while it is in the mix: the overlay that plays the item starts again here.
    if (RetimeOverlayItem(id, pos, m, m_tracks))
        RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

HRESULT CMixManager::SetOverlayBeatSync(IItemIdList* trackIds, BOOL sync)
{
    CSmartPtr<IUiUpdateQueue> queue = QueryUiQueue();
    if (!queue)
        return E_FAIL;
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* track = nullptr;
        if (!m_tracks.FindById(id, &track))
            return;
        if (!track->IsPrimary())
            track->SetSyncMode(sync ? kSyncModeBeat : kSyncModeFree);
        (void)queue->PostMessageW(UIUPDATE_TRACK_CHANGED, ULONG(id), UIUPDATE_COALESCE_PAIR);
    });
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Sound effects

HRESULT CMixManager::GetSoundEffect(LONG index, CCVString* name, LONG* catalogId)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    ULONG id = 0;
    if (!catalog || index < 0 || catalog->GetSoundEffectAt(unsigned(index), &id) != S_OK)
        return S_FALSE;
    if (name != nullptr) {
        name->Empty();
        if (CCatItemPtr item = catalog->GetItem(id))
            (void)item->GetFieldText(CATFIELD_SONG_TITLE, name);
    }
    if (catalogId != nullptr)
        *catalogId = LONG(id);
    return S_OK;
}

HRESULT CMixManager::GetTrackSoundEffect(LONG trackId, CCVString* name, LONG* effectTrackId)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    CTrackInfo* effect = catalog ? FindAttachedSoundEffect(trackId) : nullptr;
    if (effect == nullptr)
        return E_FAIL;
    if (name != nullptr) {
        name->Empty();
        if (CCatItemPtr item = catalog->GetItem(ULONG(effect->GetCatalogIdValue())))
            (void)item->GetFieldText(CATFIELD_SONG_TITLE, name);
    }
    if (effectTrackId != nullptr)
        *effectTrackId = effect->GetTrackId();
    return S_OK;
}

// For each named primary track: its sound effects are replaced by the item (-1: none). S_OK;
// E_FAIL without a catalog.
HRESULT CMixManager::SetTrackSoundEffect(IItemIdList* trackIds, LONG catalogId)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog)
        return E_FAIL;
    BOOL removedSinceInsert = FALSE;
    ForEachId(trackIds, [&](LONG id) {
        CTrackInfo* primary = nullptr;
        if (!m_tracks.FindById(id, &primary) || !primary->IsPrimary())
            return;
        BOOL removed = FALSE;
        while (CTrackInfo* effect = FindAttachedSoundEffect(id)) {
            m_tracks.RemoveById(effect->GetTrackId());
            removed = TRUE;
        }
        if (removed) {
            BuildMasterBeatMap(m_tracks, *m_masterMap);
            removedSinceInsert = TRUE;
        }
        CCatItemPtr item = catalogId != -1 ? catalog->GetItem(ULONG(catalogId)) : CCatItemPtr();
        if (!item || !m_tracks.FindById(id, &primary))
            return;
        const UINT rate = item->GetSampleRate();
        const LONGLONG duration = rate == 0 ? 0 : LONGLONG(item->GetSampleCount() * 1000000ull / rate);
        LONGLONG a = 0;
        LONGLONG b = 0;
        (void)primary->GetOutroAnchorRange(&a, &b);
        // Centred on the middle of the outro anchors; halved separately so that two large
        // times cannot overflow.
        const LONGLONG middle = a / 2 + b / 2 + (a % 2 + b % 2) / 2;
        CMusicTime start;
        (void)m_masterMap->MixTimeToMusicTime(middle - duration / 2, &start);
        // Inserted right after P: the effect belongs to P's transition even where the next
        // primary track already plays (an overlay dropped there would follow that one).
        CTrackInfoContainer tracks;
        int index = 0;
        if (FAILED(tracks.AddFromCatalogItem(item.Get())) || !m_tracks.FindIndexById(id, &index))
            return;
        MakeOverlayAt(tracks.At(0), start);
        (void)InsertTracksAt(tracks, LONG(index) + 1);
        removedSinceInsert = FALSE;
    });
    if (removedSinceInsert)
        RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

HRESULT CMixManager::RemoveCatalogItems(IItemIdList* catalogIds, BOOL deleteMusicFiles)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog)
        return E_FAIL;
    std::vector<LONG> doomed;
    ForEachId(catalogIds, [&](LONG catalogId) {
        for (unsigned i = 0; i < m_tracks.GetCount(); ++i) {
            if (m_tracks.At(i)->GetCatalogIdValue() == catalogId)
                doomed.push_back(m_tracks.At(i)->GetTrackId());
        }
    });
    if (!doomed.empty()) {
        // The overlays remember their places before the primary tracks move.
        InvalidateMasterBeatMap();
        for (LONG id : doomed)
            m_tracks.RemoveById(id);
        UpdateTransitions();
        RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    }
    return catalog->RemoveItems(catalogIds, deleteMusicFiles);
}

// ---------------------------------------------------------------------------------------------
// Track cursor

HRESULT CMixManager::GetTrackCursor(LONGLONG* time)
{
    if (time == nullptr)
        return E_POINTER;
    *time = m_trackCursor;
    return S_OK;
}

HRESULT CMixManager::SetTrackCursor(LONGLONG time)
{
    m_trackCursor = time;
    Post(UIUPDATE_TRACK_CURSOR, ULONG(m_currentTrack));
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Effects and automation

HRESULT CMixManager::GetEffectChain(LONG trackId, void** effectManager)
{
    if (effectManager == nullptr)
        return E_POINTER;
    *effectManager = nullptr;
    if (trackId == -1 && m_effects != nullptr)
        return m_effects->QueryInterface(IID_IEfxManager, effectManager);
    CTrackInfo* track = nullptr;
    if (!m_tracks.FindById(trackId, &track))
        return E_FAIL;
    return track->QueryInterface(IID_IEfxManager, effectManager);
}

// relativePercent != 0 moves the parameter by that percent of its range, else it takes value;
// the result is held to 0..1. S_OK; E_FAIL without the chain; E_INVALIDARG for a NaN value.
HRESULT CMixManager::AdjustEffectParameter(LONG trackId, LONG effectId, LONG parameterIndex, float value,
                                           LONG relativePercent)
{
    if (relativePercent == 0 && std::isnan(value))
        return E_INVALIDARG;
    void* pv = nullptr;
    if (FAILED(GetEffectChain(trackId, &pv)) || pv == nullptr)
        return E_FAIL;
    const CSmartPtr<IEfxManager> chain(static_cast<IEfxManager*>(pv));
    float current = 0.0f;
    CCVString name;
    CCVString text;
    CCVString label;
    if (FAILED(chain->GetEffectParameter(int(effectId), int(parameterIndex), &current, &name, &text, &label)))
        current = 0.0f;
    // Percent steps: a step of 5 moves the parameter by 0.05 of its range.
    float next = relativePercent != 0 ? current + float(relativePercent) / 100.0f : value;
    next = std::clamp(next, 0.0f, 1.0f);
    (void)chain->SetEffectParameter(int(effectId), int(parameterIndex), next, 1, 1);
    return S_OK;
}

HRESULT CMixManager::SetAutomationLane(LONG trackId, LONG effectId, LONG parameterIndex)
{
    CTrackInfo* track = nullptr;
    if (m_tracks.FindById(trackId, &track)) {
        track->SetAutomationLane(effectId, parameterIndex);
        RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    }
    return S_OK;
}

HRESULT CMixManager::DeleteEffectAutomationAll(LONG trackId, LONG effectId)
{
    CTrackInfo* track = nullptr;
    if (!m_tracks.FindById(trackId, &track))
        return E_FAIL;
    track->RemoveEffectMarkers(effectId, TRACKOBJ_ANY_PARAM);
    LONG laneEffect = 0;
    LONG laneParameter = 0;
    (void)track->GetAutomationLane(&laneEffect, &laneParameter);
    if (laneEffect == effectId)
        track->SetAutomationLane(kLaneNoneEffect, kLaneNoneParameter);
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
    return S_OK;
}

// From a track's chain when a plug-in changed a parameter. S_OK; E_FAIL without a main play
// manager.
HRESULT CMixManager::ParameterChanged(LONG trackId, LONG, LONG effectId, LONG parameterIndex, float value)
{
    CSmartPtr<CPlayManager> main;
    if (!GetMainPlayManager(&main))
        return E_FAIL;
    CTrackInfo* track = nullptr;
    if (main->IsPlaying(FALSE) != S_OK || !m_tracks.FindById(trackId, &track)) {
        // Stopped, the change only stays in the effect: one snapshot after the burst.
        ScheduleDeferredRecalc();
        return S_OK;
    }
    LONGLONG mixStart = 0;
    LONGLONG mixEnd = 0;
    (void)track->GetMixStart(&mixStart);
    (void)track->GetMixEnd(&mixEnd);
    const LONGLONG q = std::clamp(main->GetPlayPositionInternal(), mixStart, std::max(mixStart, mixEnd));
    // From the play position on, the parameter follows what is played now.
    (void)track->RemoveMixSpanMatching(CvTimeAdd(q, 1), CV_TIME_UPPER_BOUND, MARKER_KIND_EFFECT, effectId,
                                       parameterIndex);
    ITrackMarker* made = nullptr;
    if (SUCCEEDED(track->AddMarker(q, MARKER_KIND_EFFECT, &made)) && made != nullptr) {
        const CSmartPtr<ITrackMarker> marker(made);
        (void)marker->SetValue(TRACKMARKER_VALUE_EFFECT, value);
        (void)marker->SetParam(TRACKMARKER_PARAM_LOW12, parameterIndex);
        (void)marker->SetParam(TRACKMARKER_PARAM_HIGH20, effectId);
    }
    PrepareTrack(track, nullptr);
    ScheduleDeferredRecalc();
    return S_OK;
}
