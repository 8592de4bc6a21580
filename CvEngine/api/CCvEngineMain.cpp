/*
 * Builds, connects, routes to and tears down the parts of the engine, which are aggregated under
 * one outer object. Initialize creates them in dependency order and stores them in atomic members,
 * which interface queries, operations and the periodic UpdateEngine then read. ShutDown stops the
 * parts but leaves them allocated, and FinalRelease frees them. The module's live count decides at
 * the end whether parts can be freed or must be kept for workers that are still running.
 */
#include "CCvEngineMain.h"

#include <mutex>
#include <new>

#include "CCatDisplayItemMgr.h"
#include "CCatImporter.h"
#include "CCatPreviewer.h"
#include "CCatScan.h"
#include "CCatUpdater.h"
#include "CCatalog.h"
#include "CCatalogAnalysisServices.h"
#include "CCategoryManager.h"
#include "CCvEngineApp.h"
#include "CFileMapper.h"
#include "CLocalCoCreate.h"
#include "CLogFile.h"
#include "CMixManager.h"
#include "CPlaylistFiles.h"
#include "CPlayer.h"
#include "CRecorder.h"
#include "CUiUpdateQueueGroup.h"
#include "EngineFolders.h"
#include "EngineStrings.h"
#include "ICatDisplayItemMgr.h"
#include "ICatPreviewer.h"
#include "IEfxManager.h"
#include "IFileMapper.h"
#include "IMasterBeatMap.h"
#include "IPlayManager.h"
#include "IPlayer.h"
#include "IPublisher.h"
#include "IRecorder.h"
#include "IVideoModule.h"
#include "SettingsStore.h"

namespace {

// Parts that a still-running engine worker may use when the engine is released: they are kept
// here for the rest of the process instead of being freed under the worker.
void KeepForLiveWorkers(IUnknown* part)
{
    static std::mutex mutex;
    // The vector is never deleted, so the list stays valid during static destruction. Nothing
    // takes entries out again.
    static auto* kept = new std::vector<IUnknown*>();
    std::lock_guard<std::mutex> lock(mutex);
    kept->push_back(part);
}

// Releases the part's non-delegating reference, or keeps it for a live worker.
template <class T>
void ReleasePart(std::atomic<T*>& member, bool keep)
{
    // The member is cleared before the part is released. A query that arrives during the part's
    // destruction finds null, and a second pass has nothing left to release.
    T* part = member.exchange(nullptr);
    if (part == nullptr)
        return;
    if (keep)
        KeepForLiveWorkers(part->GetNondelegatingUnknown());
    else
        part->NondelegatingRelease();
}

bool IsOneOf(REFIID riid, std::initializer_list<const IID*> ids)
{
    for (const IID* id : ids)
        if (IsEqualGUID(riid, *id))
            return true;
    return false;
}

// The part's own answer, or FALSE (ppv untouched) when the part does not exist.
template <class T>
bool PassOn(const std::atomic<T*>& member, REFIID riid, void** ppv, HRESULT* hr)
{
    // The non-delegating query is needed because the part is aggregated: its ordinary
    // QueryInterface goes to the outer object, which would lead back into this routing.
    T* part = member.load();
    if (part == nullptr)
        return false;
    *hr = part->NondelegatingQueryInterface(riid, ppv);
    // True means that the part was asked, even if it refused. The caller then returns the part's
    // error and does not try the video module.
    return true;
}

} // namespace

CCvEngineMain::CCvEngineMain(IUnknown* outer) : CUnknown(outer)
{
    // The engine's own entry in the live count is why the waits below use a limit of 1, not 0.
    CCvEngineApp::LockModule();
}

CCvEngineMain::~CCvEngineMain()
{
    CCvEngineApp::UnlockModule();
}

// ---------------------------------------------------------------------------------------------
// Interface routing

CCatPreviewer* CCvEngineMain::GetOrCreatePreviewer()
{
    // The previewer is made on the first query for it, not at start. After shutdown an existing
    // one is still handed out, but none is created. A failed allocation stores null, so the next
    // query tries again.
    if (CCatPreviewer* previewer = m_previewer.load())
        return previewer;
    if (m_shutDown)
        return nullptr;
    auto* previewer = new (std::nothrow) CCatPreviewer(Outer());
    m_previewer.store(previewer);
    return previewer;
}

