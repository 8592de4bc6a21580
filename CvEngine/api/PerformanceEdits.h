// The track edits behind the live-performance commands: Mix Now moves the playing track's
// outro anchor so that the next track becomes audible at the play position; Stop and Cue Next
// fades the playing track out within three seconds and ends it there. They change one track of
// the list (mix times as the last recalculation laid the tracks out) and say whether it
// changed; the caller recalculates the mix when it did.
//
// Every edit checks what it needs before it changes anything, so a FALSE answer always means an
// unchanged track: an edit that gave up half way would leave the track out of step with the
// play lists and without an undo step.
//
// UI thread only (the mix manager's thread); no locks.
#pragma once

#include "WinTypes.h"

class CTrackInfo;
class CTrackInfoContainer;

// Marker kinds this system writes beside the model's own: the two level markers of a stop fade
// and the tempo point of SetTempoAt (read as a tempo by the placement, like every parameter
// point).
constexpr DWORD MARKER_KIND_STOP_FADE_START = 0x800;
constexpr DWORD MARKER_KIND_STOP_FADE_END = 0x1000;
constexpr DWORD MARKER_KIND_TEMPO_POINT = 0x1000000;

// Stop and Cue Next, counted from the play position (microseconds): the fade starts, reaches
// silence, and the track ends.
constexpr LONGLONG kStopFadeStartUs = 333333;
constexpr LONGLONG kStopFadeEndUs = 2900000;
constexpr LONGLONG kStopOutroAnchorUs = 3000000;
// The level the stop fade ends at (silent).
constexpr float kStopFadeSilentDb = -50.0f;
// Level markers up to this far before the old outro anchor belong to the outro and move with it.
constexpr LONGLONG kOutroLevelReachUs = 500000;
// Property word of an outro anchor placed by hand (it marks the outro custom).
constexpr LONG kHandPlacedAnchorWord = 1;

// The playing track (id trackId) hands over to the next primary track so that it is audible at
// mix time position: the track's pause flag is cleared, its first outro anchor moves to
// position plus the lead the next track had before that anchor (rounded up to a whole measure
// of the track when its outro is beat-mixed), the outro's level markers move with it and the
// silent tail is cut. When the next track is audible already (the new anchor would come later
// than the old one) only the pause flag is cleared. FALSE (nothing changed) when the track is
// missing, no primary track follows it, a time cannot be converted, or it had no pause flag
// and the transition has begun.
BOOL MixNowEdit(CTrackInfoContainer& tracks, LONGLONG position, LONG trackId);

// The playing track (id trackId) fades from its level at position + kStopFadeStartUs to
// silence at position + kStopFadeEndUs and ends at position + kStopOutroAnchorUs, where its only
// outro anchor now lies (never before its last intro anchor + 1). FALSE (nothing changed) when
// the track is missing or the anchor's time cannot be converted.
BOOL StopAndCueNextEdit(CTrackInfoContainer& tracks, LONGLONG position, LONG trackId);

// The source time an outro anchor at mix time mixTime takes: after the last intro anchor, and
// for a beat-mixed outro (unless cutAfter) on the next whole measure of the track's own beat
// map. FALSE (out unchanged) when a conversion fails.
BOOL FindOutroAnchorTime(CTrackInfo& track, LONGLONG mixTime, BOOL cutAfter, LONGLONG* sourceTime);
// Replaces every outro anchor with one at the source time (property word
// kHandPlacedAnchorWord); with cutAfter the material after it is removed.
void PlaceOutroAnchor(CTrackInfo& track, LONGLONG sourceTime, BOOL cutAfter);
// FindOutroAnchorTime, then PlaceOutroAnchor; *sourceTime (may be NULL) receives the time.
BOOL SetOutroAnchorAtTime(CTrackInfo& track, LONGLONG mixTime, BOOL cutAfter, LONGLONG* sourceTime);

// From fadeStart (mix time) on the track's level markers are replaced by a fade-start marker
// at the level the track had there and a silent fade-end marker at fadeEnd. TRUE when a marker
// was added.
BOOL AddStopFade(CTrackInfo& track, LONGLONG fadeStart, LONGLONG fadeEnd);
// Level markers (source times) at or after oldOutro - kOutroLevelReachUs move by newOutro -
// oldOutro; those from newOutro up to that bound are removed (the moved outro passes over
// them). TRUE when a marker moved or was removed.
BOOL ShiftLevelMarkersWithOutro(CTrackInfo& track, LONGLONG newOutro, LONGLONG oldOutro);
// Cuts what follows the time the track falls silent for good. TRUE when something was cut.
BOOL TrimAfterLastAudible(CTrackInfo& track);
