// Tracks whose analysis has not arrived yet (tempo 0, no beats) in a mix whose transitions beat
// mix: the recalculation, the master beat map, playing and rendering stay bounded.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "CBeatTimeMap.h"
#include "CMixManager.h"
#include "CPlayItem.h"
#include "CPlayManager.h"
#include "ITrackMarker.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "EngineTestSupport.h"
#include "MixTestTracks.h"
#include "TrackExtents.h"
#include "VectorItemIdList.h"

namespace {

using namespace enginetest;

class MixUnanalysedTracksTest : public MixEngineTest {
protected:
    MixUnanalysedTracksTest() : MixEngineTest("unanalysed") {}
    // A track straight from a library item the analysis has not reached: tempo 0.
    static CTrackInfo* Unanalysed(LONGLONG seconds)
    {
        auto* item = new TestItem(0.0f, seconds);
        auto* track = new CTrackInfo();
        EXPECT_EQ(track->InitFromCatalogItem(item), S_OK);
        item->Release();
        return track;
    }
    LONG TransitionIndex(const std::string& wanted)
    {
        LONG count = 0;
        EXPECT_EQ(m_mix->GetTransitionCount(&count), S_OK);
        for (LONG t = 0; t < count; ++t) {
            CCVString name;
            if (m_mix->GetTransitionName(t, &name) == S_OK && name.ToUtf8() == wanted)
                return t;
        }
        return -1;
    }
    // An unanalysed track, an analysed one at 120 BPM and another unanalysed one, every
    // transition a beat mix.
    void InsertWithUnanalysedEnds()
    {
        CTrackInfoContainer tracks;
        for (int i = 0; i < 3; ++i) {
            CTrackInfo* track = i == 1 ? MakeTrack(120.0f, 60, 8 * kSecond, 50 * kSecond) : Unanalysed(60);
            ASSERT_TRUE(tracks.Append(track));
            track->Release();
        }
        ASSERT_EQ(m_mix->InsertTracksAt(tracks, 0), S_OK);
        EXPECT_EQ(m_mix->GetTracks().At(0)->GetTempo(), 0.0f);
        const LONG beatMix = TransitionIndex("Beat mix");
        ASSERT_GE(beatMix, 0);
        std::vector<LONG> ids;
        for (unsigned i = 0; i < m_mix->GetTracks().GetCount(); ++i)
            ids.push_back(m_mix->GetTracks().At(i)->GetTrackId());
        VectorItemIdList list(ids);
        EXPECT_TRUE(SUCCEEDED(m_mix->ApplyTransition(&list, beatMix)));
        EXPECT_EQ(m_mix->Refresh(), S_OK);
    }
    LONGLONG MixLength()
    {
        LONGLONG length = 0;
        EXPECT_EQ(m_mix->GetMixLength(&length), S_OK);
        return length;
    }
    // Every play item's sample map built, each of a bounded size.
    void ExpectBoundedPlayItems()
    {
        CSmartPtr<CPlayManager> main;
        ASSERT_TRUE(m_mix->GetMainPlayManager(&main));
        m_mix->PrepareAllPlayItems(main.Get());
        CVectorArray<CSmartPtr<CPlayItem>> items;
        main->GetPlayItems(items);
        for (LONG i = 0; i < items.GetCount(); ++i) {
            EXPECT_LE(size_t(items[i]->GetSampleMap().GetCount()), CBeatTimeMap::kMaxGridPoints) << i;
        }
    }
};

// Two tracks whose analysis has not arrived, beat mixed with an analysed one: the mix plays
// them as they are, every play item's map stays small.
TEST_F(MixUnanalysedTracksTest, BeatMixedTracksAtTempoZeroStayBounded)
{
    InsertWithUnanalysedEnds();
    EXPECT_LE(MixLength(), 3 * 60 * kSecond);
    ExpectBoundedPlayItems();
}

// An anchor moved by a "measure" worked out from a tempo of 0 lands at the far end of the time
// axis; the segments grow to hold markers, so such an edit would stretch the track, the mix and
// every grid over it without bound. Markers within kMarkerReachUs of the file are taken.
TEST_F(MixUnanalysedTracksTest, AnAnchorFarOutsideItsFileIsRefusedAtTheCommit)
{
    InsertWithUnanalysedEnds();
    const LONGLONG duration = m_mix->GetTracks().At(0)->GetDuration();
    struct Case {
        LONGLONG at;
        HRESULT expected;
    };
    const Case cases[] = {
        {-kMarkerReachUs, S_FALSE},
        {-kMarkerReachUs - 1, E_INVALIDARG},
        {duration + kMarkerReachUs, S_FALSE},
        {duration + kMarkerReachUs + 1, E_INVALIDARG},
        {std::numeric_limits<LONGLONG>::min() + 1, E_INVALIDARG},
        {std::numeric_limits<LONGLONG>::max() - 1, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const LONG trackId = m_mix->GetTracks().At(0)->GetTrackId();
        CTrackInfo* copy = nullptr;
        ASSERT_EQ(m_mix->CreateEditTrack(trackId, &copy), S_OK);
        ITrackMarker* marker = nullptr;
        ASSERT_EQ(copy->GetMarker(0, MARKER_KIND_INTRO, &marker), S_OK);
        ASSERT_NE(marker, nullptr);
        LONGLONG before = 0;
        ASSERT_EQ(marker->GetTime(&before), S_OK);
        ASSERT_EQ(marker->SetTime(c.at), S_OK);
        marker->Release();
        LONG editId = 0;
        ASSERT_EQ(copy->GetEditId(&editId), S_OK);
        VectorItemIdList edits(std::vector<LONG>{editId});
        EXPECT_EQ(m_mix->CommitEditTracks(&edits, TRUE), c.expected);
        EXPECT_EQ(m_mix->ReleaseEditTrack(copy), S_OK);
        copy->Release();
        (void)m_engine->UpdateEngine();
        // A refused edit leaves the track's anchor where it was.
        const LONGLONG now = m_mix->GetTracks().At(0)->GetFirstIntroAnchor();
        if (c.expected == S_FALSE)
            EXPECT_EQ(now, c.at);
        else
            EXPECT_EQ(now, before);
        // The track may have grown by the reach at either end, no further.
        EXPECT_LE(MixLength(), 3 * 60 * kSecond + 2 * kMarkerReachUs + kSecond);
        ExpectBoundedPlayItems();
    }
}

// A track not analysed yet plays its file from the mix's start at the file's own pace: the
// measures around it are laid out at the default tempo with source time of their own. With
// edge measures of no source length the file's start fell a measure early and its first
// moment was played over and over for that measure (a click every 125 ms for two seconds).
TEST_F(MixUnanalysedTracksTest, AnUnanalysedTrackPlaysFromItsStartAtItsOwnPace)
{
    {
        CTrackInfoContainer tracks;
        CTrackInfo* track = Unanalysed(20);
        ASSERT_TRUE(tracks.Append(track));
        track->Release();
        ASSERT_EQ(m_mix->InsertTracksAt(tracks, 0), S_OK);
    }
    EXPECT_EQ(m_mix->Refresh(), S_OK);
    CTrackInfo* track = m_mix->GetTracks().At(0);
    ASSERT_EQ(track->GetTempo(), 0.0f);
    CTrackLayer* layer = nullptr;
    ASSERT_TRUE(track->GetFirstLayer(&layer));
    const CBeatTimeMap& map = layer->GetBeatMap();
    LONGLONG mix = -1;
    ASSERT_EQ(map.SourceToMixTime(0, &mix), S_OK);
    EXPECT_EQ(mix, 0);
    // Through the first measure (two seconds at the default tempo) the source runs with the mix.
    for (LONGLONG at : {LONGLONG(0), kSecond / 8, kSecond, 2 * kSecond - 1, 3 * kSecond}) {
        LONGLONG source = -1;
        ASSERT_EQ(map.MixToSourceTime(at, &source), S_OK);
        EXPECT_NEAR(double(source), double(at), 1.0) << "mix " << at;
    }
    EXPECT_NEAR(double(MixLength()), double(20 * kSecond), double(kSecond) / 100);
}

} // namespace