HRESULT CCvEngineMain::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (IsOneOf(riid, {&IID_IUnknown, &IID_ICvEngine}))
        return FinishQI(static_cast<ICvEngine*>(this), ppv);

    HRESULT hr = E_NOINTERFACE;
    if (IsOneOf(riid, {&IID_IMixManager, &IID_CMixManager, &IID_IPlayManagerTransport, &IID_IPlayManagerPerformance,
                       &IID_IPlayManagerMain, &IID_IMasterBeatMap, &IID_IEfxManager})) {
        if (PassOn(m_mixManager, riid, ppv, &hr))
            return hr;
    } else if (IsOneOf(riid, {&IID_IPlayerEngine, &IID_IPlayer})) {
        if (PassOn(m_player, riid, ppv, &hr))
            return hr;
    } else if (IsOneOf(riid, {&IID_CCatalog, &IID_ICatalog})) {
        if (PassOn(m_catalog, riid, ppv, &hr))
            return hr;
    } else if (IsOneOf(riid, {&IID_CFileMapper, &IID_IFileMapper})) {
        if (PassOn(m_fileMapper, riid, ppv, &hr))
            return hr;
    } else if (IsOneOf(riid, {&IID_CCategoryManager, &IID_ICategoryManager})) {
        if (PassOn(m_categories, riid, ppv, &hr))
            return hr;
    } else if (IsOneOf(riid, {&IID_ICatDisplayItemMgr, &IID_CCatDisplayItemMgr})) {
        if (PassOn(m_defaultView, riid, ppv, &hr))
            return hr;
    } else if (IsEqualGUID(riid, IID_IUiUpdateQueue)) {
        // Every poster in the engine reaches all views' queues.
        if (PassOn(m_queueGroup, riid, ppv, &hr))
            return hr;
    } else if (IsEqualGUID(riid, IID_ICatPreviewer)) {
        if (CCatPreviewer* previewer = GetOrCreatePreviewer())
            return previewer->NondelegatingQueryInterface(riid, ppv);
    } else if (IsEqualGUID(riid, IID_IRecorder)) {
        if (PassOn(m_recorder, riid, ppv, &hr))
            return hr;
    }
    // Reached by ids that no branch lists and by listed ids whose part does not exist. A recorder
    // query, for example, ends here when the recorder could not be allocated.
    if (IVideoModule* video = m_video.load())
        return video->QueryEngineInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// ---------------------------------------------------------------------------------------------
// Start

HRESULT CCvEngineMain::Initialize(HWND frame, IUnknown* video, int logging)
{
    if (m_initialized)
        return S_FALSE;
    if (m_shutDown)
        return E_FAIL;
    if (logging)
        (void)OpenLogFile();
    CCVString product;
    // Both steps come before any part is built, so a failure here can return without AbandonParts.
    if (!product.LoadFromModule(GetEngineStringTable(), IDS_ENGINE_PRODUCT_NAME) ||
        OpenSettingsKey(product.GetText()) != 0)
        return E_FAIL;
    const HRESULT hr = BuildParts(frame, video);
    if (FAILED(hr)) {
        // Clears the members again and leaves m_initialized unset, so a later Initialize starts
        // from nothing.
        AbandonParts();
        return hr;
    }
    m_initialized = TRUE;
    return S_OK;
}

