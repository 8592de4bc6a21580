// The mix manager's core: its settings, the strip count, the deferred recalculation, the MIDI
// reset, the output hand-over from the player and its life cycle.
#include <gtest/gtest.h>

#include <algorithm>

#include "CFinalMix.h"
#include "CMixManager.h"
#include "CPlayManager.h"
#include "EngineFolders.h"
#include "EngineTestSupport.h"
#include "IPlayer.h"
#include "MidiTestSupport.h"
#include "UiQueueTestSupport.h"

namespace {

using namespace enginetest;

// The codes of the mix manager and the player's hand-over (the library's workers post others).
const std::vector<LONG> kMixCodes = {UIUPDATE_MIX_CHANGED, UIUPDATE_MODIFIED, UIUPDATE_VST_DIRECTORY,
                                     UIUPDATE_PREVIEW_STREAM_REMOVED, UIUPDATE_OUTPUTS_CONFIGURED};

// An initialised engine in its own folders, with the front end's queue.
class MixManagerTest : public ::testing::Test {
protected:
    // Each test calls this itself, since the name and the preset differ per test. An ASSERT
    // failing here leaves only this helper, so the members it had not yet set stay null and
    // TearDown has to cope with that.
    void StartEngine(const std::string& name, DWORD talkOver = 0)
    {
        m_folders = std::make_unique<EngineFolders>(name);
        m_folders->NoDemoLibrary();
        // The setting has to be stored before the engine is created and initialised below, so that
        // it is already there at start-up. Zero writes nothing, which leaves the engine on its
        // default.
        if (talkOver != 0)
            m_folders->PresetDword(CMixManager::kSettingTalkOver, talkOver);
        m_engine = new CCvEngineMain();
        ASSERT_EQ(m_engine->Initialize(nullptr, nullptr, 0), S_OK);
        IMixManager* mix = Query<IMixManager>(m_engine, IID_CMixManager);
        ASSERT_NE(mix, nullptr);
        m_mix = static_cast<CMixManager*>(mix);
        m_front = std::make_unique<FrontQueue>(m_engine);
        // Drops whatever start-up queued, so a test's later Take calls see only what the test
        // itself caused.
        m_front->Clear();
    }
    // Takes things down in reverse order: the queue built on the engine first, then the fixture's
    // mix manager reference, then the engine, and the folders last because the engine works in
    // them until it is gone. SUCCEEDED also accepts S_FALSE, as one test has already shut the
    // engine down by itself.
    void TearDown() override
    {
        m_front.reset();
        if (m_mix)
            m_mix->Release();
        if (m_engine) {
            EXPECT_TRUE(SUCCEEDED(m_engine->ShutDown()));
            m_engine->Release();
        }
        m_folders.reset();
    }
    // Returns a borrowed pointer: the reference from the query is given back before returning, so
    // callers must not release it or use it after the engine's shut-down. Null when the engine
    // offers no main play manager.
    CPlayManager* MainPlayManager()
    {
        IPlayManager* main = Query<IPlayManager>(m_engine, IID_IPlayManagerMain);
        if (main == nullptr)
            return nullptr;
        main->Release(); // the engine holds it
        return static_cast<CPlayManager*>(main);
    }

