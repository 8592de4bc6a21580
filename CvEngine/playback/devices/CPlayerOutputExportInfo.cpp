/*
 * Keeps track marks as separately owned heap items, so sorting exchanges pointers and not the tag
 * strings. Items stay in the order they were added until SortItems is called.
 */
#include "CPlayerOutputExportInfo.h"

#include <utility>

void CPlayerOutputExportInfo::AddItem(LONGLONG position, const CCVString& title, const CCVString& artist,
                                      const CCVString& album)
{
    auto item = std::make_unique<CPlayerOutputExportInfoItem>();
    item->position = position;
    item->title = title;
    item->artist = artist;
    item->album = album;
    m_items.push_back(std::move(item));
}

int CPlayerOutputExportInfo::GetItem(LONGLONG* position, int index, CCVString* title, CCVString* artist,
                                     CCVString* album) const
{
    // Tested before the cast to size_t, which would turn a negative index into a huge one.
    if (index < 0 || index >= GetCount())
        return 0;
    const CPlayerOutputExportInfoItem& item = *m_items[size_t(index)];
    if (position)
        *position = item.position;
    if (title)
        *title = item.title;
    if (artist)
        *artist = item.artist;
    if (album)
        *album = item.album;
    return 1;
}

// Each pass of i leaves the smallest remaining position at i: 30, 10, 20 becomes 10, 30, 20 and
// then 10, 20, 30.
void CPlayerOutputExportInfo::SortItems()
{
    // Exchange sort: swaps only when the later position is strictly smaller.
    for (size_t i = 0; i < m_items.size(); ++i)
        for (size_t j = i + 1; j < m_items.size(); ++j)
            if (m_items[j]->position < m_items[i]->position)
                std::swap(m_items[i], m_items[j]);
}
