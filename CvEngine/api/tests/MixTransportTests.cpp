// The transport and live-performance operations of the mix manager: locating the playing
// track, Mix Now (the edit at a known play position, then on a performing main stream on ALSA's
// null device), Stop and Cue Next, the next performance track, the performed count, jog and
// nudge, the tempo at a time and the talk-over attenuation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "CAlsaPcm.h"
#include "CCatalog.h"
#include "CFinalMix.h"
#include "CMarker.h"
#include "CMixEngineMgr.h"
#include "CMixManager.h"
#include "CMusicTime.h"
#include "CPlayManager.h"
#include "CTrackInfo.h"
#include "CTrackObjContainer.h"
#include "IPlayer.h"
#include "MixTestTracks.h"
#include "../../playback/tests/NullDeviceOutput.h"
#include "PerformanceEdits.h"
#include "SettingsStore.h"
#include "TestTools.h"
#include "TimeConversion.h"
#include "VectorItemIdList.h"

namespace {

using namespace enginetest;

// Times are in microseconds. The layout puts a track's intro anchor on the outro anchor of the
// track before it, so at equal tempo the second track starts at 50 - 8 = 42 s and overlaps the
// first until 60 s. The positions in the Mix Now cases are chosen around that 42 s mark.
constexpr LONGLONG kTrackSeconds = 60;
constexpr LONGLONG kIntro = 8 * kSecond;
constexpr LONGLONG kOutro = 50 * kSecond;
// One measure at 120 BPM.
constexpr LONGLONG kMeasure = 2 * kSecond;

// Transitions without a pause template.
constexpr char kNoPauseTemplates[] = "<transitions><transition><name>Cut</name><beatmix>no</beatmix>"
                                     "<overlap>yes</overlap><pause>no</pause></transition></transitions>";

// Pairs a marker's position, converted from the track's source time to mix time, with its raw
// value. The unit of the value depends on the marker kind: decibels for level and fade markers,
// BPM for tempo points.
struct MarkerAt {
    LONGLONG mix;
    float value;
};

// Shared fixture: builds the mix in the engine that the base class sets up and offers shortcuts to
// its tracks, streams and markers. The helpers that use ASSERT return void, and a failed ASSERT
// leaves only the helper, so the calling test still runs on.
class MixTransportTest : public MixEngineTest {
protected:
    MixTransportTest() : MixEngineTest("transport") {}

