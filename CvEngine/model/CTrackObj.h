// The common base of everything that lies on a track layer or in a track template: segments
// (CSegment) and markers (CMarker). The model works with objects through the virtual
// operations here; the front end and the mix manager through ITrackRange and ITrackMarker.
//
// Objects are reference counted (CUnknownStandAlone: count 1 at creation, deleted by the last
// Release). An object container holds one reference to each of its objects. All times are
// signed 64-bit microseconds on the track's source axis; arithmetic on them saturates at the
// open time bounds (TimeBounds.h), so damaged or extreme values never overflow.
//
// Used on the UI thread only (the play engine works on copies).
#pragma once

#include <atomic>

#include "CUnknownStandAlone.h"
#include "Unknown.h"
#include "WinTypes.h"

class CArchive;
class CMarker;
class CSegment;
class IMusicTime;
class IRiffStream;

// Object types.
constexpr int TRACKOBJ_TYPE_MARKER = 1;
constexpr int TRACKOBJ_TYPE_SEGMENT = 2;
// Accepted by the range queries and removed with the markers of a track; no class creates it.
constexpr int TRACKOBJ_TYPE_RANGE4 = 4;

// Type masks of the filters: an object matches when (type & mask) != 0.
constexpr DWORD TRACKOBJ_TYPEMASK_MARKERS = 1;
constexpr DWORD TRACKOBJ_TYPEMASK_SEGMENTS = 2;
constexpr DWORD TRACKOBJ_TYPEMASK_RANGES = 6;
constexpr DWORD TRACKOBJ_TYPEMASK_ALL = 0xFFFFFFFF;
constexpr DWORD TRACKOBJ_KINDMASK_ALL = 0xFFFFFFFF;

constexpr LONG TRACKOBJ_NO_ID = -1;
constexpr LONG TRACKOBJ_DEFAULT_ZORDER = 0x40000000;

// Stored data that breaks the record's rules (a size or count the data cannot hold, an
// unknown object type): the read fails with this code and nothing of the record is used.
constexpr HRESULT TRACKOBJ_E_DAMAGED = static_cast<HRESULT>(0x8007000Du);

class CTrackObj : public CUnknownStandAlone {
public:
    ~CTrackObj() override;

    int GetType() const { return m_type; }
    DWORD GetKind() const { return m_kind; }
    LONG GetId() const { return m_id; }
    void SetId(LONG id) { m_id = id; }
    LONG GetZOrder() const { return m_zOrder; }
    void SetZOrder(LONG zOrder) { m_zOrder = zOrder; }

    // The object that QueryInterface asks for interfaces the object itself does not answer
    // (the owning layer, so that a marker answers ITrackLayer). Not counted: the container
    // that sets it clears it before it lets go of the object, so it never outlives the
    // owner's hold on the object.
    void SetQueryOwner(IUnknown* owner) { m_pQueryOwner = owner; }
    IUnknown* GetQueryOwner() const { return m_pQueryOwner; }

    // Grows whenever the kind of any object changes, so that the containers' filter caches
    // notice kind changes made through the objects themselves.
    static ULONGLONG GetKindEpoch() { return s_kindEpoch.load(std::memory_order_relaxed); }

    // The object's own interface (ITrackRange or ITrackMarker) or IUnknown, else the query
    // owner's answer. Adds a reference on success.
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    // Segment: start and end. Marker: its time for both.
    virtual LONGLONG GetStartTime() const = 0;
    virtual LONGLONG GetEndTime() const = 0;
    // Moves the object on the source axis. TRUE.
    virtual BOOL MoveBy(LONGLONG delta) = 0;
    // Moves a segment's file offset; markers ignore it. TRUE.
    virtual BOOL ShiftSource(LONGLONG delta) = 0;
    // Segment: a new clone clipped to [start, end] (*out holds a new reference); when the
    // start is clipped and the clone has an extension, its music time 3 becomes startTime
    // (when given). Marker: FALSE, no clone. FALSE also when no memory.
    virtual BOOL CopyRange(LONGLONG start, LONGLONG end, IMusicTime* startTime, IMusicTime* ignored,
                           CTrackObj** out) const = 0;
    // The object as a marker / segment (no reference added); FALSE for the other class.
    virtual BOOL GetMarker(CMarker** out) = 0;
    virtual BOOL GetSegment(CSegment** out) = 0;
    virtual void SetKind(DWORD kind) = 0;
    // The archive form (clipboard and undo). Loading a record of another object type, or one
    // cut short, throws CArchiveException; archive errors pass through.
    virtual void Serialize(CArchive& ar) = 0;
    // The chunk form: "TRKS" or "TRKM" in the stream's current list. S_OK, or E_FAIL when the
    // chunk cannot be created or written.
    virtual HRESULT WriteChunk(IRiffStream* stream) const = 0;
    // A new copy (*out holds a new reference; the query owner is not copied). FALSE when no
    // memory.
    virtual BOOL Clone(CTrackObj** out) const = 0;
    // Same class and equal fields.
    virtual BOOL IsEqual(const CTrackObj* other) const = 0;
    // Type, kind, id and z-order.
    virtual void CopyBase(const CTrackObj* other);
    virtual BOOL IsBaseEqual(const CTrackObj* other) const;
    virtual BOOL IsBaseDifferent(const CTrackObj* other) const;
    virtual void Refresh();

protected:
    explicit CTrackObj(int type) : m_type(type) {}

    // Type, kind, id, z-order as four int32. Loading a type other than this object's throws
    // CArchiveException(badIndex).
    void SerializeBase(CArchive& ar);
    // Every write of the kind goes through here (see GetKindEpoch).
    void StoreKind(DWORD kind);

private:
    int m_type;
    DWORD m_kind = 0;
    LONG m_id = TRACKOBJ_NO_ID;
    LONG m_zOrder = TRACKOBJ_DEFAULT_ZORDER;
    IUnknown* m_pQueryOwner = nullptr;

    static std::atomic<ULONGLONG> s_kindEpoch;
};
