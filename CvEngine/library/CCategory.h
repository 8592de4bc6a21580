// One category of the library: a name, the catalog ids of its members, the members the database
// keeps by their global id (loaded and saved back untouched), its row id and its global id.
// A category whose global id is kAutoCategoryId was made by the folder watcher.
//
// Threads: a category is used by one thread at a time (the category manager's lock).
#pragma once

#include <set>
#include <vector>

#include "CCVString.h"
#include "CSmartPtrTarget.h"
#include "CatalogDbInterfaces.h"
#include "Guid.h"

// {69BE775C-4FE6-42D6-A7AD-97AE44254D38}
constexpr GUID kAutoCategoryId = {0x69BE775C, 0x4FE6, 0x42D6, {0xA7, 0xAD, 0x97, 0xAE, 0x44, 0x25, 0x4D, 0x38}};

class CCategory : public CSmartPtrTarget, public ICatalogDbCategory {
public:
    CCategory() = default;

    void SetName(const CCVString& name) override { m_name = name; }
    void GetName(CCVString* name) const;
    CCVString GetName() override { return m_name; }
    void SetGlobalId(ULONG a, ULONG b, ULONG c, ULONG d);
    void SetGlobalId(const GUID& id) override { m_globalId = id; }
    GUID GetGlobalId() override { return m_globalId; }
    bool IsAutoCategory() const;

    // 0 when added, 1 when it already was a member.
    int AddMember(ULONG catalogId);
    void RemoveMember(ULONG catalogId);
    bool HasMember(ULONG catalogId) const;
    // Appends the members in ascending order; true when there is at least one.
    bool GetMemberIds(std::vector<ULONG>* ids) const;
    void AddGlobalIdMember(const GUID& id);
    void GetGlobalIdMembers(std::vector<GUID>* ids) const;
    void ClearMembers();

    // ICatalogDbCategory
    LONG GetCategoryId() override { return m_categoryId; }
    void SetCategoryId(LONG id) override { m_categoryId = id; }
    INT64 GetLastUpdated() override { return m_lastUpdated; }
    void SetLastUpdated(INT64 seconds) override { m_lastUpdated = seconds; }
    std::vector<LONG> GetMemberIds() override;
    std::vector<GUID> GetMemberGlobalIds() override;
    void AddMemberId(LONG catalogId) override { AddMember(ULONG(catalogId)); }
    void AddMemberGlobalId(const GUID& globalId) override { AddGlobalIdMember(globalId); }

private:
    struct GuidLess {
        bool operator()(const GUID& a, const GUID& b) const;
    };

    CCVString m_name;
    std::set<ULONG> m_members;
    std::set<GUID, GuidLess> m_globalMembers;
    LONG m_categoryId = -1;
    GUID m_globalId = GUID_NULL;
    INT64 m_lastUpdated = 0;
};
