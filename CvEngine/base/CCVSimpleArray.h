// Array of plain values (numbers, id/text pairs, MIDI mapping records) on a CCVBase, so that the
// list itself can be reference counted and handed around. Appending, counting and clearing are
// the vector's own operations, reached through the wrappers below or Vector().
// Not locked; a list shared between threads is guarded by its owner.
#pragma once

#include <vector>

#include "BaseResults.h"
#include "CCVBase.h"
#include "CvExceptions.h"

template <class T>
class CCVSimpleArray : public CCVBase {
public:
    CCVSimpleArray() = default;

    // Copies the element into out; CV_ERR_INDEX (-3) with out unchanged when index is at or past
    // the count, else 0.
    int GetAt(unsigned index, T& out) const
    {
        if (index >= m_items.size())
            return CV_ERR_INDEX;
        out = m_items[index];
        return CV_OK;
    }

    // Reference to the element; an index at or past the count throws CCVException by value.
    T& ElementAt(unsigned index)
    {
        if (index >= m_items.size())
            throw CCVException();
        return m_items[index];
    }
    const T& ElementAt(unsigned index) const
    {
        if (index >= m_items.size())
            throw CCVException();
        return m_items[index];
    }

    void Add(const T& value) { m_items.push_back(value); }
    unsigned GetCount() const { return static_cast<unsigned>(m_items.size()); }
    void RemoveAll() { m_items.clear(); }

    std::vector<T>& Vector() { return m_items; }
    const std::vector<T>& Vector() const { return m_items; }
    auto begin() { return m_items.begin(); }
    auto end() { return m_items.end(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<T> m_items;
};
