/*
 * Stores fade records in one growable block and tracks them with two lists of record indices, so
 * inserting, removing and ordering records moves integers while the records stay put. Builders get
 * records through InsertNew, or through TakeFree followed by ListIndex or ReleaseIndex, and the
 * removal methods hand indices back for reuse. AddRegion and MergeFrom secure their room first,
 * because growth replaces the block. LowerBound, and with it AddRegion, needs the used list sorted
 * by position.
 */
#include "CSampleFadeMap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "CMemBlob.h"
#include "ITrackLayer.h"
#include "TimeConversion.h"

namespace {

// Region AddRegion searches around an edge, and how far inside it the edge sits.
constexpr LONGLONG kRegionLength = 200;
constexpr LONGLONG kIsolatedInset = 4;
// Also the half width of a joined edge: going forward, its samples run from p to p + 100.
constexpr LONGLONG kJoinedInset = 50;
constexpr LONGLONG kEdgeFade = 100;

// Clamps at the 64-bit limits, so a region near them is cut short and does not wrap around. A sum
// overflows only when both terms have the same sign, so the sign of b tells which limit was
// passed.
LONGLONG SaturatingAdd(LONGLONG a, LONGLONG b)
{
    LONGLONG r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<LONGLONG>::max() : std::numeric_limits<LONGLONG>::min();
    return r;
}

} // namespace

CSampleFadeMap::~CSampleFadeMap()
{
    Free();
}

void CSampleFadeMap::Free()
{
    m_used.RemoveAll();
    m_free.RemoveAll();
    delete m_pBlock;
    m_pBlock = nullptr;
    m_capacity = 0;
}

// Worked out from the block on each call, so the address is right even after Reserve has swapped
// the block.
SAMPLEFADE_SEGMENT* CSampleFadeMap::Records() const
{
    return m_pBlock ? reinterpret_cast<SAMPLEFADE_SEGMENT*>(m_pBlock->GetBuffer()) : nullptr;
}

// Does no range check: position must be a valid used-list position.
SAMPLEFADE_SEGMENT* CSampleFadeMap::RecordAtPosition(LONG position) const
{
    return Records() + m_used.GetAt(position);
}

// Scans both lists, so the cost grows with the capacity. It stops ListIndex and ReleaseIndex from
// listing an index twice, which would give one record to two owners.
bool CSampleFadeMap::IsUnlisted(int index) const
{
    if (index < 0 || index >= m_capacity)
        return false;
    for (int i : m_used)
        if (i == index)
            return false;
    for (int i : m_free)
        if (i == index)
            return false;
    return true;
}

BOOL CSampleFadeMap::Reserve(LONG count)
{
    if (count <= 0)
        return FALSE;
    if (m_capacity >= count)
        return TRUE;
    // The block size is a 32-bit byte count.
    if (static_cast<unsigned long long>(count) * sizeof(SAMPLEFADE_SEGMENT) > std::numeric_limits<ULONG>::max())
        return FALSE;
    CMemBlob* block = new (std::nothrow) CMemBlob;
    if (block == nullptr)
        return FALSE;
    BYTE* bytes = block->Allocate(static_cast<ULONG>(count * sizeof(SAMPLEFADE_SEGMENT)));
    if (bytes == nullptr) {
        delete block;
        return FALSE;
    }
    if (m_capacity > 0)
        std::memcpy(bytes, m_pBlock->GetBuffer(), size_t(m_capacity) * sizeof(SAMPLEFADE_SEGMENT));
    auto* records = reinterpret_cast<SAMPLEFADE_SEGMENT*>(bytes);
    // Growing from 100 to 200 clears records 100 to 199, then lists 199 down to 100, which makes
    // 100 the next one taken.
    for (LONG i = m_capacity; i < count; ++i)
        ClearSampleFadeSegment(&records[i]);
    // Highest first: the free list is taken from the back, so the lowest new index goes first.
    for (LONG i = count - 1; i >= m_capacity; --i)
        m_free.Add(int(i));
    // The old block had to live until the copy was made; record pointers taken from it are dead
    // from here on.
    delete m_pBlock;
    m_pBlock = block;
    m_capacity = count;
    return TRUE;
}

