// The user's categories of library items as the front end sees them: creating, deleting and
// listing categories, their members, the active category the display lists show, and the
// automatic categories the folder watcher fills.
#pragma once

#include "CCVString.h"
#include "CatalogDbInterfaces.h"
#include "ICatalog.h"
#include "Unknown.h"

// {45BAD6BE-6680-471D-9D2C-DAFE1F3BB5CE}
constexpr IID IID_ICategoryManager = {0x45BAD6BE, 0x6680, 0x471D, {0x9D, 0x2C, 0xDA, 0xFE, 0x1F, 0x3B, 0xB5, 0xCE}};
// {47EA5E0C-CEAC-4D0E-A263-E4DE17DC3489}: the category manager object itself.
constexpr IID IID_CCategoryManager = {0x47EA5E0C, 0xCEAC, 0x4D0E, {0xA2, 0x63, 0xE4, 0xDE, 0x17, 0xDC, 0x34, 0x89}};

class ICategoryManager : public IUnknown {
public:
    // E_FAIL for an empty name. "(Search Results)" is reused (emptied); any other name makes
    // a new category. *categoryId (may be NULL) receives its id.
    virtual HRESULT CreateCategory(const CCVString& name, ULONG* categoryId) = 0;
    virtual HRESULT DeleteCategory(ULONG categoryId) = 0;
    // 0 = the whole library.
    virtual HRESULT GetActiveCategory(ULONG* categoryId) = 0;
    virtual HRESULT SetActiveCategory(ULONG categoryId) = 0;
    virtual HRESULT AddItemsToCategory(IItemIdList* items, ULONG categoryId) = 0;
    virtual HRESULT RemoveItemsFromCategory(IItemIdList* items, ULONG categoryId) = 0;
    // S_OK when added, S_FALSE when already a member or the category cannot be made.
    virtual HRESULT AddItemToAutoCategory(ULONG itemId, const CCVString& categoryName) = 0;
    // Every category (id, name); with markItems, categories holding any of them are listed
    // as "<name> - *".
    virtual HRESULT GetCategoryList(IIdBstrList* out, IItemIdList* markItems) = 0;
    virtual HRESULT CloseAutoCategory() = 0;

protected:
    ~ICategoryManager() = default;
};
