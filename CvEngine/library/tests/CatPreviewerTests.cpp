// The previewer over a real play manager: a library item (a wave file in a real catalog) is
// previewed on the main stream, whose output is the PulseAudio null sink (ALSA's null device
// when no PulseAudio server runs), and stopped; the UI codes in their order, the position
// moving, skip and jog with their clamping, SetItem of the loaded item, the main mix playing
// outside the preview's range, and a removal by the clean-up's worker reaching the previewer
// only on the UI thread. A test mix manager stands in for the engine's: it builds the one-track
// preview mix from the library item with the play-list code and plays it on the play manager.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CCatPreviewer.h"
#include "CCatScan.h"
#include "CPlayItem.h"
#include "CPlayManager.h"
#include "CTrackInfoContainer.h"
#include "CatalogTestSupport.h"
#include "MixManagerStandIn.h"
#include "PlaybackTestTracks.h"
#include "PlayerTestEngine.h"
#include "TrackSampleMap.h"

using namespace cattest;

namespace {

constexpr LONGLONG kSecondUs = 1000000;
constexpr double kItemSeconds = 10.0;

// The preview operations of the engine's mix manager, done with the play-list code: the preview
// list holds one track of the library item, placed so that startFraction of it lies where the
// preview starts (0 on the stream's time line, or the play position while the main mix plays).
class TestMixManager final : public CMixManagerStandIn {
public:
    TestMixManager(CCatalog* catalog, CPlayManager* playManager) : m_catalog(catalog), m_pm(playManager) {}

    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT PreviewCatalogItem(ULONG catalogId, float startFraction, LONGLONG* rangeStart, LONGLONG* rangeEnd) override
    {
        m_fractions.push_back(startFraction);
        // Where the last preview stood when this call came: what the previewer has just read.
        LONGLONG now = 0;
        m_positionsAtCall.push_back(m_lastEnd > m_lastStart && m_pm->GetPlayPosition(&now) == S_OK
                                        ? float(double(now - m_lastStart) / double(m_lastEnd - m_lastStart))
                                        : -1.0f);
        CCatItemPtr item = m_catalog->GetItem(catalogId);
        if (!item)
            return S_OK;
        CCVString path;
        item->GetFileName(&path);
        INT64 length = 0;
        if (FAILED(item->GetDuration(&length)) || length <= 0)
            return E_FAIL;
        // While the main mix plays the preview joins it at the play position, started by no one.
        const bool mainPlays = m_pm->IsPlayingNormal() == S_OK && m_pm->IsPreviewPlaying() != S_OK;
        LONGLONG anchor = 0;
        if (mainPlays)
            m_pm->GetPlayPosition(&anchor);
        const LONGLONG sourceFrom = std::clamp<LONGLONG>(LONGLONG(double(startFraction) * double(length)), 0, length - 1);

        TrackPtr track = NewTrack(length);
        track->SetStyleFlagsWord(TRACKSTYLE_PRIMARY_WORD);
        track->SetTrackId(1);
        track->SetCatalogId(LONG(catalogId));
        track->SetFilePath(path);
        CTrackLayer* layer = LayerOf(track.get(), 0);
        AddSegment(layer, sourceFrom, length);
        PlaceGrid(layer, 120.0, length, anchor, sourceFrom, 1.0);
        CTrackInfo* raw = track.release();
        m_tracks.Add(raw);
        CSmartPtr<CPlayItem> playItem(new CPlayItem());
        if (playItem->SetTrack(raw, nullptr, path) != S_OK || BuildTrackPlayback(raw, playItem.Get(), TRUE) != S_OK)
            return E_FAIL;
        BuildTrackSampleMap(playItem.Get(), raw);
        playItem->SetDescriptionBuilt(1);
        playItem->SetPreviewItem(1);
        CVectorArray<CSmartPtr<CPlayItem>> items;
        if (mainPlays)
            m_pm->GetPlayItems(items);
        items.Add(playItem);
        m_pm->SetPlayItems(items);
        m_hasPreview = true;
        *rangeStart = anchor - sourceFrom;
        *rangeEnd = *rangeStart + length;
        m_lastStart = *rangeStart;
        m_lastEnd = *rangeEnd;
        if (!mainPlays)
            m_pm->StartPreview();
        return S_OK;
    }
    HRESULT ClearPreviewList() override
    {
        ++m_clears;
        if (!m_hasPreview)
            return S_FALSE;
        CVectorArray<CSmartPtr<CPlayItem>> kept;
        CVectorArray<CSmartPtr<CPlayItem>> items;
        m_pm->GetPlayItems(items);
        for (LONG i = 0; i < items.GetCount(); ++i)
            if (!items[i]->IsPreviewItem())
                kept.Add(items[i]);
        m_pm->SetPlayItems(kept);
        m_hasPreview = false;
        return S_OK;
    }
    HRESULT SetPreviewTrack(LONG trackId) override
    {
        m_previewTracks.push_back(trackId);
        return S_OK;
    }

