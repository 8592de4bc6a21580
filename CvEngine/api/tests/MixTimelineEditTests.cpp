// Edits of one track on the timeline: loops set at a play position and grown on the tick, loop
// markers, intro and outro anchors moved by snap steps, and reversed segments.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <thread>

#include "CAlsaPcm.h"
#include "CCatalog.h"
#include "CItemIdList.h"
#include "CMarker.h"
#include "CMixManager.h"
#include "CPlayManager.h"
#include "CTrackInfo.h"
#include "IPlayer.h"
#include "MixEditTestSupport.h"
#include "MixPlacement.h"
#include "TestTools.h"
#include "Utf.h"
#include "VectorItemIdList.h"

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

class MixTimelineEditTest : public MixEditFixture {
protected:
    MixTimelineEditTest() : MixEditFixture("timeline") {}

    // The whole measure at or after the track's mix start, in the music time of its layer: the
    // origin the loop cases count from.
    double FirstMeasure(CTrackInfo* track)
    {
        LONGLONG start = 0;
        EXPECT_EQ(track->GetMixStart(&start), S_OK);
        CMusicTime m;
        EXPECT_EQ(track->LayerMixTimeToMusicTime(start, &m), S_OK);
        return std::ceil(m.GetMeasures());
    }
    LONGLONG MixAtMeasure(CTrackInfo* track, double measures)
    {
        LONGLONG mix = 0;
        EXPECT_EQ(track->LayerMusicTimeToMixTime(CMusicTime(measures), &mix), S_OK);
        return mix;
    }
    LONGLONG SourceAtMeasure(CTrackInfo* track, double measures)
    {
        LONGLONG source = 0;
        EXPECT_EQ(track->LayerMusicTimeToSourceTime(CMusicTime(measures), &source), S_OK);
        return source;
    }
    bool Loops(LONG id) { return m_mix->GetLoopingSet().count(id) != 0; }
};

// ---- Loops on a strip ----

struct LoopCase {
    double measures; // loop length
    double at;       // play position, measures after the track's first whole measure
    double start;    // the loop's expected start and end, likewise
    double end;
};

class MixStripLoopTest : public MixTimelineEditTest, public ::testing::WithParamInterface<LoopCase> {};

// The loop ends at the next whole measure at or after the play position.
TEST_P(MixStripLoopTest, TheLoopEndsAtTheNextWholeMeasure)
{
    AddTracks(1);
    CTrackInfo* track = Track(0);
    const double base = FirstMeasure(track);
    CMusicTime length(GetParam().measures);
    ASSERT_EQ(m_mix->SetStripLoopingAt(0, &length, MixAtMeasure(track, base + GetParam().at)), S_OK);
    track = Track(0);
    EXPECT_NEAR(double(FirstMarkerTime(track, MARKER_KIND_LOOP_START)),
                double(SourceAtMeasure(track, base + GetParam().start)), 1.0);
    EXPECT_NEAR(double(FirstMarkerTime(track, MARKER_KIND_LOOP_END)),
                double(SourceAtMeasure(track, base + GetParam().end)), 1.0);
    EXPECT_TRUE(Loops(m_ids[0]));
}

INSTANTIATE_TEST_SUITE_P(Positions, MixStripLoopTest,
                         ::testing::Values(LoopCase{2.0, 3.5, 2.0, 4.0}, LoopCase{2.0, 4.0, 2.0, 4.0},
                                           LoopCase{1.0, 3.5, 3.0, 4.0}, LoopCase{4.0, 4.01, 1.0, 5.0}));

// A loop of no length, or less, would grow by nothing on every tick: it is refused.
TEST_F(MixTimelineEditTest, ALoopWithoutLengthIsRefused)
{
    AddTracks(1);
    const LONGLONG at = MixAtMeasure(Track(0), FirstMeasure(Track(0)) + 3.5);
    for (double measures : {0.0, -1.0, std::nan("")}) {
        CMusicTime length(measures);
        EXPECT_EQ(m_mix->SetStripLoopingAt(0, &length, at), E_INVALIDARG) << measures;
    }
    EXPECT_EQ(CountMarkers(Track(0), MARKER_KIND_LOOP_START | MARKER_KIND_LOOP_END), 0);
    EXPECT_FALSE(Loops(m_ids[0]));
}

