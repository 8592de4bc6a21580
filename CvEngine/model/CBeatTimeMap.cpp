/*
 * Converts between source time, mix time and music time over a list of segments: a lookup picks
 * the segment that holds a time, or the edge segment for a time beyond the list, and the
 * conversion follows that segment's line or tempo ramp. The lookups share m_ordered, one flag per
 * axis, which says whether binary search may be used there, so a change to m_segments has to
 * refresh the flags before the next lookup. The building functions cover two uses: a track map
 * comes from grid times in source time and gets its mix times and tempi from PlaceAtRate, while a
 * master map is collected as tempo points, laid out by Rebuild and can then be cut by
 * SplitAtTimes. The cached mix bounds are derived from the source range through the same lookups,
 * so they are refreshed after the flags.
 */
#include "CBeatTimeMap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Archive.h"
#include "TimeBounds.h"

namespace {

using Segment = BEATMAP_SEGMENT;
using SegmentList = std::vector<BEATMAP_SEGMENT>;

constexpr double kMicrosecondsPerSecond = 1000000.0;
// Segments hold beats per second while AddSegment, GetTempoAt and m_defaultTempo use beats per
// minute, so 120 is stored as 2.0 and multiplied back on the way out.
constexpr double kSecondsPerMinute = 60.0;
// How close a segment's start must lie to a music time to be the reference of the tempo
// extensions; the single-precision constant, as the grid was first defined with it.
constexpr double kReferenceTolerance = 1e-5f;
// Records reserved up front when loading from a file that cannot tell its length.
constexpr size_t kLoadReserveLimit = 4096;

// The closed range of a segment on each axis.
struct SourceAxis {
    // Slot of this axis in the m_ordered array. The lookups read the flag through the same
    // constant that SegmentsChanged and SegmentAppended write it with, so the two cannot drift
    // apart.
    static constexpr size_t kIndex = size_t(BeatMapAxis::source);
    using Key = LONGLONG;
    static Key Lo(const Segment& s) { return s.sourceStart; }
    static Key Hi(const Segment& s) { return s.sourceEnd; }
};
struct MixAxis {
    static constexpr size_t kIndex = size_t(BeatMapAxis::mix);
    using Key = LONGLONG;
    static Key Lo(const Segment& s) { return s.mixStart; }
    static Key Hi(const Segment& s) { return s.mixEnd; }
};
struct MusicAxis {
    static constexpr size_t kIndex = size_t(BeatMapAxis::music);
    using Key = double;
    static Key Lo(const Segment& s) { return s.start.GetMeasures(); }
    static Key Hi(const Segment& s) { return s.end.GetMeasures(); }
};
struct OffsetMusicAxis {
    static constexpr size_t kIndex = size_t(BeatMapAxis::offsetMusic);
    using Key = double;
    static Key Lo(const Segment& s) { return (s.start + s.offset).GetMeasures(); }
    static Key Hi(const Segment& s) { return (s.end + s.offset).GetMeasures(); }
};

// Whether both ends are non-decreasing from segment to segment with no NaN among them. Then
// the segments whose upper end lies below t form a prefix and those whose lower end lies at or
// below t another, which is what the binary search in FindFirst relies on.
template <class Axis>
bool IsOrderedPair(const Segment* previous, const Segment& s)
{
    auto lo = Axis::Lo(s);
    auto hi = Axis::Hi(s);
    // NaN is the one value that differs from itself, so this rejects it on the music axes; on the
    // integer axes the test cannot fire.
    if (!(lo == lo) || !(hi == hi))
        return false;
    return previous == nullptr || (Axis::Lo(*previous) <= lo && Axis::Hi(*previous) <= hi);
}

// Comparing neighbours is enough because <= is transitive. An empty list counts as ordered, which
// is why an emptied map may set its flags to true.
template <class Axis>
bool IsOrdered(const SegmentList& segments)
{
    const Segment* previous = nullptr;
    for (const Segment& s : segments) {
        if (!IsOrderedPair<Axis>(previous, s))
            return false;
        previous = &s;
    }
    return true;
}

// Index of the first segment whose closed range on the axis holds t, or -1. On an ordered axis
// the first segment not wholly below t is the only candidate: every earlier one ends below t,
// and when it starts above t so does every later one.
template <class Axis>
ptrdiff_t FindFirst(const SegmentList& segments, bool ordered, typename Axis::Key t)
{
    if (ordered) {
        // The strict comparison makes a shared boundary belong to the earlier segment: with ranges
        // 0 to 10 and 10 to 20, t = 10 stops at the first, just as the scan below does. A NaN t
        // stops at the first segment and then fails the range check, giving -1.
        auto it = std::partition_point(segments.begin(), segments.end(),
                                       [t](const Segment& s) { return Axis::Hi(s) < t; });
        if (it != segments.end() && Axis::Lo(*it) <= t && t <= Axis::Hi(*it))
            return it - segments.begin();
        return -1;
    }
    // Without order the list is scanned from the front, so where ranges overlap the lower index
    // wins, the same choice the binary search makes.
    for (size_t i = 0; i < segments.size(); ++i) {
        if (Axis::Lo(segments[i]) <= t && t <= Axis::Hi(segments[i]))
            return ptrdiff_t(i);
    }
    return -1;
}

// Tells a conversion on which side of the map t lies. Most segment conversions continue beyond
// their own ends and ignore it; MusicTimeToSourceTime and GetTempoAt need it because they treat
// the edges separately.
enum class Placement { inside, before, after };

// The segment that converts t: the one holding it, else the first for a time below the map,
// the last for a time above it. Null when the map is empty or t falls into a hole.
template <class Axis>
const Segment* PickSegment(const SegmentList& segments, const std::array<bool, 4>& ordered,
                           typename Axis::Key t, Placement* where)
{
    ptrdiff_t i = FindFirst<Axis>(segments, ordered[Axis::kIndex], t);
    if (i >= 0) {
        *where = Placement::inside;
        return &segments[size_t(i)];
    }
    if (segments.empty())
        return nullptr;
    // First and last mean list position, not the smallest or largest time, which differ on an
    // unordered axis. A NaN t fails both comparisons and ends as null. The returned pointer goes
    // into the list and is valid until the list changes.
    if (t < Axis::Lo(segments.front())) {
        *where = Placement::before;
        return &segments.front();
    }
    if (t > Axis::Hi(segments.back())) {
        *where = Placement::after;
        return &segments.back();
    }
    return nullptr;
}

// Unlike PickSegment this does not fall back to an edge segment, so a time outside the map is a
// miss. A null out turns the call into a plain test, and on a miss out is left as it was.
template <class Axis>
bool FindSegment(const SegmentList& segments, const std::array<bool, 4>& ordered, typename Axis::Key t, Segment* out)
{
    ptrdiff_t i = FindFirst<Axis>(segments, ordered[Axis::kIndex], t);
    if (i < 0)
        return false;
    if (out != nullptr)
        *out = segments[size_t(i)];
    return true;
}

// The struct gives no initialisers for its three music times, so they are set here explicitly
// along with the rest; the builders then fill in just the fields they know.
Segment NewSegment()
{
    Segment s;
    InitBeatTimeSegment(&s);
    return s;
}

CMusicTime RoundToMeasure(const CMusicTime& t)
{
    return CMusicTime::Quantize(t, CMusicTime(1.0), kQuantizeNearest);
}

// Bytes a loading archive can still deliver, or the largest value when its file cannot tell
// (a pipe, for example). Flushing hands the archive's read-ahead back to the file, so that
// the file position is the archive's position.
ULONGLONG ArchiveBytesLeft(CArchive& ar)
{
    CFile* file = ar.GetFile();
    if (file == nullptr)
        return std::numeric_limits<ULONGLONG>::max();
    try {
        ar.Flush();
        ULONGLONG position = file->GetPosition();
        ULONGLONG length = file->GetLength();
        // The lengths are unsigned, so a position beyond the end must give 0 here; the plain
        // difference would wrap to a huge count and defeat the size check in Serialize.
        return length > position ? length - position : 0;
    } catch (const CFileException&) {
        return std::numeric_limits<ULONGLONG>::max();
    }
}


// The common frame of every map conversion: checks the output, picks the segment for t on the
// axis and stores what convert(segment, placement) computes. E_FAIL when no segment converts t.
template <class Axis, class Out, class Convert>
HRESULT ConvertOnAxis(const SegmentList& segments, const std::array<bool, 4>& ordered, typename Axis::Key t,
                      Out* out, Convert convert)
{
    if (out == nullptr)
        return E_INVALIDARG;
    // Left unset when PickSegment returns null, so it may be read only after the null check. On
    // both failures *out keeps its former value.
    Placement where;
    const Segment* s = PickSegment<Axis>(segments, ordered, t, &where);
    if (s == nullptr)
        return E_FAIL;
    *out = convert(*s, where);
    return S_OK;
}
} // namespace

