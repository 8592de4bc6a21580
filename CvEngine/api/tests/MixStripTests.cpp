// The mix manager's live controls: levels written at the play position, strip solo, master and
// cue volume with the deferred recalculation, the overlay slots, overlay beat sync, sound
// effects in transitions, the current track and track cursor, effect parameters and the
// automation recorded while the mix plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "CAlsaPcm.h"
#include "CCatalog.h"
#include "CEfxManager.h"
#include "CFinalMix.h"
#include "CMarker.h"
#include "CMixManager.h"
#include "CPlayManager.h"
#include "CSegment.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackObjContainer.h"
#include "CatFields.h"
#include "EngineTestSupport.h"
#include "IPlayer.h"
#include "MidiTestSupport.h"
#include "MixTestTracks.h"
#include "TestEffectPlugin.h"
#include "TestTools.h"
#include "Utf.h"
#include "VectorItemIdList.h"

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// Runs a mix manager inside a live engine, sets the play cursor where the call under test works at
// the play position, makes one edit, then reads the outcome back from the tracks' markers and
// layers, the undo count, and the codes posted to the UI queue. The main fixture supplies the
// catalog, the main play manager and helpers that convert between mix time and a track's source
// time; markers are stored in source time while the cursor is in mix time. A derived fixture puts
// a test effect host on the first track and sends its parameter changes to the mix manager. Tracks
// are mostly looked up again by id after an edit instead of keeping the old pointer. The last test
// builds a manager without an engine.
constexpr LONGLONG kMs = 1000;
// The mix time the level table acts at: inside the first track, on strip 0.
constexpr LONGLONG kLevelPosition = 20 * kSecond;

// A sine of that many seconds as a 44.1 kHz stereo wave file made by ffmpeg.
bool MakeWave(const fs::path& path, int seconds)
{
    // The duration is in whole seconds and the rate is fixed, so the length is exact: 2 seconds
    // give 2 * 44100 = 88200 samples per channel, the count the sound effect test asserts. An
    // existing file of that name is overwritten (-y).
    return testtools::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-ac",
                                  "2", "-c:a", "pcm_s16le", path.string()});
}

// A level or equaliser marker: its kind, source time relative to the position and value.
struct Level {
    // One marker kind bit. The helpers that collect markers test kinds as a mask, but a comparison
    // here needs the same value.
    DWORD kind;
    // Microseconds from the source time of the play position. Negative is earlier, and -1 is the
    // marker that holds an old level right up to a jump.
    LONGLONG offset;
    float dB;
    // Time comes first, then kind, so markers of different kinds at one time have a fixed order.
    // The value takes no part: two markers of one kind at one time would compare as equivalent.
    bool operator<(const Level& o) const { return std::tie(offset, kind) < std::tie(o.offset, o.kind); }
    // Levels read from the fader scale are compared to a ten-thousandth of a dB.
    bool operator==(const Level& o) const
    {
        // Kind and offset must match exactly, so a marker one microsecond off fails. Just the
        // value has a tolerance, which lets a table write -48.1 for a level computed from the
        // fader scale.
        return kind == o.kind && offset == o.offset && std::fabs(dB - o.dB) < 1e-4f;
    }
};

// GoogleTest prints levels through this when two lists differ. Hex is sticky on a stream, so it is
// switched back to decimal before the offset.
std::ostream& operator<<(std::ostream& os, const Level& l)
{
    return os << "{0x" << std::hex << l.kind << std::dec << ", " << l.offset << " us, " << l.dB << " dB}";
}

