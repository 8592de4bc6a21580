/*
 * Writes one side of a transition template onto a single track. The outro and intro entry points
 * share one order: put the side into the template's mode, settle its anchors, then replace the
 * level, equaliser and, on request, tempo markers. The anchors come first because point positions,
 * removal spans and the tempo point are all measured from them. Template offsets are music time,
 * so each goes through the track's beat map to source time before a marker is placed. Results of
 * most edits are discarded, so a step that fails does not stop those after it.
 */
#include "TransitionApply.h"

#include <algorithm>
#include <vector>

#include "CMarker.h"
#include "CTrackInfo.h"
#include "CTrackObjContainer.h"
#include "CTransTemplate.h"
#include "ITrackAnalysisResult.h"
#include "TimeBounds.h"

namespace {

// This list drives both removal and writing; a point whose kind is not in it is written as a level
// marker.
constexpr DWORD kEqualiserKinds[] = {MARKER_KIND_TREBLE, MARKER_KIND_MID, MARKER_KIND_BASS};
// Each side has its own level kind, so clearing one side's kind over the whole track leaves the
// other side's level markers alone.
constexpr DWORD kIntroLevelKind = 0x80;
constexpr DWORD kOutroLevelKind = 0x100;

// The current layer's markers of the kinds, in list order.
std::vector<CMarker*> MarkersOf(CTrackInfo& track, DWORD kindMask)
{
    // The result is a separate list of plain pointers, so callers can move the markers while
    // looping over it. No reference is taken or released here, so use the list only while the
    // track keeps these objects.
    std::vector<CMarker*> out;
    CTrackObjContainer* objects = track.GetCurrentObjects();
    if (objects == nullptr)
        return out;
    for (LONG k = 0; k < objects->GetCount(); ++k) {
        CMarker* marker = nullptr;
        CTrackObj* obj = objects->GetAt(k);
        if (obj != nullptr && obj->GetMarker(&marker) && (marker->GetKind() & kindMask) != 0)
            out.push_back(marker);
    }
    return out;
}

LONGLONG LatestEnd(CTrackInfo& track)
{
    CTrackObjContainer* objects = track.GetCurrentObjects();
    return objects != nullptr ? objects->GetLatestEnd() : 0;
}

LONGLONG EarliestStart(CTrackInfo& track)
{
    CTrackObjContainer* objects = track.GetCurrentObjects();
    return objects != nullptr ? objects->GetEarliestStart() : 0;
}

BOOL MusicTimeOf(CTrackInfo& track, LONGLONG source, CMusicTime* out)
{
    return SUCCEEDED(track.SourceTimeToMusicTime(source, out)) ? TRUE : FALSE;
}

BOOL SourceTimeOf(CTrackInfo& track, const CMusicTime& music, LONGLONG* out)
{
    // The conversion takes a non-const pointer, so it gets a copy and the caller's value cannot
    // change.
    CMusicTime copy(music);
    return SUCCEEDED(track.MusicTimeToSourceTime(&copy, out)) ? TRUE : FALSE;
}

// Removes markers of the kinds on the side of the anchor: from its mix time to the end of the
// track (outro), or from the start up to it (intro). A track not yet placed on the mix
// timeline removes the same span in source time.
void RemoveSideMarkers(CTrackInfo& track, BOOL outro, LONGLONG anchor, DWORD kindMask)
{
    LONGLONG mix = 0;
    // Both the conversion and the mix-time removal must succeed to finish here; if either fails,
    // the source-time removal below runs instead.
    if (SUCCEEDED(track.SourceToMixTime(anchor, &mix)) &&
        SUCCEEDED(track.RemoveMixSpanMatching(outro ? mix : CV_TIME_LOWER_BOUND, outro ? CV_TIME_UPPER_BOUND : mix,
                                              kindMask, TRACKOBJ_ANY_EFFECT, 0)))
        return;
    if (CTrackObjContainer* objects = track.GetCurrentObjects())
        (void)objects->RemoveSpan(outro ? anchor : CV_TIME_LOWER_BOUND, outro ? CV_TIME_UPPER_BOUND : anchor, nullptr,
                                  nullptr, TRACKOBJ_TYPEMASK_MARKERS, kindMask);
}

// A level or equaliser marker at each point of the side, measured from the anchor's music time.
void PlacePoints(CTrackInfo& track, const CVectorArray<TRANSITION_POINT>& points, const CMusicTime& anchor,
                 BOOL outro)
{
    // Read once before any marker is added, so all points are clamped against the same edge.
    const LONGLONG limit = outro ? LatestEnd(track) : EarliestStart(track);
    for (const TRANSITION_POINT& point : points) {
        LONGLONG t = 0;
        // A point whose time cannot be converted is skipped; the rest are still placed.
        if (!SourceTimeOf(track, anchor + point.offset, &t))
            continue;
        // Points outside the track are pulled to its edge: with an end at 240 s, an outro point at
        // 243 s lands on 240 s.
        t = outro ? std::min(t, limit) : std::max(t, limit);
        DWORD kind = outro ? kOutroLevelKind : kIntroLevelKind;
        for (DWORD eq : kEqualiserKinds) {
            if (point.kind == eq)
                kind = eq;
        }
        ITrackMarker* marker = nullptr;
        if (SUCCEEDED(track.AddMarkerAtSourceTime(t, kind, &marker)) && marker != nullptr) {
            (void)marker->SetValue(TRACKMARKER_VALUE_GAIN, point.gain);
            marker->Release();
        }
    }
}

// The side's markers after the anchors are in place: the old template points leave, the new
// ones are written.
void WriteSide(CTrackInfo& track, const CTransTemplate& transition, BOOL outro)
{
    const LONGLONG anchor = outro ? track.GetFirstOutroAnchor() : track.GetFirstIntroAnchor();
    CMusicTime m0;
    // Taken before the markers change. If it fails, the old points are still removed but no new
    // ones are written.
    const BOOL known = MusicTimeOf(track, anchor, &m0);
    track.RemoveMarkersOfKind(outro ? kOutroLevelKind : kIntroLevelKind);
    RemoveSideMarkers(track, outro, anchor, MARKER_MASK_LEVEL);
    // Only bands the template has points for are cleared; the track's markers for the other bands
    // stay.
    for (DWORD eq : kEqualiserKinds) {
        if (outro ? transition.OutroHasKind(eq) : transition.IntroHasKind(eq))
            RemoveSideMarkers(track, outro, anchor, eq);
    }
    if (known)
        PlacePoints(track, outro ? transition.GetOutroPoints() : transition.GetIntroPoints(), m0, outro);
}

} // namespace