CBeatTimeMap::CBeatTimeMap() = default;

CBeatTimeMap::~CBeatTimeMap() = default;

CBeatTimeMap::CBeatTimeMap(CBeatTimeMap&& other) noexcept
    : m_defaultTempo(other.m_defaultTempo),
      m_sourceStart(other.m_sourceStart),
      m_sourceEnd(other.m_sourceEnd),
      m_mixStart(other.m_mixStart),
      m_mixEnd(other.m_mixEnd),
      m_segments(std::move(other.m_segments)),
      m_ordered(other.m_ordered)
{
    // A moved-from vector is valid but its content is unspecified, so it is emptied here and its
    // flags are set to match an empty list. The source's tempo and bounds stay as they were.
    other.m_segments.clear();
    other.m_ordered.fill(true);
}

CBeatTimeMap& CBeatTimeMap::operator=(CBeatTimeMap&& other) noexcept
{
    // Without this test, assigning a map to itself would reach the clear below and lose its
    // segments.
    if (this != &other) {
        m_defaultTempo = other.m_defaultTempo;
        m_sourceStart = other.m_sourceStart;
        m_sourceEnd = other.m_sourceEnd;
        m_mixStart = other.m_mixStart;
        m_mixEnd = other.m_mixEnd;
        m_segments = std::move(other.m_segments);
        m_ordered = other.m_ordered;
        other.m_segments.clear();
        other.m_ordered.fill(true);
    }
    return *this;
}

// Has to run after any change to m_segments other than a single append and before the next lookup.
// A flag left true on a list that is no longer ordered lets the binary search skip the segment
// that holds t. It walks the whole list once per axis.
void CBeatTimeMap::SegmentsChanged()
{
    m_ordered[SourceAxis::kIndex] = IsOrdered<SourceAxis>(m_segments);
    m_ordered[MixAxis::kIndex] = IsOrdered<MixAxis>(m_segments);
    m_ordered[MusicAxis::kIndex] = IsOrdered<MusicAxis>(m_segments);
    m_ordered[OffsetMusicAxis::kIndex] = IsOrdered<OffsetMusicAxis>(m_segments);
}

