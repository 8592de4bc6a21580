// The music library as one engine object: it owns the library database, keeps every library
// entry in memory as a CCatItem, creates the library's service objects and answers ICatalog.
//
// State: constructed (nothing loaded) -> Initialize (database open, services made, items
// loaded, then the analysis service made, demo folders imported once, metronome items added, watcher and start-up worker
// started) -> ShutDown (services, start-up worker and owned workers stopped with bounded
// waits; the items stay until the destructor).
//
// Item map, library list and sound-effect list are guarded by the item lock. Every lookup
// hands out its item with a reference taken under that lock, so an item removed meanwhile
// (RemoveItems, the clean-up) stays valid for the holder; callers release it. The add lock
// serialises AddFile, LoadAll and RemoveItems, so two threads adding one path make one row.
// Lock order: add lock, item lock, an item's own lock or the database lock (never the reverse).
// Both catalog locks are recursive.
//
// Threads: the UI thread (ICatalog, the engine tick), the start-up worker, the analysis worker,
// the plot loader, the import, folder-watch and clean-up threads. Work on objects of the UI
// thread (the previewer, the mix) is done only on that thread: from other threads it is posted
// through the UI update queue (UIUPDATE_CATITEM_REMOVED).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "CCVSimpleArray.h"
#include "CCVString.h"
#include "CCVThread.h"
#include "CCatItem.h"
#include "CCatItemMap.h"
#include "CCatalogDb.h"
#include "CCatalogWorkers.h"
#include "CProfResults.h"
#include "CProfResultsCache.h"
#include "CSingleThreadToken.h"
#include "CSmartPtr.h"
#include "CUnknown.h"
#include "CatalogServices.h"
#include "CatalogText.h"
#include "LargeBufferAllocator.h"
#include "ICatItemCatalog.h"
#include "ICatalog.h"
#include "IPlotFileCatalog.h"

class CImportProgress;
class CItemIdList;
class CMusicFileId;
class CPlotFileManager;
class CTrackInfo;
class CTrackPreset;

using CCatItemPtr = CSmartPtr<CCatItem>;

