// An IItemIdList over a vector of ids, for engine code that hands a list it built (a copy of
// the library's or a category's ids) to an operation taking IItemIdList. Made on the stack or
// as a member by whoever builds the list; not locked (one thread uses it at a time).
#pragma once

#include <utility>
#include <vector>

#include "CatalogDbInterfaces.h"

class VectorItemIdList final : public IItemIdList {
public:
    VectorItemIdList() = default;
    explicit VectorItemIdList(std::vector<LONG> ids) : m_ids(std::move(ids)) {}

    // Appends. S_OK (E_OUTOFMEMORY when the vector cannot grow).
    HRESULT Add(LONG id) override
    {
        try {
            m_ids.push_back(id);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    // S_OK with the id; S_FALSE past the end (or before it); E_POINTER for a NULL out.
    HRESULT GetAt(LONG index, LONG* id) override
    {
        if (id == nullptr)
            return E_POINTER;
        if (index < 0 || size_t(index) >= m_ids.size())
            return S_FALSE;
        *id = m_ids[size_t(index)];
        return S_OK;
    }

    const std::vector<LONG>& Ids() const { return m_ids; }

private:
    std::vector<LONG> m_ids;
};
