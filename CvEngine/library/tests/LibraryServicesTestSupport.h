// A stand-in engine for the tests of the library's service objects: it aggregates the UI queue
// group, the catalog (with the importer from its service factory), the category manager, the
// default display list and further display lists chained behind it, and routes each identity
// id to its object as the engine does.
#pragma once

#include <chrono>
#include <thread>

#include "CCatDisplayItemMgr.h"
#include "CCatImporter.h"
#include "CCatalog.h"
#include "CCategoryManager.h"
#include "CUiUpdateQueueGroup.h"
#include "EngineFolders.h"
#include "LibraryTestSupport.h"
#include "SettingsStore.h"
#include "TestTools.h"

namespace svctest {

using namespace libtest;
using testtools::RunProgram;

// A short sine as a wave file made by ffmpeg.
inline bool MakeWave(const std::string& path, double seconds = 0.5, int frequency = 440)
{
    return RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "sine=frequency=" + std::to_string(frequency) + ":sample_rate=44100:duration=" +
                           std::to_string(seconds),
                       "-ac", "2", "-c:a", "pcm_s16le", path});
}

inline std::vector<UIUPDATE_MSG> Drain(IUiUpdateQueue* queue)
{
    std::vector<UIUPDATE_MSG> out;
    UIUPDATE_MSG msg{};
    while (queue->GetMessageW(&msg.code, &msg.value) == S_OK)
        out.push_back(msg);
    return out;
}

inline std::vector<LONG> Codes(const std::vector<UIUPDATE_MSG>& messages)
{
    std::vector<LONG> codes;
    for (const UIUPDATE_MSG& m : messages)
        codes.push_back(m.code);
    return codes;
}

// Settings and data folders of one engine, below one scratch folder.
class EngineFolders {
public:
    explicit EngineFolders(const std::string& name) : m_root(name)
    {
        fs::create_directories(m_root.Path() / "config");
        fs::create_directories(m_root.Path() / "share");
        fs::create_directories(m_root.Path() / "program");
        setenv("XDG_CONFIG_HOME", m_root.File("config").c_str(), 1);
        setenv("XDG_DATA_HOME", m_root.File("share").c_str(), 1);
        EXPECT_EQ(OpenSettingsKey(u"Library Service Tests"), 0);
        WriteSettingDword(CCatalog::kSettingPreloadDemo, 0);
    }
    ~EngineFolders() { CloseSettingsKey(); }
    std::string Root(const std::string& name) const { return m_root.File(name); }
    const fs::path& Path() const { return m_root.Path(); }

private:
    ScratchFolder m_root;
};

class ServicesEngine final : public IUnknown {
public:
    // dataFolder: the catalog's database folder; initialize: open the database and start the
    // category manager (without it the catalog holds only items the test enters itself).
    explicit ServicesEngine(const std::string& programFolder, const std::string& dataFolder, bool initialize = true)
    {
        m_queue = new CUiUpdateQueueGroup(this);
        // The group keeps no messages: a queue that is no view's stands for what every post
        // through the engine reaches.
        m_engineQueue = new CUiUpdateQueue(nullptr);
        m_queue->AddQueue(m_engineQueue);
        m_catalog = new CCatalog(this);
        m_categories = new CCategoryManager(this);
        m_view = new CCatDisplayItemMgr(this);
        CUiUpdateQueue* viewQueue = nullptr;
        m_view->GetUiUpdateQueue(&viewQueue);
        m_queue->AddQueue(viewQueue);
        CatalogServiceFactory factory;
        factory.importer = [](IUnknown* outer, CCatalog* catalog) -> std::unique_ptr<ICatImporter> {
            return std::make_unique<CCatImporter>(outer, catalog);
        };
        m_catalog->SetServiceFactory(factory);
        m_catalog->SetProgramFolder(U(programFolder));
        m_catalog->SetDataFolder(U(dataFolder));
        if (initialize) {
            EXPECT_EQ(m_catalog->Initialize(), S_OK);
            EXPECT_EQ(m_categories->Initialize(), S_OK);
        }
    }
    ~ServicesEngine()
    {
        m_catalog->ShutDown();
        for (CCatDisplayItemMgr* view : m_extraViews)
            view->NondelegatingRelease();
        m_view->NondelegatingRelease();
        m_categories->NondelegatingRelease();
        m_catalog->NondelegatingRelease();
        m_queue->NondelegatingRelease();
        m_engineQueue->Release();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            return S_OK;
        }
        if (IsEqualGUID(riid, IID_CCatalog) || IsEqualGUID(riid, IID_ICatalog))
            return m_catalog->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_CCategoryManager) || IsEqualGUID(riid, IID_ICategoryManager))
            return m_categories->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_CCatDisplayItemMgr) || IsEqualGUID(riid, IID_ICatDisplayItemMgr))
            return m_view->NondelegatingQueryInterface(riid, ppv);
        if (IsEqualGUID(riid, IID_IUiUpdateQueue))
            return m_queue->NondelegatingQueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    CCatalog* Catalog() { return m_catalog; }
    CCategoryManager* Categories() { return m_categories; }
    CCatDisplayItemMgr* View() { return m_view; }
    // A further view, chained behind the default view, its queue a member of the group.
    CCatDisplayItemMgr* NewView()
    {
        CCatDisplayItemMgr* view = new CCatDisplayItemMgr(this);
        CUiUpdateQueue* queue = nullptr;
        view->GetUiUpdateQueue(&queue);
        m_queue->AddQueue(queue);
        m_view->Chain(view);
        m_extraViews.push_back(view);
        return view;
    }
    // Every message posted through the engine (the group), oldest first; emptied.
    std::vector<UIUPDATE_MSG> EngineMessages() { return Drain(m_engineQueue); }
    static CUiUpdateQueue* ViewQueue(CCatDisplayItemMgr* view)
    {
        CUiUpdateQueue* queue = nullptr;
        view->GetUiUpdateQueue(&queue);
        return queue;
    }
    static std::vector<UIUPDATE_MSG> ViewMessages(CCatDisplayItemMgr* view) { return Drain(ViewQueue(view)); }
    void DrainAll()
    {
        EngineMessages();
        ViewMessages(m_view);
        for (CCatDisplayItemMgr* view : m_extraViews)
            ViewMessages(view);
    }

    // An item entered straight into the catalog's memory (no file, no row): enough for views.
    // The start-up checks end first: they would take the item, typeless for a moment, for a row
    // a crash left half made and remove it.
    CCatItem* AddMemoryItem(ULONG catalogId, DWORD fileType = CATFILE_AUDIO, BOOL present = TRUE)
    {
        EXPECT_TRUE(m_catalog->WaitForStartupChecks(60000));
        CCatItem* item = m_catalog->AddLoadedItem(LONG(catalogId), FALSE);
        item->SetFileType(fileType);
        item->SetPresent(present);
        return item;
    }

private:
    CUiUpdateQueueGroup* m_queue;
    CUiUpdateQueue* m_engineQueue;
    CCatalog* m_catalog;
    CCategoryManager* m_categories;
    CCatDisplayItemMgr* m_view;
    std::vector<CCatDisplayItemMgr*> m_extraViews;
};

// Waits for a job's progress object to finish (bounded).
inline HRESULT WaitForProgress(IProgressStatus* progress, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (progress->GetCompletion() == S_FALSE && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return progress->GetCompletion();
}

} // namespace svctest
