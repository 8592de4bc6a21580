// Click tracks analysed by the engine's own library and put into the mix before their analysis
// is done: once the results arrive, the next recalculation gives each track its tempo and
// anchors, and the chain, the play ranges and the strips follow from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "CCatalog.h"
#include "CMixManager.h"
#include "CTrackInfoContainer.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackObjContainer.h"
#include "MixTestTracks.h"
#include "TestTools.h"
#include "TransitionApply.h"
#include "UiUpdateMsg.h"
#include "VectorItemIdList.h"

namespace {

using namespace enginetest;

constexpr double kSeconds = 30.0;
const float kTempos[] = {120.0f, 124.0f, 128.0f};

LONGLONG MixTimeOf(const CTrackInfo& track, LONGLONG source)
{
    CTrackLayer* layer = nullptr;
    EXPECT_TRUE(track.GetFirstLayer(&layer));
    LONGLONG mix = 0;
    EXPECT_EQ(layer->GetBeatMap().SourceToMixTime(source, &mix), S_OK);
    return mix;
}

class MixAnalysedTracksTest : public MixEngineTest {
protected:
    MixAnalysedTracksTest() : MixEngineTest("analysed") {}
};

void ExpectStripTable(CTrackInfoContainer& tracks, unsigned n, const std::vector<LONG>& stripIndex)
{
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        SCOPED_TRACE(i);
        CTrackInfo& track = *tracks.At(i);
        LONG strip = -1;
        ASSERT_EQ(track.GetStripIndex(&strip), S_OK);
        EXPECT_EQ(strip, stripIndex[i]);
        LONGLONG lower = 0, upper = 0;
        track.GetStripSpan(&lower, &upper);
        if (i >= n) {
            LONGLONG ignored = 0, previousUpper = 0;
            tracks.At(i - n)->GetStripSpan(&ignored, &previousUpper);
            EXPECT_EQ(lower, previousUpper + 1);
        } else {
            EXPECT_EQ(lower, 0);
        }
        if (i + n < tracks.GetCount()) {
            LONGLONG end = 0, nextStart = 0;
            ASSERT_EQ(track.GetMixEnd(&end), S_OK);
            ASSERT_EQ(tracks.At(i + n)->GetMixStart(&nextStart), S_OK);
            EXPECT_EQ(upper, (end + nextStart) / 2);
        } else {
            EXPECT_EQ(upper, std::numeric_limits<LONGLONG>::max());
        }
        LONG primary = 0, overlay = -1;
        ASSERT_EQ(track.GetPlayOrderNumbers(&primary, &overlay), S_OK);
        EXPECT_EQ(primary, LONG(i + 1));
        EXPECT_EQ(overlay, 0);
    }
}

TEST_F(MixAnalysedTracksTest, ClickTracksChainOnTheirAnalysedAnchorsAndTempos)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(m_engine, &catalog);
    ASSERT_TRUE(catalog);
    const fs::path music = m_folders->Root() / "music";
    fs::create_directories(music);
    std::vector<LONG> ids;
    for (float bpm : kTempos) {
        const std::string path = (music / ("click" + std::to_string(int(bpm)) + ".wav")).string();
        ASSERT_TRUE(WriteClickTrack(path, bpm, kSeconds)) << path;
        CCatItem* item = nullptr;
        ASSERT_TRUE(catalog->AddFile(Wide(path), &item, FALSE, FALSE, FALSE)) << path;
        ids.push_back(LONG(item->GetCatalogId()));
        item->Release();
    }
    // Tracks made from the items enter the mix while the library may still be analysing them
    // (no preset: a default preset would apply results that are already there by itself).
    CTrackInfoContainer incoming;
    for (LONG id : ids) {
        CCatItemPtr item = catalog->GetItem(ULONG(id));
        ASSERT_TRUE(item);
        ASSERT_EQ(incoming.AddFromCatalogItem(item.Get()), S_OK);
    }
    ASSERT_EQ(m_mix->InsertTracksAt(incoming, 0), S_OK);
    ASSERT_TRUE(WaitForAnalysis(ids));
    // The next recalculation takes the results that arrived meanwhile.
    ASSERT_EQ(m_mix->Refresh(), S_OK);

    CTrackInfoContainer& tracks = m_mix->GetTracks();
    ASSERT_EQ(tracks.GetCount(), 3u);
    const CBeatTimeMap& master = *m_mix->GetMasterBeatMap();
    LONGLONG previousRangeEnd = 0;
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        CTrackInfo& track = *tracks.At(i);
        ASSERT_TRUE(track.IsAnalysisApplied());
        EXPECT_EQ(track.GetCatalogIdValue(), ids[i]);
        // The analysis places beatmix anchors from the beat list, and the default transition
        // (the shipped "Beat mix") is applied.
        EXPECT_TRUE(track.IsIntroBeatmix());
        EXPECT_TRUE(track.IsOutroApplied());
        EXPECT_NEAR(track.GetTempo(), kTempos[i], 0.3);
        // A beatmixed track plays at the tempo of the one before it until its automatic tempo
        // point; from there on (from the intro anchor for the first track) at its own.
        LONGLONG own = track.GetLastIntroAnchor();
        if (i > 0) {
            ITrackMarker* point = nullptr;
            ASSERT_EQ(track.GetMarker(0, kTransitionTempoKind, &point), S_OK);
            ASSERT_EQ(point->GetTime(&own), S_OK);
            point->Release();
        }
        CMusicTime ownAt;
        ASSERT_EQ(track.LayerSourceTimeToMusicTime(own, &ownAt), S_OK);
        double bpm = 0.0;
        const CMusicTime justAfter(1e-4);
        ASSERT_EQ(master.GetTempoAt(track.MusicTimeAt(2) + ownAt + justAfter, &bpm), S_OK);
        EXPECT_NEAR(bpm, track.GetTempo(), 0.01);
        LONGLONG a = 0, b = 0;
        ASSERT_EQ(track.GetPlayRange(&a, &b, nullptr), S_OK);
        if (i > 0) {
            const CTrackInfo& previous = *tracks.At(i - 1);
            // The analysis put the anchors inside the file, not on its edges.
            EXPECT_GT(track.GetLastIntroAnchor(), 0);
            const LONGLONG intro = MixTimeOf(track, track.GetLastIntroAnchor());
            const LONGLONG outro = MixTimeOf(previous, previous.GetLastOutroAnchor());
            EXPECT_LE(std::llabs(intro - outro), kOneSample);
            EXPECT_EQ(a, previousRangeEnd);
        }
        EXPECT_LT(a, b);
        previousRangeEnd = b;
    }
    LONGLONG lastEnd = 0;
    ASSERT_EQ(tracks.At(2)->GetMixEnd(&lastEnd), S_OK);
    EXPECT_EQ(previousRangeEnd, lastEnd);

    ASSERT_EQ(m_mix->SetStripCount(2), S_OK);
    ExpectStripTable(m_mix->GetTracks(), 2, {0, 1, 0});
    ASSERT_EQ(m_mix->SetStripCount(3), S_OK);
    ExpectStripTable(m_mix->GetTracks(), 3, {0, 1, 2});
}

} // namespace
