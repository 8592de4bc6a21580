// The mix's track list operations: moves, copy and paste, sorting, shuffling, dropped tracks,
// deletion and an overlay's sync mode across an edit.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>

#include "CCvEngineMain.h"
#include "CMixManager.h"
#include "CTrackInfo.h"
#include "EngineTestSupport.h"
#include "MixTestTracks.h"
#include "MixTrackOrder.h"
#include "UiQueueTestSupport.h"
#include "VectorItemIdList.h"

namespace {

using namespace enginetest;

class MixTrackListTest : public MixEngineTest {
protected:
    MixTrackListTest() : MixEngineTest("tracklist") {}
    // Tracks with the tempos given (their ids become 2, 3, ... in this order).
    void AddTracks(const std::vector<float>& tempos)
    {
        m_ids = InsertStandInTracks(tempos, 30, 4 * kSecond, 20 * kSecond);
    }
    // The mix as indexes into the ids it had after AddTracks (-1: a new track).
    std::vector<int> Order()
    {
        std::vector<int> out;
        for (unsigned i = 0; i < m_mix->GetTracks().GetCount(); ++i) {
            const LONG id = m_mix->GetTracks().At(i)->GetTrackId();
            const auto it = std::find(m_ids.begin(), m_ids.end(), id);
            out.push_back(it == m_ids.end() ? -1 : int(it - m_ids.begin()));
        }
        return out;
    }
    VectorItemIdList IdsAt(std::initializer_list<int> indexes)
    {
        VectorItemIdList list;
        for (int i : indexes)
            (void)list.Add(m_ids[size_t(i)]);
        return list;
    }
    std::vector<LONG> m_ids;
};

TEST_F(MixTrackListTest, MovesCopiesAndSorts)
{
    AddTracks({120, 121, 122});
    ASSERT_EQ(m_ids.size(), 3u);
    VectorItemIdList b = IdsAt({1});
    ASSERT_EQ(m_mix->MoveTracks(&b, 0), S_OK);
    EXPECT_EQ(Order(), (std::vector<int>{1, 0, 2}));
    ASSERT_EQ(m_mix->MoveTracks(&b, 3), S_OK);
    EXPECT_EQ(Order(), (std::vector<int>{0, 2, 1}));
    ASSERT_EQ(m_mix->MoveTracks(&b, 1), S_OK);
    EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2}));

    // Copy and paste enters a new track with an id of its own.
    ASSERT_EQ(m_mix->CopyTracks(&b), S_OK);
    ASSERT_EQ(m_mix->CanPasteTracks(), S_OK);
    ASSERT_EQ(m_mix->PasteTracks(3), S_OK);
    EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2, -1}));
    EXPECT_EQ(m_mix->GetTracks().At(3)->GetTempo(), 121.0f);
    // Unknown ids are ignored.
    VectorItemIdList unknown;
    (void)unknown.Add(9999);
    EXPECT_EQ(m_mix->CopyTracks(&unknown), S_FALSE);
}

TEST_F(MixTrackListTest, SortingASelectionPutsItWhereTheFirstNamedTrackStood)
{
    // Tempos chosen so that 5, 2, 7 sort to 7, 2, 5.
    AddTracks({100, 101, 130, 103, 104, 140, 106, 120, 108, 109});
    VectorItemIdList chosen = IdsAt({5, 2, 7});
    ASSERT_EQ(m_mix->SortTracksByTempo(&chosen, TRUE), S_OK);
    EXPECT_EQ(Order(), (std::vector<int>{0, 1, 3, 4, 7, 2, 5, 6, 8, 9}));
    // The whole list, descending.
    ASSERT_EQ(m_mix->SortTracksByTempo(nullptr, FALSE), S_OK);
    EXPECT_EQ(Order(), (std::vector<int>{5, 2, 7, 9, 8, 6, 4, 3, 1, 0}));
}

