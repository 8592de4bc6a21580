/*
 * Turns anchors, tempo markers and stored overlay positions into beat maps that tell when a source
 * moment plays. A layer map first relates source time to the track's own music time; the primaries
 * are then chained, a master map is rebuilt from their tempi, and the layer maps take their mix
 * times from it. Overlays need that finished master map, so they are placed in a later step.
 * Positions survive a recalculation in the music times of the segment extensions, which is why
 * capturing must come before the primaries move and restoring after.
 */
#include "MixPlacement.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "CBeatTimeMap.h"
#include "CMarker.h"
#include "CSegment.h"
#include "CTrackInfo.h"
#include "CTrackInfoContainer.h"
#include "CTrackLayer.h"
#include "CTrackObjContainer.h"

namespace {

constexpr double kSecondsPerMinute = 60.0;
// Kind bit of the tempo point the recalculation writes itself: never read back as a tempo.
constexpr DWORD kAutomaticTempoKind = 0x2000000;
// Music times closer than this count as one point (as the map's own tempo extension does).
constexpr double kMusicEpsilon = 1e-5;

// Turns a failed lookup into nullptr, so callers test one pointer and skip the layer.
CTrackLayer* LayerAt(const CTrackInfo& track, unsigned index)
{
    CTrackLayer* layer = nullptr;
    return track.GetLayers().GetLayer(index, &layer) ? layer : nullptr;
}

// The first primary has no earlier track to meet, so its intro counts as simple whatever its flag
// says. The tolerance is strict: with a track tempo of 128, a marker average of 128.4 passes and
// 128.5 does not.
BOOL UsesConstantTempo(const CTrackInfo& track, BOOL firstPrimary)
{
    if (!(track.IsIntroSimple() || firstPrimary) || !track.IsOutroSimple())
        return FALSE;
    return std::fabs(track.GetAverageTempoMarkerValue() - track.GetTempo()) < kConstantTempoToleranceBpm;
}

// Discards any earlier placement: afterwards the map relates source time to the track's own music
// time and still has to be laid onto a master map.
void BuildLayerMap(const CTrackInfo& track, CTrackLayer& layer, BOOL constantTempo)
{
    const CTrackObjContainer& objects = layer.GetObjects();
    const LONGLONG start = objects.GetEarliestStart();
    const LONGLONG end = objects.GetLatestEnd();
    CBeatTimeMap& map = layer.GetBeatMap();
    LONGLONG period = MeasureLengthFromBpm(track.GetTempo());
    // A track not analysed yet has no tempo: its measures are those of the map's default tempo,
    // as the map lays them out. Edge measures of no source length would map the file's start to
    // a measure early and play its first moment over and over for that measure.
    if (period <= 0)
        period = MeasureLengthFromBpm(float(map.GetDefaultTempo()));
    const CBeatTimeMap& own = track.GetBeatMap();
    if (!constantTempo && own.GetSegmentCount() > 0) {
        map.CopyFrom(own);
    } else {
        // With no beats to follow, the period alone spaces the measures between start and end.
        std::vector<LONGLONG> none;
        map.BuildFromBeatList(none, start, end, period, 0);
    }
    map.AddEdgeMeasures(period);
    // Both branches end with the layer's own object range as source bounds, although the edge
    // measures reach beyond it.
    map.SetSourceStart(start);
    map.SetSourceEnd(end);
}

// Music time of a source time on the track's first layer; 0 when the map cannot tell.
CMusicTime LayerMusicTime(const CTrackInfo& track, LONGLONG source)
{
    CMusicTime t;
    (void)track.LayerSourceTimeToMusicTime(source, &t);
    return t;
}

// One primary track's place in the chain. The intro and outro are in the track's own music time;
// musicStart is the master music time of its own time 0, so adding it turns either anchor into
// master music time.
struct Chain {
    CTrackInfo* track;
    CMusicTime musicStart;
    CMusicTime intro;
    CMusicTime outro;
};

// Walks the primaries in list order, carrying each outro forward in master music time. If the
// previous outro is at measure 64 and this track's intro at its own measure 8, musicStart is 56;
// an outro at its own measure 100 then hands 156 to the next track. The layer maps must already be
// built, since the anchors are converted through them.
std::vector<Chain> ChainPrimaryTracks(CTrackInfoContainer& tracks)
{
    std::vector<Chain> chain;
    CMusicTime previousOutro(0.0);
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        CTrackInfo* track = tracks.At(i);
        if (!track->IsPrimary())
            continue;
        Chain c{track, CMusicTime(0.0), LayerMusicTime(*track, track->GetLastIntroAnchor()),
                LayerMusicTime(*track, track->GetLastOutroAnchor())};
        if (chain.empty()) {
            CTrackObjContainer* objects = track->GetCurrentObjects();
            const CMusicTime earliest = objects ? LayerMusicTime(*track, objects->GetEarliestStart()) : CMusicTime(0.0);
            // The first track has no outro to meet, so it is shifted to put its earliest object at
            // master music time 0: an object at own measure 0.5 gives a musicStart of -0.5.
            c.musicStart = CMusicTime(0.0) - earliest;
        } else {
            c.musicStart = previousOutro - c.intro;
        }
        // Has to follow the choice of musicStart, because the next primary is positioned against
        // this value.
        previousOutro = c.musicStart + c.outro;
        // Kept on the track for the front end and the overlay re-timing.
        track->MusicTimeAt(0) = c.intro;
        track->MusicTimeAt(1) = c.outro;
        track->MusicTimeAt(2) = c.musicStart;
        chain.push_back(c);
    }
    return chain;
}