// The constant-time counterpart for one push_back. It compares just the last two segments, so the
// flags must already be right for the list before the append; a flag that is false stays false,
// since appending cannot repair an earlier disorder.
void CBeatTimeMap::SegmentAppended()
{
    const Segment& s = m_segments.back();
    const Segment* previous = m_segments.size() > 1 ? &m_segments[m_segments.size() - 2] : nullptr;
    m_ordered[SourceAxis::kIndex] = m_ordered[SourceAxis::kIndex] && IsOrderedPair<SourceAxis>(previous, s);
    m_ordered[MixAxis::kIndex] = m_ordered[MixAxis::kIndex] && IsOrderedPair<MixAxis>(previous, s);
    m_ordered[MusicAxis::kIndex] = m_ordered[MusicAxis::kIndex] && IsOrderedPair<MusicAxis>(previous, s);
    m_ordered[OffsetMusicAxis::kIndex] = m_ordered[OffsetMusicAxis::kIndex] && IsOrderedPair<OffsetMusicAxis>(previous, s);
}

LONGLONG CBeatTimeMap::GetSourceLength() const
{
    return CvDurationSub(m_sourceEnd, m_sourceStart);
}

// Returns the cached bound rather than the first segment's mixStart; the two differ when the
// source range does not begin at the first segment. An empty map writes 0 as well as failing,
// whereas GetFirstMusicTime leaves its output alone.
HRESULT CBeatTimeMap::GetMixStart(LONGLONG* out) const
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (m_segments.empty()) {
        *out = 0;
        return E_FAIL;
    }
    *out = m_mixStart;
    return S_OK;
}

HRESULT CBeatTimeMap::GetMixEnd(LONGLONG* out) const
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (m_segments.empty()) {
        *out = 0;
        return E_FAIL;
    }
    *out = m_mixEnd;
    return S_OK;
}

// The source range is not taken from the new segments: it stays as it was, and the mix bounds are
// recomputed for that range.
void CBeatTimeMap::SetSegments(const std::vector<BEATMAP_SEGMENT>& segments)
{
    m_segments = segments;
    SegmentsChanged();
    UpdateBounds();
}

void CBeatTimeMap::SetSegments(std::vector<BEATMAP_SEGMENT>&& segments)
{
    m_segments = std::move(segments);
    SegmentsChanged();
    UpdateBounds();
}

// Maps the two ends of the source range through the segments, so the ordering flags must be
// current. An end that cannot be converted, as in an empty map or a hole, keeps its previous mix
// bound. The range may be narrower than the segments: after AddEdgeMeasures the added measures lie
// outside these bounds.
void CBeatTimeMap::UpdateBounds()
{
    LONGLONG t = 0;
    if (SUCCEEDED(SourceToMixTime(m_sourceStart, &t)))
        m_mixStart = t;
    if (SUCCEEDED(SourceToMixTime(m_sourceEnd, &t)))
        m_mixEnd = t;
}

// ---- Conversions ----

HRESULT CBeatTimeMap::SourceTimeToMusicTime(LONGLONG source, CMusicTime* out) const
{
    return ConvertOnAxis<SourceAxis>(m_segments, m_ordered, source, out,
                                 [&](const Segment& s, Placement) { return s.SourceTimeToMusicTime(source); });
}

HRESULT CBeatTimeMap::SourceToMixTime(LONGLONG source, LONGLONG* mix) const
{
    return ConvertOnAxis<SourceAxis>(m_segments, m_ordered, source, mix,
                                 [&](const Segment& s, Placement) { return s.SourceToMixTime(source); });
}

HRESULT CBeatTimeMap::MixToSourceTime(LONGLONG mix, LONGLONG* source) const
{
    return ConvertOnAxis<MixAxis>(m_segments, m_ordered, mix, source,
                                 [&](const Segment& s, Placement) { return s.MixToSourceTime(mix); });
}

HRESULT CBeatTimeMap::MixTimeToMusicTime(LONGLONG mix, CMusicTime* out) const
{
    return ConvertOnAxis<MixAxis>(m_segments, m_ordered, mix, out,
                                 [&](const Segment& s, Placement) { return s.MixTimeToMusicTime(mix); });
}

HRESULT CBeatTimeMap::MixTimeToOffsetMusicTime(LONGLONG mix, CMusicTime* out) const
{
    return ConvertOnAxis<MixAxis>(m_segments, m_ordered, mix, out,
                                 [&](const Segment& s, Placement) { return s.MixTimeToMusicTime(mix) + s.offset; });
}

HRESULT CBeatTimeMap::MusicTimeToSourceTime(const CMusicTime& music, LONGLONG* source) const
{
    // Adds a truncated distance to an anchor instead of calling the segment's own conversion,
    // which truncates the absolute time. With a source range of -1000 to 0 and a third of the way
    // in, the distance 333.33 becomes 333 and the result is -667, where truncating -666.67 would
    // give -666. A time before the map has a negative q and continues the same line; a time after
    // it is measured from the segment's end.
    return ConvertOnAxis<MusicAxis>(m_segments, m_ordered, music.GetMeasures(), source,
                                    [&](const Segment& s, Placement where) {
        const double len = (s.end - s.start).GetMeasures();
        const double sspan = CvTimeDiff(s.sourceEnd, s.sourceStart);
        if (where == Placement::after) {
            // A segment without music length has no slope to continue: its end stays.
            const double extra = len == 0.0 ? 0.0 : sspan * (music - s.end).GetMeasures() / len;
            return CvTimeAdd(s.sourceEnd, CvTruncToInt64(extra));
        }
        const double q = len == 0.0 ? 0.0 : (music - s.start).GetMeasures() / len;
        return CvTimeAdd(s.sourceStart, CvTruncToInt64(sspan * q));
    });
}