// Stores each part in its member as soon as it exists. Later parts can then reach it through the
// outer object, and AbandonParts finds it after an early return. A failed allocation ends the
// start, except for the recorder's; failures in categories, video or recorder set-up are
// tolerated.
HRESULT CCvEngineMain::BuildParts(HWND frame, IUnknown* video)
{
    // A data folder that cannot be made shows as the library's failure to open its database.
    (void)CreateEngineDataFolder();

    auto* group = new (std::nothrow) CUiUpdateQueueGroup(Outer());
    if (group == nullptr)
        return E_OUTOFMEMORY;
    m_queueGroup.store(group);

    // The default view's queue is the one the front end drains.
    auto* view = new (std::nothrow) CCatDisplayItemMgr(Outer());
    if (view == nullptr)
        return E_OUTOFMEMORY;
    m_defaultView.store(view);
    // Stays null when the view gives no queue, and is passed on in that state to the video module
    // further down.
    CUiUpdateQueue* viewQueue = nullptr;
    if (SUCCEEDED(view->GetUiUpdateQueue(&viewQueue)) && viewQueue)
        (void)group->AddQueue(viewQueue);

    if (video) {
        void* module = nullptr;
        // The reference from this query is kept in m_video until ReleaseParts. An object without
        // the interface leaves m_video null, and the engine starts without video.
        if (SUCCEEDED(video->QueryInterface(IID_IVideoModule, &module)) && module)
            m_video.store(static_cast<IVideoModule*>(module));
    }

    auto* catalog = new (std::nothrow) CCatalog(Outer());
    if (catalog == nullptr)
        return E_OUTOFMEMORY;
    m_catalog.store(catalog);
    CatalogServiceFactory factory;
    factory.importer = [](IUnknown* outer, CCatalog* owner) -> std::unique_ptr<ICatImporter> {
        return std::make_unique<CCatImporter>(outer, owner);
    };
    factory.cleanUp = [](CCatalog* owner) -> std::unique_ptr<ICatScan> { return std::make_unique<CCatScan>(owner); };
    factory.updater = [](IUnknown* outer, CCatalog* owner) -> std::unique_ptr<ICatUpdater> {
        return std::make_unique<CCatUpdater>(outer, owner);
    };
    // The factory is set before Initialize, so the importer, clean-up and updater services can be
    // made from the moment the catalogue starts.
    catalog->SetServiceFactory(MakeCatalogAnalysisServices(catalog, factory));
    HRESULT hr = catalog->Initialize();
    if (FAILED(hr))
        return hr;

    auto* categories = new (std::nothrow) CCategoryManager(Outer());
    if (categories == nullptr)
        return E_OUTOFMEMORY;
    m_categories.store(categories);
    // Without categories the library still works: the whole library is the active list.
    (void)categories->Initialize();

    // The view was created before the catalogue and categories, so it is refreshed only now that
    // both are in place.
    CSmartPtr<CCatDisplayItemMgr> defaultView;
    QueryDefaultDisplayList(Outer(), &defaultView);
    if (defaultView)
        (void)defaultView->Refresh();

    auto* player = new (std::nothrow) CPlayer(Outer());
    if (player == nullptr)
        return E_OUTOFMEMORY;
    m_player.store(player);
    player->LoadOutputConfig(frame);

    auto* mixManager = new (std::nothrow) CMixManager(Outer());
    if (mixManager == nullptr)
        return E_OUTOFMEMORY;
    m_mixManager.store(mixManager);
    hr = mixManager->Initialize();
    if (FAILED(hr))
        return hr;

    // The mapper receives the catalogue's plain pointer, which is why ReleaseParts lets go of the
    // mapper before the catalogue.
    auto* fileMapper = new (std::nothrow) CFileMapper(Outer(), catalog);
    if (fileMapper == nullptr)
        return E_OUTOFMEMORY;
    m_fileMapper.store(fileMapper);

    if (IVideoModule* module = m_video.load()) {
        // The play manager reference is held only for the AttachEngine call and released right
        // after it. If the query fails, main stays null and the module is attached without a play
        // manager.
        void* main = nullptr;
        (void)mixManager->NondelegatingQueryInterface(IID_IPlayManagerMain, &main);
        (void)module->AttachEngine(Outer(), static_cast<IPlayManager*>(main), viewQueue);
        if (main)
            static_cast<IPlayManager*>(main)->Release();
    }

    auto* recorder = new (std::nothrow) CRecorder(Outer());
    // Without a recorder the start still succeeds.
    if (recorder) {
        m_recorder.store(recorder);
        (void)recorder->Initialize();
    }
    return S_OK;
}

