// One display list: the items of the active category (or the whole library), limited to the
// item kinds of its kind mask and to items whose files are present, filtered by words and
// sorted by one catalog field. Each view owns its own UI update queue, so each list window
// learns only of changes to its own list. The engine chains its views behind the default view;
// a refresh of one view refreshes the views behind it.
//
// Threads: the UI thread and the library's workers (importers, folder watcher, clean-up). A
// change of the list (refresh, sort, filter, kind mask) is made under the work lock, which
// serialises the changes, on a copy of the list, without the view lock; only the finished list
// is swapped in under the view lock, which guards nothing else and is never held while the
// catalog is asked. So the readers (GetCount, GetItemAt, GetVisibleIds) never wait for a
// worker's sort or filter, only for a swap. Lock order: work lock, then the category manager's
// lock or the catalog's locks (inside their calls), never the reverse; the view lock is taken
// alone. Posts and the refresh of the next view happen after the locks are released.
#pragma once

#include <functional>

#include "CCatDisplayItems.h"
#include "CSingleThreadToken.h"
#include "CUiUpdateQueue.h"
#include "CUnknown.h"
#include "CatalogServices.h"
#include "ICatDisplayItemMgr.h"

class CCategoryManager;

class CCatDisplayItemMgr : public CUnknown, public ICatDisplayItemMgr, public ICatDisplayListRefresh {
public:
    static constexpr ULONG kDefaultKindMask = 15;

    // engine: the outer unknown (NULL: stand-alone, count 1 for the caller).
    explicit CCatDisplayItemMgr(IUnknown* engine);
    ~CCatDisplayItemMgr() override;

    // The view's own ids (its identity, ICatDisplayItemMgr and its own IUiUpdateQueue) are
    // answered here; every other id goes to the engine.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return GetOuterUnknown()->AddRef(); }
    ULONG Release() override { return GetOuterUnknown()->Release(); }
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ICatDisplayItemMgr
    HRESULT GetItemAt(LONG displayIndex, ICatDisplayItem** item) override;
    HRESULT GetItemById(ULONG catalogId, ICatDisplayItem** item) override;
    HRESULT CommitItem(ICatDisplayItem* item) override;
    HRESULT GetCount(LONG* count) override;
    HRESULT Sort(short fieldId, BOOL ascending, ULONG keepItemId, LONG* positionChange) override;
    HRESULT SetFilterText(const CCVString& text) override;
    HRESULT SetKindMask(ULONG mask) override;
    HRESULT ShowSimilarItems(IItemIdList* items) override;

    // ICatDisplayListRefresh: reloads the ids from the catalog (the word filter is not applied:
    // the list window applies it again), posts UIUPDATE_CATDISPLAY_CHANGED when the count is
    // the same, else UIUPDATE_CATDISPLAY_RESET, then refreshes the next view. E_FAIL without
    // the category manager or the catalog.
    HRESULT Refresh() override;

    // The view's queue, not AddRef'd; E_FAIL when there is none.
    HRESULT GetUiUpdateQueue(CUiUpdateQueue** queue);
    // Appends next at the end of the chain starting here (one reference held). E_FAIL for NULL.
    HRESULT Chain(CCatDisplayItemMgr* next);
    // Waits for a refresh, sort or filter in progress.
    void WaitIdle();
    // Tests: called by every change once the new list is made and before it is swapped in.
    void SetChangeHookForTesting(std::function<void()> hook) { m_changeHook = std::move(hook); }
    // The visible ids in display order (a copy, under the view lock).
    std::vector<ULONG> GetVisibleIds();

    CCatDisplayItemMgr(const CCatDisplayItemMgr&) = delete;
    CCatDisplayItemMgr& operator=(const CCatDisplayItemMgr&) = delete;

private:
    void Post(LONG code);
    // Swaps a finished list in (work lock held).
    void Publish(CCatDisplayItems&& items);

    CCatDisplayItems m_items;       // written under both locks, read under either
    CSingleThreadToken m_lock;      // the view lock
    CSingleThreadToken m_workLock;  // serialises the changes
    std::function<void()> m_changeHook;
    CCVString m_filter;             // work lock
    CUiUpdateQueue* m_queue = nullptr;     // one reference
    CCatDisplayItemMgr* m_next = nullptr;  // one reference
    ULONG m_kindMask = kDefaultKindMask;
    ULONG m_resultsCategory = 0;
};

// Clears *holder, then asks object (the engine) for its default display list.
void QueryDefaultDisplayList(IUnknown* object, CSmartPtr<CCatDisplayItemMgr>* holder);
