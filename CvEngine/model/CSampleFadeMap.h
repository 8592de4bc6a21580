// The pieces one play item is played as: SAMPLEFADE_SEGMENT records in one page-allocated
// block, listed in mix order by 32-bit record indices.
//
// Invariants:
// - every index below the capacity is either in the used list or in the free list, never in
//   both and never twice; records never move inside the block, only when Reserve replaces the
//   whole block by a larger one (so a record pointer stays valid until the next growth);
// - the used list is in position order as far as the operations keep it (AddRegion and
//   MergeFrom do; InsertNew puts a record where the caller says).
// Growth happens only in Reserve (InsertNew, TakeFree and EnsureFree grow by kGrowStep records),
// so a builder that calls EnsureFree first can then fill records without allocating. Not
// thread-safe: the map belongs to its play item (or to a builder) on one thread at a time.
#pragma once

#include "CVectorArray.h"
#include "SampleFadeSegment.h"
#include "WinTypes.h"

class CMemBlob;
class ITrackLayer;

class CSampleFadeMap {
public:
    // Records added whenever the map runs out of free records.
    static constexpr LONG kGrowStep = 100;

    CSampleFadeMap() = default;
    // Empties both lists and releases the block.
    virtual ~CSampleFadeMap();
    CSampleFadeMap(const CSampleFadeMap&) = delete;
    CSampleFadeMap& operator=(const CSampleFadeMap&) = delete;

    // Storage. Each returns TRUE on success and FALSE on failure; on failure the map keeps its
    // records and lists unchanged.

    // FALSE for a count of 0 or below, or when the new block cannot be had; TRUE at once when
    // the capacity is already at least count. Otherwise the records move to a new block of
    // count records and the new indices are listed as free so that the lowest is taken first.
    BOOL Reserve(LONG count);
    // Grows by kGrowStep records when fewer than n records are free.
    BOOL EnsureFree(LONG n);
    // Takes the last free record (growing first when none is free), clears it and lists its
    // index at position in the used list (appended when position is -1 or past the end).
    // FALSE, with *out NULL, when no free record can be had: a record that is already in use
    // is never handed out a second time.
    BOOL InsertNew(SAMPLEFADE_SEGMENT** out, LONG position);
    // As InsertNew, without listing the record: the caller lists it or gives it back through
    // ReleaseIndex. *index gets its record index (-1 on failure).
    BOOL TakeFree(SAMPLEFADE_SEGMENT** out, int* index);
    // Lists a record taken with TakeFree at position in the used list (appended when position
    // is -1 or past the end), or gives it back to the free list. FALSE, with nothing changed,
    // for an index outside the block or one that is already listed.
    BOOL ListIndex(LONG position, int index);
    BOOL ReleaseIndex(int index);
    // InsertNew at the end, then a copy of the record.
    BOOL AppendCopy(const SAMPLEFADE_SEGMENT& record);

    // The record at a used-list position (still owned by the map); FALSE outside the list.
    BOOL GetAt(LONG position, SAMPLEFADE_SEGMENT** out) const;
    BOOL GetAtWithIndex(LONG position, SAMPLEFADE_SEGMENT** out, int* index) const;

    // Moves that record's index to the free list; nothing outside the used list.
    void RemoveAt(LONG position);
    // Moves every used index to the free list (the block stays).
    void RemoveAll();
    // Removes every record whose position lies in [from, to].
    void RemoveRange(LONGLONG from, LONGLONG to);
    // Removes every record no track segment covered (filePosition -1).
    void RemoveUnbound();

    // Places an edge record at mix sample p where a track segment starts (forward) or ends.
    // The region is [p, p + 200] forward, else [p - 200, p]; the first record inside it is
    // reused for the edge and the others are removed. The edge sits 4 samples inside p when
    // isolated (sounding over the whole region), else 50 samples inside with 50 samples either
    // side, and is crossfaded with its neighbours. FALSE, with nothing changed, on an empty map,
    // for forward placement when every record lies before the region, or when no record can be
    // had.
    BOOL AddRegion(LONGLONG p, BOOL forward, BOOL isolated);

    // Merges other's records into this map by position (this map's record first at equal
    // positions). When this map has no records it takes over other's block and lists,
    // releasing its own block, and other is left empty; otherwise other is not changed.
    // FALSE, with this map unchanged, when the room for other's records cannot be had.
    BOOL MergeFrom(CSampleFadeMap& other);

    // Gives every record without a source time the layer's source time at its position
    // (converted to microseconds at rate); a failed conversion leaves 0. E_INVALIDARG for a
    // NULL layer, else S_OK.
    HRESULT ResolveSourceTimes(ITrackLayer* layer, UINT rate);

    LONG GetCount() const { return m_used.GetCount(); }
    LONG GetFreeCount() const { return m_free.GetCount(); }
    LONG GetCapacity() const { return m_capacity; }

private:
    SAMPLEFADE_SEGMENT* Records() const;
    SAMPLEFADE_SEGMENT* RecordAtPosition(LONG position) const;
    // Index of the first used record at or after from, by bisection over positions.
    LONG LowerBound(LONGLONG from) const;
    // Releases the block and empties both lists.
    void Free();
    // TRUE when the index lies in the block and is in neither list.
    bool IsUnlisted(int index) const;

    CMemBlob* m_pBlock = nullptr;
    LONG m_capacity = 0;
    CVectorArray<int> m_used;
    CVectorArray<int> m_free;
};