// Gathers tempo points from the tracks' markers, adds a starting tempo where a track needs one,
// then sorts and rebuilds. The points are placed by musicStart, so the chain must be complete.
void BuildMasterTempoMap(const std::vector<Chain>& chain, CBeatTimeMap& master)
{
    // Points of an earlier recalculation are dropped first; otherwise they would mix with the new
    // ones.
    master.SetSegments(std::vector<BEATMAP_SEGMENT>());
    for (size_t i = 0; i < chain.size(); ++i) {
        const Chain& c = chain[i];
        double remembered = 0.0;
        bool haveRemembered = false;
        if (CTrackObjContainer* objects = c.track->GetCurrentObjects()) {
            for (LONG k = 0; k < objects->GetCount(); ++k) {
                CMarker* marker = nullptr;
                CTrackObj* obj = objects->GetAt(k);
                if (obj == nullptr || !obj->GetMarker(&marker) || (marker->GetKind() & MARKER_MASK_PARAMS) == 0)
                    continue;
                const CMusicTime at = LayerMusicTime(*c.track, marker->GetStartTime());
                const double bpm = marker->GetValueFloat();
                if ((marker->GetKind() & kAutomaticTempoKind) == 0)
                    master.AddSegment(c.musicStart + at, 0, bpm);
                // The first parameter marker in container order that lies at or before the outro
                // supplies the tempo for the intro point below.
                if (!haveRemembered && at <= c.outro) {
                    remembered = bpm;
                    haveRemembered = true;
                }
            }
        }
        // The first track gets a point even without a simple intro, so a chain that is not empty
        // leaves the master with at least one tempo. A value of 0 or less falls through in turn
        // from the marker to the track's tempo to the master's default.
        if (c.track->IsIntroSimple() || i == 0) {
            double bpm = haveRemembered ? remembered : double(c.track->GetTempo());
            if (bpm <= 0.0)
                bpm = c.track->GetTempo();
            if (bpm <= 0.0)
                bpm = master.GetDefaultTempo();
            master.AddSegment(c.musicStart + c.intro, 1, bpm);
        }
    }
    // Tempo points must be in music order for the rebuild.
    std::vector<BEATMAP_SEGMENT> points = master.Segments();
    // Stability matters for points at the same music time: they keep the order they were added in,
    // an earlier track before a later one and a track's markers before its intro point.
    std::stable_sort(points.begin(), points.end(),
                     [](const BEATMAP_SEGMENT& a, const BEATMAP_SEGMENT& b) { return a.start < b.start; });
    master.SetSegments(std::move(points));
    master.Rebuild();
}

