// The track objects of one track layer or one track template: it owns them (one reference
// each), finds them by position within a type and kind filter or by id, answers the time
// questions of the layer (anchors, source time <-> music file position) and performs the
// timeline's time edits: cut a span, cut and close it, open a gap, move, copy with a shift,
// clip, resolve overlapping ranges. It stores its objects in the archive form and as RIFF
// chunks.
//
// Invariants:
// - The list is in insertion order; only ResolveOverlaps reorders it.
// - An object matches a filter when (type & type mask) != 0 and (kind & kind mask) != 0.
// - The filter cache (the list indexes of the objects matching the cached masks) is a pure
//   cache: it is rebuilt when the masks change, after any change of the list (the dirty
//   flag) and after any object's kind changed (CTrackObj::GetKindEpoch), so every answer
//   equals a fresh walk of the list.
// - RemoveSpan and the edits built on it replace every object by a clone, also the untouched
//   ones: ids survive, object identities do not.
// - An object handed out by GetMarker / GetRange has this container's owner layer as its
//   query owner until the container lets go of it.
//
// All times are signed 64-bit microseconds on the source axis; a file position is a time in
// microseconds within the music file. Not locked: used on the UI thread (the play engine
// works on copies).
#pragma once

#include "CVectorArray.h"
#include "CTrackObj.h"
#include "WinTypes.h"

class CArchive;
class CMarker;
class CSegment;
class IMusicTime;
class IRiffStream;
class ITrackLayer;
class ITrackMarker;
class ITrackRange;

// The "no effect filter" arguments of RemoveMatching and RemoveSpan.
constexpr LONG TRACKOBJ_ANY_EFFECT = -2;
constexpr LONG TRACKOBJ_ANY_PARAM = -1;

class CTrackObjContainer {
public:
    CTrackObjContainer();
    // Releases every object.
    virtual ~CTrackObjContainer();
    CTrackObjContainer(const CTrackObjContainer&) = delete;
    CTrackObjContainer& operator=(const CTrackObjContainer&) = delete;

    // ---- Creation and lookup ----

    // Appends a new marker of the kind at time 0; *out (when not NULL) receives it without an
    // added reference (the container's). E_OUTOFMEMORY when it cannot be made.
    HRESULT AddMarker(DWORD kind, CMarker** out);
    // Append a marker of kind 1 / 2 at the time.
    HRESULT AddIntroAnchor(LONGLONG time);
    HRESULT AddOutroAnchor(LONGLONG time);
    // Appends a kind-1 segment [0, end].
    HRESULT AddFullRange(LONGLONG end);
    // Appends a kind-1 segment [start, start + length], file offset 0; a negative length
    // counts as 0.
    HRESULT AddRange(LONGLONG start, LONGLONG length);
    // Appends obj, taking over the caller's reference (also on failure, when it is
    // released). E_INVALIDARG for NULL.
    HRESULT Append(CTrackObj* obj);

    LONG GetCount() const { return m_objects.GetCount(); }
    // The object at the list index (no reference added); NULL outside the list.
    CTrackObj* GetAt(LONG index) const;

    // The index-th object in list order that matches the masks (no reference added).
    BOOL GetFiltered(DWORD kindMask, DWORD typeMask, int index, CTrackObj** out);
    // The index-th marker of the kinds / range (type mask 6) of the kinds, as its interface,
    // no reference added. Its query owner becomes ownerLayer (may be NULL), so that the
    // marker answers ITrackLayer with the layer.
    BOOL GetMarker(int index, DWORD kindMask, ITrackMarker** out, ITrackLayer* ownerLayer);
    BOOL GetRange(int index, DWORD kindMask, ITrackRange** out, ITrackLayer* ownerLayer);
    // The first object with the id (no reference added).
    BOOL FindById(LONG id, CTrackObj** out) const;
    BOOL GetObjectTimes(LONG id, LONGLONG* start, LONGLONG* end) const;
    int CountSegments() const;
    int CountMatching(DWORD typeMask, DWORD kindMask) const;
    // The smallest start / greatest end over all objects; 0 when empty.
    LONGLONG GetEarliestStart() const;
    LONGLONG GetLatestEnd() const;
    // The earliest or latest time of the markers of the kinds; FALSE (out unchanged) when
    // there is none.
    BOOL FindMarkerExtreme(BOOL earliest, DWORD kindMask, LONGLONG* out) const;
    // In/out: *time stays when there is no such anchor.
    BOOL GetFirstIntroAnchor(LONGLONG* time) const;
    BOOL GetLastIntroAnchor(LONGLONG* time) const;
    BOOL GetFirstOutroAnchor(LONGLONG* time) const;
    BOOL GetLastOutroAnchor(LONGLONG* time) const;

    // ---- Time mapping through the ranges (kinds 1 and 2) ----

    // The first range with start <= t < end: its file offset + (t - start), minus for a
    // reversed range. FALSE when t lies in no range.
    BOOL SourceTimeToFilePosition(LONGLONG t, LONGLONG* out) const;
    // The first forward range with file offset <= p < far position: start + (p - offset).
    BOOL FilePositionToSourceTime(LONGLONG p, LONGLONG* out) const;
    // The first source time at or after minimum where file position p plays, extrapolating
    // before the earliest and after the latest range; call again with the answer + 1 for the
    // next place (a looped layout plays a position more than once).
    BOOL FilePositionToSourceTimeFrom(LONGLONG p, LONGLONG* out, LONGLONG minimum) const;

    // ---- Removal and edits ----

