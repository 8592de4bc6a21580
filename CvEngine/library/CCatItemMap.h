// The catalog's items by catalog id: (id, item) pairs in one array in id order. The display
// lists walk every item in id order at each sort, filter and refresh of a 100,000-item library,
// and the load adds every item: an array is read in sequence and costs 16 bytes an item, where
// a tree costs a heap block and a pointer chase per item. New ids are the largest, so adding
// is an append; taking an item out moves the pairs after it.
//
// The part of std::map the catalog uses, with one difference: any insertion or erasure
// invalidates every iterator, so none is kept across a change.
//
// Threads: guarded by the catalog's item lock.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "WinTypes.h"

class CCatItem;

class CCatItemMap {
public:
    using value_type = std::pair<ULONG, CCatItem*>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    iterator begin() { return m_pairs.begin(); }
    iterator end() { return m_pairs.end(); }
    const_iterator begin() const { return m_pairs.begin(); }
    const_iterator end() const { return m_pairs.end(); }
    size_t size() const { return m_pairs.size(); }
    bool empty() const { return m_pairs.empty(); }
    void clear() { m_pairs.clear(); }

    // The first pair whose id is not less than id.
    iterator lower_bound(ULONG id)
    {
        return std::lower_bound(m_pairs.begin(), m_pairs.end(), id,
                                [](const value_type& pair, ULONG key) { return pair.first < key; });
    }
    iterator find(ULONG id)
    {
        const iterator found = lower_bound(id);
        return found != m_pairs.end() && found->first == id ? found : m_pairs.end();
    }
    size_t count(ULONG id) { return find(id) != m_pairs.end() ? 1 : 0; }

    // Adds (id, item) unless id is held: the pair of id and whether it was added.
    std::pair<iterator, bool> emplace(ULONG id, CCatItem* item)
    {
        if (m_pairs.empty() || m_pairs.back().first < id) {
            m_pairs.emplace_back(id, item);
            return {m_pairs.end() - 1, true};
        }
        const iterator at = lower_bound(id);
        if (at != m_pairs.end() && at->first == id)
            return {at, false};
        return {m_pairs.insert(at, value_type(id, item)), true};
    }
    // The item slot of id, made (NULL) when missing.
    CCatItem*& operator[](ULONG id) { return emplace(id, nullptr).first->second; }
    // Takes id out: 1 when it was held.
    size_t erase(ULONG id)
    {
        const iterator found = find(id);
        if (found == m_pairs.end())
            return 0;
        m_pairs.erase(found);
        return 1;
    }

private:
    std::vector<value_type> m_pairs;
};