// Stops what a failed start had built. Results are dropped because Initialize returns the error
// that ended the start. The video module needs no ShutDown here: it is attached after the last
// step that can fail. m_shutDown stays unset, so Initialize may be tried again.
void CCvEngineMain::AbandonParts()
{
    if (CRecorder* recorder = m_recorder.load())
        (void)recorder->ShutDown();
    if (CMixManager* mixManager = m_mixManager.load())
        (void)mixManager->ShutDown();
    if (CCatalog* catalog = m_catalog.load())
        (void)catalog->ShutDown();
    ReleaseParts();
}

// ---------------------------------------------------------------------------------------------
// Stop

HRESULT CCvEngineMain::ShutDown()
{
    if (m_shutDown)
        return S_FALSE;
    // Set before any part is stopped, so that from here on no previewer or extra view is created
    // and UpdateEngine does nothing.
    m_shutDown = TRUE;
    HRESULT result = S_OK;
    // A failure does not end the sequence; every later part is still stopped. If the recorder and
    // then the catalogue fail, the recorder's code is returned.
    const auto keepFirst = [&result](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    };
    // The recorder stops before the mix manager, and the catalogue stops last. The parts remain
    // allocated, so pointers between them stay valid while the others stop.
    if (CRecorder* recorder = m_recorder.load())
        keepFirst(recorder->ShutDown());
    if (CCatPreviewer* previewer = m_previewer.load())
        keepFirst(previewer->Stop());
    if (IVideoModule* video = m_video.load())
        (void)video->ShutDown();
    if (CMixManager* mixManager = m_mixManager.load())
        keepFirst(mixManager->ShutDown());
    if (CCatalog* catalog = m_catalog.load())
        keepFirst(catalog->ShutDown());
    // Only the engine object itself may be left; a worker its owner could not stop in time
    // counts here until it ends.
    if (!CCvEngineApp::WaitForLockCount(1, m_shutDownWaitMs))
        keepFirst(kHrWorkersStillRunning);
    return result;
}

void CCvEngineMain::FinalRelease()
{
    CUnknown::FinalRelease();
    // Covers an owner that released an initialised engine without calling ShutDown. After a failed
    // start there is nothing to stop, and ReleaseParts finds empty members.
    if (m_initialized && !m_shutDown)
        (void)ShutDown();
    ReleaseParts();
}

// Decides once for all parts. With a count of 3, the engine and two others are alive; if that has
// not dropped to 1 within the wait, everything is kept. After a ShutDown that timed out, this
// waits a second time.
void CCvEngineMain::ReleaseParts()
{
    // A worker that is still alive may use any part: then nothing is freed.
    const bool keep = !CCvEngineApp::WaitForLockCount(1, m_shutDownWaitMs);
    ReleasePart(m_recorder, keep);
    ReleasePart(m_previewer, keep);
    ReleasePart(m_mixManager, keep);
    ReleasePart(m_player, keep);
    ReleasePart(m_fileMapper, keep);
    ReleasePart(m_defaultView, keep);
    ReleasePart(m_categories, keep);
    ReleasePart(m_catalog, keep);
    ReleasePart(m_queueGroup, keep);
    // The video module is held by an ordinary reference, not as an aggregated part, so it takes a
    // plain Release.
    if (IVideoModule* video = m_video.exchange(nullptr)) {
        if (keep)
            KeepForLiveWorkers(video);
        else
            video->Release();
    }
    std::vector<CCatDisplayItemMgr*> views;
    // Empties the member before the first view is released, so a repeated call cannot release a
    // view twice.
    views.swap(m_extraViews);
    for (CCatDisplayItemMgr* view : views) {
        if (keep)
            KeepForLiveWorkers(view->GetNondelegatingUnknown());
        else
            view->NondelegatingRelease();
    }
}

// ---------------------------------------------------------------------------------------------
// Operations

HRESULT CCvEngineMain::OpenPlayList(const CCVString& path, int append, ULONG* version, ULONG* warnings)
{
    return CPlaylistFiles::Open(Outer(), m_mixManager.load(), path, append, version, warnings);
}