HRESULT CBeatTimeMap::MusicTimeToMixTime(const CMusicTime& music, LONGLONG* mix) const
{
    return ConvertOnAxis<MusicAxis>(m_segments, m_ordered, music.GetMeasures(), mix,
                                 [&](const Segment& s, Placement) { return s.MusicTimeToMixTime(music); });
}

// The segment is found by its shifted range, but its own conversion works in plain music time, so
// that segment's offset is taken off again. MixTimeToOffsetMusicTime adds it on the way back.
HRESULT CBeatTimeMap::OffsetMusicTimeToMixTime(const CMusicTime& music, LONGLONG* mix) const
{
    return ConvertOnAxis<OffsetMusicAxis>(m_segments, m_ordered, music.GetMeasures(), mix,
                                 [&](const Segment& s, Placement) { return s.MusicTimeToMixTime(music - s.offset); });
}

HRESULT CBeatTimeMap::GetTempoAt(const CMusicTime& music, double* bpm) const
{
    return ConvertOnAxis<MusicAxis>(m_segments, m_ordered, music.GetMeasures(), bpm,
                                    [&](const Segment& s, Placement where) {
        // Outside the map the edge tempo holds. The segment's formula would carry the acceleration
        // on and can reach the root of a negative number: a ramp from 1 to 2 beats per second over
        // 2 seconds has a = 0.5, and 2 beats before its start the root is taken of 1 - 2.
        switch (where) {
        case Placement::before: return s.tempoStart * kSecondsPerMinute;
        case Placement::after: return s.tempoEnd * kSecondsPerMinute;
        case Placement::inside: break;
        }
        return s.GetTempoAt(music) * kSecondsPerMinute;
    });
}

HRESULT CBeatTimeMap::GetFirstMusicTime(CMusicTime* out) const
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (m_segments.empty())
        return E_FAIL;
    *out = m_segments.front().start;
    return S_OK;
}

HRESULT CBeatTimeMap::GetLastMusicTime(CMusicTime* out) const
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (m_segments.empty())
        return E_FAIL;
    *out = m_segments.back().end;
    return S_OK;
}

bool CBeatTimeMap::FindSegmentBySourceTime(LONGLONG source, BEATMAP_SEGMENT* out) const
{
    return FindSegment<SourceAxis>(m_segments, m_ordered, source, out);
}

bool CBeatTimeMap::FindSegmentByMixTime(LONGLONG mix, BEATMAP_SEGMENT* out) const
{
    return FindSegment<MixAxis>(m_segments, m_ordered, mix, out);
}

bool CBeatTimeMap::FindSegmentByMusicTime(const CMusicTime& music, BEATMAP_SEGMENT* out) const
{
    return FindSegment<MusicAxis>(m_segments, m_ordered, music.GetMeasures(), out);
}

bool CBeatTimeMap::FindSegmentByOffsetMusicTime(const CMusicTime& music, BEATMAP_SEGMENT* out) const
{
    return FindSegment<OffsetMusicAxis>(m_segments, m_ordered, music.GetMeasures(), out);
}

// ---- Copies, comparison, archive ----

void CBeatTimeMap::CopyFrom(const CBeatTimeMap& other)
{
    // The flags are copied with the list they describe, so no rescan is needed. m_defaultTempo is
    // not copied here, though a move does take it over.
    if (this == &other)
        return;
    m_segments = other.m_segments;
    m_ordered = other.m_ordered;
    m_sourceStart = other.m_sourceStart;
    m_sourceEnd = other.m_sourceEnd;
    m_mixStart = other.m_mixStart;
    m_mixEnd = other.m_mixEnd;
}

bool CBeatTimeMap::IsEqual(const CBeatTimeMap& other) const
{
    // Segments compare without their offsets, and the default tempo and the ordering flags are
    // left out too. Tempi and music times must match exactly, with no tolerance.
    return m_segments == other.m_segments && m_sourceStart == other.m_sourceStart && m_sourceEnd == other.m_sourceEnd
        && m_mixStart == other.m_mixStart && m_mixEnd == other.m_mixEnd;
}

void CBeatTimeMap::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // The count is stored in 32 bits, so a longer list is refused before anything is written.
        // Two segments take 4 bytes for the count, 128 for the records and 32 for the bounds.
        if (m_segments.size() > std::numeric_limits<std::uint32_t>::max())
            throw CArchiveException(CArchiveException::genericException);
        ar << std::uint32_t(m_segments.size());
        for (Segment s : m_segments)
            s.Serialize(ar);
        ar << std::int64_t(m_sourceStart) << std::int64_t(m_sourceEnd) << std::int64_t(m_mixStart)
           << std::int64_t(m_mixEnd);
        return;
    }

    // Everything is read into temporaries and taken over only when the whole form has been
    // read, so a damaged archive leaves the map as it was. A count larger than the data left
    // fails before anything is allocated for it.
    std::uint32_t count = 0;
    ar >> count;
    // Widened before the multiplication, so even the largest 32-bit count cannot overflow. A count
    // of 2 needs 160 more bytes: two records of 64 and four bounds of 8.
    const ULONGLONG needed = ULONGLONG(count) * kBeatMapSegmentArchiveBytes + 4 * sizeof(std::int64_t);
    const ULONGLONG left = ArchiveBytesLeft(ar);
    if (needed > left)
        throw CArchiveException(CArchiveException::endOfFile, ar.GetFile() ? ar.GetFile()->GetFilePath() : std::string());

    SegmentList loaded;
    // With an unknown length the count is unverified, so the reservation is capped and the vector
    // grows as records really arrive.
    loaded.reserve(left == std::numeric_limits<ULONGLONG>::max() ? std::min<size_t>(count, kLoadReserveLimit) : count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A record is read over the one it replaces, so that record's offset survives.
        Segment s = i < m_segments.size() ? m_segments[i] : NewSegment();
        s.Serialize(ar);
        loaded.push_back(s);
    }
    std::int64_t sourceStart = 0;
    std::int64_t sourceEnd = 0;
    std::int64_t mixStart = 0;
    std::int64_t mixEnd = 0;
    ar >> sourceStart >> sourceEnd >> mixStart >> mixEnd;

    m_segments = std::move(loaded);
    SegmentsChanged();
    // The mix bounds come from the archive and are not recomputed, so a stored map returns with
    // the bounds it had.
    m_sourceStart = sourceStart;
    m_sourceEnd = sourceEnd;
    m_mixStart = mixStart;
    m_mixEnd = mixEnd;
}

