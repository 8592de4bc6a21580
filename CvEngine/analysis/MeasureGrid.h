// Where the measures of a track begin: the downbeat is the phase of the eighth-note grid at which
// the bass rises most often (weighted by how loud the bass is on each step), and the measure
// grid adds a measure start wherever the beat grid stops being evenly spaced.
//
// Positions are frames; grids have step 8 (eighth notes, eight per measure). Analysis worker
// thread only.
#pragma once

#include "WinTypes.h"

class CPfBeatList;
class CPfPcmThumbnail;

// Votes for the grid phase (0..7) of every strong bass rise in shaped (a peak-held copy of the
// bass envelope with its tempo set), weights the votes by the loudest plain value on each
// eighth-note step, and makes the grid position of the winning phase the grid's first measure
// start. When the bass cannot decide the beat phase (fewer than one vote per kLowBandVoteMeasures
// measures: no kick, a flat or droning low band; or votes spread over both parities, less than
// kLowBandParityShare of them on the winning phase's: a bass at no steady phase) and midHigh (the
// spectral envelope, may be NULL) is given, the beat phase follows the mid and high bands: the
// start moves to the neighbouring eighth (the one whose rises are stronger) when the strongest
// rises of midHigh lie on the other parity. FALSE when the grid's step is 0; TRUE otherwise (no
// measure start when the grid is empty).
constexpr int kLowBandVoteMeasures = 4;
constexpr double kLowBandParityShare = 0.75;
BOOL FindDownbeat(const CPfPcmThumbnail* shaped, const CPfPcmThumbnail* plain, CPfBeatList* grid,
                  const CPfPcmThumbnail* midHigh = nullptr);

// TRUE when the grid positions a .. b lie on a straight line within 2 % of their mean gap
// (the line's position truncated toward zero). FALSE when a equals b or an index is outside
// the grid; two adjacent indices are always regular.
BOOL IsRegularRun(int a, const CPfBeatList& grid, int b);

// Adds measure starts to grid (a copy of the beat grid with its first measure start) where the
// spacing of whole measures changes, going forward from every measure start and backward from
// the first, plus a start inside the first measure and one at the last whole measure. FALSE
// when the step is 0.
BOOL BuildMeasureGrid(CPfBeatList* grid);
