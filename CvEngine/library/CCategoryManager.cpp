/*
 * Membership edits load a category from the database into a CCategory, change it there and save it
 * back under one hold of m_lock, so edits from two threads follow one another instead of
 * overwriting. The automatic category works differently: it stays open in memory between
 * AddItemToAutoCategory calls and is written when another folder name arrives or CloseAutoCategory
 * is called. Where a method refreshes the display or posts to the UI, it does so after the lock is
 * released. Until SetCategoryTable has supplied a database, loads fail, saves do nothing and the
 * category list stays empty.
 */
#include "CCategoryManager.h"

#include "CCatItem.h"
#include "CCatalog.h"
#include "LibraryUiPost.h"

CCategoryManager::CCategoryManager(IUnknown* outer) : CUnknown(outer) {}

// The open automatic category is dropped unsaved: its folder walk did not finish.
CCategoryManager::~CCategoryManager() = default;

HRESULT CCategoryManager::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    // Both ids yield the ICategoryManager part of the object, so whoever asks for
    // IID_CCategoryManager has to cast the void pointer to ICategoryManager first.
    if (IsEqualGUID(riid, IID_CCategoryManager) || IsEqualGUID(riid, IID_ICategoryManager))
        return FinishQI(static_cast<ICategoryManager*>(this), ppv);
    return CUnknown::NondelegatingQueryInterface(riid, ppv);
}

void QueryCategoryManager(IUnknown* object, CSmartPtr<CCategoryManager>* holder)
{
    if (holder == nullptr)
        return;
    holder->Release();
    // Holds an ICategoryManager pointer. With several base classes that address can differ from
    // the object's own, hence the two casts below: first to the interface, then down to the class.
    void* manager = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(IID_CCategoryManager, &manager)) || manager == nullptr)
        return;
    *holder = CSmartPtr<CCategoryManager>(static_cast<CCategoryManager*>(static_cast<ICategoryManager*>(manager)));
}

HRESULT CCategoryManager::Initialize()
{
    {
        CSingleThreadLock lock(&m_lock);
        CSmartPtr<CCatalog> catalog;
        QueryCatalogInterface(GetOuterUnknown(), &catalog);
        // m_db is tested right after this call, so the clean-up runs when the database has been
        // handed over by then. A call back into SetCategoryTable on this thread takes m_lock a
        // second time, which works because the lock is recursive.
        if (catalog)
            catalog->SetCategoryTable(this);
        if (m_db != nullptr) {
            std::vector<CSmartPtr<CCategoryDesc>> descs;
            m_db->LoadCategoryDescs(&descs);
            // The descriptions were read into a vector beforehand, so deleting rows does not
            // disturb the loop.
            for (const auto& desc : descs) {
                if (IsEqualGUID(desc->m_globalId, kAutoCategoryId))
                    m_db->DeleteCategory(desc->m_categoryId);
            }
        }
        // Set directly, because SetActiveCategory would refresh the display while this block still
        // holds the lock.
        m_activeCategory = 0;
    }
    PostEngineUiUpdate(GetOuterUnknown(), UIUPDATE_CATEGORIES_CHANGED);
    PostEngineUiUpdate(GetOuterUnknown(), UIUPDATE_ACTIVE_CATEGORY_CHANGED);
    return S_OK;
}

// Stores the pointer without taking ownership, so the database must outlive its use here. Null is
// accepted and puts the manager back into its state without a database.
void CCategoryManager::SetCategoryTable(CCatalogDb* db)
{
    CSingleThreadLock lock(&m_lock);
    m_db = db;
}

