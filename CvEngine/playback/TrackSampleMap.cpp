/*
 * Turns the layers of a track into one list of timed, crossfaded pieces kept in a play item's
 * sample map. For each layer, grid points become records whose joints are then settled pair by
 * pair; when that fails, the layer is cut into equal blocks instead. Edge regions, source times,
 * file positions and ratios follow in that order, because the later steps read or overwrite what
 * the earlier ones wrote. Each layer is built in a map of its own, loses the ranges where it is
 * hidden, and only then joins the item's map.
 */
#include "TrackSampleMap.h"
#include "TrackSampleMapSteps.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "CPlayItem.h"
#include "CSampleFadeMap.h"
#include "CSegment.h"
#include "CTrackInfo.h"
#include "CTrackLayer.h"
#include "CTrackLayerMap.h"
#include "TimeBounds.h"
#include "TimeConversion.h"

// How the slices of one layer are placed (PlaceSlices). Grid record q follows p; p's slice
// starts at p.position playing source p.sourceTime at the pitch factor, so it runs out
// v = samples((q.sourceTime - p.sourceTime) / pitch) + p.position - q.position samples after
// q's slot begins (v < 0: it stops -v samples early, a gap).
// - Fixed slice units: p runs up to q (overlap) or up to v samples before q (gap); q starts
//   early enough to fill the gap; the crossfade is at most 1024 samples (LimitFadeLength).
// - Automatic: |v| <= 219 joins p and q with a centred 1024-sample crossfade and lets q
//   continue p's piece (q's source time follows p's). Larger overlaps and gaps cut the slot,
//   a mismatch of about 882 samples or more adds a re-trigger at its middle, and a gap of
//   1764 samples or more is filled by four evenly spaced re-triggers whose source times are
//   interpolated between p's and q's.

namespace {

LONGLONG SatAdd(LONGLONG a, LONGLONG b)
{
    // Two numbers can only overflow when both have the same sign, so the sign of b alone tells
    // which end of the range to clamp to.
    LONGLONG r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<LONGLONG>::max() : std::numeric_limits<LONGLONG>::min();
    return r;
}

LONGLONG SatNeg(LONGLONG v)
{
    // The lowest 64-bit value has no positive counterpart and negating it would overflow, so it
    // becomes the maximum.
    return v == std::numeric_limits<LONGLONG>::min() ? std::numeric_limits<LONGLONG>::max() : -v;
}

LONGLONG ToSamples(LONGLONG us)
{
    return MicrosecondsToSamples(us, SAMPLEMAP_RATE);
}

// q continues the piece p started: its source time is what p's piece plays at q's position.
// At pitch 1 this is SetSegmentSourceTime; at another pitch the piece runs through the source
// pitch times as fast as through the mix, and q must take the same place or the join would
// jump back or forward in the music.
void ContinueSourceTime(SAMPLEFADE_SEGMENT* q, const SAMPLEFADE_SEGMENT& p, double pitch)
{
    // Without a source time in p there is nothing to advance from, and adding to the marker value
    // would make it look like a real time.
    if (pitch == 1.0 || p.sourceTime == kSampleFadeNoSourceTime) {
        SetSegmentSourceTime(q, p, SAMPLEMAP_RATE);
        return;
    }
    const double mixSamples = CvTimeDiff(q->position, p.position);
    // Rounds to the nearest whole source sample. With key +12 the pitch is 2, so 22050 mix samples
    // after p are 44100 source samples, and q takes p's source time plus 1000000 us.
    const LONGLONG sourceSamples = CvTruncToInt64(std::floor(mixSamples * pitch + 0.5));
    q->sourceTime = CvTimeAdd(p.sourceTime, SamplesToMicroseconds(sourceSamples, SAMPLEMAP_RATE));
}

// The midpoint is returned by value, so PlaceSlices can settle the joints on both its sides first
// and append the finished copy afterwards.
SAMPLEFADE_SEGMENT Midpoint(const SAMPLEFADE_SEGMENT& a, const SAMPLEFADE_SEGMENT& b)
{
    SAMPLEFADE_SEGMENT m;
    ClearSampleFadeSegment(&m);
    MakeMidpointSegment(a, b, &m);
    return m;
}

// The pointer leads into the map's own storage and is good only until records are added or
// removed. Callers here pass indexes below GetCount().
SAMPLEFADE_SEGMENT* RecordAt(CSampleFadeMap& map, LONG position)
{
    SAMPLEFADE_SEGMENT* r = nullptr;
    map.GetAt(position, &r);
    return r;
}

} // namespace

