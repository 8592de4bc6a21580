// The play items of one play stream, in the order the mix manager gave them. Owned by the
// stream's play manager; the scheduler takes a copy of the item list (the items are counted,
// so the copy may outlive a later SetItems). UI thread only.
#pragma once

#include "CPlayItem.h"
#include "CSmartPtr.h"
#include "CVectorArray.h"
#include "WinTypes.h"

class CPlayList {
public:
    CPlayList() = default;
    virtual ~CPlayList() = default;
    CPlayList(const CPlayList&) = delete;
    CPlayList& operator=(const CPlayList&) = delete;

    // out becomes a copy of the item list (each item counted once more).
    void GetItems(CVectorArray<CSmartPtr<CPlayItem>>& out) const { out = m_items; }
    // The list becomes a copy of items.
    void SetItems(const CVectorArray<CSmartPtr<CPlayItem>>& items) { m_items = items; }
    LONG GetCount() const { return m_items.GetCount(); }

    // The largest item end; 0 for an empty list (ends below 0 never count).
    LONGLONG GetLength() const;
    // *out = the smallest play-range start greater than t among the items whose play range is
    // not (0, 0): S_OK. S_FALSE with *out = 0 when there is none. E_POINTER for NULL out.
    HRESULT GetNextBoundary(LONGLONG t, LONGLONG* out) const;
    // *out = the largest play-range start among the items whose play range is not (0, 0) and
    // lies wholly before t (start and end below t), so the item that still holds t is never
    // the answer: S_OK. S_FALSE with *out = 0 when there is none.
    HRESULT GetPreviousBoundary(LONGLONG t, LONGLONG* out) const;
    // Normal playback: every item is muted exactly when it is a preview item. Library
    // preview: every item is muted exactly when it is not. S_FALSE when no item changed,
    // else S_OK.
    HRESULT SetPlaybackMutes();
    HRESULT SetPreviewMutes();

private:
    HRESULT SetMutes(bool previewSounds);

    CVectorArray<CSmartPtr<CPlayItem>> m_items;
};
