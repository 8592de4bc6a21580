// Time to build the sample map of one six-minute, 120-BPM track placed in a 126-BPM mix (the
// mix manager does this on the UI thread when an item enters the prepare window), for the
// automatic beat slicing, 1/16-measure slices and the grid-less half-second blocks.
#include <benchmark/benchmark.h>

#include <vector>

#include "CPlayItem.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "TrackSampleMap.h"

namespace {

constexpr LONGLONG kLength = 360000000;

CTrackInfo* MakeTrack(DWORD blend, bool grid)
{
    CTrackInfo* track = new CTrackInfo;
    track->SetFormat(44100, kLength / 1000000 * 44100);
    track->SetBlendMode(blend);
    CTrackLayer* layer = nullptr;
    track->GetLayerAt(0, &layer);
    layer->GetObjects().AddRange(0, kLength);
    std::vector<LONGLONG> measures;
    for (LONGLONG t = 0; t <= kLength; t += 2000000)
        measures.push_back(t);
    if (!grid)
        measures.clear(); // one segment without measure pairs: still one grid, so stretch it
    layer->GetBeatMap().BuildFromBeatList(measures, 0, kLength, grid ? 2000000 : kLength * 10, 0);
    layer->GetBeatMap().PlaceAtRate(10000000, 0, 1.05);
    return track;
}

void BM_BuildTrackSampleMap(benchmark::State& state)
{
    const DWORD blend = DWORD(state.range(0));
    CTrackInfo* track = MakeTrack(blend, state.range(1) != 0);
    CPlayItem* item = new CPlayItem;
    LONG records = 0;
    for (auto _ : state) {
        BuildTrackSampleMap(item, track);
        records = item->GetSampleMap().GetCount();
        benchmark::DoNotOptimize(records);
    }
    state.counters["records"] = double(records);
    item->Release();
    track->Release();
}

BENCHMARK(BM_BuildTrackSampleMap)->Args({1, 1})->Args({0x200, 1})->Args({1, 0})->Unit(benchmark::kMillisecond);

} // namespace
