/*
 * Flattens a track's layers into one ordered list of mix-time items by laying segments over each
 * other, the later insert winning. Build converts each segment's source times through its layer's
 * beat map, inserts the results and finally merges neighbours of the same layer. GetLayerAt
 * searches the finished items. BuildDeletionRanges derives a second list from them for one layer,
 * and it must run before GetDeletionRange has anything to give.
 */
#include "CTrackLayerMap.h"

#include <algorithm>
#include <new>
#include <vector>

#include "CSegment.h"
#include "CTrackInfo.h"
#include "CTrackLayerContainer.h"
#include "TimeBounds.h"

void CTrackLayerMap::Clear()
{
    m_items.DeleteAll();
    // The ranges are derived from the items and would be stale without them.
    m_ranges.RemoveAll();
    m_smallestStart = 0;
    m_largestStart = 0;
}

HRESULT CTrackLayerMap::Build(CTrackInfo* track)
{
    if (track == nullptr)
        return E_INVALIDARG;
    return Build(track->GetLayers());
}

HRESULT CTrackLayerMap::Build(const CTrackLayerContainer& layers)
{
    Clear();
    try {
        return BuildItems(layers);
    } catch (const std::bad_alloc&) {
        Clear();
        return E_OUTOFMEMORY;
    }
}

HRESULT CTrackLayerMap::BuildItems(const CTrackLayerContainer& layers)
{
    // The order decides who wins: layer 0 comes last and so lies on top.
    for (unsigned i = layers.GetCount(); i-- > 0;) {
        CTrackLayer* layer = nullptr;
        layers.GetLayer(i, &layer);
        CTrackObjContainer& objects = layer->GetObjects();
        CTrackObj* obj = nullptr;
        for (int j = 0; objects.GetFiltered(SEGMENT_KINDMASK_ALL, TRACKOBJ_TYPEMASK_RANGES, j, &obj); ++j) {
            LONGLONG mixStart = 0;
            LONGLONG mixEnd = 0;
            if (FAILED(layer->SourceToMixTime(obj->GetStartTime(), &mixStart)) ||
                FAILED(layer->SourceToMixTime(obj->GetEndTime(), &mixEnd))) {
                Clear();
                return E_FAIL;
            }
            Insert(mixStart, mixEnd, int(i));
        }
    }
    MergeAdjacent();
    return S_OK;
}

// With [0, 100] in the map, inserting [40, 60] leaves [0, 39], [40, 60] and [61, 100]. The cuts
// are one microsecond off the new item because both ends are inclusive.
void CTrackLayerMap::Insert(LONGLONG s, LONGLONG e, int layer)
{
    if (e < s)
        return;
    if (m_items.GetCount() == 0) {
        m_items.Add(new CTrackLayerMapItem(s, e, layer));
        m_smallestStart = s;
        m_largestStart = s;
        return;
    }

    // The first item starting at or after s, by bisection over the ordered starts.
    const auto firstAtOrAfter = [this](LONGLONG t) {
        unsigned lo = 0;
        unsigned hi = m_items.GetCount();
        while (lo < hi) {
            const unsigned mid = lo + (hi - lo) / 2;
            if (At(mid)->mixStart < t)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };

    // Only the item just before s can reach into the new item from the left; the walk
    // starts there.
    const unsigned lo = firstAtOrAfter(s);
    std::vector<unsigned> covered;
    for (unsigned k = lo > 0 ? lo - 1 : 0; k < m_items.GetCount(); ++k) {
        CTrackLayerMapItem* x = At(k);
        const LONGLONG xs = x->mixStart;
        const LONGLONG xe = x->mixEnd;
        if (xs > e)
            break;
        if (s <= xs && xe <= e) {
            // Only noted here, because removing it now would shift the indexes the walk is using.
            covered.push_back(k); // wholly under the new item
        } else if (xs < s && s <= xe && xe <= e) {
            x->mixEnd = CvTimeSub(s, 1); // reaches into the new item's start
        } else if (s <= xs && xs <= e && e < xe) {
            x->mixStart = CvTimeAdd(e, 1); // reaches out past the new item's end
        } else if (xs >= s || xe <= e) {
            // lies before the new item
        } else {
            // Holds the new item with room on both sides: the part after it becomes an item
            // of its own.
            const LONGLONG after = CvTimeAdd(e, 1);
            m_items.InsertAt(k + 1, new CTrackLayerMapItem(after, xe, x->layer));
            m_largestStart = std::max(m_largestStart, after);
            x->mixEnd = CvTimeSub(s, 1);
            // Items do not overlap, so one that holds the whole new item is the only one touched.
            break;
        }
    }
    // From the back, so the smaller indexes still to be removed stay valid.
    for (size_t i = covered.size(); i-- > 0;)
        m_items.RemoveAt(covered[i]);

    // Searched again because the removals and a split may have moved the place. After a split it
    // falls between the two halves.
    m_items.InsertAt(firstAtOrAfter(s), new CTrackLayerMapItem(s, e, layer));
    if (s <= m_smallestStart)
        m_smallestStart = s;
    else if (s >= m_largestStart)
        m_largestStart = s;
}

void CTrackLayerMap::MergeAdjacent()
{
    for (unsigned k = 1; k < m_items.GetCount();) {
        CTrackLayerMapItem* kept = At(k - 1);
        CTrackLayerMapItem* item = At(k);
        if (item->layer == kept->layer) {
            // Relies on the ascending order. [0, 10] and [20, 30] of one layer become [0, 30], so
            // GetLayerAt then finds that layer at 15 too.
            kept->mixEnd = item->mixEnd;
            // k stays, because the next item has moved into this place and must be compared with
            // the same kept item.
            m_items.RemoveAt(k);
        } else {
            ++k;
        }
    }
}

HRESULT CTrackLayerMap::GetLayerAt(LONGLONG mix, int* layer) const
{
    if (layer == nullptr)
        return E_INVALIDARG;
    for (unsigned k = 0; k < m_items.GetCount(); ++k) {
        const CTrackLayerMapItem* item = At(k);
        if (item->mixStart <= mix && mix <= item->mixEnd) {
            *layer = item->layer;
            return S_OK;
        }
    }
    return E_FAIL;
}

void CTrackLayerMap::BuildDeletionRanges(int layer)
{
    m_ranges.RemoveAll();
    bool any = false;
    LONGLONG previousEnd = 0;
    for (unsigned k = 0; k < m_items.GetCount(); ++k) {
        const CTrackLayerMapItem* item = At(k);
        if (item->layer != layer)
            continue;
        // Items [10, 20] and [50, 60] of the layer give three ranges: lower bound to 9, 21 to 49,
        // and 61 to upper bound. There is always one range more than the layer has items.
        m_ranges.Add({any ? CvTimeAdd(previousEnd, 1) : CV_TIME_LOWER_BOUND, CvTimeSub(item->mixStart, 1)});
        previousEnd = item->mixEnd;
        any = true;
    }
    m_ranges.Add({any ? CvTimeAdd(previousEnd, 1) : CV_TIME_LOWER_BOUND, CV_TIME_UPPER_BOUND});
}

HRESULT CTrackLayerMap::GetDeletionRange(LONG index, LONGLONG* end, LONGLONG* start) const
{
    // The index is checked first, so a bad index gives E_FAIL even with NULL pointers. Note that
    // end comes before start in the parameters.
    if (index < 0 || index >= m_ranges.GetCount())
        return E_FAIL;
    if (end == nullptr || start == nullptr)
        return E_INVALIDARG;
    *end = m_ranges[index].end;
    *start = m_ranges[index].start;
    return S_OK;
}
