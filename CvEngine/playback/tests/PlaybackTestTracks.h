// Tracks made by hand for the play item and sample map tests: a layer with segments, a beat
// map built from a measure grid and placed on the mix at a tempo ratio.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "CSampleFadeMap.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CSegment.h"

struct TrackReleaser {
    void operator()(CTrackInfo* t) const { t->Release(); }
};
using TrackPtr = std::unique_ptr<CTrackInfo, TrackReleaser>;

inline TrackPtr NewTrack(LONGLONG durationUs)
{
    TrackPtr track(new CTrackInfo);
    track->SetFormat(44100, durationUs * 44100 / 1000000);
    return track;
}

inline CTrackLayer* LayerOf(CTrackInfo* track, int index)
{
    CTrackInfo* t = track;
    CTrackLayer* layer = nullptr;
    while (!t->GetLayerAt(index, &layer)) {
        CTrackLayer* added = nullptr;
        if (FAILED(t->GetLayers().AddLayer(&added)))
            return nullptr;
    }
    return layer;
}

// A measure grid at the track's own tempo over [0, sourceEnd], placed so that source time
// sourceAt plays at mix time mixAt with the source running rate times as fast as the mix.
inline void PlaceGrid(CTrackLayer* layer, double trackBpm, LONGLONG sourceEnd, LONGLONG mixAt, LONGLONG sourceAt,
                      double rate)
{
    const LONGLONG measure = LONGLONG(240000000.0 / trackBpm + 0.5);
    std::vector<LONGLONG> grid;
    for (LONGLONG t = 0; t <= sourceEnd; t += measure)
        grid.push_back(t);
    layer->GetBeatMap().BuildFromBeatList(grid, 0, sourceEnd, measure, 0);
    layer->GetBeatMap().PlaceAtRate(mixAt, sourceAt, rate);
}

// A kind-1 segment [start, end] of the layer reading the file from fileOffset.
inline CSegment* AddSegment(CTrackLayer* layer, LONGLONG start, LONGLONG end, LONGLONG fileOffset)
{
    layer->GetObjects().AddRange(start, end - start);
    CSegment* segment = nullptr;
    CTrackObj* obj = layer->GetObjects().GetAt(layer->GetObjects().GetCount() - 1);
    obj->GetSegment(&segment);
    segment->SetFileOffset(fileOffset);
    return segment;
}

// The same, reading the file where the source time points (file offset = start).
inline CSegment* AddSegment(CTrackLayer* layer, LONGLONG start, LONGLONG end)
{
    return AddSegment(layer, start, end, start);
}

inline std::vector<SAMPLEFADE_SEGMENT> Records(const CSampleFadeMap& map)
{
    std::vector<SAMPLEFADE_SEGMENT> out;
    for (LONG i = 0; i < map.GetCount(); ++i) {
        SAMPLEFADE_SEGMENT* r = nullptr;
        map.GetAt(i, &r);
        out.push_back(*r);
    }
    return out;
}

inline void DumpRecords(const CSampleFadeMap& map)
{
    for (const SAMPLEFADE_SEGMENT& r : Records(map))
        std::printf("pos %lld start %lld end %lld in %lld out %lld src %lld file %lld rev %d ratio %.6f id %d\n",
                    (long long)r.position, (long long)r.startSample, (long long)r.endSample, (long long)r.fadeIn,
                    (long long)r.fadeOut, (long long)r.sourceTime, (long long)r.filePosition, r.reversed, r.ratio,
                    r.segmentId);
}
