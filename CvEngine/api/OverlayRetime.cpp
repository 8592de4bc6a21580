/*
 * Applies a retime request to tracks with a given catalog id. Where a layer already plays at the
 * mix position, the segment there is cut from that moment to its end; otherwise a full-length
 * layer is added and given the requested music time. The first track on which either succeeds ends
 * the search.
 */
#include "OverlayRetime.h"

#include "CSegment.h"
#include "CTrackInfo.h"
#include "CTrackInfoContainer.h"
#include "CTrackLayer.h"
#include "CTrackLayerMap.h"
#include "CTrackObjContainer.h"

// Gives all overlay segments of the layer the same music time and normal speed.
void PlaceLayerAt(CTrackLayer* layer, const CMusicTime& time)
{
    CTrackObjContainer& objects = layer->GetObjects();
    for (LONG k = 0; k < objects.GetCount(); ++k) {
        CSegment* segment = nullptr;
        CTrackObj* obj = objects.GetAt(k);
        if (obj == nullptr || !obj->GetSegment(&segment) || segment->GetExtension() == nullptr)
            continue;
        segment->GetExtension()->musicTimes[2] = time;
        segment->GetExtension()->ratio = 1.0;
    }
}

namespace {

// Cuts the first segment holding the source time from there to its end. TRUE when one did.
BOOL CutSegmentAt(CTrackLayer* layer, LONGLONG source, const CMusicTime& time)
{
    CTrackObjContainer& objects = layer->GetObjects();
    for (LONG k = 0; k < objects.GetCount(); ++k) {
        CSegment* segment = nullptr;
        CTrackObj* obj = objects.GetAt(k);
        if (obj == nullptr || !obj->GetSegment(&segment))
            continue;
        const LONGLONG start = obj->GetStartTime();
        const LONGLONG end = obj->GetEndTime();
        // Both ends count as inside, so on a shared border the earlier object in the container is
        // cut.
        if (source < start || source > end)
            continue;
        // RemoveSourceSpan takes a pointer to a writable time, so it gets a copy.
        CMusicTime after(time);
        return SUCCEEDED(layer->RemoveSourceSpan(source, end, &after)) ? TRUE : FALSE;
    }
    return FALSE;
}

} // namespace

BOOL RetimeOverlayItem(LONG catalogId, LONGLONG position, const CMusicTime& time, CTrackInfoContainer& tracks)
{
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        CTrackInfo* track = tracks.At(i);
        if (track->GetCatalogIdValue() != catalogId)
            continue;
        CTrackLayerMap map;
        int layerIndex = -1;
        if (FAILED(map.Build(track)) || FAILED(map.GetLayerAt(position, &layerIndex))) {
            CTrackLayer* added = nullptr;
            if (track->AddFullLengthLayer(&added)) {
                PlaceLayerAt(added, time);
                return TRUE;
            }
            // A failed attempt moves on to the next track with the same id.
            continue;
        }
        CTrackLayer* layer = nullptr;
        LONGLONG source = 0;
        if (track->GetLayerAt(layerIndex, &layer) && SUCCEEDED(layer->MixToSourceTime(position, &source)) &&
            CutSegmentAt(layer, source, time))
            return TRUE;
    }
    return FALSE;
}
