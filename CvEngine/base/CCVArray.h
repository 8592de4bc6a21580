// Array of reference-counted CCVBase objects (lists of paths and names as CCVString objects).
// The array holds one reference of its own to each element: Add takes a new reference, the
// caller keeps and releases its own, and the array releases its references when it is destroyed
// or emptied. The array itself is a CCVBase and so can be reference counted too.
// Not locked; a list shared between threads is guarded by its owner.
#pragma once

#include <vector>

#include "CCVBase.h"
#include "CvExceptions.h"

template <class T>
class CCVArray : public CCVBase {
public:
    CCVArray() = default;
    ~CCVArray() override { RemoveAll(); }

    // Copying would need its own references to every element; no caller needs it.
    CCVArray(const CCVArray&) = delete;
    CCVArray& operator=(const CCVArray&) = delete;

    // Adds a reference to element (when not NULL) and appends it; returns 0.
    int Add(T* element)
    {
        m_items.reserve(m_items.size() + 1); // so that a failed append leaves no extra reference
        if (element)
            element->AddRef();
        m_items.push_back(element);
        return 0;
    }

    // The element pointer without an added reference; an index at or past the count throws
    // CCVException by value.
    T* GetAt(unsigned index) const
    {
        if (index >= m_items.size())
            throw CCVException();
        return m_items[index];
    }

    unsigned GetCount() const { return static_cast<unsigned>(m_items.size()); }
    unsigned GetSize() const { return GetCount(); }

    // Releases every element and empties the array.
    void RemoveAll()
    {
        std::vector<T*> items;
        items.swap(m_items);
        for (T* p : items)
            if (p)
                p->Release();
    }

private:
    std::vector<T*> m_items;
};
