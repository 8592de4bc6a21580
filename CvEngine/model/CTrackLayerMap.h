// The layers of one track flattened onto the mix time line: for every mix time the layer that
// sounds, and for one layer the mix ranges in which the others hide it. Built on demand for
// one operation (the playback sample map, the mix manager's split and overlay edits) and then
// thrown away.
//
// Invariant: the items are in ascending mix-start order and do not overlap (both ends are
// inclusive). Insert keeps it: a later insert wins over what it covers, cutting, splitting or
// deleting the items under it. Build inserts from the last layer to layer 0, so layer 0 covers
// every other layer, and within a layer a later segment covers an earlier one.
#pragma once

#include "CPtrContainer.h"
#include "CTrackLayerMapItem.h"
#include "CVectorArray.h"
#include "WinTypes.h"

class CTrackInfo;
class CTrackLayerContainer;

// A mix range (microseconds, inclusive) in which a layer is hidden. The open bounds of
// TimeBounds.h stand for "from the beginning" and "to the end"; a range between two touching
// items is empty (end below start).
struct TRACKLAYER_DELETIONRANGE {
    LONGLONG start;
    LONGLONG end;
};

class CTrackLayerMap {
public:
    CTrackLayerMap() = default;
    virtual ~CTrackLayerMap() = default;
    CTrackLayerMap(const CTrackLayerMap&) = delete;
    CTrackLayerMap& operator=(const CTrackLayerMap&) = delete;

    // Fills the map from the track's layers: each segment of kind 1 or 2 becomes an item from
    // the mix time of its start to the mix time of its end; then MergeAdjacent. E_FAIL when a
    // segment's time cannot be converted through its layer's map, E_OUTOFMEMORY (the map is
    // empty after either), E_INVALIDARG for a NULL track.
    HRESULT Build(CTrackInfo* track);
    HRESULT Build(const CTrackLayerContainer& layers);

    // Puts the item [start, end] of the layer on top of what is there. An inverted item
    // (end below start) covers nothing and is not inserted.
    void Insert(LONGLONG start, LONGLONG end, int layer);
    // Joins each item into the item before it when both are of the same layer (across any gap
    // between them).
    void MergeAdjacent();

    // The layer of the item holding the mix time; E_FAIL when none.
    HRESULT GetLayerAt(LONGLONG mix, int* layer) const;
    // The ranges in which the layer is hidden: before its first item, between its items, after
    // its last (one range over everything when it has no item).
    void BuildDeletionRanges(int layer);
    LONG GetDeletionRangeCount() const { return m_ranges.GetCount(); }
    // E_FAIL for an index outside the list.
    HRESULT GetDeletionRange(LONG index, LONGLONG* end, LONGLONG* start) const;

    unsigned GetCount() const { return m_items.GetCount(); }
    // The item (still owned by the map); FALSE past the end.
    BOOL GetItem(unsigned index, CTrackLayerMapItem** out) const { return m_items.GetAt(index, out); }
    void Clear();
    // The smallest and the largest item start inserted so far.
    LONGLONG GetSmallestStart() const { return m_smallestStart; }
    LONGLONG GetLargestStart() const { return m_largestStart; }

private:
    HRESULT BuildItems(const CTrackLayerContainer& layers);
    CTrackLayerMapItem* At(unsigned index) const
    {
        CTrackLayerMapItem* item = nullptr;
        m_items.GetAt(index, &item);
        return item;
    }

    CPtrContainer<CTrackLayerMapItem> m_items;
    CVectorArray<TRACKLAYER_DELETIONRANGE> m_ranges;
    LONGLONG m_smallestStart = 0;
    LONGLONG m_largestStart = 0;
};