// Starting a loop is a performance gesture (no undo step); clearing it is an edit (one step)
// that removes the loop markers and the track from the looping set.
TEST_F(MixTimelineEditTest, ClearingALoopRecordsOneStepStartingOneNone)
{
    AddTracks(1);
    const LONGLONG at = MixAtMeasure(Track(0), FirstMeasure(Track(0)) + 3.5);
    CMusicTime two(2.0);
    const LONG undoBefore = UndoCount();
    ASSERT_EQ(m_mix->SetStripLoopingAt(0, &two, at), S_OK);
    EXPECT_EQ(UndoCount(), undoBefore);
    ASSERT_EQ(m_mix->SetStripLoopingAt(0, nullptr, at), S_OK);
    EXPECT_EQ(UndoCount(), undoBefore + 1);
    EXPECT_EQ(CountMarkers(Track(0), 0xE0000000), 0);
    EXPECT_FALSE(Loops(m_ids[0]));
    // No strip track there.
    EXPECT_EQ(m_mix->SetStripLoopingAt(1, &two, at), S_FALSE);
}

// While nothing plays there is no play position: a loop is not started and no marker dropped;
// clearing goes on at position 0.
TEST_F(MixTimelineEditTest, WithoutAPlayPositionNoLoopStarts)
{
    AddTracks(1);
    LONGLONG position = -5;
    EXPECT_EQ(m_mix->GetPlayPosition(&position), S_FALSE);
    EXPECT_EQ(position, 0);
    CMusicTime two(2.0);
    EXPECT_EQ(m_mix->SetStripLooping(0, &two), S_FALSE);
    EXPECT_EQ(m_mix->DropLoopMarker(0, TRUE), S_FALSE);
    EXPECT_EQ(CountMarkers(Track(0), 0xE0000000), 0);
    EXPECT_EQ(m_mix->SetStripLooping(0, nullptr), S_OK);
}

// A loop grows by one loop length when the play position comes within a second of its end:
// the material after the loop end moves later by that length, and so does the mix's end.
TEST_F(MixTimelineEditTest, ALoopGrowsWithinASecondOfItsEnd)
{
    AddTracks(2);
    const double base = FirstMeasure(Track(0));
    CMusicTime two(2.0);
    ASSERT_EQ(m_mix->SetStripLoopingAt(0, &two, MixAtMeasure(Track(0), base + 5.5)), S_OK);
    CTrackInfo* track = Track(0);
    const LONGLONG loopStart = FirstMarkerTime(track, MARKER_KIND_LOOP_START);
    const LONGLONG loopEnd = FirstMarkerTime(track, MARKER_KIND_LOOP_END);
    ASSERT_GT(loopEnd, track->GetFirstIntroAnchor());
    const LONGLONG length = loopEnd - loopStart;
    const LONGLONG outroBefore = track->GetFirstOutroAnchor();
    const LONGLONG mixBefore = MixLength();
    const LONGLONG endMix = MixTimeOf(track, loopEnd);
    const LONG undoBefore = UndoCount();

    m_mix->UpdateLoopingTracksAt(endMix - 1500000);
    EXPECT_EQ(FirstMarkerTime(Track(0), MARKER_KIND_LOOP_END), loopEnd) << "1.5 s before the end";
    EXPECT_EQ(UndoCount(), undoBefore);

    m_mix->UpdateLoopingTracksAt(endMix - 500000);
    track = Track(0);
    EXPECT_EQ(FirstMarkerTime(track, MARKER_KIND_LOOP_START), loopEnd);
    EXPECT_EQ(FirstMarkerTime(track, MARKER_KIND_LOOP_END), loopEnd + length);
    EXPECT_EQ(track->GetFirstOutroAnchor(), outroBefore + length);
    EXPECT_NEAR(double(MixLength()), double(mixBefore + length), 2.0);
    const auto segments = Segments(track);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[1].first, loopEnd);
    EXPECT_EQ(segments[1].second, loopEnd + length - 1);
    EXPECT_EQ(UndoCount(), undoBefore + 1);
}