// ---- Building ----

void CBeatTimeMap::BuildFromBeatList(std::vector<LONGLONG>& gridTimes, LONGLONG rangeStart, LONGLONG rangeEnd,
                                     LONGLONG gridPeriod, LONGLONG offset)
{
    // Sorts the caller's vector in place, since neighbouring times are taken as the ends of one
    // interval. The offset is added only to the values used below, not to the vector.
    std::sort(gridTimes.begin(), gridTimes.end());
    m_segments.clear();

    // Measures are whole numbers; counted in a double they stay exact far beyond any track.
    double running = 0.0;
    for (size_t i = 0; i + 1 < gridTimes.size(); ++i) {
        LONGLONG a = CvTimeAdd(gridTimes[i], offset);
        LONGLONG b = CvTimeAdd(gridTimes[i + 1], offset);
        // An interval that merely touches the range is kept. A skipped one does not advance the
        // measure count, so the first interval inside the range starts at measure 0.
        if (a > rangeEnd || b < rangeStart)
            continue;
        // Rounds the interval to whole measures. With a period of 2,000,000 an interval of
        // 3,900,000 gives 1.95 + 0.5, truncated to 2 measures, while 900,000 gives 0 and makes no
        // segment; so do duplicate times. A period of 0 makes no segments at all and leads to the
        // single-segment case below.
        double k = gridPeriod == 0 ? 0.0 : double(CvTruncToInt64(CvTimeDiff(b, a) / double(gridPeriod) + 0.5));
        if (k != 0.0) {
            Segment s = NewSegment();
            s.sourceStart = a;
            s.sourceEnd = b;
            s.start.SetMeasures(running);
            s.end.SetMeasures(running + k);
            m_segments.push_back(s);
        }
        running += k;
    }
    // The loop appended without touching the flags, and the lookups below need them.
    SegmentsChanged();

    if (!m_segments.empty()) {
        // Fills the range up to the first segment by continuing that segment's line. If it covers
        // 2 s to 4 s as measures 0 to 1 and the range starts at 1 s, the new piece runs from
        // measure -0.5 to 0. A segment that begins before the range is not trimmed.
        if (rangeStart < m_segments.front().sourceStart) {
            Segment s = NewSegment();
            SourceTimeToMusicTime(rangeStart, &s.start);
            s.end = m_segments.front().start;
            s.sourceStart = rangeStart;
            s.sourceEnd = m_segments.front().sourceStart;
            m_segments.insert(m_segments.begin(), s);
            SegmentsChanged();
        }
        if (m_segments.back().sourceEnd < rangeEnd) {
            Segment s = NewSegment();
            s.start = m_segments.back().end;
            SourceTimeToMusicTime(rangeEnd, &s.end);
            s.sourceStart = m_segments.back().sourceEnd;
            s.sourceEnd = rangeEnd;
            m_segments.push_back(s);
            SegmentAppended();
        }
    } else {
        // No usable interval: one segment covers the range at a constant measure length. Without a
        // positive period a measure is four beats at the default tempo, so 120 beats per minute
        // gives 2,000,000 us and a range of 10 s becomes 5 measures.
        LONGLONG measure = gridPeriod > 0 ? gridPeriod
                                          : CvTruncToInt64(4.0 / (m_defaultTempo / kSecondsPerMinute) * kMicrosecondsPerSecond);
        Segment s = NewSegment();
        s.sourceStart = rangeStart;
        s.sourceEnd = rangeEnd;
        if (measure != 0)
            s.end.SetMeasures(CvTimeDiff(rangeEnd, rangeStart) / double(measure));
        m_segments.push_back(s);
        SegmentAppended();
    }

    // The mix bounds are not updated here, because the segments have no mix times or tempi yet;
    // PlaceAtRate supplies both.
    m_sourceStart = rangeStart;
    m_sourceEnd = rangeEnd;
}