HRESULT CCategoryManager::CreateCategory(const CCVString& name, ULONG* categoryId)
{
    if (name.IsEmpty())
        return E_FAIL;
    {
        CSingleThreadLock lock(&m_lock);
        CCategoryPtr category;
        // The search results category is looked up and reused under its old id, with its former
        // members cleared below. Other names are not looked up, so creating "House" twice makes
        // two separate CCategory objects.
        if (name == CCVString(kSearchResultsName)) {
            FindOrCreateCategory(name, &category);
        } else {
            category = CCategoryPtr(new CCategory);
            category->SetName(name);
        }
        if (category) {
            category->ClearMembers();
            SaveCategory(category.Get());
            // Read after the save, because a new category carries the id -1 until SetCategoryId
            // gives it another.
            if (categoryId != nullptr)
                *categoryId = ULONG(category->GetCategoryId());
        }
    }
    PostEngineUiUpdate(GetOuterUnknown(), UIUPDATE_CATEGORIES_CHANGED);
    return S_OK;
}

HRESULT CCategoryManager::DeleteCategory(ULONG categoryId)
{
    bool wasActive = false;
    {
        CSingleThreadLock lock(&m_lock);
        if (m_db != nullptr)
            m_db->DeleteCategory(LONG(categoryId));
        // Noted under the lock but acted on after it, since SetActiveCategory refreshes the
        // display.
        wasActive = categoryId == m_activeCategory;
    }
    PostEngineUiUpdate(GetOuterUnknown(), UIUPDATE_CATEGORIES_CHANGED);
    if (wasActive)
        SetActiveCategory(0);
    return S_OK;
}

HRESULT CCategoryManager::GetActiveCategory(ULONG* categoryId)
{
    if (categoryId == nullptr)
        return E_POINTER;
    CSingleThreadLock lock(&m_lock);
    *categoryId = m_activeCategory;
    return S_OK;
}

// The id is stored before the refresh, so a list that asks for the active members during Refresh
// gets the new category. The id is not checked against the database, and setting the current id
// again still refreshes.
HRESULT CCategoryManager::SetActiveCategory(ULONG categoryId)
{
    {
        CSingleThreadLock lock(&m_lock);
        m_activeCategory = categoryId;
    }
    RefreshDisplay();
    PostEngineUiUpdate(GetOuterUnknown(), UIUPDATE_ACTIVE_CATEGORY_CHANGED);
    return S_OK;
}

HRESULT CCategoryManager::AddItemsToCategory(IItemIdList* items, ULONG categoryId)
{
    bool isActive = false;
    {
        CSingleThreadLock lock(&m_lock);
        CCategoryPtr category(new CCategory);
        if (items != nullptr && LoadCategory(categoryId, category.Get())) {
            LONG id = 0;
            // The list has no count here: the first index for which GetAt does not return S_OK
            // ends the loop. Ids that are members already change nothing, as the members form a
            // set.
            for (LONG i = 0; items->GetAt(i, &id) == S_OK; ++i)
                category->AddMember(ULONG(id));
            SaveCategory(category.Get());
        }
        isActive = categoryId == m_activeCategory;
    }
    if (isActive)
        RefreshDisplay();
    return S_OK;
}

HRESULT CCategoryManager::RemoveItemsFromCategory(IItemIdList* items, ULONG categoryId)
{
    bool refresh = false;
    {
        CSingleThreadLock lock(&m_lock);
        CCategoryPtr category(new CCategory);
        if (items != nullptr && LoadCategory(categoryId, category.Get())) {
            LONG id = 0;
            for (LONG i = 0; items->GetAt(i, &id) == S_OK; ++i)
                category->RemoveMember(ULONG(id));
            SaveCategory(category.Get());
            // Set inside the load branch, so a category that could not be loaded causes no
            // refresh.
            refresh = categoryId == m_activeCategory;
        }
    }
    if (refresh)
        RefreshDisplay();
    return S_OK;
}

void CCategoryManager::SaveOpenAutoCategory()
{
    if (!m_autoCategory)
        return;
    // The mark must be on the category before it is saved. Without it Initialize would not delete
    // the category at the next start, and FindOrCreateAutoCategory would take it for a user's.
    m_autoCategory->SetGlobalId(kAutoCategoryId);
    SaveCategory(m_autoCategory.Get());
    m_autoCategory.Release();
}