// A loop whose end is not after its start never grows: 200 ticks at its end record nothing.
// Marker pairs that would make one are refused.
TEST_F(MixTimelineEditTest, ALoopWithoutLengthNeverGrows)
{
    AddTracks(1);
    VectorItemIdList ids({m_ids[0]});
    const LONGLONG at = MixAtMeasure(Track(0), FirstMeasure(Track(0)) + 3.0);
    const DWORD both = MARKER_KIND_LOOP_START | MARKER_KIND_LOOP_END;
    EXPECT_EQ(m_mix->SetLoopMarkers(at, at, both, &ids), E_INVALIDARG);
    EXPECT_EQ(m_mix->SetLoopMarkers(at + kSecond, at, both, &ids), E_INVALIDARG);
    EXPECT_EQ(CountMarkers(Track(0), both), 0);

    // Dropped one at a time, both markers can still land on the same measure.
    ASSERT_EQ(m_mix->DropLoopMarkerAt(0, TRUE, at), S_OK);
    ASSERT_EQ(m_mix->DropLoopMarkerAt(0, FALSE, at), S_OK);
    ASSERT_EQ(FirstMarkerTime(Track(0), MARKER_KIND_LOOP_START), FirstMarkerTime(Track(0), MARKER_KIND_LOOP_END));
    ASSERT_TRUE(Loops(m_ids[0]));
    const LONG undoBefore = UndoCount();
    const LONGLONG lengthBefore = MixLength();
    for (int tick = 0; tick < 200; ++tick)
        m_mix->UpdateLoopingTracksAt(at);
    EXPECT_EQ(UndoCount(), undoBefore);
    EXPECT_EQ(MixLength(), lengthBefore);
}

// An overlay placed by music time cannot loop: naming one refuses the whole call before any
// track changes.
TEST_F(MixTimelineEditTest, SetLoopMarkersChangesNoTrackWhenItRefuses)
{
    AddTracks(3);
    VectorItemIdList overlay({m_ids[1]});
    ASSERT_EQ(m_mix->MakeOverlayTracks(&overlay), S_OK);
    const LONGLONG start = MixTimeOf(Track(0), 12 * kSecond);
    const LONGLONG end = MixTimeOf(Track(0), 16 * kSecond);
    const DWORD both = MARKER_KIND_LOOP_START | MARKER_KIND_LOOP_END;
    const LONG undoBefore = UndoCount();
    VectorItemIdList mixed({m_ids[0], m_ids[1]});
    EXPECT_EQ(m_mix->SetLoopMarkers(start, end, both, &mixed), S_FALSE);
    EXPECT_EQ(CountMarkers(Track(0), both), 0);
    EXPECT_TRUE(m_mix->GetLoopingSet().empty());
    EXPECT_EQ(UndoCount(), undoBefore);

    VectorItemIdList primary({m_ids[0]});
    ASSERT_EQ(m_mix->SetLoopMarkers(start, end, both, &primary), S_OK);
    EXPECT_NEAR(double(MixTimeOf(Track(0), FirstMarkerTime(Track(0), MARKER_KIND_LOOP_START))), double(start), 1.0);
    EXPECT_NEAR(double(MixTimeOf(Track(0), FirstMarkerTime(Track(0), MARKER_KIND_LOOP_END))), double(end), 1.0);
    EXPECT_TRUE(Loops(m_ids[0]));
    // Undo takes the markers back and the looping set follows the mix.
    ASSERT_EQ(m_mix->Undo(), S_OK);
    EXPECT_EQ(CountMarkers(Track(0), both), 0);
    EXPECT_TRUE(m_mix->GetLoopingSet().empty());
}