TEST_F(MixTrackListTest, TempoSortAndDroppedTracks)
{
    AddTracks({128, 120, 124});
    ASSERT_EQ(m_mix->SortTracksByTempo(nullptr, TRUE), S_OK);
    EXPECT_EQ(Order(), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(m_mix->CanSortTracks(nullptr), S_OK);
    VectorItemIdList one = IdsAt({0});
    EXPECT_EQ(m_mix->CanSortTracks(&one), S_FALSE);
    EXPECT_EQ(m_mix->CanShuffleTracks(&one), S_FALSE);

    // A track marked not to be inserted stays out; the others go in.
    CTrackInfoContainer incoming;
    for (DWORD style : {TRACKSTYLE_PRIMARY_WORD, TRACKSTYLE_PRIMARY_WORD | TRACKSTYLE_ANALYSIS_APPLIED}) {
        auto* track = new CTrackInfo();
        track->SetStyleFlagsWord(style);
        track->SetFilePath(Wide(SilentWave(60)));
        ASSERT_TRUE(incoming.Append(track));
        track->Release();
    }
    ASSERT_EQ(m_mix->InsertTracksAt(incoming, 0), S_OK);
    EXPECT_EQ(m_mix->GetTracks().GetCount(), 4u);
    EXPECT_FALSE(m_mix->GetTracks().At(0)->HasStyleBit18());

    VectorItemIdList gone = IdsAt({1, 2});
    ASSERT_EQ(m_mix->DeleteTracks(&gone), S_OK);
    EXPECT_EQ(Order(), (std::vector<int>{-1, 0}));
    VectorItemIdList none;
    EXPECT_EQ(m_mix->DeleteTracks(&none), S_FALSE);
}

// An overlay that is beat-synced stays synced through an edit; one without a sync mode gets
// its own-rate mode.
TEST_F(MixTrackListTest, PreparingAnOverlayKeepsItsSyncMode)
{
    for (DWORD sync : {DWORD(0), TRACKSTYLE_SPLIT_LAYERS, TRACKSTYLE_BEAT_SYNC}) {
        CTrackInfo track;
        track.SetStyleFlagsWord(TRACKSTYLE_OVERLAY | sync);
        m_mix->PrepareTrack(&track);
        const DWORD expected = sync == 0 ? TRACKSTYLE_SPLIT_LAYERS : sync;
        EXPECT_EQ(track.GetStyleFlagsWord() & (TRACKSTYLE_SPLIT_LAYERS | TRACKSTYLE_BEAT_SYNC), expected) << sync;
    }
}

// Every order of four tracks comes up equally often: chi-square over the 24 orders with 23
// degrees of freedom stays below 49.7 (the 0.1 % point).
TEST(MixTrackOrder, AShuffleGivesEveryOrderEquallyOften)
{
    constexpr int kRuns = 24000;
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        std::map<std::vector<int>, int> counts;
        for (int run = 0; run < kRuns; ++run) {
            std::vector<int> order{0, 1, 2, 3};
            ShuffleTrackList(order, random);
            ++counts[order];
        }
        ASSERT_EQ(counts.size(), 24u) << seed;
        const double expected = kRuns / 24.0;
        double chi = 0.0;
        for (const auto& [order, n] : counts)
            chi += (n - expected) * (n - expected) / expected;
        EXPECT_LT(chi, 49.7) << seed;
    }
}

TEST_F(MixTrackListTest, TwoSeedsShuffleDifferently)
{
    AddTracks({100, 101, 102, 103, 104, 105, 106, 107});
    m_mix->SeedShuffle(11);
    ASSERT_EQ(m_mix->ShuffleTracks(nullptr), S_OK);
    const std::vector<int> first = Order();
    m_mix->SeedShuffle(11);
    ASSERT_EQ(m_mix->SortTracksByTempo(nullptr, TRUE), S_OK);
    ASSERT_EQ(m_mix->ShuffleTracks(nullptr), S_OK);
    EXPECT_EQ(Order(), first);
    ASSERT_EQ(m_mix->SortTracksByTempo(nullptr, TRUE), S_OK);
    m_mix->SeedShuffle(12);
    ASSERT_EQ(m_mix->ShuffleTracks(nullptr), S_OK);
    EXPECT_NE(Order(), first);
    std::vector<int> sorted = Order();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

} // namespace