// Joins two maps of the same source axis at source time a: this map is kept up to a, the other
// follows from there, and the other's music times are shifted so that music time runs on through
// the joint.
void CBeatTimeMap::AppendMap(const CBeatTimeMap& other, LONGLONG a)
{
    // The loop below reads the other map's segments while appending to this one's, so joining a
    // map to itself works from a copy.
    if (this == &other) {
        const CBeatTimeMap copy(other);
        AppendMap(copy, a);
        return;
    }
    if (m_segments.empty()) {
        CopyFrom(other);
        return;
    }

    ptrdiff_t held = FindFirst<SourceAxis>(m_segments, m_ordered[SourceAxis::kIndex], a);
    if (held >= 0) {
        Segment& cut = m_segments[size_t(held)];
        // The music time must be taken before sourceEnd moves, because the slope depends on it.
        // For source 0 to 4 s over measures 0 to 2, a cut at 3 s gives 1.5; with sourceEnd already
        // at 3 s it would give 2.
        cut.end = cut.SourceTimeToMusicTime(a);
        cut.sourceEnd = a;
        m_segments.resize(size_t(held) + 1);
    } else {
        const Segment& last = m_segments.back();
        if (last.sourceStart > a) {
            CopyFrom(other);
            return;
        }
        // The map ends before a, so a piece on the last segment's slope closes the distance. Both
        // its music times are computed before the append, which may invalidate the reference to
        // the last segment.
        Segment bridge = NewSegment();
        bridge.sourceStart = last.sourceEnd;
        bridge.sourceEnd = a;
        bridge.start = last.SourceTimeToMusicTime(last.sourceEnd);
        bridge.end = last.SourceTimeToMusicTime(a);
        m_segments.push_back(bridge);
    }
    SegmentsChanged();

    CMusicTime m;
    SourceTimeToMusicTime(a, &m);
    CMusicTime shift;
    for (const Segment& s : other.m_segments) {
        if (s.sourceEnd < a)
            continue;
        Segment c = s;
        // This segment contains a, so it is cut to begin there and fixes the shift for those after
        // it. If this map stands at measure 10 and the other at 3.25, the shift is 6.75 and a
        // segment end at 4 moves to 10.75.
        if (s.sourceStart <= a) {
            shift = m - s.SourceTimeToMusicTime(a);
            c.sourceStart = a;
            c.start = m;
        } else {
            c.start += shift;
        }
        c.end += shift;
        m_segments.push_back(c);
        SegmentAppended();
    }

    m_sourceEnd = other.m_sourceEnd;
    UpdateBounds();
}

void CBeatTimeMap::AddEdgeMeasures(LONGLONG sourcePeriod)
{
    if (m_segments.empty())
        return;
    const Segment& first = m_segments.front();
    const Segment& last = m_segments.back();

    // Both pieces are built before the insertion, since inserting invalidates the references to
    // the first and last segments. They get no mix times or tempi here.
    Segment before = NewSegment();
    before.start = first.start - CMusicTime(1.0);
    before.end = first.start;
    before.sourceStart = CvTimeSub(first.sourceStart, sourcePeriod);
    before.sourceEnd = first.sourceStart;

    Segment after = NewSegment();
    after.start = last.end;
    after.end = last.end + CMusicTime(1.0);
    after.sourceStart = last.sourceEnd;
    after.sourceEnd = CvTimeAdd(last.sourceEnd, sourcePeriod);

    m_segments.insert(m_segments.begin(), before);
    m_segments.push_back(after);
    SegmentsChanged();
}

// Lays the segments end to end in mix time so that sourcePos falls on mixPos. At rate 2, with the
// first segment at source 0, sourcePos 4 s and mixPos 10 s, the map starts at mix time 8 s. A rate
// of 0 leaves the map unchanged.
void CBeatTimeMap::PlaceAtRate(LONGLONG mixPos, LONGLONG sourcePos, double rate)
{
    if (rate == 0.0 || m_segments.empty())
        return;
    double inv = 1.0 / rate;
    LONGLONG cursor = CvTimeSub(mixPos, CvTruncToInt64(CvTimeDiff(sourcePos, m_segments.front().sourceStart) * inv));
    for (Segment& s : m_segments) {
        s.mixStart = cursor;
        // Each length is truncated by itself and then added to the cursor, so one segment's mixEnd
        // is exactly the next one's mixStart and rounding cannot open a gap.
        LONGLONG d = CvTruncToInt64(CvTimeDiff(s.sourceEnd, s.sourceStart) * inv);
        s.mixEnd = CvTimeAdd(cursor, d);
        cursor = s.mixEnd;
        // The tempo follows from the truncated length, so it agrees with the stored mix times: 4
        // beats in 2 s give 2 beats per second. A segment without a positive length keeps its
        // former tempi, as there is nothing to divide by.
        if (d > 0) {
            double tempo = (s.end - s.start).GetBeats() / (double(d) / kMicrosecondsPerSecond);
            s.tempoStart = tempo;
            s.tempoEnd = tempo;
        }
    }
    SegmentsChanged();
    UpdateBounds();
}

namespace {

// Takes the first match in list order. The tolerance is in measures, about 20 us for a measure of
// 2 s.
ptrdiff_t FindReference(const SegmentList& segments, const CMusicTime& t)
{
    for (size_t i = 0; i < segments.size(); ++i) {
        if (std::fabs((segments[i].start - t).GetMeasures()) <= kReferenceTolerance)
            return ptrdiff_t(i);
    }
    return -1;
}

// The segment takes the reference's start tempo, constant, and the mix times the reference
// gives its music times (continuing the reference's edge tempo outside it).
void ContinueFrom(const Segment& reference, Segment& s)
{
    s.tempoStart = reference.tempoStart;
    s.tempoEnd = reference.tempoStart;
    s.mixStart = reference.MusicTimeToMixTime(s.start);
    s.mixEnd = reference.MusicTimeToMixTime(s.end);
}

} // namespace

void CBeatTimeMap::ExtendTempoBackward(const CMusicTime& t)
{
    ptrdiff_t r = FindReference(m_segments, t);
    if (r < 0)
        return;
    const Segment reference = m_segments[size_t(r)];
    // Segments that share a music boundary get the same mix time there, since both values come
    // from one formula. With the reference at measure 4, mix time 8 s and 2 beats per second, a
    // segment from measure 2 to 4 is placed at 4 s to 8 s.
    for (ptrdiff_t i = r - 1; i >= 0; --i)
        ContinueFrom(reference, m_segments[size_t(i)]);
    SegmentsChanged();
    UpdateBounds();
}