// The looping set follows the mix: a deleted track leaves it, a track moved with its loop
// markers stays in it.
TEST_F(MixTimelineEditTest, TheLoopingSetFollowsTheMix)
{
    AddTracks(3);
    const DWORD both = MARKER_KIND_LOOP_START | MARKER_KIND_LOOP_END;
    VectorItemIdList first({m_ids[0]});
    VectorItemIdList second({m_ids[1]});
    ASSERT_EQ(m_mix->SetLoopMarkers(MixTimeOf(Track(0), 12 * kSecond), MixTimeOf(Track(0), 16 * kSecond), both, &first),
              S_OK);
    ASSERT_EQ(m_mix->SetLoopMarkers(MixTimeOf(Track(1), 12 * kSecond), MixTimeOf(Track(1), 16 * kSecond), both,
                                    &second),
              S_OK);
    ASSERT_EQ(m_mix->GetLoopingSet(), (std::set<LONG>{m_ids[0], m_ids[1]}));
    ASSERT_EQ(m_mix->DeleteTracks(&first), S_OK);
    EXPECT_EQ(m_mix->GetLoopingSet(), (std::set<LONG>{m_ids[1]}));
    ASSERT_EQ(m_mix->MoveTracks(&second, 2), S_OK);
    EXPECT_EQ(m_mix->GetLoopingSet(), (std::set<LONG>{m_ids[1]}));
}

struct DropCase {
    double after; // measures after a whole measure
    double lands; // where the marker lands, measures after that whole measure
};

class MixDropLoopTest : public MixTimelineEditTest, public ::testing::WithParamInterface<DropCase> {};

// A dropped loop start goes to the nearest whole measure (a tie goes up).
TEST_P(MixDropLoopTest, TheMarkerLandsOnTheNearestMeasure)
{
    AddTracks(1);
    const double base = FirstMeasure(Track(0)) + 3.0;
    ASSERT_EQ(m_mix->DropLoopMarkerAt(0, TRUE, MixAtMeasure(Track(0), base + GetParam().after)), S_OK);
    EXPECT_NEAR(double(FirstMarkerTime(Track(0), MARKER_KIND_LOOP_START)),
                double(SourceAtMeasure(Track(0), base + GetParam().lands)), 1.0);
    EXPECT_EQ(CountMarkers(Track(0), MARKER_KIND_LOOP_END), 0);
    EXPECT_TRUE(Loops(m_ids[0]));
}

INSTANTIATE_TEST_SUITE_P(Fractions, MixDropLoopTest,
                         ::testing::Values(DropCase{0.4, 0.0}, DropCase{0.5, 1.0}, DropCase{0.49, 0.0}));

// While the mix plays (to ALSA's null device) the engine's tick grows the loop once the play
// position comes within a second of its end.
TEST_F(MixTimelineEditTest, ThePlayingLoopGrowsOnTheTick)
{
    std::vector<ALSA_PCM_DEVICE> devices;
    (void)AlsaListPlaybackDevices(&devices);
    int nullDevice = -1;
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name == "null")
            nullDevice = int(i);
    if (nullDevice < 0)
        GTEST_SKIP() << "ALSA lists no null device";
    IPlayer* player = Query<IPlayer>(m_engine, IID_IPlayer);
    ASSERT_NE(player, nullptr);
    PLAYER_OUTPUTCONFIG config;
    ASSERT_EQ(player->GetOutputConfig(&config), S_OK);
    config.mode = 1;
    config.sampleFormat = 1;
    config.bufferBytes = 52480;
    config.driverType = 2;
    config.mainDevice = nullDevice;
    ASSERT_EQ(player->SetOutputConfig(&config), S_OK);
    player->Release();

    AddTracks(1);
    const double base = FirstMeasure(Track(0));
    CSmartPtr<CPlayManager> main;
    ASSERT_TRUE(m_mix->GetMainPlayManager(&main));
    ASSERT_EQ(main->PlayFrom(MixAtMeasure(Track(0), base + 1.2)), S_OK);
    CMusicTime one(1.0);
    ASSERT_EQ(m_mix->SetStripLooping(0, &one), S_OK);
    const LONGLONG loopStart = FirstMarkerTime(Track(0), MARKER_KIND_LOOP_START);
    const LONGLONG loopEnd = FirstMarkerTime(Track(0), MARKER_KIND_LOOP_END);
    const LONGLONG length = loopEnd - loopStart;
    ASSERT_GT(length, 0);
    // The front end's tick, until the loop has grown (bounded).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    LONGLONG grownStart = loopStart;
    while (grownStart == loopStart && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(m_engine->UpdateEngine(), S_OK);
        grownStart = FirstMarkerTime(Track(0), MARKER_KIND_LOOP_START);
    }
    (void)main->Stop();
    ASSERT_NE(grownStart, loopStart) << "the loop never grew";
    // One length per growth (a stalled machine may have seen more than one).
    EXPECT_EQ((grownStart - loopStart) % length, 0);
    EXPECT_EQ(FirstMarkerTime(Track(0), MARKER_KIND_LOOP_END) - grownStart, length);
}

