// Front end of the tempo and beat analysis: the ratio arithmetic every stage shares, the two
// ways an envelope copy is shaped before onsets are picked from it (a centred running mean, and
// peak holding with a linear decay), and the two onset pickers.
//
// Envelopes are the analysis envelopes (one value per 256 frames at 44100 Hz). Shaping functions
// change the envelope they are given, so callers pass a copy; pickers only read it. Every
// function is a pure function of its arguments except for the cancel flag, which the long loops
// read (NULL never cancels). Analysis worker thread only.
#pragma once

#include "AnalysisCancel.h"
#include "WinTypes.h"

#include <vector>

class CPfBeatList;
class CPfPcmThumbnail;

// Rounded ratio: truncation of v / x + 0.5 in extended precision. 0 when the ratio is not a
// finite value inside the 64-bit range (x of 0 or NaN).
INT64 RoundRatio(INT64 v, float x);
// c = float(v / x); c minus c rounded half away from zero, in -0.5 .. 0.5.
float SignedRatioDeviation(INT64 v, float x);
// |SignedRatioDeviation(v, x)|: how far v is from a whole multiple of x, in multiples of x.
float RatioDeviation(INT64 v, float x);
// 0 when i < 0, else min(i, last).
int ClampIndex(int i, int last);

// Values in SmoothEnvelope's centred window: a value's mean reaches kSmoothingWindow / 2 values
// ahead of it.
constexpr int kSmoothingWindow = 9;

// Centred running mean of min(9, n) values whose window stops sliding near both ends. The result
// replaces the values only when every value was written. Returns FALSE (values unchanged) when
// cancelled, TRUE otherwise (also for an envelope without values).
BOOL SmoothEnvelope(CPfPcmThumbnail* envelope, const AnalysisCancelFlag* cancel);

// Raises every value to a line that falls linearly from the last peak to zero over one sixteenth
// of a measure at 164 BPM. FALSE without change when such a measure spans fewer than 16 values,
// when the envelope has no values or when cancelled on entry.
BOOL HoldEnvelopePeaks(CPfPcmThumbnail* envelope, const AnalysisCancelFlag* cancel);

// Backward scan for rises whose slope from the foot to the peak of the next four values exceeds
// threshold; each adds the foot's frame position (value index * frames per value) to the
// positions of list, last onset first. Returns the number added.
int FindSlopeOnsets(const CPfPcmThumbnail* envelope, float threshold, CPfBeatList* list);
// The same scan, where a rise counts when the peak exceeds ratio times the foot; each adds the
// peak's frame position. Returns the number added.
int FindRatioOnsets(const CPfPcmThumbnail* envelope, float ratio, CPfBeatList* list);

// Lowers the slope threshold from 625/256 by a factor of 1.2 per pass until at least perMeasure
// onsets per measure at 82 BPM are found or the threshold reaches 1/32768; list holds the last
// pass's onsets, both of its lists sorted. Returns their count (0 for an envelope shorter than
// one such measure, and whatever the last finished pass found when cancelled).
int PickOnsetsBySlope(const CPfPcmThumbnail* envelope, const AnalysisCancelFlag* cancel,
                      WORD perMeasure, CPfBeatList* list);
// The same aiming at perMeasure onsets for at least minMeasures measures: audio shorter than
// one measure at 82 BPM still gets its onsets (PickOnsetsBySlope gives it none).
int PickOnsetsBySlopeAtLeast(const CPfPcmThumbnail* envelope, const AnalysisCancelFlag* cancel,
                             WORD perMeasure, INT64 minMeasures, CPfBeatList* list);

// How well the onsets of list sit on a grid of period frames, at whatever phase suits them
// best: the length of the mean of the unit vectors at their phases, 2 pi (p mod period) /
// period. 1 when every onset lies on the grid; near 0 for onsets unrelated to it, and for a
// period that drifts off the onsets by a period or more over the list. 0 without onsets or for a
// period that is not a positive number.
double GridAgreement(const CPfBeatList& list, double period);

// GridAgreement with each onset weighted (weights[k] for position k, negative weights count as
// 0): the onset flux folded on a grid of period frames, as the length of its weighted mean unit
// vector. 0 without positive weight, for a weight list of another length or a period that is
// not a positive number.
double WeightedGridAgreement(const CPfBeatList& list, const std::vector<float>& weights, double period);

// From one candidate period of the folding search to the next, the last onset moves this share
// of a period against the first: fine enough that the peak is not stepped over.
constexpr double kFoldingResolution = 0.2;

// The period within period x (1 +- range) on which the weighted onsets of list fold best
// (WeightedGridAgreement): a scan in steps of kFoldingResolution, then one eight times finer
// around the best and the vertex of a parabola through the best three. *agreement (may be NULL) receives its
// agreement. period itself (agreement as there) without two onsets or for a period or range
// that is not a positive number.
double BestFoldingPeriod(const CPfBeatList& list, const std::vector<float>& weights, double period,
                         double range, double* agreement);

// Frames per eighth note at bpm and rate (0 for a tempo or rate that is not positive).
double EighthFrames(float bpm, UINT rate);

// The tempo from lo to hi BPM, in steps of step, on whose eighth notes the onsets of list sit
// best (GridAgreement), the lowest on ties; 0 without onsets or for a step that is not positive.
float AgreementTempo(const CPfBeatList& list, float lo, float hi, float step);

// The same with the ratio picker, from 30 down while the ratio stays above 1, aiming at four
// onsets per measure at 82 BPM.
int PickOnsetsByRatio(const CPfPcmThumbnail* envelope, const AnalysisCancelFlag* cancel,
                      CPfBeatList* list);
