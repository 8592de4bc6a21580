// The play manager over a real stream: the player makes the stream on the PulseAudio null sink
// (ALSA's null device when no PulseAudio server runs). Its state table step by step with the
// UI codes each step posts, refusals in the performance and export states, the scheduler
// window's steps, an export after listening that writes the same file as the wave export driven
// by hand and the render tool, a failed export that gives the stream its device output back, a
// CD burn handed to the burner, and a soak of transport commands from two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "CFinalMix.h"
#include "CLocalCoCreate.h"
#include "CMarker.h"
#include "CMixEngine.h"
#include "CMixEngineMgr.h"
#include "CPlayItem.h"
#include "CPlayManager.h"
#include "CPlayerOutputExportInfo.h"
#include "CPlayerOutputWaveFile.h"
#include "CProgressStatus.h"
#include "CTrackInfoContainer.h"
#include "IBurnCdr.h"
#include "MixFileRender.h"
#include "IPcmReader.h"
#include "MixTestFiles.h"
#include "PlaybackTestTracks.h"
#include "PlayerTestEngine.h"
#include "TestPlayItems.h"
#include "TrackSampleMap.h"

using playertest::CTestEngine;
using playertest::ToCv;

namespace {

constexpr LONGLONG kSecondUs = 1000000;

bool WaitFor(const std::function<bool()>& cond, int ms)
{
    for (int waited = 0; waited < ms; waited += 5) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

// A play item of the given place without a music file (nothing to decode, nothing heard).
CSmartPtr<CPlayItem> BareItem(int, LONGLONG start, LONGLONG end)
{
    return playertest::BareItem(start, end);
}

class PlayManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        playertest::OpenScratchSettings(::testing::UnitTest::GetInstance()->current_test_info()->name());
        CPlayer* player = m_engine.Player();
        playertest::UseNullDeviceOutput(player);
        m_liveManagers = CMixEngineMgr::GetLiveCountForTest();
        m_pm = new CPlayManager(&m_engine, 0, nullptr);
        PLAYERSTREAM_MAPITEM item;
        ASSERT_EQ(player->FindStream(0, &item), 1);
        ASSERT_NE(item.output, nullptr) << "the stream's device output did not open";
    }
    void TearDown() override
    {
        m_pm->Shutdown();
        m_pm->NondelegatingRelease();
        EXPECT_EQ(CMixEngineMgr::GetLiveCountForTest(), m_liveManagers);
        PLAYERSTREAM_MAPITEM item;
        EXPECT_EQ(m_engine.Player()->FindStream(0, &item), 0);
    }
    void SetBareItems(LONGLONG length)
    {
        CVectorArray<CSmartPtr<CPlayItem>> items;
        items.Add(BareItem(1, 0, length / 2));
        items.Add(BareItem(2, length / 2, length));
        m_pm->SetPlayItems(items);
    }

    CTestEngine m_engine;
    CPlayManager* m_pm = nullptr;
    int m_liveManagers = 0;
};

