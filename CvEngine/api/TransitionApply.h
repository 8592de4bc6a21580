// Applying a transition template to the tracks it joins: the outro of the outgoing track and
// the intro of the incoming one get the template's anchors mode, overlap, pause, volume and
// equaliser points, and, when asked, a tempo point that brings the track back to its own tempo
// inside the track. Plain functions over one track; the mix manager calls them on the UI
// thread and recalculates afterwards.
#pragma once

#include "CMusicTime.h"
#include "WinTypes.h"

class CTrackInfo;
class CTransTemplate;
class ITrackAnalysisResult;

// Kind of the tempo point the automatic beatmix tempo writes (value id 2 = BPM).
constexpr DWORD kTransitionTempoKind = 0x1000000;
// How far inside the track the automatic tempo point lies from the anchor, microseconds.
constexpr LONGLONG kAutoTempoDistance = 15000000;
// The snap unit code the lengthened outro's anchor is rounded down to (4 measures).
constexpr int kOutroLengthenSnapCode = 4;

enum TRANSITION_SIDE { kTransitionIntro = 0, kTransitionOutro = 1 };

// The template's outro on the track (anchors from the analysis result). TRUE.
BOOL ApplyTransitionTemplate(CTrackInfo& track, const CTransTemplate& transition, const ITrackAnalysisResult& result,
                             BOOL autoSetTempo, int* nextObjectId);
// The template's intro on the track. TRUE.
BOOL ApplyTransitionWithAnalysis(CTrackInfo& track, const CTransTemplate& transition,
                                 const ITrackAnalysisResult& result, BOOL autoSetTempo, int* nextObjectId);
// Music time from the first outro anchor to the latest end of the track's objects, on the
// track's own beat map; FALSE when a conversion fails.
BOOL GetOutroMusicLength(CTrackInfo& track, CMusicTime* out);
// Moves the first outro anchor earlier so that the outro lasts at least wanted, rounded down to
// a whole kOutroLengthenSnapCode grid, never onto or before the last intro anchor.
void LengthenOutro(CTrackInfo& track, const CMusicTime& wanted);
// Removes the tempo points (kTransitionTempoKind) whose source time lies in [from, to].
void RemoveTempoMarkersInRange(CTrackInfo& track, LONGLONG from, LONGLONG to);
// The side's tempo point: the earlier (intro) or later (outro) half of the track loses its
// tempo points, and a beatmixed side gets one holding the track's tempo kAutoTempoDistance
// inside its anchor, never past the middle between the anchors.
void AddAutoTempoMarker(TRANSITION_SIDE side, int* nextObjectId, CTrackInfo& track);
// Puts the intro into that mode unless it is already in it.
void ForceIntroSimple(CTrackInfo& track);
void ForceIntroBeatmix(CTrackInfo& track);