LONGLONG Int64AbsDiff(LONGLONG a, LONGLONG b)
{
    // Subtracting as unsigned keeps the difference exact even when it does not fit a signed value;
    // only then is it clamped. With b = 0 this doubles as an absolute value that also works for
    // the lowest number.
    const unsigned long long d = a >= b ? (unsigned long long)a - (unsigned long long)b
                                        : (unsigned long long)b - (unsigned long long)a;
    return d > (unsigned long long)std::numeric_limits<LONGLONG>::max() ? std::numeric_limits<LONGLONG>::max()
                                                                        : LONGLONG(d);
}

double PitchFactorFromKey(double semitones)
{
    // Twelve semitones up give 2.0 and twelve down 0.5. Key 0 gives exactly 1.0, which
    // ContinueSourceTime tests for.
    return std::pow(2.0, semitones / 12.0);
}

void SliceUnitFromBlend(DWORD blend, int* code, bool* automatic)
{
    static constexpr struct {
        DWORD bit;
        int code;
    } kUnits[] = {
        {SAMPLEMAP_BLEND_SLICE_1_32, 13}, {SAMPLEMAP_BLEND_SLICE_1_16, 12}, {SAMPLEMAP_BLEND_SLICE_1_8, 11},
        {SAMPLEMAP_BLEND_SLICE_1_4, 10},  {SAMPLEMAP_BLEND_SLICE_1_2, 9},   {SAMPLEMAP_BLEND_SLICE_MEASURE, 1},
    };
    // The table runs from the shortest unit to the longest, so 0x2400 gives code 11, not 1. A
    // slice bit also turns automatic off whether or not the turntable bit is set.
    for (const auto& unit : kUnits) {
        if (blend & unit.bit) {
            *code = unit.code;
            *automatic = false;
            return;
        }
    }
    *code = 10; // one beat
    *automatic = (blend & SAMPLEMAP_BLEND_TURNTABLE) == 0;
}

// On FALSE the map may already hold some of the records. BuildLayerSampleMap then turns to
// BuildUniformSlices, which empties the map before it starts.
BOOL AddGridPoints(CSampleFadeMap& map, CTrackLayer* layer, int snapCode)
{
    std::vector<LONGLONG> sources;
    std::vector<LONGLONG> mixes;
    if (layer == nullptr || FAILED(layer->GetGridTimes(snapCode, sources, mixes)))
        return FALSE;
    if (sources.size() < 2 || mixes.size() < 2)
        return FALSE;
    if (sources.size() + 100 > size_t(std::numeric_limits<LONG>::max()))
        return FALSE;
    // Leaves room for 100 records beyond the grid, as edge regions are still to be added. The
    // check above keeps this sum within a LONG.
    if (!map.Reserve(LONG(sources.size() + 100)))
        return FALSE;
    if (sources.size() != mixes.size())
        return FALSE;
    for (size_t i = 0; i < sources.size(); ++i) {
        SAMPLEFADE_SEGMENT* r = nullptr;
        if (!map.InsertNew(&r, -1))
            return FALSE;
        const LONGLONG at = ToSamples(mixes[i]);
        // A record starts with no length, its start and end both on its position; PlaceSlices
        // gives it its extent.
        r->startSample = at;
        r->endSample = at;
        r->position = at;
        r->sourceTime = sources[i];
    }
    return TRUE;
}

