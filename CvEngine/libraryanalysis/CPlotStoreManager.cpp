#include "CPlotStoreManager.h"

#include <algorithm>

#include "CCatItem.h"
#include "CMusicFileId.h"
#include "CPlotFile.h"
#include "CPlotFileManager.h"
#include "CPlotStore.h"
#include "IAnalysisCatalog.h"
#include "IUiUpdateQueue.h"

CPlotStoreManager::CPlotStoreManager(IUnknown* engine, CPlotFileManager* plotFiles, IAnalysisCatalog* catalog)
    : m_engine(engine), m_plotFiles(plotFiles), m_catalog(catalog)
{
}

CPlotStoreManager::~CPlotStoreManager()
{
    WaitLoader();
    CSingleThreadLock lock(&m_token);
    for (CPlotStore* store : m_cache)
        store->Release();
    m_cache.clear();
    m_loadQueue.clear();
}

CPlotStore* CPlotStoreManager::FindStore(ULONG catalogId)
{
    for (CPlotStore* store : m_cache)
        if (store->GetId() == catalogId)
            return store;
    return nullptr;
}

void CPlotStoreManager::QueueLoad(ULONG catalogId)
{
    if (std::find(m_loadQueue.begin(), m_loadQueue.end(), catalogId) == m_loadQueue.end())
        m_loadQueue.push_back(catalogId);
}

void CPlotStoreManager::Dequeue(ULONG catalogId)
{
    m_loadQueue.erase(std::remove(m_loadQueue.begin(), m_loadQueue.end(), catalogId), m_loadQueue.end());
}

void CPlotStoreManager::StartLoader()
{
    if (m_loaderRunning || m_run.load() == 0)
        return;
    // A loader that ended before is past its last use of the token (it marked itself not
    // running under it), so this wait is only for its return.
    if (m_loader.GetHandle() != nullptr)
        m_loader.Wait();
    m_loaderRunning = TRUE;
    if (m_loader.Start(LoaderProc, this, kLoaderPriority) != 0)
        m_loaderRunning = FALSE;
}

BOOL CPlotStoreManager::GetPlotStore(CCatItem* item, CPlotStore** out)
{
    if (item == nullptr)
        return FALSE;
    return GetPlotStore(static_cast<ULONG>(item->GetCatalogId()), out);
}

BOOL CPlotStoreManager::GetPlotStore(ULONG catalogId, CPlotStore** out)
{
    if (out == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_token);
    CPlotStore* store = FindStore(catalogId);
    if (store == nullptr) {
        store = new CPlotStore(catalogId); // the cache's reference
        store->m_stamp = m_useCounter++;
        m_cache.push_back(store);
        QueueLoad(catalogId);
        StartLoader();
    }
    store->AddUse();
    store->AddRef();
    *out = store;
    return TRUE;
}

BOOL CPlotStoreManager::ReleasePlotStore(ULONG catalogId)
{
    CPlotStore* released = nullptr;
    BOOL found = FALSE;
    {
        CSingleThreadLock lock(&m_token);
        CPlotStore* store = FindStore(catalogId);
        if (store != nullptr) {
            found = TRUE;
            if (store->ReleaseUse() <= 0) {
                m_cache.erase(std::find(m_cache.begin(), m_cache.end(), store));
                released = store;
            }
        }
        Dequeue(catalogId);
    }
    // The last reference may free the overview: outside the lock.
    if (released != nullptr)
        released->Release();
    return found;
}

BOOL CPlotStoreManager::RequestPlot(ULONG catalogId)
{
    CSingleThreadLock lock(&m_token);
    // 1. Loaded: only more recently used.
    CPlotStore* store = FindStore(catalogId);
    if (store != nullptr && store->IsLoaded()) {
        store->m_stamp = ++m_useCounter;
        return TRUE;
    }
    // 2. Already on its way.
    if (std::find(m_loadQueue.begin(), m_loadQueue.end(), catalogId) != m_loadQueue.end())
        return TRUE;
    // 3. Room: the least recently used loaded stores go until kMaxLoaded hold data.
    for (;;) {
        CPlotStore* oldest = nullptr;
        size_t loaded = 0;
        for (CPlotStore* s : m_cache) {
            if (!s->IsLoaded())
                continue;
            ++loaded;
            if (oldest == nullptr || s->m_stamp < oldest->m_stamp)
                oldest = s;
        }
        if (loaded <= kMaxLoaded || oldest == nullptr)
            break;
        oldest->Unload();
    }
    // 4. Queued unless a rebuild is pending for it (the analysis will call LoadNow).
    if (store != nullptr && !store->m_rebuildRequested) {
        QueueLoad(catalogId);
        StartLoader();
    }
    return TRUE;
}