// All layers of a track share one musicStart and so stay aligned with each other.
void PlacePrimary(const Chain& c, const CBeatTimeMap& master)
{
    for (unsigned l = 0; l < c.track->GetLayers().GetCount(); ++l) {
        CTrackLayer* layer = LayerAt(*c.track, l);
        if (layer == nullptr)
            continue;
        CBeatTimeMap& map = layer->GetBeatMap();
        MapLayerOntoMaster(map, master, c.musicStart);
        // The extensions come after the mapping, which replaces the segments. The anchors can be
        // passed as they are, because placed segments keep the track's own music time and gain
        // only mix times and tempi from the master.
        if (c.track->IsIntroSimple())
            map.ExtendTempoBackward(c.intro);
        if (c.track->IsOutroSimple())
            map.ExtendTempoForward(c.outro);
        // The mapping has already updated the bounds once, but the extensions may have changed the
        // segments since.
        map.UpdateBounds();
    }
}

// Speaks for the whole track through its first layer and gives 0 when there is none. The answer
// means something only once that layer has been placed on the master.
LONGLONG AnchorMixTime(const CTrackInfo& track, LONGLONG source)
{
    LONGLONG mix = 0;
    CTrackLayer* layer = LayerAt(track, 0);
    if (layer)
        (void)layer->GetBeatMap().SourceToMixTime(source, &mix);
    return mix;
}

// Each primary plays from the previous split to its own last outro anchor, so neighbouring ranges
// share a boundary. With a first intro at 10 s and outros at 60 s and 130 s, the first track gets
// 10 to 60 and the second starts at 60; being last, it runs to its mix end instead of 130.
void SetPlayRanges(CTrackInfoContainer& tracks, const std::vector<Chain>& chain, CBeatTimeMap& master)
{
    // Clears overlays as well as primaries, so a track that has left the chain keeps no old range.
    for (unsigned i = 0; i < tracks.GetCount(); ++i)
        (void)tracks.At(i)->SetPlayRange(0, 0, 0);
    std::vector<LONGLONG> splits;
    for (size_t i = 0; i < chain.size(); ++i) {
        CTrackInfo* track = chain[i].track;
        if (i == 0)
            splits.push_back(AnchorMixTime(*track, track->GetFirstIntroAnchor()));
        const LONGLONG from = splits.back();
        const LONGLONG outro = AnchorMixTime(*track, track->GetLastOutroAnchor());
        LONGLONG to = outro;
        if (i + 1 == chain.size())
            (void)track->GetMixEnd(&to);
        (void)track->SetPlayRange(from, to, 0);
        splits.push_back(outro);
    }
    // Anchors need not come out in ascending order along the chain, so the times are sorted before
    // the master is split.
    std::sort(splits.begin(), splits.end());
    master.SplitAtTimes(splits);
}

// The earliest kind-2 segment (by source start) of a layer; NULL when it has none.
CSegment* EarliestOverlaySegment(CTrackLayer& layer)
{
    CSegment* earliest = nullptr;
    CTrackObjContainer& objects = layer.GetObjects();
    for (LONG k = 0; k < objects.GetCount(); ++k) {
        CSegment* s = nullptr;
        CTrackObj* obj = objects.GetAt(k);
        // Having an extension is the test for an overlay segment here; the kind is not looked at.
        if (obj == nullptr || !obj->GetSegment(&s) || s->GetExtension() == nullptr)
            continue;
        if (earliest == nullptr || s->GetStartTime() < earliest->GetStartTime())
            earliest = s;
    }
    return earliest;
}

// Hands the extension over by reference, so the callback's changes land in the segment itself.
// Objects are visited by index, so a callback must not add or remove any.
template <typename F>
void ForEachOverlaySegment(CTrackInfo& track, F&& f)
{
    for (unsigned l = 0; l < track.GetLayers().GetCount(); ++l) {
        CTrackLayer* layer = LayerAt(track, l);
        if (layer == nullptr)
            continue;
        CTrackObjContainer& objects = layer->GetObjects();
        for (LONG k = 0; k < objects.GetCount(); ++k) {
            CSegment* s = nullptr;
            CTrackObj* obj = objects.GetAt(k);
            if (obj != nullptr && obj->GetSegment(&s) && s->GetExtension() != nullptr)
                f(*s, *s->GetExtension());
        }
    }
}

} // namespace

