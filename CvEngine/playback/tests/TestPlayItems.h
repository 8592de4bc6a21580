// Play items for the play manager tests: items with a place on the mix timeline and nothing to
// play, and two wave tracks of four seconds placed on the mix timeline (the second from 3 s, so
// they overlap for the first's last second), as the mix manager hands its play items over.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "CPlayItem.h"
#include "CTrackInfoContainer.h"
#include "MixTestFiles.h"
#include "PlaybackTestTracks.h"
#include "PlayerTestEngine.h"
#include "TrackSampleMap.h"

namespace playertest {

// A play item of the given place without a music file (nothing to decode, nothing heard).
inline CSmartPtr<CPlayItem> BareItem(LONGLONG start, LONGLONG end)
{
    CSmartPtr<CPlayItem> item(new CPlayItem());
    item->SetStart(start);
    item->SetEnd(end);
    item->SetPlayRange(start, end);
    item->SetInnerRange(start, end);
    return item;
}

// Writes the tracks' files into folder (signal(track, frame, channel) gives each sample, as
// engine floats) and adds the tracks to tracks; the play items in mix order. decorate, when
// given, adds to each track's first layer (markers, envelopes) before its playback is built.
inline CVectorArray<CSmartPtr<CPlayItem>> WaveTrackItems(
    const std::filesystem::path& folder, CTrackInfoContainer& tracks,
    const std::function<double(int, uint32_t, int)>& signal,
    const std::function<void(int, CTrackLayer*)>& decorate = nullptr)
{
    constexpr LONGLONG kSecondUs = 1000000;
    CVectorArray<CSmartPtr<CPlayItem>> items;
    for (int i = 0; i < 2; ++i) {
        const std::string path = (folder / ("t" + std::to_string(i) + ".wav")).string();
        EXPECT_TRUE(mixtest::WriteWave(path, 44100, 4 * 44100, [&](uint32_t n, int c) { return signal(i, n, c); }));
        TrackPtr t = NewTrack(4 * kSecondUs);
        t->SetStyleFlagsWord(TRACKSTYLE_PRIMARY_WORD);
        t->SetTrackId(i + 1);
        t->SetFilePath(ToCv(path));
        CTrackLayer* layer = LayerOf(t.get(), 0);
        AddSegment(layer, 0, 3900000, 0);
        PlaceGrid(layer, 120.0, 4 * kSecondUs, i * 3 * kSecondUs, 0, 1.0);
        if (decorate)
            decorate(i, layer);
        CTrackInfo* track = t.release();
        tracks.Add(track);
        CSmartPtr<CPlayItem> item(new CPlayItem());
        EXPECT_EQ(item->SetTrack(track, nullptr, track->GetFilePath()), S_OK);
        EXPECT_EQ(BuildTrackPlayback(track, item.Get(), TRUE), S_OK);
        BuildTrackSampleMap(item.Get(), track);
        item->SetDescriptionBuilt(1);
        items.Add(item);
    }
    return items;
}

} // namespace playertest