// Each turn of the loop settles one joint, the end of p and the start of q, so a record gets its
// start in one turn and its end in the next. Re-triggers made on the way are collected in a second
// map and merged at the end.
BOOL PlaceSlices(BOOL automatic, double key, CSampleFadeMap& map)
{
    const LONG count = map.GetCount();
    if (count < 2)
        return FALSE;
    const double pitch = PitchFactorFromKey(key);
    CSampleFadeMap extra;
    if (automatic && count <= std::numeric_limits<LONG>::max() - 100 && !extra.Reserve(count + 100))
        return FALSE;

    LONGLONG ps = RecordAt(map, 0)->sourceTime;
    for (LONG i = 1; i < count; ++i) {
        // The main map does not grow in this loop, so the record pointers stay valid.
        SAMPLEFADE_SEGMENT* p = RecordAt(map, i - 1);
        SAMPLEFADE_SEGMENT* q = RecordAt(map, i);
        const LONGLONG sliceUs = CvTruncToInt64(CvTimeDiff(q->sourceTime, ps) / pitch);
        // Example at pitch 1 with p at sample 0 and source 0, and q at sample 22050: a source time
        // of 510000 us for q makes the slice 22491 samples long, so v = 441 and one plain joint is
        // enough. A source time of 480000 us makes it 21168, so v = -882 and the gap gets a
        // re-trigger at its middle.
        const LONGLONG v = SatAdd(ToSamples(sliceUs), SatAdd(p->position, SatNeg(q->position)));

        if (!automatic) {
            LimitFadeLength(v > 0 ? 0 : SatNeg(v), p, q);
        } else if (Int64AbsDiff(v, 0) <= kSliceSmallMismatch) {
            LimitFadePair(p, q, kSliceCrossfade);
            ContinueSourceTime(q, *p, pitch);
        } else if (v > 0) {
            if (v / 2 < kSliceHalfLimit) {
                LimitFadeLength(0, p, q);
            } else {
                // The midpoint splits one large overlap into two joints, p to m and m to q.
                // Neither has a gap to fill, hence the zero in both calls.
                SAMPLEFADE_SEGMENT m = Midpoint(*q, *p);
                LimitFadeLength(0, p, &m);
                LimitFadeLength(0, &m, q);
                if (!extra.AppendCopy(m))
                    return FALSE;
            }
        } else {
            const LONGLONG gap = SatNeg(v);
            // Division truncates toward zero, which sets the exact limits: -1763 / 4 is -440 and
            // stays in this branch, while -1764 / 4 is -441 and leaves it. In the same way v / 2
            // changes branch between -881 and -882.
            if (v / 4 >= -kSliceGapLimit) {
                if (v / 2 >= -kSliceGapLimit) {
                    LimitFadeLength(gap, p, q);
                } else {
                    SAMPLEFADE_SEGMENT m = Midpoint(*q, *p);
                    // The re-trigger in the middle shares the gap between its two joints, so each
                    // has to fill only half of it.
                    LimitFadeLength(gap / 2, p, &m);
                    LimitFadeLength(gap / 2, &m, q);
                    if (!extra.AppendCopy(m))
                        return FALSE;
                }
            } else {
                // m2 must come first, since m1 and m3 are the middles of the two halves it makes.
                // In a slot of 22050 samples the three land near 5512, 11025 and 16537.
                SAMPLEFADE_SEGMENT m2 = Midpoint(*q, *p);
                SAMPLEFADE_SEGMENT m1 = Midpoint(m2, *p);
                SAMPLEFADE_SEGMENT m3 = Midpoint(*q, m2);
                LimitFadePair(p, &m1, kSliceRetriggerFadeMax);
                LimitFadePair(&m1, &m2, kSliceRetriggerFadeMax);
                LimitFadePair(&m2, &m3, kSliceRetriggerFadeMax);
                LimitFadePair(&m3, q, kSliceRetriggerFadeMax);
                if (!extra.AppendCopy(m1) || !extra.AppendCopy(m2) || !extra.AppendCopy(m3))
                    return FALSE;
            }
        }
        // Taken after the joint, because ContinueSourceTime may have changed q. Small misses
        // therefore add up instead of being forgotten: if every slice is 100 samples too long at
        // pitch 1, v is 100, then 200, both joined as one piece, then 300, which is above 219 and
        // makes a cut that returns to the grid's own source time.
        ps = q->sourceTime;
    }
    // No record follows the last grid point, so no joint would ever set its end; it stops at its
    // own position.
    SAMPLEFADE_SEGMENT* last = RecordAt(map, count - 1);
    last->endSample = last->position;
    // Merging has to wait until here, since p and q point into the map during the loop.
    if (automatic && !map.MergeFrom(extra))
        return FALSE;
    return TRUE;
}