// ---- Intro and outro anchors ----

enum class Expect { Moved, AtZero, BeforeOutro, AfterIntro, AtEnd };

struct AdjustCase {
    bool intro;
    bool secondHalf; // of the middle track's play range
    LONG steps;
    unsigned track; // the track whose anchor moves
    Expect expect;
};

class MixAdjustTest : public MixTimelineEditTest, public ::testing::WithParamInterface<AdjustCase> {};

// The cursor in the first or second half of the middle track's play range picks the anchor;
// it moves by the snap steps (1/8 measure each) on the track's own beat map, within bounds.
TEST_P(MixAdjustTest, TheAnchorMovesBySnapSteps)
{
    const AdjustCase c = GetParam();
    // At 60 BPM a step is half a second: 100 steps reach past either bound.
    AddTracks(3, 60.0f);
    LONGLONG a = 0;
    LONGLONG b = 0;
    ASSERT_EQ(Track(1)->GetPlayRange(&a, &b, nullptr), S_OK);
    const LONGLONG cursor = c.secondHalf ? b - (b - a) / 4 : a + (b - a) / 4;
    CSmartPtr<CPlayManager> main;
    ASSERT_TRUE(m_mix->GetMainPlayManager(&main));
    ASSERT_EQ(main->SetCursor(cursor, FALSE), S_OK);

    CTrackInfo* target = Track(c.track);
    const LONGLONG before = c.intro ? target->GetLastIntroAnchor() : target->GetFirstOutroAnchor();
    LONGLONG expected = 0;
    switch (c.expect) {
    case Expect::Moved: {
        CMusicTime m;
        ASSERT_EQ(target->SourceTimeToMusicTime(before, &m), S_OK);
        CMusicTime moved(m.GetMeasures() + double(c.steps) / 8.0);
        ASSERT_EQ(target->MusicTimeToSourceTime(&moved, &expected), S_OK);
        break;
    }
    case Expect::AtZero:
        expected = 0;
        break;
    case Expect::BeforeOutro:
        expected = target->GetFirstOutroAnchor() - 1;
        break;
    case Expect::AfterIntro:
        expected = target->GetLastIntroAnchor() + 1;
        break;
    case Expect::AtEnd:
        expected = target->GetCurrentObjects()->GetLatestEnd();
        break;
    }
    ASSERT_EQ(c.intro ? m_mix->AdjustIntro(c.steps) : m_mix->AdjustOutro(c.steps), S_OK);
    target = Track(c.track);
    const LONGLONG after = c.intro ? target->GetLastIntroAnchor() : target->GetFirstOutroAnchor();
    EXPECT_NEAR(double(after), double(expected), 1.0);
    // No other track's anchor of that side moved.
    for (unsigned i = 0; i < 3; ++i) {
        if (i == c.track)
            continue;
        const LONGLONG other = c.intro ? Track(i)->GetLastIntroAnchor() : Track(i)->GetFirstOutroAnchor();
        EXPECT_EQ(other, c.intro ? 8 * kSecond : 50 * kSecond) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MixAdjustTest,
    ::testing::Values(AdjustCase{true, false, 1, 1, Expect::Moved}, AdjustCase{true, true, 1, 2, Expect::Moved},
                      AdjustCase{false, false, 1, 0, Expect::Moved}, AdjustCase{false, true, 1, 1, Expect::Moved},
                      AdjustCase{true, false, -1, 1, Expect::Moved}, AdjustCase{false, true, -1, 1, Expect::Moved},
                      AdjustCase{true, false, -100, 1, Expect::AtZero},
                      AdjustCase{true, false, 100, 1, Expect::BeforeOutro},
                      AdjustCase{false, true, -100, 1, Expect::AfterIntro},
                      AdjustCase{false, true, 100, 1, Expect::AtEnd}));

// The intro level markers move with the intro anchor by the same source time.
TEST_F(MixTimelineEditTest, IntroLevelMarkersFollowTheAnchor)
{
    AddTracks(3);
    ASSERT_EQ(Track(1)->AddMarkerAtSourceTime(6 * kSecond, 0x80, nullptr), S_OK);
    LONGLONG a = 0;
    LONGLONG b = 0;
    ASSERT_EQ(Track(1)->GetPlayRange(&a, &b, nullptr), S_OK);
    CSmartPtr<CPlayManager> main;
    ASSERT_TRUE(m_mix->GetMainPlayManager(&main));
    ASSERT_EQ(main->SetCursor(a + (b - a) / 4, FALSE), S_OK);
    const LONGLONG anchorBefore = Track(1)->GetLastIntroAnchor();
    ASSERT_EQ(m_mix->AdjustIntro(1), S_OK);
    const LONGLONG moved = Track(1)->GetLastIntroAnchor() - anchorBefore;
    EXPECT_GT(moved, 0);
    EXPECT_NEAR(double(FirstMarkerTime(Track(1), 0x80)), double(6 * kSecond + moved), 1.0);
}

// Outside every track's play range there is nothing to adjust.
TEST_F(MixTimelineEditTest, NoAnchorMovesOutsideThePlayRanges)
{
    AddTracks(1);
    CSmartPtr<CPlayManager> main;
    ASSERT_TRUE(m_mix->GetMainPlayManager(&main));
    ASSERT_EQ(main->SetCursor(MixLength() + 100 * kSecond, FALSE), S_OK);
    const LONG undoBefore = UndoCount();
    EXPECT_EQ(m_mix->AdjustIntro(1), E_FAIL);
    EXPECT_EQ(m_mix->AdjustOutro(1), E_FAIL);
    EXPECT_EQ(UndoCount(), undoBefore);
}

// A burst of adjustments is heard at once and leaves one undo step, five ticks after the last.
TEST_F(MixTimelineEditTest, TwoAdjustmentsWithinFiveTicksLeaveOneSnapshot)
{
    AddTracks(3);
    LONGLONG a = 0;
    LONGLONG b = 0;
    ASSERT_EQ(Track(1)->GetPlayRange(&a, &b, nullptr), S_OK);
    CSmartPtr<CPlayManager> main;
    ASSERT_TRUE(m_mix->GetMainPlayManager(&main));
    ASSERT_EQ(main->SetCursor(a + (b - a) / 4, FALSE), S_OK);
    const LONG undoBefore = UndoCount();
    ASSERT_EQ(m_mix->AdjustIntro(1), S_OK);
    for (int tick = 0; tick < 2; ++tick)
        ASSERT_EQ(m_engine->UpdateEngine(), S_OK);
    ASSERT_EQ(m_mix->AdjustOutro(1), S_OK);
    for (int tick = 1; tick < CMixManager::kDeferredRecalcTicks; ++tick)
        ASSERT_EQ(m_engine->UpdateEngine(), S_OK);
    EXPECT_EQ(UndoCount(), undoBefore);
    ASSERT_EQ(m_engine->UpdateEngine(), S_OK);
    EXPECT_EQ(UndoCount(), undoBefore + 1);
    for (int tick = 0; tick < 3 * CMixManager::kDeferredRecalcTicks; ++tick)
        ASSERT_EQ(m_engine->UpdateEngine(), S_OK);
    EXPECT_EQ(UndoCount(), undoBefore + 1);
}

// ---- Reversing ----

class MixReverseTest : public MixTimelineEditTest {
protected:
    // A library item of a 4 s sine (a video item when asked); its catalog id.
    LONG AddItem(const std::string& name, bool video)
    {
        CSmartPtr<CCatalog> catalog;
        QueryCatalogInterface(m_engine, &catalog);
        EXPECT_TRUE(catalog);
        const fs::path path = m_folders->Root() / name;
        EXPECT_TRUE(testtools::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=44100:duration=4", "-ac", "2", "-c:a",
                                           "pcm_s16le", path.string()}));
        CCatItem* item = nullptr;
        EXPECT_TRUE(catalog->AddFile(CCVString(Utf8ToUtf16(path.string()).c_str()), &item, FALSE, FALSE, FALSE));
        if (item == nullptr)
            return -1;
        if (video)
            item->SetFileType(item->GetFileType() | 0x2);
        const LONG id = item->GetCatalogId();
        item->Release();
        return id;
    }
};