// Fixture for the live controls. A test body starts with the catalog open, a music folder on disk
// and the main play manager at hand, but with no tracks: a test inserts those itself.
class MixStripTest : public MixEngineTest {
protected:
    MixStripTest() : MixEngineTest("strips") {}
    void SetUp() override
    {
        // Runs first because the lines after it already use the engine and the folders.
        MixEngineTest::SetUp();
        QueryCatalogInterface(m_engine, &m_catalog);
        ASSERT_TRUE(m_catalog);
        m_music = m_folders->Root() / "music";
        fs::create_directories(m_music);
        // The query hands out a reference, which is given back at once. What stays in m_main is a
        // borrowed pointer that is valid as long as the engine keeps its play manager.
        IPlayManager* main = Query<IPlayManager>(m_engine, IID_IPlayManagerMain);
        ASSERT_NE(main, nullptr);
        main->Release(); // the engine holds it
        m_main = static_cast<CPlayManager*>(main);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp stopped at a failed assertion, so m_main can
        // still be null here. Playback is stopped before the base fixture takes the rest down.
        if (m_main)
            (void)m_main->Stop();
        // The catalog reference is dropped by hand because the member's own destructor would run
        // after the base TearDown, too late for an object that belongs to the engine.
        m_catalog.Release();
        MixEngineTest::TearDown();
    }
    // Three primary tracks of 60 s at 120, 124, 128 BPM; their ids in m_ids.
    void AddThreeTracks()
    {
        m_ids = InsertStandInTracks({120.0f, 124.0f, 128.0f}, 60, 8 * kSecond, 50 * kSecond);
    }
    // A wave file of that many seconds in the library (a sound effect when asked); its id.
    LONG AddToLibrary(const std::string& name, int seconds, BOOL soundEffect)
    {
        // The checks are EXPECT, not ASSERT, because a fatal assertion cannot be used in a
        // function that returns a value. A failed import therefore goes on to the null test and
        // returns -1. That is also the value that empties an overlay slot, so later checks in the
        // test fail too.
        const fs::path path = m_music / name;
        EXPECT_TRUE(MakeWave(path, seconds));
        CCatItem* item = nullptr;
        EXPECT_TRUE(m_catalog->AddFile(Wide(path.string()), &item, FALSE, FALSE, soundEffect));
        if (item == nullptr)
            return -1;
        // The id is read before the reference is released; the caller keeps just the number.
        const LONG id = item->GetCatalogId();
        item->Release();
        return id;
    }
    CTrackInfo* Track(unsigned index) { return m_mix->GetTracks().At(index); }
    // Null when no track has the id. Tests call it again after an edit, so that they look at the
    // track now in the list.
    CTrackInfo* TrackById(LONG id)
    {
        CTrackInfo* track = nullptr;
        return m_mix->GetTracks().FindById(id, &track) ? track : nullptr;
    }
    // In list order, with borrowed pointers. An item used twice gives two entries, so a size of 1
    // after a second trigger shows that nothing was inserted again.
    std::vector<CTrackInfo*> TracksOfItem(LONG catalogId)
    {
        std::vector<CTrackInfo*> out;
        for (unsigned i = 0; i < m_mix->GetTracks().GetCount(); ++i)
            if (Track(i)->GetCatalogIdValue() == catalogId)
                out.push_back(Track(i));
        return out;
    }
    // A failed conversion is reported as a test failure and gives 0, so the caller goes on with a
    // wrong time instead of stopping.
    LONGLONG SourceAt(CTrackInfo* track, LONGLONG mix)
    {
        LONGLONG source = 0;
        EXPECT_EQ(track->MixToSourceTime(mix, &source), S_OK);
        return source;
    }
    LONGLONG MixAt(CTrackInfo* track, LONGLONG source)
    {
        LONGLONG mix = 0;
        EXPECT_EQ(track->SourceToMixTime(source, &mix), S_OK);
        return mix;
    }
    // The current layer's markers of the kinds.
    static std::vector<CMarker*> Markers(CTrackInfo* track, DWORD kinds)
    {
        // The kinds are a bit mask: an object matches when it shares a bit with it and also yields
        // a marker, which leaves segments out. A track without a current container gives an empty
        // list.
        std::vector<CMarker*> out;
        CTrackObjContainer* objects = track->GetCurrentObjects();
        for (LONG i = 0; objects && i < objects->GetCount(); ++i) {
            CMarker* m = nullptr;
            if ((objects->GetAt(i)->GetKind() & kinds) != 0 && objects->GetAt(i)->GetMarker(&m))
                out.push_back(m);
        }
        return out;
    }
    // The level and equaliser markers relative to the source time s, in time order.
    static std::vector<Level> Levels(CTrackInfo* track, LONGLONG s)
    {
        // Subtracting s turns absolute source times into the offsets of the case tables. With s at
        // 20000000, a marker at 19500000 becomes -500000, written there as -500 * kMs.
        std::vector<Level> out;
        for (CMarker* m : Markers(track, MARKER_MASK_LEVEL_EQ))
            out.push_back({m->GetKind(), m->GetTimeValue() - s, m->GetValueFloat()});
        std::sort(out.begin(), out.end());
        return out;
    }
    // The default effect of -1 writes a plain marker. Otherwise the parameter goes into the low 12
    // bits and the effect into the high 20 bits of one word: effect 1, parameter 2 is (1 << 12) |
    // 2 = 4098. A fatal failure leaves just this helper, so the calling test runs on.
    static void AddMarker(CTrackInfo* track, DWORD kind, LONGLONG source, int valueId, float value,
                          LONG effect = -1, LONG parameter = -1)
    {
        ITrackMarker* marker = nullptr;
        ASSERT_EQ(track->AddMarkerAtSourceTime(source, kind, &marker), S_OK);
        EXPECT_EQ(marker->SetValue(valueId, value), S_OK);
        if (effect >= 0) {
            EXPECT_EQ(marker->SetParam(TRACKMARKER_PARAM_LOW12, parameter), S_OK);
            EXPECT_EQ(marker->SetParam(TRACKMARKER_PARAM_HIGH20, effect), S_OK);
        }
        // The call that added the marker also handed out a reference to it; the track keeps the
        // marker after this release.
        marker->Release();
    }
    // The main stream plays on ALSA's null device from the time; FALSE when it does not start.
    bool PlayOnNullDevice(LONGLONG from)
    {
        IPlayer* player = Query<IPlayer>(m_engine, IID_IPlayer);
        if (player == nullptr)
            return false;
        // The null device takes audio without sound hardware, which lets the test run on a machine
        // with no sound card. It is found by name because its place in the list differs between
        // machines.
        std::vector<ALSA_PCM_DEVICE> devices;
        AlsaListPlaybackDevices(&devices);
        const auto found = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.name == "null"; });
        PLAYER_OUTPUTCONFIG config;
        (void)player->GetOutputConfig(&config);
        // The current configuration was read first, so fields not set here keep their values.
        config.mode = 1;
        config.sampleFormat = 1;
        config.bufferBytes = 52480;
        config.driverType = 2;
        // The device is given by its index in the list. When it was not found this is one past the
        // end, but the next line then stops before the configuration is applied.
        config.mainDevice = LONG(found - devices.begin());
        const bool configured = found != devices.end() && SUCCEEDED(player->SetOutputConfig(&config));
        player->Release();
        if (!configured)
            return false;
        // The play manager is queried again after the output change, and m_main follows the
        // answer. As in SetUp, the pointer is borrowed.
        IPlayManager* main = Query<IPlayManager>(m_engine, IID_IPlayManagerMain);
        if (main == nullptr)
            return false;
        main->Release();
        m_main = static_cast<CPlayManager*>(main);
        if (FAILED(m_main->PlayFrom(from)))
            return false;
        // Bounded: the stream counts as playing once its transport started.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Nothing else ticks the engine in a test, so the loop does it while it waits. The limit
        // of 20 seconds is on the steady clock, which a change of the system time does not move.
        while (m_main->IsPlaying(FALSE) != S_OK) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            (void)m_engine->UpdateEngine();
        }
        return true;
    }
    // Tests compare this with an earlier reading, not with a fixed number, because inserting the
    // tracks may already have recorded steps.
    LONG UndoCount() { return m_mix->GetUndoManager().GetUndoCount(); }

    CSmartPtr<CCatalog> m_catalog;
    fs::path m_music;
    std::vector<LONG> m_ids;
    // Borrowed from the engine and not released by the fixture. Null until SetUp has found it.
    CPlayManager* m_main = nullptr;
};

// ---- Deferred recalculation ----

// Master volume moved on four successive ticks leaves one snapshot, five ticks after the last
// move; a full recalculation in between takes its place.
TEST_F(MixStripTest, ABurstOfVolumeChangesLeavesOneSnapshot)
{
    AddThreeTracks();
    ASSERT_TRUE(m_mix->GetUndoManager().HasLock());
    const LONG before = UndoCount();
    // A move starts the countdown again. Four moves with one tick after each make four ticks in
    // all, and after the last move just one has counted.
    for (int move = 0; move < 4; ++move) {
        ASSERT_EQ(m_mix->SetMasterVolume(-1.0f - float(move)), S_OK);
        ASSERT_EQ(m_engine->UpdateEngine(), S_OK);
        EXPECT_EQ(UndoCount(), before) << move;
    }
    // The last move was followed by one tick; three more leave the count as it is.
    for (int tick = 2; tick < CMixManager::kDeferredRecalcTicks; ++tick) {
        ASSERT_EQ(m_engine->UpdateEngine(), S_OK);
        EXPECT_EQ(UndoCount(), before) << tick;
    }
    // The fifth tick after the last move: one in the first loop, three in the second (2, 3 and 4),
    // and this one. The pending recalculation runs here and records its step.
    ASSERT_EQ(m_engine->UpdateEngine(), S_OK);
    EXPECT_EQ(UndoCount(), before + 1);
    EXPECT_TRUE(m_mix->IsModified());
    // Fifteen more ticks show that the countdown ends after one run and does not start itself
    // again.
    for (int tick = 0; tick < 3 * CMixManager::kDeferredRecalcTicks; ++tick)
        ASSERT_EQ(m_engine->UpdateEngine(), S_OK);
    EXPECT_EQ(UndoCount(), before + 1);
    float dB = 0;
    ASSERT_EQ(m_mix->GetMasterVolume(&dB), S_OK);
    // The last move had the number 3, so the level is -1 - 3 = -4 dB.
    EXPECT_EQ(dB, -4.0f);
    // The main stream plays at the master gain.
    ASSERT_NE(m_main->GetFinalMix(), nullptr);
    ASSERT_EQ(m_main->GetFinalMix()->GetMasterGain(&dB), S_OK);
    EXPECT_NEAR(dB, -4.0f, 1e-4f);

    // A full recalculation (with its own snapshot) cancels the pending one.
    ASSERT_EQ(m_mix->SetMasterVolume(-6.0f), S_OK);
    // One tick has passed, so a recalculation is still pending when the full one runs. If it were
    // not cancelled, the count would reach before + 3 during the ticks below.
    ASSERT_EQ(m_engine->UpdateEngine(), S_OK);
    ASSERT_EQ(m_mix->Recalculate(), S_OK);
    EXPECT_EQ(UndoCount(), before + 2);
    for (int tick = 0; tick < 3 * CMixManager::kDeferredRecalcTicks; ++tick)
        ASSERT_EQ(m_engine->UpdateEngine(), S_OK);
    EXPECT_EQ(UndoCount(), before + 2);

    // The master volume is part of each snapshot: undo gives back the burst's last level.
    ASSERT_EQ(m_mix->Undo(), S_OK);
    ASSERT_EQ(m_mix->GetMasterVolume(&dB), S_OK);
    EXPECT_EQ(dB, -4.0f);
}