    // Primary tracks of 60 s at the tempos (intro anchor 8 s, outro anchor 50 s), recalculated.
    void AddTracks(const std::vector<float>& tempos)
    {
        // Release gives up the reference from MakeTrack. The container keeps the track alive,
        // which is why Track() can hand out plain pointers afterwards.
        for (float bpm : tempos) {
            CTrackInfo* track = MakeTrack(bpm, kTrackSeconds, kIntro, kOutro);
            ASSERT_TRUE(m_mix->GetTracks().Append(track));
            track->Release();
        }
        // Appending alone does not lay the tracks out. One recalculation after the last append
        // aligns the anchors and fills the play ranges and mix times that the tests read.
        m_mix->RecalculateMix(TRUE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    }
    // Borrowed pointer: callers do not release it, and it is looked up again by index instead of
    // being kept across a deletion.
    CTrackInfo* Track(unsigned index) { return m_mix->GetTracks().At(index); }
    LONG IdOf(unsigned index) { return Track(index)->GetTrackId(); }
    CSmartPtr<CPlayManager> Main()
    {
        // EXPECT is used here because ASSERT cannot be used in a function that returns a value. If
        // there is no main stream the failure is recorded and the smart pointer comes back as it
        // was filled.
        CSmartPtr<CPlayManager> main;
        EXPECT_TRUE(m_mix->GetMainPlayManager(&main));
        return main;
    }
    // Tests compare this count before and after an operation: one more means exactly one undo
    // step, an equal count means that the operation left no step behind.
    LONG Snapshots() { return m_mix->GetUndoManager().GetUndoCount(); }
    // The main stream plays on ALSA's null device (paced like a sound card, heard by no one).
    void UseNullDevice()
    {
        const LONG index = playertest::AlsaNullIndex();
        ASSERT_GE(index, 0) << "ALSA lists no null device";
        // Query hands out a reference, so the Release below must balance it. Both ASSERTs come
        // before the configuration is set, so a failure there leaves the output unchanged.
        IPlayer* player = Query<IPlayer>(m_engine, IID_IPlayer);
        ASSERT_NE(player, nullptr);
        PLAYER_OUTPUTCONFIG config;
        config.mode = 1;
        config.driverType = 2;
        config.sampleFormat = 1;
        config.bufferBytes = 52480;
        config.mainDevice = index;
        EXPECT_EQ(player->SetOutputConfig(&config), S_OK);
        player->Release();
    }
    // Starts the performance at the mix time (the main stream must be stopped).
    void PerformFrom(LONGLONG t)
    {
        CSmartPtr<CPlayManager> main = Main();
        // The position has to be set before the start, because the performance begins from the
        // stored performance position and StartPerformance takes no time of its own.
        ASSERT_EQ(main->SetPerformancePosition(t), S_OK);
        ASSERT_EQ(main->StartPerformance(), S_OK);
        ASSERT_EQ(main->IsPerforming(), S_OK);
    }
    LONGLONG MixTimeOf(CTrackInfo* track, LONGLONG source)
    {
        // A failed conversion is recorded as a test failure and the caller gets whatever the track
        // left in the variable, which starts at 0.
        LONGLONG mix = 0;
        EXPECT_EQ(track->SourceToMixTime(source, &mix), S_OK);
        return mix;
    }
    // The markers of the kind in the track's current layer, with their mix times.
    std::vector<MarkerAt> Markers(CTrackInfo* track, DWORD kind)
    {
        // The kind is a bit mask here: a marker qualifies when it shares at least one bit with the
        // argument. The result keeps the container's order, which need not be time order, so tests
        // that care about order sort it. A track without a current layer gives an empty list.
        std::vector<MarkerAt> out;
        CTrackObjContainer* objects = track->GetCurrentObjects();
        for (LONG i = 0; objects != nullptr && i < objects->GetCount(); ++i) {
            CMarker* marker = nullptr;
            if (objects->GetAt(i)->GetMarker(&marker) && (marker->GetKind() & kind) != 0)
                out.push_back({MixTimeOf(track, marker->GetTimeValue()), marker->GetValueFloat()});
        }
        return out;
    }
    // Differs from MixStart below in what it asks for: the moment the track can first be heard,
    // not the moment its material begins. Mix Now is defined by this one.
    LONGLONG AudibleStart(CTrackInfo* track)
    {
        LONGLONG t = 0;
        EXPECT_EQ(track->GetAudibleMixStart(&t), S_OK);
        return t;
    }
    LONGLONG MixEnd(CTrackInfo* track)
    {
        LONGLONG t = 0;
        EXPECT_EQ(track->GetMixEnd(&t), S_OK);
        return t;
    }
    LONGLONG MixStart(CTrackInfo* track)
    {
        LONGLONG t = 0;
        EXPECT_EQ(track->GetMixStart(&t), S_OK);
        return t;
    }
    // Click tracks of 30 s at 120, 124 and 128 BPM added to the library, analysed there and put
    // into the mix with their results.
    void AddAnalysedTracks()
    {
        // Needs the ffmpeg program. Each file goes through the library first, because tracks built
        // by MakeTrack carry no library analysis and the pause template operations refuse such
        // tracks.
        CSmartPtr<CCatalog> catalog;
        QueryCatalogInterface(m_engine, &catalog);
        ASSERT_TRUE(catalog);
        const fs::path music = m_folders->Root() / "music";
        fs::create_directories(music);
        std::vector<LONG> ids;
        CTrackInfoContainer incoming;
        for (int bpm : {120, 124, 128}) {
            const std::string path = (music / ("click" + std::to_string(bpm) + ".wav")).string();
            char expr[256];
            // The expression is silent for the first 0.25 s, then plays a 1 kHz burst that
            // restarts every 60/bpm seconds and dies away within a few hundredths of a second. At
            // 120 BPM the bursts fall at 0.25 s, 0.75 s, 1.25 s and so on. The backslashes keep
            // ffmpeg from reading the commas as filter separators.
            std::snprintf(expr, sizeof expr,
                          "aevalsrc=exprs='if(gte(t\\,0.25)\\,0.8*sin(2*PI*1000*t)*exp(-150*mod(t-0.25\\,60/%d))"
                          "\\,0)':s=44100:d=30",
                          bpm);
            ASSERT_TRUE(testtools::RunProgram(
                {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", expr, "-ac", "1", "-c:a", "pcm_s16le", path}));
            CCatItem* item = nullptr;
            ASSERT_TRUE(catalog->AddFile(Wide(path), &item, FALSE, FALSE, FALSE)) << path;
            // The id is noted before the item is released, since the wait below identifies the
            // files by catalog id.
            ids.push_back(LONG(item->GetCatalogId()));
            ASSERT_EQ(incoming.AddFromCatalogItem(item), S_OK);
            item->Release();
        }
        // Waiting comes before the insertion, so the tracks enter the mix when their results
        // exist. Inserting earlier could leave tracks for which the check at the end of this
        // helper fails.
        ASSERT_TRUE(WaitForAnalysis(ids));
        ASSERT_EQ(m_mix->InsertTracksAt(incoming, 0), S_OK);
        ASSERT_EQ(m_mix->Refresh(), S_OK);
        for (unsigned i = 0; i < 3; ++i)
            ASSERT_TRUE(Track(i)->IsAnalysisApplied()) << i;
    }
    // TRUE once the transition operations are built (until then they answer E_NOTIMPL).
    bool TransitionsBuilt()
    {
        // Probes with an empty list, so there is no track for the call to act on and the mix can
        // be used normally afterwards. Only E_NOTIMPL counts as not built; another failure code
        // still means that the operation exists.
        VectorItemIdList none;
        return m_mix->ApplyTransition(&none, 0) != E_NOTIMPL;
    }
};

// ---------------------------------------------------------------------------------------------
// Locating the playing track

TEST_F(MixTransportTest, TheLastTrackWhosePlayRangeHoldsTheTimeIsPlaying)
{
    // The cases walk along the edges of the ranges. One microsecond before a1 the first track is
    // still playing, and at a1 itself the second takes over. At b1 the third is expected, so where
    // ranges meet the later track wins. The end of the last track is still inside, one microsecond
    // more is outside.
    AddTracks({120.0f, 120.0f, 120.0f});
    LONGLONG a1 = 0, b1 = 0;
    ASSERT_EQ(Track(1)->GetPlayRange(&a1, &b1, nullptr), S_OK);
    struct Case {
        LONGLONG time;
        int index; // -1: none
    } cases[] = {{0, 0}, {a1 - 1, 0}, {a1, 1}, {b1, 2}, {MixEnd(Track(2)), 2}, {MixEnd(Track(2)) + 1, -1}, {-1, -1}};
    for (const Case& c : cases) {
        // Preset to -1, which is no valid index, so a call that reports success without writing
        // its outputs is caught by the comparisons below.
        LONG id = -1, index = -1;
        const BOOL found = m_mix->LocateTrackAtTime(c.time, &id, &index);
        EXPECT_EQ(found, c.index >= 0 ? TRUE : FALSE) << c.time;
        if (c.index >= 0) {
            EXPECT_EQ(index, c.index) << c.time;
            EXPECT_EQ(id, IdOf(unsigned(c.index))) << c.time;
        }
        // The second lookup must agree with the first at each time but reports through an HRESULT,
        // with E_FAIL for no track. The null index also shows that this output is optional.
        LONG slotId = -1;
        EXPECT_EQ(m_mix->FindTrackAtTime(c.time, &slotId, nullptr), c.index >= 0 ? S_OK : E_FAIL) << c.time;
    }
}

TEST_F(MixTransportTest, WithoutPlayRangesTheLastPrimaryTrackSpanningTheTimeIsPlaying)
{
    AddTracks({120.0f, 120.0f});
    // A range of 0 to 0 counts as no range, which makes the lookup fall back to the tracks' whole
    // spans in the mix.
    for (unsigned i = 0; i < 2; ++i)
        ASSERT_EQ(Track(i)->SetPlayRange(0, 0, 0), S_OK);
    const LONGLONG overlap = MixStart(Track(1)) + kSecond; // both tracks sound here
    LONG id = -1, index = -1;
    ASSERT_TRUE(m_mix->LocateTrackAtTime(overlap, &id, &index));
    EXPECT_EQ(index, 1);
    // Just past the end of the first track only the second one still spans the time, so this
    // checks the span test itself, without the rule that the last track wins.
    ASSERT_TRUE(m_mix->LocateTrackAtTime(MixEnd(Track(0)) + 1, &id, nullptr));
    EXPECT_EQ(id, IdOf(1));
}

// ---------------------------------------------------------------------------------------------
// Without a main play manager

TEST(MixTransportAloneTest, WithoutAMainStreamTheTransportRefusesOrDoesNothing)
{
    // Built without an engine, so there is no main stream to find. The object starts with one
    // reference, which the test gives back through the non-delegating unknown at the end.
    CMixManager* mix = new CMixManager(nullptr);
    VectorItemIdList ids({2});
    EXPECT_EQ(mix->IsPlaying(), E_FAIL);
    EXPECT_EQ(mix->IsMixPlaying(), E_FAIL);
    EXPECT_EQ(mix->MixNow(TRUE), E_FAIL);
    EXPECT_EQ(mix->MixNow(FALSE), E_FAIL);
    // A question is answered with S_FALSE where the matching command fails with E_FAIL, so a
    // caller can ask without treating the answer as an error.
    EXPECT_EQ(mix->CanMixNow(TRUE), S_FALSE);
    EXPECT_EQ(mix->StopAndCueNext(), E_FAIL);
    EXPECT_EQ(mix->SetAsNextPerformanceTrack(&ids), E_FAIL);
    EXPECT_EQ(mix->SetAsNextPerformanceTrack(nullptr), E_FAIL);
    EXPECT_EQ(mix->HasTracks(&ids), E_FAIL);
    // Moving a stream that does not exist counts as nothing to do and succeeds, unlike Mix Now and
    // Stop and Cue Next above.
    EXPECT_EQ(mix->NudgePlayPosition(3), S_OK);
    CMusicTime measure(1.0);
    EXPECT_EQ(mix->Jog(&measure, TRUE), S_OK);
    // The missing argument is rejected even here, so the argument check does not depend on there
    // being a stream.
    EXPECT_EQ(mix->Jog(nullptr, TRUE), E_INVALIDARG);
    EXPECT_EQ(mix->PauseAfterLastTrack(), S_FALSE);
    // Starts at 5 to prove that the call writes 0 and does not leave the variable as it was.
    LONGLONG end = 5;
    EXPECT_EQ(mix->GetPerformedEndTime(&end), S_OK);
    EXPECT_EQ(end, 0);
    mix->GetNondelegatingUnknown()->Release();
}

TEST_F(MixTransportTest, HasTracksReadsOnlyTheFirstElement)
{
    // The mix is empty, so S_OK for the id 12345 shows that the id is not looked up in the mix:
    // having a first element is enough. A null list and an empty one give the same answer.
    VectorItemIdList none;
    VectorItemIdList unknown({12345});
    EXPECT_EQ(m_mix->HasTracks(&none), S_FALSE);
    EXPECT_EQ(m_mix->HasTracks(nullptr), S_FALSE);
    EXPECT_EQ(m_mix->HasTracks(&unknown), S_OK);
    EXPECT_EQ(m_mix->IsPlaying(), S_FALSE);
    EXPECT_EQ(m_mix->IsMixPlaying(), S_FALSE);
}

// Callers that test only for failure read the output: without a play position it is 0.
TEST_F(MixTransportTest, WithoutAPlayPositionTheOutputIsZero)
{
    AddTracks({120.0f});
    // The stream is stopped with its cursor at 5 s. Neither this cursor nor the earlier content of
    // the output may show up as the play position.
    ASSERT_EQ(Main()->SetCursor(5 * kSecond, FALSE), S_OK);
    LONGLONG position = 12345;
    EXPECT_EQ(m_mix->GetPlayPosition(&position), S_FALSE);
    EXPECT_EQ(position, 0);
}

// ---------------------------------------------------------------------------------------------
// Mix Now at a known play position

struct MixNowCase {
    const char* name;
    // Mix time handed to the edit as the moment of the button press.
    LONGLONG position;
    // Pause flag (style bit 20) given to the outgoing track before the edit.
    BOOL pauseFlag;
    // Expected return value of MixNowEdit. When FALSE, the outgoing track must also stay identical
    // to its copy.
    BOOL changes;
};

// Runs the edit on the track container directly, without a stream, so the play position is an
// exact number instead of a moving one.
class MixNowEditTest : public MixTransportTest, public ::testing::WithParamInterface<MixNowCase> {};

TEST_P(MixNowEditTest, TheNextTrackBecomesAudibleAtThePlayPosition)
{
    const MixNowCase& c = GetParam();
    AddTracks({120.0f, 120.0f, 120.0f});
    Track(0)->SetStyleBit20(c.pauseFlag);
    // Distance between the moment the next track is first heard and the hand-over at the outro
    // anchor, here 50 - 42 = 8 s. The edit has to keep it. For position 10 s the outro anchor must
    // go to 18 s, which pulls the next track's audible start to 10 s.
    const LONGLONG lead = MixTimeOf(Track(0), Track(0)->GetFirstOutroAnchor()) - AudibleStart(Track(1));
    ASSERT_GT(lead, 0);
    // An independent copy taken before the edit; comparing it with the track shows whether
    // anything in the track was touched.
    CTrackInfo* before = new CTrackInfo();
    ASSERT_EQ(before->CopyFrom(Track(0)), S_OK);

    ASSERT_EQ(MixNowEdit(m_mix->GetTracks(), c.position, IdOf(0)), c.changes);
    if (!c.changes) {
        EXPECT_TRUE(CTrackInfo::IsEqual(before, Track(0)));
    } else {
        EXPECT_FALSE(Track(0)->HasStyleBit20());
        EXPECT_TRUE(Track(0)->IsOutroCustom()); // placed by hand now
        // The edit moves the anchor of the outgoing track and leaves the layout alone. The next
        // track reaches its new place only with this recalculation, so measuring before it would
        // give the old times.
        m_mix->RecalculateMix(TRUE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
        EXPECT_LE(std::llabs(AudibleStart(Track(1)) - c.position), kOneSample);
        EXPECT_LE(std::llabs(MixTimeOf(Track(0), Track(0)->GetFirstOutroAnchor()) - (c.position + lead)), kOneSample);
    }
    before->Release();
}

// The next track is first heard at 42 s, so 41 s still leaves something to do and 43 s does not.
// With the pause flag set, 43 s is edited all the same: the flag is cleared and the outro anchor
// moves later, from 50 s to 43 + 8 = 51 s.
INSTANTIATE_TEST_SUITE_P(Positions, MixNowEditTest,
                         ::testing::Values(MixNowCase{"early", 10 * kSecond, FALSE, TRUE},
                                           MixNowCase{"justBeforeTheNextIntro", 41 * kSecond, FALSE, TRUE},
                                           MixNowCase{"nextTrackAudibleAlready", 43 * kSecond, FALSE, FALSE},
                                           MixNowCase{"pausedTrackEvenWhenAudible", 43 * kSecond, TRUE, TRUE},
                                           MixNowCase{"pausedTrackEarly", 20 * kSecond, TRUE, TRUE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MixTransportTest, ABeatmixedOutroHandsOverOnTheNextWholeMeasure)
{
    AddTracks({120.0f, 120.0f});
    // The outgoing track needs a beat grid to count its measures on.
    ASSERT_EQ(Track(0)->GetTemplate().FitGridPeriod(MeasureLengthFromBpm(120.0f)), S_OK);
    // With this outro style the hand-over is rounded up to a whole measure of the outgoing track.
    // The recalculation after it must come before the lead is measured, since the lead is read
    // from the layout.
    Track(0)->SetOutroBeatmix();
    m_mix->RecalculateMix(TRUE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    const LONGLONG lead = MixTimeOf(Track(0), Track(0)->GetFirstOutroAnchor()) - AudibleStart(Track(1));
    // Later first: an earlier hand-over leaves the next track audible before the later position.
    for (LONGLONG position : {LONGLONG(25900000), LONGLONG(20300000)}) {
        // With a lead of about 8 s the simple hand-over would put the anchor near 33.9 s for the
        // first position and 28.3 s for the second. The rounded anchor has to be later than that,
        // by at most one measure of 2 s.
        ASSERT_TRUE(MixNowEdit(m_mix->GetTracks(), position, IdOf(0))) << position;
        m_mix->RecalculateMix(TRUE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
        CMusicTime at;
        // Measures are counted on the track's own grid in source time, so the check does not
        // depend on where the track lies in the mix. The tolerance of 0.0001 measure is 0.2 ms at
        // this tempo.
        ASSERT_EQ(Track(0)->SourceTimeToMusicTime(Track(0)->GetFirstOutroAnchor(), &at), S_OK);
        EXPECT_NEAR(at.GetMeasures(), std::round(at.GetMeasures()), 1e-4) << position;
        const LONGLONG audible = AudibleStart(Track(1));
        // Rounding only ever delays: the next track may be heard up to one measure after the
        // position but not before it, apart from one sample of rounding.
        EXPECT_GE(audible, position - kOneSample) << position;
        EXPECT_LE(audible, position + kMeasure + kOneSample) << position;
        // Without rounding it would have been the simple hand-over, at the position itself.
        EXPECT_GT(MixTimeOf(Track(0), Track(0)->GetFirstOutroAnchor()), position + lead) << position;
    }
}

// The outro's own level markers (up to half a second before the old anchor) travel with it;
// those the moved anchor passes over go; earlier ones stay.
TEST(PerformanceEditsTest, LevelMarkersOfTheOutroMoveWithIt)
{
    // The anchor goes from 50 s to 30 s, a shift of -20 s. The marker at 49.5 s is exactly half a
    // second before the old anchor and still moves, to 29.5 s, while the one at 49.4 s is dropped.
    // At 30 s exactly a marker goes, one microsecond earlier it stays.
    CTrackInfo* track = MakeTrack(120.0f, kTrackSeconds, kIntro, kOutro);
    const LONGLONG newOutro = 30 * kSecond;
    struct Case {
        LONGLONG at;
        LONGLONG after; // -1: removed
    } cases[] = {
        {kOutro + kSecond, newOutro + kSecond},       // after the old anchor
        {kOutro - 400000, newOutro - 400000},         // part of the outro
        {kOutro - 500000, newOutro - 500000},         // the outro's first moment
        {kOutro - 600000, -1},                        // between the anchors: passed over
        {newOutro, -1},                               // at the new anchor: passed over
        {newOutro - 1, newOutro - 1},                 // before the new anchor: stays
    };
    for (const Case& c : cases)
        ASSERT_EQ(track->AddMarkerAtSourceTime(c.at, MARKER_KIND_LEVEL_FIRST, nullptr), S_OK);
    // Numbering gives the markers ids. The edit changes their times, so after it the id is the way
    // to tell which marker a case was about.
    int next = 1;
    track->NumberObjects(&next);
    std::vector<LONG> ids;
    CTrackObjContainer* objects = track->GetCurrentObjects();
    // The outer loop runs over the cases, so ids[k] belongs to cases[k]. The size check after the
    // loops fails if a marker was not found or was found twice, which would break this pairing.
    for (const Case& c : cases) {
        for (LONG i = 0; i < objects->GetCount(); ++i) {
            CMarker* marker = nullptr;
            if (objects->GetAt(i)->GetMarker(&marker) && marker->GetKind() == MARKER_KIND_LEVEL_FIRST &&
                marker->GetTimeValue() == c.at)
                ids.push_back(marker->GetId());
        }
    }
    ASSERT_EQ(ids.size(), std::size(cases));
    EXPECT_TRUE(ShiftLevelMarkersWithOutro(*track, newOutro, kOutro));
    for (size_t k = 0; k < ids.size(); ++k) {
        CTrackObj* obj = nullptr;
        const BOOL present = objects->FindById(ids[k], &obj);
        EXPECT_EQ(present, cases[k].after >= 0 ? TRUE : FALSE) << cases[k].at;
        if (present)
            EXPECT_EQ(obj->GetStartTime(), cases[k].after) << cases[k].at;
    }
    // The new anchor equals the old one, and the return value says that nothing changed.
    EXPECT_FALSE(ShiftLevelMarkersWithOutro(*track, kOutro, kOutro)); // nothing to move
    track->Release();
}

// Mix Now cuts what follows the moment the outgoing track falls silent for good.
TEST(PerformanceEditsTest, TrimAfterLastAudibleCutsTheSilentTail)
{
    CTrackInfo* track = MakeTrack(120.0f, kTrackSeconds, kIntro, kOutro);
    // A track without level markers never falls silent, so there is no tail to cut and the call
    // reports no change.
    EXPECT_FALSE(TrimAfterLastAudible(*track)); // no level markers: audible to the end
    // Full level at 40 s followed by -50 dB at 45 s: from the second marker on nothing is heard,
    // so the 15 s up to the end of the 60 s track are the tail.
    for (const auto& [at, gain] : {std::pair<LONGLONG, float>{40 * kSecond, 0.0f}, {45 * kSecond, -50.0f}}) {
        ITrackMarker* marker = nullptr;
        ASSERT_EQ(track->AddMarkerAtSourceTime(at, MARKER_KIND_LEVEL_FIRST, &marker), S_OK);
        ASSERT_EQ(marker->SetValue(TRACKMARKER_VALUE_GAIN, gain), S_OK);
        marker->Release();
    }
    EXPECT_TRUE(TrimAfterLastAudible(*track));
    EXPECT_EQ(track->GetCurrentObjects()->GetLatestEnd(), 45 * kSecond); // it ends where it falls silent
    // A second call finds no tail left and reports no change, so repeating the trim does not
    // shorten the track further.
    EXPECT_FALSE(TrimAfterLastAudible(*track));
    track->Release();
}

// The last primary track has no next track: Mix Now changes nothing, not even a pause flag
// (a flag cleared without a recalculation would leave the play list pausing there).
TEST_F(MixTransportTest, MixNowOnTheLastPrimaryTrackChangesNothing)
{
    AddTracks({120.0f, 120.0f});
    // For a track with a successor this flag alone would make the edit act, as the paused cases
    // above show. Setting it here proves that the check for a next track comes first.
    Track(1)->SetStyleBit20(TRUE);
    CTrackInfo* before = new CTrackInfo();
    ASSERT_EQ(before->CopyFrom(Track(1)), S_OK);
    // The position is about 20 s before the end of the last track, well inside it, so the refusal
    // comes from the missing successor and not from the position.
    EXPECT_FALSE(MixNowEdit(m_mix->GetTracks(), MixEnd(Track(1)) - 20 * kSecond, IdOf(1)));
    EXPECT_TRUE(Track(1)->HasStyleBit20());
    EXPECT_TRUE(CTrackInfo::IsEqual(before, Track(1)));
    before->Release();
    // An id that is not in the mix changes nothing either.
    EXPECT_FALSE(MixNowEdit(m_mix->GetTracks(), 10 * kSecond, 999));
}

// ---------------------------------------------------------------------------------------------
// Mix Now on a performing main stream

TEST_F(MixTransportTest, MixNowOnAPerformingStreamMakesTheNextTrackAudibleThere)
{
    UseNullDevice();
    AddTracks({120.0f, 120.0f, 120.0f});
    // Mix Now needs a performing stream. On the stopped one the command fails, while the question
    // whether it is possible is answered with S_FALSE.
    EXPECT_EQ(m_mix->MixNow(TRUE), E_FAIL); // stopped
    EXPECT_EQ(m_mix->CanMixNow(TRUE), S_FALSE);
    PerformFrom(20 * kSecond);
    EXPECT_EQ(m_mix->IsPlaying(), S_OK);
    EXPECT_EQ(m_mix->CanMixNow(TRUE), S_OK);
    const LONG snapshots = Snapshots();
    // The stream keeps running while Mix Now works, so the exact position it used cannot be known.
    // Reading the position before and after the call gives bounds, and the audible start has to
    // lie between them, give or take one sample.
    const LONGLONG before = Main()->GetPlayPositionInternal();
    ASSERT_EQ(m_mix->MixNow(TRUE), S_OK);
    const LONGLONG after = Main()->GetPlayPositionInternal();
    // The edit and its recalculation together make one undo step, so one undo takes back the whole
    // of Mix Now.
    EXPECT_EQ(Snapshots(), snapshots + 1);
    EXPECT_EQ(m_mix->IsModified(), TRUE);
    const LONGLONG audible = AudibleStart(Track(1));
    EXPECT_GE(audible, before - kOneSample);
    EXPECT_LE(audible, after + kOneSample);
    (void)Main()->PausePerformance();
}

TEST_F(MixTransportTest, MixNowOnTheLastPrimaryTrackLeavesTheMixAsItIs)
{
    UseNullDevice();
    AddTracks({120.0f, 120.0f});
    // About 20 s before the end only the last track is playing. The command then returns S_OK
    // without an undo step, so a caller that needs to know whether it would do anything has to ask
    // CanMixNow.
    PerformFrom(MixEnd(Track(1)) - 20 * kSecond);
    EXPECT_EQ(m_mix->CanMixNow(TRUE), S_FALSE);
    const LONG snapshots = Snapshots();
    EXPECT_EQ(m_mix->MixNow(TRUE), S_OK);
    EXPECT_EQ(Snapshots(), snapshots);
    (void)Main()->PausePerformance();
}

// A track that would pause the performance loses its pause flag, and the play list learns it.
TEST_F(MixTransportTest, MixNowClearsThePauseFlagAndRecalculates)
{
    UseNullDevice();
    AddTracks({120.0f, 120.0f});
    Track(0)->SetStyleBit20(TRUE);
    // Must run before the performance starts, so that the play list already knows the pause flag
    // when the stream begins to follow it.
    m_mix->RecalculateMix(TRUE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    PerformFrom(AudibleStart(Track(1)) + kSecond); // the next track is audible already
    const LONG snapshots = Snapshots();
    // Since the next track can be heard already, the call would have nothing to do without the
    // pause flag. The extra undo step below shows that clearing the flag counts as a change of its
    // own.
    ASSERT_EQ(m_mix->MixNow(FALSE), S_OK); // the cue stream is the main one here
    EXPECT_FALSE(Track(0)->HasStyleBit20());
    EXPECT_EQ(Snapshots(), snapshots + 1);
    (void)Main()->PausePerformance();
}

// ---------------------------------------------------------------------------------------------
// Stop and Cue Next

TEST_F(MixTransportTest, StopAndCueNextFadesOutWithinThreeSecondsAndEndsTheTrack)
{
    // With the position at 20 s the fade runs from 20.333 s to 22.9 s, where it reaches -50 dB,
    // and the outro anchor and the end of the track follow at 23 s.
    AddTracks({120.0f, 120.0f});
    const LONGLONG p = 20 * kSecond;
    // A level of -6 dB before the position, a marker after it that the fade replaces.
    ITrackMarker* marker = nullptr;
    // AddMarker takes mix time, unlike AddMarkerAtSourceTime. Each call hands out a reference,
    // which is released before the pointer is used again.
    for (LONGLONG t : {10 * kSecond, 30 * kSecond}) {
        ASSERT_EQ(Track(0)->AddMarker(t, MARKER_KIND_LEVEL_FIRST, &marker), S_OK);
        ASSERT_EQ(marker->SetValue(TRACKMARKER_VALUE_GAIN, -6.0f), S_OK);
        marker->Release();
    }
    ASSERT_TRUE(StopAndCueNextEdit(m_mix->GetTracks(), p, IdOf(0)));
    m_mix->RecalculateMix(TRUE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    CTrackInfo* track = Track(0);
    const std::vector<MarkerAt> starts = Markers(track, MARKER_KIND_STOP_FADE_START);
    const std::vector<MarkerAt> ends = Markers(track, MARKER_KIND_STOP_FADE_END);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_LE(std::llabs(starts[0].mix - (p + 333333)), kOneSample);
    // The fade starts from the level in force at that moment, -6 dB from the marker at 10 s.
    // Starting from full level would make the sound jump up before it fades.
    EXPECT_FLOAT_EQ(starts[0].value, -6.0f);
    EXPECT_LE(std::llabs(ends[0].mix - (p + 2900000)), kOneSample);
    EXPECT_FLOAT_EQ(ends[0].value, -50.0f);
    EXPECT_EQ(Markers(track, MARKER_KIND_LEVEL_FIRST).size(), 1u); // the one after the fade is gone
    const std::vector<MarkerAt> outros = Markers(track, MARKER_KIND_OUTRO);
    ASSERT_EQ(outros.size(), 1u);
    EXPECT_LE(std::llabs(outros[0].mix - (p + 3000000)), kOneSample);
    EXPECT_LE(MixEnd(track), p + 3000000 + kOneSample);
    // The next track follows the new end.
    EXPECT_LE(std::llabs(MixTimeOf(Track(1), Track(1)->GetLastIntroAnchor()) - outros[0].mix), kOneSample);
}

TEST_F(MixTransportTest, StopAndCueNextNeverEndsBeforeTheIntroAnchor)
{
    AddTracks({120.0f, 120.0f});
    // The usual end would be 1 + 3 = 4 s, before the intro anchor at 8 s. The outro anchor is held
    // one microsecond after the intro anchor instead, so the two never swap or coincide.
    ASSERT_TRUE(StopAndCueNextEdit(m_mix->GetTracks(), kSecond, IdOf(0)));
    EXPECT_EQ(Track(0)->GetFirstOutroAnchor(), kIntro + 1);
    EXPECT_FALSE(StopAndCueNextEdit(m_mix->GetTracks(), kSecond, 999));
}

TEST_F(MixTransportTest, StopAndCueNextActsOnlyWhileTheMainStreamPerforms)
{
    UseNullDevice();
    AddTracks({120.0f, 120.0f});
    CTrackInfo* before = new CTrackInfo();
    ASSERT_EQ(before->CopyFrom(Track(0)), S_OK);
    EXPECT_EQ(m_mix->StopAndCueNext(), E_FAIL);
    // Plain playback is not a performance: IsPlaying answers S_OK, yet the command still fails and
    // the track stays equal to its copy.
    ASSERT_EQ(Main()->PlayFrom(20 * kSecond), S_OK);
    ASSERT_EQ(m_mix->IsPlaying(), S_OK);
    EXPECT_EQ(m_mix->StopAndCueNext(), E_FAIL);
    EXPECT_TRUE(CTrackInfo::IsEqual(before, Track(0)));
    before->Release();
    (void)Main()->Stop();
}

// Without a pause template the faded track still gets its new end, recalculated with one undo
// step: the play lists and the timeline never disagree with the track.
TEST_F(MixTransportTest, StopAndCueNextWithoutAPauseTemplateIsRecalculatedOnce)
{
    UseNullDevice();
    AddTracks({120.0f, 120.0f});
    // Subtracting 1 from sizeof leaves out the terminating zero, so the parser is given just the
    // XML text.
    ASSERT_EQ(m_mix->GetTransitionTemplates().LoadFromText(kNoPauseTemplates, sizeof(kNoPauseTemplates) - 1, -1),
              S_OK);
    PerformFrom(20 * kSecond);
    const LONG snapshots = Snapshots();
    // As with Mix Now, the position is bracketed by two readings because the stream moves on
    // during the call. The fade start must lie 333333 microseconds after a position between them.
    const LONGLONG before = Main()->GetPlayPositionInternal();
    ASSERT_EQ(m_mix->StopAndCueNext(), S_OK);
    const LONGLONG after = Main()->GetPlayPositionInternal();
    EXPECT_EQ(Snapshots(), snapshots + 1);
    const std::vector<MarkerAt> starts = Markers(Track(0), MARKER_KIND_STOP_FADE_START);
    const std::vector<MarkerAt> outros = Markers(Track(0), MARKER_KIND_OUTRO);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(outros.size(), 1u);
    EXPECT_GE(starts[0].mix, before + 333333 - kOneSample);
    EXPECT_LE(starts[0].mix, after + 333333 + kOneSample);
    // The distance from fade start to outro anchor is fixed at 3000000 - 333333 = 2666667
    // microseconds whatever the position was. Two times, each rounded to a sample, allow a
    // difference of two samples.
    EXPECT_LE(std::llabs(outros[0].mix - starts[0].mix - (3000000 - 333333)), 2 * kOneSample);
    // The play list ends the track there too.
    LONGLONG a = 0, b = 0;
    // The next track's play range has to begin no later than the new outro anchor. Without the
    // recalculation it would still begin near the old one.
    ASSERT_EQ(Track(1)->GetPlayRange(&a, &b, nullptr), S_OK);
    EXPECT_LE(a, outros[0].mix + kOneSample);
    (void)Main()->PausePerformance();
}

// ---------------------------------------------------------------------------------------------
// Next performance track

TEST_F(MixTransportTest, TheNextPerformanceTrackSetsThePerformancePosition)
{
    AddTracks({120.0f, 120.0f, 120.0f});
    // Turns the third track into an overlay, so one case can name a track that is in the mix but
    // is not a primary one.
    VectorItemIdList overlayId({IdOf(2)});
    ASSERT_EQ(m_mix->MakeOverlayTracks(&overlayId), S_OK);
    CSmartPtr<CPlayManager> main = Main();
    const bool transitions = TransitionsBuilt();
    // The cases share one mix and run in order. The one that loads templates without a pause has
    // to be last, because those templates stay loaded.
    struct Case {
        const char* name;
        std::vector<LONG> ids;
        bool nullList;
        bool loadNoPause;
        HRESULT expected;
        LONGLONG position; // -1: unchanged
    };
    const LONGLONG secondStart = MixStart(Track(1));
    const std::vector<Case> cases = {
        {"null list", {}, true, false, S_OK, 0},
        {"empty list", {}, false, false, S_FALSE, -1},
        {"unknown id", {999}, false, false, S_FALSE, -1},
        {"overlay", {IdOf(2)}, false, false, S_FALSE, -1},
        {"first primary", {IdOf(0), IdOf(1)}, false, false, S_OK, 0},
        {"later primary", {IdOf(1)}, false, false, transitions ? S_OK : E_NOTIMPL, transitions ? secondStart : -1},
        {"later primary without a pause template", {IdOf(1)}, false, true, S_FALSE, -1},
    };
    for (const Case& c : cases) {
        if (c.loadNoPause)
            ASSERT_EQ(m_mix->GetTransitionTemplates().LoadFromText(kNoPauseTemplates, sizeof(kNoPauseTemplates) - 1, -1),
                      S_OK);
        // 7 s differs from each position a successful case sets, so an unchanged position cannot
        // be mistaken for a new one.
        const LONGLONG marker = 7 * kSecond;
        ASSERT_EQ(main->SetPerformancePosition(marker), S_OK);
        // Drops the messages caused by setting the position above, so the ones collected later
        // come from the tested call.
        m_front->Clear();
        VectorItemIdList ids(c.ids);
        EXPECT_EQ(m_mix->SetAsNextPerformanceTrack(c.nullList ? nullptr : &ids), c.expected) << c.name;
        LONGLONG position = -1;
        (void)main->GetPerformancePosition(&position);
        EXPECT_EQ(position, c.position < 0 ? marker : c.position) << c.name;
        const std::vector<UIUPDATE_MSG> posted = m_front->Take({UIUPDATE_MIX_CHANGED, UIUPDATE_MODIFIED});
        // Success has to post at least two messages with the modified message last; a refusal must
        // post none, so the display is not refreshed for nothing.
        if (c.expected == S_OK) {
            ASSERT_GE(posted.size(), 2u) << c.name;
            EXPECT_EQ(posted.back().code, UIUPDATE_MODIFIED) << c.name;
            EXPECT_EQ(posted.back().value, 0u) << c.name;
        } else {
            EXPECT_TRUE(posted.empty()) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Performed tracks

TEST_F(MixTransportTest, ThePerformedCountFollowsThePerformancePosition)
{
    // A track counts as performed once the position reaches its end: at end0 - 1 the count is 0,
    // at end0 it is 1. The performed end is where the first unperformed track starts, which lies
    // before end0 because the tracks overlap. With no track left it is the performance position
    // itself.
    AddTracks({120.0f, 120.0f, 120.0f});
    const LONGLONG end0 = MixEnd(Track(0));
    const LONGLONG end1 = MixEnd(Track(1));
    const LONGLONG end2 = MixEnd(Track(2));
    struct Case {
        LONGLONG position;
        ULONG count;
        LONGLONG performedEnd;
    } cases[] = {
        {0, 0, 0},
        {kSecond, 0, 0},
        {end0 - 1, 0, 0},
        {end0, 1, MixStart(Track(1))},
        {end1 + 1, 2, MixStart(Track(2))},
        {end2 + 1, 3, end2 + 1},
        {kSecond, 0, 0},
    };
    CSmartPtr<CPlayManager> main = Main();
    // Remembers the count from the step before. A message is expected only when the count changes,
    // so two positions with the same count must cause one message at most.
    ULONG previous = m_mix->GetPerformedCount();
    for (const Case& c : cases) {
        ASSERT_EQ(main->SetPerformancePosition(c.position), S_OK);
        m_front->Clear();
        // Setting the position does not refresh the count by itself; this periodic update does.
        // The last case moves back to 1 s and shows that the count can also fall.
        m_mix->UpdatePlayManagers();
        EXPECT_EQ(m_mix->GetPerformedCount(), c.count) << c.position;
        LONG count = -1;
        ASSERT_EQ(m_mix->GetTrackCount(&count), S_OK);
        // The track count given to callers leaves out the performed tracks, here 3 minus the
        // performed count.
        EXPECT_EQ(count, 3 - LONG(c.count)) << c.position;
        LONGLONG performedEnd = -1;
        EXPECT_EQ(m_mix->GetPerformedEndTime(&performedEnd), S_OK);
        EXPECT_EQ(performedEnd, c.performedEnd) << c.position;
        const size_t posts = m_front->Take({UIUPDATE_PERFORMED_CHANGED}).size();
        EXPECT_EQ(posts, c.count != previous ? 1u : 0u) << c.position;
        previous = c.count;
    }
}

// Until the next tick the count may name more tracks than a deletion left.
TEST_F(MixTransportTest, ThePlaylistNeverCountsBelowZero)
{
    AddTracks({120.0f, 120.0f});
    ASSERT_EQ(Main()->SetPerformancePosition(MixEnd(Track(1)) + 1), S_OK);
    m_mix->UpdatePlayManagers();
    ASSERT_EQ(m_mix->GetPerformedCount(), 2u);
    VectorItemIdList first({IdOf(0)});
    // One track is left while the performed count still says 2. The plain difference 1 - 2 would
    // be negative, so the reported count has to be held at 0 until the update below brings the
    // performed count down to 1.
    ASSERT_EQ(m_mix->DeleteTracks(&first), S_OK);
    LONG count = -1;
    ASSERT_EQ(m_mix->GetTrackCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    m_mix->UpdatePlayManagers();
    EXPECT_EQ(m_mix->GetPerformedCount(), 1u);
}

TEST_F(MixTransportTest, ShownPerformedTracksCountAsNone)
{
    AddTracks({120.0f, 120.0f, 120.0f});
    ASSERT_EQ(Main()->SetPerformancePosition(MixEnd(Track(1)) + 1), S_OK);
    m_mix->UpdatePlayManagers();
    ASSERT_EQ(m_mix->GetPerformedCount(), 2u);
    LONGLONG performedEnd = 0;
    ASSERT_EQ(m_mix->GetPerformedEndTime(&performedEnd), S_OK);
    EXPECT_EQ(performedEnd, MixStart(Track(2)));

    m_front->Clear();
    // While performed tracks are shown, none is treated as performed: the count and the performed
    // end go to 0 and the track count includes the whole mix, although the performance position
    // has not moved.
    ASSERT_EQ(m_mix->SetShowPerformedTracks(TRUE), S_OK);
    EXPECT_EQ(m_mix->GetShowPerformedTracks(), S_OK);
    // The default given to the read is the opposite of the expected value, here and for the second
    // switch, so a setting that was not written would fail the check.
    EXPECT_TRUE(ReadSettingBool(CMixManager::kSettingShowPerformed, false));
    EXPECT_EQ(m_mix->GetPerformedCount(), 0u);
    // The order matters as well: the performed count is announced before the general change of the
    // mix.
    EXPECT_EQ(m_front->TakeCodes({UIUPDATE_PERFORMED_CHANGED, UIUPDATE_MIX_CHANGED, UIUPDATE_MODIFIED}),
              (std::vector<LONG>{UIUPDATE_PERFORMED_CHANGED, UIUPDATE_MIX_CHANGED, UIUPDATE_MODIFIED}));
    ASSERT_EQ(m_mix->GetPerformedEndTime(&performedEnd), S_OK);
    EXPECT_EQ(performedEnd, 0);
    LONG count = 0;
    ASSERT_EQ(m_mix->GetTrackCount(&count), S_OK);
    EXPECT_EQ(count, 3);

    ASSERT_EQ(m_mix->SetShowPerformedTracks(FALSE), S_OK);
    EXPECT_FALSE(ReadSettingBool(CMixManager::kSettingShowPerformed, true));
    // No update runs between the switch and this check, so switching has to work out the count
    // again by itself.
    EXPECT_EQ(m_mix->GetPerformedCount(), 2u);
}

TEST_F(MixTransportTest, PauseAfterLastTrackNeedsAnalysedTracks)
{
    EXPECT_EQ(m_mix->PauseAfterLastTrack(), S_FALSE); // no track
    AddTracks({120.0f, 120.0f});
    const LONG snapshots = Snapshots();
    // A refusal leaves no trace: no undo step is added and the performance position stays at 0.
    EXPECT_EQ(m_mix->PauseAfterLastTrack(), S_FALSE); // the tracks have no library analysis
    EXPECT_EQ(Snapshots(), snapshots);
    LONGLONG position = -1;
    (void)Main()->GetPerformancePosition(&position);
    EXPECT_EQ(position, 0);
}

// The pause template goes on the outro that ends the performance: after the last track, before
// the next performance track, and on the track Stop and Cue Next fades out. (Until the
// transition operations are built, applying it answers E_NOTIMPL and nothing moves.)
TEST_F(MixTransportTest, PauseTemplatesEndThePerformanceOnAnalysedTracks)
{
    UseNullDevice();
    AddAnalysedTracks();
    // Determined once, since it selects the expected results for both outcomes in the rest of the
    // test.
    const bool built = TransitionsBuilt();
    CSmartPtr<CPlayManager> main = Main();
    LONGLONG position = -1;

    const HRESULT paused = m_mix->PauseAfterLastTrack();
    (void)main->GetPerformancePosition(&position);
    if (built) {
        EXPECT_EQ(paused, S_OK);
        EXPECT_TRUE(Track(2)->HasStyleBit20());
        // The performance position moves to the end of the mix, behind the track that now carries
        // the pause.
        EXPECT_EQ(position, m_mix->GetMixLengthInternal());
    } else {
        EXPECT_EQ(paused, E_NOTIMPL);
        EXPECT_EQ(position, 0);
    }

    VectorItemIdList second({IdOf(1)});
    const HRESULT next = m_mix->SetAsNextPerformanceTrack(&second);
    (void)main->GetPerformancePosition(&position);
    if (built) {
        EXPECT_EQ(next, S_OK);
        // The pause goes on the track before the chosen one, so the performance halts there and
        // resumes with the chosen track at its start.
        EXPECT_TRUE(Track(0)->HasStyleBit20());
        EXPECT_EQ(position, MixStart(Track(1)));
    } else {
        EXPECT_EQ(next, E_NOTIMPL);
    }

    LONGLONG a = 0, b = 0;
    ASSERT_EQ(Track(1)->GetPlayRange(&a, &b, nullptr), S_OK);
    // The performance starts 1 s into the range and the fade needs 3 s more, so a shorter range
    // would leave no room for the new end.
    ASSERT_GT(b - a, 4 * kSecond);
    PerformFrom(a + kSecond);
    // Succeeds whether or not the transition operations are built: the fade is set in both cases,
    // and only the pause flag depends on the template.
    EXPECT_EQ(m_mix->StopAndCueNext(), S_OK);
    EXPECT_EQ(Track(1)->HasStyleBit20(), built ? TRUE : FALSE);
    ASSERT_EQ(Markers(Track(1), MARKER_KIND_STOP_FADE_END).size(), 1u);
    (void)main->PausePerformance();
}

// ---------------------------------------------------------------------------------------------
// Jog and nudge

struct JogCase {
    const char* name;
    LONGLONG cursor;    // microseconds; kAtEnd: the mix length minus one second
    // Signed amount; negative moves back. One measure is 2 s at the tempo of these tracks.
    double measures;
    LONGLONG expected;  // kAtEnd: the mix length; kUnmoved: the cursor
};
// Stand for values known only once the mix is laid out. They are negative, so they cannot be
// confused with a real cursor time.
constexpr LONGLONG kAtEnd = -1000;
constexpr LONGLONG kUnmoved = -2000;

class MixJogTest : public MixTransportTest, public ::testing::WithParamInterface<JogCase> {};

TEST_P(MixJogTest, AStoppedStreamsCursorMovesByMeasuresWithinTheMix)
{
    const JogCase& c = GetParam();
    AddTracks({120.0f, 120.0f});
    CSmartPtr<CPlayManager> main = Main();
    const LONGLONG length = main->GetLength();
    ASSERT_GT(length, 0);
    const LONGLONG cursor = c.cursor == kAtEnd ? length - kSecond : c.cursor;
    ASSERT_EQ(main->SetCursor(cursor, FALSE), S_OK);
    m_front->Clear();
    CMusicTime amount(c.measures);
    ASSERT_EQ(m_mix->Jog(&amount, TRUE), S_OK);
    // The two special values are resolved here; other expected values are used as they are.
    const LONGLONG expected = c.expected == kAtEnd ? length : c.expected == kUnmoved ? cursor : c.expected;
    EXPECT_LE(std::llabs(main->GetCursorPosition() - expected), 1);
    // A cursor that stays where it is must not be announced, and a moved one is announced once.
    EXPECT_EQ(m_front->TakeCodes({UIUPDATE_CURSOR_MOVED}).size(), c.expected == kUnmoved ? 0u : 1u);
}

// From 4 s one measure leads to 6 s, and from 9 s two measures back lead to 5 s. From 1 s the
// target of -1 s is held at 0. A jump from 2 s that would land exactly on 0 leaves the cursor at 2
// s. One second before the end, two measures would overshoot by 3 s and stop at the mix length.
INSTANTIATE_TEST_SUITE_P(Cases, MixJogTest,
                         ::testing::Values(JogCase{"forward", 4 * kSecond, 1.0, 6 * kSecond},
                                           JogCase{"back", 9 * kSecond, -2.0, 5 * kSecond},
                                           JogCase{"landingOnZero", kMeasure, -1.0, kUnmoved},
                                           JogCase{"crossingZero", kSecond, -1.0, 0},
                                           JogCase{"fromZeroBackward", 0, -1.0, kUnmoved},
                                           JogCase{"pastTheEnd", kAtEnd, 2.0, kAtEnd}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MixTransportTest, JoggingAPlayingStreamBackPastZeroSeeksToZero)
{
    UseNullDevice();
    AddTracks({120.0f, 120.0f});
    CSmartPtr<CPlayManager> main = Main();
    ASSERT_EQ(main->PlayFrom(20 * kSecond), S_OK);
    const LONGLONG before = main->GetPlayPositionInternal();
    LONGLONG offset0 = 0;
    (void)main->GetEngineManager()->GetPositionSamples(&offset0);
    // 100 measures back are 200 s, far more than the 20 s already played, so the target is held at
    // the start of the mix.
    CMusicTime back(-100.0);
    ASSERT_EQ(m_mix->Jog(&back, FALSE), S_OK);
    LONGLONG offset1 = 0;
    const LONGLONG after = SamplesToMicroseconds(main->GetEngineManager()->GetPositionSamples(&offset1), kRate);
    EXPECT_EQ(main->IsPlaying(TRUE), S_OK);
    EXPECT_LT(after, before); // went back to 0 and plays on from there
    // The engine's position is its clock minus this offset, so jumping back makes the offset grow
    // by the distance jumped. That is at least the position read before the jog; the stream may
    // have run on a little since, hence no upper bound, and one sample is allowed for rounding.
    EXPECT_GE(offset1 - offset0, MicrosecondsToSamples(before, kRate) - 1);
    (void)main->Stop();
}

TEST_F(MixTransportTest, NudgeMovesAPlayingStreamByFiveMillisecondSteps)
{
    UseNullDevice();
    AddTracks({120.0f, 120.0f});
    CSmartPtr<CPlayManager> main = Main();
    ASSERT_EQ(main->SetCursor(10 * kSecond, FALSE), S_OK);
    ASSERT_EQ(m_mix->NudgePlayPosition(-3), S_OK); // stopped: nothing moves
    EXPECT_EQ(main->GetCursorPosition(), 10 * kSecond);
    ASSERT_EQ(main->PlayFrom(10 * kSecond), S_OK);
    for (LONG steps : {-3, 400, -400}) { // many steps show a wrong step size within a sample
        LONGLONG offset0 = 0;
        LONGLONG offset1 = 0;
        (void)main->GetEngineManager()->GetPositionSamples(&offset0);
        // Comparing offsets instead of positions keeps the time that passes between the two
        // readings out of the result. -3 steps are -15 ms and 400 steps are 2 s; a forward nudge
        // lowers the offset.
        ASSERT_EQ(m_mix->NudgePlayPosition(steps), S_OK);
        (void)main->GetEngineManager()->GetPositionSamples(&offset1);
        // The engine plays the shift as a change of its offset from the clock.
        EXPECT_EQ(offset0 - offset1, MicrosecondsToSamples(LONGLONG(steps) * 5000, kRate)) << steps;
    }
    (void)main->Stop();
}

// ---------------------------------------------------------------------------------------------
// Tempo at a time

struct TempoCase {
    float requested;
    // Tempo after clamping to the range from 40 to 250 BPM.
    float stored;
};

class MixTempoTest : public MixTransportTest, public ::testing::WithParamInterface<TempoCase> {};

TEST_P(MixTempoTest, SetTempoAtClampsToTheTrackTempoRange)
{
    AddTracks({120.0f, 120.0f});
    const LONGLONG t = 20 * kSecond;
    LONGLONG source = 0;
    // The source time is noted first, because the new tempo changes the layout and the same mix
    // time then no longer names the same moment of the track.
    ASSERT_EQ(Track(0)->MixToSourceTime(t, &source), S_OK);
    const LONG snapshots = Snapshots();
    ASSERT_EQ(m_mix->SetTempoAt(t, GetParam().requested), S_OK);
    EXPECT_EQ(Snapshots(), snapshots + 1);
    const std::vector<MarkerAt> points = Markers(Track(0), MARKER_KIND_TEMPO_POINT);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_FLOAT_EQ(points[0].value, GetParam().stored);
    // Placed where the time was; the new tempo then lays the track out afresh.
    LONGLONG pointSource = 0;
    ASSERT_EQ(Track(0)->MixToSourceTime(points[0].mix, &pointSource), S_OK);
    EXPECT_LE(std::llabs(pointSource - source), kOneSample);
    float bpm = 0.0f;
    // Reads a tenth of a second after the point, clear of the boundary where the tempo changes.
    ASSERT_EQ(m_mix->GetTempoAt(points[0].mix + kSecond / 10, &bpm), S_OK);
    EXPECT_NEAR(bpm, GetParam().stored, 0.01f);
    // Besides the marker in the track, the default tempo of the master map takes the clamped value
    // too.
    EXPECT_DOUBLE_EQ(m_mix->GetMasterBeatMap()->GetDefaultTempo(), double(GetParam().stored));
}

// 300 and infinity come down to 250 and 10 goes up to 40. The limit itself and a tempo within the
// range pass unchanged.
INSTANTIATE_TEST_SUITE_P(Tempos, MixTempoTest,
                         ::testing::Values(TempoCase{300.0f, 250.0f}, TempoCase{10.0f, 40.0f},
                                           TempoCase{128.0f, 128.0f}, TempoCase{250.0f, 250.0f},
                                           TempoCase{std::numeric_limits<float>::infinity(), 250.0f}));

TEST_F(MixTransportTest, SetTempoAtReplacesATempoPointWithinHalfASecond)
{
    AddTracks({120.0f, 120.0f});
    const LONGLONG t = 20 * kSecond;
    // Points at the track's own tempo, so that the layout stays where it is.
    for (LONGLONG at : {t - 500000, t + 600000}) {
        ITrackMarker* marker = nullptr;
        ASSERT_EQ(Track(0)->AddMarker(at, MARKER_KIND_TEMPO_POINT, &marker), S_OK);
        ASSERT_EQ(marker->SetValue(TRACKMARKER_VALUE_PARAM, 120.0f), S_OK);
        marker->Release();
    }
    m_mix->RecalculateMix(TRUE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    ASSERT_EQ(m_mix->SetTempoAt(t, 120.0f), S_OK);
    std::vector<LONGLONG> times;
    for (const MarkerAt& m : Markers(Track(0), MARKER_KIND_TEMPO_POINT))
        times.push_back(m.mix);
    // Sorted because the container's order need not be time order.
    std::sort(times.begin(), times.end());
    ASSERT_EQ(times.size(), 2u);
    EXPECT_LE(std::llabs(times[0] - t), kOneSample);
    EXPECT_LE(std::llabs(times[1] - (t + 600000)), kOneSample);
}

TEST_F(MixTransportTest, SetTempoAtRefusesNaN)
{
    AddTracks({120.0f});
    const LONG snapshots = Snapshots();
    // NaN is neither below 40 nor above 250, so clamping by comparison would not catch it. It has
    // to be refused before anything changes: no undo step, no marker and no new default tempo.
    // Infinity, by contrast, is clamped.
    EXPECT_EQ(m_mix->SetTempoAt(20 * kSecond, std::numeric_limits<float>::quiet_NaN()), E_INVALIDARG);
    EXPECT_EQ(Snapshots(), snapshots);
    EXPECT_TRUE(Markers(Track(0), MARKER_KIND_TEMPO_POINT).empty());
    EXPECT_DOUBLE_EQ(m_mix->GetMasterBeatMap()->GetDefaultTempo(), 120.0);
}

// Outside any track only the master map's default tempo changes: an empty mix plays at it.
TEST_F(MixTransportTest, AnEmptyMixHasTheDefaultTempo)
{
    float bpm = -1.0f;
    ASSERT_EQ(m_mix->GetTempoAt(0, &bpm), S_OK);
    EXPECT_FLOAT_EQ(bpm, 120.0f);
    EXPECT_EQ(m_mix->GetTempoAt(0, nullptr), E_POINTER);
    // Without a track at the time there is nowhere to place a tempo point, yet the call succeeds.
    EXPECT_EQ(m_mix->SetTempoAt(0, 99.0f), S_OK);
    EXPECT_DOUBLE_EQ(m_mix->GetMasterBeatMap()->GetDefaultTempo(), 99.0);
    ASSERT_EQ(m_mix->GetTempoAt(5 * kSecond, &bpm), S_OK);
    EXPECT_FLOAT_EQ(bpm, 99.0f);
}

// ---------------------------------------------------------------------------------------------
// Talk-over attenuation

TEST_F(MixTransportTest, TalkOverAttenuationIsStoredInHundredthsOfADecibel)
{
    float dB = 0.0f;
    ASSERT_EQ(m_mix->GetTalkOverAttenuation(&dB), S_OK);
    // Expected before anything is set: an attenuation of 12 dB.
    EXPECT_FLOAT_EQ(dB, 12.0f);
    struct Case {
        float set;
        DWORD stored;
        float read;
    } cases[] = {{12.345f, 1234, 12.34f}, {0.29f, 29, 0.29f}, {30.0f, 3000, 30.0f}, {-6.5f, DWORD(-650), -6.5f}};
    for (const Case& c : cases) {
        ASSERT_EQ(m_mix->SetTalkOverAttenuation(c.set), S_OK) << c.set;
        EXPECT_EQ(ReadSettingDword(CMixManager::kSettingTalkOver, 0), c.stored) << c.set;
        // The main stream's talk-over lowers the mix by that much.
        if (CFinalMix* finalMix = Main()->GetFinalMix())
            EXPECT_FLOAT_EQ(finalMix->GetAttenuation(), -std::fabs(c.set)) << c.set;
        ASSERT_EQ(m_mix->GetTalkOverAttenuation(&dB), S_OK);
        EXPECT_FLOAT_EQ(dB, c.read) << c.set;
    }
    EXPECT_EQ(m_mix->SetTalkOverAttenuation(std::numeric_limits<float>::quiet_NaN()), E_INVALIDARG);
    // The refused NaN must leave the value stored by the last case in place.
    EXPECT_EQ(ReadSettingDword(CMixManager::kSettingTalkOver, 0), DWORD(-650));
}

} // namespace