    std::unique_ptr<EngineFolders> m_folders;
    CCvEngineMain* m_engine = nullptr;
    // A counted reference taken by StartEngine and released in TearDown, which keeps the object
    // usable even after a test shuts the engine down.
    CMixManager* m_mix = nullptr;
    std::unique_ptr<FrontQueue> m_front;
};

// The setting counts hundredths of a decibel: 1234 stands for 12.34 dB and 600 for 6 dB. With
// nothing stored, 12 dB is expected.
struct TalkOverCase {
    DWORD setting; // 0: not set
    float dB;
};

class MixManagerTalkOverTest : public MixManagerTest, public ::testing::WithParamInterface<TalkOverCase> {};

TEST_P(MixManagerTalkOverTest, TheSettingIsTheMainStreamsAttenuation)
{
    StartEngine("talkover", GetParam().setting);
    CPlayManager* main = MainPlayManager();
    ASSERT_NE(main, nullptr);
    ASSERT_NE(main->GetFinalMix(), nullptr);
    // The setting is a positive amount while the final mix holds a negative gain, so 600 must read
    // back as -6.
    EXPECT_NEAR(main->GetFinalMix()->GetAttenuation(), -GetParam().dB, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Settings, MixManagerTalkOverTest,
                         ::testing::Values(TalkOverCase{0, 12.0f}, TalkOverCase{1234, 12.34f}, TalkOverCase{600, 6.0f}));

// A requested strip count and the one that remains after clamping to 2 through 8: 1 and -3 become
// 2, 12 becomes 8, and 5 stays.
struct StripCase {
    LONG asked;
    LONG kept;
};

class MixManagerStripTest : public MixManagerTest, public ::testing::WithParamInterface<StripCase> {};

TEST_P(MixManagerStripTest, CountIsClampedWrittenAndRecalculated)
{
    StartEngine("strips");
    ASSERT_EQ(m_mix->SetStripCount(GetParam().asked), S_OK);
    LONG count = 0;
    ASSERT_EQ(m_mix->GetStripCount(&count), S_OK);
    EXPECT_EQ(count, GetParam().kept);
    EXPECT_EQ(m_mix->GetSoloMuteState().GetStripCount(), unsigned(GetParam().kept));
    // The fallback of 0 is a count that no case keeps, so a setting that was never written fails
    // here.
    EXPECT_EQ(ReadSettingDword(CMixManager::kSettingStripCount, 0), DWORD(GetParam().kept));
    EXPECT_EQ(m_front->TakeCodes(kMixCodes), (std::vector<LONG>{UIUPDATE_MIX_CHANGED, UIUPDATE_MODIFIED}));
}

INSTANTIATE_TEST_SUITE_P(Counts, MixManagerStripTest,
                         ::testing::Values(StripCase{1, 2}, StripCase{12, 8}, StripCase{2, 2}, StripCase{8, 8},
                                           StripCase{5, 5}, StripCase{-3, 2}));

TEST_F(MixManagerTest, ADeferredRecalculationRunsOnTheFifthTick)
{
    StartEngine("deferred");
    m_mix->ScheduleDeferredRecalc();
    // Stops one tick short of the due one, so the recalculation is still pending when the second
    // call comes. If that call did not restart the count, the first tick of the next loop would
    // already post codes.
    for (int tick = 1; tick < CMixManager::kDeferredRecalcTicks; ++tick) {
        ASSERT_EQ(m_engine->UpdateEngine(), S_OK);
        EXPECT_EQ(m_front->TakeCodes(kMixCodes), std::vector<LONG>{}) << tick;
    }
    // A new call starts the count again.
    m_mix->ScheduleDeferredRecalc();
    for (int tick = 1; tick < CMixManager::kDeferredRecalcTicks; ++tick)
        ASSERT_EQ(m_engine->UpdateEngine(), S_OK);
    EXPECT_EQ(m_front->TakeCodes(kMixCodes), std::vector<LONG>{});
    ASSERT_EQ(m_engine->UpdateEngine(), S_OK);
    // With an undo step: the mix counts as modified.
    EXPECT_EQ(m_front->Take(kMixCodes), (std::vector<UIUPDATE_MSG>{{UIUPDATE_MIX_CHANGED, 0}, {UIUPDATE_MODIFIED, 1}}));
    // Two further full periods stay silent: one call schedules one recalculation, not a repeating
    // one.
    for (int tick = 0; tick < 2 * CMixManager::kDeferredRecalcTicks; ++tick)
        ASSERT_EQ(m_engine->UpdateEngine(), S_OK);
    EXPECT_EQ(m_front->TakeCodes(kMixCodes), std::vector<LONG>{});
}

// After the shut-down a pending recalculation and the ticks that follow do nothing, and the
// final release runs the mix manager's shut-down a second time without effect.
TEST_F(MixManagerTest, NothingRunsAfterTheShutDown)
{
    StartEngine("afterstop");
    // Left pending on purpose: the loop below runs for twice the delay, so it would fire there if
    // the shut-down had not disarmed it.
    m_mix->ScheduleDeferredRecalc();
    ASSERT_EQ(m_engine->ShutDown(), S_OK);
    EXPECT_TRUE(m_mix->IsShutDown());
    EXPECT_EQ(m_mix->ShutDown(), S_FALSE);
    for (int tick = 0; tick < 2 * CMixManager::kDeferredRecalcTicks; ++tick) {
        // Calls the mix manager's tick methods directly, because the engine that normally drives
        // them is already shut down.
        m_mix->UpdatePlayManagers();
        m_mix->TickDeferredRecalc();
    }
    // An immediate recalculation must be just as silent as the deferred one.
    m_mix->RecalculateMix(TRUE, TRUE, CMixManager::kPlayFlagsOwn, nullptr);
    EXPECT_EQ(m_front->TakeCodes(kMixCodes), std::vector<LONG>{});
}

TEST_F(MixManagerTest, ResetMidiFeedbackSendsItsCallsInOrder)
{
    StartEngine("midi");
    midi::AttachedOutput attached;
    // One note per (command, index) the reset names.
    std::vector<std::pair<LONG, int>> mapped;
    for (LONG stream : {0, 1})
        for (LONG id : {MIDI_DISPLAY_STOP, MIDI_DISPLAY_PLAY_PAUSE, MIDI_DISPLAY_MIX_NOW})
            mapped.emplace_back(id, stream);
    for (int slot = 0; slot < 6; ++slot)
        mapped.emplace_back(MIDI_DISPLAY_OVERLAY_ACTIVE, slot);
    mapped.emplace_back(MIDI_DISPLAY_JOG_WHEEL, 0);
    for (int strip = 0; strip < 8; ++strip)
        mapped.emplace_back(MIDI_DISPLAY_STRIP_PLAYING, strip);
    // A pair's note is its position in the list, so every sent message can be traced to one
    // command and index. Stream 0 has notes 0 to 2, stream 1 has 3 to 5, the overlay slots 6 to
    // 11, the jog wheel 12 and the strips 13 to 20.
    const auto noteOf = [&](LONG id, int index) {
        const auto it = std::find(mapped.begin(), mapped.end(), std::make_pair(id, index));
        return BYTE(it - mapped.begin());
    };
    for (const auto& [id, index] : mapped) {
        CCVMIDIMapping m;
        m.commandId = id;
        m.index = BYTE(index);
        m.note = noteOf(id, index);
        GetMidiController().AddFeedbackMapping(m);
    }

    ASSERT_EQ(m_mix->ResetMidiFeedback(), S_OK);
    std::vector<midi::Message> expected;
    // The reset handles stream 1 before stream 0, the reverse of the mapping order, so the first
    // six notes expected are 3, 4, 5, 0, 1, 2.
    for (LONG stream : {1, 0})
        for (LONG id : {MIDI_DISPLAY_STOP, MIDI_DISPLAY_PLAY_PAUSE, MIDI_DISPLAY_MIX_NOW})
            expected.push_back({0x80, noteOf(id, stream), 0});
    for (int slot = 0; slot < 6; ++slot)
        expected.push_back({0x80, noteOf(MIDI_DISPLAY_OVERLAY_ACTIVE, slot), 0});
    // The jog wheel is the one display switched on (note-on, full velocity); the others get a
    // note-off.
    expected.push_back({0x90, noteOf(MIDI_DISPLAY_JOG_WHEEL, 0), 127});
    for (int strip = 0; strip < 8; ++strip)
        expected.push_back({0x80, noteOf(MIDI_DISPLAY_STRIP_PLAYING, strip), 0});
    // Comparing whole vectors checks order and count together, so an extra or repeated message
    // fails too.
    EXPECT_EQ(attached.Output()->Sent(), expected);
}

TEST_F(MixManagerTest, VstDirectoryDefaultsToTheProgramFolderAndIsAnnounced)
{
    StartEngine("vst");
    CCVString folder;
    ASSERT_EQ(m_mix->GetVstDirectory(&folder), S_OK);
    CCVString program;
    GetExeFolder(&program);
    EXPECT_EQ(folder, program);
    const CCVString mine = Wide((m_folders->Root() / "plugins").string());
    ASSERT_EQ(m_mix->SetVstDirectory(mine), S_OK);
    ASSERT_EQ(m_mix->GetVstDirectory(&folder), S_OK);
    EXPECT_EQ(folder, mine);
    // Only the directory code appears: choosing a folder neither changes the mix nor marks it
    // modified.
    EXPECT_EQ(m_front->TakeCodes(kMixCodes), (std::vector<LONG>{UIUPDATE_VST_DIRECTORY}));
    CCVString data;
    ASSERT_EQ(m_mix->GetEngineDataFolder(&data), S_OK);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(data.View())), m_folders->EngineData().string());
}

