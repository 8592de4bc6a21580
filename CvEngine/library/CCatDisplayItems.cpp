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

    const size_t count = m_visible.size();
    std::vector<ULONG> sorted;
    sorted.reserve(count);
    if ((fieldId & 0xFF) != 0) {
        std::vector<CCatalog::TextEntry> entries(count);
        for (size_t i = 0; i < count; ++i) {
            entries[i].position = LONG(i);
            entries[i].catalogId = m_visible[i];
        }
        std::vector<CCVString> texts(count);
        if (FAILED(catalog->FillSortTexts(ULONG(uint16_t(fieldId)), entries, texts)))
            return; // an item vanished meanwhile: keep the list as it is
        // Sorted as small keys viewing the entries' texts, so no string is copied or moved;
        // the first sixteen characters, packed most significant first, decide most comparisons
        // without touching the texts (a text shorter than that counts as padded with 0, and
        // equal prefixes fall back to the full comparison, so the order stays ordinal).
        constexpr size_t kHeadWords = 4;
        struct Key {
            uint64_t head[kHeadWords];
            std::u16string_view text;
            uint32_t position;
            ULONG catalogId;
        };
        std::vector<Key> keys;
        keys.reserve(count);
        for (const auto& entry : entries) {
            Key key{{}, entry.text.View(), uint32_t(entry.position), entry.catalogId};
            for (size_t i = 0; i < 4 * kHeadWords && i < key.text.size(); ++i)
                key.head[i / 4] |= uint64_t(key.text[i]) << (48 - 16 * (i % 4));
            keys.push_back(key);
        }
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            for (size_t i = 0; i < kHeadWords; ++i) {
                if (a.head[i] != b.head[i])
                    return a.head[i] < b.head[i];
            }
            const int order = a.text.compare(b.text);
            if (order != 0)
                return order < 0;
            return a.position < b.position;
        });
        for (const Key& key : keys)
            sorted.push_back(key.catalogId);
    } else {
        std::vector<CCatalog::NumericEntry> entries(count);
        for (size_t i = 0; i < count; ++i) {
            entries[i].position = LONG(i);
            entries[i].catalogId = m_visible[i];
        }
        catalog->FillSortValues(ULONG(uint16_t(fieldId)), entries);
        OrderNumericEntries(&entries);
        for (const auto& entry : entries)
            sorted.push_back(entry.catalogId);
    }
    if (!ascending)
        std::reverse(sorted.begin(), sorted.end());
    m_visible = std::move(sorted);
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