// Reversing the whole of the named tracks toggles every segment, except a video item's.
TEST_F(MixReverseTest, ReversingSkipsVideoItems)
{
    const LONG audio = AddItem("audio.wav", false);
    const LONG video = AddItem("video.wav", true);
    VectorItemIdList items({audio, video});
    ASSERT_EQ(m_mix->InsertCatalogItems(&items, 0), S_OK);
    ASSERT_EQ(m_mix->GetTracks().GetCount(), 2u);
    const LONG audioTrack = Track(0)->GetTrackId();
    const LONG videoTrack = Track(1)->GetTrackId();
    VectorItemIdList both({audioTrack, videoTrack});
    ASSERT_EQ(m_mix->ReverseTimeRange(&both, 0, 0), S_OK);
    EXPECT_EQ(SegmentFlags(Track(0)), std::vector<DWORD>{1});
    EXPECT_EQ(SegmentFlags(Track(1)), std::vector<DWORD>{0});

    VectorItemIdList segments({FirstSegmentId(Track(0)), FirstSegmentId(Track(1))});
    ASSERT_EQ(m_mix->ReverseSegments(&segments), S_OK);
    EXPECT_EQ(SegmentFlags(Track(0)), std::vector<DWORD>{0});
    EXPECT_EQ(SegmentFlags(Track(1)), std::vector<DWORD>{0});
}

