/*
 * Maps each catalog id to one stored result record; callers exchange copies with the map under its
 * lock and never get a reference into it.
 */
#include "CProfResultsCache.h"

void CProfResultsCache::Put(ULONG catalogId, const CProfResults& results)
{
    CSingleThreadLock lock(&m_token);
    auto found = m_entries.find(catalogId);
    if (found == m_entries.end())
        m_entries.emplace(catalogId, results);
    else
        found->second.CopyFrom(results);
}

BOOL CProfResultsCache::Get(ULONG catalogId, CProfResults* out)
{
    if (out == nullptr)
        return FALSE;
    CSingleThreadLock lock(&m_token);
    auto found = m_entries.find(catalogId);
    if (found == m_entries.end())
        return FALSE;
    out->CopyFrom(found->second);
    return TRUE;
}

void CProfResultsCache::Remove(ULONG catalogId)
{
    CSingleThreadLock lock(&m_token);
    // Erasing an id that has no entry does nothing.
    m_entries.erase(catalogId);
}

size_t CProfResultsCache::GetCount()
{
    CSingleThreadLock lock(&m_token);
    return m_entries.size();
}
