// One stretch of the mix time line and the layer of a track that sounds in it.
#pragma once

#include "WinTypes.h"

class CTrackLayerMapItem {
public:
    CTrackLayerMapItem() = default;
    CTrackLayerMapItem(LONGLONG start, LONGLONG end, int layerIndex) : mixStart(start), mixEnd(end), layer(layerIndex) {}
    virtual ~CTrackLayerMapItem() = default;

    LONGLONG mixStart = 0; // microseconds, inclusive
    LONGLONG mixEnd = 0;   // microseconds, inclusive
    int layer = 0;
};
