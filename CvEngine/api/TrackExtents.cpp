/*
 * Brings a track's segments, anchors and markers back into agreement after an edit.
 * KeepTrackExtents settles the outer bounds first, then the anchors, and only then moves or drops
 * other markers, because their limits come from those bounds and anchors. Envelope markers are
 * numbered once the removals are done, and the custom flags are read from what is left. Markers
 * are looked up in the current layer, while removals and the envelope step reach every layer.
 * SnapBeatMarkers is a separate step that puts anchors on whole measures.
 */
#include "TrackExtents.h"

#include <algorithm>
#include <vector>

#include "CBeatTimeMap.h"
#include "CMarker.h"
#include "CMusicTime.h"
#include "CSegment.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackObjContainer.h"

namespace {

constexpr DWORD kTempoAndParameterKinds = MARKER_MASK_PARAMS;
constexpr DWORD kDroppedKinds = 0xf00000;
// Anchors snapped to whole measures: intro, outro and kind 4.
constexpr DWORD kSnappedAnchorKinds = 0x7;
// An intro (outro) anchor or level marker with a property word set makes the side custom.
constexpr DWORD kIntroSideKinds = 0x81;
constexpr DWORD kOutroSideKinds = 0x102;

bool HasSetPropertyWord(const std::vector<CMarker*>& markers)
{
    return std::any_of(markers.begin(), markers.end(), [](const CMarker* m) { return m->GetPropertyWord() != 0; });
}

template <typename F>
void ForEachObject(const CTrackInfo& track, F&& f)
{
    // The callback may change an object but must not add or remove one, because the walk goes by
    // index over the live container.
    CTrackObjContainer* objects = track.GetCurrentObjects();
    if (objects == nullptr)
        return;
    for (LONG k = 0; k < objects->GetCount(); ++k)
        if (CTrackObj* obj = objects->GetAt(k))
            f(*obj);
}

std::vector<CMarker*> MarkersOfKind(const CTrackInfo& track, DWORD kinds)
{
    std::vector<CMarker*> out;
    ForEachObject(track, [&](CTrackObj& obj) {
        CMarker* marker = nullptr;
        if (obj.GetMarker(&marker) && (marker->GetKind() & kinds) != 0)
            out.push_back(marker);
    });
    return out;
}

// One anchor of the kind: the earliest (of equal times the lower object id) stays, the others
// go; without one, one is made at the time given.
void KeepOneAnchor(CTrackInfo& track, DWORD kind, LONGLONG fallback)
{
    std::vector<CMarker*> anchors = MarkersOfKind(track, kind);
    if (anchors.empty()) {
        CTrackObjContainer* objects = track.GetCurrentObjects();
        if (objects != nullptr)
            (void)(kind == MARKER_KIND_INTRO ? objects->AddIntroAnchor(fallback) : objects->AddOutroAnchor(fallback));
        return;
    }
    // Anchors at 4,000,000 (id 9), 1,000,000 (id 7) and 1,000,000 (id 3) sort to ids 3, 7, 9, so
    // id 3 stays. Outro anchors follow the same rule: the earliest stays, not the latest.
    std::sort(anchors.begin(), anchors.end(), [](const CMarker* a, const CMarker* b) {
        if (a->GetStartTime() != b->GetStartTime())
            return a->GetStartTime() < b->GetStartTime();
        // Ids compare as unsigned, so a negative id sorts after every non-negative one.
        return ULONG(a->GetId()) < ULONG(b->GetId());
    });
    std::vector<LONG> extra;
    for (size_t i = 1; i < anchors.size(); ++i)
        extra.push_back(anchors[i]->GetId());
    for (LONG id : extra)
        track.RemoveObjectFromAllLayers(id);
}

// The kind-1 segment with the earliest start (latest: the latest end); the first of equal ones.
CSegment* MainSegmentAtEdge(const CTrackInfo& track, bool latest)
{
    CSegment* found = nullptr;
    ForEachObject(track, [&](CTrackObj& obj) {
        CSegment* s = nullptr;
        if (!obj.GetSegment(&s) || s->GetKind() != SEGMENT_KIND_PLAIN)
            return;
        if (found == nullptr || (latest ? s->GetEndTime() > found->GetEndTime() : s->GetStartTime() < found->GetStartTime()))
            found = s;
    });
    return found;
}

} // namespace

