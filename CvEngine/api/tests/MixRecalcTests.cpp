// The recalculation at the end of every edit: the chain of primary tracks on the master beat
// map, the strip layout, the modified flag and the codes it posts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "CCvEngineMain.h"
#include "CMarker.h"
#include "CEfxInfo.h"
#include "CEfxInfoCntr.h"
#include "CEfxManager.h"
#include "CMixManager.h"
#include "CPlayItem.h"
#include "CPlayManager.h"
#include "GlobalEffectSync.h"
#include "MixPlacement.h"
#include "CSegment.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackObjContainer.h"
#include "CUnknownStandAlone.h"
#include "EngineTestSupport.h"
#include "ICatItemInfo.h"
#include "MixTestTracks.h"
#include "UiQueueTestSupport.h"

namespace {

using namespace enginetest;

LONGLONG MixTimeOf(const CTrackInfo& track, LONGLONG source)
{
    CTrackLayer* layer = nullptr;
    EXPECT_TRUE(track.GetFirstLayer(&layer));
    LONGLONG mix = 0;
    EXPECT_EQ(layer->GetBeatMap().SourceToMixTime(source, &mix), S_OK);
    return mix;
}

const std::vector<LONG> kCodes = {UIUPDATE_MIX_CHANGED, UIUPDATE_MODIFIED, UIUPDATE_CURRENT_TRACK};

class MixRecalcTest : public MixEngineTest {
protected:
    MixRecalcTest() : MixEngineTest("recalc") {}
    // Appends tracks at 120, 124, 128 BPM (the list holds its own references).
    void AddThreeTracks(LONGLONG seconds = 60)
    {
        for (float bpm : {120.0f, 124.0f, 128.0f}) {
            CTrackInfo* track = MakeTrack(bpm, seconds, 8 * kSecond, (seconds - 10) * kSecond);
            ASSERT_TRUE(m_mix->GetTracks().Append(track));
            track->Release();
        }
    }
};

TEST_F(MixRecalcTest, EachIntroAnchorMeetsThePreviousOutroAnchorAtTheTracksOwnTempo)
{
    AddThreeTracks();
    m_mix->RecalculateMix(TRUE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    CTrackInfoContainer& tracks = m_mix->GetTracks();
    ASSERT_EQ(tracks.GetCount(), 3u);
    const CBeatTimeMap& master = *m_mix->GetMasterBeatMap();
    LONGLONG previousRangeEnd = 0;
    for (unsigned i = 0; i < 3; ++i) {
        CTrackInfo& track = *tracks.At(i);
        EXPECT_NE(track.GetTrackId(), -1);
        // From the track's intro anchor on, the master tempo is the track's own (at the anchor
        // itself the previous track's tempo ends).
        double bpm = 0.0;
        const CMusicTime justAfter(1e-4);
        ASSERT_EQ(master.GetTempoAt(track.MusicTimeAt(2) + track.MusicTimeAt(0) + justAfter, &bpm), S_OK);
        EXPECT_NEAR(bpm, track.GetTempo(), 0.01) << i;
        LONGLONG a = 0, b = 0;
        ASSERT_EQ(track.GetPlayRange(&a, &b, nullptr), S_OK) << i;
        if (i > 0) {
            const CTrackInfo& previous = *tracks.At(i - 1);
            const LONGLONG intro = MixTimeOf(track, track.GetLastIntroAnchor());
            const LONGLONG outro = MixTimeOf(previous, previous.GetLastOutroAnchor());
            EXPECT_LE(std::llabs(intro - outro), kOneSample) << i;
            // Play ranges follow one another without a gap or an overlap.
            EXPECT_EQ(a, previousRangeEnd) << i;
        }
        EXPECT_LT(a, b);
        previousRangeEnd = b;
        LONGLONG spanStart = 0, spanEnd = 0;
        LONG id = 0, catalogId = 0;
        ASSERT_EQ(m_mix->GetTrackSpan(LONG(i), &spanStart, &spanEnd, &id, &catalogId), S_OK);
        EXPECT_EQ(spanStart, MixTimeOf(track, track.GetCurrentObjects()->GetEarliestStart()));
        EXPECT_EQ(id, track.GetTrackId());
    }
    LONGLONG lastEnd = 0, ignored = 0;
    LONG id = 0, catalogId = 0;
    ASSERT_EQ(tracks.At(2)->GetMixEnd(&lastEnd), S_OK);
    EXPECT_EQ(m_mix->GetTrackSpan(3, &ignored, &ignored, &id, &catalogId), E_FAIL);
    EXPECT_EQ(previousRangeEnd, lastEnd);
}

struct StripCase {
    LONG strips;
    std::vector<LONG> stripIndex;
};

class MixRecalcStripTest : public MixRecalcTest, public ::testing::WithParamInterface<StripCase> {};

TEST_P(MixRecalcStripTest, TracksShareStripsBetweenMidpoints)
{
    AddThreeTracks();
    ASSERT_EQ(m_mix->SetStripCount(GetParam().strips), S_OK);
    CTrackInfoContainer& tracks = m_mix->GetTracks();
    const unsigned n = unsigned(GetParam().strips);
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        CTrackInfo& track = *tracks.At(i);
        LONG strip = -1;
        ASSERT_EQ(track.GetStripIndex(&strip), S_OK);
        EXPECT_EQ(strip, GetParam().stripIndex[i]) << i;
        LONGLONG lower = 0, upper = 0;
        track.GetStripSpan(&lower, &upper);
        if (i >= n) {
            LONGLONG ignored = 0, previousUpper = 0;
            tracks.At(i - n)->GetStripSpan(&ignored, &previousUpper);
            EXPECT_EQ(lower, previousUpper + 1) << i;
        } else {
            EXPECT_EQ(lower, 0) << i;
        }
        if (i + n < tracks.GetCount()) {
            LONGLONG end = 0, nextStart = 0;
            ASSERT_EQ(track.GetMixEnd(&end), S_OK);
            ASSERT_EQ(tracks.At(i + n)->GetMixStart(&nextStart), S_OK);
            EXPECT_EQ(upper, (end + nextStart) / 2) << i;
        } else {
            EXPECT_EQ(upper, std::numeric_limits<LONGLONG>::max()) << i;
        }
        LONG primary = 0, overlay = -1;
        ASSERT_EQ(track.GetPlayOrderNumbers(&primary, &overlay), S_OK);
        EXPECT_EQ(primary, LONG(i + 1));
        EXPECT_EQ(overlay, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, MixRecalcStripTest,
                         ::testing::Values(StripCase{2, {0, 1, 0}}, StripCase{3, {0, 1, 2}}));

// What each operation leaves in the modified flag, from a clean and from a modified mix:
// only a recalculation that records an undo step sets it, only loading or clearing clears it.
struct FlagCase {
    const char* name;
    void (*run)(CMixManager*);
    int afterClean; // -1: unchanged
    int afterModified;
};

const FlagCase kFlagCases[] = {
    {"Refresh", [](CMixManager* m) { (void)m->Refresh(); }, -1, -1},
    {"SetStripCount", [](CMixManager* m) { (void)m->SetStripCount(3); }, -1, -1},
    {"Recalculate", [](CMixManager* m) { (void)m->Recalculate(); }, 1, 1},
    {"ReplaceMix", [](CMixManager* m) { m->RecalculateMix(TRUE, FALSE, 0, nullptr); }, 0, 0},
};

TEST_F(MixRecalcTest, TheModifiedFlagAfterEachOperation)
{
    AddThreeTracks();
    for (const FlagCase& c : kFlagCases) {
        for (BOOL before : {FALSE, TRUE}) {
            m_mix->SetModified(before);
            m_front->Clear();
            c.run(m_mix);
            const int expected = before ? c.afterModified : c.afterClean;
            const BOOL want = expected == -1 ? before : BOOL(expected);
            EXPECT_EQ(m_mix->IsModified(), want) << c.name << " from " << before;
            // Every recalculation posts 200, then 201 with the stored flag.
            EXPECT_EQ(m_front->Take(kCodes),
                      (std::vector<UIUPDATE_MSG>{{UIUPDATE_MIX_CHANGED, 0}, {UIUPDATE_MODIFIED, ULONG(want)}}))
                << c.name << " from " << before;
        }
    }
}

TEST_F(MixRecalcTest, DroppingTheCurrentTrackPostsNoTrackBeforeTheMixChange)
{
    AddThreeTracks();
    m_mix->RecalculateMix(FALSE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    const LONG id = m_mix->GetTracks().At(1)->GetTrackId();
    ASSERT_EQ(m_mix->SetCurrentTrack(id, FALSE, FALSE), S_OK);
    m_front->Clear();
    m_mix->GetTracks().RemoveById(id);
    m_mix->RecalculateMix(TRUE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    EXPECT_EQ(m_front->Take(kCodes), (std::vector<UIUPDATE_MSG>{{UIUPDATE_CURRENT_TRACK, ULONG(-1)},
                                                                 {UIUPDATE_MIX_CHANGED, 0},
                                                                 {UIUPDATE_MODIFIED, 1}}));
    LONG current = 0;
    ASSERT_EQ(m_mix->GetCurrentTrack(&current), S_OK);
    EXPECT_EQ(current, -1);
}

} // namespace

namespace {

// Undo through the mix manager: each edit's recalculation records a snapshot; undo and redo
// replace the mix and keep the modified flag; with nothing to undo the mix stays.
TEST_F(MixRecalcTest, UndoAndRedoReplaceTheMix)
{
    EXPECT_EQ(m_mix->CanUndo(), S_FALSE);
    AddThreeTracks();
    ASSERT_EQ(m_mix->Recalculate(), S_OK);
    EXPECT_EQ(m_mix->CanUndo(), S_FALSE);
    EXPECT_EQ(m_mix->Undo(), S_FALSE);
    EXPECT_EQ(m_mix->GetTracks().GetCount(), 3u);
    m_mix->GetTracks().RemoveById(m_mix->GetTracks().At(0)->GetTrackId());
    ASSERT_EQ(m_mix->Recalculate(), S_OK);
    EXPECT_EQ(m_mix->CanUndo(), S_OK);
    m_front->Clear();
    ASSERT_EQ(m_mix->Undo(), S_OK);
    EXPECT_EQ(m_mix->GetTracks().GetCount(), 3u);
    EXPECT_TRUE(m_mix->IsModified());
    EXPECT_EQ(m_front->Take(kCodes), (std::vector<UIUPDATE_MSG>{{UIUPDATE_MIX_CHANGED, 0}, {UIUPDATE_MODIFIED, 1}}));
    EXPECT_EQ(m_mix->CanRedo(), S_OK);
    ASSERT_EQ(m_mix->Redo(), S_OK);
    EXPECT_EQ(m_mix->GetTracks().GetCount(), 2u);
    EXPECT_EQ(m_mix->Redo(), S_FALSE);
}

} // namespace

namespace {

// An overlay stays where it was on the primary track it plays over when a track is inserted
// before that track: its mix start, read as music time on that track, is kept within 1 us.
TEST_F(MixRecalcTest, AnOverlayKeepsItsPlaceOnItsTrackWhenATrackIsInsertedBefore)
{
    AddThreeTracks();
    m_mix->RecalculateMix(FALSE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    CTrackInfoContainer& tracks = m_mix->GetTracks();
    CTrackInfo* anchor = tracks.At(1);
    const LONG anchorId = anchor->GetTrackId();
    // The overlay starts 20 s into the middle track.
    const LONGLONG at = MixTimeOf(*anchor, 28 * kSecond);
    CMusicTime position;
    ASSERT_EQ(m_mix->GetMasterBeatMap()->MixTimeToMusicTime(at, &position), S_OK);
    CTrackInfo* overlay = MakeTrack(126.0f, 12, kSecond, 11 * kSecond);
    overlay->SetStyleFlagsWord(TRACKSTYLE_OVERLAY_WORD);
    CTrackObjContainer* objects = overlay->GetCurrentObjects();
    for (LONG k = 0; k < objects->GetCount(); ++k) {
        CSegment* segment = nullptr;
        if (objects->GetAt(k)->GetSegment(&segment)) {
            segment->SetKind(SEGMENT_KIND_OVERLAY);
            segment->GetExtension()->musicTimes[2] = position;
        }
    }
    ASSERT_TRUE(tracks.Append(overlay));
    overlay->Release();
    m_mix->RecalculateMix(FALSE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    LONGLONG before = 0;
    ASSERT_EQ(tracks.At(3)->GetMixStart(&before), S_OK);
    EXPECT_LE(std::llabs(before - at), 1);
    CTrackLayer* anchorLayer = nullptr;
    ASSERT_TRUE(anchor->GetFirstLayer(&anchorLayer));
    CMusicTime onAnchor;
    ASSERT_EQ(anchorLayer->GetBeatMap().MixTimeToMusicTime(before, &onAnchor), S_OK);

    // A slower track enters at the front: everything after it moves.
    CTrackInfoContainer incoming;
    CTrackInfo* first = MakeTrack(90.0f, 45, 8 * kSecond, 35 * kSecond);
    ASSERT_TRUE(incoming.Append(first));
    first->Release();
    ASSERT_EQ(m_mix->InsertTracksAt(incoming, 0), S_OK);
    ASSERT_EQ(tracks.GetCount(), 5u);
    CTrackInfo* moved = nullptr;
    ASSERT_TRUE(tracks.FindById(anchorId, &moved));
    ASSERT_TRUE(moved->GetFirstLayer(&anchorLayer));
    LONGLONG expected = 0;
    ASSERT_EQ(anchorLayer->GetBeatMap().MusicTimeToMixTime(onAnchor, &expected), S_OK);
    EXPECT_GT(std::llabs(expected - before), kSecond);
    LONGLONG after = 0;
    ASSERT_EQ(tracks.At(4)->GetMixStart(&after), S_OK);
    EXPECT_LE(std::llabs(after - expected), 1);
}

} // namespace

namespace {

// A mix read from an older file stored each overlay's place as a mix time: the overlay's master
// music time is taken from it on the current master map.
TEST_F(MixRecalcTest, OldOverlayMixTimesBecomeMasterMusicTimes)
{
    AddThreeTracks();
    m_mix->RecalculateMix(FALSE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    CTrackInfo* overlay = MakeTrack(126.0f, 12, kSecond, 11 * kSecond);
    overlay->SetPrimary(FALSE);
    const LONGLONG stored = 75 * kSecond;
    CTrackObjContainer* objects = overlay->GetCurrentObjects();
    int segments = 0;
    for (LONG k = 0; k < objects->GetCount(); ++k) {
        CSegment* segment = nullptr;
        if (objects->GetAt(k)->GetSegment(&segment) && segment->GetExtension() != nullptr) {
            segment->GetExtension()->timeA = stored;
            ++segments;
        }
    }
    ASSERT_GT(segments, 0);
    ASSERT_TRUE(m_mix->GetTracks().Append(overlay));
    overlay->Release();
    ResetOverlayMusicTimes(*m_mix->GetMasterBeatMap(), m_mix->GetTracks());
    CMusicTime expected;
    ASSERT_EQ(m_mix->GetMasterBeatMap()->MixTimeToMusicTime(stored, &expected), S_OK);
    EXPECT_GT(expected.GetMeasures(), 1.0);
    for (LONG k = 0; k < objects->GetCount(); ++k) {
        CSegment* segment = nullptr;
        if (objects->GetAt(k)->GetSegment(&segment) && segment->GetExtension() != nullptr)
            EXPECT_NEAR(segment->GetExtension()->musicTimes[2].GetMeasures(), expected.GetMeasures(), 1e-9);
    }
    m_mix->RecalculateMix(FALSE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    LONGLONG start = 0;
    ASSERT_EQ(m_mix->GetTracks().At(3)->GetMixStart(&start), S_OK);
    EXPECT_LE(std::llabs(start - stored), 1);
}

// An effect whose plug-in the host does not offer, in the global chain or on a track, is
// reported; a mix without effects, or with offered ones only, is not.
TEST_F(MixRecalcTest, EffectsTheHostDoesNotOfferAreReported)
{
    AddThreeTracks();
    CEfxManager& effects = *m_mix->GetEffectManager();
    GUID offered{};
    const bool hasPlugin = effects.GetPluginId(&offered, 0) == S_OK;
    const GUID missing = {0x1234abcd, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    const auto chainOf = [](const GUID& id) {
        auto chain = std::make_unique<CEfxInfoCntr>();
        auto* info = new CEfxInfo();
        info->SetPluginId(id);
        EXPECT_TRUE(chain->Add(info));
        return chain;
    };
    CEfxInfoCntr none;
    EXPECT_TRUE(SyncGlobalEffects(effects, none, m_mix->GetTracks()));
    EXPECT_FALSE(SyncGlobalEffects(effects, *chainOf(missing), m_mix->GetTracks()));
    if (hasPlugin)
        EXPECT_TRUE(SyncGlobalEffects(effects, *chainOf(offered), m_mix->GetTracks()));
    (void)m_mix->GetTracks().At(1)->GetEffects()->SetEffectList(*chainOf(missing));
    EXPECT_FALSE(SyncGlobalEffects(effects, none, m_mix->GetTracks()));
}

// A rebuild prepares only the items sounding at the play position; the rest on demand.
TEST_F(MixRecalcTest, EveryPlayItemCanBePreparedAtOnce)
{
    AddThreeTracks();
    m_mix->RecalculateMix(FALSE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    CSmartPtr<CPlayManager> main;
    ASSERT_TRUE(m_mix->GetMainPlayManager(&main));
    const auto built = [&] {
        CVectorArray<CSmartPtr<CPlayItem>> items;
        main->GetPlayItems(items);
        int n = 0;
        for (LONG i = 0; i < items.GetCount(); ++i)
            n += items[i]->IsDescriptionBuilt() ? 1 : 0;
        return std::make_pair(n, int(items.GetCount()));
    };
    const auto before = built();
    ASSERT_EQ(before.second, 3);
    EXPECT_LT(before.first, 3);
    m_mix->PrepareAllPlayItems(main.Get());
    EXPECT_EQ(built(), std::make_pair(3, 3));
}

// Each tick prepares the unprepared items whose range meets the play manager's window, and only
// those: the last track (on strip 0, from the midpoint after the first) waits until the window
// reaches it.
TEST_F(MixRecalcTest, TheTickPreparesTheItemsInTheWindow)
{
    AddThreeTracks();
    m_mix->RecalculateMix(FALSE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    CSmartPtr<CPlayManager> main;
    ASSERT_TRUE(m_mix->GetMainPlayManager(&main));
    const auto builtFlags = [&] {
        CVectorArray<CSmartPtr<CPlayItem>> items;
        main->GetPlayItems(items);
        std::vector<LONG> out;
        for (LONG i = 0; i < items.GetCount(); ++i)
            out.push_back(items[i]->IsDescriptionBuilt());
        return out;
    };
    m_mix->UpdatePlayManagers();
    EXPECT_EQ(builtFlags(), (std::vector<LONG>{1, 1, 0}));
    LONGLONG lastStart = 0;
    ASSERT_EQ(m_mix->GetTracks().At(2)->GetMixStart(&lastStart), S_OK);
    ASSERT_EQ(main->SetPerformancePosition(lastStart + 30 * kSecond), S_OK);
    m_mix->UpdatePlayManagers();
    EXPECT_EQ(builtFlags(), (std::vector<LONG>{1, 1, 1}));
}

// Each primary track takes the volume transition of the one before it at the transition pass.
TEST_F(MixRecalcTest, EachTrackInheritsTheVolumeTransitionBeforeIt)
{
    AddThreeTracks();
    CTrackInfoContainer& tracks = m_mix->GetTracks();
    ASSERT_EQ(tracks.At(0)->SetVolumeTransitions(1, 0.5f, 7, 0.25f), S_OK);
    m_mix->UpdateTransitions();
    int id1 = 0;
    int id2 = 0;
    float value1 = 0.0f;
    float value2 = 0.0f;
    ASSERT_EQ(tracks.At(1)->GetVolumeTransitions(&id1, &value1, &id2, &value2), S_OK);
    EXPECT_EQ(id1, 7);
    EXPECT_FLOAT_EQ(value1, 0.25f);
}

} // namespace

namespace {

struct SegmentMoveCase {
    const char* name;
    bool ownRate;          // sync style bit 0
    double shifts[4];      // music times 4 to 7, measures
    double startMeasures;  // expected source start move, in measures of the master tempo
    double positionMeasures;
    double ratioExtra;     // expected rate = length / (length + ratioExtra measures)
};

// The timeline's pending moves of an overlay segment are committed against where it plays: a
// move shifts its position only; a left crop moves its start into the audio (the file offset
// follows); a lengthened end changes the rate of a track that plays at its own rate, and of no
// other.
TEST_F(MixRecalcTest, PendingSegmentMovesAreCommitted)
{
    const double measureUs = 4.0 * 60.0 / 124.0 * double(kSecond); // the middle track's tempo
    const std::vector<SegmentMoveCase> cases = {
        {"move", true, {0.5, 0.5, 0.0, 0.0}, 0.0, 0.5, 0.0},
        {"left crop", true, {0.5, 0.0, 0.5, 0.0}, 0.5, 0.5, 0.0},
        {"lengthened end at its own rate", true, {0.0, 0.5, 0.0, 0.0}, 0.0, 0.0, 0.5},
        {"lengthened end following the master", false, {0.0, 0.5, 0.0, 0.0}, 0.0, 0.0, 0.0},
    };
    for (const SegmentMoveCase& c : cases) {
        while (m_mix->GetTracks().GetCount() > 0)
            m_mix->GetTracks().RemoveAt(0);
        AddThreeTracks();
        m_mix->RecalculateMix(FALSE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
        const LONGLONG at = MixTimeOf(*m_mix->GetTracks().At(1), 28 * kSecond);
        CMusicTime position;
        ASSERT_EQ(m_mix->GetMasterBeatMap()->MixTimeToMusicTime(at, &position), S_OK);
        CTrackInfo* overlay = MakeTrack(126.0f, 12, kSecond, 11 * kSecond);
        overlay->SetPrimary(FALSE);
        overlay->SetSyncMode(c.ownRate ? TRACKSTYLE_SPLIT_LAYERS : TRACKSTYLE_BEAT_SYNC);
        CSegment* segment = nullptr;
        CTrackObjContainer* objects = overlay->GetCurrentObjects();
        for (LONG k = 0; k < objects->GetCount(); ++k) {
            if (objects->GetAt(k)->GetSegment(&segment) && segment->GetExtension() != nullptr)
                break;
            segment = nullptr;
        }
        ASSERT_NE(segment, nullptr) << c.name;
        segment->GetExtension()->musicTimes[2] = position;
        segment->SetFileOffset(0);
        ASSERT_TRUE(m_mix->GetTracks().Append(overlay));
        overlay->Release();
        m_mix->RecalculateMix(FALSE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
        const LONGLONG start = segment->GetStartTime();
        const LONGLONG end = segment->GetEndTime();
        for (int i = 0; i < 4; ++i)
            segment->GetExtension()->musicTimes[3 + i] = CMusicTime(c.shifts[i]);

        UpdateMasterBeatMapForTrack(*m_mix->GetMasterBeatMap(), *overlay);
        const SEGMENT_EXTENSION& ext = *segment->GetExtension();
        // A few microseconds of rounding through the maps.
        EXPECT_NEAR(double(segment->GetStartTime() - start), c.startMeasures * measureUs, 5.0) << c.name;
        EXPECT_EQ(segment->GetFileOffset(), segment->GetStartTime() - start) << c.name;
        EXPECT_EQ(segment->GetEndTime(), end) << c.name;
        EXPECT_NEAR(ext.musicTimes[2].GetMeasures(), position.GetMeasures() + c.positionMeasures, 1e-9) << c.name;
        for (int i = 3; i < 7; ++i)
            EXPECT_EQ(ext.musicTimes[i].GetMeasures(), 0.0) << c.name;
        const double length = double(end - segment->GetStartTime());
        EXPECT_NEAR(ext.ratio, length / (length + c.ratioExtra * measureUs), 1e-5) << c.name;
    }
}

} // namespace

namespace {

// Mix start of every layer of the track (its earliest segment), in time order.
std::vector<LONGLONG> LayerMixStarts(const CTrackInfo& track)
{
    std::vector<LONGLONG> out;
    for (unsigned l = 0; l < track.GetLayers().GetCount(); ++l) {
        CTrackLayer* layer = nullptr;
        if (!track.GetLayerAt(int(l), &layer) || layer->GetObjects().GetCount() == 0)
            continue;
        LONGLONG mix = 0;
        EXPECT_EQ(layer->GetBeatMap().SourceToMixTime(layer->GetObjects().GetEarliestStart(), &mix), S_OK);
        out.push_back(mix);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A preview list: a 120 BPM track at its own rate with half its span at 5 s, and two click
// tracks that take its measure starts and its other beats, off the timeline's strips.
TEST(MixPlacement, APreviewPlaysTheFractionAtThePositionWithClicks)
{
    CTrackInfoContainer tracks;
    CTrackInfo* music = MakeTrack(120.0f, 20, kSecond, 19 * kSecond);
    ASSERT_EQ(music->ApplyTempo(120.0f), S_OK);
    music->SetSyncMode(TRACKSTYLE_SPLIT_LAYERS);
    ASSERT_TRUE(tracks.Append(music));
    for (int i = 0; i < 2; ++i) {
        CTrackInfo* click = MakeTrack(120.0f, 1, 1, 2);
        ASSERT_TRUE(tracks.Append(click));
        click->Release();
    }
    CBeatTimeMap map;
    PlaceTracksAtTempo(tracks, map, 5 * kSecond, 0.5f);

    CTrackLayer* layer = nullptr;
    ASSERT_TRUE(music->GetFirstLayer(&layer));
    LONGLONG mix = 0;
    ASSERT_EQ(layer->GetBeatMap().SourceToMixTime(10 * kSecond, &mix), S_OK);
    EXPECT_NEAR(double(mix), double(5 * kSecond), 2.0);
    ASSERT_EQ(layer->GetBeatMap().SourceToMixTime(12 * kSecond, &mix), S_OK);
    EXPECT_NEAR(double(mix), double(7 * kSecond), 2.0);

    const std::vector<LONGLONG> measures = LayerMixStarts(*tracks.At(1));
    const std::vector<LONGLONG> beats = LayerMixStarts(*tracks.At(2));
    // 20 s at 120 BPM: 10 or 11 measure starts, three other beats per measure.
    ASSERT_GE(measures.size(), 10u);
    EXPECT_GE(beats.size(), 3 * (measures.size() - 1));
    for (size_t i = 1; i < measures.size(); ++i)
        EXPECT_NEAR(double(measures[i] - measures[i - 1]), double(2 * kSecond), 2.0);
    std::vector<LONGLONG> all = measures;
    all.insert(all.end(), beats.begin(), beats.end());
    std::sort(all.begin(), all.end());
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_NEAR(double(all[i] - all[i - 1]), double(kSecond / 2), 2.0);
    for (unsigned i = 1; i < 3; ++i) {
        LONG strip = -1;
        ASSERT_EQ(tracks.At(i)->GetStripIndex(&strip), S_OK);
        EXPECT_EQ(strip, kClickStripIndex);
        EXPECT_FALSE(tracks.At(i)->IsPrimary());
    }
    music->Release();
}

} // namespace

namespace {

// A track that just became an overlay takes each segment's position from where it plays: the
// second of two segments on one layer records its own music time, not the first one's. Without
// the mark the stored positions stay.
TEST_F(MixRecalcTest, ANewOverlayRecordsWhereEachSegmentPlays)
{
    for (bool marked : {true, false}) {
        while (m_mix->GetTracks().GetCount() > 0)
            m_mix->GetTracks().RemoveAt(0);
        AddThreeTracks();
        m_mix->RecalculateMix(FALSE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
        const LONGLONG at = MixTimeOf(*m_mix->GetTracks().At(1), 20 * kSecond);
        CMusicTime position;
        ASSERT_EQ(m_mix->GetMasterBeatMap()->MixTimeToMusicTime(at, &position), S_OK);
        CTrackInfo* overlay = MakeTrack(124.0f, 20, kSecond, 19 * kSecond);
        ASSERT_EQ(overlay->AddRange(14 * kSecond), S_OK);
        overlay->SetPrimary(FALSE);
        overlay->SetSyncMode(TRACKSTYLE_BEAT_SYNC);
        std::vector<CSegment*> segments;
        CTrackObjContainer* objects = overlay->GetCurrentObjects();
        for (LONG k = 0; k < objects->GetCount(); ++k) {
            CSegment* segment = nullptr;
            if (objects->GetAt(k)->GetSegment(&segment) && segment->GetExtension() != nullptr) {
                segment->GetExtension()->musicTimes[2] = position;
                segments.push_back(segment);
            }
        }
        ASSERT_EQ(segments.size(), 2u);
        std::sort(segments.begin(), segments.end(),
                  [](const CSegment* a, const CSegment* b) { return a->GetStartTime() < b->GetStartTime(); });
        ASSERT_EQ(overlay->GetPendingRetime(), 1);
        if (!marked)
            overlay->SetPendingRetime(0);
        ASSERT_TRUE(m_mix->GetTracks().Append(overlay));
        overlay->Release();
        m_mix->RecalculateMix(FALSE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);

        EXPECT_EQ(overlay->GetPendingRetime(), 0);
        EXPECT_NEAR(segments[0]->GetExtension()->musicTimes[2].GetMeasures(), position.GetMeasures(), 1e-6);
        CTrackLayer* layer = nullptr;
        ASSERT_TRUE(overlay->GetFirstLayer(&layer));
        LONGLONG secondMix = 0;
        CMusicTime secondMusic;
        ASSERT_EQ(layer->GetBeatMap().SourceToMixTime(segments[1]->GetStartTime(), &secondMix), S_OK);
        ASSERT_EQ(m_mix->GetMasterBeatMap()->MixTimeToMusicTime(secondMix, &secondMusic), S_OK);
        ASSERT_GT(secondMusic.GetMeasures(), position.GetMeasures() + 1.0);
        EXPECT_NEAR(segments[1]->GetExtension()->musicTimes[2].GetMeasures(),
                    marked ? secondMusic.GetMeasures() : position.GetMeasures(), 1e-6)
            << (marked ? "marked" : "not marked");
    }
}

} // namespace
