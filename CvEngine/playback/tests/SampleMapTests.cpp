#include <gtest/gtest.h>

#include "CPlayItem.h"
#include "PlaybackTestTracks.h"
#include "TrackSampleMap.h"
#include "TrackSampleMapSteps.h"

TEST(SampleMapDump, Dump)
{
    TrackPtr track = NewTrack(20000000);
    CTrackLayer* layer = LayerOf(track.get(), 0);
    AddSegment(layer, 0, 8000000);
    PlaceGrid(layer, 120.0, 20000000, 10000000, 0, 1.05);
    CPlayItem* item = new CPlayItem;
    BuildTrackSampleMap(item, track.get());
    DumpRecords(item->GetSampleMap());
    item->Release();
}
