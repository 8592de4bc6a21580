/*
 * Turns catalog contents into the ordered list a window shows and keeps that list current as
 * kinds, words and sort order change. Refresh, Sort and SetFilterText share one path: take the
 * work lock, build a new CCatDisplayItems, hand it to Publish, then let go of the lock and post an
 * update code to the view's own queue. Readers copy what they need under the view lock and ask the
 * catalog afterwards. The catalog and the category manager are looked up through the outer unknown
 * on each call, so a method can fail when either is absent.
 */
#include "CCatDisplayItemMgr.h"

#include "CCategoryManager.h"
#include "CItemIdList.h"

namespace {

// The words of a filter text for the catalog's word match: runs of blanks count as one, and
// blanks at either end are dropped, so a doubled blank never ends the word list early.
CCVString NormaliseFilterWords(const CCVString& filter)
{
    // Traced with "  red  car ": the leading blanks leave pendingBlank false because words is
    // still empty, the two middle ones set it once, and the last one is never written, which gives
    // "red car". Only the space character counts as a blank, and a text of nothing but blanks
    // gives an empty string.
    std::u16string words;
    bool pendingBlank = false;
    for (char16_t c : filter.View()) {
        if (c == u' ') {
            pendingBlank = !words.empty();
            continue;
        }
        if (pendingBlank)
            words.push_back(u' ');
        pendingBlank = false;
        words.push_back(c);
    }
    return CCVString(std::u16string_view(words));
}

} // namespace

CCatDisplayItemMgr::CCatDisplayItemMgr(IUnknown* engine) : CUnknown(engine)
{
    m_queue = new CUiUpdateQueue(GetOuterUnknown());
}

CCatDisplayItemMgr::~CCatDisplayItemMgr()
{
    // Chain took its reference with NondelegatingAddRef, so it must be returned the same way; a
    // plain Release would go to the outer unknown's count instead of the view's own.
    if (m_next != nullptr)
        m_next->NondelegatingRelease();
    if (m_queue != nullptr)
        m_queue->NondelegatingRelease();
}

HRESULT CCatDisplayItemMgr::QueryInterface(REFIID riid, void** ppv)
{
    // Several views can share one engine, and the engine answers for its default view. These ids
    // must therefore be settled here, or a chained view would hand out another view's list or
    // queue.
    if (IsEqualGUID(riid, IID_CCatDisplayItemMgr) || IsEqualGUID(riid, IID_ICatDisplayItemMgr) ||
        IsEqualGUID(riid, IID_IUiUpdateQueue))
        return NondelegatingQueryInterface(riid, ppv);
    return GetOuterUnknown()->QueryInterface(riid, ppv);
}

HRESULT CCatDisplayItemMgr::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_CCatDisplayItemMgr))
        return FinishQI(static_cast<ICatDisplayListRefresh*>(this), ppv);
    if (IsEqualGUID(riid, IID_ICatDisplayItemMgr))
        return FinishQI(static_cast<ICatDisplayItemMgr*>(this), ppv);
    if (IsEqualGUID(riid, IID_IUiUpdateQueue) && m_queue != nullptr)
        return m_queue->NondelegatingQueryInterface(riid, ppv);
    return CUnknown::NondelegatingQueryInterface(riid, ppv);
}

void QueryDefaultDisplayList(IUnknown* object, CSmartPtr<CCatDisplayItemMgr>* holder)
{
    if (holder == nullptr)
        return;
    holder->Release();
    void* view = nullptr;
    // The void pointer was made from the ICatDisplayListRefresh base, so it must be cast back
    // through that same base. With several bases, a direct cast to the class could give a wrong
    // address.
    if (object == nullptr || FAILED(object->QueryInterface(IID_CCatDisplayItemMgr, &view)) || view == nullptr)
        return;
    *holder = CSmartPtr<CCatDisplayItemMgr>(
        static_cast<CCatDisplayItemMgr*>(static_cast<ICatDisplayListRefresh*>(view)));
}

void CCatDisplayItemMgr::Post(LONG code)
{
    if (m_queue != nullptr)
        m_queue->PostMessageW(code, 0, 0);
}

void CCatDisplayItemMgr::Publish(CCatDisplayItems&& items)
{
    // The hook runs before the view lock is taken, so a test can call the readers from it and
    // still see the old list.
    if (m_changeHook)
        m_changeHook();
    CSingleThreadLock lock(&m_lock);
    m_items = std::move(items);
}