BOOL GetOutroMusicLength(CTrackInfo& track, CMusicTime* out)
{
    CMusicTime end;
    CMusicTime anchor;
    // All checks come before the write, so on FALSE the caller's value is untouched.
    if (out == nullptr || !MusicTimeOf(track, LatestEnd(track), &end) ||
        !MusicTimeOf(track, track.GetFirstOutroAnchor(), &anchor))
        return FALSE;
    *out = end - anchor;
    return TRUE;
}

void LengthenOutro(CTrackInfo& track, const CMusicTime& wanted)
{
    CMusicTime current;
    if (!GetOutroMusicLength(track, &current) || !(current < wanted))
        return;
    CMusicTime anchor;
    if (!MusicTimeOf(track, track.GetFirstOutroAnchor(), &anchor))
        return;
    // The anchor moves back by the missing length only. With the anchor at measure 103, 10
    // measures present and 16 wanted, this gives 97, and rounding down to a multiple of 4 gives
    // 96: an outro of 17 measures. Rounding down can only lengthen the outro.
    CMusicTime n = anchor - (wanted - current);
    CMusicTime unit;
    (void)unit.SetNoteValue(kOutroLengthenSnapCode);
    n.QuantizeDown(unit);
    LONGLONG s = 0;
    if (!SourceTimeOf(track, n, &s))
        return;
    const LONGLONG lastIntro = track.GetLastIntroAnchor();
    // Keeps the outro anchor strictly after the last intro anchor, even if the outro then ends up
    // shorter than wanted.
    if (s <= lastIntro)
        s = lastIntro + 1;
    std::vector<CMarker*> outros = MarkersOf(track, MARKER_KIND_OUTRO);
    // Picks the anchor by time, not by list position. Only this one moves; later outro anchors
    // keep their places.
    auto first = std::min_element(outros.begin(), outros.end(), [](CMarker* a, CMarker* b) {
        return a->GetTimeValue() < b->GetTimeValue();
    });
    if (first != outros.end())
        (void)(*first)->SetTime(s);
}

void RemoveTempoMarkersInRange(CTrackInfo& track, LONGLONG from, LONGLONG to)
{
    if (CTrackObjContainer* objects = track.GetCurrentObjects())
        (void)objects->RemoveSpan(from, to, nullptr, nullptr, TRACKOBJ_TYPEMASK_MARKERS, kTransitionTempoKind);
}

void AddAutoTempoMarker(TRANSITION_SIDE side, int* nextObjectId, CTrackInfo& track)
{
    const LONGLONG lastIntro = track.GetLastIntroAnchor();
    const LONGLONG firstOutro = track.GetFirstOutroAnchor();
    // Halved separately: the sum of two large times must not overflow.
    const LONGLONG mid = lastIntro / 2 + firstOutro / 2 + (lastIntro % 2 + firstOutro % 2) / 2;
    LONGLONG t = 0;
    BOOL counts = FALSE;
    if (side == kTransitionIntro) {
        // Clearing comes before the beatmix test below, so a side that is not beatmixed still
        // loses its tempo points. It must also precede the add, since the new point lies inside
        // the cleared span.
        RemoveTempoMarkersInRange(track, CV_TIME_LOWER_BOUND, mid);
        // With anchors at 10 s and 200 s the middle is 105 s and the point goes to 25 s; with
        // anchors at 10 s and 30 s, 25 s is past the middle, so it goes to 20 s.
        t = std::min(lastIntro + kAutoTempoDistance, mid);
        counts = track.IsIntroBeatmix();
    } else {
        RemoveTempoMarkersInRange(track, mid, CV_TIME_UPPER_BOUND);
        t = std::max(firstOutro - kAutoTempoDistance, mid);
        counts = track.IsOutroBeatmix();
    }
    // Written as a negated comparison so that a NaN tempo is refused along with zero and negative
    // ones.
    if (!counts || !(track.GetTempo() > 0.0f))
        return;
    ITrackMarker* marker = nullptr;
    if (SUCCEEDED(track.AddMarkerAtSourceTime(t, kTransitionTempoKind, &marker)) && marker != nullptr) {
        (void)marker->SetValue(TRACKMARKER_VALUE_PARAM, track.GetTempo());
        marker->Release();
    }
    if (nextObjectId != nullptr)
        track.NumberObjects(nextObjectId);
}