HRESULT CCvEngineMain::SavePlayList(const CCVString& path, int copyMusicFiles)
{
    // Cleared before each save, so the list describes the latest save only.
    m_notCopiedMusicFiles.RemoveAll();
    return CPlaylistFiles::Save(Outer(), m_mixManager.load(), path, copyMusicFiles, &m_notCopiedMusicFiles);
}

HRESULT CCvEngineMain::RecoverPreviousSession()
{
    CMixManager* mix = m_mixManager.load();
    return mix ? mix->RecoverPreviousSession() : E_FAIL;
}

HRESULT CCvEngineMain::ClearPlayList()
{
    CMixManager* mix = m_mixManager.load();
    // The mix is replaced by an empty one. The answer is S_OK even without a mix manager or when
    // the replacement fails.
    if (mix != nullptr)
        (void)mix->ReplaceMix(nullptr, nullptr, nullptr, nullptr, FALSE);
    return S_OK;
}

HRESULT CCvEngineMain::AttachIFindMusicFile(IFindMusicFile* callback)
{
    CFileMapper* mapper = m_fileMapper.load();
    return mapper ? mapper->AttachFindMusicFile(callback) : E_FAIL;
}

HRESULT CCvEngineMain::DetachIFindMusicFile()
{
    CFileMapper* mapper = m_fileMapper.load();
    return mapper ? mapper->DetachFindMusicFile() : E_FAIL;
}

// The engine keeps the view's non-delegating reference in m_extraViews, while the caller gets an
// interface reference that counts on the outer object. Releasing that interface therefore does not
// destroy the view, which lives until ReleaseParts.
HRESULT CCvEngineMain::CreateCatDisplayItemMgr(ICatDisplayItemMgr** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    CCatDisplayItemMgr* defaultView = m_defaultView.load();
    CUiUpdateQueueGroup* group = m_queueGroup.load();
    if (!m_initialized || m_shutDown || defaultView == nullptr || group == nullptr)
        return E_FAIL;
    auto* view = new (std::nothrow) CCatDisplayItemMgr(Outer());
    if (view == nullptr)
        return E_FAIL;
    try {
        // The view is recorded before it is connected, so the failure path only has to release it.
        // The exception is caught here because callers expect an HRESULT.
        m_extraViews.push_back(view);
    } catch (const std::bad_alloc&) {
        view->NondelegatingRelease();
        return E_FAIL;
    }
    // The new view's queue joins the group so that posts made to the group reach it as well.
    CUiUpdateQueue* queue = nullptr;
    if (SUCCEEDED(view->GetUiUpdateQueue(&queue)) && queue)
        (void)group->AddQueue(queue);
    (void)defaultView->Chain(view);
    (void)view->Refresh();
    return view->NondelegatingQueryInterface(IID_ICatDisplayItemMgr, reinterpret_cast<void**>(out));
}

HRESULT CCvEngineMain::TestFtpConnection(const CCVString& server, const CCVString& folder, const CCVString& user,
                                         const CCVString& password, ULONG* result)
{
    void* object = nullptr;
    if (FAILED(g_localCoCreate.CreateInstance(CLSID_Publisher, IID_IPublisher, &object)) || object == nullptr)
        return E_FAIL;
    auto* publisher = static_cast<IPublisher*>(object);
    const HRESULT hr = publisher->TestFtpConnection(server, folder, user, password, result);
    publisher->Release();
    return hr;
}

HRESULT CCvEngineMain::UpdateEngine()
{
    // Calls before the start or after shutdown are harmless no-ops that answer S_OK, so a timer
    // need not know the engine's state.
    if (!m_initialized || m_shutDown)
        return S_OK;
    CMixManagerHolder holder;
    QueryMixManager(Outer(), &holder);
    if (holder) {
        auto* mixManager = static_cast<CMixManager*>(holder.Get());
        mixManager->UpdatePlayManagers();
        mixManager->UpdateLoopingTracks();
        mixManager->TickDeferredRecalc();
    }
    // Reads the member directly instead of calling GetOrCreatePreviewer, so ticking never creates
    // a previewer that nobody asked for.
    if (CCatPreviewer* previewer = m_previewer.load())
        previewer->Tick();
    return S_OK;
}