HRESULT CCatDisplayItemMgr::GetItemAt(LONG displayIndex, ICatDisplayItem** item)
{
    if (item == nullptr)
        return E_POINTER;
    *item = nullptr;
    ULONG id = 0;
    {
        // Only the id is copied under the view lock, which is released before the catalog is
        // asked. An index below zero or past the end gives E_FAIL.
        CSingleThreadLock lock(&m_lock);
        if (!m_items.GetAt(displayIndex, &id))
            return E_FAIL;
    }
    return GetItemById(id, item);
}

HRESULT CCatDisplayItemMgr::GetItemById(ULONG catalogId, ICatDisplayItem** item)
{
    if (item == nullptr)
        return E_POINTER;
    *item = nullptr;
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    CCatItem* found = nullptr;
    if (!catalog || !catalog->LookupItem(catalogId, &found))
        return E_FAIL;
    *item = found;
    return S_OK;
}

HRESULT CCatDisplayItemMgr::CommitItem(ICatDisplayItem* item)
{
    unsigned long id = 0;
    // A null item or one without an id is passed over and still reported as S_OK.
    if (item == nullptr || FAILED(item->GetId(&id)))
        return S_OK;
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (catalog)
        catalog->CommitItem(ULONG(id));
    return S_OK;
}

HRESULT CCatDisplayItemMgr::GetCount(LONG* count)
{
    if (count == nullptr)
        return E_POINTER;
    CSingleThreadLock lock(&m_lock);
    *count = m_items.GetCount();
    return S_OK;
}

HRESULT CCatDisplayItemMgr::Sort(short fieldId, BOOL ascending, ULONG keepItemId, LONG* positionChange)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    {
        CSingleThreadLock work(&m_workLock);
        if (positionChange != nullptr)
            *positionChange = 0;
        // Only changes write the list, and they hold the work lock: it is read here without
        // the view lock, and the sorted copy swapped in.
        CCatDisplayItems items = m_items;
        // The caller can follow one item through the sort: if it moves from index 5 to index 2,
        // positionChange becomes -3. An id of -1 means no item is followed, and an id not in the
        // list leaves the change at 0.
        const bool keep = keepItemId != ULONG(-1) && positionChange != nullptr;
        LONG before = 0;
        if (keep)
            before = std::max<LONG>(items.Find(keepItemId), 0);
        items.Sort(catalog.Get(), fieldId, ascending);
        if (keep) {
            const LONG after = items.Find(keepItemId);
            if (after >= 0)
                *positionChange = after - before;
        }
        Publish(std::move(items));
    }
    // Field 0 only stores the settings and leaves the order alone, so there is nothing to
    // announce.
    if (fieldId != 0)
        Post(UIUPDATE_CATDISPLAY_CHANGED);
    return S_OK;
}

HRESULT CCatDisplayItemMgr::SetFilterText(const CCVString& text)
{
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    // Leaves before m_filter is stored, so the same text can be set again once there is a catalog.
    if (!catalog)
        return S_FALSE;
    {
        CSingleThreadLock work(&m_workLock);
        CCVString filter = text;
        filter.MakeLower();
        const std::u16string_view oldView = m_filter.View();
        const std::u16string_view newView = filter.View();
        // When the new text extends the old one, as "re" to "red", only the visible ids are
        // matched again. Any other edit, such as a shortened text, starts from the full saved
        // list.
        const bool narrowing = oldView.size() < newView.size() && newView.substr(0, oldView.size()) == oldView;
        if (m_filter.IsEmpty() && filter.IsEmpty())
            return S_OK;
        m_filter = filter;
        CCatDisplayItems items = m_items;
        // Must come before MakeFilterEntries: it saves the unfiltered list on the first filter and
        // re-sorts it if the sort changed since, and the entries are taken from the result.
        items.BeginFilter(catalog.Get());
        std::vector<CCatalog::NumericEntry> entries;
        items.MakeFilterEntries(narrowing, &entries);
        BOOL keepAll = TRUE;
        if (!filter.IsEmpty()) {
            catalog->MatchFilterWords(NormaliseFilterWords(filter), entries);
            // Matches come out by value and then by earlier position, so those of equal value keep
            // the current sort order. Entries left at value 0 are dropped by ApplyFilterResult.
            CCatDisplayItems::OrderNumericEntries(&entries);
            keepAll = FALSE;
        }
        items.ApplyFilterResult(entries, keepAll);
        Publish(std::move(items));
    }
    Post(UIUPDATE_CATDISPLAY_FILTERED);
    return S_OK;
}

