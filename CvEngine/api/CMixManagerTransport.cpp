// The mix manager's transport and live-performance operations: Mix Now, Stop and Cue Next, the
// next performance track and the performed tracks, jog and nudge, the tempo at a time and the
// talk-over attenuation.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "CMarker.h"
#include "CMixManager.h"
#include "CPlayManager.h"
#include "CProfResults.h"
#include "CTrackInfo.h"
#include "CTrackObjContainer.h"
#include "PerformanceEdits.h"
#include "SettingsStore.h"
#include "UiUpdateMsg.h"
#include "VectorItemIdList.h"

// ---------------------------------------------------------------------------------------------
// Locating tracks

BOOL CMixManager::LocateTrackAtTime(LONGLONG time, LONG* trackId, LONG* index)
{
    // The track whose play range holds the time: the last such in list order.
    LONG found = -1;
    for (unsigned i = 0; i < m_tracks.GetCount(); ++i) {
        LONGLONG a = 0;
        LONGLONG b = 0;
        if (m_tracks.At(i)->GetPlayRange(&a, &b, nullptr) == S_OK && a <= time && time <= b)
            found = LONG(i);
    }
    // Else the last primary track whose span holds it.
    for (unsigned i = m_tracks.GetCount(); found < 0 && i > 0; --i) {
        CTrackInfo* track = m_tracks.At(i - 1);
        LONGLONG start = 0;
        LONGLONG end = 0;
        if (track->IsPrimary() && SUCCEEDED(track->GetMixStart(&start)) && SUCCEEDED(track->GetMixEnd(&end)) &&
            start <= time && time <= end)
            found = LONG(i - 1);
    }
    if (found < 0)
        return FALSE;
    if (trackId != nullptr)
        *trackId = m_tracks.At(unsigned(found))->GetTrackId();
    if (index != nullptr)
        *index = found;
    return TRUE;
}

BOOL CMixManager::LocateTrackAtPlayPosition(CPlayManager* playManager, LONGLONG* position, LONG* trackId)
{
    const LONGLONG p = playManager != nullptr ? playManager->GetPlayPositionInternal() : 0;
    if (position != nullptr)
        *position = p;
    return LocateTrackAtTime(p, trackId, nullptr);
}

HRESULT CMixManager::FindTrackAtTime(LONGLONG time, LONG* trackId, LONG* index)
{
    if (trackId == nullptr)
        return E_POINTER;
    return LocateTrackAtTime(time, trackId, index) ? S_OK : E_FAIL;
}