// Adds a single step, so for n above kGrowStep one call may not be enough; MergeFrom calls it in a
// loop.
BOOL CSampleFadeMap::EnsureFree(LONG n)
{
    if (m_free.GetCount() >= n)
        return TRUE;
    if (m_capacity > std::numeric_limits<LONG>::max() - kGrowStep)
        return FALSE;
    return Reserve(m_capacity + kGrowStep);
}

BOOL CSampleFadeMap::TakeFree(SAMPLEFADE_SEGMENT** out, int* index)
{
    if (out)
        *out = nullptr;
    if (index)
        *index = -1;
    if (!EnsureFree(1))
        return FALSE;
    const int taken = m_free.GetAt(m_free.GetUpperBound());
    // A free index outside the block would mean broken bookkeeping; handing out record 0 in
    // its place could give the caller a record that is in use, so the call fails instead.
    if (taken < 0 || taken >= m_capacity)
        return FALSE;
    // From here the index is in neither list, until InsertNew, ListIndex or ReleaseIndex lists it.
    m_free.RemoveAt(m_free.GetUpperBound());
    SAMPLEFADE_SEGMENT* record = Records() + taken;
    ClearSampleFadeSegment(record);
    if (out)
        *out = record;
    if (index)
        *index = taken;
    return TRUE;
}

BOOL CSampleFadeMap::ListIndex(LONG position, int index)
{
    if (!IsUnlisted(index))
        return FALSE;
    m_used.InsertAt(position, index);
    return TRUE;
}

BOOL CSampleFadeMap::ReleaseIndex(int index)
{
    if (!IsUnlisted(index))
        return FALSE;
    m_free.Add(index);
    return TRUE;
}

BOOL CSampleFadeMap::InsertNew(SAMPLEFADE_SEGMENT** out, LONG position)
{
    SAMPLEFADE_SEGMENT* record = nullptr;
    int index = -1;
    if (out)
        *out = nullptr;
    if (!TakeFree(&record, &index))
        return FALSE;
    m_used.InsertAt(position, index);
    if (out)
        *out = record;
    return TRUE;
}

// The copy goes to the end whatever its position, so a caller that later uses AddRegion or
// MergeFrom must append in ascending position.
BOOL CSampleFadeMap::AppendCopy(const SAMPLEFADE_SEGMENT& record)
{
    // The source may live in this map's block, which InsertNew can replace.
    const SAMPLEFADE_SEGMENT copy = record;
    SAMPLEFADE_SEGMENT* target = nullptr;
    if (!InsertNew(&target, -1))
        return FALSE;
    CopySampleFadeSegment(target, copy);
    return TRUE;
}

BOOL CSampleFadeMap::GetAt(LONG position, SAMPLEFADE_SEGMENT** out) const
{
    return GetAtWithIndex(position, out, nullptr);
}

BOOL CSampleFadeMap::GetAtWithIndex(LONG position, SAMPLEFADE_SEGMENT** out, int* index) const
{
    if (position < 0 || position >= m_used.GetCount())
        return FALSE;
    const int i = m_used.GetAt(position);
    if (out)
        *out = Records() + i;
    if (index)
        *index = i;
    return TRUE;
}

void CSampleFadeMap::RemoveAt(LONG position)
{
    if (position < 0 || position >= m_used.GetCount())
        return;
    // The record keeps its contents until TakeFree clears it. Being last in the free list, it is
    // the next one to be reused.
    m_free.Add(m_used.GetAt(position));
    m_used.RemoveAt(position);
}

void CSampleFadeMap::RemoveAll()
{
    for (int i : m_used)
        m_free.Add(i);
    m_used.RemoveAll();
}

