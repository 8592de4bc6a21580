// The tempo map behind all beat matching: an ordered list of BEATMAP_SEGMENT records that
// relates music time, source time and mix time of one track layer, of the whole mix (the
// master map: music and mix axes only), of a track template's temporary grid or of a play
// stream's playback copy.
//
// Invariants and transitions:
// - The building operations (BuildFromBeatList, AppendMap, AddEdgeMeasures, Rebuild,
//   SplitAtTimes) leave the segments following one another in music time (each `end` is the
//   next `start`); the source and mix axes may keep holes. The conversions require nothing of
//   the kind: a time in a hole between segments is simply not covered.
// - A conversion picks the first segment whose closed range on its input axis holds the time;
//   a time below the first segment's range uses the first segment and one above the last
//   segment's range the last, both extrapolating (straight lines on the source side, the edge
//   tempo held on the mix side); any other time falls into a hole and gives E_FAIL.
// - `mixStart`/`mixEnd` of the map are derived from `sourceStart`/`sourceEnd` by UpdateBounds
//   (called by SetSegments, AppendMap, PlaceAtRate and the ExtendTempo operations; not by
//   the other building operations, whose owners lay out or keep the bounds themselves).
// - Lookups walk the segments from the first. When the segments are ordered on an axis (both
//   ends non-decreasing from segment to segment) the first candidate is found by a binary
//   search instead, which picks the same segment; the order flags are recomputed by every
//   operation that changes the segments.
//
// Tempi are beats per second inside the map and beats per minute at GetTempoAt, AddSegment and
// the default tempo. Times are signed 64-bit microseconds; the open bounds of TimeBounds.h may
// be passed to every conversion and come out saturated, never overflowing.
//
// A map is a value (copyable, no threads, no locks): its owner guards it. Output parameters
// are left untouched when an operation fails; null output pointers give E_INVALIDARG.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "BeatTimeSegment.h"
#include "CMusicTime.h"
#include "WinTypes.h"

class CArchive;

// The four axes a segment can be looked up on.
enum class BeatMapAxis : int {
    source = 0,      // sourceStart..sourceEnd
    mix = 1,         // mixStart..mixEnd
    music = 2,       // start..end
    offsetMusic = 3, // start + offset .. end + offset
};

class CBeatTimeMap {
public:
    CBeatTimeMap();
    virtual ~CBeatTimeMap();
    CBeatTimeMap(const CBeatTimeMap&) = default;
    CBeatTimeMap& operator=(const CBeatTimeMap&) = default;
    // A moved-from map is empty.
    CBeatTimeMap(CBeatTimeMap&& other) noexcept;
    CBeatTimeMap& operator=(CBeatTimeMap&& other) noexcept;

    // Beats per minute; used only where the map has no grid period or no segments (120.0 at
    // construction). Not copied by CopyFrom and not archived.
    double GetDefaultTempo() const { return m_defaultTempo; }
    void SetDefaultTempo(double bpm) { m_defaultTempo = bpm; }

    // The source range the map covers.
    LONGLONG GetSourceStart() const { return m_sourceStart; }
    LONGLONG GetSourceEnd() const { return m_sourceEnd; }
    void SetSourceStart(LONGLONG t) { m_sourceStart = t; }
    void SetSourceEnd(LONGLONG t) { m_sourceEnd = t; }
    // sourceEnd - sourceStart, saturated to the 64-bit range.
    LONGLONG GetSourceLength() const;
    // The mix times of the source range (UpdateBounds). With no segments: *out = 0 and E_FAIL.
    HRESULT GetMixStart(LONGLONG* out) const;
    HRESULT GetMixEnd(LONGLONG* out) const;

    // Copies the segment array out / replaces it and runs UpdateBounds.
    void GetSegments(std::vector<BEATMAP_SEGMENT>& out) const { out = m_segments; }
    void SetSegments(const std::vector<BEATMAP_SEGMENT>& segments);
    void SetSegments(std::vector<BEATMAP_SEGMENT>&& segments);
    const std::vector<BEATMAP_SEGMENT>& Segments() const { return m_segments; }
    size_t GetSegmentCount() const { return m_segments.size(); }

    // mixStart = SourceToMixTime(sourceStart), mixEnd = SourceToMixTime(sourceEnd); each is
    // kept when its conversion fails.
    void UpdateBounds();

    // Conversions: S_OK, or E_FAIL when the map has no segments or the time falls into a hole.
    HRESULT SourceTimeToMusicTime(LONGLONG source, CMusicTime* out) const;
    HRESULT SourceToMixTime(LONGLONG source, LONGLONG* mix) const;
    HRESULT MixToSourceTime(LONGLONG mix, LONGLONG* source) const;
    HRESULT MixTimeToMusicTime(LONGLONG mix, CMusicTime* out) const;
    // As MixTimeToMusicTime, plus the chosen segment's `offset`.
    HRESULT MixTimeToOffsetMusicTime(LONGLONG mix, CMusicTime* out) const;
    HRESULT MusicTimeToSourceTime(const CMusicTime& music, LONGLONG* source) const;
    HRESULT MusicTimeToMixTime(const CMusicTime& music, LONGLONG* mix) const;
    // For a music time that includes a segment's offset (looked up on the offset-music axis).
    HRESULT OffsetMusicTimeToMixTime(const CMusicTime& music, LONGLONG* mix) const;
    // Beats per minute at the music time; before the first segment its start tempo, after the
    // last its end tempo.
    HRESULT GetTempoAt(const CMusicTime& music, double* bpm) const;