HRESULT CMixManager::HasTracks(IItemIdList* trackIds)
{
    CSmartPtr<CPlayManager> main;
    if (!GetMainPlayManager(&main))
        return E_FAIL;
    LONG id = 0;
    return trackIds != nullptr && trackIds->GetAt(0, &id) == S_OK ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------------------------
// Playing state

HRESULT CMixManager::IsPlaying()
{
    CSmartPtr<CPlayManager> main;
    if (!GetMainPlayManager(&main))
        return E_FAIL;
    return main->IsPlaying(TRUE) == S_OK ? S_OK : S_FALSE;
}

HRESULT CMixManager::IsMixPlaying()
{
    return IsPlaying();
}

// ---------------------------------------------------------------------------------------------
// Mix Now and Stop and Cue Next

void CMixManager::FinishPerformanceEdit(BOOL updateTransitions)
{
    InvalidateMasterBeatMap();
    if (updateTransitions)
        UpdateTransitions();
    RecalculateMix(TRUE, TRUE, kPlayFlagsOwn, nullptr);
}

HRESULT CMixManager::MixNow(BOOL mainStream)
{
    CSmartPtr<CPlayManager> stream;
    const BOOL found = mainStream ? GetMainPlayManager(&stream) : GetPreviewPlayManager(&stream);
    if (!found || stream->IsPlaying(TRUE) != S_OK)
        return E_FAIL;
    LONGLONG position = 0;
    LONG trackId = -1;
    if (!LocateTrackAtPlayPosition(stream.Get(), &position, &trackId))
        return E_FAIL;
    // The mix itself changes, also when the cue stream asked: it plays the same tracks.
    if (MixNowEdit(m_tracks, position, trackId))
        FinishPerformanceEdit(FALSE);
    return S_OK;
}

HRESULT CMixManager::CanMixNow(BOOL mainStream)
{
    CSmartPtr<CPlayManager> stream;
    const BOOL found = mainStream ? GetMainPlayManager(&stream) : GetPreviewPlayManager(&stream);
    if (!found || stream->IsPlaying(TRUE) != S_OK)
        return S_FALSE;
    LONGLONG position = 0;
    LONG index = -1;
    LONG trackId = -1;
    if (GetPlayPosition(&position) != S_OK || !LocateTrackAtTime(position, &trackId, &index))
        return S_FALSE;
    return index < m_tracks.GetLastPrimaryIndex() ? S_OK : S_FALSE;
}

HRESULT CMixManager::StopAndCueNext()
{
    CSmartPtr<CPlayManager> main;
    if (!GetMainPlayManager(&main) || main->IsPerforming() != S_OK)
        return E_FAIL;
    LONGLONG position = 0;
    (void)main->GetPerformancePosition(&position);
    LONG trackId = -1;
    if (!LocateTrackAtTime(position, &trackId, nullptr) || !StopAndCueNextEdit(m_tracks, position, trackId))
        return S_OK;
    // The performance pauses after the faded track; without a pause template the fade and the
    // new end still take effect (and can be undone).
    LONG pause = -1;
    if (m_transitions.FindPauseTemplate(&pause)) {
        VectorItemIdList ids({trackId});
        (void)ApplyTransition(&ids, pause);
    }
    FinishPerformanceEdit(TRUE);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Next performance track, performed tracks

HRESULT CMixManager::SetAsNextPerformanceTrack(IItemIdList* trackIds)
{
    CSmartPtr<CPlayManager> main;
    if (!GetMainPlayManager(&main))
        return E_FAIL;
    if (trackIds == nullptr) {
        (void)main->SetPerformancePosition(0);
        PostMixChanged(FALSE);
        return S_OK;
    }
    LONG trackId = -1;
    CTrackInfo* track = nullptr;
    if (trackIds->GetAt(0, &trackId) != S_OK || !m_tracks.FindById(trackId, &track) || !track->IsPrimary())
        return S_FALSE;
    const CTrackInfo* previous = m_tracks.GetPreviousPrimary(track);
    if (previous == nullptr) {
        (void)main->SetPerformancePosition(0);
        PostMixChanged(FALSE);
        return S_OK;
    }
    LONG pause = -1;
    if (!m_transitions.FindPauseTemplate(&pause))
        return S_FALSE;
    // The track before pauses the performance, which then goes on from this track.
    VectorItemIdList previousId({previous->GetTrackId()});
    const HRESULT applied = ApplyTransition(&previousId, pause);
    if (FAILED(applied))
        return applied;
    LONGLONG start = 0;
    if (!m_tracks.FindById(trackId, &track) || FAILED(track->GetMixStart(&start)))
        return S_FALSE;
    (void)main->SetPerformancePosition(start);
    PostMixChanged(FALSE);
    return S_OK;
}

void CMixManager::UpdatePerformedCount()
{
    ULONG count = 0;
    CSmartPtr<CPlayManager> main;
    if (!m_showPerformed && GetMainPlayManager(&main)) {
        LONGLONG performed = 0;
        (void)main->GetPerformancePosition(&performed);
        if (performed > 0) {
            count = m_tracks.GetCount();
            for (unsigned i = 0; i < m_tracks.GetCount(); ++i) {
                CTrackInfo* track = m_tracks.At(i);
                LONGLONG end = 0;
                if (track->IsPrimary() && SUCCEEDED(track->GetMixEnd(&end)) && end > performed) {
                    count = i;
                    break;
                }
            }
        }
    }
    if (count != m_performedCount) {
        m_performedCount = count;
        Post(UIUPDATE_PERFORMED_CHANGED, 0);
    }
}

HRESULT CMixManager::GetPerformedEndTime(LONGLONG* time)
{
    if (time == nullptr)
        return E_POINTER;
    *time = 0;
    if (m_showPerformed || m_performedCount == 0)
        return S_OK;
    const unsigned count = unsigned(m_performedCount);
    LONGLONG t = 0;
    if (count < m_tracks.GetCount() && SUCCEEDED(m_tracks.At(count)->GetMixStart(&t))) {
        *time = t;
        return S_OK;
    }
    if (count - 1 < m_tracks.GetCount() && SUCCEEDED(m_tracks.At(count - 1)->GetMixEnd(&t))) {
        *time = t + 1;
        return S_OK;
    }
    return S_FALSE;
}

HRESULT CMixManager::SetShowPerformedTracks(BOOL show)
{
    m_showPerformed = show ? TRUE : FALSE;
    (void)WriteSettingBool(kSettingShowPerformed, m_showPerformed != FALSE);
    UpdatePerformedCount();
    PostMixChanged(TRUE);
    return S_OK;
}

HRESULT CMixManager::PauseAfterLastTrack()
{
    const int last = m_tracks.GetLastPrimaryIndex();
    if (last < 0)
        return S_FALSE;
    const CTrackInfo* track = m_tracks.At(unsigned(last));
    CProfResults results;
    LONG pause = -1;
    if (!GetTrackProfResults(track, &results) || !m_transitions.FindPauseTemplate(&pause))
        return S_FALSE;
    // The last track gets the pause outro (the transition of the last primary track is its
    // outro alone), and the performance can go on from the end of the mix.
    VectorItemIdList ids({track->GetTrackId()});
    const HRESULT applied = ApplyTransition(&ids, pause);
    if (FAILED(applied))
        return applied;
    CSmartPtr<CPlayManager> main;
    if (!GetMainPlayManager(&main))
        return S_FALSE;
    (void)main->SetPerformancePosition(GetMixLengthInternal());
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Jog and nudge

HRESULT CMixManager::NudgePlayPosition(LONG steps)
{
    CSmartPtr<CPlayManager> main;
    if (GetMainPlayManager(&main) && main->IsPlaying(TRUE) == S_OK)
        (void)main->SeekRelative(LONGLONG(steps) * NUDGE_STEP_US);
    return S_OK;
}

HRESULT CMixManager::Jog(IMusicTime* amount, BOOL previewStream)
{
    if (amount == nullptr)
        return E_INVALIDARG;
    CSmartPtr<CPlayManager> stream;
    const BOOL found = previewStream ? GetPreviewPlayManager(&stream) : GetMainPlayManager(&stream);
    if (!found)
        return S_OK;
    const BOOL playing = stream->IsPlaying(TRUE) == S_OK;
    const LONGLONG current = playing ? stream->GetPlayPositionInternal() : stream->GetCursorPosition();
    CMusicTime music;
    if (FAILED(m_masterMap->TimeToMusicTime(current, &music)))
        return S_OK; // no musical time here: nothing to count measures on
    music += CMusicTime(amount);
    LONGLONG target = 0;
    if (FAILED(m_masterMap->MusicTimeToTime(&music, &target)))
        return S_OK;
    // Landing on 0, or staying before it, moves nothing; crossing 0 stops at 0.
    if (target > 0 || (target < 0 && current > 0)) {
        if (playing)
            (void)stream->SeekRelative(target - current);
        else // a stopped stream's cursor stays inside the mix, as a seek would keep it
            (void)stream->SetCursor(std::clamp<LONGLONG>(target, 0, std::max<LONGLONG>(0, stream->GetLength())), TRUE);
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Tempo at a time

HRESULT CMixManager::GetTempoAt(LONGLONG time, float* bpm)
{
    if (bpm == nullptr)
        return E_POINTER;
    CMusicTime music;
    HRESULT hr = m_masterMap->MixTimeToMusicTime(time, &music);
    if (FAILED(hr))
        return hr;
    double tempo = 0.0;
    hr = m_masterMap->GetTempoAt(music, &tempo);
    if (SUCCEEDED(hr))
        *bpm = float(tempo);
    return hr;
}

HRESULT CMixManager::SetTempoAt(LONGLONG time, float bpm)
{
    // A NaN passes every clamp and would reach the beat maps as a tempo.
    if (std::isnan(bpm))
        return E_INVALIDARG;
    bpm = std::clamp(bpm, TRACK_TEMPO_MIN, TRACK_TEMPO_MAX);
    LONG trackId = -1;
    CTrackInfo* track = nullptr;
    LONGLONG source = 0;
    if (LocateTrackAtTime(time, &trackId, nullptr) && m_tracks.FindById(trackId, &track) &&
        SUCCEEDED(track->MixToSourceTime(time, &source))) {
        // A tempo point close to the time is the one being set again.
        std::vector<LONG> replaced;
        if (CTrackObjContainer* objects = track->GetCurrentObjects()) {
            for (LONG i = 0; i < objects->GetCount(); ++i) {
                CMarker* marker = nullptr;
                CTrackObj* obj = objects->GetAt(i);
                LONGLONG at = 0;
                if (obj != nullptr && obj->GetMarker(&marker) && (marker->GetKind() & MARKER_KIND_TEMPO_POINT) != 0 &&
                    SUCCEEDED(track->SourceToMixTime(marker->GetTimeValue(), &at)) &&
                    time - kTempoPointReachUs <= at && at <= time + kTempoPointReachUs)
                    replaced.push_back(marker->GetId());
            }
        }
        for (LONG id : replaced)
            track->RemoveObjectFromAllLayers(id);
        ITrackMarker* marker = nullptr;
        if (SUCCEEDED(track->AddMarkerAtSourceTime(source, MARKER_KIND_TEMPO_POINT, &marker)) && marker != nullptr) {
            (void)marker->SetValue(TRACKMARKER_VALUE_PARAM, bpm);
            marker->Release();
        }
    }
    m_masterMap->SetDefaultTempo(bpm);
    FinishPerformanceEdit(FALSE);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Talk-over attenuation

HRESULT CMixManager::GetTalkOverAttenuation(float* dB)
{
    if (dB == nullptr)
        return E_POINTER;
    // Stored in hundredths of a dB, as a signed value in the DWORD.
    *dB = float(LONG(ReadSettingDword(kSettingTalkOver, kDefaultTalkOver))) / 100.0f;
    return S_OK;
}

HRESULT CMixManager::SetTalkOverAttenuation(float dB)
{
    // Hundredths of a non-finite value have no integer to store.
    if (!std::isfinite(dB))
        return E_INVALIDARG;
    CSmartPtr<CPlayManager> main;
    if (GetMainPlayManager(&main))
        (void)main->SetTalkOverLevel(dB);
    const double hundredths = std::clamp(std::trunc(double(dB * 100.0f)), double(std::numeric_limits<LONG>::min()),
                                         double(std::numeric_limits<LONG>::max()));
    return WriteSettingDword(kSettingTalkOver, DWORD(LONG(hundredths))) == 0 ? S_OK : E_FAIL;
}