// Example: with musicStart 56, a layer segment over own measures 8 to 9 and a master segment
// starting at 64.5, the cut falls at 8.5 and gives the pieces 8 to 8.5 and 8.5 to 9. The pieces
// are gathered in a separate list because the layer's segments are still being read.
void MapLayerOntoMaster(CBeatTimeMap& layerMap, const CBeatTimeMap& master, const CMusicTime& musicStart)
{
    const std::vector<BEATMAP_SEGMENT>& masterSegments = master.Segments();
    std::vector<BEATMAP_SEGMENT> placed;
    placed.reserve(layerMap.GetSegmentCount() + masterSegments.size());
    for (const BEATMAP_SEGMENT& s : layerMap.Segments()) {
        // Cut points in the track's own music time: the segment's ends and every master segment
        // start strictly inside it.
        std::vector<double> cuts{s.start.GetMeasures()};
        for (const BEATMAP_SEGMENT& m : masterSegments) {
            const double local = (m.start - musicStart).GetMeasures();
            // The margin keeps a master start that rounding has put next to a segment end from
            // producing a sliver of almost no length.
            if (local > s.start.GetMeasures() + kMusicEpsilon && local < s.end.GetMeasures() - kMusicEpsilon)
                cuts.push_back(local);
        }
        cuts.push_back(s.end.GetMeasures());
        // Only the inner cuts are sorted; the first and last entries must remain the segment's own
        // ends.
        std::sort(cuts.begin() + 1, cuts.end() - 1);
        for (size_t k = 0; k + 1 < cuts.size(); ++k) {
            BEATMAP_SEGMENT piece = s;
            piece.start = CMusicTime(cuts[k]);
            piece.end = CMusicTime(cuts[k + 1]);
            piece.sourceStart = s.MusicTimeToSourceTime(piece.start);
            piece.sourceEnd = s.MusicTimeToSourceTime(piece.end);
            // The outer ends take the stored source times rather than converted ones, so rounding
            // cannot open a gap or overlap between neighbouring segments.
            if (k == 0)
                piece.sourceStart = s.sourceStart;
            if (k + 2 == cuts.size())
                piece.sourceEnd = s.sourceEnd;
            const CMusicTime a = musicStart + piece.start;
            const CMusicTime b = musicStart + piece.end;
            BEATMAP_SEGMENT host;
            // Looked up by its middle because an end may lie on the border of two master segments,
            // where the lookup could return the wrong one.
            const CMusicTime middle((a.GetMeasures() + b.GetMeasures()) / 2.0);
            if (master.FindSegmentByMusicTime(middle, &host)) {
                piece.mixStart = host.MusicTimeToMixTime(a);
                piece.mixEnd = host.MusicTimeToMixTime(b);
                piece.tempoStart = host.GetTempoAt(a);
                piece.tempoEnd = host.GetTempoAt(b);
            } else {
                // Beyond the master map: its edge tempo, held.
                double bpm = 0.0;
                (void)master.MusicTimeToMixTime(a, &piece.mixStart);
                (void)master.MusicTimeToMixTime(b, &piece.mixEnd);
                (void)master.GetTempoAt(middle, &bpm);
                // Segments hold tempo per second while the map reports it per minute: 120 BPM is
                // stored as 2.
                piece.tempoStart = piece.tempoEnd = bpm / kSecondsPerMinute;
            }
            placed.push_back(piece);
        }
    }
    // Carried across the replacement of the segments, so the bounds stay those of the layer's
    // objects.
    const LONGLONG sourceStart = layerMap.GetSourceStart();
    const LONGLONG sourceEnd = layerMap.GetSourceEnd();
    layerMap.SetSegments(std::move(placed));
    layerMap.SetSourceStart(sourceStart);
    layerMap.SetSourceEnd(sourceEnd);
    layerMap.UpdateBounds();
}

void UpdateTrackLayers(CTrackInfoContainer& tracks, BOOL primaries, BOOL tempoCheck)
{
    BOOL first = TRUE;
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        CTrackInfo* track = tracks.At(i);
        // Both sides are reduced to TRUE or FALSE before comparing, since two BOOLs can be
        // non-zero and still differ.
        if ((track->IsPrimary() ? TRUE : FALSE) != (primaries ? TRUE : FALSE))
            continue;
        const BOOL constant = tempoCheck && UsesConstantTempo(*track, first);
        // Used up by the first track that passes the filter, whether or not the tempo check is on.
        first = FALSE;
        for (unsigned l = 0; l < track->GetLayers().GetCount(); ++l) {
            if (CTrackLayer* layer = LayerAt(*track, l))
                BuildLayerMap(*track, *layer, constant);
        }
    }
}