class CCatalog : public ICatalog,
                 public CUnknown,
                 public ICatalogItemLoader,
                 public ICatItemCatalog,
                 public IPlotFileCatalog {
public:
    // Settings.
    static constexpr const WCHAR* kSettingModifyMusicFiles = u"Modify Music Files";
    static constexpr const WCHAR* kSettingPreloadDemo = u"Preload Demo Library";
    // The import progress user value when a folder could not be read or a file failed (the
    // importer's value too).
    static constexpr LONG kImportFailedValue = 1;
    // Program-folder files and folders.
    static constexpr const WCHAR* kMetronomeHigh = u"methigh.wav";
    static constexpr const WCHAR* kMetronomeLow = u"metlow.wav";
    static constexpr const WCHAR* kDemoFolder = u"Demo";
    static constexpr const WCHAR* kSoundEffectsFolder = u"Sound Effects";
    static constexpr const WCHAR* kEmbeddedPresetName = u"Embedded";
    // Built-in track presets computed from the analysis.
    static constexpr LONG kPresetBeatmix = TRACKPRESET_BUILTIN_BEATMIX;
    static constexpr LONG kPresetSimple = TRACKPRESET_BUILTIN_SIMPLE;
    static constexpr LONG kPresetNoTransition = TRACKPRESET_BUILTIN_NO_TRANSITION;
    static constexpr const WCHAR* kPresetBeatmixName = u"Preset - Beatmix";
    static constexpr const WCHAR* kPresetSimpleName = u"Preset - Simple";
    static constexpr const WCHAR* kPresetNoTransitionName = u"Preset - No Transition";
    // Analysis jobs.
    static constexpr const WCHAR* kActionAnalyse = u"BPF";
    static constexpr LONG kPriorityMix = 1;
    static constexpr LONG kPriorityPlot = 2;
    static constexpr LONG kPriorityBackground = 3;
    // Limits.
    static constexpr size_t kMaxSimilarItems = 101;
    static constexpr DWORD kStartupWorkerWaitMs = 30000;
    static constexpr DWORD kWorkersWaitMs = 30000;
    static constexpr DWORD kImportPollMs = 100;
    static constexpr double kStartupWorkerPriority = 0.2;
    // The display-list helpers hold the item lock for this many items at a time, so that a
    // lookup of another thread (the UI's) never waits for a walk of the whole library.
    static constexpr size_t kWalkChunk = 2048;
    // ShutDown: a thread did not stop within its bound (GetShutDownReport names it).
    static constexpr HRESULT kHrThreadsStillRunning = static_cast<HRESULT>(0x80040440u);
    // Initialize: the library file was damaged and a new one started (a success code).
    static constexpr HRESULT kHrDamagedCatalogReplaced = static_cast<HRESULT>(0x00040447u);
    // Why a file could not be added (AddFileWithReason; DescribeAddFailure gives the words).
    static constexpr HRESULT kHrFileMissing = static_cast<HRESULT>(0x80040441u);    // no file at the path
    static constexpr HRESULT kHrNotRegularFile = static_cast<HRESULT>(0x80040442u); // a folder, FIFO, device
    static constexpr HRESULT kHrPathTooLong = static_cast<HRESULT>(0x80040443u);    // longer than the library holds
    static constexpr HRESULT kHrUnreadable = static_cast<HRESULT>(0x80040444u);     // cannot be opened for reading
    static constexpr HRESULT kHrNotAudio = static_cast<HRESULT>(0x80040445u);       // no decoder reads audio from it
    static constexpr HRESULT kHrNotSaved = static_cast<HRESULT>(0x80040446u);       // the row could not be written

    // outer: the engine object (NULL: stand-alone, count 1 for the caller).
    explicit CCatalog(IUnknown* outer);
    ~CCatalog() override;

    DECLARE_CV_IUNKNOWN
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ---- set-up (before Initialize) ----

    // Service objects to create in Initialize; without one that service is missing.
    void SetServiceFactory(const CatalogServiceFactory& factory) { m_factory = factory; }
    // The folder holding the metronome sounds and the demo folders; empty: GetExeFolder.
    void SetProgramFolder(const CCVString& folder) { m_programFolder = folder; }
    // The folder of the database; empty: GetEngineDataFolder.
    void SetDataFolder(const CCVString& folder) { m_dataFolder = folder; }

    // ---- lifecycle ----

    // Called once on the UI thread. S_OK; kHrDamagedCatalogReplaced (a success) when the library
    // file was damaged or not a database: it was kept aside (GetDamagedCatalogCopy) and a new
    // library started, and UIUPDATE_CATALOG_REPLACED was posted. E_FAIL when the database cannot
    // be opened (missing folder, locked, of a newer version) or loaded.
    HRESULT Initialize();
    // Where Initialize kept a damaged library file; empty when it kept none.
    const CCVString& GetDamagedCatalogCopy() const { return m_damagedCatalogCopy; }
    // Stops the plot loader, the analysis service, the watcher, the start-up worker and every
    // owned worker, each with a bounded wait. S_OK, or kHrThreadsStillRunning with the names
    // of what did not stop in GetShutDownReport.
    HRESULT ShutDown();
    const std::vector<CCVString>& GetShutDownReport() const { return m_shutDownReport; }
    // Tests and tools: waits at most timeoutMs for the start-up checks to end. TRUE when they
    // ended (or never started).
    BOOL WaitForStartupChecks(DWORD timeoutMs);
    HRESULT LoadAll();

    // ---- lookups (each under the item lock; items AddRef'd for the caller) ----

    BOOL LookupItem(ULONG catalogId, CCatItem** item);
    BOOL GetItem(ULONG catalogId, CCatItem** item);
    CCatItemPtr GetItem(ULONG catalogId);
    LONG GetLibraryItemCount() override;
    BOOL GetLibraryItemAt(unsigned index, CCatItem** item);
    HRESULT GetSoundEffectAt(unsigned index, ULONG* catalogId);
    HRESULT IsSoundEffect(ULONG catalogId);
    // item NULL: only tests that the row exists.
    BOOL FindItemByFileName(const CCVString& path, CCatItem** item);
    BOOL FindItemByMusicFileId(const CMusicFileId& id, CCatItem** item);
    BOOL FindItemByGlobalId(const GUID& id, CCatItem** item);
    BOOL FileExists(const CCVString& path) override;
    BOOL IsSupportedFile(const CCVString& path);
    void GetSupportedTypes(CCVString* out);
    BOOL GetPlotFileManager(CPlotFileManager** out);
    CPlotFileManager* GetPlotFileManager() override { return m_plotFileManager.get(); }
    void GetMetronomeItemIds(ULONG* high, ULONG* low);
    void RequestTrackPlotById(ULONG catalogId);
    void SetCategoryTable(ICategoryTableUser* manager);
    CCatalogDb* GetDatabase() { return &m_db; }

    // ---- display-list helpers (under the item lock) ----

    struct TextEntry {
        CCVString text;
        LONG position = 0;
        ULONG catalogId = 0;
    };
    struct NumericEntry {
        LONG value = 0;
        LONG position = 0;
        ULONG catalogId = 0;
    };
    // A text sort entry without a lower-case copy: the head of the text in lower case
    // (CatalogText::HeadKey), the text's length in units and, for a text longer than the head
    // (the only one a comparison may need whole), the index of the text itself (the item's,
    // shared) in a list.
    struct TextSortKey {
        uint64_t head[CatalogText::kHeadWords] = {};
        uint32_t length = 0;
        uint32_t text = 0;
        uint32_t position = 0;
        ULONG catalogId = 0;
    };
    using TextSortKeys = std::vector<TextSortKey, LargeBufferAllocator<TextSortKey>>;
    using SortTexts = std::vector<CCVString, LargeBufferAllocator<CCVString>>;
    void CollectItems(DWORD kindMask, std::vector<ULONG>& ids);
    void CollectCategoryItems(const std::vector<ULONG>& members, DWORD kindMask, std::vector<ULONG>& ids);
    HRESULT FillSortTexts(ULONG fieldId, std::vector<TextEntry>& entries, std::vector<CCVString>& texts);
    HRESULT FillSortValues(ULONG fieldId, std::vector<NumericEntry>& entries);
    // FillSortTexts for the display lists: each key gets the lower-case head and the length of
    // its item's text; a text longer than the head goes into texts (shared with the item, not
    // copied) and its index into the key. The keys come back in catalog-id order. E_FAIL when
    // a key's id has no item.
    HRESULT FillSortTextKeys(ULONG fieldId, TextSortKeys& keys, SortTexts& texts);
    HRESULT MatchFilterWords(const CCVString& filter, std::vector<NumericEntry>& entries);
    HRESULT FindSimilarItems(ULONG catalogId, CItemIdList* out);

    // ---- files and tags ----

    // TRUE when the file is in the library afterwards; *item (may be NULL) AddRef'd.
    BOOL AddFile(const CCVString& path, CCatItem** item, BOOL forceRefresh, BOOL refreshWhenChanged, BOOL soundEffect);
    // AddFile with the reason of a failure: S_OK, or one of the kHr codes above (E_OUTOFMEMORY).
    // Only a regular file is added; anything else is refused at once, without waiting for the
    // add lock. A new file is read whole before its row is inserted, complete, in one save.
    HRESULT AddFileWithReason(const CCVString& path, CCatItem** item, BOOL forceRefresh, BOOL refreshWhenChanged,
                              BOOL soundEffect);
    // The words for a failure of AddFileWithReason ("not audio", ...); "" for other codes.
    static CCVString DescribeAddFailure(HRESULT reason);
    // The database's answer (failures are reported).
    BOOL SaveItem(CCatItem* item, BOOL touch);
    // S_OK; E_FAIL when the item is missing; S_FALSE when the tags could not be written into
    // the file (kept pending) or the row could not be saved.
    HRESULT CommitItem(ULONG catalogId);
    // A folder import on a worker the catalog owns (used when there is no importer and for
    // the demo folders): every supported file below folder. *progress AddRef'd (may be NULL).
    HRESULT StartFolderImport(const CCVString& folder, BOOL soundEffects, IProgressStatus** progress);
    // Runs job on a thread the catalog owns (the importer and the clean-up start theirs here),
    // holding a counted reference to the catalog while it runs. The job ends soon after its
    // cancel flag is raised; ShutDown raises it and waits with a bound. E_FAIL after ShutDown.
    HRESULT StartWorker(const CCVString& name, CCatalogWorkers::Job job);

    // ---- presets ----

    HRESULT SaveTrackPreset(const CCVString& name, CTrackInfo* track, LONG* presetId, BOOL rebuildPresetBlock);
    HRESULT OverwriteTrackPreset(CTrackInfo* track, LONG presetId);
    BOOL ApplyDefaultTrackPreset(CTrackInfo* track);
    BOOL ApplyTrackPreset(CTrackInfo* track, LONG presetId);
    BOOL ApplyTrackPresetByName(CTrackInfo* track, const CCVString& name);
    BOOL LoadTrackPreset(CTrackPreset* preset, LONG presetId);
    BOOL GetTrackPresetNames(ULONG catalogId, CCVSimpleArray<CCVString>& names);
    HRESULT StoreTrackPreset(CTrackPreset* preset);
    void NotifyItemPresetsChanged(CCatItem* item);
    void ImportEmbeddedPresets(CCatItem* item);
    // The preset list block of the item's stored presets (RIFF form "TKPB"), the layout
    // ImportEmbeddedPresets reads. E_FAIL when the item is missing.
    HRESULT BuildPresetBlock(ULONG catalogId, std::vector<BYTE>* block);

    // ---- analysis ----

    BOOL GetProfileResults(const CCatItem* item, CProfResults* results) override;
    BOOL HasProfileResults(const CCatItem* item);
    BOOL NeedsProfile(CCatItem* item);
    void QueueProfile(ULONG catalogId);
    void QueueProfileRebuild(ULONG catalogId);
    HRESULT SetProfileResults(ULONG catalogId, const CProfResults& results, BOOL* analyseAgain);
    // S_OK while an analysis of the item is queued or running, S_FALSE when none is, E_FAIL
    // when the job table cannot be read. The service drops a job only after its results were
    // handed over (or it gave up), so S_FALSE with results at hand means the item's analysis
    // is complete: its cache file can be readable before that.
    HRESULT IsAnalysisQueued(ULONG catalogId);
    // The analysis service gave up on the item's file (reason: its code). A file that is gone
    // makes the item not present (saved, UIUPDATE_CATITEM_PRESENT posted); otherwise
    // UIUPDATE_CATITEM_CHANGED is posted. The service drops the job either way.
    void SetProfileFailed(ULONG catalogId, HRESULT reason);
    HRESULT AddProfileWorkItem(const CCVString& action, ULONG catalogId, LONG trackPresetId, LONG priority);
    HRESULT CheckOutProfileWorkItem(CCVString* action, ULONG* catalogId, LONG* trackPresetId, ULONG* workItemId);
    HRESULT DeleteProfileWorkItem(ULONG workItemId);

    // ---- ICatalog ----

    HRESULT AddImportFile(const CCVString& path) override;
    HRESULT AddSoundEffectImportFile(const CCVString& path) override;
    HRESULT StartSoundEffectImport(IProgressStatus** progress) override;
    HRESULT StartImport(ULONG categoryId, BOOL expandFolders, IProgressStatus** progress) override;
    HRESULT ImportFolder(CCVString folder, ULONG categoryId, IProgressStatus** progress) override;
    HRESULT ImportLibraryFile(const CCVString& path, IProgressStatus** progress) override;
    HRESULT ImportFromITunes(IProgressStatus** progress, const CCVString& playlistName, BOOL asCategories) override;
    HRESULT GetITunesPlaylists(IBstrList* names) override;
    HRESULT ExportLibraryFile(const CCVString& path, LONG format) override;
    HRESULT Unsupported(LONG ignored) override;
    HRESULT StartLibraryCleanUp(LONG reserved1, LONG reserved2, IProgressStatus** progress) override;
    HRESULT RemoveItems(IItemIdList* ids, BOOL deleteMusicFiles) override;
    HRESULT GetTrackPlot(ULONG catalogId, ITrackPlot** plot) override;
    HRESULT ReleaseTrackPlot(ITrackPlot* plot) override;
    HRESULT RequestTrackPlot(ITrackPlot* plot) override;
    HRESULT GetProfileCacheSettings(CCVString* folder, BOOL* beside) override;
    HRESULT SetProfileCacheSettings(const CCVString& folder, BOOL beside) override;
    HRESULT GetDefaultProfileCacheFolder(CCVString* folder, BOOL* beside) override;
    HRESULT GetModifyMusicFiles() override;
    HRESULT SetModifyMusicFiles(BOOL modify) override;
    HRESULT WritePendingTagUpdates(IBstrList* failedFiles) override;
    HRESULT ClearPendingTagUpdates(IBstrList* files) override;
    HRESULT ClearItemPresets(IItemIdList* ids) override;
    HRESULT GetWatchedFolders(IBstrList* folders) override;
    HRESULT SetWatchedFolders(IBstrList* folders) override;
    HRESULT GetAutoUpdateSettings(BOOL* enabled, LONG* updateInfo) override;
    HRESULT SetAutoUpdateSettings(BOOL enabled, LONG updateInfo) override;
    HRESULT GetTrackPresetIds(ULONG catalogId, IItemIdList* ids) override;
    HRESULT GetDefaultTrackPresetId(ULONG catalogId, LONG* presetId) override;
    HRESULT GetTrackPresetName(LONG presetId, CCVString* name) override;
    HRESULT RenameTrackPreset(LONG presetId, const CCVString& name) override;
    HRESULT DeleteTrackPreset(LONG presetId) override;
    HRESULT SetDefaultTrackPresetId(ULONG catalogId, LONG presetId) override;
    HRESULT SaveMontagePreset(const CCVString& name, IItemIdList* items, LONG styleId, LONG transitionId,
                              float transitionLength, LONG flags, LONG* presetId) override;
    HRESULT LoadMontagePreset(LONG presetId, IItemIdList* items, LONG* styleId, LONG* transitionId,
                              float* transitionLength, LONG* flags) override;
    HRESULT GetMontagePresets(IIdBstrList* presets) override;
    LONG Reserved() override { return 0; }

    // ---- notifications ----

    // Posts (code, value) to the engine's UI queue group (nothing without one). Item codes
    // (UIUPDATE_CATITEM_CHANGED, UIUPDATE_CATITEM_PRESENT) always coalesce per (code, value),
    // so another item's change is never dropped.
    void PostUiUpdate(LONG code, ULONG value, int coalesce = 0);

    // ICatalogItemLoader
    CCatItem* AddLoadedItem(LONG catalogId, BOOL soundEffect) override;
    // IPlotFileCatalog
    BOOL GetLibraryItemAt(LONG index, CCVString* path, CMusicFileId* id) override;

    CCatalog(const CCatalog&) = delete;
    CCatalog& operator=(const CCatalog&) = delete;

private:
    static unsigned StartupWorkerProc(void* context);
    void RunStartupChecks();
    void PreloadDemoLibrary();
    void AddMetronomeFiles();
    void BuildSupportedTypes();
    void QueueAnalysisJob(ULONG catalogId, LONG priority);
    void ImportFolderJob(const CCVString& folder, BOOL soundEffects, CImportProgress* progress,
                         const std::atomic<bool>& cancel);
    bool IsUiThread() const;
    void RemoveItemFromLists(ULONG catalogId, CCatItem* item); // item lock held
    // Calls visit(index, item) for each of entries (in catalog-id order) whose item is in the
    // map, holding the item lock for kWalkChunk entries at a time. FALSE when an entry had none.
    template <class Entries, class Visit>
    bool WalkEntries(const Entries& entries, Visit&& visit);
    // A row whose file was never read: no file type and no file stamp (a crash inside an add of
    // an older version left it).
    static bool IsHalfMade(CCatItem* item);
    // Reads a half-made item's file and saves its row whole, or, when the file cannot be read,
    // deletes the row and the item. S_OK (*out AddRef'd when given) or the reason.
    HRESULT HealHalfMadeItem(CCatItem* item, CCatItem** out);
    void ForgetResults(ULONG catalogId);
    void PutResults(ULONG catalogId, const CProfResults& results);
    BOOL ApplyStoredPreset(CTrackInfo* track, CCatItem* item, const std::vector<BYTE>& blob);
    HRESULT PresetBlockStep(LONG catalogId);
    static HRESULT WaitForJob(IProgressStatus* progress);

    CCatItemMap m_items;  // one reference each
    std::vector<CCatItem*> m_libraryList; // no reference of its own
    std::vector<ULONG> m_soundEffects;
    std::unique_ptr<IPlotStoreManager> m_plotStore;
    std::unique_ptr<IProfileBuildManager> m_profileBuilder;
    std::unique_ptr<ICatImporter> m_importer;
    std::unique_ptr<ICatScan> m_cleanUp;
    std::unique_ptr<ICatUpdater> m_updater;
    std::unique_ptr<CPlotFileManager> m_plotFileManager;
    CSingleThreadToken m_itemLock;
    CSingleThreadToken m_addLock;
    CCVString m_supportedTypes;
    CCatalogDb m_db;
    std::atomic<LONG> m_run{1};
    CCVThread m_startupWorker;
    bool m_startupWorkerStarted = false;
    CProfResultsCache m_resultsCache; // its lock is innermost
    std::atomic<LONG> m_metronomeHigh{-1};
    std::atomic<LONG> m_metronomeLow{-1};

    CatalogServiceFactory m_factory;
    CCVString m_programFolder;
    CCVString m_dataFolder;
    CCVString m_damagedCatalogCopy;
    std::thread::id m_uiThread;
    CCatalogWorkers m_workers;
    std::vector<CCVString> m_shutDownReport;
    bool m_shutDown = false;
};

// Clears *holder, then asks object (the engine or any engine part's outer object) for the
// catalog itself; the holder then holds it AddRef'd, or nothing when object is NULL or the
// query fails.
void QueryCatalogInterface(IUnknown* object, CSmartPtr<CCatalog>* holder);