void CPlotStoreManager::LoadNow(ULONG catalogId)
{
    CPlotStore* store = nullptr;
    {
        CSingleThreadLock lock(&m_token);
        store = FindStore(catalogId);
        if (store == nullptr)
            return;
        store->AddRef();
    }
    // Fresh results: whatever was loaded before is replaced.
    store->Unload();
    const BOOL ok = LoadStore(catalogId, store);
    {
        CSingleThreadLock lock(&m_token);
        store->m_rebuildRequested = FALSE;
        if (ok)
            store->m_stamp = ++m_useCounter;
    }
    store->Release();
}

BOOL CPlotStoreManager::LoadStore(ULONG catalogId, CPlotStore* store)
{
    if (m_catalog == nullptr || m_plotFiles == nullptr)
        return FALSE;
    CCatItem* item = nullptr;
    if (!m_catalog->GetItem(catalogId, &item) || item == nullptr)
        return FALSE;
    CCVString path;
    item->GetFileName(&path);
    CMusicFileId id;
    item->GetMusicFileIdValue(&id);
    item->Release();
    CPlotFile* file = nullptr;
    BOOL ok = FALSE;
    if (m_plotFiles->OpenPlotFile(path, id, &file) && file != nullptr)
        ok = store->Load(file);
    // Deletes a file found stale while reading, so the analysis rebuilds it.
    m_plotFiles->ClosePlotFile(file);
    if (ok && m_engine != nullptr) {
        void* pv = nullptr;
        if (SUCCEEDED(m_engine->QueryInterface(IID_IUiUpdateQueue, &pv)) && pv != nullptr) {
            IUiUpdateQueue* queue = static_cast<IUiUpdateQueue*>(pv);
            queue->PostMessageW(UIUPDATE_TRACKPLOT_LOADED, catalogId, UIUPDATE_COALESCE_PAIR);
            queue->Release();
        }
    }
    return ok;
}

unsigned CPlotStoreManager::LoaderProc(void* context)
{
    static_cast<CPlotStoreManager*>(context)->LoaderThread();
    return 0;
}

void CPlotStoreManager::LoaderThread()
{
    while (m_run.load() != 0) {
        ULONG id = 0;
        CPlotStore* store = nullptr;
        {
            CSingleThreadLock lock(&m_token);
            // Marked under the same lock that saw the queue empty, so an id queued after this
            // starts a new loader.
            if (m_loadQueue.empty()) {
                m_loaderRunning = FALSE;
                return;
            }
            id = m_loadQueue.front();
            // Out of the queue before it is read: a request made while it loads (the store
            // unloaded meanwhile) queues it again instead of being taken as already on its way.
            Dequeue(id);
            store = FindStore(id);
            if (store == nullptr)
                continue;
            store->AddRef();
        }
        const BOOL ok = LoadStore(id, store);
        bool rebuild = false;
        {
            CSingleThreadLock lock(&m_token);
            if (ok) {
                store->m_rebuildRequested = FALSE;
            } else if (!store->m_rebuildRequested) {
                store->m_rebuildRequested = TRUE;
                rebuild = true;
            }
            store->m_stamp = ++m_useCounter;
        }
        // The catalog locks its own: never asked with the manager's token held.
        if (rebuild && m_catalog != nullptr)
            m_catalog->QueueProfileRebuild(id);
        store->Release();
    }
    CSingleThreadLock lock(&m_token);
    m_loaderRunning = FALSE;
}

BOOL CPlotStoreManager::WaitLoader()
{
    m_run.store(0);
    if (m_loader.GetHandle() == nullptr)
        return TRUE;
    return m_loader.WaitTimeout(kLoaderWaitMs);
}

size_t CPlotStoreManager::GetCachedCount()
{
    CSingleThreadLock lock(&m_token);
    return m_cache.size();
}

size_t CPlotStoreManager::GetLoadedCount()
{
    CSingleThreadLock lock(&m_token);
    size_t n = 0;
    for (CPlotStore* store : m_cache)
        n += store->IsLoaded() ? 1 : 0;
    return n;
}