namespace {

// Each step reads what the one before wrote: anchors are converted through fresh layer maps, the
// master needs the chain, placement needs the master, and the play ranges read the placed layers.
void PlacePrimaryTracks(CTrackInfoContainer& tracks, CBeatTimeMap& master, BOOL tempoCheck)
{
    UpdateTrackLayers(tracks, TRUE, tempoCheck);
    const std::vector<Chain> chain = ChainPrimaryTracks(tracks);
    BuildMasterTempoMap(chain, master);
    for (const Chain& c : chain)
        PlacePrimary(c, master);
    SetPlayRanges(tracks, chain, master);
}

// The clicks of the first track's beats: each beat of its own beat grid over its placed span,
// as master music time, a measure start or not.
void CollectBeats(const CTrackInfo& track, const CBeatTimeMap& master, std::vector<CMusicTime>& measures,
                  std::vector<CMusicTime>& others)
{
    CTrackLayer* layer = LayerAt(track, 0);
    if (layer == nullptr)
        return;
    const CBeatTimeMap& own = layer->GetBeatMap();
    const CTrackObjContainer& objects = layer->GetObjects();
    CMusicTime first;
    CMusicTime last;
    if (FAILED(own.SourceTimeToMusicTime(objects.GetEarliestStart(), &first)) ||
        FAILED(own.SourceTimeToMusicTime(objects.GetLatestEnd(), &last)))
        return;
    constexpr double kBeat = 0.25;
    // Starts at the first quarter measure at or after the span's start: 0.3 gives 0.5, while the
    // tolerance lets 0.2500001 still count as 0.25. Steps of 0.25 are exact in binary, so the sum
    // does not drift.
    for (double beat = std::ceil(first.GetMeasures() / kBeat - kMusicEpsilon) * kBeat;
         beat <= last.GetMeasures() + kMusicEpsilon; beat += kBeat) {
        LONGLONG mix = 0;
        CMusicTime onMaster;
        // Goes through mix time rather than adding musicStart, because a track playing at its own
        // rate does not run parallel to the master's measures.
        if (FAILED(own.MusicTimeToMixTime(CMusicTime(beat), &mix)) || FAILED(master.MixTimeToMusicTime(mix, &onMaster)))
            continue;
        // Music time counts measures, so a whole number is a measure start: 4.0 goes to measures,
        // 4.25 to others.
        const bool measureStart = std::fabs(beat - std::round(beat)) < kMusicEpsilon;
        (measureStart ? measures : others).push_back(onMaster);
    }
}

// The click track's segments become one full-length click at each music time, a layer each.
void WriteClicks(CTrackInfo& click, const std::vector<CMusicTime>& times)
{
    click.ResetLayers();
    CTrackObjContainer* objects = click.GetCurrentObjects();
    if (objects == nullptr)
        return;
    // Removes the clicks of an earlier preview, which would otherwise pile up.
    objects->RemoveMatching(TRACKOBJ_TYPEMASK_SEGMENTS, TRACKOBJ_KINDMASK_ALL);
    for (const CMusicTime& t : times) {
        if (FAILED(objects->AddRange(0, click.GetDuration())))
            continue;
        CSegment* s = nullptr;
        CTrackObj* added = objects->GetAt(objects->GetCount() - 1);
        if (added == nullptr || !added->GetSegment(&s))
            continue;
        s->SetKind(SEGMENT_KIND_OVERLAY);
        if (s->GetExtension() != nullptr) {
            // The overlay pass reads this as the click's position, so it must be written before
            // that pass runs.
            s->GetExtension()->musicTimes[2] = t;
            s->GetExtension()->ratio = 1.0;
        }
    }
    // A layer is placed by its earliest overlay segment alone, so clicks at different times cannot
    // share one.
    click.SetSyncMode(TRACKSTYLE_SPLIT_LAYERS);
    click.SetStripIndex(kClickStripIndex);
}

} // namespace

