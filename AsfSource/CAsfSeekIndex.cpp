/*
 * Keeps restart points sorted by file offset, so that both lookups can use binary search; Add
 * protects that order by refusing an offset that does not grow.
 */
#include "CAsfSeekIndex.h"

#include <algorithm>

bool CAsfSeekIndex::Add(const ASF_SEEK_ENTRY& entry)
{
    if (!m_entries.empty() && entry.packetPos <= m_entries.back().packetPos)
        return false;
    m_entries.push_back(entry);
    return true;
}

int CAsfSeekIndex::FindAnchor(INT64 frame) const
{
    // Positions grow with the file offsets.
    const auto after = std::upper_bound(m_entries.begin(), m_entries.end(), frame,
                                        [](INT64 f, const ASF_SEEK_ENTRY& e) { return f < e.position; });
    // With blocks starting at 0, 2048 and 4096, frame 3000 gives index 1; if that entry is silent
    // the loop steps back to 0. A frame before the first block gives -1.
    int index = int(after - m_entries.begin()) - 1;
    while (index >= 0 && m_entries[size_t(index)].silent)
        --index;
    return index;
}

bool CAsfSeekIndex::Matches(INT64 packetPos, INT64 packetPts, INT64 position, INT64 frames, ULONGLONG hash) const
{
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), packetPos,
                                     [](const ASF_SEEK_ENTRY& e, INT64 pos) { return e.packetPos < pos; });
    // Only the packet's first media object has an entry: the others say nothing.
    if (at == m_entries.end() || at->packetPos != packetPos || at->packetPts != packetPts)
        return true;
    return at->position == position && at->frames == frames && at->hash == hash;
}