// ---- Strip levels at the play position ----

struct LevelCase {
    // Becomes part of the GoogleTest name, so it may hold letters, digits and underscores and must
    // be unique in the table.
    const char* name;
    // The level and equaliser markers on the track before the call. Markers the track already had
    // are removed first.
    std::vector<Level> before;
    // A single bit selects the control: 1 is volume and 2 is treble in this table.
    LONG control;
    // The new level in dB when the step count is 0. The step cases pass 99, a value that would
    // stand out in the result if it were used.
    float value;
    // Fader positions to move up or down from the current level. A number other than 0 takes the
    // place of the absolute value.
    LONG relative;
    std::vector<Level> after;
    // With 1, a step starts from the marker standing exactly at the play position. With 0 that
    // marker is not read, and the step starts from an earlier one or, without one, from 0 dB.
    DWORD flags = 0;
};

// GoogleTest finds this by argument lookup and prints the case name; without it a failure would
// show the raw bytes of the structure.
void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.name;
}

class MixStripLevelTest : public MixStripTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(MixStripLevelTest, WritesTheLevelAtThePlayPosition)
{
    const LevelCase& c = GetParam();
    AddThreeTracks();
    CTrackInfo* track = TrackById(m_ids[0]);
    ASSERT_NE(track, nullptr);
    LONG strip = -1;
    // The strip is asked from the track, so the case does not depend on how the layout numbers
    // strips.
    ASSERT_EQ(track->GetStripIndex(&strip), S_OK);
    ASSERT_EQ(m_main->SetCursor(kLevelPosition, FALSE), S_OK);
    // Taken before the write: the markers before and after are both measured from this source
    // time.
    const LONGLONG s = SourceAt(track, kLevelPosition);
    // Inserted tracks may carry level markers of their own. They would change which earlier level
    // is found and would appear in the compared list.
    track->RemoveMarkersOfKind(MARKER_MASK_LEVEL_EQ);
    for (const Level& l : c.before)
        AddMarker(track, l.kind, s + l.offset, TRACKMARKER_VALUE_GAIN, l.dB);

    ASSERT_EQ(m_mix->SetStripLevelAtPlayPosition(c.flags, strip, c.control, c.value, c.relative), S_OK);
    track = TrackById(m_ids[0]);
    // Compares the complete list, so a marker that should have been cleared, or an extra one,
    // fails the case as well as a wrong value.
    EXPECT_EQ(Levels(track, s), c.after);
    // The markers the control wrote carry property word 1.
    for (CMarker* m : Markers(track, MARKER_MASK_LEVEL_EQ))
        if (m->GetTimeValue() == s || m->GetTimeValue() == s - 1)
            EXPECT_EQ(m->GetPropertyWord(), 1u);
}

constexpr DWORD kVol = MARKER_KIND_LEVEL_LAST;
// A second kind from the level mask. A volume write clears later markers of it, while a treble
// write leaves them.
constexpr DWORD kIntroLevel = 0x80;
constexpr DWORD kTreble = MARKER_KIND_TREBLE;