void BuildMasterBeatMap(CTrackInfoContainer& tracks, CBeatTimeMap& master)
{
    PlacePrimaryTracks(tracks, master, TRUE);
}

void PlaceTracksAtTempo(CTrackInfoContainer& tracks, CBeatTimeMap& map, LONGLONG position, float fraction)
{
    // The click tracks are overlays: they never join the chain.
    for (unsigned i = 1; i < 3 && i < tracks.GetCount() && tracks.GetCount() >= 3; ++i) {
        if (tracks.At(i)->IsPrimary())
            tracks.At(i)->SetStyleFlagsWord(TRACKSTYLE_OVERLAY_WORD);
    }
    // Must come before the own-rate placement below, which overrides what the chain gave those
    // tracks.
    PlacePrimaryTracks(tracks, map, FALSE);
    const double share = std::clamp(double(fraction), 0.0, 1.0);
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        CTrackInfo* track = tracks.At(i);
        if (!track->IsPrimary() || (track->GetStyleFlagsWord() & TRACKSTYLE_SPLIT_LAYERS) == 0)
            continue;
        for (unsigned l = 0; l < track->GetLayers().GetCount(); ++l) {
            CTrackLayer* layer = LayerAt(*track, l);
            if (layer == nullptr)
                continue;
            const LONGLONG start = layer->GetObjects().GetEarliestStart();
            const LONGLONG end = layer->GetObjects().GetLatestEnd();
            // With a source span of 0 to 200 s and a fraction of 0.25, the source time 50 s is the
            // one that plays at position.
            const LONGLONG at = start + LONGLONG(share * double(end - start));
            layer->GetBeatMap().PlaceAtRate(position, at, 1.0);
        }
    }
    if (tracks.GetCount() >= 3) {
        std::vector<CMusicTime> measures;
        std::vector<CMusicTime> others;
        // Read after the own-rate placement, so the clicks follow the beats as the preview plays
        // them.
        CollectBeats(*tracks.At(0), map, measures, others);
        WriteClicks(*tracks.At(1), measures);
        WriteClicks(*tracks.At(2), others);
    }
    PlaceTracksOnMasterBeatMap(map, tracks);
}

// Each layer is placed by its earliest overlay segment; its other segments keep their distance
// from that one in the layer's map. Layers without an overlay segment stay unplaced.
void PlaceTracksOnMasterBeatMap(const CBeatTimeMap& master, CTrackInfoContainer& tracks)
{
    UpdateTrackLayers(tracks, FALSE, FALSE);
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        CTrackInfo* track = tracks.At(i);
        if (track->IsPrimary())
            continue;
        for (unsigned l = 0; l < track->GetLayers().GetCount(); ++l) {
            CTrackLayer* layer = LayerAt(*track, l);
            CSegment* first = layer ? EarliestOverlaySegment(*layer) : nullptr;
            if (first == nullptr)
                continue;
            const SEGMENT_EXTENSION& ext = *first->GetExtension();
            const CMusicTime position = ext.musicTimes[2];
            CBeatTimeMap& map = layer->GetBeatMap();
            if (track->GetStyleFlagsWord() & TRACKSTYLE_SPLIT_LAYERS) {
                LONGLONG mix = 0;
                (void)master.MusicTimeToMixTime(position, &mix);
                // An own-rate layer uses the master just once, to find its start; after that its
                // fixed ratio applies and master tempo changes do not bend it.
                map.PlaceAtRate(mix, first->GetStartTime(), ext.ratio);
            } else {
                CMusicTime own;
                (void)map.SourceTimeToMusicTime(first->GetStartTime(), &own);
                // If the segment should play at master measure 40 and lies at own measure 4, the
                // layer's time 0 goes to 36.
                MapLayerOntoMaster(map, master, position - own);
            }
        }
        // A track that just became an overlay records where each of its segments now plays.
        if (track->GetPendingRetime() != 0) {
            for (unsigned l = 0; l < track->GetLayers().GetCount(); ++l) {
                CTrackLayer* layer = LayerAt(*track, l);
                if (layer == nullptr)
                    continue;
                const CBeatTimeMap& map = layer->GetBeatMap();
                CTrackObjContainer& objects = layer->GetObjects();
                for (LONG k = 0; k < objects.GetCount(); ++k) {
                    CSegment* s = nullptr;
                    CTrackObj* obj = objects.GetAt(k);
                    LONGLONG mix = 0;
                    CMusicTime onMaster;
                    if (obj != nullptr && obj->GetSegment(&s) && s->GetExtension() != nullptr &&
                        SUCCEEDED(map.SourceToMixTime(s->GetStartTime(), &mix)) &&
                        SUCCEEDED(master.MixTimeToMusicTime(mix, &onMaster)))
                        s->GetExtension()->musicTimes[2] = onMaster;
                }
            }
            // Cleared so that later passes take the stored positions as given instead of
            // overwriting them.
            track->SetPendingRetime(0);
        }
    }
}