// A range is split out of the track and only the piece inside it is reversed.
TEST_F(MixReverseTest, OnlyThePieceInsideTheRangeIsReversed)
{
    const LONG audio = AddItem("audio.wav", false);
    VectorItemIdList items({audio});
    ASSERT_EQ(m_mix->InsertCatalogItems(&items, 0), S_OK);
    VectorItemIdList ids({Track(0)->GetTrackId()});
    const LONGLONG start = MixTimeOf(Track(0), 1 * kSecond);
    const LONGLONG end = MixTimeOf(Track(0), 3 * kSecond);
    ASSERT_EQ(m_mix->ReverseTimeRange(&ids, start, end), S_OK);
    EXPECT_EQ(Segments(Track(0)).size(), 3u);
    EXPECT_EQ(SegmentFlags(Track(0)), (std::vector<DWORD>{0, 1, 0}));
}

// Without a library nothing is reversed, and nothing is split on the way.
TEST(MixReverseAloneTest, WithoutACatalogNothingIsSplit)
{
    CMixManager* mix = new CMixManager(nullptr);
    CTrackInfo* track = MakeTrack(120.0f, 60, 8 * kSecond, 50 * kSecond);
    track->SetTrackId(5);
    ASSERT_TRUE(mix->GetTracks().Append(track));
    track->Release();
    BuildMasterBeatMap(mix->GetTracks(), *mix->GetMasterBeatMap());
    PlaceTracksOnMasterBeatMap(*mix->GetMasterBeatMap(), mix->GetTracks());
    VectorItemIdList ids({5});
    EXPECT_EQ(mix->ReverseTimeRange(&ids, 10 * kSecond, 20 * kSecond), E_FAIL);
    EXPECT_EQ(MixEditFixture::Segments(mix->GetTracks().At(0)).size(), 1u);
    EXPECT_EQ(mix->ReverseSegments(&ids), E_FAIL);
    mix->GetNondelegatingUnknown()->Release();
}

} // namespace