    // `start` of the first / `end` of the last segment; E_FAIL when empty.
    HRESULT GetFirstMusicTime(CMusicTime* out) const;
    HRESULT GetLastMusicTime(CMusicTime* out) const;

    // The first segment whose closed range on the axis holds the time, copied to *out (when
    // out is not null). No extrapolation: false when no segment holds it.
    bool FindSegmentBySourceTime(LONGLONG source, BEATMAP_SEGMENT* out) const;
    bool FindSegmentByMixTime(LONGLONG mix, BEATMAP_SEGMENT* out) const;
    bool FindSegmentByMusicTime(const CMusicTime& music, BEATMAP_SEGMENT* out) const;
    bool FindSegmentByOffsetMusicTime(const CMusicTime& music, BEATMAP_SEGMENT* out) const;

    // Copies the segments and the four bounds (not the default tempo).
    void CopyFrom(const CBeatTimeMap& other);
    // Same segment count, equal segments in order (offsets ignored), equal four bounds.
    bool IsEqual(const CBeatTimeMap& other) const;

    // Archive form, little-endian: 32-bit segment count, 64 bytes per segment
    // (BEATMAP_SEGMENT::Serialize), then sourceStart, sourceEnd, mixStart, mixEnd (int64).
    // Offsets and the default tempo are not stored; a loaded record keeps the offset of the
    // record it replaces (0 for new ones). Loading is all or nothing: a count the remaining
    // data cannot hold, or data that ends early, throws CArchiveException(endOfFile) and
    // leaves the map as it was. Other archive errors pass through.
    void Serialize(CArchive& ar);

    // Builds the map of the source range [rangeStart, rangeEnd] from the measure starts in
    // gridTimes (sorted in place; offset is added to each), gridPeriod being one measure in
    // microseconds: one segment per pair of successive times with a whole number of measures
    // (pairs that round to 0 measures leave a hole), edge segments out to the range ends.
    // Without pairs, one segment over the range. The mix axis is left at 0.
    void BuildFromBeatList(std::vector<LONGLONG>& gridTimes, LONGLONG rangeStart, LONGLONG rangeEnd,
                           LONGLONG gridPeriod, LONGLONG offset);
    // Joins other on at source time a (this map is cut at a, other's part from a on follows,
    // shifted in music time to continue this map).
    void AppendMap(const CBeatTimeMap& other, LONGLONG a);
    // Adds one measure of sourcePeriod microseconds before the first and after the last
    // segment (mix times and tempi 0). No effect on an empty map.
    void AddEdgeMeasures(LONGLONG sourcePeriod);
    // Lays out the mix axis so that source time sourcePos plays at mixPos and the source runs
    // at rate (source microseconds per mix microsecond), each segment at constant tempo.
    // No effect when rate is 0 or the map is empty.
    void PlaceAtRate(LONGLONG mixPos, LONGLONG sourcePos, double rate);
    // Gives every segment before (after) the one starting at music time t (within 1e-5
    // measure) the start tempo of that segment, constant, and mix times continued from it.
    // Nothing changes when no segment starts there.
    void ExtendTempoBackward(const CMusicTime& t);
    void ExtendTempoForward(const CMusicTime& t);
    // Appends a tempo point of a master map: flag 0 for a tempo marker, non-zero for a tempo
    // step (where a track starts). Call Rebuild when all points are in.
    void AddSegment(const CMusicTime& start, int flag, double bpm);
    // Turns the tempo points into a contiguous map from music time 0 and mix time 0: a lead-in
    // at the first point's tempo, then one segment per point ramping to the next point (or
    // holding its tempo before a step), the last one measure long. The bounds are untouched.
    void Rebuild();
    // Cuts the segments at the ascending mix times and gives each piece the offset that moves
    // its cut onto a whole measure; times past the map extend it at its last tempo. The bounds
    // are not recomputed.
    void SplitAtTimes(const std::vector<LONGLONG>& mixTimes);
    // Appends the source and mix times of every grid point of the snap unit (MusicSnapUnit
    // code) from the first segment's start to the last segment's end. E_FAIL when empty,
    // E_INVALIDARG for an unknown code, E_OUTOFMEMORY (nothing appended) when the grid would
    // hold more than kMaxGridPoints points: a map stretched over an absurd span (an anchor far
    // outside its track) would otherwise fill memory.
    static constexpr size_t kMaxGridPoints = size_t(1) << 20;
    HRESULT GetGridTimes(int snapCode, std::vector<LONGLONG>& sourceTimes, std::vector<LONGLONG>& mixTimes) const;
    // Appends to dst a copy of every segment overlapping the open window (windowStart,
    // windowEnd) on the mix axis, and when the window reaches past the map an extension
    // segment at the last tempo up to windowEnd.
    void CopyRange(LONGLONG windowStart, LONGLONG windowEnd, std::vector<BEATMAP_SEGMENT>& dst) const;

    // Whether lookups on the axis use the binary search (the segments are ordered on it).
    bool HasOrderedIndex(BeatMapAxis axis) const { return m_ordered[size_t(axis)]; }

private:
    void SegmentsChanged();
    void SegmentAppended();

    double m_defaultTempo = 120.0;
    LONGLONG m_sourceStart = 0;
    LONGLONG m_sourceEnd = 0;
    LONGLONG m_mixStart = 0;
    LONGLONG m_mixEnd = 0;
    std::vector<BEATMAP_SEGMENT> m_segments;
    // Per BeatMapAxis: both ends non-decreasing over the segments (and no NaN on that axis).
    std::array<bool, 4> m_ordered{true, true, true, true};
};