// Goes from master music time through mix time to the anchor's own music time. An overlay at
// master measure 70 over an anchor whose time 0 is at 56 stores 14; if the anchor moves to 60,
// restoring gives 74. An overlay with no position or no primary beneath it is passed over.
void CaptureOverlayMusicTimes(const CBeatTimeMap& master, CTrackInfoContainer& tracks)
{
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        CTrackInfo* overlay = tracks.At(i);
        if (overlay->IsPrimary())
            continue;
        CMusicTime earliest;
        if (!overlay->GetEarliestRangeMusicTime(&earliest))
            continue;
        LONGLONG mix = 0;
        CTrackInfo* anchor = nullptr;
        if (FAILED(master.MusicTimeToMixTime(earliest, &mix)) || !tracks.FindPrimaryAtTime(mix, &anchor))
            continue;
        CTrackLayer* anchorLayer = LayerAt(*anchor, 0);
        if (anchorLayer == nullptr)
            continue;
        const CBeatTimeMap& anchorMap = anchorLayer->GetBeatMap();
        overlay->SetAnchorTrackId(anchor->GetTrackId());
        ForEachOverlaySegment(*overlay, [&](CSegment&, SEGMENT_EXTENSION& ext) {
            LONGLONG at = 0;
            CMusicTime onAnchor;
            if (SUCCEEDED(master.MusicTimeToMixTime(ext.musicTimes[2], &at)) &&
                SUCCEEDED(anchorMap.MixTimeToMusicTime(at, &onAnchor)))
                ext.musicTimes[0] = onAnchor;
        });
    }
}

void RestoreOverlayPositions(const CBeatTimeMap& master, CTrackInfoContainer& tracks)
{
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        CTrackInfo* overlay = tracks.At(i);
        if (overlay->IsPrimary() || overlay->GetAnchorTrackId() == -1)
            continue;
        CTrackInfo* anchor = nullptr;
        // When the anchor is gone, the stored measures are read against the fallback track's own
        // music time instead. With no primary before the overlay, its master positions stay as
        // they were.
        if (!tracks.FindById(overlay->GetAnchorTrackId(), &anchor))
            anchor = tracks.GetPrimaryBefore(int(i));
        CTrackLayer* anchorLayer = anchor ? LayerAt(*anchor, 0) : nullptr;
        if (anchorLayer != nullptr) {
            const CBeatTimeMap& anchorMap = anchorLayer->GetBeatMap();
            ForEachOverlaySegment(*overlay, [&](CSegment&, SEGMENT_EXTENSION& ext) {
                LONGLONG at = 0;
                CMusicTime onMaster;
                if (SUCCEEDED(anchorMap.MusicTimeToMixTime(ext.musicTimes[0], &at)) &&
                    SUCCEEDED(master.MixTimeToMusicTime(at, &onMaster)))
                    ext.musicTimes[2] = onMaster;
            });
        }
        // Cleared even if nothing could be converted, so one capture serves a single restore.
        overlay->SetAnchorTrackId(-1);
    }
}

// Needs a master map that is already built; a segment whose time cannot be converted keeps its old
// position.
void ResetOverlayMusicTimes(const CBeatTimeMap& master, CTrackInfoContainer& tracks)
{
    for (unsigned i = 0; i < tracks.GetCount(); ++i) {
        CTrackInfo* overlay = tracks.At(i);
        if (overlay->IsPrimary())
            continue;
        ForEachOverlaySegment(*overlay, [&](CSegment&, SEGMENT_EXTENSION& ext) {
            CMusicTime onMaster;
            if (SUCCEEDED(master.MixTimeToMusicTime(ext.timeA, &onMaster)))
                ext.musicTimes[2] = onMaster;
        });
    }
}

