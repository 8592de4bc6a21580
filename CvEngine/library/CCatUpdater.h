// The folder watcher: keeps the library in step with a list of watched music folders. When
// automatic update is on, a worker thread first walks every watched folder tree, adding new or
// changed supported files to the library and checking that the library's files still exist,
// then waits for inotify's change notifications on all watched folders and adds, refreshes or
// marks missing the files that change. With bit 0 of the update info each item is also filed
// into the automatic category named after its sub-folder ("House\2008").
//
// One inotify instance serves all watched folders; each watched folder is a
// CCatUpdaterDirWatch holding a watch for every folder of its tree. A watched folder that is
// missing (not there yet, or moved away) is awaited through a watch on its nearest existing
// ancestor: when it appears there, the watches are made again and everything rescanned, so
// the files of a folder that comes back are shown again. An eventfd wakes the worker for a
// stop, a new folder list or a start request; the worker blocks in poll() on both with no
// time-out.
//
// A file has changed when its stamp (size, last-write time to the nanosecond) differs from the
// one its item noted, in either direction: an older copy put in its place has changed too.
//
// States and transitions:
//   stopped (no worker) -> running (StartThread: the worker's first pass rescans) ->
//   stopping (Stop: cancel requested, worker woken) -> stopped (Stop joins it, bounded).
// StartThread first joins a worker that is still ending, so a new run never shares the cancel
// state of the last one; while a worker runs, a start only asks it to rescan. The worker never
// ends on its own: an inotify read error is logged and counted, the instance is made again and
// everything rescanned; an overflow of the kernel's event queue (IN_Q_OVERFLOW), a watched
// folder that went away or a folder list change rebuild the watches and rescan; with no
// folders the worker waits for a wake. New sub-folders are watched as they appear and walked
// at once (files may land in them before their watch exists).
//
// Threads: Start, Stop and the settings and folder operations come from the UI thread (any
// thread is safe; they are serialised by the control mutex). The worker uses the catalog, the
// category manager and the default display list through their own locks. The updater's lock
// guards the folder list, the watches and the inotify descriptor; the worker holds it while it
// handles one batch of notifications (so a rebuild waits for that) and releases it while it
// walks folders. The destructor stops the worker; no thread outlives the updater.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "CCVString.h"
#include "CCVThread.h"
#include "CProgressStatus.h"
#include "CSingleThreadToken.h"
#include "CSmartPtr.h"
#include "CatalogFiles.h"
#include "CatalogServices.h"
#include "SystemTime.h"

class CCatalog;
class CCatUpdaterDirWatch;

class CCatUpdater final : public ICatUpdater {
public:
    // Settings.
    static constexpr const WCHAR* kSettingEnabled = u"Automatically Update Catalog";
    static constexpr const WCHAR* kSettingInfo = u"Automatically Update Catalog Info";
    static constexpr const WCHAR* kSettingFolderFormat = u"Auto Catalog Dir:%d";
    static constexpr int kMaxFolders = 1000;
    // Update info bit 0: file each item into the automatic category of its sub-folder.
    static constexpr LONG kInfoAutoCategories = 1;
    // The read buffer of the inotify instance (64 KB).
    static constexpr size_t kChangeBufferSize = 0x10000;
    static constexpr double kWorkerPriority = 0.2;
    // Bound of every wait for the worker to end.
    static constexpr DWORD kStopWaitMs = 30000;
    // Stop or StartThread: the worker did not end within kStopWaitMs.
    static constexpr HRESULT kHrWorkerStillRunning = static_cast<HRESULT>(0x80040450u);

    // engine: the outer object the UI queue, the category manager and the default display list
    // are asked from; catalog: the catalog that owns the updater. Reads the settings and
    // watches the folders (the worker is not started: Start).
    CCatUpdater(IUnknown* engine, CCatalog* catalog);
    // Stops the worker (waiting for it), then closes the watches and the instance.
    ~CCatUpdater() override;

    // ICatUpdater.
    // StartThread when automatic update is on; S_FALSE when it is off.
    HRESULT Start() override;
    // Asks the worker to end and waits for it (kStopWaitMs). S_OK (also when none ran);
    // kHrWorkerStillRunning when it did not end in time.
    HRESULT Stop() override;
    HRESULT GetWatchedFolders(IBstrList* folders) override;
    // Replaces the folder list, stores it, rebuilds the watches and makes the worker rescan.
    // E_POINTER for NULL.
    HRESULT SetWatchedFolders(IBstrList* folders) override;
    HRESULT GetAutoUpdateSettings(BOOL* enabled, LONG* updateInfo) override;
    HRESULT SetAutoUpdateSettings(BOOL enabled, LONG updateInfo) override;