// The player hands a new output configuration to the mix manager, which tells the front end.
TEST_F(MixManagerTest, ANewOutputConfigurationIsAnnounced)
{
    StartEngine("outputs");
    IPlayer* player = Query<IPlayer>(m_engine, IID_IPlayer);
    ASSERT_NE(player, nullptr);
    PLAYER_OUTPUTCONFIG config;
    // The current configuration is set back unchanged, and the announcement is still expected.
    ASSERT_EQ(player->GetOutputConfig(&config), S_OK);
    ASSERT_EQ(player->SetOutputConfig(&config), S_OK);
    player->Release();
    const std::vector<LONG> codes = m_front->TakeCodes(kMixCodes);
    const std::vector<LONG> handOver = {UIUPDATE_PREVIEW_STREAM_REMOVED, UIUPDATE_OUTPUTS_CONFIGURED};
    // Looks for the two codes next to each other and in this order, while allowing other mix codes
    // before or after them.
    EXPECT_NE(std::search(codes.begin(), codes.end(), handOver.begin(), handOver.end()), codes.end());
    EXPECT_EQ(m_mix->GetPlayManagerCount(), 1);
}

TEST(MixManagerAloneTest, BeforeInitializeThereIsNoPlayManager)
{
    CMixManager* mix = new CMixManager(nullptr);
    // Starts as a non-null dummy so that the check below proves a failed query clears the pointer.
    void* out = reinterpret_cast<void*>(uintptr_t(0x1));
    EXPECT_EQ(mix->NondelegatingQueryInterface(IID_IPlayManagerMain, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(mix->NondelegatingQueryInterface(IID_IPlayManagerTransport, &out), E_NOINTERFACE);
    EXPECT_EQ(mix->HasMainPlayManager(), E_FAIL);
    EXPECT_EQ(mix->HasPreviewPlayManager(), 0);
    EXPECT_EQ(mix->ResetMidiFeedback(), E_FAIL);
    // The master beat map and the effect manager exist from the start.
    IUnknown* map = nullptr;
    // A successful query adds a reference, hence the release that follows.
    ASSERT_EQ(mix->NondelegatingQueryInterface(IID_IMasterBeatMap, reinterpret_cast<void**>(&map)), S_OK);
    map->Release();
    EXPECT_EQ(mix->ReservedTransport(), E_NOTIMPL);
    EXPECT_EQ(mix->ReservedTweak(), E_NOTIMPL);
    EXPECT_EQ(mix->GetShowPerformedTracks(), S_FALSE);
    // The first track that enters the mix gets id 2.
    EXPECT_EQ(mix->NextTrackId(), 2);
    EXPECT_EQ(mix->NextTrackId(), 3);
    // Created without an outer object, the manager is governed by its own count, and this release
    // gives up the creator's reference.
    mix->GetNondelegatingUnknown()->Release();
}

} // namespace
