/*
 * Keeps an owning list of markers and segments and carries out the timeline's lookups, time
 * mapping, edits, copies and storage on it. Each new object enters through Append or by replacing
 * or swapping the whole list, and leaves through Drop, which keeps the reference counts even. The
 * edits build on one another: RemoveSpan rebuilds the list from clones, and CutAndClose,
 * InsertGap, AppendAndClip and ResolveOverlaps combine it with moves or copies. Position queries
 * go through a cached index list, so code that changes the list or its order must call MarkDirty.
 * Pointers obtained before a RemoveSpan, or an edit based on it, must be fetched again afterwards.
 */
#include "CTrackObjContainer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "Archive.h"
#include "CMarker.h"
#include "CSegment.h"
#include "IArchive.h"
#include "IRiffStream.h"
#include "ITrackLayer.h"
#include "RiffTypes.h"
#include "TimeBounds.h"

namespace {

// These ids must match what the objects' own WriteChunk methods create; ReadChunks passes over a
// child with any other id without reporting it.
constexpr DWORD kChunkIdMarker = CvFourCC("TRKM");
constexpr DWORD kChunkIdSegment = CvFourCC("TRKS");

// The smallest archived object: its type word and a marker record with an empty label
// (base 16, time 8, property 4, value 4, string length 1).
constexpr ULONGLONG kMinArchivedObjectBytes = 4 + 16 + 8 + 4 + 4 + 1;

// Bytes a loading archive can still deliver, or the largest value when its file cannot tell.
// Flushing hands the archive's read-ahead back to the file, so that the file position is the
// archive's position.
ULONGLONG ArchiveBytesLeft(CArchive& ar)
{
    CFile* file = ar.GetFile();
    if (file == nullptr)
        return std::numeric_limits<ULONGLONG>::max();
    try {
        ar.Flush();
        const ULONGLONG position = file->GetPosition();
        const ULONGLONG length = file->GetLength();
        // A position at or past the end gives 0; the plain unsigned difference would wrap to a
        // huge number and let any count pass.
        return length > position ? length - position : 0;
    } catch (const CFileException&) {
        // With the length unknown, the check in Serialize lets any count through, and a short
        // archive is noticed only when an object's own read throws.
        return std::numeric_limits<ULONGLONG>::max();
    }
}

// The owning list of a container under construction: releases what it holds unless taken.
class ObjectList {
public:
    ObjectList() = default;
    ~ObjectList()
    {
        for (CTrackObj* obj : m_items)
            obj->Release();
    }
    // A copy would release the same references a second time in its destructor.
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;

    // Takes over obj's reference; FALSE (obj released) when no memory.
    bool Add(CTrackObj* obj)
    {
        try {
            m_items.push_back(obj);
        } catch (const std::bad_alloc&) {
            obj->Release();
            return false;
        }
        return true;
    }
    std::vector<CTrackObj*>& Items() { return m_items; }
    std::vector<CTrackObj*> Take()
    {
        // The swap leaves m_items empty, so the destructor releases nothing and the references
        // belong to whoever receives the vector.
        std::vector<CTrackObj*> out;
        out.swap(m_items);
        return out;
    }

private:
    std::vector<CTrackObj*> m_items;
};

// length of the inclusive span [from, to], saturated.
LONGLONG SpanLength(LONGLONG from, LONGLONG to)
{
    // Both ends belong to the span, hence the extra 1: [20, 49] is 30 long. The largest value is
    // left as it is, because adding 1 would overflow. With to >= from the result is positive, so
    // CutAndClose can negate it.
    const LONGLONG d = CvDurationSub(to, from);
    return d < std::numeric_limits<LONGLONG>::max() ? d + 1 : d;
}

} // namespace

CTrackObjContainer::CTrackObjContainer() = default;

CTrackObjContainer::~CTrackObjContainer()
{
    ReleaseAll();
}

void CTrackObjContainer::Drop(CTrackObj* obj)
{
    // Somebody else may still hold a reference, in which case the object outlives the Release
    // below. Clearing the uncounted owner first keeps it from forwarding QueryInterface to a layer
    // that may be gone.
    obj->SetQueryOwner(nullptr);
    obj->Release();
}

void CTrackObjContainer::ReleaseAll()
{
    for (CTrackObj* obj : m_objects)
        Drop(obj);
    m_objects.RemoveAll();
    MarkDirty();
}