BOOL SplitBlock(SAMPLEFADE_SEGMENT* r, CSampleFadeMap& map, LONG n, LONGLONG b, LONGLONG step)
{
    // With step 22050 and n = 2 a piece is 11025 samples. The open record fades out over b to b +
    // 11025 while the first new piece fades in; that piece runs from b to b + 22050, and the
    // second from b + 11025 to b + 33075. The second stays open and fades out inside the next
    // block.
    const LONGLONG piece = step / n;
    r->endSample = b + piece;
    SetSegmentFadeOut(r, piece);
    if (!map.AppendCopy(*r))
        return FALSE;
    for (LONG i = 0; i < n; ++i) {
        SAMPLEFADE_SEGMENT k;
        InitSampleFadeSegment(&k);
        k.startSample = b + i * piece;
        k.endSample = k.startSample + 2 * piece;
        k.position = k.startSample + piece;
        SetSegmentFadeIn(&k, piece);
        SetSegmentFadeOut(&k, piece);
        if (i < n - 1) {
            if (!map.AppendCopy(k))
                return FALSE;
        } else {
            *r = k;
        }
    }
    return TRUE;
}

BOOL BuildUniformSlices(CTrackLayer* layer, CSampleFadeMap& map)
{
    // A failed grid attempt may have left records behind, and they must not mix with the blocks.
    map.RemoveAll();
    LONGLONG mixStart = 0;
    LONGLONG mixEnd = 0;
    if (layer == nullptr || FAILED(layer->GetMixStart(&mixStart)) || FAILED(layer->GetMixEnd(&mixEnd)))
        return FALSE;
    if (mixEnd < mixStart || CvDurationSub(mixEnd, mixStart) / kUniformBlockUs > kUniformMaxBlocks)
        return FALSE;
    const LONGLONG step = ToSamples(kUniformBlockUs);
    // r is the open record carried from block to block. Its end and fade-out are known only once
    // the next block has chosen how to cut, so it is appended one step late, and the last one
    // after the loop.
    SAMPLEFADE_SEGMENT r;
    InitSampleFadeSegment(&r);
    bool first = true;
    for (LONGLONG t = mixStart; t <= mixEnd; t += kUniformBlockUs) {
        LONGLONG s0 = 0;
        LONGLONG s1 = 0;
        if (t > std::numeric_limits<LONGLONG>::max() - kUniformBlockUs)
            break; // the next block would start past the time axis
        if (FAILED(layer->MixToSourceTime(t, &s0)) || FAILED(layer->MixToSourceTime(t + kUniformBlockUs, &s1)))
            return FALSE;
        const LONGLONG w = ToSamples(CvDurationSub(s1, s0));
        const LONGLONG b = ToSamples(t);
        if (first) {
            SetSegmentFadeIn(&r, 0);
            r.startSample = b;
            r.position = b;
            first = false;
        }
        // d is how far the source consumed by the block differs from the block's 22050 samples. A
        // source advance of 510000 us is 22491 samples, so d = 441 and one piece is enough; 520000
        // us gives 882 and two pieces; 530000 us gives 1323 and five.
        const LONGLONG d = Int64AbsDiff(w, step);
        if (d < kUniformOnePieceBelow) {
            // Source and mix run at nearly the same speed: one piece per block, crossfaded in
            // the middle.
            const LONGLONG h = b + step / 2;
            // For a block at b = 0 the middle h is 11025: the old record ends at 11537 and the new
            // one starts at 10513, so they overlap by exactly the 1024 samples of the crossfade.
            r.endSample = h + kUniformMidFade / 2;
            SetSegmentFadeOut(&r, kUniformMidFade);
            if (!map.AppendCopy(r))
                return FALSE;
            r.startSample = h - kUniformMidFade / 2;
            // This end without a fade stands only if no block follows; otherwise the next block
            // moves it.
            r.endSample = b + step;
            r.position = b + step;
            SetSegmentFadeIn(&r, kUniformMidFade);
            SetSegmentFadeOut(&r, 0);
        } else if (!SplitBlock(&r, map, d < kUniformTwoPiecesBelow ? 2 : 5, b, step)) {
            return FALSE;
        }
    }
    if (!map.AppendCopy(r))
        return FALSE;
    // The loop above also cuts the block that contains mixEnd, so the last records can lie past
    // it. Positions rise along the list, so the walk from the back may stop at the first record
    // that fits.
    for (LONG i = map.GetCount() - 1; i >= 0; --i) {
        SAMPLEFADE_SEGMENT* rec = RecordAt(map, i);
        if (SamplesToMicroseconds(rec->position, SAMPLEMAP_RATE) <= mixEnd)
            break;
        map.RemoveAt(i);
    }
    return TRUE;
}

