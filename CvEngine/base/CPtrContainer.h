// Owning list of plain objects with virtual destructors: the container deletes each element on
// removal, on DeleteAll and on destruction.
// Not locked; a list shared between threads is guarded by its owner.
#pragma once

#include <memory>
#include <vector>

#include "WinTypes.h"

template <class T>
class CPtrContainer {
public:
    CPtrContainer() = default;
    virtual ~CPtrContainer() { DeleteAll(); }

    CPtrContainer(const CPtrContainer&) = delete;
    CPtrContainer& operator=(const CPtrContainer&) = delete;

    // Appends element; the container owns it from now on (also when the append throws).
    void Add(T* element)
    {
        std::unique_ptr<T> guard(element);
        m_items.push_back(element);
        guard.release();
    }

    // Inserts before index; at or past the end it appends. The container owns element.
    void InsertAt(unsigned index, T* element)
    {
        std::unique_ptr<T> guard(element);
        if (index >= m_items.size())
            m_items.push_back(element);
        else
            m_items.insert(m_items.begin() + index, element);
        guard.release();
    }

    unsigned GetCount() const { return static_cast<unsigned>(m_items.size()); }

    // Copies the pointer into *out (still owned by the container); FALSE past the end.
    BOOL GetAt(unsigned index, T** out) const
    {
        if (index >= m_items.size() || !out)
            return FALSE;
        *out = m_items[index];
        return TRUE;
    }

    // Deletes the element and closes the gap; past the end does nothing.
    void RemoveAt(unsigned index)
    {
        if (index >= m_items.size())
            return;
        T* p = m_items[index];
        m_items.erase(m_items.begin() + index);
        delete p;
    }

    // Deletes every element and empties the list.
    void DeleteAll()
    {
        std::vector<T*> items;
        items.swap(m_items);
        for (T* p : items)
            delete p;
    }

private:
    std::vector<T*> m_items;
};
