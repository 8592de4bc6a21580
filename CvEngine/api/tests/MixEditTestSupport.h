// For the tests of the timeline edits: an engine with stand-in primary tracks in its mix and
// readers of their markers, segments and times.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "CMarker.h"
#include "CMixManager.h"
#include "CTrackInfo.h"
#include "ITrackMarker.h"
#include "ITrackRange.h"
#include "MixTestTracks.h"

namespace enginetest {

class MixEditFixture : public MixEngineTest {
protected:
    explicit MixEditFixture(const char* name) : MixEngineTest(name) {}

    // n primary tracks of 60 s at the tempo (with a beat grid), intro anchor at 8 s, outro anchor at 50 s; their
    // ids in m_ids.
    void AddTracks(int n, float bpm = 120.0f)
    {
        CTrackInfoContainer tracks;
        for (int i = 0; i < n; ++i) {
            CTrackInfo* track = MakeTrack(bpm, 60, 8 * kSecond, 50 * kSecond);
            // A beat grid at the tempo gives the track its own beat map (music time).
            ASSERT_EQ(track->ApplyTempo(bpm), S_OK);
            ASSERT_TRUE(tracks.Append(track));
            track->Release();
        }
        ASSERT_EQ(m_mix->InsertTracksAt(tracks, 0), S_OK);
        m_ids.clear();
        for (unsigned i = 0; i < m_mix->GetTracks().GetCount(); ++i)
            m_ids.push_back(m_mix->GetTracks().At(i)->GetTrackId());
    }
    CTrackInfo* Track(unsigned index) { return m_mix->GetTracks().At(index); }
    LONGLONG MixLength()
    {
        LONGLONG length = 0;
        EXPECT_EQ(m_mix->GetMixLength(&length), S_OK);
        return length;
    }
    LONG UndoCount() { return m_mix->GetUndoManager().GetUndoCount(); }

public:
    static LONGLONG MixTimeOf(CTrackInfo* track, LONGLONG source)
    {
        LONGLONG mix = 0;
        EXPECT_EQ(track->SourceToMixTime(source, &mix), S_OK);
        return mix;
    }
    static LONGLONG SourceTimeOf(CTrackInfo* track, LONGLONG mix)
    {
        LONGLONG source = 0;
        EXPECT_EQ(track->MixToSourceTime(mix, &source), S_OK);
        return source;
    }
    // The first layer's markers of the kinds: (source time, id) in list order.
    static std::vector<std::pair<LONGLONG, LONG>> Markers(CTrackInfo* track, DWORD kinds)
    {
        std::vector<std::pair<LONGLONG, LONG>> out;
        ITrackMarker* marker = nullptr;
        for (int i = 0; SUCCEEDED(track->GetMarker(i, kinds, &marker)) && marker != nullptr; ++i) {
            LONGLONG t = 0;
            LONG id = 0;
            (void)marker->GetTime(&t);
            (void)marker->GetId(&id);
            out.emplace_back(t, id);
            marker->Release();
        }
        return out;
    }
    static int CountMarkers(CTrackInfo* track, DWORD kinds) { return int(Markers(track, kinds).size()); }
    static LONG FirstMarkerId(CTrackInfo* track, DWORD kinds)
    {
        const auto markers = Markers(track, kinds);
        return markers.empty() ? TRACKOBJ_NO_ID : markers[0].second;
    }
    static LONGLONG FirstMarkerTime(CTrackInfo* track, DWORD kinds)
    {
        const auto markers = Markers(track, kinds);
        EXPECT_FALSE(markers.empty());
        return markers.empty() ? 0 : markers[0].first;
    }
    // The first layer's segments (start, end) in source time, by start.
    static std::vector<std::pair<LONGLONG, LONGLONG>> Segments(CTrackInfo* track)
    {
        std::vector<std::pair<LONGLONG, LONGLONG>> out;
        ITrackRange* range = nullptr;
        for (int i = 0; SUCCEEDED(track->GetRange(i, 3, &range)) && range != nullptr; ++i) {
            LONGLONG a = 0;
            LONGLONG b = 0;
            (void)range->GetStart(&a);
            (void)range->GetEnd(&b);
            out.emplace_back(a, b);
            range->Release();
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The reverse flag of every segment of the first layer, by start.
    static std::vector<DWORD> SegmentFlags(CTrackInfo* track)
    {
        std::vector<std::pair<LONGLONG, DWORD>> all;
        ITrackRange* range = nullptr;
        for (int i = 0; SUCCEEDED(track->GetRange(i, 3, &range)) && range != nullptr; ++i) {
            LONGLONG a = 0;
            DWORD flags = 0;
            (void)range->GetStart(&a);
            (void)range->GetFlags(&flags);
            all.emplace_back(a, flags & 1u);
            range->Release();
        }
        std::sort(all.begin(), all.end());
        std::vector<DWORD> out;
        for (const auto& entry : all)
            out.push_back(entry.second);
        return out;
    }
    static LONG FirstSegmentId(CTrackInfo* track)
    {
        ITrackRange* range = nullptr;
        if (FAILED(track->GetRange(0, 3, &range)) || range == nullptr)
            return TRACKOBJ_NO_ID;
        LONG id = TRACKOBJ_NO_ID;
        (void)range->GetId(&id);
        range->Release();
        return id;
    }

protected:
    std::vector<LONG> m_ids;
};

} // namespace enginetest