void BuildSegmentSpans(CTrackLayer* layer, double key, std::vector<SAMPLEMAP_SEGMENT_SPAN>& spans)
{
    spans.clear();
    if (layer == nullptr)
        return;
    const double pitch = PitchFactorFromKey(key);
    for (int i = 0;; ++i) {
        ITrackRange* range = nullptr;
        if (FAILED(layer->GetRange(i, SEGMENT_KINDMASK_ALL, &range)) || range == nullptr)
            break;
        // The results of the getters below are ignored, so the zeros serve as defaults for values
        // that are not delivered.
        SAMPLEMAP_SEGMENT_SPAN span{0, 0, 0, 0, pitch, 0, 0};
        DWORD flags = 0;
        (void)range->GetStart(&span.sourceStart);
        (void)range->GetEnd(&span.sourceEnd);
        (void)range->GetTime(TRACKRANGE_TIME_FILEOFFSET, &span.fileOffset);
        (void)range->GetTime(TRACKRANGE_TIME_FILEEND, &span.farFilePosition);
        (void)range->GetFlags(&flags);
        (void)range->GetId(&span.segmentId);
        span.reversed = (flags & TRACKRANGE_FLAG_REVERSED) ? 1 : 0;
        range->Release();
        spans.push_back(span);
    }
    // AddSegmentEdges takes the entries before and after as neighbours, and AssignFilePositions
    // walks the spans once from front to back; both depend on this order.
    std::stable_sort(spans.begin(), spans.end(), [](const SAMPLEMAP_SEGMENT_SPAN& a, const SAMPLEMAP_SEGMENT_SPAN& b) {
        return a.sourceStart < b.sourceStart;
    });
}

