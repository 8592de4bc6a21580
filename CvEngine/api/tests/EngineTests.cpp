// The engine object: start-up and its failures, the interface routing, the library views and
// their queues, the video module's calls, and shut-down with its bounded wait.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include <sqlite3.h>

#include "CCVEvent.h"
#include "CCVThread.h"
#include "CCatPreviewer.h"
#include "CCvEngineApp.h"
#include "CFileMapper.h"
#include "CLocalCoCreate.h"
#include "CMixManager.h"
#include "CPlayManager.h"
#include "CPlayer.h"
#include "CRecorder.h"
#include "CUiUpdateQueueGroup.h"
#include "EngineTestSupport.h"
#include "ICatPreviewer.h"
#include "ICatalog.h"
#include "ICategoryManager.h"
#include "IFileMapper.h"
#include "IMasterBeatMap.h"
#include "IEfxManager.h"
#include "IPlayManager.h"
#include "IPlayer.h"
#include "IRecorder.h"
#include "IVideoEngine.h"
#include "IVideoMix.h"
#include "IVideoModule.h"
#include "UiQueueTestSupport.h"
#include "VectorItemIdList.h"

namespace {

using namespace enginetest;

// {5E3C7C41-7A8F-4C55-9D0B-3E6A1F2B9C11}: an id no part of the engine knows.
constexpr IID kUnknownId = {0x5E3C7C41, 0x7A8F, 0x4C55, {0x9D, 0x0B, 0x3E, 0x6A, 0x1F, 0x2B, 0x9C, 0x11}};

struct RouteCase {
    const char* name;
    const IID* iid;
    bool answered;
};

// Every id of the engine's and the mix manager's routing, and ids they do not know.
const RouteCase kRoutes[] = {
    {"IUnknown", &IID_IUnknown, true},
    {"ICvEngine", &IID_ICvEngine, true},
    {"IMixManager", &IID_IMixManager, true},
    {"MixManagerIdentity", &IID_CMixManager, true},
    {"TransportPlayManager", &IID_IPlayManagerTransport, true},
    {"PerformancePlayManager", &IID_IPlayManagerPerformance, true},
    {"MainPlayManager", &IID_IPlayManagerMain, true},
    {"IMasterBeatMap", &IID_IMasterBeatMap, true},
    {"IEfxManager", &IID_IEfxManager, true},
    {"PlayerIdentity", &IID_IPlayerEngine, true},
    {"IPlayer", &IID_IPlayer, true},
    {"CatalogIdentity", &IID_CCatalog, true},
    {"ICatalog", &IID_ICatalog, true},
    {"FileMapperIdentity", &IID_CFileMapper, true},
    {"IFileMapper", &IID_IFileMapper, true},
    {"CategoryManagerIdentity", &IID_CCategoryManager, true},
    {"ICategoryManager", &IID_ICategoryManager, true},
    {"ICatDisplayItemMgr", &IID_ICatDisplayItemMgr, true},
    {"DisplayManagerIdentity", &IID_CCatDisplayItemMgr, true},
    {"IUiUpdateQueue", &IID_IUiUpdateQueue, true},
    {"ICatPreviewer", &IID_ICatPreviewer, true},
    {"IRecorder", &IID_IRecorder, true},
    // The video module's ids: no module, no answer.
    {"IVideoEngine", &IID_IVideoEngine, false},
    {"IVideoMix", &IID_IVideoMix, false},
    {"IVideoFrontEnd", &IID_IVideoFrontEnd, false},
    {"IVideoModule", &IID_IVideoModule, false},
    {"Unknown", &kUnknownId, false},
};

// One initialised engine, headless (NULL window, no video), shared by the routing cases.
class EngineRoutingTest : public ::testing::TestWithParam<RouteCase> {
public:
    static void SetUpTestSuite()
    {
        s_folders = new EngineFolders("routing");
        s_folders->NoDemoLibrary();
        s_engine = new CCvEngineMain();
        ASSERT_EQ(s_engine->Initialize(nullptr, nullptr, 0), S_OK);
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(s_engine->ShutDown(), S_OK);
        s_engine->Release();
        delete s_folders;
    }
    static EngineFolders* s_folders;
    static CCvEngineMain* s_engine;
};
EngineFolders* EngineRoutingTest::s_folders = nullptr;
CCvEngineMain* EngineRoutingTest::s_engine = nullptr;

TEST_P(EngineRoutingTest, AnswersOrRefusesWithNull)
{
    void* out = reinterpret_cast<void*>(uintptr_t(0x1));
    const HRESULT hr = s_engine->QueryInterface(*GetParam().iid, &out);
    if (GetParam().answered) {
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(out, nullptr);
        static_cast<IUnknown*>(out)->Release();
    } else {
        EXPECT_EQ(hr, E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Ids, EngineRoutingTest, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// What each answer is: the parts reach one another through the engine, the queue id reaches
// the group, the previewer is made once, and the transport is the main stream.
TEST_F(EngineRoutingTest, AnswersAreTheEnginesParts)
{
    IUnknown* engine = s_engine;
    ICatalog* catalog = Query<ICatalog>(engine, IID_ICatalog);
    ASSERT_NE(catalog, nullptr);
    // A query on any part reaches the engine's routing.
    IMixManager* mix = Query<IMixManager>(catalog, IID_IMixManager);
    ASSERT_NE(mix, nullptr);
    IMixManager* identity = Query<IMixManager>(engine, IID_CMixManager);
    EXPECT_EQ(identity, mix);
    EXPECT_EQ(mix->HasPreviewPlayManager(), 0);

    IPlayManager* transport = Query<IPlayManager>(engine, IID_IPlayManagerTransport);
    IPlayManager* main = Query<IPlayManager>(engine, IID_IPlayManagerMain);
    IPlayManager* performance = Query<IPlayManager>(mix, IID_IPlayManagerPerformance);
    EXPECT_EQ(transport, main);
    EXPECT_EQ(performance, main);

    ICatPreviewer* first = Query<ICatPreviewer>(engine, IID_ICatPreviewer);
    ICatPreviewer* second = Query<ICatPreviewer>(mix, IID_ICatPreviewer);
    EXPECT_EQ(first, second);

    IUiUpdateQueue* queue = Query<IUiUpdateQueue>(engine, IID_IUiUpdateQueue);
    LONG code = 0;
    ULONG value = 0;
    EXPECT_EQ(queue->GetMessageW(&code, &value), E_FAIL); // the group

    IUnknown* self = Query<IUnknown>(main, IID_IUnknown);
    EXPECT_EQ(self, static_cast<IUnknown*>(static_cast<ICvEngine*>(s_engine)));

    for (IUnknown* p : std::initializer_list<IUnknown*>{catalog, mix, identity, transport, main, performance, first,
                                                         second, queue, self})
        p->Release();
}

TEST(EngineTest, BeforeInitializeNothingIsAnsweredAndTheTickIsHarmless)
{
    EngineFolders folders("before");
    CCvEngineMain* engine = new CCvEngineMain();
    EXPECT_EQ(engine->UpdateEngine(), S_OK);
    void* out = reinterpret_cast<void*>(uintptr_t(0x1));
    EXPECT_EQ(engine->QueryInterface(IID_IPlayManagerMain, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(engine->QueryInterface(IID_IUiUpdateQueue, &out), E_NOINTERFACE);
    EXPECT_EQ(engine->AttachIFindMusicFile(nullptr), E_FAIL);
    EXPECT_EQ(engine->DetachIFindMusicFile(), E_FAIL);
    ICatDisplayItemMgr* view = nullptr;
    EXPECT_EQ(engine->CreateCatDisplayItemMgr(&view), E_FAIL);
    EXPECT_EQ(view, nullptr);
    // Shutting down an engine that never started is clean.
    EXPECT_EQ(engine->ShutDown(), S_OK);
    engine->Release();
}

TEST(EngineTest, InitializeOnceThenShutDownLeavesOnlyTheEngine)
{
    const size_t threadsBefore = ThreadCount();
    const LONG liveBefore = CCvEngineApp::GetLockCount();
    {
        EngineFolders folders("lifecycle");
        folders.NoDemoLibrary();
        CCvEngineMain* engine = new CCvEngineMain();
        EXPECT_EQ(CCvEngineApp::GetLockCount(), liveBefore + 1);
        ASSERT_EQ(engine->Initialize(nullptr, nullptr, 0), S_OK);
        EXPECT_TRUE(fs::is_directory(folders.EngineData()));
        EXPECT_TRUE(fs::exists(folders.EngineData() / "catalog.db"));
        EXPECT_EQ(engine->Initialize(nullptr, nullptr, 0), S_FALSE);
        FrontQueue front(engine);
        ASSERT_NE(front.Get(), nullptr);
        // The empty mix was recalculated once.
        const std::vector<LONG> codes = front.TakeCodes({UIUPDATE_MIX_CHANGED});
        EXPECT_NE(std::find(codes.begin(), codes.end(), UIUPDATE_MIX_CHANGED), codes.end());
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(engine->UpdateEngine(), S_OK);

        EXPECT_EQ(engine->ShutDown(), S_OK);
        EXPECT_EQ(CCvEngineApp::GetLockCount(), liveBefore + 1);
        EXPECT_EQ(engine->ShutDown(), S_FALSE);
        // A last tick after the shut-down touches no stopped part.
        EXPECT_EQ(engine->UpdateEngine(), S_OK);
        engine->Release();
    }
    EXPECT_EQ(CCvEngineApp::GetLockCount(), liveBefore);
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

struct FailCase {
    const char* name;
    // Spoils the folders before the engine starts.
    void (*spoil)(EngineFolders&);
    HRESULT expected;
    // Whether the settings key (and so the UI queue group) could be had at all.
    bool madeParts;
};

// A regular file in place of a folder cannot be made a folder, whoever runs the test.
void FileInPlaceOf(const fs::path& path)
{
    fs::remove_all(path);
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "not a folder";
}

const FailCase kFailures[] = {
    {"ConfigFolderIsAFile", [](EngineFolders& f) { FileInPlaceOf(f.Config()); }, E_FAIL, false},
    {"DataFolderCannotBeMade",
     [](EngineFolders& f) { FileInPlaceOf(f.Data() / "Corvantide Technology"); }, E_FAIL, true},
    // A damaged library file is kept aside and a new library started; one of a newer version
    // is no damage and is left alone, so the start fails.
    {"CatalogOfANewerVersion",
     [](EngineFolders& f) {
         fs::create_directories(f.EngineData());
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open((f.EngineData() / "catalog.db").c_str(), &db), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE later(a); PRAGMA user_version = 9999", nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
     },
     E_FAIL, true},
};

class EngineInitializeFailureTest : public ::testing::TestWithParam<FailCase> {};

// A failed start leaves nothing running and nothing held: ShutDown and Release after it, or a
// second start once the cause is gone, are clean.
TEST_P(EngineInitializeFailureTest, StopsAndReleasesWhatItMade)
{
    const size_t threadsBefore = ThreadCount();
    const LONG liveBefore = CCvEngineApp::GetLockCount();
    {
        EngineFolders folders(GetParam().name);
        folders.NoDemoLibrary();
        GetParam().spoil(folders);

        CCvEngineMain* failed = new CCvEngineMain();
        EXPECT_EQ(failed->Initialize(nullptr, nullptr, 0), GetParam().expected);
        EXPECT_FALSE(failed->IsInitialized());
        void* out = reinterpret_cast<void*>(uintptr_t(0x1));
        EXPECT_EQ(failed->QueryInterface(IID_IUiUpdateQueue, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(failed->QueryInterface(IID_ICatalog, &out), E_NOINTERFACE);
        EXPECT_EQ(failed->UpdateEngine(), S_OK);
        if (!GetParam().madeParts)
            EXPECT_FALSE(fs::exists(folders.EngineData()));
        EXPECT_EQ(CCvEngineApp::GetLockCount(), liveBefore + 1);
        EXPECT_EQ(failed->ShutDown(), S_OK);
        failed->Release();
        EXPECT_EQ(ThreadCount(), threadsBefore);

        CCvEngineMain* engine = new CCvEngineMain();
        EXPECT_EQ(engine->Initialize(nullptr, nullptr, 0), GetParam().expected);
        EngineFolders mended(std::string(GetParam().name) + "-mended");
        mended.NoDemoLibrary();
        EXPECT_EQ(engine->Initialize(nullptr, nullptr, 0), S_OK);
        EXPECT_EQ(engine->ShutDown(), S_OK);
        engine->Release();
    }
    EXPECT_EQ(CCvEngineApp::GetLockCount(), liveBefore);
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

INSTANTIATE_TEST_SUITE_P(Causes, EngineInitializeFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

// A worker stuck past its owner's bound: ShutDown's wait ends at its limit with a failure, and
// the final release keeps the parts for the worker instead of freeing them under it.
struct StuckWorker {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    IUiUpdateQueue* queue = nullptr; // no reference: the worker uses what the engine holds
    std::atomic<bool> posted{false};
    CCVThread thread;

    static unsigned Proc(void* context)
    {
        auto* self = static_cast<StuckWorker*>(context);
        self->released.wait();
        self->posted = self->queue->PostMessageW(UIUPDATE_PROFILE_QUEUE_IDLE, 0, 0) == S_OK;
        return 0;
    }
};

// An initialised engine and a worker of the test's, counted like the engine's own, that waits
// for the test and then posts to the engine's queue.
class EngineShutDownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_liveBefore = CCvEngineApp::GetLockCount();
        m_folders = std::make_unique<EngineFolders>("shutdown");
        m_folders->NoDemoLibrary();
        m_engine = new CCvEngineMain();
        ASSERT_EQ(m_engine->Initialize(nullptr, nullptr, 0), S_OK);
        m_worker.queue = Query<IUiUpdateQueue>(m_engine, IID_IUiUpdateQueue);
        m_worker.queue->Release();
        ASSERT_EQ(m_worker.thread.Start(&StuckWorker::Proc, &m_worker, 0.5), 0);
    }

    LONG m_liveBefore = 0;
    std::unique_ptr<EngineFolders> m_folders;
    CCvEngineMain* m_engine = nullptr;
    StuckWorker m_worker;
};

TEST_F(EngineShutDownTest, AStuckWorkerEndsTheWaitWithAFailureAndKeepsItsParts)
{
    constexpr DWORD kLimitMs = 200;
    m_engine->SetShutDownWaitLimit(kLimitMs);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_engine->ShutDown(), CCvEngineMain::kHrWorkersStillRunning);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLimitMs));
    // The engine is released while the worker still runs; the worker then uses the queue.
    m_engine->Release();
    m_worker.release.set_value();
    ASSERT_TRUE(m_worker.thread.WaitTimeout(30000));
    m_worker.thread.CloseHandle();
    EXPECT_TRUE(m_worker.posted.load());
    EXPECT_EQ(CCvEngineApp::GetLockCount(), m_liveBefore);
}

TEST_F(EngineShutDownTest, AWorkerThatEndsInTimeLetsTheShutDownSucceed)
{
    m_worker.release.set_value();
    // The worker ends during the wait (at most 30 s on a loaded machine).
    m_engine->SetShutDownWaitLimit(30000);
    EXPECT_EQ(m_engine->ShutDown(), S_OK);
    EXPECT_EQ(CCvEngineApp::GetLockCount(), m_liveBefore + 1);
    m_worker.thread.CloseHandle();
    m_engine->Release();
    EXPECT_EQ(CCvEngineApp::GetLockCount(), m_liveBefore);
}

// Codes reach every view's queue; a view's own code stays in its queue.
TEST(EngineTest, PostsThroughTheEngineReachEveryView)
{
    EngineFolders folders("views");
    folders.NoDemoLibrary();
    CCvEngineMain* engine = new CCvEngineMain();
    ASSERT_EQ(engine->Initialize(nullptr, nullptr, 0), S_OK);
    FrontQueue front(engine);
    ICatDisplayItemMgr* second = nullptr;
    ASSERT_EQ(engine->CreateCatDisplayItemMgr(&second), S_OK);
    ASSERT_NE(second, nullptr);
    IUiUpdateQueue* secondQueue = Query<IUiUpdateQueue>(second, IID_IUiUpdateQueue);
    ASSERT_NE(secondQueue, nullptr);
    ASSERT_NE(secondQueue, front.Get());
    // The new view's refresh went to its own queue only.
    std::vector<LONG> own;
    UIUPDATE_MSG m{};
    while (secondQueue->GetMessageW(&m.code, &m.value) == S_OK)
        if (m.code == UIUPDATE_CATDISPLAY_RESET || m.code == UIUPDATE_CATDISPLAY_CHANGED)
            own.push_back(m.code);
    EXPECT_EQ(own.size(), 1u);
    front.Clear();

    IUiUpdateQueue* engineQueue = Query<IUiUpdateQueue>(engine, IID_IUiUpdateQueue);
    ASSERT_EQ(engineQueue->PostMessageW(UIUPDATE_PROFILE_READY, 12, 0), S_OK);
    engineQueue->Release();
    // A view's own post (the default view, refreshed through the chain) reaches the views,
    // each in its own queue.
    EXPECT_EQ(front.Take({UIUPDATE_PROFILE_READY}), (std::vector<UIUPDATE_MSG>{{UIUPDATE_PROFILE_READY, 12}}));
    std::vector<UIUPDATE_MSG> copy;
    while (secondQueue->GetMessageW(&m.code, &m.value) == S_OK)
        if (m.code == UIUPDATE_PROFILE_READY)
            copy.push_back(m);
    EXPECT_EQ(copy, (std::vector<UIUPDATE_MSG>{{UIUPDATE_PROFILE_READY, 12}}));

    ASSERT_EQ(second->SetFilterText(CCVString(u"nothing matches this")), S_OK);
    EXPECT_EQ(front.TakeCodes({UIUPDATE_CATDISPLAY_FILTERED}), std::vector<LONG>{});
    std::vector<LONG> filtered;
    while (secondQueue->GetMessageW(&m.code, &m.value) == S_OK)
        if (m.code == UIUPDATE_CATDISPLAY_FILTERED)
            filtered.push_back(m.code);
    EXPECT_EQ(filtered, std::vector<LONG>{UIUPDATE_CATDISPLAY_FILTERED});

    secondQueue->Release();
    second->Release();
    EXPECT_EQ(engine->ShutDown(), S_OK);
    EXPECT_EQ(engine->CreateCatDisplayItemMgr(&second), E_FAIL);
    engine->Release();
}

// A stand-in for the outside video module: it answers IVideoFrontEnd, records the engine's calls
// and holds the engine it is given until it is shut down.
class FakeVideoModule final : public IVideoModule, public IVideoFrontEnd {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IVideoModule)) {
            *ppv = static_cast<IVideoModule*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++count); }
    ULONG Release() override { return ULONG(--count); }
    HRESULT QueryEngineInterface(REFIID riid, void** ppv) override
    {
        forwarded.push_back(riid);
        if (IsEqualGUID(riid, IID_IVideoFrontEnd)) {
            *ppv = static_cast<IVideoFrontEnd*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT AttachEngine(IUnknown* e, IPlayManager* main, IUiUpdateQueue* queue) override
    {
        ++attached;
        engine = e;
        engine->AddRef();
        hadMain = main != nullptr;
        defaultQueue = queue;
        return S_OK;
    }
    HRESULT ShutDown() override
    {
        ++shutDowns;
        if (engine)
            engine->Release();
        engine = nullptr;
        return S_OK;
    }
    HRESULT HandleRawInput(WPARAM, LPARAM) override { return S_FALSE; }
    HRESULT Tick() override { return S_OK; }

    std::atomic<LONG> count{1};
    bool WasForwarded(REFIID riid) const
    {
        return std::any_of(forwarded.begin(), forwarded.end(), [&](const IID& id) { return IsEqualGUID(id, riid); });
    }

    std::vector<IID> forwarded;
    int attached = 0, shutDowns = 0;
    IUnknown* engine = nullptr;
    bool hadMain = false;
    IUiUpdateQueue* defaultQueue = nullptr;
};

TEST(EngineTest, TheVideoModuleGetsTheEngineAndTheIdsNoPartKnows)
{
    EngineFolders folders("video");
    folders.NoDemoLibrary();
    FakeVideoModule video;
    CCvEngineMain* engine = new CCvEngineMain();
    ASSERT_EQ(engine->Initialize(nullptr, static_cast<IVideoModule*>(&video), 0), S_OK);
    EXPECT_EQ(video.attached, 1);
    EXPECT_EQ(video.engine, static_cast<IUnknown*>(static_cast<ICvEngine*>(engine)));
    EXPECT_TRUE(video.hadMain);
    {
        FrontQueue front(engine);
        EXPECT_EQ(video.defaultQueue, front.Get());
    }

    IVideoFrontEnd* frontEnd = Query<IVideoFrontEnd>(engine, IID_IVideoFrontEnd);
    ASSERT_NE(frontEnd, nullptr);
    frontEnd->Release();
    void* out = nullptr;
    EXPECT_EQ(engine->QueryInterface(kUnknownId, &out), E_NOINTERFACE);
    EXPECT_TRUE(video.WasForwarded(IID_IVideoFrontEnd));
    EXPECT_TRUE(video.WasForwarded(kUnknownId));
    // Known ids never reach the module.
    IMixManager* mix = Query<IMixManager>(engine, IID_IMixManager);
    mix->Release();
    IUiUpdateQueue* queue = Query<IUiUpdateQueue>(engine, IID_IUiUpdateQueue);
    queue->Release();
    EXPECT_FALSE(video.WasForwarded(IID_IMixManager));
    EXPECT_FALSE(video.WasForwarded(IID_IUiUpdateQueue));

    EXPECT_EQ(engine->ShutDown(), S_OK);
    EXPECT_EQ(video.shutDowns, 1);
    engine->Release();
    EXPECT_EQ(video.count.load(), 1);
}

TEST(EngineTest, FtpTestWithoutThePublishingModuleFails)
{
    // A module folder without the program folder's modules (Publish.so is built there).
    EngineFolders folders("no-publisher");
    fs::create_directories(folders.Data() / "no-modules");
    g_localCoCreate.SetModuleFolder((folders.Data() / "no-modules").c_str());
    CCvEngineMain* engine = new CCvEngineMain();
    ULONG result = 7;
    EXPECT_EQ(engine->TestFtpConnection(CCVString(u"ftp.example.org"), CCVString(u"/"), CCVString(u"dj"),
                                        CCVString(u"secret"), &result),
              E_FAIL);
    EXPECT_EQ(result, 7u);
    engine->Release();
    g_localCoCreate.SetModuleFolder(nullptr);
}

// Library items found by id are held while the engine uses them, even when the library's
// clean-up removes them meanwhile.
TEST(EngineTest, LibraryItemsFoundByIdOutliveTheirRemoval)
{
    EngineFolders folders("items");
    folders.NoDemoLibrary();
    CCvEngineMain* engine = new CCvEngineMain();
    ASSERT_EQ(engine->Initialize(nullptr, nullptr, 0), S_OK);
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(engine, &catalog);
    ASSERT_TRUE(catalog);
    // The program folder's metronome sounds are library items of every engine.
    ULONG high = 0, low = 0;
    catalog->GetMetronomeItemIds(&high, &low);
    CCatItemPtr item = catalog->GetItem(high);
    ASSERT_TRUE(item);
    CCatItem* byGlobal = nullptr;
    ASSERT_TRUE(catalog->FindItemByGlobalId(item->GetGlobalId(), &byGlobal));
    CCatItemPtr held(byGlobal);
    CCatItem* looked = nullptr;
    ASSERT_TRUE(catalog->LookupItem(high, &looked));
    CCatItemPtr heldToo(looked);
    item.Release();

    VectorItemIdList ids({LONG(high)});
    ASSERT_EQ(catalog->RemoveItems(&ids, FALSE), S_OK);
    EXPECT_FALSE(catalog->GetItem(high));
    CCVString path;
    held->GetFileName(&path);
    EXPECT_FALSE(path.IsEmpty());
    heldToo->GetFileName(&path);
    EXPECT_FALSE(path.IsEmpty());
    held.Release();
    heldToo.Release();
    catalog.Release();
    EXPECT_EQ(engine->ShutDown(), S_OK);
    engine->Release();
}

} // namespace
