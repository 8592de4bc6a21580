/*
 * Answers questions over a stream's items: where the list ends, where the next or previous play
 * range starts, and which items are muted. The boundary searches scan the whole list instead of
 * relying on its order, and pass over empty pointers and items without a play range. Both mute
 * calls go through SetMutes, whose result tells the play manager whether it must reschedule.
 */
#include "CPlayList.h"

namespace {

bool HasPlayRange(const CPlayItem& item, LONGLONG* start, LONGLONG* end)
{
    return item.GetPlayRange(start, end) == S_OK;
}

} // namespace

LONGLONG CPlayList::GetLength() const
{
    LONGLONG length = 0;
    for (const CSmartPtr<CPlayItem>& item : m_items)
        if (item && item->GetEnd() > length)
            length = item->GetEnd();
    return length;
}

HRESULT CPlayList::GetNextBoundary(LONGLONG t, LONGLONG* out) const
{
    if (out == nullptr)
        return E_POINTER;
    bool found = false;
    LONGLONG best = 0;
    for (const CSmartPtr<CPlayItem>& item : m_items) {
        LONGLONG start = 0;
        LONGLONG end = 0;
        if (!item || !HasPlayRange(*item, &start, &end) || start <= t)
            continue;
        if (!found || start < best)
            best = start;
        found = true;
    }
    *out = found ? best : 0;
    return found ? S_OK : S_FALSE;
}

HRESULT CPlayList::GetPreviousBoundary(LONGLONG t, LONGLONG* out) const
{
    if (out == nullptr)
        return E_POINTER;
    bool found = false;
    LONGLONG best = 0;
    for (const CSmartPtr<CPlayItem>& item : m_items) {
        LONGLONG start = 0;
        LONGLONG end = 0;
        // With ranges 0 to 100, 90 to 200 and 190 to 300 and t = 195, the second still runs, so
        // the answer is 0 and not 90.
        if (!item || !HasPlayRange(*item, &start, &end) || start >= t || end >= t)
            continue;
        if (!found || start > best)
            best = start;
        found = true;
    }
    *out = found ? best : 0;
    return found ? S_OK : S_FALSE;
}

HRESULT CPlayList::SetMutes(bool previewSounds)
{
    bool changed = false;
    for (const CSmartPtr<CPlayItem>& item : m_items) {
        if (!item)
            continue;
        const bool muted = previewSounds ? item->IsPreviewItem() == 0 : item->IsPreviewItem() != 0;
        // One S_OK from an item is enough to report a change.
        if (item->SetMuted(muted ? TRUE : FALSE) == S_OK)
            changed = true;
    }
    return changed ? S_OK : S_FALSE;
}

HRESULT CPlayList::SetPlaybackMutes()
{
    return SetMutes(false);
}

HRESULT CPlayList::SetPreviewMutes()
{
    return SetMutes(true);
}