// A write replaces the marker at the position and clears later ones of its control. An extra
// marker one microsecond earlier holds the old level when the change would otherwise ramp badly: 0
// to -11 dB is held and 0 to -9 ramps; a marker 2.5 s back is held and one 1.5 s back ramps. The
// old level comes from the same control, so treble going from 6 to -6 ignores the volume marker.
// Steps stop at the ends of the fader, -50 and +10 dB.
INSTANTIATE_TEST_SUITE_P(
    Cases, MixStripLevelTest,
    ::testing::Values(
        LevelCase{"VolumeClearsEveryLevelKindAfterThePosition",
                  {{kVol, -500 * kMs, -3}, {kVol, kSecond, -20}, {kIntroLevel, 2 * kSecond, -10}, {kTreble, kSecond, 4}},
                  1, -6, 0,
                  {{kVol, -500 * kMs, -3}, {kVol, 0, -6}, {kTreble, kSecond, 4}}},
        LevelCase{"AnEqualiserControlClearsOnlyItsBand",
                  {{kVol, -500 * kMs, -3}, {kVol, kSecond, -20}, {kIntroLevel, 2 * kSecond, -10}, {kTreble, kSecond, 4}},
                  2, 3, 0,
                  {{kVol, -500 * kMs, -3}, {kTreble, 0, 3}, {kVol, kSecond, -20}, {kIntroLevel, 2 * kSecond, -10}}},
        LevelCase{"AJumpOfMoreThanTenDbHoldsTheOldLevel",
                  {{kVol, -500 * kMs, 0}}, 1, -11, 0,
                  {{kVol, -500 * kMs, 0}, {kVol, -1, 0}, {kVol, 0, -11}}},
        LevelCase{"AStepOfNineDbRamps", {{kVol, -500 * kMs, 0}}, 1, -9, 0, {{kVol, -500 * kMs, 0}, {kVol, 0, -9}}},
        LevelCase{"AMarkerMoreThanTwoSecondsBackHoldsIt",
                  {{kVol, -2500 * kMs, -2}}, 1, -3, 0,
                  {{kVol, -2500 * kMs, -2}, {kVol, -1, -2}, {kVol, 0, -3}}},
        LevelCase{"AMarkerLessThanTwoSecondsBackRamps",
                  {{kVol, -1500 * kMs, -2}}, 1, -3, 0, {{kVol, -1500 * kMs, -2}, {kVol, 0, -3}}},
        LevelCase{"WithoutAnEarlierMarkerNothingIsHeld", {}, 1, -20, 0, {{kVol, 0, -20}}},
        LevelCase{"TheEqualiserHoldsItsOwnBand",
                  {{kVol, -500 * kMs, 0}, {kTreble, -500 * kMs, 6}}, 2, -6, 0,
                  {{kVol, -500 * kMs, 0}, {kTreble, -500 * kMs, 6}, {kTreble, -1, 6}, {kTreble, 0, -6}}},
        LevelCase{"StepDownAtTheBottomStaysAtMinusFifty",
                  {{kVol, -500 * kMs, -50}}, 1, 99, -1, {{kVol, -500 * kMs, -50}, {kVol, 0, -50}}},
        LevelCase{"StepUpAtTheTopStaysAtPlusTen",
                  {{kVol, -500 * kMs, 10}}, 1, 99, 1, {{kVol, -500 * kMs, 10}, {kVol, 0, 10}}},
        LevelCase{"AStepMovesOneFaderPosition",
                  {{kVol, -500 * kMs, -50}}, 1, 99, 1, {{kVol, -500 * kMs, -50}, {kVol, 0, -48.1f}}},
        // -20 dB is fader position 16: one step up is position 17, -17.7 dB.
        LevelCase{"ReadingAtThePositionStepsFromTheLevelThere", {{kVol, 0, -20}}, 1, 99, 1, {{kVol, 0, -17.7f}}, 1},
        // 0 dB is fader position 64: 24 steps down is position 40, -4 dB.
        LevelCase{"WithoutReadingAStepStartsFromZeroDb", {{kVol, 0, -20}}, 1, 99, -24, {{kVol, 0, -4.0f}}, 0}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

// A control other than volume, treble, midrange or bass is refused and writes nothing; no
// track on the strip at the position writes nothing either.
TEST_F(MixStripTest, UnknownControlsAndEmptyStripsWriteNothing)
{
    AddThreeTracks();
    ASSERT_EQ(m_main->SetCursor(kLevelPosition, FALSE), S_OK);
    // Counts over the three tracks, not just the one under the cursor, so a marker written to the
    // wrong track is noticed too.
    const auto countLevels = [&] {
        size_t n = 0;
        for (LONG id : m_ids)
            n += Markers(TrackById(id), MARKER_MASK_LEVEL_EQ).size();
        return n;
    };
    const size_t before = countLevels();
    m_front->Clear();
    // The valid controls are the single bits 1, 2, 4 and 8. The values 3, 5 and 6 combine two of
    // them and must be refused, not applied to both.
    for (LONG control : {0, 3, 5, 6, 16, -1, 0x8000}) {
        EXPECT_EQ(m_mix->SetStripLevelAtPlayPosition(0, 0, control, -6.0f, 0), E_INVALIDARG) << control;
        EXPECT_EQ(countLevels(), before) << control;
    }
    EXPECT_EQ(m_mix->SetStripLevelAtPlayPosition(0, 0, 1, std::numeric_limits<float>::quiet_NaN(), 0), E_INVALIDARG);
    // A strip without a track at the position is no error: the call answers S_FALSE, unlike the
    // E_INVALIDARG of a bad control or a value that is not a number.
    EXPECT_EQ(m_mix->SetStripLevelAtPlayPosition(0, 7, 1, -6.0f, 0), S_FALSE);
    EXPECT_EQ(countLevels(), before);
    // The refused calls must not announce a mix change either, since listeners would reload for
    // nothing.
    EXPECT_EQ(m_front->TakeCodes({UIUPDATE_MIX_CHANGED}), std::vector<LONG>{});
    // Each control that exists writes one marker of its kind.
    for (LONG control : {1, 2, 4, 8})
        EXPECT_EQ(m_mix->SetStripLevelAtPlayPosition(0, 0, control, -6.0f, 0), S_OK) << control;
    // The four writes share one position, so four markers at offset 0 also show that a control
    // leaves the markers of the other three alone.
    const LONGLONG s = SourceAt(TrackById(m_ids[0]), kLevelPosition);
    std::vector<DWORD> kinds;
    for (const Level& l : Levels(TrackById(m_ids[0]), s))
        if (l.offset == 0)
            kinds.push_back(l.kind);
    std::sort(kinds.begin(), kinds.end());
    // The found kinds are sorted by number, so the expected list has to stand in ascending order
    // of the constants.
    EXPECT_EQ(kinds, (std::vector<DWORD>{kVol, MARKER_KIND_TREBLE, MARKER_KIND_MID, MARKER_KIND_BASS}));
}

// ---- Solo, master and cue volume ----

TEST_F(MixStripTest, SoloSilencesTheOtherStripsAndKeepsTheModifiedFlag)
{
    AddThreeTracks();
    // The body toggles solo on and off again, so the second pass starts from the same state with
    // the other flag value.
    for (BOOL modified : {TRUE, FALSE}) {
        m_mix->SetModified(modified);
        ASSERT_EQ(m_mix->ToggleStripSolo(1), S_OK);
        EXPECT_EQ(m_mix->IsModified(), modified);
        LONG solo = -1, mute = -1, audible = -1;
        ASSERT_EQ(m_mix->GetStripState(1, &solo, &mute, &audible), S_OK);
        // The soloed strip stays audible while strip 0 falls silent without being soloed itself.
        EXPECT_EQ(solo, 1);
        EXPECT_EQ(audible, 1);
        ASSERT_EQ(m_mix->GetStripState(0, &solo, &mute, &audible), S_OK);
        EXPECT_EQ(solo, 0);
        EXPECT_EQ(audible, 0);
        // The result is also stored on the tracks, so both places must agree: the first track is
        // on strip 0 and the second on strip 1.
        EXPECT_EQ(TrackById(m_ids[0])->GetStripAudible(), 0);
        EXPECT_EQ(TrackById(m_ids[1])->GetStripAudible(), 1);
        // The second toggle of the same strip ends the solo, and the first track becomes audible
        // again.
        ASSERT_EQ(m_mix->ToggleStripSolo(1), S_OK);
        EXPECT_EQ(m_mix->IsModified(), modified);
        EXPECT_EQ(TrackById(m_ids[0])->GetStripAudible(), 1);
    }
    LONG solo = 0;
    // Strip 2 lies just past the last strip of this mix and -1 before the first. The calls also
    // pass null for the outputs they do not want.
    EXPECT_EQ(m_mix->GetStripState(2, &solo, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(m_mix->GetStripState(-1, &solo, nullptr, nullptr), E_FAIL);
}

TEST_F(MixStripTest, CueVolumeKeepsTheModifiedFlag)
{
    for (BOOL modified : {TRUE, FALSE}) {
        // The flag is set to both values in turn: starting from one alone would miss a call that
        // always sets it or always clears it.
        m_mix->SetModified(modified);
        ASSERT_EQ(m_mix->SetCueVolume(-7.5f), S_OK);
        EXPECT_EQ(m_mix->IsModified(), modified);
    }
    float dB = 0;
    ASSERT_EQ(m_mix->GetCueVolume(&dB), S_OK);
    EXPECT_EQ(dB, -7.5f);
    // Only a cue stream takes the cue level: the main stream stays at the master gain.
    ASSERT_NE(m_main->GetFinalMix(), nullptr);
    ASSERT_EQ(m_main->GetFinalMix()->GetMasterGain(&dB), S_OK);
    EXPECT_NEAR(dB, 0.0f, 1e-4f);
}

// Gains that are not finite numbers are refused and the stored value stays; finite values are
// stored as given.
TEST_F(MixStripTest, VolumesRefuseValuesThatAreNotFinite)
{
    using Setter = HRESULT (CMixManager::*)(float);
    using Getter = HRESULT (CMixManager::*)(float*);
    // Pairs of member pointers let one loop check both volumes, so a setter is always read back
    // through its own getter.
    const std::pair<Setter, Getter> volumes[] = {{&CMixManager::SetMasterVolume, &CMixManager::GetMasterVolume},
                                                 {&CMixManager::SetCueVolume, &CMixManager::GetCueVolume}};
    for (const auto& [set, get] : volumes) {
        // The values -120 and 40 lie outside the fader's -50 to +10 dB and still come back
        // unchanged, so nothing is clamped. The 40 stands last because the loop below expects it
        // as the stored value.
        for (float finite : {-3.0f, -120.0f, 40.0f}) {
            ASSERT_EQ((m_mix->*set)(finite), S_OK);
            float dB = 0;
            ASSERT_EQ((m_mix->*get)(&dB), S_OK);
            EXPECT_EQ(dB, finite);
        }
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
            EXPECT_EQ((m_mix->*set)(bad), E_INVALIDARG);
            float dB = 0;
            ASSERT_EQ((m_mix->*get)(&dB), S_OK);
            EXPECT_EQ(dB, 40.0f);
            // A refused value must not get through to the running stream either, where one gain
            // that is not finite would spoil the samples multiplied by it.
            ASSERT_EQ(m_main->GetFinalMix()->GetMasterGain(&dB), S_OK);
            EXPECT_TRUE(std::isfinite(dB));
        }
    }
}

// A control surface shows the soloed strip and the filled overlay slots (slots count from 0
// on the surface).
TEST_F(MixStripTest, SoloAndOverlaySlotsAreShownOnTheControlSurface)
{
    AddThreeTracks();
    const LONG item = AddToLibrary("shown.wav", 2, FALSE);
    // Attached before the first change, so that its list of sent messages starts with the solo.
    midi::AttachedOutput attached;
    // The strip index is the same on both sides, but overlay slot 5 is index 4 on the surface.
    const std::pair<LONG, BYTE> shown[] = {{MIDI_DISPLAY_STRIP_SOLO, 1}, {MIDI_DISPLAY_OVERLAY_ACTIVE, 4}};
    for (const auto& [command, index] : shown) {
        CCVMIDIMapping m;
        m.commandId = command;
        m.index = index;
        // The note is taken from the command, so a sent message tells which display it belongs to.
        m.note = BYTE(command);
        GetMidiController().AddFeedbackMapping(m);
    }
    ASSERT_EQ(m_mix->ToggleStripSolo(1), S_OK);
    ASSERT_EQ(m_mix->SetOverlaySlot(5, item), S_OK);
    ASSERT_EQ(m_mix->SetOverlaySlot(5, -1), S_OK);
    ASSERT_EQ(m_mix->ToggleStripSolo(1), S_OK);
    // 0x90 is note on and 0x80 note off, both on the first MIDI channel. The four messages follow
    // the four calls: solo on, slot filled, slot emptied, solo off.
    EXPECT_EQ(attached.Output()->Sent(),
              (std::vector<midi::Message>{{0x90, BYTE(MIDI_DISPLAY_STRIP_SOLO), 127},
                                          {0x90, BYTE(MIDI_DISPLAY_OVERLAY_ACTIVE), 127},
                                          {0x80, BYTE(MIDI_DISPLAY_OVERLAY_ACTIVE), 0},
                                          {0x80, BYTE(MIDI_DISPLAY_STRIP_SOLO), 0}}));
}

// ---- Overlay slots ----

TEST_F(MixStripTest, OverlaySlotsAreNumberedOneToSixteen)
{
    const LONG item = AddToLibrary("slot.wav", 2, FALSE);
    // Both start as TRUE, so the FALSE expected below must have been written by the call.
    BOOL assigned = TRUE, active = TRUE;
    ASSERT_EQ(m_mix->GetOverlaySlot(16, &assigned, &active), S_OK);
    EXPECT_FALSE(assigned);
    EXPECT_FALSE(active);
    ASSERT_EQ(m_mix->SetOverlaySlot(16, item), S_OK);
    ASSERT_EQ(m_mix->GetOverlaySlot(16, &assigned, &active), S_OK);
    EXPECT_TRUE(assigned);
    // Filling a slot does not make it active: no overlay has been triggered from it yet.
    EXPECT_FALSE(active);
    for (LONG outside : {0, 17, -1}) {
        // Storing to a slot outside the range answers S_OK and has no effect, while reading or
        // triggering it fails.
        EXPECT_EQ(m_mix->SetOverlaySlot(outside, item), S_OK) << outside;
        EXPECT_EQ(m_mix->GetOverlaySlot(outside, &assigned, &active), E_FAIL) << outside;
        EXPECT_EQ(m_mix->TriggerOverlay(outside), E_FAIL) << outside;
    }
    // Slot 1 is still empty, so numbers 0 and 17 were not wrapped or shifted into a neighbouring
    // slot.
    ASSERT_EQ(m_mix->GetOverlaySlot(1, &assigned, &active), S_OK);
    EXPECT_FALSE(assigned);
    ASSERT_EQ(m_mix->SetOverlaySlot(16, -1), S_OK);
    ASSERT_EQ(m_mix->GetOverlaySlot(16, &assigned, &active), S_OK);
    EXPECT_FALSE(assigned);
}

// The first trigger inserts the item as an overlay at the play position; a later trigger, with
// the item in the mix, re-places that overlay instead of inserting it again: past its end it
// plays again from the new position, while it sounds it stops there.
TEST_F(MixStripTest, TriggerOverlayInsertsOnceAndRePlaces)
{
    AddThreeTracks();
    const LONG item = AddToLibrary("overlay.wav", 2, FALSE);
    ASSERT_EQ(m_mix->SetOverlaySlot(3, item), S_OK);
    const unsigned count = m_mix->GetTracks().GetCount();

    // The trigger places the overlay at the play position, so the cursor is moved first.
    ASSERT_EQ(m_main->SetCursor(10 * kSecond, FALSE), S_OK);
    ASSERT_EQ(m_mix->TriggerOverlay(3), S_OK);
    ASSERT_EQ(TracksOfItem(item).size(), 1u);
    EXPECT_EQ(m_mix->GetTracks().GetCount(), count + 1);
    CTrackInfo* overlay = TracksOfItem(item)[0];
    EXPECT_FALSE(overlay->IsPrimary());
    LONGLONG start = 0;
    ASSERT_EQ(overlay->GetMixStart(&start), S_OK);
    EXPECT_NEAR(double(start), double(10 * kSecond), double(2 * kOneSample));
    ASSERT_EQ(overlay->GetLayers().GetCount(), 1u);

    // The overlay lasts 2 s from 10 s, so at 30 s it has long ended and the trigger plays it
    // again.
    ASSERT_EQ(m_main->SetCursor(30 * kSecond, FALSE), S_OK);
    const LONG before = UndoCount();
    ASSERT_EQ(m_mix->TriggerOverlay(3), S_OK);
    EXPECT_EQ(UndoCount(), before + 1);
    ASSERT_EQ(TracksOfItem(item).size(), 1u);
    EXPECT_EQ(m_mix->GetTracks().GetCount(), count + 1);
    overlay = TracksOfItem(item)[0];
    // The repeat is a second layer of the same track, which is why the track count stays while the
    // layer count grows.
    ASSERT_EQ(overlay->GetLayers().GetCount(), 2u);
    CTrackLayer* again = nullptr;
    ASSERT_TRUE(overlay->GetLayerAt(1, &again));
    LONGLONG layerStart = 0;
    ASSERT_EQ(again->GetMixStart(&layerStart), S_OK);
    EXPECT_NEAR(double(layerStart), double(30 * kSecond), double(2 * kOneSample));

    // Half a second into the new layer: it stops there.
    ASSERT_EQ(m_main->SetCursor(30 * kSecond + 500 * kMs, FALSE), S_OK);
    ASSERT_EQ(m_mix->TriggerOverlay(3), S_OK);
    overlay = TracksOfItem(item)[0];
    ASSERT_EQ(TracksOfItem(item).size(), 1u);
    ASSERT_TRUE(overlay->GetLayerAt(1, &again));
    LONGLONG segmentEnd = -1;
    // The end of the layer is the latest end of its segments, in source time. Starting from -1
    // makes a layer without segments stand out.
    for (LONG k = 0; k < again->GetObjects().GetCount(); ++k) {
        CSegment* segment = nullptr;
        if (again->GetObjects().GetAt(k)->GetSegment(&segment))
            segmentEnd = std::max(segmentEnd, again->GetObjects().GetAt(k)->GetEndTime());
    }
    LONGLONG cutAt = 0;
    ASSERT_EQ(again->SourceToMixTime(segmentEnd, &cutAt), S_OK);
    // Left alone, the layer would sound until 32 s. The trigger at 30.5 s cuts it there, within
    // two samples.
    EXPECT_NEAR(double(cutAt), double(30 * kSecond + 500 * kMs), double(2 * kOneSample));
}

TEST_F(MixStripTest, OverlayBeatSyncSetsTheOverlaysSyncModeAndAnnouncesEachTrack)
{
    AddThreeTracks();
    const LONG item = AddToLibrary("sync.wav", 2, FALSE);
    VectorItemIdList items({item});
    // A music time in measures, not seconds.
    CMusicTime at(2.0);
    ASSERT_EQ(m_mix->InsertOverlayItems(&items, &at), S_OK);
    const LONG overlayId = TracksOfItem(item)[0]->GetTrackId();
    // Kept for comparison, because the primary track is in the id list too and its style must not
    // change.
    const DWORD primaryStyle = TrackById(m_ids[0])->GetStyleFlagsWord();
    m_front->Clear();
    // A primary track, an overlay and an id that is in no track: one call covers the three ways an
    // id is handled.
    VectorItemIdList ids({m_ids[0], overlayId, 99999});
    ASSERT_EQ(m_mix->SetOverlayBeatSync(&ids, TRUE), S_OK);
    EXPECT_EQ(TrackById(overlayId)->GetStyleFlagsWord() & TRACKSTYLE_SYNC_MASK, 2u);
    EXPECT_EQ(TrackById(m_ids[0])->GetStyleFlagsWord(), primaryStyle);
    // The primary track is announced although its style stays the same; the unknown id is passed
    // over without an error.
    EXPECT_EQ(m_front->Take({UIUPDATE_TRACK_CHANGED}),
              (std::vector<UIUPDATE_MSG>{{UIUPDATE_TRACK_CHANGED, ULONG(m_ids[0])},
                                         {UIUPDATE_TRACK_CHANGED, ULONG(overlayId)}}));
    ASSERT_EQ(m_mix->SetOverlayBeatSync(&ids, FALSE), S_OK);
    EXPECT_EQ(TrackById(overlayId)->GetStyleFlagsWord() & TRACKSTYLE_SYNC_MASK, 1u);
}

// ---- Sound effects ----

// An effect of 88200 samples at 44100 Hz is a 2 s overlay centred on the middle of the track's
// outro anchors; -1 only removes it; a new effect replaces the old one.
TEST_F(MixStripTest, ASoundEffectIsCentredOnTheOutroAnchors)
{
    AddThreeTracks();
    // The last argument marks the file as a sound effect, which is what makes it appear in the
    // list read below.
    const LONG effect = AddToLibrary("whoosh.wav", 2, TRUE);
    ASSERT_NE(effect, -1);
    {
        CCatItemPtr item = m_catalog->GetItem(ULONG(effect));
        ASSERT_TRUE(item);
        ASSERT_EQ(item->GetSampleCount(), 88200u);
        ASSERT_EQ(item->GetSampleRate(), 44100u);
    }
    CCVString name;
    LONG id = 0;
    ASSERT_EQ(m_mix->GetSoundEffect(0, &name, &id), S_OK);
    EXPECT_EQ(id, effect);
    // Index 1 is past the one effect in the library. S_FALSE ends a listing, while E_FAIL below
    // means that the track has no effect.
    EXPECT_EQ(m_mix->GetSoundEffect(1, &name, &id), S_FALSE);
    EXPECT_EQ(m_mix->GetTrackSoundEffect(m_ids[0], &name, &id), E_FAIL);

    VectorItemIdList primary({m_ids[0]});
    // The second round sets the same effect again. The count stays at 4 because the old overlay is
    // removed before the new one goes in; otherwise it would be 5.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(m_mix->SetTrackSoundEffect(&primary, effect), S_OK);
        ASSERT_EQ(m_mix->GetTracks().GetCount(), 4u) << round;
        // The effect's track stands directly after the track it belongs to.
        CTrackInfo* placed = Track(1);
        EXPECT_EQ(placed->GetCatalogIdValue(), effect);
        CTrackInfo* track = TrackById(m_ids[0]);
        LONGLONG a = 0, b = 0, start = 0;
        ASSERT_EQ(track->GetOutroAnchorRange(&a, &b), S_OK);
        ASSERT_EQ(placed->GetMixStart(&start), S_OK);
        // Centring a 2 s effect puts its start 1 s before the middle: with anchors at 48 s and 50
        // s the middle is 49 s and the start 48 s.
        EXPECT_NEAR(double(start), double((a + b) / 2 - kSecond), double(kOneSample)) << round;
        CCVString title;
        LONG effectTrack = 0;
        ASSERT_EQ(m_mix->GetTrackSoundEffect(m_ids[0], &title, &effectTrack), S_OK);
        EXPECT_EQ(effectTrack, placed->GetTrackId());
        CCVString expected;
        m_catalog->GetItem(ULONG(effect))->GetFieldText(CATFIELD_SONG_TITLE, &expected);
        EXPECT_EQ(title, expected);
    }
    ASSERT_EQ(m_mix->SetTrackSoundEffect(&primary, -1), S_OK);
    EXPECT_EQ(m_mix->GetTracks().GetCount(), 3u);
    EXPECT_EQ(m_mix->GetTrackSoundEffect(m_ids[0], &name, &id), E_FAIL);
}

TEST_F(MixStripTest, RemovingLibraryItemsTakesTheirTracksOutOfTheMix)
{
    AddThreeTracks();
    const LONG item = AddToLibrary("gone.wav", 2, FALSE);
    VectorItemIdList items({item});
    CMusicTime at(2.0);
    ASSERT_EQ(m_mix->InsertOverlayItems(&items, &at), S_OK);
    ASSERT_EQ(TracksOfItem(item).size(), 1u);
    // The call takes the item out of the library as well as the mix: both are checked below.
    ASSERT_EQ(m_mix->RemoveCatalogItems(&items, FALSE), S_OK);
    EXPECT_TRUE(TracksOfItem(item).empty());
    EXPECT_EQ(m_mix->GetTracks().GetCount(), 3u);
    EXPECT_FALSE(m_catalog->GetItem(ULONG(item)));
}

// ---- Current track and track cursor ----

TEST_F(MixStripTest, TheCurrentTrackIsAnnouncedEveryTime)
{
    AddThreeTracks();
    const std::vector<LONG> codes = {UIUPDATE_CURRENT_TRACK, UIUPDATE_TRACK_CURSOR, UIUPDATE_CURRENT_TRACK_AUX,
                                     UIUPDATE_CURRENT_TRACK_SELECTED};
    m_front->Clear();
    ASSERT_EQ(m_mix->SetCurrentTrack(m_ids[1], FALSE, FALSE), S_OK);
    EXPECT_EQ(m_front->Take(codes), (std::vector<UIUPDATE_MSG>{{UIUPDATE_CURRENT_TRACK, ULONG(m_ids[1])}}));
    // S_FALSE says the track was current already, but the code is posted all the same. The two
    // TRUE arguments add the two further codes.
    EXPECT_EQ(m_mix->SetCurrentTrack(m_ids[1], TRUE, TRUE), S_FALSE);
    EXPECT_EQ(m_front->Take(codes), (std::vector<UIUPDATE_MSG>{{UIUPDATE_CURRENT_TRACK, ULONG(m_ids[1])},
                                                               {UIUPDATE_CURRENT_TRACK_AUX, 0},
                                                               {UIUPDATE_CURRENT_TRACK_SELECTED, 0}}));
    ASSERT_EQ(m_mix->SetTrackCursor(1234567), S_OK);
    LONGLONG cursor = 0;
    ASSERT_EQ(m_mix->GetTrackCursor(&cursor), S_OK);
    EXPECT_EQ(cursor, 1234567);
    // The message carries the id of the current track, not the cursor time, so a listener has to
    // ask for the time itself.
    EXPECT_EQ(m_front->Take(codes), (std::vector<UIUPDATE_MSG>{{UIUPDATE_TRACK_CURSOR, ULONG(m_ids[1])}}));
}

// ---- Effects and automation ----

class MixEffectTest : public MixStripTest {
protected:
    void SetUp() override
    {
        MixStripTest::SetUp();
        AddThreeTracks();
        m_track = TrackById(m_ids[0]);
        ASSERT_NE(m_track, nullptr);
        // The fixture keeps its own reference from new and gives it back in TearDown, so the host
        // can still be used after it was added to the chain.
        m_host = new TestEffectHost;
        ASSERT_EQ(m_track->GetEffects()->AddHost(m_host), S_OK);
        // The track's chain reports its plug-ins' changes to the mix manager, as a play item's
        // chain is configured.
        ASSERT_EQ(m_host->Attach(static_cast<IEfxCallback*>(m_mix), int(m_ids[0])), S_OK);
        // The index comes from the list of available effects and is passed on to AddEffect, which
        // returns the key that later calls use.
        int index = -1;
        CCVString name, text;
        ASSERT_EQ(m_track->GetEffects()->GetAvailableEffect(0, &index, &name, &text), S_OK);
        EXPECT_EQ(name, CCVString(u"Test Filter"));
        ASSERT_EQ(m_track->GetEffects()->AddEffect(index, nullptr, &m_effect), S_OK);
    }
    void TearDown() override
    {
        // Null when SetUp stopped early. The callback is removed before the base TearDown, so the
        // host cannot call into a mix manager that is going away.
        if (m_host) {
            (void)m_host->Attach(nullptr, -1);
            m_host->Release();
        }
        MixStripTest::TearDown();
    }
    // (source time, value) of the track's automation markers of the effect's parameter.
    std::vector<std::pair<LONGLONG, float>> Automation(LONG effect, LONG parameter)
    {
        // Markers of other effects or parameters are left out. Values come back in time order
        // whatever order the track stores them in.
        std::vector<std::pair<LONGLONG, float>> out;
        for (CMarker* m : Markers(TrackById(m_ids[0]), MARKER_KIND_EFFECT))
            if (LONG(m->GetEffectKey()) == effect && LONG(m->GetParamIndex()) == parameter)
                out.emplace_back(m->GetTimeValue(), m->GetValueFloat());
        std::sort(out.begin(), out.end());
        return out;
    }
    CTrackInfo* m_track = nullptr;
    TestEffectHost* m_host = nullptr;
    int m_effect = -1;
};

struct AdjustCase {
    float start;
    // The target value, used when the percentage is 0.
    float absolute;
    // Percent of the full range, added to the current value: from 0.50, a 5 gives 0.55, not 0.525.
    // Any number other than 0 makes the absolute value ignored.
    LONG relativePercent;
    float expected;
};

void PrintTo(const AdjustCase& c, std::ostream* os)
{
    *os << "from " << c.start << ", absolute " << c.absolute << ", relative " << c.relativePercent << "%";
}

class MixAdjustEffectTest : public MixEffectTest, public ::testing::WithParamInterface<AdjustCase> {};

TEST_P(MixAdjustEffectTest, MovesTheParameterWithinItsRange)
{
    const AdjustCase& c = GetParam();
    ASSERT_EQ(m_host->SetParameter(m_effect, 1, c.start, 0, 0), S_OK);
    ASSERT_EQ(m_mix->AdjustEffectParameter(m_ids[0], m_effect, 1, c.absolute, c.relativePercent), S_OK);
    EXPECT_NEAR(m_host->ValueOf(m_effect, 1), c.expected, 1e-6f);
    // The other parameters stay.
    EXPECT_EQ(m_host->ValueOf(m_effect, 0), TestEffectHost::kDefaultValue);
    EXPECT_EQ(m_host->ValueOf(m_effect, 2), TestEffectHost::kDefaultValue);
}

// The second case gives both values, and the percentage wins: 0.50 + 0.01 = 0.51, not 0.9. Results
// outside 0 to 1 stop at the limit, as with 0.98 + 0.05 or an absolute 1.7.
INSTANTIATE_TEST_SUITE_P(Cases, MixAdjustEffectTest,
                         ::testing::Values(AdjustCase{0.50f, 0.0f, 5, 0.55f}, AdjustCase{0.50f, 0.9f, 1, 0.51f},
                                           AdjustCase{0.50f, 0.0f, -5, 0.45f}, AdjustCase{0.98f, 0.0f, 5, 1.0f},
                                           AdjustCase{0.02f, 0.0f, -5, 0.0f}, AdjustCase{0.50f, 0.3f, 0, 0.3f},
                                           AdjustCase{0.50f, 1.7f, 0, 1.0f}, AdjustCase{0.50f, -0.2f, 0, 0.0f},
                                           AdjustCase{0.50f, 0.0f, 100, 1.0f}));

TEST_F(MixEffectTest, AdjustingNeedsAnEffectChainAndANumber)
{
    EXPECT_EQ(m_mix->AdjustEffectParameter(99999, m_effect, 0, 0.5f, 0), E_FAIL);
    EXPECT_EQ(m_mix->AdjustEffectParameter(m_ids[0], m_effect, 0, std::numeric_limits<float>::quiet_NaN(), 0),
              E_INVALIDARG);
    EXPECT_EQ(m_host->ValueOf(m_effect, 0), TestEffectHost::kDefaultValue);
    void* chain = nullptr;
    // The id -1 is accepted although no track has it, and gives a chain; an unknown id such as
    // 99999 fails.
    ASSERT_EQ(m_mix->GetEffectChain(-1, &chain), S_OK);
    ASSERT_NE(chain, nullptr);
    // The chain comes back as an untyped pointer with a reference. It must be cast to the same
    // interface it was stored as before it can be released.
    static_cast<IEfxManager*>(chain)->Release();
    ASSERT_EQ(m_mix->GetEffectChain(m_ids[0], &chain), S_OK);
    // Casting to the interface first matters: the address of a base inside an object can differ
    // from the address of the object, and untyped pointers compare by address alone.
    EXPECT_EQ(chain, static_cast<void*>(static_cast<IEfxManager*>(m_track->GetEffects())));
    static_cast<IEfxManager*>(chain)->Release();
    EXPECT_EQ(m_mix->GetEffectChain(99999, &chain), E_FAIL);
}

// While the mix plays, a parameter moved in the plug-in writes one marker at the play position
// and removes that parameter's later automation; other parameters keep theirs.
TEST_F(MixEffectTest, MovingAParameterWhilePlayingRecordsAutomation)
{
    // One marker lies before the 10 s where playback starts and one after it, so the test can tell
    // removed automation from kept.
    const LONGLONG early = SourceAt(m_track, 2 * kSecond);
    const LONGLONG late = SourceAt(m_track, 40 * kSecond);
    AddMarker(m_track, MARKER_KIND_EFFECT, early, TRACKMARKER_VALUE_EFFECT, 0.1f, m_effect, 0);
    AddMarker(m_track, MARKER_KIND_EFFECT, late, TRACKMARKER_VALUE_EFFECT, 0.2f, m_effect, 0);
    AddMarker(m_track, MARKER_KIND_EFFECT, late, TRACKMARKER_VALUE_EFFECT, 0.3f, m_effect, 1);

    // Stopped: the effect changes, nothing is written.
    ASSERT_EQ(m_host->TurnKnob(m_effect, 0, 0.7f), S_OK);
    // Both markers are still there, so a change made while stopped reaches the plug-in without
    // touching the track.
    EXPECT_EQ(Automation(m_effect, 0).size(), 2u);

    ASSERT_TRUE(PlayOnNullDevice(10 * kSecond));
    // The stream moves on while the knob turns, so the exact time of the marker is unknown.
    // Reading the position on both sides gives the limits it must fall between.
    const LONGLONG before = m_main->GetPlayPositionInternal();
    ASSERT_EQ(m_host->TurnKnob(m_effect, 0, 0.8f), S_OK);
    const LONGLONG after = m_main->GetPlayPositionInternal();
    (void)m_main->Stop();

    const auto zero = Automation(m_effect, 0);
    // Still two, but not the same two: the late 0.2 was removed and the recorded 0.8 added.
    ASSERT_EQ(zero.size(), 2u);
    EXPECT_EQ(zero[0], std::make_pair(early, 0.1f));
    EXPECT_EQ(zero[1].second, 0.8f);
    // The marker is stored in source time and is turned back into mix time for the comparison. The
    // 2 microseconds allow for rounding in the two conversions.
    const LONGLONG written = MixAt(TrackById(m_ids[0]), zero[1].first);
    EXPECT_GE(written, before - 2);
    EXPECT_LE(written, after + 2);
    EXPECT_EQ(Automation(m_effect, 1), (std::vector<std::pair<LONGLONG, float>>{{late, 0.3f}}));
    for (CMarker* m : Markers(TrackById(m_ids[0]), MARKER_KIND_EFFECT))
        if (m->GetValueFloat() == 0.8f)
            EXPECT_EQ(m->GetPropertyWord(), (DWORD(m_effect) << 12) | 0u);
}

TEST_F(MixEffectTest, DeletingAnEffectsAutomationClearsItsLane)
{
    CTrackInfo* track = m_track;
    AddMarker(track, MARKER_KIND_EFFECT, SourceAt(track, 5 * kSecond), TRACKMARKER_VALUE_EFFECT, 0.1f, m_effect, 0);
    AddMarker(track, MARKER_KIND_EFFECT, SourceAt(track, 6 * kSecond), TRACKMARKER_VALUE_EFFECT, 0.2f, m_effect, 2);
    // The neighbouring effect key is used for a marker alone; no such effect is in the chain.
    AddMarker(track, MARKER_KIND_EFFECT, SourceAt(track, 7 * kSecond), TRACKMARKER_VALUE_EFFECT, 0.3f, m_effect + 1, 0);
    // The lane shows parameter 2 of the effect that is about to lose its automation, so deleting
    // it has to reset the lane too.
    ASSERT_EQ(m_mix->SetAutomationLane(m_ids[0], m_effect, 2), S_OK);
    LONG effect = 0, parameter = 0;
    ASSERT_EQ(TrackById(m_ids[0])->GetAutomationLane(&effect, &parameter), S_OK);
    EXPECT_EQ(effect, m_effect);
    EXPECT_EQ(parameter, 2);

    ASSERT_EQ(m_mix->DeleteEffectAutomationAll(m_ids[0], m_effect), S_OK);
    track = TrackById(m_ids[0]);
    EXPECT_TRUE(Automation(m_effect, 0).empty());
    EXPECT_TRUE(Automation(m_effect, 2).empty());
    EXPECT_EQ(Automation(m_effect + 1, 0).size(), 1u);
    ASSERT_EQ(track->GetAutomationLane(&effect, &parameter), S_OK);
    // These two values together mean that no lane is shown. 4095 is the largest number that fits
    // the 12 bits of a parameter.
    EXPECT_EQ(effect, -2);
    EXPECT_EQ(parameter, 4095);
    EXPECT_EQ(m_mix->DeleteEffectAutomationAll(99999, m_effect), E_FAIL);
}

// Without a play manager, catalog or UI queue the operations that need them say so and change
// nothing.
TEST(MixStripAloneTest, OperationsThatNeedTheEngineFail)
{
    // Built directly, without the engine the fixtures provide.
    CMixManager* mix = new CMixManager(nullptr);
    EXPECT_EQ(mix->SetStripLevelAtPlayPosition(0, 0, 1, -6.0f, 0), E_FAIL);
    EXPECT_EQ(mix->TriggerOverlay(1), E_FAIL);
    EXPECT_EQ(mix->ParameterChanged(2, 0, 1, 0, 0.5f), E_FAIL);
    CCVString name;
    LONG id = 0;
    // Listing effects without a catalog ends at once with S_FALSE, as an index past the last one
    // does, instead of failing.
    EXPECT_EQ(mix->GetSoundEffect(0, &name, &id), S_FALSE);
    EXPECT_EQ(mix->GetTrackSoundEffect(2, &name, &id), E_FAIL);
    VectorItemIdList ids({2});
    EXPECT_EQ(mix->SetTrackSoundEffect(&ids, 5), E_FAIL);
    EXPECT_EQ(mix->RemoveCatalogItems(&ids, FALSE), E_FAIL);
    EXPECT_EQ(mix->SetOverlayBeatSync(&ids, TRUE), E_FAIL);
    EXPECT_EQ(mix->DeleteEffectAutomationAll(2, 1), E_FAIL);
    void* chain = nullptr;
    EXPECT_EQ(mix->GetEffectChain(2, &chain), E_FAIL);
    // The manager is reference counted, so the reference from new is given up through its own
    // unknown instead of deleting the object.
    mix->GetNondelegatingUnknown()->Release();
}

} // namespace
