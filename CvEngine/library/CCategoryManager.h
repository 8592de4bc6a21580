// The engine part that owns the categories: their definitions and memberships live in the
// library database (the catalog hands its database over in Initialize) and are loaded into
// CCategory objects on demand. It also keeps the active category (0 = the whole library,
// never stored: every start shows the whole library) and the automatic category the folder
// watcher is filling. Automatic categories are deleted at every start; they never take over a
// user's category of the same name (the automatic one is numbered instead: "House (2)").
//
// Threads: the UI thread, the folder watcher, the importers and the display lists. The manager
// lock (recursive) guards the database calls, the active id and the open automatic category.
// UI posts and display refreshes happen after it is released, so a display list, which takes
// this lock inside its own, never waits on it while this lock waits for the list.
#pragma once

#include "CCategory.h"
#include "CSingleThreadToken.h"
#include "CSmartPtr.h"
#include "CUnknown.h"
#include "CatalogServices.h"
#include "ICategoryManager.h"

class CCatItem;

using CCategoryPtr = CSmartPtr<CCategory>;

class CCategoryManager : public CUnknown, public ICategoryManager, public ICategoryTableUser {
public:
    static constexpr const WCHAR* kSearchResultsName = u"(Search Results)";
    static constexpr const WCHAR* kMarkedFormat = u" - *";
    // Appended to a folder's name when a user category has the name already.
    static constexpr const WCHAR* kAutoNumberFormat = u" (%d)";

    // outer: the engine (NULL: stand-alone, count 1 for the caller).
    explicit CCategoryManager(IUnknown* outer);
    ~CCategoryManager() override;

    DECLARE_CV_IUNKNOWN
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Asks the engine's catalog for the database, deletes the automatic categories, posts
    // UIUPDATE_CATEGORIES_CHANGED and UIUPDATE_ACTIVE_CATEGORY_CHANGED.
    HRESULT Initialize();

    // ICategoryTableUser
    void SetCategoryTable(CCatalogDb* db) override;

    // ICategoryManager
    HRESULT CreateCategory(const CCVString& name, ULONG* categoryId) override;
    HRESULT DeleteCategory(ULONG categoryId) override;
    HRESULT GetActiveCategory(ULONG* categoryId) override;
    HRESULT SetActiveCategory(ULONG categoryId) override;
    HRESULT AddItemsToCategory(IItemIdList* items, ULONG categoryId) override;
    HRESULT RemoveItemsFromCategory(IItemIdList* items, ULONG categoryId) override;
    HRESULT AddItemToAutoCategory(ULONG itemId, const CCVString& categoryName) override;
    HRESULT GetCategoryList(IIdBstrList* out, IItemIdList* markItems) override;
    HRESULT CloseAutoCategory() override;

    // Engine side.
    BOOL LoadCategory(ULONG categoryId, CCategory* category);
    void SaveCategory(CCategory* category);
    // The first category of that name (case-sensitive), loaded; else a new unsaved one.
    BOOL FindOrCreateCategory(const CCVString& name, CCategoryPtr* out);
    // The automatic category of a watched sub-folder: never a user's category. Named after the
    // folder, or, when a user category has that name, "name (2)", "name (3)", ... (the first
    // name no user category has); an automatic category of that name is loaded, else a new
    // unsaved one is made.
    BOOL FindOrCreateAutoCategory(const CCVString& folderName, CCategoryPtr* out);
    // S_OK with the loaded category, S_FALSE when it cannot be loaded.
    HRESULT GetCategory(ULONG categoryId, CCategoryPtr* out);
    // FALSE when the whole library is active; else the active category's members appended.
    BOOL GetActiveCategoryMembers(std::vector<ULONG>* ids);
    // The item leaves every category and joins those named in names ("|" between names;
    // empty names are passed over). Missing categories are made. Returns 1.
    int SetItemCategories(ULONG catalogId, const CCVString& names);
    // The names of the categories holding the item, "|" between them.
    void GetItemCategoryNames(CCatItem* item, CCVString* names);
    // Refreshes the default display list (and the views chained behind it).
    void RefreshDisplay();

    CCategoryManager(const CCategoryManager&) = delete;
    CCategoryManager& operator=(const CCategoryManager&) = delete;

private:
    void SaveOpenAutoCategory(); // lock held

    CCatalogDb* m_db = nullptr; // not owned
    CSingleThreadToken m_lock;
    ULONG m_activeCategory = 0;
    CCategoryPtr m_autoCategory;
    CCVString m_autoFolderName; // the folder whose items m_autoCategory collects
};

// Clears *holder, then asks object (the engine or an engine part) for the category manager.
void QueryCategoryManager(IUnknown* object, CSmartPtr<CCategoryManager>* holder);