void CBeatTimeMap::ExtendTempoForward(const CMusicTime& t)
{
    ptrdiff_t r = FindReference(m_segments, t);
    if (r < 0)
        return;
    const Segment reference = m_segments[size_t(r)];
    for (size_t i = size_t(r) + 1; i < m_segments.size(); ++i)
        ContinueFrom(reference, m_segments[i]);
    SegmentsChanged();
    UpdateBounds();
}

// Stores one tempo point and leaves its end and mix times at 0 until Rebuild computes them. Points
// may be added in any order, because Rebuild sorts them.
void CBeatTimeMap::AddSegment(const CMusicTime& start, int flag, double bpm)
{
    Segment s = NewSegment();
    s.start = start;
    s.sourceStart = LONGLONG(flag);
    s.tempoStart = bpm / kSecondsPerMinute;
    m_segments.push_back(s);
    SegmentAppended();
}

void CBeatTimeMap::Rebuild()
{
    SegmentList points = m_segments;
    // Ascending by start; a NaN start sorts last so that the order stays a strict weak order.
    std::stable_sort(points.begin(), points.end(), [](const Segment& x, const Segment& y) {
        // The sort is stable, so points with equal starts keep the order they were added in: the
        // earlier becomes a segment of no length and the last one sets the tempo from there on.
        double a = x.start.GetMeasures();
        double b = y.start.GetMeasures();
        return a < b || (!std::isnan(a) && std::isnan(b));
    });

    SegmentList rebuilt;
    rebuilt.reserve(points.size() + 1);
    LONGLONG cursor = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const Segment& p = points[i];
        const Segment* next = i + 1 < points.size() ? &points[i + 1] : nullptr;
        if (i == 0) {
            // The first point need not lie at measure 0, so a leading segment at its tempo ties
            // measure 0 to mix time 0. A first point at measure 2 with 2 beats per second puts 8
            // beats, or 4 s, in front of it.
            Segment lead = NewSegment();
            lead.end = p.start;
            lead.tempoStart = p.tempoStart;
            lead.tempoEnd = p.tempoStart;
            lead.mixStart = cursor;
            lead.mixEnd = CvTimeAdd(cursor, BeatsToDuration(p.start, p.tempoStart, p.tempoStart));
            cursor = lead.mixEnd;
            rebuilt.push_back(lead);
        }
        // For points of 2 beats per second at measure 0 and 1 at measure 1, a ramp has a mean of
        // 1.5 and lasts 2,666,666 us; if the second is a step, the first holds 2 and lasts
        // 2,000,000 us. The last point gets one measure.
        Segment s = p;
        s.end = next != nullptr ? next->start : p.start + CMusicTime(1.0);
        // A following tempo marker is ramped to; a following step (non-zero flag) and the end
        // of the map hold the tempo.
        s.tempoEnd = next != nullptr && next->sourceStart == 0 ? next->tempoStart : p.tempoStart;
        // The flag has been used, and the field is a source time again. A second Rebuild would
        // therefore take these segments as ramp targets.
        s.sourceStart = 0;
        s.mixStart = cursor;
        s.mixEnd = CvTimeAdd(cursor, BeatsToDuration(s.end - s.start, s.tempoStart, s.tempoEnd));
        cursor = s.mixEnd;
        rebuilt.push_back(s);
    }
    if (points.empty()) {
        // Without points the map still gets one measure at the default tempo, so it is not empty
        // after a Rebuild.
        double tempo = m_defaultTempo / kSecondsPerMinute;
        Segment s = NewSegment();
        s.end.SetMeasures(1.0);
        s.tempoStart = tempo;
        s.tempoEnd = tempo;
        s.mixEnd = CvTruncToInt64(4.0 / tempo * kMicrosecondsPerSecond);
        rebuilt.push_back(s);
    }
    m_segments = std::move(rebuilt);
    SegmentsChanged();
}

// Walks segments and times side by side in one pass, which needs both in ascending mix order. The
// offsets it sets move the music time at a cut to a whole measure: a piece starting at 2.3 gets
// -0.3 and starts at 2.0 in offset music time.
void CBeatTimeMap::SplitAtTimes(const std::vector<LONGLONG>& mixTimes)
{
    if (mixTimes.empty() || m_segments.empty())
        return;

    SegmentList pieces;
    pieces.reserve(m_segments.size() + mixTimes.size() + 1);
    CMusicTime shift;
    size_t i = 0;
    size_t j = 0;
    while (i < m_segments.size() && j < mixTimes.size()) {
        Segment& c = m_segments[i];
        const LONGLONG t = mixTimes[j];
        if (t < c.mixStart) {
            ++j;
        } else if (t > c.mixEnd) {
            c.offset = shift;
            pieces.push_back(c);
            ++i;
        } else if (t == c.mixStart) {
            // The time falls on an existing boundary, so only the shift changes and no piece is
            // made. The segment is not stored yet, because the next time may still lie inside it.
            shift = RoundToMeasure(c.start) - c.start;
            c.offset = shift;
            ++j;
        } else {
            // Cut inside the segment: the piece after the cut starts at the music time and
            // tempo reached at t.
            Segment u = NewSegment();
            // Position and tempo are read while c still spans its full ramp; c is shortened only
            // afterwards. For a ramp from 1 to 2 beats per second over 2 s, a cut at 1 s comes
            // after 1.25 beats at tempo 1.5, which becomes both the end of c and the start of the
            // new piece.
            u.start = c.MixTimeToMusicTime(t);
            u.end = c.end;
            u.mixStart = t;
            u.mixEnd = c.mixEnd;
            u.tempoStart = c.GetTempoAt(u.start);
            u.tempoEnd = c.tempoEnd;
            shift = RoundToMeasure(u.start) - u.start;
            u.offset = shift;
            c.end = u.start;
            c.mixEnd = t;
            c.tempoEnd = u.tempoStart;
            pieces.push_back(c);
            pieces.push_back(u);
            ++i;
            ++j;
        }
    }
    for (; i < m_segments.size(); ++i) {
        m_segments[i].offset = shift;
        pieces.push_back(m_segments[i]);
    }
    // Times past the walk extend the map at its last tempo, the last piece one measure long.
    for (; j < mixTimes.size(); ++j) {
        const LONGLONG t = mixTimes[j];
        // There is a last piece here, since times remain only once the walk has stored the
        // segments. The reference is used until the append at the end of the round, which may
        // invalidate it.
        Segment& last = pieces.back();
        const double tempo = last.tempoEnd;
        Segment u = NewSegment();
        CMusicTime gap;
        // If the map ends at measure 8 and 16 s with 2 beats per second, a time of 16.5 s is one
        // beat later: the last piece is stretched to measure 8.25 and the new one starts there
        // with offset -0.25.
        DurationToMusicTime(CvDurationSub(t, last.mixEnd), tempo, &gap);
        u.start = last.end + gap;
        u.end = u.start;
        u.tempoStart = tempo;
        u.tempoEnd = tempo;
        u.mixStart = t;
        u.mixEnd = t;
        u.offset = RoundToMeasure(u.start) - u.start;
        // An earlier piece gets its end from the next round, which stretches it to the following
        // time; the final one has no successor and is closed here.
        if (j + 1 == mixTimes.size()) {
            u.end = u.start + CMusicTime(1.0);
            u.mixEnd = CvTimeAdd(t, BeatsToDuration(CMusicTime(1.0), tempo, tempo));
        }
        last.end = u.start;
        last.mixEnd = t;
        pieces.push_back(u);
    }
    m_segments = std::move(pieces);
    SegmentsChanged();
}

