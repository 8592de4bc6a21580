// The library clean-up: removes from the library every music item whose file no longer exists
// (sound effects are not checked). The catalog creates one at initialisation and starts it from
// ICatalog::StartLibraryCleanUp; it reports through one progress object that the front end
// shows and may cancel.
//
// A run: for each library item in list order the status text becomes its path and the
// progress (i + 1) / n; an item whose file is missing at that moment is noted (the folder
// watcher's present mark is not consulted). When the loop ends (all items, a cancel request or
// the catalog's shut-down) the noted items are removed (ICatalog::RemoveItems, music files
// untouched) and the default display list is refreshed once; then the progress is set to 1 and
// marked complete, also after a cancel.
//
// Threads: Start is called on the UI thread (or any thread). Each start runs on a worker the
// catalog owns (CCatalog::StartWorker): the catalog cancels and joins it with a bound at
// shut-down, and the worker counts itself in the engine's live count (CCVThread) while it
// runs. The worker uses the catalog, its items and the display list only through their own
// locks and never touches objects of the UI thread: the catalog posts UIUPDATE_CATITEM_REMOVED
// for each item it removes, on which the UI thread stops the item's preview and drops it from
// the mix. Starting again while a run is going resets the shared progress object.
#pragma once

#include <atomic>

#include "CProgressStatus.h"
#include "CSmartPtr.h"
#include "CatalogServices.h"

class CCatalog;

class CCatScan : public ICatScan {
public:
    static constexpr const WCHAR* kWorkerName = u"library clean-up";

    // catalog: the owner (not counted; it outlives every run, whose worker holds a reference
    // to it). progress: the progress object to report through (one reference taken); NULL
    // makes a new one.
    explicit CCatScan(CCatalog* catalog, CProgressStatus* progress = nullptr);
    ~CCatScan() override;

    // Resets the progress object, hands it out AddRef'd in *progress (may be NULL) and starts a
    // run on a new worker. S_OK; E_FAIL when the worker cannot start (after the catalog's
    // shut-down), with the progress marked failed.
    HRESULT Start(IProgressStatus** progress);
    HRESULT StartLibraryCleanUp(IProgressStatus** progress) override { return Start(progress); }

    // One pass on the calling thread: progress runs up to share; ends early when a cancel is
    // requested or *stop (may be NULL) is raised. Removes what it found and refreshes the
    // default display list when it removed anything. The number of items removed.
    LONG Run(float share, const std::atomic<bool>* stop = nullptr);

    CCatScan(const CCatScan&) = delete;
    CCatScan& operator=(const CCatScan&) = delete;

private:
    void ThreadProc(const std::atomic<bool>& stop);

    CSmartPtr<CProgressStatus> m_progress;
    CCatalog* m_catalog;
};