// S_OK means the item was added. S_FALSE means it was a member already or the category could not
// be opened; in the latter case no category is left open and the next call looks it up again.
HRESULT CCategoryManager::AddItemToAutoCategory(ULONG itemId, const CCVString& categoryName)
{
    CSingleThreadLock lock(&m_lock);
    // The members of one folder are collected in memory while the watcher walks it and are
    // written when the walk moves on to another folder (or CloseAutoCategory).
    if (m_autoCategory && m_autoFolderName == categoryName)
        return m_autoCategory->AddMember(itemId) == 0 ? S_OK : S_FALSE;
    // Saved before the lookup, so that a folder met again finds its earlier items: for the walk A,
    // B, A the third step loads the saved A and adds to it.
    SaveOpenAutoCategory();
    CCategoryPtr category;
    if (!FindOrCreateAutoCategory(categoryName, &category) || !category)
        return S_FALSE;
    m_autoCategory = category;
    // Keeps the folder's name, not the category's, which may be numbered. Items of "House" must go
    // on matching "House" even when they are collected in "House (2)".
    m_autoFolderName = categoryName;
    return m_autoCategory->AddMember(itemId) == 0 ? S_OK : S_FALSE;
}

// out must not be null. If a user has "House" and an automatic "House (2)" exists, the first round
// finds the name taken and the second loads the automatic one; if the user owns both names, a new
// "House (3)" is returned. The loop ends because the list of taken names is finite.
BOOL CCategoryManager::FindOrCreateAutoCategory(const CCVString& folderName, CCategoryPtr* out)
{
    CSingleThreadLock lock(&m_lock);
    std::vector<CSmartPtr<CCategoryDesc>> descs;
    if (m_db != nullptr)
        m_db->LoadCategoryDescs(&descs);
    // The folder's name, else "name (2)", "name (3)", ...: the first that no user category
    // carries. An automatic category of that name is the folder's (saved by an earlier walk).
    for (int number = 1;; ++number) {
        CCVString name = folderName;
        if (number > 1) {
            CCVString suffix;
            suffix.Format(kAutoNumberFormat, number);
            name.AppendString(suffix);
        }
        bool usersName = false;
        for (const auto& desc : descs) {
            if (!(desc->m_name == name))
                continue;
            if (IsEqualGUID(desc->m_globalId, kAutoCategoryId)) {
                *out = CCategoryPtr(new CCategory);
                return m_db->LoadCategory(out->Get(), desc->m_categoryId);
            }
            // The scan goes on, so an automatic category of the same name further down the list is
            // still found and used.
            usersName = true;
        }
        if (!usersName) {
            *out = CCategoryPtr(new CCategory);
            (*out)->SetName(name);
            return TRUE;
        }
    }
}

HRESULT CCategoryManager::GetCategoryList(IIdBstrList* out, IItemIdList* markItems)
{
    if (out == nullptr)
        return E_POINTER;
    CSingleThreadLock lock(&m_lock);
    if (m_db == nullptr)
        return S_OK;
    std::vector<CSmartPtr<CCategoryDesc>> descs;
    m_db->LoadCategoryDescs(&descs);
    for (const auto& desc : descs) {
        CCVString name = desc->m_name;
        // Each category is loaded to see whether it holds at least one of the given items; the
        // first hit settles it. "House" is then listed as "House - *", a display text that no
        // longer matches the stored name.
        if (markItems != nullptr) {
            CCategory category;
            if (LoadCategory(ULONG(desc->m_categoryId), &category)) {
                LONG id = 0;
                for (LONG i = 0; markItems->GetAt(i, &id) == S_OK; ++i) {
                    if (category.HasMember(ULONG(id))) {
                        name.Append(kMarkedFormat);
                        break;
                    }
                }
            }
        }
        out->Add(desc->m_categoryId, name);
    }
    return S_OK;
}

HRESULT CCategoryManager::CloseAutoCategory()
{
    {
        CSingleThreadLock lock(&m_lock);
        SaveOpenAutoCategory();
    }
    // Saves made when the walk moves to another folder post nothing, so this post announces them
    // too. It is sent even when no category was open.
    PostEngineUiUpdate(GetOuterUnknown(), UIUPDATE_CATEGORIES_CHANGED);
    return S_OK;
}