BOOL ApplyTransitionTemplate(CTrackInfo& track, const CTransTemplate& transition, const ITrackAnalysisResult& result,
                             BOOL autoSetTempo, int* nextObjectId)
{
    if (transition.GetBeatmix()) {
        // An outro already in beatmix mode keeps its present anchors; the beat list is used only
        // when the mode changes.
        if (!track.IsOutroBeatmix()) {
            (void)track.SetOutroAnchorsFromBeatList(result);
            if (nextObjectId != nullptr)
                track.NumberObjects(nextObjectId);
        }
    } else {
        // Anchors an overlapping template left at the very end came from a pause or a cut: a
        // template that overlaps takes them from the analysis again.
        LONGLONG first = 0;
        LONGLONG last = 0;
        (void)track.GetOutroAnchorRange(&first, &last);
        // Two cases rebuild the anchors: the outro is in another mode, or an applied template left
        // its last anchor exactly at the track's end and the new one overlaps.
        if (!track.IsOutroSimple() || (track.IsOutroApplied() && transition.GetOverlap() && last == LatestEnd(track))) {
            (void)track.SetOutroAnchorsFromAnalysis(result);
            if (nextObjectId != nullptr)
                track.NumberObjects(nextObjectId);
        }
    }
    // Pause wins over overlap: a template with both set is handled as not overlapping.
    const BOOL overlap = transition.GetOverlap() && !transition.GetPause();
    track.SetStyleBit20(transition.GetPause());
    if (transition.GetBeatmix()) {
        CMusicTime current;
        CMusicTime wanted;
        (void)transition.GetOutroLength(&wanted);
        if (GetOutroMusicLength(track, &current) && current < wanted)
            LengthenOutro(track, wanted);
    }
    const LONGLONG end = LatestEnd(track);
    // Collected after the mode change and lengthening, so the loop sees the final anchors. Without
    // overlap they all go to the track's end, which overrides any lengthening done above.
    for (CMarker* anchor : MarkersOf(track, MARKER_KIND_OUTRO)) {
        anchor->SetPropertyWord(0);
        if (!overlap)
            (void)anchor->SetTime(end);
    }
    track.SetTransitionOutName(transition.GetName());
    track.SetOutroCustom(FALSE);
    track.SetOutroApplied(TRUE);
    // Must follow the anchor moves, because the points are laid out from the first outro anchor as
    // it stands now.
    WriteSide(track, transition, TRUE);
    if (autoSetTempo)
        AddAutoTempoMarker(kTransitionOutro, nextObjectId, track);
    return TRUE;
}

BOOL ApplyTransitionWithAnalysis(CTrackInfo& track, const CTransTemplate& transition,
                                 const ITrackAnalysisResult& result, BOOL autoSetTempo, int* nextObjectId)
{
    // The intro's anchors are rebuilt only when its mode differs from the template's. Unlike the
    // outro, it is never lengthened, and overlap alone does not trigger a rebuild.
    if (transition.GetBeatmix() ? !track.IsIntroBeatmix() : !track.IsIntroSimple()) {
        if (transition.GetBeatmix())
            (void)track.SetIntroAnchorsFromBeatList(result);
        else
            (void)track.SetIntroAnchorsFromAnalysis(result);
        if (nextObjectId != nullptr)
            track.NumberObjects(nextObjectId);
    }
    const BOOL overlap = transition.GetOverlap() && !transition.GetPause();
    const LONGLONG start = EarliestStart(track);
    for (CMarker* anchor : MarkersOf(track, MARKER_KIND_INTRO)) {
        anchor->SetPropertyWord(0);
        // Without overlap every intro anchor collapses onto the track's start, so the template's
        // points are then measured from there.
        if (!overlap)
            (void)anchor->SetTime(start);
    }
    track.SetTransitionInName(transition.GetName());
    track.SetIntroCustom(FALSE);
    track.SetIntroApplied(TRUE);
    WriteSide(track, transition, FALSE);
    if (autoSetTempo)
        AddAutoTempoMarker(kTransitionIntro, nextObjectId, track);
    return TRUE;
}

void ForceIntroSimple(CTrackInfo& track)
{
    if (!track.IsIntroSimple())
        track.SetIntroSimple();
}

void ForceIntroBeatmix(CTrackInfo& track)
{
    if (!track.IsIntroBeatmix())
        track.SetIntroBeatmix();
}