void SetFirstSegmentStart(CTrackInfo& track, LONGLONG time)
{
    CSegment* segment = MainSegmentAtEdge(track, false);
    if (segment == nullptr)
        return;
    // The file offset moves with the start, so the audio stays where it was.
    const LONGLONG delta = time - segment->GetStartTime();
    // With start 1,000,000 and offset 700,000, a new start of 400,000 gives delta -600,000 and
    // offset 100,000. A reversed segment takes the opposite sign and gets 1,300,000. The end stays
    // put, so the segment grows longer.
    segment->SetFileOffset(segment->GetFileOffset() + (segment->IsReversed() ? -delta : delta));
    segment->SetRange(time, segment->GetEndTime());
}

void SetLastSegmentEnd(CTrackInfo& track, LONGLONG time)
{
    if (CSegment* segment = MainSegmentAtEdge(track, true))
        segment->SetRange(segment->GetStartTime(), time);
}

LONGLONG GetEarliestMarkerTime(const CTrackInfo& track)
{
    // Without markers, this function and GetLatestMarkerTime both give the first start, so the
    // growth tests in KeepTrackExtents stay false.
    LONGLONG earliest = GetTrackFirstStart(track);
    for (CMarker* marker : MarkersOfKind(track, 0xffffffff))
        earliest = std::min(earliest, marker->GetStartTime());
    return earliest;
}

LONGLONG GetLatestMarkerTime(const CTrackInfo& track)
{
    LONGLONG latest = GetTrackFirstStart(track);
    for (CMarker* marker : MarkersOfKind(track, 0xffffffff))
        latest = std::max(latest, marker->GetStartTime());
    return latest;
}

BOOL MarkersWithinReach(const CTrackInfo& track)
{
    const LONGLONG duration = std::max<LONGLONG>(track.GetDuration(), 0);
    for (CMarker* marker : MarkersOfKind(track, 0xffffffff)) {
        const LONGLONG t = marker->GetStartTime();
        // Times exactly on a limit still pass: a file of 200 s allows markers from -3600 s to 3800
        // s.
        if (t < -kMarkerReachUs || t > duration + kMarkerReachUs)
            return FALSE;
    }
    return TRUE;
}

void NormaliseEnvelopeMarkers(CTrackObjContainer& layer, DWORD kinds)
{
    std::vector<CMarker*> markers;
    bool anyUnset = false;
    for (LONG k = 0; k < layer.GetCount(); ++k) {
        CMarker* marker = nullptr;
        CTrackObj* obj = layer.GetAt(k);
        if (obj == nullptr || !obj->GetMarker(&marker) || (marker->GetKind() & kinds) == 0)
            continue;
        markers.push_back(marker);
        // One unset z-order switches all the collected markers to time order, in every parameter
        // group, since a mix of set and default values gives no order to sort by.
        anyUnset = anyUnset || marker->GetZOrder() == TRACKOBJ_DEFAULT_ZORDER;
    }
    const bool perParameter = (kinds & kEffectAutomationKind) != 0;
    // Puts the markers of one parameter next to each other, so that the loop below can take each
    // run by itself. The order inside a run is decided there.
    if (perParameter)
        std::stable_sort(markers.begin(), markers.end(),
                         [](const CMarker* a, const CMarker* b) { return a->GetParamIndex() < b->GetParamIndex(); });
    for (size_t from = 0; from < markers.size();) {
        size_t to = from + 1;
        while (perParameter && to < markers.size() && markers[to]->GetParamIndex() == markers[from]->GetParamIndex())
            ++to;
        if (!perParameter)
            to = markers.size();
        std::sort(markers.begin() + std::ptrdiff_t(from), markers.begin() + std::ptrdiff_t(to),
                  [anyUnset](const CMarker* a, const CMarker* b) {
                      const LONGLONG ka = anyUnset ? a->GetStartTime() : LONGLONG(a->GetZOrder());
                      const LONGLONG kb = anyUnset ? b->GetStartTime() : LONGLONG(b->GetZOrder());
                      if (ka != kb)
                          return ka < kb;
                      return ULONG(a->GetId()) < ULONG(b->GetId());
                  });
        LONGLONG previous = 0;
        for (size_t i = from; i < to; ++i) {
            CMarker* marker = markers[i];
            marker->SetZOrder(LONG(i - from));
            // Times are only pushed later, and each push counts for the next marker: 100, 100, 101
            // become 100, 102, 104. Where z-order rules, a marker at 300 that follows one at 500
            // goes to 502.
            if (i > from && marker->GetStartTime() < previous + kEnvelopeMarkerMarginUs)
                (void)marker->SetTime(previous + kEnvelopeMarkerMarginUs);
            previous = marker->GetStartTime();
        }
        from = to;
    }
}

