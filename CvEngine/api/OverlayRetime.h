// Re-placing an overlay that is fired again while it is in the mix (an overlay slot triggered a
// second time): instead of inserting the library item once more, the track that already plays
// it starts again at the trigger position.
#pragma once

#include "CMusicTime.h"
#include "WinTypes.h"

class CTrackInfoContainer;
class CTrackLayer;

// Every segment of the layer plays from master music time `time` at its own rate (rate 1.0).
void PlaceLayerAt(CTrackLayer* layer, const CMusicTime& time);

// For each track of the list that plays the catalog item, in list order, until one changes:
// - when none of its layers sounds at the mix time position, a new full-length layer is added
//   whose segments take master music time `time` as their position and play at rate 1.0 (the
//   item plays again from there);
// - when a layer sounds there, the first of its segments that holds the layer's source time of
//   position is cut from that time to its end (the running overlay stops at the trigger).
// TRUE when a track changed.
BOOL RetimeOverlayItem(LONG catalogId, LONGLONG position, const CMusicTime& time, CTrackInfoContainer& tracks);