void CSampleFadeMap::RemoveRange(LONGLONG from, LONGLONG to)
{
    // Runs backward because RemoveAt closes the gap; going forward, the record after a removed one
    // would be skipped.
    for (LONG i = m_used.GetUpperBound(); i >= 0; --i) {
        const LONGLONG position = RecordAtPosition(i)->position;
        if (position >= from && position <= to)
            RemoveAt(i);
    }
}

void CSampleFadeMap::RemoveUnbound()
{
    for (LONG i = m_used.GetUpperBound(); i >= 0; --i)
        if (RecordAtPosition(i)->filePosition == kSampleFadeNoFilePosition)
            RemoveAt(i);
}

// Records before lo lie before from, those at hi and beyond do not. With positions 0, 100, 200,
// 300 and from 150, hi drops to 2, lo rises to 2, and 2 is returned. The result is the count when
// all lie before from.
LONG CSampleFadeMap::LowerBound(LONGLONG from) const
{
    LONG lo = 0;
    LONG hi = m_used.GetCount();
    while (lo < hi) {
        const LONG mid = lo + (hi - lo) / 2;
        if (RecordAtPosition(mid)->position < from)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

BOOL CSampleFadeMap::AddRegion(LONGLONG p, BOOL forward, BOOL isolated)
{
    // Four free records up front: nothing below may grow the block while record pointers
    // are held.
    if (!EnsureFree(4))
        return FALSE;
    const LONG count = m_used.GetCount();
    if (count == 0)
        return FALSE;

    const LONGLONG regionStart = forward ? p : SaturatingAdd(p, -kRegionLength);
    const LONGLONG regionEnd = forward ? SaturatingAdd(p, kRegionLength) : p;
    const LONGLONG inset = isolated ? kIsolatedInset : kJoinedInset;
    // For p = 1000 going forward, the region is 1000 to 1200 and the edge sits at 1004 isolated or
    // 1050 joined; going backward it is 800 to 1000 with the edge at 996 or 950.
    const LONGLONG edgePosition = SaturatingAdd(p, forward ? inset : -inset);

    LONG previous = -1; // used-list position of the record before the region, -1: none
    LONG first = 0;     // first position searched for records inside the region
    if (RecordAtPosition(0)->position >= regionStart) {
        first = 0;
    } else if (RecordAtPosition(count - 1)->position < regionStart) {
        if (forward)
            return FALSE;
        previous = count - 1;
        first = count;
    } else {
        first = LowerBound(regionStart);
        previous = first - 1;
    }

    LONG next = first; // first position after the region; count: none
    while (next < count && RecordAtPosition(next)->position <= regionEnd)
        ++next;
    // Records at 500, 1010, 1100 and 1500 with p = 1000 going forward give previous 0, first 1 and
    // next 3, so inside is 2: the record at 1010 becomes the edge and the one at 1100 is removed
    // at the end.
    const LONG inside = next - first;

    SAMPLEFADE_SEGMENT* edge = nullptr;
    LONG edgeAt = first;
    if (inside > 0) {
        edge = RecordAtPosition(first);
        ClearSampleFadeSegment(edge);
    } else {
        // Before the next record, or after the previous one when there is none; both are
        // position `first` here.
        edgeAt = next < count ? next : previous + 1;
        if (!InsertNew(&edge, edgeAt))
            return FALSE;
        // The insertion pushed the following records up by one. If there were none, next now
        // equals the new count and nextAt becomes -1.
        ++next;
    }
    const LONG nextAt = next < m_used.GetCount() ? next : -1;
    SAMPLEFADE_SEGMENT* prevRecord = previous >= 0 ? RecordAtPosition(previous) : nullptr;
    SAMPLEFADE_SEGMENT* nextRecord = nextAt >= 0 ? RecordAtPosition(nextAt) : nullptr;

    if (isolated) {
        edge->startSample = regionStart;
        edge->endSample = regionEnd;
    } else {
        edge->startSample = SaturatingAdd(edgePosition, -kJoinedInset);
        edge->endSample = SaturatingAdd(edgePosition, kJoinedInset);
    }
    edge->position = edgePosition;

    // An isolated edge leaves one neighbour alone: the record before a starting edge, or the one
    // after an ending edge. A joined edge is limited against both.
    if (forward) {
        SetSegmentFadeIn(edge, kEdgeFade);
        if (nextRecord)
            LimitFadeToSegments(edge, nextRecord, nextRecord->fadeOut);
        if (!isolated && prevRecord)
            LimitFadeToSegments(prevRecord, edge, prevRecord->fadeIn);
    } else {
        SetSegmentFadeOut(edge, kEdgeFade);
        if (prevRecord)
            LimitFadeToSegments(prevRecord, edge, prevRecord->fadeIn);
        if (!isolated && nextRecord)
            LimitFadeToSegments(edge, nextRecord, nextRecord->fadeOut);
    }

    // The other records inside the region (after the reused one) go last, back to front.
    for (LONG i = first + inside - 1; i > first; --i)
        RemoveAt(i);
    return TRUE;
}

BOOL CSampleFadeMap::MergeFrom(CSampleFadeMap& other)
{
    if (&other == this)
        return FALSE;
    if (other.m_used.GetCount() == 0)
        return TRUE;
    if (m_used.GetCount() == 0) {
        // This map's own block (all of it free) is released, not dropped.
        Free();
        m_pBlock = std::exchange(other.m_pBlock, nullptr);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_used = other.m_used;
        m_free = other.m_free;
        other.m_used.RemoveAll();
        other.m_free.RemoveAll();
        return TRUE;
    }

    const LONG ours = m_used.GetCount();
    const LONG theirs = other.m_used.GetCount();
    if (ours > std::numeric_limits<LONG>::max() - theirs)
        return FALSE;
    if (m_capacity < ours + theirs && !Reserve(ours + theirs))
        return FALSE;
    // Records held through TakeFree are in neither list, so enough capacity does not mean enough
    // free records: capacity 100 with 40 used and 5 held leaves 55 free, and merging 60 still has
    // to grow.
    while (m_free.GetCount() < theirs)
        if (!EnsureFree(theirs))
            return FALSE;

    CVectorArray<int> merged;
    LONG i = 0;
    LONG j = 0;
    // Both lists must already be sorted. Positions 100, 300 merged with 100, 200 give our 100,
    // their 100 and 200, then our 300; the strict comparison settles the tie.
    while (i < ours || j < theirs) {
        const bool takeOther = i >= ours ||
            (j < theirs && other.RecordAtPosition(j)->position < RecordAtPosition(i)->position);
        if (!takeOther) {
            merged.Add(m_used.GetAt(i++));
            continue;
        }
        // The free list was filled above, so this never grows and never fails.
        const int index = m_free.GetAt(m_free.GetUpperBound());
        m_free.RemoveAt(m_free.GetUpperBound());
        CopySampleFadeSegment(Records() + index, *other.RecordAtPosition(j++));
        merged.Add(index);
    }
    // Replaced only now because the loop still reads m_used through RecordAtPosition.
    m_used = merged;
    return TRUE;
}

HRESULT CSampleFadeMap::ResolveSourceTimes(ITrackLayer* layer, UINT rate)
{
    if (layer == nullptr)
        return E_INVALIDARG;
    // Records that already have a source time keep it, so the method can be called again after
    // more records are added.
    for (int index : m_used) {
        SAMPLEFADE_SEGMENT* record = Records() + index;
        if (record->sourceTime != kSampleFadeNoSourceTime)
            continue;
        LONGLONG source = 0;
        if (FAILED(layer->MixToSourceTime(SamplesToMicroseconds(record->position, rate), &source)))
            source = 0;
        record->sourceTime = source;
    }
    return S_OK;
}