    // Starts the worker (its first pass rescans every folder). S_OK; S_OK without a new thread
    // when a worker runs already (it is asked to rescan); kHrWorkerStillRunning when an ending
    // worker did not end in time; E_FAIL when the thread cannot start.
    HRESULT StartThread();
    // info or enabled may be NULL. S_OK.
    HRESULT GetSettings(LONG* info, BOOL* enabled);
    // Starts the worker when it turns on, stops it when it turns off, stores both settings.
    // S_OK, or the start's or stop's failure.
    HRESULT SetSettings(BOOL enabled, LONG info);
    // Drops every watch and watches the folders of the list again (a missing folder is left
    // out), then wakes the worker.
    void RebuildWatches();
    // Drops every watch, then wakes the worker.
    void CloseWatches();

    // State, for tests and diagnostics.
    BOOL IsRunning();
    size_t GetWatchCount();
    LONG GetRescanCount() const { return m_rescanCount.load(); }
    LONG GetOverflowCount() const { return m_overflowCount.load(); }
    LONG GetErrorCount() const { return m_errorCount.load(); }
    // Test hooks: while paused the worker reads no notifications (they queue in the kernel);
    // the next read fails with error (an errno value) as a real read error would.
    void PauseForTesting();
    void ResumeForTesting();
    void InjectReadErrorForTesting(int error) { m_injectedReadError.store(error); }

    CCatUpdater(const CCatUpdater&) = delete;
    CCatUpdater& operator=(const CCatUpdater&) = delete;

private:
    static unsigned ThreadProc(void* context);
    void Run();
    bool Cancelled();
    void Wake();
    HRESULT StartThreadLocked();  // control mutex held
    HRESULT StopLocked();         // control mutex held
    void ReadSettings();
    // Updater lock held.
    void RebuildWatchesLocked();
    void CloseWatchesLocked();
    CCatUpdaterDirWatch* FindWatch(int wd);
    // The worker's steps.
    void Rescan();
    void WaitAndHandle();
    void HandleEvents(const BYTE* buffer, size_t length);
    void RecreateInstance(int error);
    void FlushChanges();
    void ScanFolder(const CCVString& folder, const CCVString& root);
    void UpdateFile(const CCVString& path, const CatalogFiles::FileStamp& stamp, const CCVString& root);
    // Watches the nearest existing ancestor of a watched folder that is missing (lock held).
    void AwaitFolderLocked(const CCVString& folder);
    // TRUE when a folder that appeared at path is, or holds, a missing watched folder.
    bool IsAwaited(const CCVString& path) const; // lock held
    void RecheckFolderItems(const CCVString& folder);
    void RecheckFile(const CCVString& path);

    IUnknown* m_engine;
    CCatalog* m_catalog;
    std::atomic<BOOL> m_enabled{FALSE};
    std::atomic<bool> m_rescanNeeded{false};
    std::atomic<bool> m_rebuildNeeded{false};
    std::atomic<bool> m_itemsChanged{false};
    std::atomic<bool> m_categoriesChanged{false};
    std::atomic<LONG> m_info{0};

    // Guarded by m_lock.
    int m_inotifyFd = -1;
    std::vector<std::unique_ptr<CCatUpdaterDirWatch>> m_watches;
    std::vector<CCVString> m_folders;
    std::vector<CCVString> m_missingFolders;       // watched folders that could not be watched
    std::map<int, CCVString> m_ancestorWatches;    // descriptor -> the ancestor it watches
    CSingleThreadToken m_lock;

    int m_wakeFd = -1;
    CSmartPtr<CProgressStatus> m_progress; // its cancel request is the worker's stop signal
    std::atomic<bool> m_cancel{false};     // mirrors the cancel request for the folder walks
    CCVThread m_thread;                    // guarded by m_controlMutex
    std::mutex m_controlMutex;
    std::unique_ptr<BYTE[]> m_buffer;      // the worker's read buffer

    std::atomic<LONG> m_rescanCount{0};
    std::atomic<LONG> m_overflowCount{0};
    std::atomic<LONG> m_errorCount{0};
    std::atomic<int> m_injectedReadError{0};
    std::mutex m_pauseGate;
};
