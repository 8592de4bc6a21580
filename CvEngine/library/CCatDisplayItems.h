// The ordered catalog ids behind one display list: the visible ids in display order and, while
// a word filter is active, the unfiltered list it was taken from. Sorting is by one catalog
// field; items with equal keys keep their previous relative order (ascending) or the exact
// reverse of it (descending), whatever the sorting algorithm.
//
// Threads: guarded by the owning view's lock; the catalog calls take the catalog's lock inside.
#pragma once

#include <vector>

#include "CCatalog.h"

class CCatDisplayItems {
public:
    // 1, or 0 past the end.
    int GetAt(LONG index, ULONG* id) const;
    LONG GetCount() const { return LONG(m_visible.size()); }
    // Index of id among the visible ids, -1 when absent.
    LONG Find(ULONG id) const;
    // Empties both lists; the filter's saved list is forgotten.
    void Clear();
    // An empty list with this one's sort settings (what Clear leaves of a copy, without the
    // copy).
    CCatDisplayItems EmptyWithSameSort() const;
    void SetIds(std::vector<ULONG> ids) { m_visible = std::move(ids); }
    const std::vector<ULONG>& GetIds() const { return m_visible; }
    void Sort(CCatalog* catalog, short fieldId, BOOL ascending);
    void Resort(CCatalog* catalog) { Sort(catalog, m_sortField, m_ascending); }
    short GetSortField() const { return m_sortField; }
    BOOL IsAscending() const { return m_ascending; }

    // Saves the unfiltered list when a filter starts; puts it in the current order when the
    // sort changed while the filter was active.
    void BeginFilter(CCatalog* catalog);
    // The entries a filter pass starts from: the visible ids when narrowing, else all ids;
    // value 0, position = index.
    void MakeFilterEntries(bool narrowing, std::vector<CCatalog::NumericEntry>* entries) const;
    // The visible list becomes the ids of entries with a non-zero value (all of them with
    // keepAll), in the entries' order.
    void ApplyFilterResult(const std::vector<CCatalog::NumericEntry>& entries, BOOL keepAll);

    // Puts numeric entries in order of (value, previous position), both unsigned 32-bit.
    static void OrderNumericEntries(std::vector<CCatalog::NumericEntry>* entries);

private:
    std::vector<ULONG> m_visible;
    std::vector<ULONG> m_all;
    BOOL m_allSaved = FALSE;
    short m_sortField = 0;
    BOOL m_ascending = TRUE;
    BOOL m_resortNeeded = FALSE;
};