LONGLONG GetTrackFirstStart(const CTrackInfo& track)
{
    // The flag marks whether a segment has been seen. Comparing with the initial 0 alone would
    // miss a first start above 0.
    bool found = false;
    LONGLONG first = 0;
    ForEachObject(track, [&](CTrackObj& obj) {
        CSegment* s = nullptr;
        if (obj.GetSegment(&s) && s->GetKind() == SEGMENT_KIND_PLAIN && (!found || s->GetStartTime() < first)) {
            first = s->GetStartTime();
            found = true;
        }
    });
    return first;
}

LONGLONG GetTrackLastEnd(const CTrackInfo& track)
{
    bool found = false;
    LONGLONG last = 0;
    ForEachObject(track, [&](CTrackObj& obj) {
        CSegment* s = nullptr;
        if (obj.GetSegment(&s) && s->GetKind() == SEGMENT_KIND_PLAIN && (!found || s->GetEndTime() > last)) {
            last = s->GetEndTime();
            found = true;
        }
    });
    return last;
}

BOOL KeepTrackExtents(const CTrackInfo* source, CTrackInfo& track)
{
    LONGLONG start = GetTrackFirstStart(track);
    LONGLONG end = GetTrackLastEnd(track);
    const BOOL primary = track.IsPrimary();
    if (primary && source != nullptr) {
        const LONGLONG sourceStart = GetTrackFirstStart(*source);
        const LONGLONG sourceEnd = GetTrackLastEnd(*source);
        if (start == sourceStart && end == sourceEnd) {
            // The main segments are as they were: they grow to hold every marker.
            const LONGLONG earliest = GetEarliestMarkerTime(track);
            const LONGLONG latest = GetLatestMarkerTime(track);
            // A marker at -500,000 on a track that starts at 0 moves the start to -500,002. The
            // variables start and end must change along with the segments, because the anchor
            // fallback and the range check below use them.
            if (earliest < start) {
                start = earliest - kEnvelopeMarkerMarginUs;
                SetFirstSegmentStart(track, start);
            }
            if (latest > end) {
                end = latest + kEnvelopeMarkerMarginUs;
                SetLastSegmentEnd(track, end);
            }
        } else if (end - start == sourceEnd - sourceStart) {
            // Moved as a whole: they grow to hold the intro anchors. Resized segments stay.
            const LONGLONG firstIntro = track.GetFirstIntroAnchor() - kEnvelopeMarkerMarginUs;
            const LONGLONG lastIntro = track.GetLastIntroAnchor() + kEnvelopeMarkerMarginUs;
            if (firstIntro < start) {
                start = firstIntro;
                SetFirstSegmentStart(track, start);
            }
            if (lastIntro > end) {
                end = lastIntro;
                SetLastSegmentEnd(track, end);
            }
        }
    }
    if (primary) {
        KeepOneAnchor(track, MARKER_KIND_INTRO, start);
        KeepOneAnchor(track, MARKER_KIND_OUTRO, end);
    } else {
        track.RemoveMarkersOfKind(MARKER_KIND_INTRO | MARKER_KIND_OUTRO | kTempoAndParameterKinds);
    }
    track.RemoveMarkersOfKind(kDroppedKinds);
    if (primary) {
        // Read after the surplus anchors are gone, so the limits come from those that stay. With
        // them at 10 s and 180 s, a tempo marker at 4 s moves to 10 s and one at 190 s moves to
        // 180 s.
        const LONGLONG lastIntro = track.GetLastIntroAnchor();
        const LONGLONG firstOutro = track.GetFirstOutroAnchor();
        for (CMarker* marker : MarkersOfKind(track, kTempoAndParameterKinds)) {
            const LONGLONG t = marker->GetStartTime();
            if (t < lastIntro)
                (void)marker->SetTime(lastIntro);
            if (t > firstOutro)
                (void)marker->SetTime(firstOutro);
        }
        // Collected first, then removed.
        std::vector<LONG> outside;
        // The mask leaves out kinds 1, 2 and 4, so no anchor is dropped here. A marker exactly on
        // start or end stays.
        for (CMarker* marker : MarkersOfKind(track, kRangeCheckedMarkerKinds))
            if (marker->GetStartTime() < start || marker->GetStartTime() > end)
                outside.push_back(marker->GetId());
        for (LONG id : outside)
            track.RemoveObjectFromAllLayers(id);
    }
    for (unsigned l = 0; l < track.GetLayers().GetCount(); ++l) {
        CTrackLayer* layer = nullptr;
        if (!track.GetLayerAt(int(l), &layer))
            continue;
        // Each group is numbered from 0 and spaced by itself, so markers of different groups may
        // share a time. The mask 0xfff0 covers 0x800 and 0x1000, so stop-fade markers are ordered
        // together with the other level markers.
        for (DWORD kinds : {DWORD(0xfff0), DWORD(0x10000), DWORD(0x20000), DWORD(0x40000), kEffectAutomationKind})
            NormaliseEnvelopeMarkers(layer->GetObjects(), kinds);
    }
    if (primary) {
        if (HasSetPropertyWord(MarkersOfKind(track, kIntroSideKinds)))
            track.SetIntroCustom(TRUE);
        // An outro from PlaceOutroAnchor carries a non-zero property word and so is marked custom
        // here. This function sets the custom flags but does not clear them.
        if (HasSetPropertyWord(MarkersOfKind(track, kOutroSideKinds))) {
            track.SetOutroCustom(TRUE);
            track.SetStyleBit20(FALSE);
        }
    }
    if (primary || (track.GetStyleFlagsWord() & TRACKSTYLE_SPLIT_LAYERS) == 0)
        track.ResetLayers();
    return TRUE;
}

BOOL SnapBeatMarkers(CTrackInfo& track)
{
    CMusicTime measure;
    (void)measure.SetNoteValue(kSnapUnit1Measure);
    // Every new time is worked out on the map as it stands before any anchor moves.
    std::vector<std::pair<CMarker*, LONGLONG>> moves;
    const CBeatTimeMap& map = track.GetBeatMap();
    for (CMarker* marker : MarkersOfKind(track, kSnappedAnchorKinds)) {
        CMusicTime music;
        LONGLONG snapped = 0;
        // An anchor whose time cannot be converted stays where it is and does not hold up the
        // others.
        if (FAILED(map.SourceTimeToMusicTime(marker->GetStartTime(), &music)))
            continue;
        // Rounding to the nearest measure can also move an anchor earlier: 2.3 measures becomes 2,
        // where the upward rounding in FindOutroAnchorTime would give 3.
        music.QuantizeNearest(measure);
        if (SUCCEEDED(map.MusicTimeToSourceTime(music, &snapped)))
            moves.emplace_back(marker, snapped);
    }
    for (const auto& [marker, time] : moves)
        (void)marker->SetTime(time);
    return TRUE;
}