    // Type mask -1 releases every object. Otherwise releases the objects matching the masks,
    // except effect automation markers that the effect filter rejects: with an effect key
    // other than -2, a marker is removed only when its property 9 equals the key and, for a
    // parameter index other than -1, its property 8 equals the index.
    void RemoveMatching(DWORD typeMask, DWORD kindMask, LONG effectKey = TRACKOBJ_ANY_EFFECT,
                        LONG paramIndex = 0);
    void RemoveAnchors();
    BOOL RemoveById(LONG id);
    // Removes the span [from, to] (inclusive) from the objects matching the masks and not
    // protected by the effect filter: segments crossing a bound are cut (the part after the
    // span gets afterStart as its music time 3), matching markers and segments inside it go.
    // Every object is replaced by a clone; the first piece of an object keeps its id, a
    // second piece gets -1. E_OUTOFMEMORY leaves the container as it was.
    HRESULT RemoveSpan(LONGLONG from, LONGLONG to, IMusicTime* ignored, IMusicTime* afterStart,
                       DWORD typeMask = TRACKOBJ_TYPEMASK_ALL, DWORD kindMask = TRACKOBJ_KINDMASK_ALL,
                       LONG effectKey = TRACKOBJ_ANY_EFFECT, LONG paramIndex = 0);
    // Removes [from, to] and moves what follows back by its length.
    HRESULT CutAndClose(LONGLONG from, LONGLONG to);
    // Splits the objects straddling time and moves everything from time on by length.
    HRESULT InsertGap(LONGLONG time, LONGLONG length);
    // Every object whose end is at or after time moves by delta.
    void MoveObjectsFrom(LONGLONG time, LONGLONG delta);
    void MoveBy(LONGLONG delta);
    // Every segment's file offset moves by delta.
    void ShiftSources(LONGLONG delta);
    // Front-to-back rule for kind-1 segments: where two overlap, the one with the lower
    // z-order keeps the time. The kind-1 segments end up after the other objects. Ids are
    // kept (a range cut in two gives its second piece id -1).
    HRESULT ResolveOverlaps();

    // ---- Copies ----

    // Releases all own objects, then appends a clone of each of the source's.
    HRESULT CopyFrom(const CTrackObjContainer& source);
    // Appends clones of the source's objects of the types (all kinds), each moved by delta.
    HRESULT AppendShiftedFrom(const CTrackObjContainer& source, LONGLONG delta, DWORD typeMask);
    // Appends to the destination clones of the source's kind-1 segments.
    static HRESULT CopyPlainRangesTo(CTrackObjContainer& destination, const CTrackObjContainer& source);
    // Appends a clone of the source's first object with the id; FALSE when absent or no
    // memory.
    BOOL AddCloneOf(LONG id, const CTrackObjContainer& source);
    // Appends the source's objects of the types, then removes everything outside [from, to].
    HRESULT AppendAndClip(const CTrackObjContainer& source, LONGLONG from, LONGLONG to, DWORD typeMask);
    // Every object whose id is -1 gets *nextId, which then grows by one.
    void NumberObjects(int* nextId);
    void ClearIds();
    // Same count and pairwise equal objects in list order.
    BOOL IsEqual(const CTrackObjContainer& other) const;
    // Exchanges the objects of the two containers; never fails. An edit done on a copy is
    // committed this way once every part of it succeeded.
    void SwapObjects(CTrackObjContainer& other) noexcept;

    // ---- Storage ----

    // Storing: the count (DWORD), then per object its type (int32) and its record. Loading
    // appends to the objects already there: a count the data cannot hold throws
    // CArchiveException(endOfFile) before anything is read; a type other than 1 or 2 throws
    // CArchiveException(badIndex, "CTrackObjContainer"). Objects read before a failure stay.
    void Serialize(CArchive& ar);
    // Each object's chunk in list order. The first failure is returned.
    HRESULT WriteChunks(IRiffStream* stream) const;
    // Releases all objects, then reads the "TRKM" and "TRKS" chunks among the children of
    // the stream's current entry, in order; other chunks and chunks that cannot be opened are
    // skipped. A damaged object chunk stops the read with its failure (TRACKOBJ_E_DAMAGED);
    // the objects read before it stay.
    HRESULT ReadChunks(IRiffStream* stream);

private:
    static bool Matches(const CTrackObj* obj, DWORD typeMask, DWORD kindMask)
    {
        return (DWORD(obj->GetType()) & typeMask) != 0 && (obj->GetKind() & kindMask) != 0;
    }
    // Whether the effect filter keeps an effect automation marker.
    static bool IsEffectProtected(CTrackObj* obj, LONG effectKey, LONG paramIndex);
    void RebuildFilter(DWORD kindMask, DWORD typeMask);
    // Lets go of one object: clears its query owner, releases it.
    static void Drop(CTrackObj* obj);
    void ReleaseAll();
    // Replaces the list by incoming's objects (taking over their references) and empties
    // incoming; the old objects are released. On E_OUTOFMEMORY nothing changed.
    HRESULT ReplaceObjects(CVectorArray<CTrackObj*>& incoming);
    void MarkDirty() { m_dirty = TRUE; }
    // Appends a clone of obj, moved by delta. FALSE when no memory.
    BOOL AppendClone(const CTrackObj* obj, LONGLONG delta);

    CVectorArray<CTrackObj*> m_objects;
    CVectorArray<LONG> m_filterCache;
    DWORD m_cachedTypeMask = 0xFFFFFFFF;
    DWORD m_cachedKindMask = 0xFFFFFFFF;
    BOOL m_dirty = TRUE;
    ULONGLONG m_cachedKindEpoch = 0;
};
