// The eighth-note beat grid of a track: onsets are picked from the shaped spectral envelope,
// scored by the energy step across them, and chained into groups of candidates that lie whole
// eighth-note periods apart; the best groups that do not overlap become the grid, whose gaps
// are filled and whose ends are extended to the whole track.
//
// Clustering (FitBeatGrid, step "chains"): pairs of candidates are visited strongest first. Each
// pair either starts a new group, extends a group at one of its ends, merges two groups, or
// retires a group whose chain lies inside or under another. A chain is a list of candidates
// joined by earlier/later links in ascending index order; cutting one side of a candidate
// retires (deactivates) every candidate reachable that way. Clustering stops when 80 % of the
// active candidates belong to a group, so the work grows linearly with the track.
//
// Positions are frames at 44100 Hz; periods are frames per eighth note. Analysis worker thread
// only; the cancel flag may be NULL.
#pragma once

#include <vector>

#include "AnalysisCancel.h"
#include "WinTypes.h"

class CPfBeatList;
class CPfPcmThumbnail;

// One onset taking part in the clustering.
struct BEAT_CANDIDATE {
    INT64 position = 0;                    // frames
    float strength = 0.0f;                 // OnsetStrength, normalised to 0 .. 1
    std::vector<BEAT_CANDIDATE*> earlier;  // links to earlier candidates of its chain
    std::vector<BEAT_CANDIDATE*> later;    // links to later candidates of its chain
    LONG groupId = -1;                    // -1: in no group
    BOOL active = TRUE;                    // FALSE once cut out of a chain
    LONG index = 0;                       // its place in the candidate vector
};

struct BEAT_GROUP {
    std::vector<int> members; // candidate indices, ascending
    LONG id = 0;
    INT64 span = 0;           // frames from the first to the last member
    float meanStrength = 0.0f;
    float score = 0.0f;
};

struct CANDIDATE_PAIR {
    LONG i = 0;
    LONG j = 0;
    float score = 0.0f;
};

// Energy step at position: the sum of the eight envelope values from the position's block on
// minus the sum of the eight before it (indices clamped to the envelope).
float OnsetStrength(const CPfPcmThumbnail* envelope, INT64 position);

// Score of candidates i and j as beats of period: the product of their strengths, times how
// close their distance is to a whole number n of periods (0 beyond 20 % of a period off, 1
// within 2 %), times a weight that falls from 1 at 8 periods to 0 at 32. 0 when n is 0.
float ScoreCandidatePair(const std::vector<BEAT_CANDIDATE>& candidates, float period, int i,
                         int j);

// Drops every candidate that has a stronger remaining candidate closer than 0.45 periods (a
// dropped candidate no longer counts for the ones after it); the survivors stay in position
// order and are renumbered.
void SuppressWeakCandidates(std::vector<BEAT_CANDIDATE>& candidates, float period);

// Active candidates that belong to a group / active candidates; 0 when none is active.
float GroupCoverage(const std::vector<BEAT_CANDIDATE>& candidates);

// The members of group id become the active candidates carrying that id, in index order. Does
// nothing when groups holds no group with that id.
void RebuildGroupMembers(LONG groupId, std::vector<BEAT_GROUP>& groups,
                         const std::vector<BEAT_CANDIDATE>& candidates);

// Fits the grid to the onsets of period: out receives the positions of every member of the
// groups kept (best group first); *outPeriod the period measured over the best group, or the
// mean in-tolerance onset gap when no group is kept. FALSE, with out's positions empty, when
// cancelled.
BOOL FitBeatGrid(const AnalysisCancelFlag* cancel, const CPfPcmThumbnail* strengthEnvelope,
                 float period, const CPfBeatList* onsets, CPfBeatList* out, float* outPeriod);

// How far from the fitted eighth-note period the whole track's onsets are searched for a better
// one, and what share of that one's agreement the fitted period must reach to stand.
constexpr double kPeriodCheckRange = 0.025;
constexpr double kPeriodCheckShare = 0.98;
// Onsets without a steady pulse (ambient music) fold on no period clearly: below this agreement
// the best folding period is no better evidence than the fit, which stands.
constexpr double kPeriodCheckClearAgreement = 0.3;
// Onsets spanning less than this are not checked: short audio keeps the rules of loops and
// excerpts, and over a few bars the folding peak is too broad to overrule the fit.
constexpr INT64 kPeriodCheckSeconds = 30;

// The fitted eighth-note period checked against the whole track's onsets: the chains measure
// it over the groups they keep, and a tempo that wanders between breakdowns, or chains that
// lock onto a wrong period, leave the whole track's onsets drifting against it. Weighting each
// onset by its OnsetStrength on strengthEnvelope, the period within kPeriodCheckRange of period
// on which the onsets fold best (BestFoldingPeriod) replaces period when its agreement is at
// least kPeriodCheckClearAgreement and period's is below kPeriodCheckShare of it; period
// otherwise.
float CheckPeriodOnOnsets(const CPfBeatList& onsets, const CPfPcmThumbnail* strengthEnvelope, float period);

// Where RefineBeatGrid puts a fitted onset. A slope onset (FindSlopeOnsets) is the start of
// its foot block, the last block before the rise, so the sound begins somewhere in the block
// after it: a grid of feet is early by one to two blocks (6 to 12 ms) on every beat, which a
// beat-matched mix hears. AtSound moves every fitted position one block later, to the start
// of the block in which the sound begins (up to one block early, or late when the sound starts
// so late in a block that the rise shows only in the next one). AtFoot keeps the feet. The
// onsets, the fit and the period (hence the tempo) are the same either way.
enum class GridPlacement { AtFoot, AtSound };

// Picks onsets from onsetEnvelope (eight per 82-BPM measure), refines the eighth-note period
// that *bpm implies from the onset gaps, fits the grid (FitBeatGrid, strengths from
// strengthEnvelope), checks the fitted period against all the onsets (CheckPeriodOnOnsets),
// sets *bpm from that period and leaves in grid the fitted positions
// (placed as placement says) with the gaps filled, extended to both ends of the audio, step 8,
// without duplicates. FALSE when cancelled (grid's positions then empty, *bpm unchanged).
BOOL RefineBeatGrid(const CPfPcmThumbnail* onsetEnvelope, const AnalysisCancelFlag* cancel,
                    const CPfPcmThumbnail* strengthEnvelope, float* bpm, CPfBeatList* grid,
                    GridPlacement placement);
