// Puts the tracks of a mix on one musical time line. The primary tracks are chained so that
// each track's last intro anchor meets the previous primary track's last outro anchor in music
// time; the master beat map (music -> mix time) is built from their tempi; every layer's beat
// map (source -> music -> mix time) is then laid onto the master map; play ranges are set. The
// overlay tracks follow in a second pass, each placed at the master music time its earliest
// segment stores (property 3).
//
// Plain functions over the track list: no threads, no locks; the mix manager calls them on the
// UI thread during a recalculation.
#pragma once

#include "CMusicTime.h"
#include "WinTypes.h"

class CBeatTimeMap;
class CTrackInfo;
class CTrackInfoContainer;

// The average of a track's tempo markers must lie strictly within this many BPM of its own
// tempo for a simple track to keep one constant tempo instead of its beat list.
constexpr float kConstantTempoToleranceBpm = 0.5f;

// Rebuilds every layer map of the primary (primaries TRUE) or the overlay tracks from the
// track's beats over the layer's source range, with one measure added at each end. With
// tempoCheck, a primary track whose intro (or first track) and outro are simple and whose tempo
// markers agree with its tempo gets one constant tempo instead of its beat list.
void UpdateTrackLayers(CTrackInfoContainer& tracks, BOOL primaries, BOOL tempoCheck);

// First pass over the primary tracks: layer maps, the chain of intro and outro anchors, the
// master tempo map, placement of every layer on it and the play ranges; the master map is then
// split at the play-range boundaries.
void BuildMasterBeatMap(CTrackInfoContainer& tracks, CBeatTimeMap& master);

// Second pass over the overlay tracks. A track marked for re-timing (it just became an
// overlay) then takes each segment's master music time from where it plays, and the mark is
// cleared.
void PlaceTracksOnMasterBeatMap(const CBeatTimeMap& master, CTrackInfoContainer& tracks);

// Lays a layer map (source <-> the track's own music time) onto the master map with the track's
// music time 0 at master music time musicStart: every segment is cut where a master segment
// starts, and each piece takes its mix times and tempi from the master segment it lies in.
void MapLayerOntoMaster(CBeatTimeMap& layerMap, const CBeatTimeMap& master, const CMusicTime& musicStart);

// For each overlay: the primary track playing at its earliest master position becomes its
// anchor, and each overlay segment's position is stored as music time on that track (property
// 1), so that the overlay can follow its anchor when the primaries move.
void CaptureOverlayMusicTimes(const CBeatTimeMap& master, CTrackInfoContainer& tracks);
// Converts each anchored overlay's stored anchor music times back to master music time
// (property 3) through the anchor's new placement (the primary before the overlay when the
// anchor left the mix); the anchor is then cleared.
void RestoreOverlayPositions(const CBeatTimeMap& master, CTrackInfoContainer& tracks);
// For a mix read from an older file, whose overlays stored their place as a mix time
// (property 9): each overlay segment's master music time (property 3) is set from it.
void ResetOverlayMusicTimes(const CBeatTimeMap& master, CTrackInfoContainer& tracks);
// Commits the timeline's pending moves of the track's overlay segments (music times 4 to 7:
// start shift and end shift on the mix side, start and end offset shift into the audio, all
// in master music time) against the current placement: each segment's source start and end
// become the source times that played at its shifted offsets, its file offset follows a moved
// start, its position (music time 3) moves by the start shift and times 4 to 7 return to 0. A
// track that plays at its own rate (sync style bit 0) takes the rate of the new source length
// over the new mix length; any other plays at 1.0. A segment whose times cannot be converted
// is left as it was.
void UpdateMasterBeatMapForTrack(const CBeatTimeMap& master, CTrackInfo& track);
// Places a preview list on its own time line (map): the primary tracks are chained without the
// constant-tempo check; a primary track that plays at its own rate (sync style bit 0) plays at
// rate 1.0 with the fraction (0..1) of its source span at mix time position; the first track's
// beats then become click segments of the second track (measure starts) and of the third
// (the other beats), both on strip kClickStripIndex; the overlays are placed last.
void PlaceTracksAtTempo(CTrackInfoContainer& tracks, CBeatTimeMap& map, LONGLONG position, float fraction);
// The strip index of the preview's click tracks: beyond every timeline strip.
constexpr LONG kClickStripIndex = 300;