HRESULT CCatDisplayItemMgr::SetKindMask(ULONG mask)
{
    {
        CSingleThreadLock work(&m_workLock);
        m_kindMask = mask;
    }
    // Called after the work lock is released, because Refresh takes it itself. The mask stays
    // stored even if Refresh fails.
    return Refresh();
}

HRESULT CCatDisplayItemMgr::ShowSimilarItems(IItemIdList* items)
{
    CSmartPtr<CCategoryManager> manager;
    QueryCategoryManager(GetOuterUnknown(), &manager);
    if (!manager)
        return E_FAIL;
    // The previous results category goes first, so it is gone even when no new one is made below.
    if (m_resultsCategory != 0) {
        manager->DeleteCategory(m_resultsCategory);
        m_resultsCategory = 0;
    }
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!catalog)
        return E_FAIL;
    LONG first = 0;
    if (items == nullptr || FAILED(items->GetAt(0, &first)))
        return S_OK;
    CItemIdList found;
    if (FAILED(catalog->FindSimilarItems(ULONG(first), &found)))
        return S_OK;
    ULONG categoryId = 0;
    if (FAILED(manager->CreateCategory(CCVString(CCategoryManager::kSearchResultsName), &categoryId)))
        return S_OK;
    m_resultsCategory = categoryId;
    manager->AddItemsToCategory(&found, categoryId);
    manager->SetActiveCategory(categoryId);
    return S_OK;
}

HRESULT CCatDisplayItemMgr::Refresh()
{
    CSmartPtr<CCategoryManager> manager;
    QueryCategoryManager(GetOuterUnknown(), &manager);
    CSmartPtr<CCatalog> catalog;
    QueryCatalogInterface(GetOuterUnknown(), &catalog);
    if (!manager || !catalog)
        return E_FAIL;
    bool sameCount = false;
    {
        CSingleThreadLock work(&m_workLock);
        // This is the visible count, filter included: with 40 of 100 items showing, a reload of
        // the same 100 counts as a change and posts the reset code.
        const LONG before = m_items.GetCount();
        std::vector<ULONG> members;
        const BOOL inCategory = manager->GetActiveCategoryMembers(&members);
        // The new list keeps the sort settings; it is made aside and swapped in.
        CCatDisplayItems items = m_items.EmptyWithSameSort();
        std::vector<ULONG> ids;
        if (inCategory)
            catalog->CollectCategoryItems(members, m_kindMask, ids);
        else
            catalog->CollectItems(m_kindMask, ids);
        items.SetIds(std::move(ids));
        items.Resort(catalog.Get());
        sameCount = items.GetCount() == before;
        Publish(std::move(items));
    }
    Post(sameCount ? UIUPDATE_CATDISPLAY_CHANGED : UIUPDATE_CATDISPLAY_RESET);
    // Each view refreshes the one behind it, so one call runs down the chain; the results of the
    // later views are not passed back.
    if (m_next != nullptr)
        m_next->Refresh();
    return S_OK;
}

HRESULT CCatDisplayItemMgr::GetUiUpdateQueue(CUiUpdateQueue** queue)
{
    if (queue == nullptr)
        return E_POINTER;
    *queue = m_queue;
    return m_queue != nullptr ? S_OK : E_FAIL;
}

HRESULT CCatDisplayItemMgr::Chain(CCatDisplayItemMgr* next)
{
    if (next == nullptr)
        return E_FAIL;
    CCatDisplayItemMgr* last = this;
    // Walks to the end first, so views already chained keep their place and their reference.
    while (last->m_next != nullptr)
        last = last->m_next;
    next->NondelegatingAddRef();
    last->m_next = next;
    return S_OK;
}

void CCatDisplayItemMgr::WaitIdle()
{
    // Taking the lock is the whole wait: it is granted once the current change ends. A change that
    // starts later is not covered.
    CSingleThreadLock work(&m_workLock);
}

std::vector<ULONG> CCatDisplayItemMgr::GetVisibleIds()
{
    CSingleThreadLock lock(&m_lock);
    return m_items.GetIds();
}
