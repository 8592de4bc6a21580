/*
 * Moves a track's outro so that the next track takes over, or so that the track fades out and
 * ends. Each edit first gets the new anchor from FindOutroAnchorTime, which only reads the track,
 * and changes nothing until that has succeeded. Play positions and fades are mix times, while
 * anchors, level marker shifts and cuts are source times, so the two must not be mixed.
 * KeepTrackExtents comes last and fits the remaining markers to the new outro.
 */
#include "PerformanceEdits.h"

#include <algorithm>
#include <vector>

#include "CMarker.h"
#include "CMusicTime.h"
#include "CTrackInfo.h"
#include "CTrackInfoContainer.h"
#include "CTrackObjContainer.h"
#include "TrackExtents.h"

namespace {

// The level markers of the track's current layer.
std::vector<CMarker*> LevelMarkers(const CTrackInfo& track)
{
    std::vector<CMarker*> out;
    CTrackObjContainer* objects = track.GetCurrentObjects();
    if (objects == nullptr)
        return out;
    for (LONG i = 0; i < objects->GetCount(); ++i) {
        CMarker* marker = nullptr;
        CTrackObj* obj = objects->GetAt(i);
        if (obj != nullptr && obj->GetMarker(&marker) && (marker->GetKind() & MARKER_MASK_LEVEL) != 0)
            out.push_back(marker);
    }
    return out;
}

// Adds a level marker at the mix time with the gain; TRUE when it was added.
BOOL AddLevelMarker(CTrackInfo& track, LONGLONG mixTime, DWORD kind, float gainDb)
{
    ITrackMarker* marker = nullptr;
    if (FAILED(track.AddMarker(mixTime, kind, &marker)) || marker == nullptr)
        return FALSE;
    (void)marker->SetValue(TRACKMARKER_VALUE_GAIN, gainDb);
    marker->Release();
    return TRUE;
}

} // namespace

BOOL FindOutroAnchorTime(CTrackInfo& track, LONGLONG mixTime, BOOL cutAfter, LONGLONG* sourceTime)
{
    LONGLONG s = 0;
    if (FAILED(track.MixToSourceTime(mixTime, &s)))
        return FALSE;
    // The outro must lie after the last intro: with that intro at 30,000,000, a request for
    // 29,000,000 becomes 30,000,001. This precedes the rounding, so the measure is sought from the
    // corrected time.
    const LONGLONG lastIntro = track.GetLastIntroAnchor();
    if (lastIntro >= s)
        s = lastIntro + 1;
    // A track cut at its anchor has no hand-over to keep on the beat, so cutAfter takes the time
    // unrounded.
    if (track.IsOutroBeatmix() && !cutAfter) {
        // A beat-mixed hand-over starts on a downbeat: the next whole measure of the track.
        CMusicTime music;
        if (FAILED(track.SourceTimeToMusicTime(s, &music)))
            return FALSE;
        CMusicTime measure;
        (void)measure.SetNoteValue(kSnapUnit1Measure);
        music.QuantizeUp(measure);
        if (FAILED(track.MusicTimeToSourceTime(&music, &s)))
            return FALSE;
    }
    if (sourceTime != nullptr)
        *sourceTime = s;
    return TRUE;
}

void PlaceOutroAnchor(CTrackInfo& track, LONGLONG sourceTime, BOOL cutAfter)
{
    // The old outros go first, so the new anchor is the only one. If none can be made, the later
    // KeepTrackExtents gives a primary track one at its last segment end.
    track.RemoveMarkersOfKind(MARKER_KIND_OUTRO);
    ITrackMarker* anchor = nullptr;
    if (SUCCEEDED(track.CreateMarker(MARKER_KIND_OUTRO, &anchor)) && anchor != nullptr) {
        (void)anchor->SetTime(sourceTime);
        (void)anchor->SetParam(TRACKMARKER_PARAM_WORD, kHandPlacedAnchorWord);
        anchor->Release();
    }
    if (cutAfter) {
        const CTrackObjContainer* objects = track.GetCurrentObjects();
        const LONGLONG end = objects != nullptr ? objects->GetLatestEnd() : sourceTime;
        if (sourceTime + 1 <= end)
            (void)track.CutTime(sourceTime + 1, end);
    }
}

BOOL SetOutroAnchorAtTime(CTrackInfo& track, LONGLONG mixTime, BOOL cutAfter, LONGLONG* sourceTime)
{
    LONGLONG s = 0;
    if (!FindOutroAnchorTime(track, mixTime, cutAfter, &s))
        return FALSE;
    PlaceOutroAnchor(track, s, cutAfter);
    if (sourceTime != nullptr)
        *sourceTime = s;
    return TRUE;
}