    std::vector<float> m_fractions;
    std::vector<float> m_positionsAtCall; // -1 when no preview stood
    LONGLONG m_lastStart = 0, m_lastEnd = 0;
    std::vector<LONG> m_previewTracks;
    int m_clears = 0;

private:
    CCatalog* m_catalog;
    CPlayManager* m_pm;
    CTrackInfoContainer m_tracks;
    bool m_hasPreview = false;
};

// The engine as the previewer sees it: catalog, player, main play manager (the transport), the
// test mix manager, the UI queue and the previewer, each reached through this outer object.
class PreviewEngine final : public IUnknown {
public:
    PreviewEngine()
        : m_catalog(new CCatalog(this)), m_player(new CPlayer(this)), m_queue(new CUiUpdateQueue(this)),
          m_previewer(new CCatPreviewer(this))
    {
    }
    ~PreviewEngine()
    {
        m_previewer->NondelegatingRelease();
        if (m_pm != nullptr) {
            m_pm->Shutdown();
            m_pm->NondelegatingRelease();
        }
        m_catalog->ShutDown();
        m_catalog->NondelegatingRelease();
        m_player->NondelegatingRelease();
        m_queue->NondelegatingRelease();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            return S_OK;
        }
        if (IsEqualGUID(riid, IID_CCatalog) || IsEqualGUID(riid, IID_ICatalog))
            return m_catalog->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_IPlayerEngine) || IsEqualGUID(riid, IID_IPlayer))
            return m_player->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_IUiUpdateQueue))
            return m_queue->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_ICatPreviewer))
            return m_previewer->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_IPlayManagerTransport) && m_pm != nullptr)
            return m_pm->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_CMixManager) && m_mix != nullptr) {
            *ppv = static_cast<IMixManager*>(m_mix.get());
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // Opens the main stream on the null sink and makes its play manager and the mix manager.
    void StartPlayback()
    {
        playertest::UseNullDeviceOutput(m_player);
        m_pm = new CPlayManager(this, 0, nullptr);
        m_mix = std::make_unique<TestMixManager>(m_catalog, m_pm);
    }
    // The codes posted since the last call (position updates left out), with their values.
    std::vector<std::pair<LONG, ULONG>> TakeMessages()
    {
        std::vector<std::pair<LONG, ULONG>> out;
        UIUPDATE_MSG msg{};
        while (m_queue->GetMessageW(&msg.code, &msg.value) == S_OK)
            if (msg.code != UIUPDATE_POSITION_CHANGED)
                out.emplace_back(msg.code, msg.value);
        return out;
    }
    // One engine tick as the engine makes it: the play manager's update, then the previewer.
    void Tick()
    {
        if (m_pm != nullptr)
            m_pm->Update();
        m_previewer->Tick();
    }

    CCatalog* m_catalog;
    CPlayer* m_player;
    CUiUpdateQueue* m_queue;
    CCatPreviewer* m_previewer;
    CPlayManager* m_pm = nullptr;
    std::unique_ptr<TestMixManager> m_mix;
};

class CatPreviewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_folders = std::make_unique<CatalogFolders>("preview_" + name, false);
        CatalogServiceFactory factory;
        factory.cleanUp = [](CCatalog* catalog) -> std::unique_ptr<ICatScan> { return std::make_unique<CCatScan>(catalog); };
        m_engine.m_catalog->SetServiceFactory(factory);
        m_folders->Prepare(m_engine.m_catalog);
        ASSERT_EQ(m_engine.m_catalog->Initialize(), S_OK);
        m_path = m_folders->Music("preview.wav");
        ASSERT_TRUE(MakeWave(m_path, kItemSeconds));
        ASSERT_TRUE(m_engine.m_catalog->AddFile(U(m_path), nullptr, FALSE, FALSE, FALSE));
        m_item = IdOf(m_engine.m_catalog, m_path);
        ASSERT_NE(m_item, ULONG(-1));
        ASSERT_TRUE(m_engine.m_catalog->WaitForStartupChecks(30000));
        m_engine.StartPlayback();
        PLAYERSTREAM_MAPITEM stream;
        ASSERT_EQ(m_engine.m_player->FindStream(0, &stream), 1);
        ASSERT_NE(stream.output, nullptr) << "the stream's device output did not open";
        m_engine.TakeMessages();
    }
    // Ticks every 25 ms, collecting each position the previewer reports, until the position
    // reaches until (or at most timeoutMs).
    std::vector<float> TickUntil(float until, int timeoutMs)
    {
        std::vector<float> positions;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end && (positions.empty() || positions.back() < until)) {
            m_engine.Tick();
            float position = -1.0f;
            if (Previewer()->GetPosition(&position) == S_OK)
                positions.push_back(position);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return positions;
    }
    ICatPreviewer* Previewer() { return m_engine.m_previewer; }
    // A preview from the item's start is active once the output's latency has passed (the
    // audible position is before the range until then). TRUE when it became active.
    // Ticks the engine until the preview is no longer active; false after 10 s.
    bool WaitEnded()
    {
        for (int waited = 0; waited < 10000; waited += 5) {
            m_engine.Tick();
            if (Previewer()->IsActive() != S_OK)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool WaitActive()
    {
        for (int waited = 0; waited < 10000; waited += 5) {
            if (Previewer()->IsActive() == S_OK)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::unique_ptr<CatalogFolders> m_folders; // outlives the engine
    PreviewEngine m_engine;
    std::string m_path;
    ULONG m_item = 0;
};

TEST_F(CatPreviewerTest, PreviewsOnTheMainStreamAndStops)
{
    ICatPreviewer* previewer = Previewer();
    ULONG loaded = 0;
    EXPECT_EQ(previewer->GetItem(&loaded), S_FALSE);
    EXPECT_EQ(loaded, ULONG(-1));
    EXPECT_EQ(previewer->CanPreview(), S_OK);
    EXPECT_EQ(previewer->IsActive(), S_FALSE);

    ASSERT_EQ(previewer->SetItem(m_item), S_OK);
    EXPECT_EQ(previewer->GetItem(&loaded), S_OK);
    EXPECT_EQ(loaded, m_item);
    EXPECT_EQ(m_engine.m_mix->m_previewTracks, (std::vector<LONG>{LONG(m_item)}));
    EXPECT_TRUE(m_engine.TakeMessages().empty()) << "loading plays nothing";

    ASSERT_EQ(previewer->Play(), S_OK);
    EXPECT_EQ(m_engine.m_pm->IsPreviewPlaying(), S_OK) << "the preview plays on the main stream";
    EXPECT_EQ(m_engine.m_mix->m_fractions, (std::vector<float>{0.0f}));
    LONGLONG start = -1, end = -1;
    m_engine.m_previewer->GetPlayRange(&start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_NEAR(double(end), kItemSeconds * kSecondUs, 1000.0);
    EXPECT_EQ(m_engine.TakeMessages(), (std::vector<std::pair<LONG, ULONG>>{{UIUPDATE_PLAY_STARTED, 0}}));

    // The position moves forward through the item, and each tick tells the library window.
    const std::vector<float> positions = TickUntil(0.05f, 10000);
    ASSERT_GE(positions.size(), 10u);
    // The audible position is the render position less the device's latency, whose estimate
    // moves (most while the output starts): a read may step back, but most reads do not. The
    // position moves in the output's steps, so two ticks may read the same one.
    size_t backward = 0;
    for (size_t i = 1; i < positions.size(); ++i)
        backward += positions[i] < positions[i - 1] ? 1 : 0;
    EXPECT_LE(backward * 2, positions.size() - 1) << ::testing::PrintToString(positions);
    EXPECT_GT(positions.back(), positions.front());
    EXPECT_GE(positions.back(), 0.05f) << "half a second of the item played";
    EXPECT_LT(positions.back(), 0.5f);
    const auto ticks = m_engine.TakeMessages();
    ASSERT_FALSE(ticks.empty());
    for (const auto& m : ticks)
        EXPECT_EQ(m, std::make_pair(LONG(UIUPDATE_PREVIEW_STATE), m_item));
    EXPECT_EQ(previewer->IsActive(), S_OK);
    EXPECT_EQ(previewer->CanPreview(), S_OK);

    // Stop: one code 7 with the old item, nothing loaded; the stream then runs out of the
    // emptied preview list and stops, and the ticks post nothing more.
    ASSERT_EQ(previewer->Stop(), S_OK);
    EXPECT_EQ(previewer->GetItem(&loaded), S_FALSE);
    EXPECT_EQ(m_engine.m_mix->m_previewTracks, (std::vector<LONG>{LONG(m_item), -1}));
    EXPECT_EQ(m_engine.TakeMessages(), (std::vector<std::pair<LONG, ULONG>>{{UIUPDATE_PREVIEW_STATE, m_item}}));
    m_engine.m_previewer->GetPlayRange(&start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
    m_engine.Tick();
    EXPECT_EQ(m_engine.m_pm->IsPlaying(TRUE), S_FALSE);
    EXPECT_EQ(m_engine.TakeMessages(), (std::vector<std::pair<LONG, ULONG>>{{UIUPDATE_PLAY_STOPPED, 0}}));
    m_engine.Tick();
    EXPECT_TRUE(m_engine.TakeMessages().empty());
    EXPECT_EQ(previewer->Stop(), S_OK);
    EXPECT_TRUE(m_engine.TakeMessages().empty()) << "a second stop posts nothing";
}

// Skip and jog from a known position: the fraction handed to the mix manager is the position
// read just before plus the step, clamped for a jog, not for a skip. (The position read after a
// seek lags or leads the seek a little with the output's latency.)
TEST_F(CatPreviewerTest, SkipAndJogSeekFromThePosition)
{
    enum Op { kJog, kSkip };
    const struct {
        float at;
        Op op;
        LONG steps;
        float delta;
        float clampedTo; // < 0: not clamped
    } cases[] = {
        {0.1f, kJog, -3, -0.15f, 0.0f}, {0.1f, kJog, -1, -0.05f, -1.0f}, {0.5f, kJog, 30, 1.5f, 1.0f},
        {0.5f, kJog, 9, 0.45f, -1.0f},  {0.3f, kSkip, 0, 0.1f, -1.0f},    {0.95f, kSkip, 0, 0.1f, -1.0f},
    };
    ICatPreviewer* previewer = Previewer();
    ASSERT_EQ(previewer->SetItem(m_item), S_OK);
    ASSERT_EQ(previewer->Play(), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "at " << c.at << (c.op == kJog ? " jog " : " skip ") << c.steps);
        ASSERT_TRUE(WaitActive());
        ASSERT_EQ(previewer->SeekTo(c.at), S_OK);
        EXPECT_EQ(m_engine.m_mix->m_fractions.back(), c.at);
        float position = -1.0f;
        ASSERT_EQ(previewer->GetPosition(&position), S_OK);
        EXPECT_NEAR(position, c.at, 0.04f);
        const HRESULT hr = c.op == kJog ? previewer->Jog(c.steps) : previewer->SkipForward();
        EXPECT_EQ(hr, S_OK);
        const float target = m_engine.m_mix->m_fractions.back();
        if (c.clampedTo >= 0.0f) {
            EXPECT_EQ(target, c.clampedTo);
        } else {
            // Under load the output's latency estimate can move the audible position between
            // the test's read and the previewer's, so the step is measured from the position
            // at the previewer's call.
            const float from = m_engine.m_mix->m_positionsAtCall.back();
            EXPECT_NEAR(from, position, 0.04f);
            EXPECT_NEAR(target, from + c.delta, 0.01f);
            EXPECT_GT(target, 0.0f);
            if (c.op == kJog)
                EXPECT_LT(target, 1.0f);
        }
        if (c.op == kSkip && c.at > 0.9f)
            EXPECT_GT(target, 1.0f) << "a skip is not clamped";
        // A seek to the end of the item ends the preview, as soon as the play manager has
        // noticed (later on a loaded machine): wait for that end, then play again for the next
        // case.
        if (target >= 1.0f)
            ASSERT_TRUE(WaitEnded());
        m_engine.Tick();
        if (previewer->IsActive() != S_OK)
            ASSERT_EQ(previewer->Play(), S_OK);
    }
}

TEST_F(CatPreviewerTest, StartsFromTheBeginningWhenNothingPlays)
{
    ICatPreviewer* previewer = Previewer();
    ASSERT_EQ(previewer->SetItem(m_item), S_OK);
    EXPECT_EQ(previewer->SeekTo(0.5f), S_FALSE) << "no seek before the preview plays";
    EXPECT_TRUE(m_engine.m_mix->m_fractions.empty());
    ASSERT_EQ(previewer->SkipForward(), S_OK);
    EXPECT_EQ(m_engine.m_mix->m_fractions, (std::vector<float>{0.0f}));
    EXPECT_EQ(m_engine.m_pm->IsPreviewPlaying(), S_OK);
    m_engine.m_pm->Stop();
    ASSERT_EQ(previewer->Jog(5), S_OK);
    EXPECT_EQ(m_engine.m_mix->m_fractions, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_TRUE(WaitActive());
}

TEST_F(CatPreviewerTest, SetItemOfTheLoadedItemChangesNothing)
{
    ICatPreviewer* previewer = Previewer();
    ASSERT_EQ(previewer->SetItem(m_item), S_OK);
    ASSERT_EQ(previewer->SeekTo(0.0f), S_FALSE);
    ASSERT_EQ(previewer->Play(), S_OK);
    ASSERT_TRUE(WaitActive());
    ASSERT_EQ(previewer->SeekTo(0.25f), S_OK);
    LONGLONG start = 0, end = 0;
    m_engine.m_previewer->GetPlayRange(&start, &end);
    ASSERT_LT(start, 0);
    const int clears = m_engine.m_mix->m_clears;
    ASSERT_EQ(previewer->SetItem(m_item), S_OK);
    LONGLONG start2 = 0, end2 = 0;
    m_engine.m_previewer->GetPlayRange(&start2, &end2);
    EXPECT_EQ(start2, start);
    EXPECT_EQ(end2, end);
    EXPECT_EQ(m_engine.m_mix->m_clears, clears);
    EXPECT_EQ(previewer->IsActive(), S_OK);
    // Another item: the preview list is emptied, that item is prepared, the range is cleared.
    ASSERT_EQ(previewer->SetItem(m_item + 1000), S_OK);
    EXPECT_EQ(m_engine.m_mix->m_clears, clears + 1);
    EXPECT_EQ(m_engine.m_mix->m_previewTracks.back(), LONG(m_item + 1000));
    m_engine.m_previewer->GetPlayRange(&start2, &end2);
    EXPECT_EQ(start2, 0);
    EXPECT_EQ(end2, 0);
    EXPECT_EQ(previewer->IsActive(), S_FALSE);
}

// While the main mix plays outside the preview's range the previewer is not active; a
// preview started then joins the main mix at its play position, started by no one.
TEST_F(CatPreviewerTest, MainMixOutsideTheRangeIsNotThePreview)
{
    ICatPreviewer* previewer = Previewer();
    ASSERT_EQ(previewer->SetItem(m_item), S_OK);
    ASSERT_EQ(previewer->Play(), S_OK);
    CVectorArray<CSmartPtr<CPlayItem>> main;
    CSmartPtr<CPlayItem> bare(new CPlayItem());
    bare->SetStart(0);
    bare->SetEnd(60 * kSecondUs);
    bare->SetPlayRange(0, 60 * kSecondUs);
    bare->SetInnerRange(0, 60 * kSecondUs);
    main.Add(bare);
    m_engine.m_pm->SetPlayItems(main);
    ASSERT_EQ(m_engine.m_pm->PlayFrom(20 * kSecondUs), S_OK);
    float position = -1.0f;
    EXPECT_EQ(previewer->GetPosition(&position), S_FALSE);
    EXPECT_EQ(position, -1.0f);
    EXPECT_EQ(previewer->IsActive(), S_FALSE);
    m_engine.TakeMessages();
    m_engine.Tick();
    EXPECT_TRUE(m_engine.TakeMessages().empty()) << "no preview state while the main mix plays";

    ASSERT_EQ(previewer->SkipForward(), S_OK);
    EXPECT_EQ(m_engine.m_pm->IsPreviewPlaying(), S_FALSE);
    ASSERT_TRUE(WaitActive());
    ASSERT_EQ(previewer->GetPosition(&position), S_OK);
    EXPECT_LT(position, 0.05f);
    m_engine.m_pm->Stop();
}

TEST_F(CatPreviewerTest, NotAvailableWhilePerforming)
{
    CVectorArray<CSmartPtr<CPlayItem>> main;
    CSmartPtr<CPlayItem> bare(new CPlayItem());
    bare->SetEnd(30 * kSecondUs);
    bare->SetPlayRange(0, 30 * kSecondUs);
    main.Add(bare);
    m_engine.m_pm->SetPlayItems(main);
    ASSERT_EQ(m_engine.m_pm->StartPerformance(), S_OK);
    EXPECT_EQ(Previewer()->CanPreview(), S_FALSE);
    m_engine.m_pm->PausePerformance();
    EXPECT_EQ(Previewer()->CanPreview(), S_OK);
}

// The clean-up's worker removes the previewed item: the previewer is left to the UI thread,
// which stops the preview when it reads the removal from the queue.
TEST_F(CatPreviewerTest, RemovalByTheCleanUpStopsThePreviewOnTheUiThread)
{
    ICatPreviewer* previewer = Previewer();
    ASSERT_EQ(previewer->SetItem(m_item), S_OK);
    ASSERT_EQ(previewer->Play(), S_OK);
    m_engine.TakeMessages();
    ASSERT_TRUE(std::filesystem::remove(m_path));
    IProgressStatus* progress = nullptr;
    ASSERT_EQ(m_engine.m_catalog->StartLibraryCleanUp(0, 0, &progress), S_OK);
    ASSERT_EQ(WaitForProgress(progress), S_OK);
    progress->Release();
    EXPECT_FALSE(m_engine.m_catalog->GetItem(m_item));
    ULONG loaded = 0;
    EXPECT_EQ(previewer->GetItem(&loaded), S_OK) << "the worker did not touch the previewer";
    EXPECT_EQ(m_engine.m_mix->m_previewTracks.size(), 1u);

    // The UI thread's queue handler.
    bool removed = false;
    for (const auto& [code, value] : m_engine.TakeMessages()) {
        if (code == UIUPDATE_CATITEM_REMOVED) {
            EXPECT_EQ(value, m_item);
            EXPECT_EQ(m_engine.m_previewer->OnItemRemoved(value), S_OK);
            removed = true;
        }
    }
    EXPECT_TRUE(removed);
    EXPECT_EQ(previewer->GetItem(&loaded), S_FALSE);
    EXPECT_EQ(m_engine.m_mix->m_previewTracks.back(), -1);
    EXPECT_EQ(m_engine.TakeMessages(), (std::vector<std::pair<LONG, ULONG>>{{UIUPDATE_PREVIEW_STATE, m_item}}));
    EXPECT_EQ(m_engine.m_previewer->OnItemRemoved(m_item), S_FALSE);
}

// Without an engine there is no mix manager, transport or queue.
TEST(CatPreviewer, StandAloneHasNothingToPlayOn)
{
    CCatPreviewer* previewer = new CCatPreviewer(nullptr);
    float position = -1.0f;
    EXPECT_EQ(previewer->GetPosition(&position), E_FAIL);
    EXPECT_EQ(previewer->GetPosition(nullptr), E_POINTER);
    EXPECT_EQ(previewer->IsActive(), E_FAIL);
    EXPECT_EQ(previewer->CanPreview(), S_FALSE);
    EXPECT_EQ(previewer->SetItem(7), S_OK);
    EXPECT_EQ(previewer->Play(), E_FAIL);
    EXPECT_EQ(previewer->SeekTo(0.5f), S_FALSE);
    EXPECT_EQ(previewer->Refresh(), S_OK);
    ULONG loaded = 0;
    EXPECT_EQ(previewer->GetItem(&loaded), S_OK);
    EXPECT_EQ(loaded, 7u);
    EXPECT_EQ(previewer->Close(), S_OK);
    EXPECT_EQ(previewer->GetItem(&loaded), S_FALSE);
    void* itf = nullptr;
    ASSERT_EQ(previewer->NondelegatingQueryInterface(IID_ICatPreviewer, &itf), S_OK);
    EXPECT_EQ(itf, static_cast<ICatPreviewer*>(previewer));
    previewer->NondelegatingRelease();
    previewer->NondelegatingRelease();
}

} // namespace
