#include "TrackExtents.h"

#include <algorithm>
#include <vector>

#include "CMarker.h"
#include "CSegment.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackObjContainer.h"

namespace {

constexpr DWORD kTempoAndParameterKinds = MARKER_MASK_PARAMS;
constexpr DWORD kDroppedKinds = 0xf00000;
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
    std::sort(anchors.begin(), anchors.end(), [](const CMarker* a, const CMarker* b) {
        if (a->GetStartTime() != b->GetStartTime())
            return a->GetStartTime() < b->GetStartTime();
        return ULONG(a->GetId()) < ULONG(b->GetId());
    });
    std::vector<LONG> extra;
    for (size_t i = 1; i < anchors.size(); ++i)
        extra.push_back(anchors[i]->GetId());
    for (LONG id : extra)
        track.RemoveObjectFromAllLayers(id);
}

} // namespace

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
        anyUnset = anyUnset || marker->GetZOrder() == TRACKOBJ_DEFAULT_ZORDER;
    }
    const bool perParameter = (kinds & kEffectAutomationKind) != 0;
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
            if (i > from && marker->GetStartTime() < previous + kEnvelopeMarkerMarginUs)
                (void)marker->SetTime(previous + kEnvelopeMarkerMarginUs);
            previous = marker->GetStartTime();
        }
        from = to;
    }
}

LONGLONG GetTrackFirstStart(const CTrackInfo& track)
{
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

BOOL KeepTrackExtents(CTrackInfo& track)
{
    const LONGLONG start = GetTrackFirstStart(track);
    const LONGLONG end = GetTrackLastEnd(track);
    const BOOL primary = track.IsPrimary();
    if (primary) {
        KeepOneAnchor(track, MARKER_KIND_INTRO, start);
        KeepOneAnchor(track, MARKER_KIND_OUTRO, end);
    } else {
        track.RemoveMarkersOfKind(MARKER_KIND_INTRO | MARKER_KIND_OUTRO | kTempoAndParameterKinds);
    }
    track.RemoveMarkersOfKind(kDroppedKinds);
    if (primary) {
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
        for (DWORD kinds : {DWORD(0xfff0), DWORD(0x10000), DWORD(0x20000), DWORD(0x40000), kEffectAutomationKind})
            NormaliseEnvelopeMarkers(layer->GetObjects(), kinds);
    }
    if (primary) {
        if (HasSetPropertyWord(MarkersOfKind(track, kIntroSideKinds)))
            track.SetIntroCustom(TRUE);
        if (HasSetPropertyWord(MarkersOfKind(track, kOutroSideKinds))) {
            track.SetOutroCustom(TRUE);
            track.SetStyleBit20(FALSE);
        }
    }
    if (primary || (track.GetStyleFlagsWord() & TRACKSTYLE_SPLIT_LAYERS) == 0)
        track.ResetLayers();
    return TRUE;
}