BOOL ShiftLevelMarkersWithOutro(CTrackInfo& track, LONGLONG newOutro, LONGLONG oldOutro)
{
    const LONGLONG reach = oldOutro - kOutroLevelReachUs;
    const LONGLONG delta = newOutro - oldOutro;
    BOOL changed = FALSE;
    std::vector<LONG> passedOver;
    for (CMarker* marker : LevelMarkers(track)) {
        const LONGLONG t = marker->GetTimeValue();
        // With oldOutro 60,000,000 and newOutro 40,000,000 the bound is 59,500,000: a marker at
        // 59,800,000 moves to 39,800,000, one at 45,000,000 is removed and one at 39,000,000
        // stays. An outro that moves later removes nothing.
        if (t >= reach) {
            if (delta != 0) {
                (void)marker->SetTime(t + delta);
                changed = TRUE;
            }
        } else if (t >= newOutro) {
            passedOver.push_back(marker->GetId());
        }
    }
    // Collected first: removing a marker invalidates the layer's object list being walked.
    for (LONG id : passedOver)
        track.RemoveObjectFromAllLayers(id);
    return changed || !passedOver.empty() ? TRUE : FALSE;
}

BOOL TrimAfterLastAudible(CTrackInfo& track)
{
    LONGLONG last = 0;
    const CTrackObjContainer* objects = track.GetCurrentObjects();
    if (objects == nullptr || !track.GetLastAudibleTime(&last))
        return FALSE;
    const LONGLONG end = objects->GetLatestEnd();
    if (last + 1 > end)
        return FALSE;
    return SUCCEEDED(track.CutTime(last + 1, end)) ? TRUE : FALSE;
}

BOOL AddStopFade(CTrackInfo& track, LONGLONG fadeStart, LONGLONG fadeEnd)
{
    // Read while the old level markers still stand: they are removed next, and the fade must start
    // at the level they gave.
    float level = 0.0f;
    (void)track.GetLevelAtTime(fadeStart, &level);
    LONGLONG trackEnd = 0;
    if (SUCCEEDED(track.GetMixEnd(&trackEnd)) && fadeStart <= trackEnd)
        (void)track.RemoveMixSpanMatching(fadeStart, trackEnd, MARKER_MASK_LEVEL, TRACKOBJ_ANY_EFFECT, 0);
    const BOOL started = AddLevelMarker(track, fadeStart, MARKER_KIND_STOP_FADE_START, level);
    const BOOL ended = AddLevelMarker(track, fadeEnd, MARKER_KIND_STOP_FADE_END, kStopFadeSilentDb);
    return started || ended ? TRUE : FALSE;
}

BOOL MixNowEdit(CTrackInfoContainer& tracks, LONGLONG position, LONG trackId)
{
    CTrackInfo* track = nullptr;
    if (!tracks.FindById(trackId, &track))
        return FALSE;
    const BOOL paused = track->HasStyleBit20();
    // Taken before PlaceOutroAnchor removes the old anchor, since shifting the level markers needs
    // both times.
    const LONGLONG oldOutro = track->GetFirstOutroAnchor();
    LONGLONG oldOutroMix = 0;
    if (FAILED(track->SourceToMixTime(oldOutro, &oldOutroMix)))
        return FALSE;
    CTrackInfo* next = tracks.GetNextPrimary(track);
    if (next == nullptr)
        return FALSE;
    LONGLONG nextAudible = 0;
    if (FAILED(next->GetAudibleMixStart(&nextAudible)))
        return FALSE;
    // The next track is heard this long before the outro anchor; keeping that lead makes it
    // audible at the play position.
    const LONGLONG lead = std::max<LONGLONG>(0, oldOutroMix - nextAudible);
    // With the old outro at 130 s and the next track heard from 122 s, the lead is 8 s. A play
    // position of 100 s then asks for an outro at 108 s, before any rounding to a measure. A next
    // track heard only after the anchor gives a lead of 0.
    const LONGLONG target = position + lead;
    if (target > oldOutroMix && !paused)
        return FALSE; // the transition has begun already
    LONGLONG newOutro = 0;
    if (!FindOutroAnchorTime(*track, target, FALSE, &newOutro))
        return FALSE;
    // The track no longer stops after its outro: the performance goes on into the next one.
    track->SetStyleBit20(FALSE);
    PlaceOutroAnchor(*track, newOutro, FALSE);
    (void)ShiftLevelMarkersWithOutro(*track, newOutro, oldOutro);
    (void)TrimAfterLastAudible(*track);
    (void)KeepTrackExtents(nullptr, *track);
    return TRUE;
}

BOOL StopAndCueNextEdit(CTrackInfoContainer& tracks, LONGLONG position, LONG trackId)
{
    CTrackInfo* track = nullptr;
    if (!tracks.FindById(trackId, &track))
        return FALSE;
    LONGLONG anchor = 0;
    // Worked out before the fade is added, so a failure leaves the track untouched. For a position
    // of 10 s the fade runs from 10.333333 s to 12.9 s and the anchor is wanted at 13 s, just
    // after silence.
    if (!FindOutroAnchorTime(*track, position + kStopOutroAnchorUs, TRUE, &anchor))
        return FALSE;
    (void)AddStopFade(*track, position + kStopFadeStartUs, position + kStopFadeEndUs);
    PlaceOutroAnchor(*track, anchor, TRUE);
    (void)KeepTrackExtents(nullptr, *track);
    return TRUE;
}
