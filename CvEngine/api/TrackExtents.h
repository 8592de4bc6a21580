// The rules that keep a track's anchors and markers consistent after an edit, whatever the
// edit did. Run by CMixManager::PrepareTrack on every track it inserts or changes.
#pragma once

#include "WinTypes.h"

class CTrackInfo;

// Marker kinds a primary track keeps only inside its main segments: level, equaliser, tempo and
// effect parameters, labels, measures.
constexpr DWORD kRangeCheckedMarkerKinds = 0x17f7fff0;

// Envelope markers closer than this are moved apart.
constexpr LONGLONG kEnvelopeMarkerMarginUs = 2;
// Effect automation: its markers are numbered and spaced per parameter index.
constexpr DWORD kEffectAutomationKind = 0x8000000;

class CTrackObjContainer;

// The layer's markers of the kinds, in z-order (in time order when any z-order is unset; ties
// by object id), get z-orders 0, 1, 2, ... and times that follow that order at least
// kEnvelopeMarkerMarginUs apart. Effect automation is handled per parameter index.
void NormaliseEnvelopeMarkers(CTrackObjContainer& layer, DWORD kinds);

// The earliest start / latest end over the track's main (kind-1) segments; 0 without one.
LONGLONG GetTrackFirstStart(const CTrackInfo& track);
LONGLONG GetTrackLastEnd(const CTrackInfo& track);

// The earliest / latest time over the track's markers of every kind, counted from the first
// start (so neither passes it the wrong way).
LONGLONG GetEarliestMarkerTime(const CTrackInfo& track);
LONGLONG GetLatestMarkerTime(const CTrackInfo& track);
// How far before its file's start or after its end a track's markers may lie. The segments grow
// to hold every marker, so a marker at an absurd time (one worked out from a tempo of 0, say)
// would stretch the track, the mix and every grid and render over them without bound.
constexpr LONGLONG kMarkerReachUs = 3600LL * 1000000;
// TRUE when every marker of the track lies within kMarkerReachUs of its file (0 .. duration).
BOOL MarkersWithinReach(const CTrackInfo& track);
// The earliest main segment gets start time (its file offset follows, so the audio stays in
// place); the latest main segment gets end time. Nothing without a main segment.
void SetFirstSegmentStart(CTrackInfo& track, LONGLONG time);
void SetLastSegmentEnd(CTrackInfo& track, LONGLONG time);

// After an edit, against source (the track as it stood before the edit; NULL: none): a primary
// track's main segments grow to hold its markers, kEnvelopeMarkerMarginUs beyond them, when the
// edit left them as they were, or to hold its intro anchors when it moved them as a whole (a
// resize moves nothing); then a primary track keeps exactly one intro anchor (the earliest; of equal times
// the lower object id; one at the first segment start when it had none) and one outro anchor
// (likewise, at the last segment end), its tempo and parameter markers between its last intro
// and first outro anchor, and no range-checked marker outside its main segments; an overlay
// loses anchors and tempo and parameter markers; every track loses the 0xf00000 markers; the
// envelope markers of every layer are normalised (level, treble, midrange, bass, automation); an
// intro (outro) anchor or level marker with a property word marks that side custom (the outro
// also clears style bit 20); a
// primary track, or an overlay without split layers, keeps only its first layer. TRUE.
BOOL KeepTrackExtents(const CTrackInfo* source, CTrackInfo& track);
// Every anchor (marker kinds 1, 2 and 4) moves to the nearest whole measure of the track's own
// beat map. TRUE.
BOOL SnapBeatMarkers(CTrackInfo& track);
