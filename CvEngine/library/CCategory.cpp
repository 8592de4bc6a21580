/*
 * Holds a category's name, its GUID and two separate member sets, one of catalog ids and one of
 * global ids. Adding to one set does not touch the other; only ClearMembers empties both.
 * Duplicates are dropped by the sets, and the getters hand out copies, so callers cannot change
 * the membership through them.
 */
#include "CCategory.h"

#include <cstring>

void CCategory::GetName(CCVString* name) const
{
    if (name != nullptr)
        *name = m_name;
}

void CCategory::SetGlobalId(ULONG a, ULONG b, ULONG c, ULONG d)
{
    // The words are copied as they lie in memory, so b fills Data2 and Data3: on Windows
    // 0x00112233 gives Data2 0x2233 and Data3 0x0011.
    const uint32_t words[4] = {uint32_t(a), uint32_t(b), uint32_t(c), uint32_t(d)};
    static_assert(sizeof(words) == sizeof(GUID));
    std::memcpy(&m_globalId, words, sizeof(GUID));
}

bool CCategory::IsAutoCategory() const
{
    return IsEqualGUID(m_globalId, kAutoCategoryId);
}

// Returns 0 when the id was added and 1 when it was already a member.
int CCategory::AddMember(ULONG catalogId)
{
    return m_members.insert(catalogId).second ? 0 : 1;
}

void CCategory::RemoveMember(ULONG catalogId)
{
    m_members.erase(catalogId);
}

bool CCategory::HasMember(ULONG catalogId) const
{
    return m_members.count(catalogId) != 0;
}

// Appends to *ids without clearing it. The result tells whether there are members, even with a
// null list.
bool CCategory::GetMemberIds(std::vector<ULONG>* ids) const
{
    if (ids != nullptr)
        ids->insert(ids->end(), m_members.begin(), m_members.end());
    return !m_members.empty();
}

void CCategory::AddGlobalIdMember(const GUID& id)
{
    m_globalMembers.insert(id);
}

void CCategory::GetGlobalIdMembers(std::vector<GUID>* ids) const
{
    if (ids != nullptr)
        ids->insert(ids->end(), m_globalMembers.begin(), m_globalMembers.end());
}

void CCategory::ClearMembers()
{
    m_members.clear();
    m_globalMembers.clear();
}

std::vector<LONG> CCategory::GetMemberIds()
{
    return std::vector<LONG>(m_members.begin(), m_members.end());
}

std::vector<GUID> CCategory::GetMemberGlobalIds()
{
    return std::vector<GUID>(m_globalMembers.begin(), m_globalMembers.end());
}

// Any fixed order will do for the set; this one goes byte by byte, not by the GUID's printed form.
bool CCategory::GuidLess::operator()(const GUID& a, const GUID& b) const
{
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}
