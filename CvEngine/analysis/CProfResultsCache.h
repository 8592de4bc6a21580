// The analysis results of library items kept in memory, so that the library does not read the
// cache files again. Any thread; every call takes the cache's lock for the copy only.
#pragma once

#include <map>

#include "CProfResults.h"
#include "CSingleThreadToken.h"
#include "WinTypes.h"

class CProfResultsCache {
public:
    CProfResultsCache() = default;
    virtual ~CProfResultsCache() = default;

    // Inserts a copy, or overwrites the stored one.
    void Put(ULONG catalogId, const CProfResults& results);
    // Copies the entry into *out. FALSE (out untouched) when there is none or out is NULL.
    BOOL Get(ULONG catalogId, CProfResults* out);
    void Remove(ULONG catalogId);
    size_t GetCount();

    CProfResultsCache(const CProfResultsCache&) = delete;
    CProfResultsCache& operator=(const CProfResultsCache&) = delete;

private:
    CSingleThreadToken m_token;
    std::map<ULONG, CProfResults> m_entries;
};
