// The steps of BuildTrackSampleMap (TrackSampleMap.h), one function each, for the builder and
// its tests. Positions are mix samples at SAMPLEMAP_RATE, times microseconds.
#pragma once

#include <vector>

#include "WinTypes.h"

class CSampleFadeMap;
class CTrackLayer;
struct SAMPLEFADE_SEGMENT;

// One track segment of a layer, as the builder needs it.
struct SAMPLEMAP_SEGMENT_SPAN {
    LONGLONG sourceStart;  // the segment's source range, us
    LONGLONG sourceEnd;
    LONGLONG fileOffset;   // ITrackRange::GetTime(1): file position at sourceStart
    LONGLONG farFilePosition; // ITrackRange::GetTime(2): file position at sourceEnd
    double pitch;          // 2^(key / 12)
    int reversed;          // the segment reads the file backwards
    LONG segmentId;
};

// Crossfade joints and re-trigger thresholds of automatic slicing (samples).
constexpr LONGLONG kSliceSmallMismatch = 219;   // |v| up to this: the slices run on as one piece
constexpr LONGLONG kSliceHalfLimit = 441;       // overlap: v / 2 below this needs no re-trigger
constexpr LONGLONG kSliceGapLimit = 440;        // gap: v / 2 and v / 4 against -this
constexpr LONG kSliceCrossfade = 1024;          // longest crossfade of two joined slices
constexpr LONG kSliceRetriggerFadeMax = 0x100000; // re-trigger joints of a large gap
// Uniform blocks.
constexpr LONGLONG kUniformBlockUs = 500000;
constexpr LONGLONG kUniformOnePieceBelow = 450;  // d below: one piece crossfaded in the middle
constexpr LONGLONG kUniformTwoPiecesBelow = 1000; // d below (and from 450): two pieces, else five
constexpr LONGLONG kUniformMidFade = 1024;
// Damaged tracks: a layer longer than a day is not cut into blocks (the layer stays silent
// instead of the UI thread building millions of records), and a segment that would wrap its
// file more often than this gets no wrap regions (its records still get their positions).
constexpr LONGLONG kUniformMaxBlocks = 24LL * 3600 * 2;
constexpr LONGLONG kOverlayMaxWraps = 10000;
// Segment edges: a neighbour further than this (us) leaves the edge isolated.
constexpr LONGLONG kSegmentEdgeIsolatedGap = 10000;
// Overlay wraps closer than this (us) to the segment's ends get no region.
constexpr LONGLONG kOverlayWrapMargin = 20000;

// |a - b|, saturated to the 64-bit range.
LONGLONG Int64AbsDiff(LONGLONG a, LONGLONG b);
// 2^(key / 12).
double PitchFactorFromKey(double semitones);
// Snap unit code and automatic flag of the blend word.
void SliceUnitFromBlend(DWORD blend, int* code, bool* automatic);

// The whole per-layer build: grid slices (or uniform blocks), segment edges, source times,
// file positions, turntable ratios, unbound records removed. Returns 1 when the grid was
// used or the uniform cut succeeded, else 0.
LONG BuildLayerSampleMap(CSampleFadeMap& map, CTrackLayer* layer, BOOL overlay, LONGLONG duration, double key,
                         DWORD blend);
// One record per grid point of the unit (position = its mix sample, source time its source
// time). FALSE with fewer than two points or when the two lists differ in length.
BOOL AddGridPoints(CSampleFadeMap& map, CTrackLayer* layer, int snapCode);
// Joins the grid records into slices (see the .cpp for the joints). FALSE for fewer than
// two records.
BOOL PlaceSlices(BOOL automatic, double key, CSampleFadeMap& map);
// Half-second blocks over the layer's mix range. FALSE when the range cannot be read, holds
// more than kUniformMaxBlocks blocks, or a block's times cannot be converted (the blocks
// appended before stay).
BOOL BuildUniformSlices(CTrackLayer* layer, CSampleFadeMap& map);
// Closes the open record r at b + step / n and appends it, then n overlapping pieces of
// step / n; the last becomes the open record. FALSE when a record cannot be had.
BOOL SplitBlock(SAMPLEFADE_SEGMENT* r, CSampleFadeMap& map, LONG n, LONGLONG b, LONGLONG step);
// The layer's segments of kinds 1 and 2, stably sorted by source start.
void BuildSegmentSpans(CTrackLayer* layer, double key, std::vector<SAMPLEMAP_SEGMENT_SPAN>& spans);
// Edge regions where the segments start and end (isolated when the neighbouring segment is
// more than kSegmentEdgeIsolatedGap away) and, for overlays, at every wrap of the file.
void AddSegmentEdges(CTrackLayer* layer, const std::vector<SAMPLEMAP_SEGMENT_SPAN>& spans, BOOL overlay,
                     LONGLONG duration, CSampleFadeMap& map);
// File position, direction, ratio (the pitch factor) and segment id of every record that a
// span covers; nothing when duration is 0 (every record stays unbound).
void AssignFilePositions(const std::vector<SAMPLEMAP_SEGMENT_SPAN>& spans, BOOL overlay, LONGLONG duration,
                         CSampleFadeMap& map);
// Turntable style: each record after the first plays at the source speed since the one
// before it.
void SetTurntableRatios(CSampleFadeMap& map);