BOOL CCategoryManager::LoadCategory(ULONG categoryId, CCategory* category)
{
    if (category == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_lock);
    if (m_db == nullptr)
        return FALSE;
    return m_db->LoadCategory(category, LONG(categoryId));
}

void CCategoryManager::SaveCategory(CCategory* category)
{
    CSingleThreadLock lock(&m_lock);
    if (m_db != nullptr && category != nullptr)
        m_db->SaveCategory(category);
}

// Automatic categories count as matches here, as the global id is not looked at. On a failed load
// the result is FALSE although *out holds an object, so callers need to test the result.
BOOL CCategoryManager::FindOrCreateCategory(const CCVString& name, CCategoryPtr* out)
{
    if (out == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_lock);
    *out = CCategoryPtr(new CCategory);
    if (m_db != nullptr) {
        std::vector<CSmartPtr<CCategoryDesc>> descs;
        m_db->LoadCategoryDescs(&descs);
        for (const auto& desc : descs) {
            if (desc->m_name == name)
                return m_db->LoadCategory(out->Get(), desc->m_categoryId);
        }
    }
    (*out)->SetName(name);
    return TRUE;
}

// The caller gets its own loaded object; changes to it reach the database through SaveCategory. On
// failure *out is cleared, so no earlier category stays in it.
HRESULT CCategoryManager::GetCategory(ULONG categoryId, CCategoryPtr* out)
{
    if (out == nullptr)
        return E_POINTER;
    CCategoryPtr category(new CCategory);
    if (!LoadCategory(categoryId, category.Get())) {
        out->Release();
        return S_FALSE;
    }
    *out = std::move(category);
    return S_OK;
}

BOOL CCategoryManager::GetActiveCategoryMembers(std::vector<ULONG>* ids)
{
    CSingleThreadLock lock(&m_lock);
    if (m_activeCategory == 0)
        return FALSE;
    CCategory category;
    if (LoadCategory(m_activeCategory, &category))
        category.GetMemberIds(ids);
    // TRUE even when the category could not be loaded: the caller then sees a category without
    // members, not the whole library.
    return TRUE;
}

int CCategoryManager::SetItemCategories(ULONG catalogId, const CCVString& names)
{
    CSingleThreadLock lock(&m_lock);
    // Old memberships go first, so categories missing from names lose the item. An empty names
    // text therefore takes it out of all of them.
    if (m_db != nullptr)
        m_db->DeleteItemMemberships(LONG(catalogId));
    const std::u16string_view text = names.View();
    size_t start = 0;
    // For "A||B" the ranges are 0-1, 2-2 and 3-4: A and B are joined and the empty middle is
    // skipped. start then becomes 5, past the size 4, and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find(u'|', start);
        if (end == std::u16string_view::npos)
            end = text.size();
        if (end > start) {
            CCategoryPtr category;
            if (FindOrCreateCategory(CCVString(text.substr(start, end - start)), &category) && category) {
                category->AddMember(catalogId);
                // Saved before the next name is looked up, so a name given twice finds the
                // category made the first time.
                SaveCategory(category.Get());
            }
        }
        start = end + 1;
    }
    return 1;
}

void CCategoryManager::GetItemCategoryNames(CCatItem* item, CCVString* names)
{
    if (names == nullptr)
        return;
    *names = CCVString();
    if (item == nullptr)
        return;
    CSingleThreadLock lock(&m_lock);
    if (m_db != nullptr)
        m_db->GetItemCategoryNames(names, item->GetCatalogId());
}

// Does nothing when the engine offers no display list. The cast relies on this id being answered
// with an ICatDisplayListRefresh pointer; the reference gained by the query is given back at the
// end.
void CCategoryManager::RefreshDisplay()
{
    void* object = nullptr;
    if (FAILED(GetOuterUnknown()->QueryInterface(IID_CCatDisplayItemMgr, &object)) || object == nullptr)
        return;
    static_cast<ICatDisplayListRefresh*>(object)->Refresh();
    static_cast<ICatDisplayListRefresh*>(object)->Release();
}