TEST_F(PlayManagerTest, StateTableWithItsUiCodes)
{
    SetBareItems(30 * kSecondUs);
    m_engine.TakeCodes(true);
    using PM = CPlayManager;
    enum Op { kPlay, kPlayFrom, kPlayFromCursor, kToggle, kStop, kStartPerf, kPausePerf, kPreview, kNext, kPrev,
              kSetPerfPos, kSeekCursor, kCanPlay, kCanStop };
    const struct Step {
        const char* what;
        Op op;
        LONGLONG arg;
        HRESULT hr;
        int state;
        std::vector<LONG> codes;
    } steps[] = {
        {"play", kPlay, 0, S_OK, PM::kPlaying, {206}},
        {"play again", kPlay, 0, S_OK, PM::kPlaying, {206}},
        {"can stop while playing", kCanStop, 0, S_OK, PM::kPlaying, {}},
        {"toggle while playing stops and moves the cursor", kToggle, 0, S_OK, PM::kStopped, {207, 203}},
        {"can stop when stopped", kCanStop, 0, S_FALSE, PM::kStopped, {}},
        {"toggle while stopped plays from the cursor", kToggle, 0, S_OK, PM::kPlaying, {206}},
        {"stop", kStop, 0, S_OK, PM::kStopped, {207}},
        {"stop when stopped", kStop, 0, S_OK, PM::kStopped, {207}},
        {"play from 20 s", kPlayFrom, 20 * kSecondUs, S_OK, PM::kPlaying, {206}},
        {"previous track", kPrev, 0, S_OK, PM::kPlaying, {206}},
        {"next track", kNext, 0, S_OK, PM::kPlaying, {206}},
        {"no track after the last", kNext, 0, S_FALSE, PM::kPlaying, {}},
        {"performance", kStartPerf, 0, S_OK, PM::kPerformance, {206}},
        {"stop refused while performing", kStop, 0, S_FALSE, PM::kPerformance, {}},
        {"play refused while performing", kPlay, 0, E_FAIL, PM::kPerformance, {}},
        {"play from refused while performing", kPlayFrom, 0, S_FALSE, PM::kPerformance, {}},
        {"play from cursor refused", kPlayFromCursor, 0, S_FALSE, PM::kPerformance, {}},
        {"toggle refused while performing", kToggle, 0, S_FALSE, PM::kPerformance, {}},
        {"performance again refused", kStartPerf, 0, S_FALSE, PM::kPerformance, {}},
        {"cannot play while performing", kCanPlay, 0, S_FALSE, PM::kPerformance, {}},
        {"pause the performance", kPausePerf, 0, S_FALSE, PM::kStopped, {207}},
        {"can play when stopped", kCanPlay, 0, S_OK, PM::kStopped, {}},
        {"performance position", kSetPerfPos, 5 * kSecondUs, S_OK, PM::kStopped, {202}},
        {"preview", kPreview, 0, S_OK, PM::kPreview, {206}},
        {"toggle while previewing stops without moving the cursor", kToggle, 0, S_OK, PM::kStopped, {207}},
        {"seek while stopped moves the cursor", kSeekCursor, -4, S_OK, PM::kStopped, {203}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        HRESULT hr = E_UNEXPECTED;
        switch (s.op) {
        case kPlay: hr = m_pm->Play(); break;
        case kPlayFrom: hr = m_pm->PlayFrom(s.arg); break;
        case kPlayFromCursor: hr = m_pm->PlayFromCursor(); break;
        case kToggle: hr = m_pm->TogglePlay(); break;
        case kStop: hr = m_pm->Stop(); break;
        case kStartPerf: hr = m_pm->StartPerformance(); break;
        case kPausePerf: hr = m_pm->PausePerformance(); break;
        case kPreview: hr = m_pm->StartPreview(); break;
        case kNext: hr = m_pm->NextTrack(); break;
        case kPrev: hr = m_pm->PreviousTrack(); break;
        case kSetPerfPos: hr = m_pm->SetPerformancePosition(s.arg); break;
        case kSeekCursor: hr = m_pm->SeekBy(int(s.arg)); break;
        case kCanPlay: hr = m_pm->CanPlay(); break;
        case kCanStop: hr = m_pm->CanStop(); break;
        }
        EXPECT_EQ(hr, s.hr);
        EXPECT_EQ(m_pm->GetState(), s.state);
        EXPECT_EQ(m_engine.TakeCodes(s.state == PM::kStopped), s.codes);
    }
    // The export and burn are refused while performing.
    m_pm->StartPerformance();
    PLAYER_EXPORTSETTINGS settings;
    settings.typeId = 1;
    IProgressStatus* progress = nullptr;
    EXPECT_EQ(m_pm->ExportToFile(ToCv("/nonexistent/x.wav"), &settings, nullptr, &progress), E_FAIL);
    IBurnCdr* burner = nullptr;
    EXPECT_EQ(m_pm->BurnCd(nullptr, nullptr, &burner), E_FAIL);
    EXPECT_EQ(m_pm->GetState(), PM::kPerformance);
    m_pm->PausePerformance();
}

TEST_F(PlayManagerTest, PreviewCountsOnlyWhenAsked)
{
    SetBareItems(10 * kSecondUs);
    m_pm->StartPreview();
    EXPECT_EQ(m_pm->IsPlaying(FALSE), S_FALSE);
    EXPECT_EQ(m_pm->IsPlaying(TRUE), S_OK);
    EXPECT_EQ(m_pm->IsPreviewPlaying(), S_OK);
    EXPECT_EQ(m_pm->IsPlayingNormal(), S_OK);
    m_pm->SetCursor(3 * kSecondUs, FALSE);
    m_pm->TogglePlay();
    LONGLONG cursor = 0;
    m_pm->GetCursor(&cursor);
    EXPECT_EQ(cursor, 3 * kSecondUs);
}

TEST_F(PlayManagerTest, SeeksAreClampedToTheMix)
{
    SetBareItems(30 * kSecondUs);
    const struct {
        LONGLONG cursor, d, expected;
    } cases[] = {{10 * kSecondUs, -30 * kSecondUs, 0},
                 {10 * kSecondUs, 50 * kSecondUs, 30 * kSecondUs},
                 {2 * kSecondUs, -500000, 1500000},
                 {30 * kSecondUs, 1, 30 * kSecondUs}};
    for (const auto& c : cases) {
        m_pm->SetCursor(c.cursor, FALSE);
        EXPECT_EQ(m_pm->SeekRelative(c.d), S_OK);
        LONGLONG cursor = -1;
        m_pm->GetCursor(&cursor);
        EXPECT_EQ(cursor, c.expected);
    }
    m_pm->SetCursor(2 * kSecondUs, FALSE);
    m_pm->SeekBy(-4);
    LONGLONG cursor = 0;
    m_pm->GetCursor(&cursor);
    EXPECT_EQ(cursor, 1500000);
    // Playing at 10 s, a seek of -30 s goes to 0.
    m_pm->PlayFrom(10 * kSecondUs);
    ASSERT_EQ(m_pm->SeekRelative(-30 * kSecondUs), S_OK);
    LONGLONG position = -1;
    m_pm->GetPlayPosition(&position);
    EXPECT_LT(position, 2 * kSecondUs);
    // Play from the cursor: at the mix length from there, one microsecond after it from 0.
    m_pm->Stop();
    m_pm->SetCursor(30 * kSecondUs, FALSE);
    m_pm->PlayFromCursor();
    m_pm->GetPlayPosition(&position);
    EXPECT_GE(position, 29 * kSecondUs);
    m_pm->Stop();
    m_pm->SetCursor(30 * kSecondUs + 1, FALSE);
    m_pm->PlayFromCursor();
    m_pm->GetPlayPosition(&position);
    EXPECT_LT(position, kSecondUs);
    m_pm->Stop();
}

TEST_F(PlayManagerTest, PrepareWindowSteps)
{
    SetBareItems(120 * kSecondUs);
    const struct {
        LONGLONG position, step;
    } cases[] = {{0, 0}, {19999999, 0}, {20000000, 1}, {35000000, 2}, {-5, 0}};
    for (const auto& c : cases) {
        m_pm->SetPerformancePosition(c.position);
        EXPECT_EQ(m_pm->GetPrepareStep(), c.step) << c.position;
    }
    m_pm->SetPerformancePosition(35000000);
    LONGLONG start = -1, end = -1;
    EXPECT_EQ(m_pm->GetPrepareWindow(&start, &end), 0);
    EXPECT_EQ(start, 20000000);
    EXPECT_EQ(end, 80000000);
    EXPECT_EQ(m_pm->GetPrepareWindow(&start, &end), 1);
    m_pm->Invalidate(0);
    EXPECT_EQ(m_pm->GetPrepareWindow(&start, &end), 0);
    EXPECT_EQ(m_pm->PrepareItem(-1), 1);
    EXPECT_EQ(m_pm->PrepareItem(2), 0);
}

// Invalidate looks at bits 0 and 1 only, bit 0 first: bit 0 asks the strip feedback for a full
// refresh (envelope points from the position on, no strip message), bit 1 for a partial one too
// (the strip's playing message and each envelope's message), neither for a jump (which sends
// both). Each case is seen in the strip messages of the next update while the mix plays.
TEST_F(PlayManagerTest, InvalidateFlagsChooseTheFeedbackRefresh)
{
    CVectorArray<CSmartPtr<CPlayItem>> items;
    items.Add(BareItem(1, 0, 30 * kSecondUs));
    items[0]->SetDescriptionBuilt(1);
    m_pm->SetPlayItems(items);
    std::vector<std::pair<int, int>> sent; // command, value
    m_pm->SetMidiFeedback([&](int command, int, int value) { sent.emplace_back(command, value); });
    struct InvalidateCase {
        DWORD flags;
        int stripMessages; // DisplayStripPlaying (30) on the next update
    };
    static constexpr InvalidateCase kCases[] = {
        {0x1, 0}, {0x2, 1}, {0x3, 0}, {0x10000000, 1}, {0x0, 1}, {0x4, 1},
    };
    for (const InvalidateCase& c : kCases) {
        SCOPED_TRACE(c.flags);
        // Well inside the item and inside one 5-s feedback step (10..15 s) for the whole case.
        m_pm->PlayFrom(11 * kSecondUs);
        m_pm->Update();
        sent.clear();
        m_pm->Update(); // nothing changed: nothing sent
        EXPECT_TRUE(sent.empty());
        m_pm->Invalidate(c.flags);
        m_pm->Update();
        const int strips = int(std::count_if(sent.begin(), sent.end(), [](const auto& m) { return m.first == 30; }));
        EXPECT_EQ(strips, c.stripMessages);
        LONGLONG start = 0, end = 0;
        EXPECT_EQ(m_pm->GetPrepareWindow(&start, &end), 0); // the window is reported again in every case
        LONGLONG p = 0;
        m_pm->GetPlayPosition(&p);
        ASSERT_LT(p, 15 * kSecondUs);
    }
    m_pm->Stop();
}

// PlayFrom prepares the sources before the first sound only from 0: with the look-ahead
// worker held, a start from 0 waits, any other starts at once.
TEST_F(PlayManagerTest, OnlyPlayFromZeroWaitsForTheSources)
{
    SetBareItems(30 * kSecondUs);
    struct StartCase {
        LONGLONG t;
        bool waits;
    };
    static constexpr StartCase kCases[] = {{0, true}, {1, false}, {5 * kSecondUs, false}};
    CMixEngineMgr* mgr = m_pm->GetEngineManager();
    for (const StartCase& c : kCases) {
        SCOPED_TRACE(c.t);
        m_pm->Stop();
        {
            CSingleThreadLock hold(&mgr->WorkerLockForTest());
            EXPECT_EQ(m_pm->PlayFrom(c.t), S_OK);
            EXPECT_EQ(mgr->IsStartPending(), c.waits ? TRUE : FALSE);
            EXPECT_EQ(m_pm->IsPlaying(TRUE), S_OK); // waiting counts as playing
        }
        // Once the worker has run, every start plays.
        EXPECT_TRUE(WaitFor([&] { return mgr->IsStartPending() == FALSE; }, 10000));
    }
    m_pm->Stop();
}

TEST_F(PlayManagerTest, PerformanceEndPostsMarkPlayEnd)
{
    SetBareItems(2 * kSecondUs);
    m_pm->SetPerformancePosition(2 * kSecondUs - 200000);
    m_pm->StartPerformance();
    m_engine.TakeCodes();
    ASSERT_TRUE(WaitFor(
        [&] {
            m_pm->Update();
            return m_pm->GetState() == CPlayManager::kStopped;
        },
        10000));
    EXPECT_EQ(m_engine.TakeCodes(), (std::vector<LONG>{207, 102}));
}

// Wave tracks placed on the mix timeline, as the mix manager hands them over; the first with
// its treble raised 9 dB and the second with its bass cut 6 dB from their starts.
CVectorArray<CSmartPtr<CPlayItem>> WaveItems(const std::filesystem::path& folder, CTrackInfoContainer& tracks)
{
    return playertest::WaveTrackItems(
        folder, tracks,
        [](int track, uint32_t n, int c) { return (c == track ? 0.25 : 0.1) * ((n / 50) % 2 ? 1.0 : -1.0); },
        [](int track, CTrackLayer* layer) {
            CMarker* band = nullptr;
            EXPECT_EQ(layer->GetObjects().AddMarker(track == 0 ? MARKER_KIND_TREBLE : MARKER_KIND_BASS, &band), S_OK);
            band->SetTime(0);
            band->SetValue(TRACKMARKER_VALUE_GAIN, track == 0 ? 9.0f : -6.0f);
        });
}

std::vector<char> ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Where two 16-bit stereo wave files part: the first differing frame and how many frames differ.
std::string DescribeDifference(const std::vector<char>& a, const std::vector<char>& b)
{
    constexpr size_t kHeader = 44, kFrame = 4;
    const size_t n = std::min(a.size(), b.size());
    size_t first = n, frames = 0;
    for (size_t i = kHeader; i + kFrame <= n; i += kFrame)
        if (std::memcmp(&a[i], &b[i], kFrame) != 0) {
            first = std::min(first, (i - kHeader) / kFrame);
            ++frames;
        }
    if (first == n)
        return "the data is the same";
    return "first differing frame " + std::to_string(first) + ", " + std::to_string(frames) + " frames differ of " +
           std::to_string((n - kHeader) / kFrame);
}

bool WaitComplete(IProgressStatus* progress)
{
    return WaitFor([&] { return progress->GetCompletion() != S_FALSE; }, 60000) && progress->GetCompletion() == S_OK;
}

// An export started after the user listened (here: to the first track, 1.5 s in) writes the
// same file as the wave export driven by hand over a stream of its own, and the same audio as
// the render tool: nothing of what played before reaches it (neither the events the engine
// held nor the state its equalisers were left in).
TEST_F(PlayManagerTest, ExportWritesTheWaveExportsFile)
{
    const std::filesystem::path folder = playertest::Scratch("export");
    CTrackInfoContainer tracks;
    CVectorArray<CSmartPtr<CPlayItem>> items = WaveItems(folder, tracks);
    m_pm->SetPlayItems(items);
    const LONGLONG length = m_pm->GetLength();
    ASSERT_GT(length, 6 * kSecondUs);
    m_pm->Play();
    ASSERT_TRUE(WaitFor(
        [&] {
            LONGLONG p = 0;
            m_pm->GetPlayPosition(&p);
            return p >= 3 * kSecondUs / 2;
        },
        30000))
        << "the null device did not play";
    m_engine.TakeCodes();

    PLAYER_EXPORTSETTINGS settings;
    settings.typeId = 1;
    settings.formatId = 1;
    IProgressStatus* progress = nullptr;
    const std::filesystem::path viaManager = folder / "manager.wav";
    ASSERT_EQ(m_pm->ExportToFile(ToCv(viaManager.string()), &settings, nullptr, &progress), S_OK);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(m_pm->GetState(), CPlayManager::kExport);
    // The export state refuses seeks and reports no window.
    EXPECT_EQ(m_pm->SeekRelative(kSecondUs), S_FALSE);
    LONGLONG start = 7, end = 7;
    EXPECT_EQ(m_pm->GetPrepareWindow(&start, &end), 1);
    EXPECT_EQ(start, 7);
    m_pm->Update();
    ASSERT_TRUE(WaitComplete(progress));
    progress->Release();
    EXPECT_EQ(m_pm->EndExport(), S_OK);
    EXPECT_EQ(m_pm->GetState(), CPlayManager::kStopped);
    // The export's start and its end each post a stop; the second is coalesced with the first,
    // which is still unread.
    EXPECT_EQ(m_engine.TakeCodes(), (std::vector<LONG>{207}));
    PLAYERSTREAM_MAPITEM stream;
    m_engine.Player()->FindStream(0, &stream);
    EXPECT_NE(stream.output, nullptr);

    // The wave export driven by hand over a stream of its own.
    CMixEngine* engine = new CMixEngine();
    CMixEngineMgr* mgr = new CMixEngineMgr();
    engine->SetManager(mgr);
    ASSERT_EQ(mgr->StartWorker(nullptr), S_OK);
    engine->SetLength(length);
    engine->RequestRestart();
    CBeatTimeMap map;
    mgr->UpdateSchedule(items, &map, 0, 0, FALSE, length);
    mgr->SetScrub(TRUE);
    CFinalMix* mix = new CFinalMix(engine);
    mix->SetSampleFormat(2);
    auto* wave = new CPlayerOutputWaveFile();
    auto* status = new CProgressStatus();
    wave->SetInput(mix, 0);
    wave->SetCallback(status);
    const std::filesystem::path direct = folder / "direct.wav";
    const CCVString directPath = ToCv(direct.string());
    ASSERT_EQ(wave->OpenFile(&directPath, FALSE), S_OK);
    ASSERT_TRUE(WaitComplete(status));
    wave->Close();
    wave->Release();
    status->Release();
    mgr->StopWorker();
    mix->Release();
    engine->Release();
    mgr->Release();

    // The render tool's work on the same tracks.
    const std::filesystem::path rendered = folder / "render.wav";
    ASSERT_EQ(RenderTracks(tracks, ToCv(rendered.string()), nullptr), S_OK);

    const std::vector<char> a = ReadFile(viaManager), b = ReadFile(direct), c = ReadFile(rendered);
    ASSERT_GT(a.size(), size_t(6 * 44100 * 4));
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "the play manager's export differs from the wave export: " << DescribeDifference(a, b);
    EXPECT_EQ(a.size(), c.size());
    EXPECT_TRUE(a == c) << "the play manager's export differs from the render tool's file: " << DescribeDifference(a, c);
}

// An export renders in scrub mode (waiting for prepared sources), and EndExport leaves it: the
// stream then plays live again, whose positions are posted while it plays (a scrubbing stream
// posts none).
TEST_F(PlayManagerTest, EndExportLeavesScrubMode)
{
    SetBareItems(5 * kSecondUs);
    PLAYER_EXPORTSETTINGS settings;
    settings.typeId = 1;
    settings.formatId = 1;
    IProgressStatus* progress = nullptr;
    const std::filesystem::path folder = playertest::Scratch("scrub");
    ASSERT_EQ(m_pm->ExportToFile(ToCv((folder / "x.wav").string()), &settings, nullptr, &progress), S_OK);
    ASSERT_TRUE(WaitComplete(progress));
    progress->Release();
    m_engine.TakeCodes(true);
    m_pm->GetEngineManager()->PostPosition();
    EXPECT_TRUE(m_engine.TakeCodes(true).empty()); // scrubbing: no positions
    ASSERT_EQ(m_pm->EndExport(), S_OK);
    ASSERT_EQ(m_pm->PlayFrom(kSecondUs), S_OK);
    m_engine.TakeCodes(true);
    m_pm->Update();
    EXPECT_EQ(m_engine.TakeCodes(true), (std::vector<LONG>{UIUPDATE_POSITION_CHANGED}));
    EXPECT_TRUE(m_pm->GetEngineManager()->IsScrubReady());
    m_pm->Stop();
}

// A Windows Media export through the play manager (the component in the program folder): the
// file it writes holds as many frames as the wave export of the same mix.
TEST_F(PlayManagerTest, ExportWritesAWindowsMediaFileOfTheMixLength)
{
    const std::filesystem::path folder = playertest::Scratch("export-wma");
    CTrackInfoContainer tracks;
    CVectorArray<CSmartPtr<CPlayItem>> items = WaveItems(folder, tracks);
    m_pm->SetPlayItems(items);
    m_pm->Play();
    auto run = [&](LONG typeId, LONG formatId, const std::filesystem::path& target) {
        PLAYER_EXPORTSETTINGS settings;
        settings.typeId = typeId;
        settings.formatId = formatId;
        IProgressStatus* progress = nullptr;
        ASSERT_EQ(m_pm->ExportToFile(ToCv(target.string()), &settings, nullptr, &progress), S_OK);
        m_pm->Update();
        ASSERT_TRUE(WaitComplete(progress));
        progress->Release();
        EXPECT_EQ(m_pm->EndExport(), S_OK);
    };
    const std::filesystem::path wma = folder / "mix.wma", wav = folder / "mix.wav";
    run(2, 11, wma); // 128 kbit/s stereo
    run(1, 1, wav);

    // {D4BFD111-B995-411C-99AD-73953785DBB6}: the component's reader.
    constexpr CLSID kClsidPcmReaderWma = {0xD4BFD111, 0xB995, 0x411C, {0x99, 0xAD, 0x73, 0x95, 0x37, 0x85, 0xDB, 0xB6}};
    void* object = nullptr;
    ASSERT_EQ(g_localCoCreate.CreateInstance(kClsidPcmReaderWma, IID_IPcmReader, &object), S_OK);
    auto* reader = static_cast<IPcmReader*>(object);
    ASSERT_EQ(reader->Open(ToCv(wma.string()).GetText(), FALSE), S_OK);
    INT64 frames = 0;
    EXPECT_EQ(reader->GetLengthFrames(&frames), S_OK);
    EXPECT_EQ(frames, INT64((std::filesystem::file_size(wav) - 44) / 4));
    reader->Release();
}

TEST_F(PlayManagerTest, FailedExportKeepsTheDeviceOutput)
{
    // A module folder without Mp3Sink.so (the program folder has the real one).
    g_localCoCreate.SetModuleFolder(playertest::Scratch("no-encoder").c_str());
    SetBareItems(5 * kSecondUs);
    struct Case {
        const char* what;
        LONG typeId;
        const char* path;
        LONG requireTags;
        bool emptyArtist;
    } cases[] = {
        {"no MP3 encoder", 3, "x.mp3", 0, false},
        {"a folder that does not exist", 1, "/nonexistent-folder/x.wav", 0, false},
        {"a list entry without artist", 1, "x.wav", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_pm->Play();
        auto* info = new CPlayerOutputExportInfo();
        info->AddItem(kSecondUs, ToCv("Title"), c.emptyArtist ? CCVString() : ToCv("Artist"), CCVString());
        PLAYER_EXPORTSETTINGS settings;
        settings.typeId = c.typeId;
        settings.formatId = 1;
        settings.requireTags = c.requireTags;
        IProgressStatus* progress = nullptr;
        const std::string path = c.path[0] == '/' ? c.path : (playertest::Scratch("fail") / c.path).string();
        EXPECT_TRUE(FAILED(m_pm->ExportToFile(ToCv(path), &settings, info, &progress)));
        EXPECT_EQ(progress, nullptr);
        info->Release();
        // Stopped, not in the export state, and the stream plays on its device again.
        EXPECT_EQ(m_pm->GetState(), CPlayManager::kStopped);
        PLAYERSTREAM_MAPITEM stream;
        ASSERT_EQ(m_engine.Player()->FindStream(0, &stream), 1);
        ASSERT_NE(stream.output, nullptr);
        EXPECT_EQ(stream.output->IsOpen(), S_OK);
        EXPECT_EQ(m_pm->SeekRelative(kSecondUs), S_OK);
    }
    g_localCoCreate.SetModuleFolder(nullptr);
}

TEST_F(PlayManagerTest, BurnWithoutTheBurnerIsNotAvailable)
{
    // A module folder without DiscBurner.so (the program folder has the real one).
    g_localCoCreate.SetModuleFolder(playertest::Scratch("no-burner").c_str());
    SetBareItems(5 * kSecondUs);
    IBurnCdr* burner = nullptr;
    EXPECT_EQ(m_pm->BurnCd(nullptr, nullptr, &burner), E_FAIL);
    EXPECT_EQ(burner, nullptr);
    EXPECT_EQ(m_pm->GetState(), CPlayManager::kStopped);
    PLAYERSTREAM_MAPITEM stream;
    ASSERT_EQ(m_engine.Player()->FindStream(0, &stream), 1);
    EXPECT_NE(stream.output, nullptr);
    g_localCoCreate.SetModuleFolder(nullptr);
}

// With a burner component (the test burner, under the burner's file name in a scratch module
// folder): the stream's output becomes the CD writer, whose IBurnCdr the front end gets; the
// mix is rendered into the burner's tracks and burnt; ending the export aborts the writer and
// gives the stream its device output back.
TEST_F(PlayManagerTest, BurnHandsTheMixToTheBurner)
{
    const std::filesystem::path modules = playertest::Scratch("burner");
    const std::filesystem::path built = std::filesystem::path(CLocalCoCreate::GetProgramFolder()) / "CvTestCdrBurner.so";
    ASSERT_TRUE(std::filesystem::exists(built));
    std::filesystem::create_symlink(built, modules / "DiscBurner.so");
    g_localCoCreate.SetModuleFolder(modules.c_str());
    SetBareItems(6 * kSecondUs);
    auto* tracks = new CPlayerOutputExportInfo();
    tracks->AddItem(3 * kSecondUs, ToCv("One"), ToCv("First Artist"), CCVString());
    tracks->AddItem(6 * kSecondUs, ToCv("Two"), ToCv("Second Artist"), CCVString());
    IBurnCdr* burner = nullptr;
    ASSERT_EQ(m_pm->BurnCd(tracks, nullptr, &burner), S_OK);
    tracks->Release();
    ASSERT_NE(burner, nullptr);
    EXPECT_EQ(m_pm->GetState(), CPlayManager::kExport);
    ASSERT_TRUE(WaitFor([&] { return burner->IsDriveReady() == S_OK; }, 10000));
    const CCVString temp = ToCv(playertest::Scratch("burner-temp").string());
    burner->SetTempFolder(&temp);
    ASSERT_EQ(burner->StartBurn(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return burner->GetBurnState() != S_FALSE; }, 30000));
    EXPECT_EQ(burner->GetBurnState(), S_OK);
    float progress = 0;
    burner->GetProgress(&progress);
    EXPECT_FLOAT_EQ(progress, 1.001f);
    EXPECT_EQ(m_pm->EndExport(), S_OK);
    EXPECT_EQ(burner->IsRunning(), S_FALSE);
    burner->Release();
    g_localCoCreate.SetModuleFolder(nullptr);
    EXPECT_EQ(m_pm->GetState(), CPlayManager::kStopped);
    PLAYERSTREAM_MAPITEM stream;
    ASSERT_EQ(m_engine.Player()->FindStream(0, &stream), 1);
    ASSERT_NE(stream.output, nullptr);
    EXPECT_EQ(stream.output->IsOpen(), S_OK);
}

// Two threads send 200 random transport commands between them (play, pause, seek, stop and
// export-then-cancel) while a third ticks the play manager as the engine loop does. Nothing may
// deadlock (each thread ends within its bound), the last stop holds, and every engine manager
// made is gone at the end.
using PlayManagerConcurrencyTest = PlayManagerTest;

TEST_F(PlayManagerConcurrencyTest, TransportSoak)
{
    SetBareItems(60 * kSecondUs);
    const std::filesystem::path folder = playertest::Scratch("soak");
    std::atomic<int> done{0};
    std::atomic<bool> ticking{true};
    std::thread ticker([&] {
        while (ticking.load()) {
            m_pm->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto worker = [&](unsigned seed) {
        std::mt19937 rng(seed);
        for (int i = 0; i < 100; ++i) {
            switch (rng() % 6) {
            case 0: m_pm->PlayFrom(LONGLONG(rng() % 50) * kSecondUs); break;
            case 1: m_pm->TogglePlay(); break;
            case 2: m_pm->SeekRelative((LONGLONG(rng() % 20) - 10) * kSecondUs); break;
            case 3: m_pm->Stop(); break;
            case 4: m_pm->Play(); break;
            case 5: {
                PLAYER_EXPORTSETTINGS settings;
                settings.typeId = 1;
                settings.formatId = 1;
                IProgressStatus* progress = nullptr;
                const std::string path = (folder / ("x" + std::to_string(seed) + ".wav")).string();
                if (SUCCEEDED(m_pm->ExportToFile(ToCv(path), &settings, nullptr, &progress)) && progress) {
                    progress->RequestCancel();
                    progress->Release();
                }
                m_pm->EndExport();
                break;
            }
            }
        }
        done.fetch_add(1);
    };
    std::thread a(worker, 1u), b(worker, 2u);
    const bool finished = WaitFor([&] { return done.load() == 2; }, 120000);
    ticking.store(false);
    if (!finished) {
        // A deadlock: the threads cannot be joined; fail without hanging the run.
        a.detach();
        b.detach();
        ticker.detach();
        FAIL() << "transport commands deadlocked";
    }
    a.join();
    b.join();
    ticker.join();
    EXPECT_EQ(m_pm->Stop(), S_OK);
    EXPECT_EQ(m_pm->GetState(), CPlayManager::kStopped);
    EXPECT_EQ(m_pm->IsPlaying(TRUE), S_FALSE);
    m_pm->Update();
    EXPECT_EQ(m_pm->IsPlaying(TRUE), S_FALSE) << "a stop was lost";
    PLAYERSTREAM_MAPITEM stream;
    ASSERT_EQ(m_engine.Player()->FindStream(0, &stream), 1);
    ASSERT_NE(stream.output, nullptr);
    // The device output made by the last export's end may still be making its ring on its
    // thread: it is stopped at once and the stream shut down behind it.
    EXPECT_EQ(stream.output->Stop(), S_OK);
}

} // namespace