HRESULT CBeatTimeMap::GetGridTimes(int snapCode, std::vector<LONGLONG>& sourceTimes, std::vector<LONGLONG>& mixTimes) const
{
    if (m_segments.empty())
        return E_FAIL;
    CMusicTime unit;
    if (FAILED(unit.SetNoteValue(snapCode)))
        return E_INVALIDARG;

    // The results are appended in step, one source and one mix time per grid point. The former
    // sizes are kept so that exceeding the limit removes what this call added and nothing else.
    const size_t sourcesBefore = sourceTimes.size();
    const size_t mixesBefore = mixTimes.size();
    size_t points = 0;
    const CMusicTime& first = m_segments.front().start;
    // Rounding to the nearest unit can land before the map, so one unit is added then: for a start
    // at 0.3 and a unit of 0.25 it gives 0.25, and the grid begins at 0.5.
    CMusicTime g = CMusicTime::Quantize(first, unit, kQuantizeNearest);
    if (g < first)
        g += unit;
    for (const Segment& s : m_segments) {
        const CMusicTime len = s.end - s.start;
        // A segment of infinite length has no end to stop at.
        if (std::isinf(len.GetMeasures()))
            continue;
        // The grid position g runs on across segments and is turned into a distance from this
        // segment's start. A point on a shared boundary is emitted by the earlier segment, and g
        // has moved on before the next one begins.
        CMusicTime b = g - s.start;
        // A grid point exactly on the segment's end belongs to it (len >= b).
        while (len >= b) {
            if (++points > kMaxGridPoints) {
                sourceTimes.resize(sourcesBefore);
                mixTimes.resize(mixesBefore);
                return E_OUTOFMEMORY;
            }
            // Source time is linear in music time, so a fraction is enough for it; mix time may
            // follow a tempo ramp and gets the music distance instead. A quarter-measure unit on a
            // one-measure segment of 2 s source length gives 0, 0.5, 1, 1.5 and 2 s.
            double f = len.GetMeasures() == 0.0 ? 0.0 : b.GetMeasures() / len.GetMeasures();
            sourceTimes.push_back(s.SourceTimeAtFraction(f));
            mixTimes.push_back(s.MixTimeAtBeats(b, len));
            CMusicTime nextB = b + unit;
            if (nextB == b) // far beyond the precision of the grid: stop instead of looping
                break;
            g += unit;
            b = nextB;
        }
    }
    return S_OK;
}

void CBeatTimeMap::CopyRange(LONGLONG windowStart, LONGLONG windowEnd, std::vector<BEATMAP_SEGMENT>& dst) const
{
    for (const Segment& s : m_segments) {
        // Takes whole segments that overlap the window, without trimming them. For a window of 2 s
        // to 4 s, a segment of 1 s to 3 s is copied in full and one of 0 s to 2 s, which only
        // touches it, is not.
        if (s.mixStart < windowEnd && s.mixEnd > windowStart)
            dst.push_back(s);
    }
    if (m_segments.empty())
        return;
    const Segment& last = m_segments.back();
    if (windowEnd <= last.mixEnd)
        return;
    // The window reaches past the map: the last tempo continues up to the window's end.
    Segment x = NewSegment();
    // The piece starts at the map's end even if the window starts later, so its music time follows
    // on directly. With 3 s to cover at 2 beats per second it is 6 beats long.
    x.start = last.end;
    x.tempoStart = last.tempoEnd;
    x.tempoEnd = last.tempoEnd;
    x.mixStart = last.mixEnd;
    x.mixEnd = windowEnd;
    CMusicTime length;
    length.SetBeats(CvTimeDiff(windowEnd, last.mixEnd) * last.tempoEnd / kMicrosecondsPerSecond);
    x.end = x.start + length;
    // Carrying the last offset over keeps offset music time free of a jump at the map's end.
    x.offset = last.offset;
    dst.push_back(x);
}
