#include "CCatDisplayItems.h"

#include <algorithm>

int CCatDisplayItems::GetAt(LONG index, ULONG* id) const
{
    if (index < 0 || size_t(index) >= m_visible.size())
        return 0;
    if (id != nullptr)
        *id = m_visible[size_t(index)];
    return 1;
}

LONG CCatDisplayItems::Find(ULONG id) const
{
    const auto found = std::find(m_visible.begin(), m_visible.end(), id);
    return found == m_visible.end() ? -1 : LONG(found - m_visible.begin());
}

void CCatDisplayItems::Clear()
{
    m_visible.clear();
    m_all.clear();
    m_allSaved = FALSE;
    m_resortNeeded = FALSE;
}

CCatDisplayItems CCatDisplayItems::EmptyWithSameSort() const
{
    CCatDisplayItems empty;
    empty.m_sortField = m_sortField;
    empty.m_ascending = m_ascending;
    return empty;
}

void CCatDisplayItems::OrderNumericEntries(std::vector<CCatalog::NumericEntry>* entries)
{
    // Positions are unique, so this order is total and needs no stable sort.
    std::sort(entries->begin(), entries->end(), [](const CCatalog::NumericEntry& a, const CCatalog::NumericEntry& b) {
        if (uint32_t(a.value) != uint32_t(b.value))
            return uint32_t(a.value) < uint32_t(b.value);
        return uint32_t(a.position) < uint32_t(b.position);
    });
}

void CCatDisplayItems::Sort(CCatalog* catalog, short fieldId, BOOL ascending)
{
    if (m_allSaved && (fieldId != m_sortField || (ascending != FALSE) != (m_ascending != FALSE)))
        m_resortNeeded = TRUE;
    m_sortField = fieldId;
    m_ascending = ascending;
    if (fieldId == 0 || m_visible.empty() || catalog == nullptr)
        return;

    // The sorted ids are written over the visible ones, which the keys hold meanwhile.
    const size_t count = m_visible.size();
    if ((fieldId & 0xFF) != 0) {
        // Sorted by the lower-case texts, ordinal, then by previous position: small keys whose
        // first sixteen units in lower case (packed most significant first) and length decide
        // every comparison of texts that fit in the head; equal heads of two longer texts
        // fall back to comparing the rest of the item texts in lower case, which are never
        // copied or lower-cased whole.
        CCatalog::TextSortKeys keys(count);
        for (size_t i = 0; i < count; ++i) {
            keys[i].position = uint32_t(i);
            keys[i].catalogId = m_visible[i];
        }
        CCatalog::SortTexts texts;
        if (FAILED(catalog->FillSortTextKeys(ULONG(uint16_t(fieldId)), keys, texts)))
            return; // an item vanished meanwhile: keep the list as it is
        std::sort(keys.begin(), keys.end(), [&texts](const CCatalog::TextSortKey& a, const CCatalog::TextSortKey& b) {
            for (size_t i = 0; i < CatalogText::kHeadWords; ++i) {
                if (a.head[i] != b.head[i])
                    return a.head[i] < b.head[i];
            }
            constexpr uint32_t head = uint32_t(CatalogText::kHeadUnits);
            // Equal heads: a text that fits in its head equals the other's first units, so
            // the shorter text comes first; two longer texts are compared past their heads.
            if (a.length != b.length && (a.length <= head || b.length <= head))
                return a.length < b.length;
            if (a.length > head) {
                const int order = CatalogText::CompareLowered(texts[a.text].View().substr(head),
                                                              texts[b.text].View().substr(head));
                if (order != 0)
                    return order < 0;
            }
            return a.position < b.position;
        });
        for (size_t i = 0; i < count; ++i)
            m_visible[i] = keys[i].catalogId;
    } else {
        std::vector<CCatalog::NumericEntry> entries(count);
        for (size_t i = 0; i < count; ++i) {
            entries[i].position = LONG(i);
            entries[i].catalogId = m_visible[i];
        }
        catalog->FillSortValues(ULONG(uint16_t(fieldId)), entries);
        OrderNumericEntries(&entries);
        for (size_t i = 0; i < count; ++i)
            m_visible[i] = entries[i].catalogId;
    }
    if (!ascending)
        std::reverse(m_visible.begin(), m_visible.end());
}

void CCatDisplayItems::BeginFilter(CCatalog* catalog)
{
    if (!m_allSaved) {
        m_all = m_visible;
        m_allSaved = TRUE;
        return;
    }
    if (m_resortNeeded) {
        m_visible = m_all;
        const BOOL saved = m_allSaved;
        m_allSaved = FALSE; // the resort of the full list is not a change while filtering
        Resort(catalog);
        m_allSaved = saved;
        m_all = m_visible;
        m_resortNeeded = FALSE;
    }
}

void CCatDisplayItems::MakeFilterEntries(bool narrowing, std::vector<CCatalog::NumericEntry>* entries) const
{
    const std::vector<ULONG>& from = narrowing ? m_visible : m_all;
    entries->resize(from.size());
    for (size_t i = 0; i < from.size(); ++i) {
        (*entries)[i].value = 0;
        (*entries)[i].position = LONG(i);
        (*entries)[i].catalogId = from[i];
    }
}

void CCatDisplayItems::ApplyFilterResult(const std::vector<CCatalog::NumericEntry>& entries, BOOL keepAll)
{
    m_visible.clear();
    for (const auto& entry : entries) {
        if (keepAll || entry.value != 0)
            m_visible.push_back(entry.catalogId);
    }
}
