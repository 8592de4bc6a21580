// Shares one CPlotStore per catalog item among all its users, loads the overviews on a loader
// thread, keeps at most kMaxLoaded stores loaded (the least recently used is unloaded first) and
// asks for a new analysis when an item's cache file cannot be read.
//
// The manager's token guards the cache, the load queue, the use counter and the loader flags;
// it is not held while a file is read (LoadStore), nor while the catalog is asked for anything.
// The loader thread runs only while ids are queued: StartLoader starts it, and it ends itself
// when the queue is empty. WaitLoader (the catalog's shut-down) stops it: the current file
// finishes, nothing further is loaded, and the wait is bounded by kLoaderWaitMs.
#pragma once

#include <atomic>
#include <vector>

#include "CCVThread.h"
#include "CSingleThreadToken.h"
#include "Unknown.h"
#include "WinTypes.h"

class CCatItem;
class CPlotFileManager;
class CPlotStore;
class IAnalysisCatalog;

class CPlotStoreManager {
public:
    static constexpr size_t kMaxLoaded = 256;
    static constexpr double kLoaderPriority = 0.2;
    static constexpr DWORD kLoaderWaitMs = 30000;

    // engine (may be NULL) answers IID_IUiUpdateQueue; plotFiles and catalog are not owned and
    // must outlive the manager.
    CPlotStoreManager(IUnknown* engine, CPlotFileManager* plotFiles, IAnalysisCatalog* catalog);
    // Stops the loader (WaitLoader) and releases every cached store.
    virtual ~CPlotStoreManager();

    // The item's store with one more use (*out AddRef'd for the caller); a new store is queued
    // for loading. FALSE for a NULL item or out.
    BOOL GetPlotStore(CCatItem* item, CPlotStore** out);
    BOOL GetPlotStore(ULONG catalogId, CPlotStore** out);
    // One use less; at 0 the store leaves the cache. The id leaves the load queue in any case.
    // TRUE when the store was cached.
    BOOL ReleasePlotStore(ULONG catalogId);
    // Asks for the overview of the id to be loaded (again, when it was evicted) and marks it
    // recently used; unloads the least recently used beyond kMaxLoaded first. TRUE.
    BOOL RequestPlot(ULONG catalogId);
    // Loads the id's cached store now (fresh results arrived) and clears its rebuild request.
    void LoadNow(ULONG catalogId);
    // Stops the loader thread (bounded). TRUE when it ended in time.
    BOOL WaitLoader();

    // Tests and the catalog: stores cached, stores holding data.
    size_t GetCachedCount();
    size_t GetLoadedCount();

    CPlotStoreManager(const CPlotStoreManager&) = delete;
    CPlotStoreManager& operator=(const CPlotStoreManager&) = delete;

private:
    static unsigned LoaderProc(void* context);
    void LoaderThread();
    // Under the token.
    void QueueLoad(ULONG catalogId);
    void Dequeue(ULONG catalogId);
    void StartLoader();
    CPlotStore* FindStore(ULONG catalogId);
    // Without the token: reads the item's cache file into store. TRUE on success (and
    // UIUPDATE_TRACKPLOT_LOADED posted).
    BOOL LoadStore(ULONG catalogId, CPlotStore* store);

    IUnknown* m_engine;
    CPlotFileManager* m_plotFiles;
    IAnalysisCatalog* m_catalog;
    CSingleThreadToken m_token;
    CCVThread m_loader;
    std::atomic<LONG> m_run{1};
    BOOL m_loaderRunning = FALSE;
    UINT64 m_useCounter = 0;
    std::vector<CPlotStore*> m_cache; // one reference each
    std::vector<ULONG> m_loadQueue;   // request order, each id once
};
