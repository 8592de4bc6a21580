// The regions of a track a mix needs: the first audible beat, the end of the last loud measure,
// twelve loudness marks that divide the track's loud energy into equal shares, and the intro and
// outro regions (eight-measure phrases from the measure grid, or from onsets a phrase apart when
// the grid gives none).
//
// Envelopes are spectral-energy envelopes with their tempo set (CPfPcmThumbnail::SetTempo), so
// that the peak window mean and the measure window are known. Positions are frames. Analysis
// worker thread only.
#pragma once

#include "AnalysisCancel.h"
#include "WinTypes.h"

class CPfBeatList;
class CPfPcmThumbnail;
class CProfResults;

// Frame of the first value above 0.1 peak window means; 0 when none is.
INT64 FindFirstBeat(const CPfPcmThumbnail* envelope);

// FindFirstBeat on a smoothed envelope (SmoothEnvelope) answers up to half the smoothing window
// (four blocks, 23 ms) early: the centred mean rises above the threshold as soon as the first
// loud value enters the window. The frame of the first block, from smoothedFirst's block to
// kSmoothingWindow / 2 blocks later, whose value in plain (the envelope before smoothing, same
// layout) is above 0.1 peak window means of smoothed; smoothedFirst when none is. The
// smoothing still decides whether there is a beat at all (an isolated click in the silence
// stays below the threshold); plain only says in which of those blocks the sound begins.
INT64 AlignFirstBeat(const CPfPcmThumbnail* plain, const CPfPcmThumbnail* smoothed, INT64 smoothedFirst);

// A plain value below this share of the peak window mean at the first beat means the sound
// there fades in (a pad under the first bars starts near 0.1; first hits measure 0.86 to 4).
constexpr float kFadeInLevel = 0.3f;

// The first beat when the track fades in: when the largest plain value (the unsmoothed
// envelope) in the blocks from first's block to kSmoothingWindow / 2 blocks later is below
// kFadeInLevel x peakWindowMean, the threshold of FindFirstBeat was crossed inside the fade,
// and the first beat becomes the first beat of grid (an even number of eighths from its first
// measure start) at or after first (less half the smoothing window, for a beat placed at the
// block where its sound begins). first as it is when the sound there is a loud hit, or when
// the grid has no measure start or no beat that late. grid is an eighth-note grid (step 8).
INT64 PlaceFadedFirstBeat(const CPfPcmThumbnail* plain, float peakWindowMean, const CPfBeatList& grid,
                          INT64 first);

// A first beat further than this share of a beat from every beat of the grid is a sound before
// the music's first beat (a pickup note after silence), not a beat.
constexpr double kFirstBeatGridTolerance = 0.1;

// first when a beat of grid (an eighth-note grid, step 8, with its first measure start) lies
// within kFirstBeatGridTolerance beats of it; otherwise the first grid beat after it (a sound
// before the first beat moves to the first beat). first as it is when the grid has no measure
// start, fewer than two positions or no beat that late.
INT64 PlaceFirstBeatOnGrid(const CPfBeatList& grid, INT64 first);

// Going back from the end, the first measure-long window whose mean exceeds half the peak
// window mean; inside it, the frame where the values first drop below 0.2 peak window means
// (or the quietest value of the window). 0 when the measure window is 0; frame count - 1 when
// it spans the whole envelope, when the loud window starts the track or when no window is loud.
INT64 FindLastBeat(const CPfPcmThumbnail* envelope);

// out[0] = the block of firstBeat; out[1..11] = the blocks where the energy above 0.2 peak window
// means, counted from firstBeat at a rate of at most 600 units a second, passes 600, 1200 ...
// 6600 units. Marks the envelope does not reach are its count * block frames. FALSE (out
// untouched) when the envelope's block or blocks per second are 0.
BOOL FindLoudnessMarks(INT64 out[12], const CPfPcmThumbnail* envelope, INT64 firstBeat);

// Eight-measure phrase starting at the measure start nearest measureStart: from the start of the
// track, the first phrase (on that measure start's phrase grid) whose mean is at least 0.15 peak
// window means; from the end, the last such phrase. *startIndex and *endIndex are grid indices
// (possibly outside the grid). FALSE when the grid is empty or its step is 0.
BOOL FindPhraseRegion(const CPfBeatList& grid, const CPfPcmThumbnail* envelope, INT64 measureStart,
                      BOOL fromEnd, int* startIndex, int* endIndex);

// Intro and outro from eight-measure phrases around the first and last measure starts of grid;
// when those do not give two intro positions before two outro positions, from onsets a phrase
// apart (FindIntroOutroFromOnsets). Uses the record's tempo. FALSE when cancelled.
BOOL FindIntroOutro(const CPfBeatList& grid, const CPfPcmThumbnail* envelope,
                    const AnalysisCancelFlag* cancel, CProfResults* record);

// The beat nearest to position (the earlier on equal distances) on the beat grid a mix lays out
// from the measure starts of measures: between two successive measure starts a and b, the
// whole number of measures of measureFrames nearest to b - a (at least one), each cut into
// four equal beats; before the first and after the last measure start, beats of measureFrames
// / 4. position as it is without measure starts or with measureFrames below 4.
INT64 NearestMeasureGridBeat(const CPfBeatList& measures, INT64 measureFrames, INT64 position);

// Moves every intro and outro position of the record to the nearest beat of the measure grid
// (NearestMeasureGridBeat at the record's tempo). A beat mix meets two tracks at these
// positions on the beat maps built from the measure starts, and the positions come from the
// beat tracker's eighths, from onsets or from where the last sound dies away: a few
// milliseconds off those beats, they would put the two tracks' beats that far apart.
void PlaceRegionsOnMeasureGrid(const CPfBeatList& measures, CProfResults* record);

// Intro = the first onset after the first beat with another onset eight measures later (within
// 0.5 %), outro = the last such pair before the last beat; when either is missing or they
// overlap, the first and last beat, widened to regions of up to eight measures when the track
// is longer than two measures. FALSE when cancelled.
BOOL FindIntroOutroFromOnsets(const CPfPcmThumbnail* envelope, const AnalysisCancelFlag* cancel,
                              CProfResults* record);