void AddSegmentEdges(CTrackLayer* layer, const std::vector<SAMPLEMAP_SEGMENT_SPAN>& spans, BOOL overlay,
                     LONGLONG duration, CSampleFadeMap& map)
{
    if (layer == nullptr)
        return;
    // The first start and the last end have no neighbour. The largest possible gap makes them
    // count as isolated without a special case.
    constexpr LONGLONG kNoNeighbour = std::numeric_limits<LONGLONG>::max();
    auto mixSample = [layer](LONGLONG source, LONGLONG* out) {
        LONGLONG mix = 0;
        if (FAILED(layer->SourceToMixTime(source, &mix)))
            return false;
        *out = ToSamples(mix);
        return true;
    };
    // A wrap closes one piece and opens another at the same sample, so it adds both a start and an
    // end region, neither of them isolated.
    auto addWrap = [&](LONGLONG source) {
        LONGLONG at = 0;
        if (!mixSample(source, &at))
            return;
        (void)map.AddRegion(at, TRUE, FALSE);
        (void)map.AddRegion(at, FALSE, FALSE);
    };

    for (size_t i = 0; i < spans.size(); ++i) {
        const SAMPLEMAP_SEGMENT_SPAN& e = spans[i];
        const LONGLONG previousGap = i == 0 ? kNoNeighbour : Int64AbsDiff(e.sourceStart, spans[i - 1].sourceEnd);
        const LONGLONG nextGap = i + 1 == spans.size() ? kNoNeighbour : Int64AbsDiff(spans[i + 1].sourceStart, e.sourceEnd);
        LONGLONG at = 0;
        if (mixSample(e.sourceStart, &at))
            (void)map.AddRegion(at, TRUE, previousGap > kSegmentEdgeIsolatedGap ? TRUE : FALSE);
        if (mixSample(e.sourceEnd, &at))
            (void)map.AddRegion(at, FALSE, nextGap > kSegmentEdgeIsolatedGap ? TRUE : FALSE);

        if (!overlay || duration <= 0)
            continue;
        // An overlay loops its file: every place where the file position passes a multiple
        // of the duration inside the segment is a jump in the file and gets a crossfade.
        const LONGLONG low = SatAdd(e.fileOffset, kOverlayWrapMargin);
        const LONGLONG high = SatAdd(e.farFilePosition, -kOverlayWrapMargin);
        if (Int64AbsDiff(e.fileOffset, 0) / duration > kOverlayMaxWraps ||
            Int64AbsDiff(e.farFilePosition, 0) / duration > kOverlayMaxWraps)
            continue;
        if (e.fileOffset < -kOverlayWrapMargin) {
            // Example in seconds: duration 2, file from -3 to 5. This loop visits k = 0 and -2,
            // which lie 3 and 1 after the segment's start; the next loop visits 2 and 4, which lie
            // 5 and 7 after it.
            for (LONGLONG k = 0; k > low; k = SatAdd(k, -duration)) {
                if (k < high)
                    addWrap(SatAdd(e.sourceStart, SatAdd(k, SatNeg(e.fileOffset))));
                if (k == std::numeric_limits<LONGLONG>::min())
                    break;
            }
        }
        if (e.farFilePosition > SatAdd(duration, kOverlayWrapMargin)) {
            for (LONGLONG k = duration; k < high; k = SatAdd(k, duration)) {
                addWrap(SatAdd(e.sourceStart, SatAdd(k, SatNeg(e.fileOffset))));
                if (k == std::numeric_limits<LONGLONG>::max())
                    break;
            }
        }
    }
}

void AssignFilePositions(const std::vector<SAMPLEMAP_SEGMENT_SPAN>& spans, BOOL overlay, LONGLONG duration,
                         CSampleFadeMap& map)
{
    if (duration == 0 || spans.empty())
        return;
    size_t s = 0;
    for (LONG i = 0; i < map.GetCount(); ++i) {
        SAMPLEFADE_SEGMENT* r = RecordAt(map, i);
        // s only moves forward, which relies on the sorted spans and on records whose source times
        // do not fall back into an earlier span. The end is inclusive, so a record exactly on it
        // still belongs to that span.
        while (s < spans.size() && spans[s].sourceEnd < r->sourceTime)
            ++s;
        if (s == spans.size())
            break;
        const SAMPLEMAP_SEGMENT_SPAN& span = spans[s];
        // The record lies in the gap before this span. It gets no file position, but the span is
        // kept for the records that follow.
        if (r->sourceTime < span.sourceStart)
            continue;
        const LONGLONG into = CvDurationSub(r->sourceTime, span.sourceStart);
        LONGLONG file = span.reversed ? CvDurationSub(span.fileOffset, into) : SatAdd(span.fileOffset, into);
        if (overlay && duration > 0) {
            // The remainder takes the sign of the dividend, so negative positions are lifted into
            // the file: with a duration of 2000000, -500000 becomes 1500000.
            file %= duration;
            if (file < 0)
                file += duration;
            const LONGLONG half = SamplesToMicroseconds(CvDurationSub(r->endSample, r->startSample), SAMPLEMAP_RATE) / 2;
            // A piece whose second half would pass the end of the file is counted from the start
            // of the next pass instead, which makes its position negative. With a duration of
            // 2000000 and half = 500000, 1600000 becomes -400000.
            if (SatAdd(file, half) > duration)
                file -= duration;
        }
        r->filePosition = file;
        r->reversed = span.reversed;
        r->ratio = span.pitch;
        r->segmentId = int(span.segmentId);
    }
}