// Works out all new times in locals before changing a segment, so a skipped one keeps its pending
// shifts too. The maps are left alone, so all segments are converted against the same placement,
// and the layers must be placed again for the result to show.
void UpdateMasterBeatMapForTrack(const CBeatTimeMap& master, CTrackInfo& track)
{
    const bool ownRate = (track.GetStyleFlagsWord() & TRACKSTYLE_SPLIT_LAYERS) != 0;
    for (unsigned l = 0; l < track.GetLayers().GetCount(); ++l) {
        CTrackLayer* layer = LayerAt(track, l);
        if (layer == nullptr)
            continue;
        const CBeatTimeMap& map = layer->GetBeatMap();
        CTrackObjContainer& objects = layer->GetObjects();
        for (LONG k = 0; k < objects.GetCount(); ++k) {
            CSegment* s = nullptr;
            CTrackObj* obj = objects.GetAt(k);
            if (obj == nullptr || !obj->GetSegment(&s) || s->GetExtension() == nullptr)
                continue;
            SEGMENT_EXTENSION& ext = *s->GetExtension();
            // Where the segment plays now, in master music time.
            LONGLONG mixStart = 0;
            LONGLONG mixEnd = 0;
            CMusicTime musicStart;
            CMusicTime musicEnd;
            if (FAILED(map.SourceToMixTime(s->GetStartTime(), &mixStart)) ||
                FAILED(map.SourceToMixTime(s->GetEndTime(), &mixEnd)) ||
                FAILED(master.MixTimeToMusicTime(mixStart, &musicStart)) ||
                FAILED(master.MixTimeToMusicTime(mixEnd, &musicEnd)))
                continue;
            // The audio that played at the shifted offsets becomes the new start and end.
            LONGLONG offsetStartMix = 0;
            LONGLONG offsetEndMix = 0;
            LONGLONG newStart = 0;
            LONGLONG newEnd = 0;
            LONGLONG newMixStart = 0;
            LONGLONG newMixEnd = 0;
            if (FAILED(master.MusicTimeToMixTime(musicStart + ext.musicTimes[5], &offsetStartMix)) ||
                FAILED(master.MusicTimeToMixTime(musicEnd + ext.musicTimes[6], &offsetEndMix)) ||
                FAILED(map.MixToSourceTime(offsetStartMix, &newStart)) ||
                FAILED(map.MixToSourceTime(offsetEndMix, &newEnd)) ||
                FAILED(master.MusicTimeToMixTime(musicStart + ext.musicTimes[3], &newMixStart)) ||
                FAILED(master.MusicTimeToMixTime(musicEnd + ext.musicTimes[4], &newMixEnd)))
                continue;
            // Shifts of exactly zero keep the stored times (no rounding through the maps).
            if (ext.musicTimes[5].GetMeasures() == 0.0)
                newStart = s->GetStartTime();
            if (ext.musicTimes[6].GetMeasures() == 0.0)
                newEnd = s->GetEndTime();
            // Refuses an empty or reversed result, which also keeps the division for the ratio
            // from meeting zero.
            if (newEnd <= newStart || newMixEnd <= newMixStart)
                continue;
            const LONGLONG delta = newStart - s->GetStartTime();
            // Must come before SetRange, as delta depends on the old start. A start moved from 30
            // s to 32 s adds 2 s to the file offset, or takes 2 s off for a reversed segment.
            s->SetFileOffset(s->GetFileOffset() + (s->IsReversed() ? -delta : delta));
            s->SetRange(newStart, newEnd);
            // The start shift has to be used before the loop clears it; clearing keeps a second
            // commit from applying the same move again.
            ext.musicTimes[2] = ext.musicTimes[2] + ext.musicTimes[3];
            for (int i = 3; i <= 6; ++i)
                ext.musicTimes[i] = CMusicTime(0.0);
            // With an own rate, 10 s of source squeezed into 6 s of mix gives a ratio of about
            // 1.67.
            ext.ratio = ownRate ? double(newEnd - newStart) / double(newMixEnd - newMixStart) : 1.0;
        }
    }
}
