// The library's service objects as the catalog sees them: the waveform overview store, the
// analysis service, the importers, the clean-up, the folder watcher, the previewer, the default
// display list and the category manager. Each is a small table of the calls the catalog makes;
// the objects themselves live in their own files and are created through a
// CatalogServiceFactory the engine hands to the catalog before CCatalog::Initialize. A service
// the factory does not make is missing: the ICatalog operations forwarding to it answer E_FAIL,
// and the catalog does the rest of its work without it (analysis jobs are then written to the
// job table directly, where the analysis service finds them when it runs).
#pragma once

#include <functional>
#include <memory>

#include "CCVString.h"
#include "ICatPreviewer.h"
#include "ICatalog.h"
#include "IProgressStatus.h"
#include "Unknown.h"

class CCatalog;
class CCatalogDb;
class CPlotFileManager;

// Waveform overview cache.
class IPlotStoreManager {
public:
    virtual ~IPlotStoreManager() = default;
    // *plot AddRef'd; E_FAIL when the store is missing.
    virtual HRESULT GetPlotStore(ULONG catalogId, ITrackPlot** plot) = 0;
    virtual HRESULT ReleasePlotStore(ULONG catalogId) = 0;
    virtual HRESULT RequestPlot(ULONG catalogId) = 0;
    // Reloads the overview of the item at once (its analysis has just finished).
    virtual void LoadNow(ULONG catalogId) = 0;
    // Stops the loader thread (bounded wait). TRUE when it ended in time.
    virtual BOOL WaitLoader() = 0;
};

// Background analysis service. Each call queues an "BPF" job of its priority.
class IProfileBuildManager {
public:
    virtual ~IProfileBuildManager() = default;
    virtual HRESULT QueueAnalysis(ULONG catalogId) = 0;       // priority 3
    virtual HRESULT QueueAnalysisLow(ULONG catalogId) = 0;    // priority 1
    virtual HRESULT QueueAnalysisNormal(ULONG catalogId) = 0; // priority 2
    // Stops the analysis worker (bounded wait). TRUE when it ended in time.
    virtual BOOL Stop() = 0;
};

// Import and export jobs. The jobs run on threads the catalog owns (CCatalog::StartWorker).
class ICatImporter {
public:
    virtual ~ICatImporter() = default;
    virtual HRESULT AddImportFile(const CCVString& path) = 0;
    virtual HRESULT AddSoundEffectImportFile(const CCVString& path) = 0;
    virtual HRESULT StartSoundEffectImport(IProgressStatus** progress) = 0;
    virtual HRESULT StartImport(ULONG categoryId, BOOL expandFolders, IProgressStatus** progress) = 0;
    virtual HRESULT ImportFolder(const CCVString& folder, ULONG categoryId, IProgressStatus** progress) = 0;
    virtual HRESULT ImportSoundEffectFolder(const CCVString& folder, IProgressStatus** progress) = 0;
    virtual HRESULT ImportLibraryFile(const CCVString& path, IProgressStatus** progress) = 0;
    virtual HRESULT ImportFromITunes(IProgressStatus** progress, const CCVString& playlistName,
                                     BOOL playlistsAsCategories) = 0;
    virtual HRESULT GetITunesPlaylists(IBstrList* names) = 0;
    // The write's failure is passed on.
    virtual HRESULT ExportLibraryFile(const CCVString& path, LONG format) = 0;
};

// Library clean-up. Runs on a thread the catalog owns; what it must do to objects of the UI
// thread it posts through the UI update queue.
class ICatScan {
public:
    virtual ~ICatScan() = default;
    virtual HRESULT StartLibraryCleanUp(IProgressStatus** progress) = 0;
};

// Folder watcher.
class ICatUpdater {
public:
    virtual ~ICatUpdater() = default;
    virtual HRESULT Start() = 0;
    // Stops the watcher thread (bounded wait).
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetWatchedFolders(IBstrList* folders) = 0;
    virtual HRESULT SetWatchedFolders(IBstrList* folders) = 0;
    virtual HRESULT GetAutoUpdateSettings(BOOL* enabled, LONG* updateInfo) = 0;
    virtual HRESULT SetAutoUpdateSettings(BOOL enabled, LONG updateInfo) = 0;
};

// {A9B43BA9-314F-4625-AFB5-D554E06B7174}: the default display list object itself.
constexpr IID IID_CCatDisplayItemMgr = {0xA9B43BA9, 0x314F, 0x4625, {0xAF, 0xB5, 0xD5, 0x54, 0xE0, 0x6B, 0x71, 0x74}};

// What the catalog calls on the default display list.
class ICatDisplayListRefresh : public IUnknown {
public:
    virtual HRESULT Refresh() = 0;

protected:
    ~ICatDisplayListRefresh() = default;
};

// The category manager as CCatalog::SetCategoryTable sees it: it is given the database whose
// category statements it runs itself.
class ICategoryTableUser {
public:
    virtual void SetCategoryTable(CCatalogDb* db) = 0;

protected:
    ~ICategoryTableUser() = default;
};

// Makes the catalog's service objects, in the order CCatalog::Initialize asks for them. Any
// member may be empty (that service is then missing).
struct CatalogServiceFactory {
    std::function<std::unique_ptr<IPlotStoreManager>(IUnknown* outer, CPlotFileManager* files)> plotStore;
    std::function<std::unique_ptr<IProfileBuildManager>(IUnknown* outer, CPlotFileManager* files)> profileBuild;
    std::function<std::unique_ptr<ICatImporter>(IUnknown* outer, CCatalog* catalog)> importer;
    std::function<std::unique_ptr<ICatScan>(CCatalog* catalog)> cleanUp;
    std::function<std::unique_ptr<ICatUpdater>(IUnknown* outer, CCatalog* catalog)> updater;
};
