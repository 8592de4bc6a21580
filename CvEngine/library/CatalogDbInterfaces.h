// What the catalog database exchanges with its callers: the catalog that takes loaded items,
// a category's rows, id lists and (id, name) lists, and the description of one category.
// Plain tables of operations (no IUnknown part); the database never keeps them.
#pragma once

#include <vector>

#include "CCVString.h"
#include "CSmartPtrTarget.h"
#include "Guid.h"
#include "WinTypes.h"

class CCatItem;

// The catalog as the database's load sees it.
class ICatalogItemLoader {
public:
    // Creates and enters the item of a loaded row; NULL when it cannot. The catalog keeps the
    // item (no reference is passed).
    virtual CCatItem* AddLoadedItem(LONG catalogId, BOOL soundEffect) = 0;

protected:
    ~ICatalogItemLoader() = default;
};

// A category as the database stores it: the definition and its members.
class ICatalogDbCategory {
public:
    // -1 when new.
    virtual LONG GetCategoryId() = 0;
    virtual void SetCategoryId(LONG id) = 0;
    virtual CCVString GetName() = 0;
    virtual void SetName(const CCVString& name) = 0;
    virtual GUID GetGlobalId() = 0;
    virtual void SetGlobalId(const GUID& id) = 0;
    // UTC seconds, 0 when never saved.
    virtual INT64 GetLastUpdated() = 0;
    virtual void SetLastUpdated(INT64 seconds) = 0;
    virtual std::vector<LONG> GetMemberIds() = 0;
    virtual std::vector<GUID> GetMemberGlobalIds() = 0;
    virtual void AddMemberId(LONG catalogId) = 0;
    virtual void AddMemberGlobalId(const GUID& globalId) = 0;

protected:
    ~ICatalogDbCategory() = default;
};

// An ordered list of 32-bit ids (catalog ids, track ids) passed between the engine and the
// front end.
class IItemIdList {
public:
    virtual HRESULT Add(LONG catalogId) = 0;
    // S_OK with the id. Past the last id a list answers S_FALSE or a failure, so readers walk
    // the list while the answer is S_OK.
    virtual HRESULT GetAt(LONG index, LONG* catalogId) = 0;

protected:
    ~IItemIdList() = default;
};

// A list of (id, name) pairs.
class IIdBstrList {
public:
    virtual HRESULT Add(LONG id, const CCVString& name) = 0;
    // The pair at index: S_OK; S_FALSE at or past the end. Lists that are only filled (the
    // engine's collectors) answer E_NOTIMPL.
    virtual HRESULT GetAt(LONG index, LONG* id, CCVString* name)
    {
        return E_NOTIMPL;
    }

protected:
    ~IIdBstrList() = default;
};

// The description of one category as listed from [Category Definitions].
class CCategoryDesc : public CSmartPtrTarget {
public:
    LONG m_categoryId = -1;
    CCVString m_name;
    GUID m_globalId = GUID_NULL;
    INT64 m_lastUpdated = 0;
};