HRESULT CTrackObjContainer::ReplaceObjects(CVectorArray<CTrackObj*>& incoming)
{
    try {
        // A vector's copy either completes or leaves the target as it was.
        const CVectorArray<CTrackObj*> old = m_objects;
        // Both copies that can run out of memory come before incoming is emptied and before the
        // first old object is dropped. On failure the references therefore still belong to the
        // caller, who has to release them.
        m_objects = incoming;
        incoming.RemoveAll();
        for (CTrackObj* obj : old)
            Drop(obj);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    MarkDirty();
    return S_OK;
}

void CTrackObjContainer::SwapObjects(CTrackObjContainer& other) noexcept
{
    // Only the lists change places, not the filter caches. Each cache still holds indexes into the
    // list its container had before, so both have to be marked.
    m_objects.Swap(other.m_objects);
    MarkDirty();
    other.MarkDirty();
}

// ---- Creation and lookup ----

HRESULT CTrackObjContainer::Append(CTrackObj* obj)
{
    if (obj == nullptr)
        return E_INVALIDARG;
    try {
        m_objects.Add(obj);
    } catch (const std::bad_alloc&) {
        // The reference is consumed on failure too, so a caller must not touch or release obj
        // after a failed Append. ReadChunks and Serialize rely on this.
        Drop(obj);
        return E_OUTOFMEMORY;
    }
    MarkDirty();
    return S_OK;
}

HRESULT CTrackObjContainer::AddMarker(DWORD kind, CMarker** out)
{
    if (out != nullptr)
        *out = nullptr;
    CMarker* marker = CMarker::CMarkerAt(0, kind);
    if (marker == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = Append(marker);
    // After a failed Append the marker has already been released, so the pointer is handed out
    // only on success. It is borrowed from the container and becomes invalid once the container
    // drops the marker.
    if (SUCCEEDED(hr) && out != nullptr)
        *out = marker;
    return hr;
}

HRESULT CTrackObjContainer::AddIntroAnchor(LONGLONG time)
{
    CMarker* marker = CMarker::CMarkerAt(time, MARKER_KIND_INTRO);
    return marker == nullptr ? E_OUTOFMEMORY : Append(marker);
}

HRESULT CTrackObjContainer::AddOutroAnchor(LONGLONG time)
{
    CMarker* marker = CMarker::CMarkerAt(time, MARKER_KIND_OUTRO);
    return marker == nullptr ? E_OUTOFMEMORY : Append(marker);
}

HRESULT CTrackObjContainer::AddFullRange(LONGLONG end)
{
    return AddRange(0, end);
}

HRESULT CTrackObjContainer::AddRange(LONGLONG start, LONGLONG length)
{
    CSegment* segment = new (std::nothrow) CSegment;
    if (segment == nullptr)
        return E_OUTOFMEMORY;
    // A negative length gives an empty segment at start instead of one whose end lies before its
    // start; CvTimeAdd keeps the end within the time bounds.
    segment->SetRange(start, CvTimeAdd(start, length < 0 ? 0 : length));
    return Append(segment);
}

CTrackObj* CTrackObjContainer::GetAt(LONG index) const
{
    if (index < 0 || index >= m_objects.GetCount())
        return nullptr;
    return m_objects[index];
}

void CTrackObjContainer::RebuildFilter(DWORD kindMask, DWORD typeMask)
{
    // The epoch is shared by all track objects, so a kind change in another container also forces
    // a rebuild here. That costs one extra walk but never gives a stale answer. Calls with rising
    // index and unchanged masks share a single walk.
    const ULONGLONG epoch = CTrackObj::GetKindEpoch();
    if (!m_dirty && kindMask == m_cachedKindMask && typeMask == m_cachedTypeMask && epoch == m_cachedKindEpoch)
        return;
    m_filterCache.RemoveAll();
    for (LONG i = 0; i < m_objects.GetCount(); ++i) {
        if (Matches(m_objects[i], typeMask, kindMask))
            m_filterCache.Add(i);
    }
    m_cachedKindMask = kindMask;
    m_cachedTypeMask = typeMask;
    m_cachedKindEpoch = epoch;
    m_dirty = FALSE;
}

BOOL CTrackObjContainer::GetFiltered(DWORD kindMask, DWORD typeMask, int index, CTrackObj** out)
{
    if (out == nullptr || index < 0)
        return FALSE;
    try {
        RebuildFilter(kindMask, typeMask);
    } catch (const std::bad_alloc&) {
        // The rebuild may have stopped with a partly filled cache while the cached masks still
        // describe the previous one. Without the mark, a later query with those old masks would
        // accept the partial list.
        MarkDirty();
        return FALSE;
    }
    if (index >= m_filterCache.GetCount())
        return FALSE;
    *out = m_objects[m_filterCache[index]];
    return TRUE;
}

BOOL CTrackObjContainer::GetMarker(int index, DWORD kindMask, ITrackMarker** out, ITrackLayer* ownerLayer)
{
    if (out == nullptr)
        return FALSE;
    CTrackObj* obj = nullptr;
    CMarker* marker = nullptr;
    if (!GetFiltered(kindMask, TRACKOBJ_TYPEMASK_MARKERS, index, &obj) || !obj->GetMarker(&marker))
        return FALSE;
    // The owner is set again at each call, so the layer given last is the one the marker answers
    // for, and passing NULL clears it.
    marker->SetQueryOwner(ownerLayer);
    *out = marker;
    return TRUE;
}

BOOL CTrackObjContainer::GetRange(int index, DWORD kindMask, ITrackRange** out, ITrackLayer* ownerLayer)
{
    if (out == nullptr)
        return FALSE;
    CTrackObj* obj = nullptr;
    CSegment* segment = nullptr;
    if (!GetFiltered(kindMask, TRACKOBJ_TYPEMASK_RANGES, index, &obj) || !obj->GetSegment(&segment))
        return FALSE;
    segment->SetQueryOwner(ownerLayer);
    *out = segment;
    return TRUE;
}

BOOL CTrackObjContainer::FindById(LONG id, CTrackObj** out) const
{
    for (CTrackObj* obj : m_objects) {
        if (obj->GetId() == id) {
            if (out != nullptr)
                *out = obj;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CTrackObjContainer::GetObjectTimes(LONG id, LONGLONG* start, LONGLONG* end) const
{
    CTrackObj* obj = nullptr;
    if (!FindById(id, &obj))
        return FALSE;
    if (start != nullptr)
        *start = obj->GetStartTime();
    if (end != nullptr)
        *end = obj->GetEndTime();
    return TRUE;
}

int CTrackObjContainer::CountSegments() const
{
    int n = 0;
    for (CTrackObj* obj : m_objects) {
        if (obj->GetType() == TRACKOBJ_TYPE_SEGMENT)
            ++n;
    }
    return n;
}

int CTrackObjContainer::CountMatching(DWORD typeMask, DWORD kindMask) const
{
    int n = 0;
    for (CTrackObj* obj : m_objects) {
        if (Matches(obj, typeMask, kindMask))
            ++n;
    }
    return n;
}

LONGLONG CTrackObjContainer::GetEarliestStart() const
{
    // Without this test an empty container would return the start value of the search, the largest
    // possible time.
    if (m_objects.GetCount() == 0)
        return 0;
    LONGLONG t = std::numeric_limits<LONGLONG>::max();
    for (CTrackObj* obj : m_objects)
        t = std::min(t, obj->GetStartTime());
    return t;
}

LONGLONG CTrackObjContainer::GetLatestEnd() const
{
    if (m_objects.GetCount() == 0)
        return 0;
    LONGLONG t = std::numeric_limits<LONGLONG>::min();
    for (CTrackObj* obj : m_objects)
        t = std::max(t, obj->GetEndTime());
    return t;
}

BOOL CTrackObjContainer::FindMarkerExtreme(BOOL earliest, DWORD kindMask, LONGLONG* out) const
{
    bool found = false;
    LONGLONG best = 0;
    for (CTrackObj* obj : m_objects) {
        if (!Matches(obj, TRACKOBJ_TYPEMASK_MARKERS, kindMask))
            continue;
        const LONGLONG t = obj->GetStartTime();
        // The first match is taken whatever its time, so the initial 0 in best never competes.
        // With markers at 500 and 800 the earliest is 500, not 0.
        if (!found || (earliest ? t < best : t > best))
            best = t;
        found = true;
    }
    if (!found)
        return FALSE;
    if (out != nullptr)
        *out = best;
    return TRUE;
}

BOOL CTrackObjContainer::GetFirstIntroAnchor(LONGLONG* time) const
{
    return FindMarkerExtreme(TRUE, MARKER_KIND_INTRO, time);
}

BOOL CTrackObjContainer::GetLastIntroAnchor(LONGLONG* time) const
{
    return FindMarkerExtreme(FALSE, MARKER_KIND_INTRO, time);
}

BOOL CTrackObjContainer::GetFirstOutroAnchor(LONGLONG* time) const
{
    return FindMarkerExtreme(TRUE, MARKER_KIND_OUTRO, time);
}

BOOL CTrackObjContainer::GetLastOutroAnchor(LONGLONG* time) const
{
    return FindMarkerExtreme(FALSE, MARKER_KIND_OUTRO, time);
}

// ---- Time mapping ----

BOOL CTrackObjContainer::SourceTimeToFilePosition(LONGLONG t, LONGLONG* out) const
{
    for (CTrackObj* obj : m_objects) {
        CSegment* s = nullptr;
        if (!Matches(obj, TRACKOBJ_TYPEMASK_RANGES, SEGMENT_KINDMASK_ALL) || !obj->GetSegment(&s))
            continue;
        // The end is exclusive here, so where one range ends exactly at the start of the next,
        // that time belongs to the next one.
        if (s->GetStartTime() <= t && t < s->GetEndTime()) {
            const LONGLONG into = CvTimeSub(t, s->GetStartTime());
            // A reversed range plays backwards from its file offset. With start 100, offset 500
            // and t = 130, a forward range gives 530 and a reversed one 470.
            if (out != nullptr)
                *out = s->IsReversed() ? CvTimeSub(s->GetFileOffset(), into) : CvTimeAdd(s->GetFileOffset(), into);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CTrackObjContainer::FilePositionToSourceTime(LONGLONG p, LONGLONG* out) const
{
    for (CTrackObj* obj : m_objects) {
        CSegment* s = nullptr;
        if (!Matches(obj, TRACKOBJ_TYPEMASK_RANGES, SEGMENT_KINDMASK_ALL) || !obj->GetSegment(&s))
            continue;
        if (s->GetFileOffset() <= p && p < s->GetFarPosition()) {
            if (out != nullptr)
                *out = CvTimeAdd(s->GetStartTime(), CvTimeSub(p, s->GetFileOffset()));
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CTrackObjContainer::FilePositionToSourceTimeFrom(LONGLONG p, LONGLONG* out, LONGLONG minimum) const
{
    CSegment* earliest = nullptr;
    CSegment* latest = nullptr;
    for (CTrackObj* obj : m_objects) {
        CSegment* s = nullptr;
        if (!Matches(obj, TRACKOBJ_TYPEMASK_RANGES, SEGMENT_KINDMASK_ALL) || !obj->GetSegment(&s))
            continue;
        if (s->GetFileOffset() <= p && p < s->GetFarPosition()) {
            const LONGLONG t = CvTimeAdd(s->GetStartTime(), CvTimeSub(p, s->GetFileOffset()));
            // A hit before minimum is passed over and the walk goes on in list order. With two
            // ranges starting at 0 and 100, both 100 long and both at file offset 0, p = 30 gives
            // 30 for minimum 0 and 130 for minimum 31.
            if (t >= minimum) {
                if (out != nullptr)
                    *out = t;
                return TRUE;
            }
        }
        // The outermost ranges are collected during the same walk, in case no range yields an
        // answer. The comparisons are strict, so of several equal ones the first in the list is
        // used.
        if (earliest == nullptr || s->GetStartTime() < earliest->GetStartTime())
            earliest = s;
        if (latest == nullptr || s->GetEndTime() > latest->GetEndTime())
            latest = s;
    }
    if (earliest == nullptr)
        return FALSE;
    // Outside every range the file position is placed on the straight continuation of the
    // layout before its first or after its last range.
    LONGLONG t = 0;
    // For example, an earliest range starting at 100 with file offset 50 places p = 20 at 100 +
    // (20 - 50) = 70. The later test against minimum applies to this result as well.
    if (p < earliest->GetFileOffset())
        t = CvTimeAdd(earliest->GetStartTime(), CvTimeSub(p, earliest->GetFileOffset()));
    else if (p > latest->GetFarPosition())
        t = CvTimeAdd(latest->GetEndTime(), CvTimeSub(p, latest->GetFarPosition()));
    else
        return FALSE;
    if (t < minimum)
        return FALSE;
    if (out != nullptr)
        *out = t;
    return TRUE;
}

// ---- Removal and edits ----

bool CTrackObjContainer::IsEffectProtected(CTrackObj* obj, LONG effectKey, LONG paramIndex)
{
    // Protection concerns effect markers only, and only when a key is given. Segments and other
    // markers are left to the type and kind masks alone.
    if (effectKey == TRACKOBJ_ANY_EFFECT || obj->GetType() != TRACKOBJ_TYPE_MARKER ||
        (obj->GetKind() & MARKER_KIND_EFFECT) == 0)
        return false;
    CMarker* marker = nullptr;
    if (!obj->GetMarker(&marker))
        return false;
    if (LONG(marker->GetEffectKey()) != effectKey)
        return true;
    // Reached only when the key matches, so the parameter index narrows the choice within one
    // effect. TRACKOBJ_ANY_PARAM lets every parameter of that effect be removed.
    return paramIndex != TRACKOBJ_ANY_PARAM && LONG(marker->GetParamIndex()) != paramIndex;
}

void CTrackObjContainer::RemoveMatching(DWORD typeMask, DWORD kindMask, LONG effectKey, LONG paramIndex)
{
    // This shortcut ignores the kind mask and the effect filter. To remove only certain kinds,
    // pass a narrower type mask.
    if (typeMask == TRACKOBJ_TYPEMASK_ALL) {
        ReleaseAll();
        return;
    }
    // Walking from the end keeps the indexes still to be visited valid, since RemoveAt shifts only
    // the objects behind the removed one.
    for (LONG i = m_objects.GetCount() - 1; i >= 0; --i) {
        CTrackObj* obj = m_objects[i];
        if (!Matches(obj, typeMask, kindMask) || IsEffectProtected(obj, effectKey, paramIndex))
            continue;
        m_objects.RemoveAt(i);
        Drop(obj);
    }
    MarkDirty();
}

void CTrackObjContainer::RemoveAnchors()
{
    RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_INTRO);
    RemoveMatching(TRACKOBJ_TYPEMASK_MARKERS, MARKER_KIND_OUTRO);
}

BOOL CTrackObjContainer::RemoveById(LONG id)
{
    for (LONG i = 0; i < m_objects.GetCount(); ++i) {
        CTrackObj* obj = m_objects[i];
        if (obj->GetId() == id) {
            m_objects.RemoveAt(i);
            Drop(obj);
            MarkDirty();
            return TRUE;
        }
    }
    return FALSE;
}

HRESULT CTrackObjContainer::RemoveSpan(LONGLONG from, LONGLONG to, IMusicTime*, IMusicTime* afterStart,
                                       DWORD typeMask, DWORD kindMask, LONG effectKey, LONG paramIndex)
{
    // The new list is built aside and replaces the old one only when complete, so running out
    // of memory leaves the container as it was.
    ObjectList fresh;
    for (CTrackObj* obj : m_objects) {
        // An object of kind 0 has no bit in common with any kind mask, so it counts as protected
        // even with the default masks and is kept whole.
        const bool isProtected = !Matches(obj, typeMask, kindMask) || IsEffectProtected(obj, effectKey, paramIndex);
        const LONGLONG start = obj->GetStartTime();
        const LONGLONG end = obj->GetEndTime();
        // Bounds are inclusive, so an object that merely touches the span, with its end equal to
        // from or its start equal to to, is affected.
        if (end < from || start > to || isProtected) {
            CTrackObj* clone = nullptr;
            if (!obj->Clone(&clone) || !fresh.Add(clone))
                return E_OUTOFMEMORY;
            continue;
        }
        // Markers have no parts, so only segments reach the copies below.
        CSegment* segment = nullptr;
        // A marker that gets this far lies inside the span. Adding nothing to the new list is what
        // removes it.
        if (!obj->GetSegment(&segment))
            continue;
        bool first = true;
        // Cutting [20, 49] out of a segment [0, 99] leaves [0, 19] here and [50, 99] below. A
        // segment wholly inside the span meets neither condition and disappears.
        if (start < from) {
            CTrackObj* before = nullptr;
            if (!segment->CopyRange(start, CvTimeSub(from, 1), nullptr, nullptr, &before) || !fresh.Add(before))
                return E_OUTOFMEMORY;
            first = false;
        }
        if (end > to) {
            CTrackObj* after = nullptr;
            if (!segment->CopyRange(CvTimeAdd(to, 1), end, afterStart, nullptr, &after))
                return E_OUTOFMEMORY;
            // The id stays with the first piece that exists. If the segment starts inside the
            // span, the rear piece is the only one and keeps the id; otherwise two objects would
            // share it.
            if (!first)
                after->SetId(TRACKOBJ_NO_ID);
            if (!fresh.Add(after))
                return E_OUTOFMEMORY;
        }
    }

    // Holds bare pointers while fresh keeps the ownership, so each early return before the
    // hand-over still releases the clones.
    CVectorArray<CTrackObj*> replacement;
    try {
        for (CTrackObj* obj : fresh.Items())
            replacement.Add(obj);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = ReplaceObjects(replacement);
    if (SUCCEEDED(hr))
        fresh.Take(); // now held by m_objects
    return hr;
}

HRESULT CTrackObjContainer::CutAndClose(LONGLONG from, LONGLONG to)
{
    if (to < from)
        return E_INVALIDARG;
    // The only step that can fail comes first and changes nothing when it does. The move after it
    // cannot fail, so the edit is done completely or not at all.
    const HRESULT hr = RemoveSpan(from, to, nullptr, nullptr);
    if (FAILED(hr))
        return hr;
    // After the cut no matching object still crosses the span, so those ending past to lie wholly
    // behind it. In the example of [20, 49] cut from [0, 99], the rear piece [50, 99] moves by -30
    // to [20, 69] and joins the front piece.
    MoveObjectsFrom(CvTimeAdd(to, 1), -SpanLength(from, to));
    return S_OK;
}

HRESULT CTrackObjContainer::InsertGap(LONGLONG time, LONGLONG length)
{
    // An empty span just before time: only the objects straddling time are split.
    const HRESULT hr = RemoveSpan(time, CvTimeSub(time, 1), nullptr, nullptr);
    if (FAILED(hr))
        return hr;
    // A gap of 10 at 40 in a segment [0, 99] leaves [0, 39] and moves the rear piece to [50, 109].
    // A marker exactly at time moves too.
    MoveObjectsFrom(time, length);
    return S_OK;
}

void CTrackObjContainer::MoveObjectsFrom(LONGLONG time, LONGLONG delta)
{
    for (CTrackObj* obj : m_objects) {
        // The test looks at the end, so a segment that begins before time but reaches it would
        // move as a whole. CutAndClose and InsertGap therefore split first.
        if (obj->GetEndTime() >= time)
            obj->MoveBy(delta);
    }
    MarkDirty();
}

void CTrackObjContainer::MoveBy(LONGLONG delta)
{
    // No MarkDirty is needed: the filter cache depends on type, kind and list position, not on
    // times.
    for (CTrackObj* obj : m_objects)
        obj->MoveBy(delta);
}

void CTrackObjContainer::ShiftSources(LONGLONG delta)
{
    for (CTrackObj* obj : m_objects)
        obj->ShiftSource(delta);
}

HRESULT CTrackObjContainer::ResolveOverlaps()
{
    // Worked on a copy, so that running out of memory half way leaves this one as it was.
    CTrackObjContainer work;
    HRESULT hr = work.CopyFrom(*this);
    if (FAILED(hr))
        return hr;

    // The plain ranges leave the list for a list of their own, in ascending z-order (stable).
    std::vector<CTrackObj*> ranges;
    try {
        // Room for every object is reserved up front so that push_back below cannot throw. Between
        // RemoveAt and push_back an object is in neither list, and a throw there would lose its
        // reference.
        ranges.reserve(size_t(work.m_objects.GetCount()));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (LONG i = 0; i < work.m_objects.GetCount();) {
        CTrackObj* obj = work.m_objects[i];
        if (Matches(obj, TRACKOBJ_TYPEMASK_SEGMENTS, SEGMENT_KIND_PLAIN)) {
            // The next object slides into index i, so i advances only when nothing was removed.
            // The container's reference passes to ranges and is released after the placing loop.
            work.m_objects.RemoveAt(i);
            ranges.push_back(obj);
        } else {
            ++i;
        }
    }
    work.MarkDirty();
    // Stability decides ties: of two ranges with equal z-order, the one earlier in the list stays
    // earlier here, is placed later, and so keeps the time.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const CTrackObj* a, const CTrackObj* b) { return a->GetZOrder() < b->GetZOrder(); });

    // Back to front: each range cuts its span out of those already placed, so the one in
    // front (lower z-order) comes last and keeps its whole time.
    hr = S_OK;
    for (size_t i = ranges.size(); i-- > 0 && SUCCEEDED(hr);) {
        CTrackObj* range = ranges[i];
        // Say A is [40, 59] with z-order 1 and B is [0, 99] with z-order 2. B is placed first and
        // whole; then A's span cuts it into [0, 39] and [60, 99] before A is appended. The masks
        // leave markers and segments of other kinds uncut.
        hr = work.RemoveSpan(range->GetStartTime(), range->GetEndTime(), nullptr, nullptr, TRACKOBJ_TYPEMASK_SEGMENTS,
                             SEGMENT_KIND_PLAIN);
        if (SUCCEEDED(hr) && !work.AppendClone(range, 0))
            hr = E_OUTOFMEMORY;
    }
    // Runs on success and failure alike, because work holds clones of the ranges and never these
    // objects themselves.
    for (CTrackObj* range : ranges)
        range->Release();
    if (FAILED(hr))
        return hr;

    // Take over the worked list (on failure the work container still owns it).
    return ReplaceObjects(work.m_objects);
}

// ---- Copies ----

BOOL CTrackObjContainer::AppendClone(const CTrackObj* obj, LONGLONG delta)
{
    CTrackObj* clone = nullptr;
    if (!obj->Clone(&clone))
        return FALSE;
    clone->MoveBy(delta);
    return SUCCEEDED(Append(clone)) ? TRUE : FALSE;
}

HRESULT CTrackObjContainer::CopyFrom(const CTrackObjContainer& source)
{
    // Without this test, ReleaseAll would empty the source before anything could be copied.
    if (&source == this)
        return S_OK;
    ReleaseAll();
    // The own objects are already gone, so running out of memory leaves a partial copy. A caller
    // that needs the old content kept must copy into a separate container first, as
    // ResolveOverlaps does.
    for (CTrackObj* obj : source.m_objects) {
        if (!AppendClone(obj, 0))
            return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CTrackObjContainer::AppendShiftedFrom(const CTrackObjContainer& source, LONGLONG delta, DWORD typeMask)
{
    // Walk a snapshot: the source may be this container.
    const CVectorArray<CTrackObj*> objects = source.m_objects;
    // The snapshot adds no references. Its pointers stay valid because this loop only appends and
    // releases none of the source's objects; walking the live list would also meet the new clones
    // when source is this container.
    for (CTrackObj* obj : objects) {
        // Only the type is tested, so objects of kind 0, which Matches would reject, are copied
        // too.
        if ((DWORD(obj->GetType()) & typeMask) == 0)
            continue;
        if (!AppendClone(obj, delta))
            return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CTrackObjContainer::CopyPlainRangesTo(CTrackObjContainer& destination, const CTrackObjContainer& source)
{
    const CVectorArray<CTrackObj*> objects = source.m_objects;
    for (CTrackObj* obj : objects) {
        if (!Matches(obj, TRACKOBJ_TYPEMASK_SEGMENTS, SEGMENT_KIND_PLAIN))
            continue;
        if (!destination.AppendClone(obj, 0))
            return E_OUTOFMEMORY;
    }
    return S_OK;
}

BOOL CTrackObjContainer::AddCloneOf(LONG id, const CTrackObjContainer& source)
{
    CTrackObj* obj = nullptr;
    if (!source.FindById(id, &obj))
        return FALSE;
    return AppendClone(obj, 0);
}

HRESULT CTrackObjContainer::AppendAndClip(const CTrackObjContainer& source, LONGLONG from, LONGLONG to,
                                          DWORD typeMask)
{
    // The clipping below works on the whole container, so objects that were here before the call
    // are clipped as well. If a later step fails, the appended clones stay.
    HRESULT hr = AppendShiftedFrom(source, 0, typeMask);
    // A bound at the end of the time axis leaves nothing beyond it to remove.
    if (SUCCEEDED(hr) && to < CV_TIME_UPPER_BOUND)
        hr = RemoveSpan(CvTimeAdd(to, 1), CV_TIME_UPPER_BOUND, nullptr, nullptr);
    // The tail has been cut first. With bounds 100 and 199 a segment [50, 250] becomes [50, 199]
    // and then [100, 199], keeping its id both times because each cut leaves a single piece.
    if (SUCCEEDED(hr) && from > CV_TIME_LOWER_BOUND)
        hr = RemoveSpan(CV_TIME_LOWER_BOUND, CvTimeSub(from, 1), nullptr, nullptr);
    return hr;
}

void CTrackObjContainer::NumberObjects(int* nextId)
{
    if (nextId == nullptr)
        return;
    for (CTrackObj* obj : m_objects) {
        // Ids already given stay. With ids 5, -1, -1 and *nextId at 9 the result is 5, 9, 10 and
        // *nextId ends at 11, ready for another container. The caller must start the counter above
        // the ids in use, as no collision is checked.
        if (obj->GetId() == TRACKOBJ_NO_ID)
            obj->SetId((*nextId)++);
    }
}

void CTrackObjContainer::ClearIds()
{
    for (CTrackObj* obj : m_objects)
        obj->SetId(TRACKOBJ_NO_ID);
}

BOOL CTrackObjContainer::IsEqual(const CTrackObjContainer& other) const
{
    if (m_objects.GetCount() != other.m_objects.GetCount())
        return FALSE;
    for (LONG i = 0; i < m_objects.GetCount(); ++i) {
        if (!m_objects[i]->IsEqual(other.m_objects[i]))
            return FALSE;
    }
    return TRUE;
}

// ---- Storage ----

void CTrackObjContainer::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << std::uint32_t(m_objects.GetCount());
        for (CTrackObj* obj : m_objects) {
            ar << std::int32_t(obj->GetType());
            obj->Serialize(ar);
        }
        return;
    }

    std::uint32_t count = 0;
    ar >> count;
    // The count is widened first because the product can exceed 32 bits. At 37 bytes for the
    // smallest object, a count of 1000 needs at least 37000 bytes, so a damaged count is rejected
    // before the loop creates objects. Passing is no guarantee: larger records can still run out
    // later.
    if (ULONGLONG(count) * kMinArchivedObjectBytes > ArchiveBytesLeft(ar))
        throw CArchiveException(CArchiveException::endOfFile, "CTrackObjContainer");
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t type = 0;
        ar >> type;
        CTrackObj* obj = nullptr;
        if (type == TRACKOBJ_TYPE_MARKER)
            obj = new CMarker;
        else if (type == TRACKOBJ_TYPE_SEGMENT)
            obj = new CSegment;
        else
            throw CArchiveException(CArchiveException::badIndex, "CTrackObjContainer");
        // The object is not in the list yet, so a throwing read has to release it here before the
        // exception goes on.
        try {
            obj->Serialize(ar);
        } catch (...) {
            obj->Release();
            throw;
        }
        // Append has already released the object when it fails, so only the exception is left to
        // raise.
        if (FAILED(Append(obj)))
            throw std::bad_alloc();
    }
    MarkDirty();
}

HRESULT CTrackObjContainer::WriteChunks(IRiffStream* stream) const
{
    if (stream == nullptr)
        return E_POINTER;
    for (CTrackObj* obj : m_objects) {
        const HRESULT hr = obj->WriteChunk(stream);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CTrackObjContainer::ReadChunks(IRiffStream* stream)
{
    if (stream == nullptr)
        return E_POINTER;
    ReleaseAll();
    // GetChildId returning false is the normal end of the list. The index counts all children,
    // including the skipped ones, so the same n serves for OpenChunk.
    for (int n = 0;; ++n) {
        DWORD id = 0;
        if (!stream->GetChildId(n, &id))
            break;
        if (id != kChunkIdMarker && id != kChunkIdSegment)
            continue;
        IArchive* archive = nullptr;
        DWORD size = 0;
        if (!stream->OpenChunk(n, &archive, &size) || archive == nullptr)
            continue;
        HRESULT hr = S_OK;
        CTrackObj* obj = nullptr;
        if (id == kChunkIdMarker) {
            CMarker* marker = new (std::nothrow) CMarker;
            if (marker == nullptr)
                return E_OUTOFMEMORY;
            obj = marker;
            hr = marker->ReadChunk(archive, size);
        } else {
            CSegment* segment = new (std::nothrow) CSegment;
            if (segment == nullptr)
                return E_OUTOFMEMORY;
            obj = segment;
            hr = segment->ReadChunk(archive, size);
        }
        // The object has not been appended, so this releases the only reference. Objects from
        // earlier chunks are already in the list and remain there.
        if (FAILED(hr)) {
            obj->Release();
            return hr;
        }
        hr = Append(obj);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}