void SetTurntableRatios(CSampleFadeMap& map)
{
    // The first record has no predecessor and keeps the ratio it already has.
    for (LONG i = 1; i < map.GetCount(); ++i) {
        const SAMPLEFADE_SEGMENT* previous = RecordAt(map, i - 1);
        SAMPLEFADE_SEGMENT* r = RecordAt(map, i);
        const LONGLONG slot = CvDurationSub(r->position, previous->position);
        // Source samples per mix sample: 520000 us of source are 22932 samples, which over a slot
        // of 22050 gives 1.04. Records on the same position have no slot to divide by and get 1.0.
        r->ratio = slot > 0 ? double(ToSamples(CvDurationSub(r->sourceTime, previous->sourceTime))) / double(slot) : 1.0;
    }
}

LONG BuildLayerSampleMap(CSampleFadeMap& map, CTrackLayer* layer, BOOL overlay, LONGLONG duration, double key,
                         DWORD blend)
{
    if (layer == nullptr)
        return 0;
    int code = 10;
    bool automatic = false;
    SliceUnitFromBlend(blend, &code, &automatic);

    LONG result = 0;
    if (AddGridPoints(map, layer, code) && PlaceSlices(automatic ? TRUE : FALSE, key, map))
        result = 1;
    else
        result = BuildUniformSlices(layer, map) ? 1 : 0;

    std::vector<SAMPLEMAP_SEGMENT_SPAN> spans;
    BuildSegmentSpans(layer, key, spans);
    // Edge regions are added by mix sample alone, so they must be in the map before source times
    // are resolved. AssignFilePositions looks records up by source time and so comes after that,
    // and the turntable ratios come last because they replace the pitch factor it writes.
    AddSegmentEdges(layer, spans, overlay, duration, map);
    (void)map.ResolveSourceTimes(layer, SAMPLEMAP_RATE);
    AssignFilePositions(spans, overlay, duration, map);
    if (blend & SAMPLEMAP_BLEND_TURNTABLE)
        SetTurntableRatios(map);
    map.RemoveUnbound();
    return result;
}

LONG BuildTrackSampleMap(CPlayItem* item, CTrackInfo* track)
{
    if (item == nullptr || track == nullptr)
        return 0;
    CSampleFadeMap& target = item->GetSampleMap();
    target.RemoveAll();

    // A layer map that cannot be built has no item for any layer, so every layer is hidden
    // everywhere below and the map stays empty rather than playing layers over each other.
    CTrackLayerMap layerMap;
    (void)layerMap.Build(track);
    const LONGLONG duration = track->GetDuration();
    const double key = track->GetKeyAdjustment();
    DWORD blend = 0;
    (void)track->GetBlendMode(&blend);
    const BOOL overlay = track->IsOverlayStyle();

    CTrackLayer* layer = nullptr;
    for (int n = 0; track->GetLayerAt(n, &layer); ++n) {
        // A fresh map for each layer matters: the ranges removed below are hidden for this layer
        // only, and removing them from the shared target would also cut pieces of layers merged
        // earlier.
        CSampleFadeMap layerRecords;
        if (BuildLayerSampleMap(layerRecords, layer, overlay, duration, key, blend) == 0)
            continue;
        layerMap.BuildDeletionRanges(n);
        for (LONG r = 0; r < layerMap.GetDeletionRangeCount(); ++r) {
            LONGLONG start = 0;
            LONGLONG end = 0;
            // The call delivers the end before the start, so the argument order must not be
            // swapped.
            if (FAILED(layerMap.GetDeletionRange(r, &end, &start)))
                continue;
            // The open bounds become the open bounds of the sample axis.
            layerRecords.RemoveRange(ToSamples(start), ToSamples(end));
        }
        (void)target.MergeFrom(layerRecords);
    }
    return 1;
}
