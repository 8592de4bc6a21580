// Plain in-memory lists behind IItemIdList, IIdBstrList and IBstrList, for callers that collect
// ids or texts from the catalog. Not locked: one thread uses a list at a time.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "ICatalog.h"

class CItemIdList final : public IItemIdList {
public:
    HRESULT Add(LONG catalogId) override
    {
        m_ids.push_back(catalogId);
        return S_OK;
    }
    HRESULT GetAt(LONG index, LONG* catalogId) override
    {
        if (catalogId == nullptr || index < 0 || size_t(index) >= m_ids.size())
            return E_FAIL;
        *catalogId = m_ids[size_t(index)];
        return S_OK;
    }
    std::vector<LONG> m_ids;
};

class CIdBstrList final : public IIdBstrList {
public:
    HRESULT Add(LONG id, const CCVString& name) override
    {
        m_entries.emplace_back(id, name);
        return S_OK;
    }
    HRESULT GetAt(LONG index, LONG* id, CCVString* name) override
    {
        if (index < 0 || size_t(index) >= m_entries.size())
            return S_FALSE;
        if (id)
            *id = m_entries[size_t(index)].first;
        if (name)
            *name = m_entries[size_t(index)].second;
        return S_OK;
    }
    // Orders by text (code-unit order, case-sensitive), equal texts by ascending id. Lists
    // that are shown sort after the engine has filled them; Add keeps the engine's order.
    void Sort()
    {
        std::stable_sort(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
            const int byText = a.second.Compare(b.second);
            return byText != 0 ? byText < 0 : a.first < b.first;
        });
    }
    std::vector<std::pair<LONG, CCVString>> m_entries;
};

class CBstrList final : public IBstrList {
public:
    HRESULT Add(const CCVString& text) override
    {
        m_texts.push_back(text);
        return S_OK;
    }
    HRESULT GetAt(LONG index, CCVString* text) override
    {
        if (text == nullptr || index < 0 || size_t(index) >= m_texts.size())
            return E_FAIL;
        *text = m_texts[size_t(index)];
        return S_OK;
    }
    std::vector<CCVString> m_texts;
};
