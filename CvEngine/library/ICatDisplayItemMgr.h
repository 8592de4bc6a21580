// One filtered, sorted view of the library for one list window of the front end.
#pragma once

#include "CCVString.h"
#include "ICatDisplayItem.h"
#include "ICatalog.h"
#include "Unknown.h"

// {1498E2EC-4855-4EB2-AC30-27162D0D3A51}
constexpr IID IID_ICatDisplayItemMgr = {0x1498E2EC, 0x4855, 0x4EB2, {0xAC, 0x30, 0x27, 0x16, 0x2D, 0x0D, 0x3A, 0x51}};

class ICatDisplayItemMgr : public IUnknown {
public:
    // The item shown at displayIndex, AddRef'd; E_FAIL past the end or when it is gone.
    virtual HRESULT GetItemAt(LONG displayIndex, ICatDisplayItem** item) = 0;
    // Any library item by id (the view need not show it).
    virtual HRESULT GetItemById(ULONG catalogId, ICatDisplayItem** item) = 0;
    // Saves the item (and writes its tags when allowed). Always S_OK.
    virtual HRESULT CommitItem(ICatDisplayItem* item) = 0;
    virtual HRESULT GetCount(LONG* count) = 0;
    // fieldId 0 = unsorted. With keepItemId (not -1) and positionChange, *positionChange
    // receives how far that item moved. Always S_OK.
    virtual HRESULT Sort(short fieldId, BOOL ascending, ULONG keepItemId, LONG* positionChange) = 0;
    // Words separated by blanks; every word must occur in the item's text. S_FALSE when the
    // catalog cannot be reached.
    virtual HRESULT SetFilterText(const CCVString& text) = 0;
    // Item kinds shown (1 audio, 2 video, 4 sound effect); refreshes the view.
    virtual HRESULT SetKindMask(ULONG mask) = 0;
    // Shows the items most similar to the first of items in the "(Search Results)" category.
    virtual HRESULT ShowSimilarItems(IItemIdList* items) = 0;

protected:
    ~ICatDisplayItemMgr() = default;
};
