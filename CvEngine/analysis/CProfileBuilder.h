// The analysis of one music file: the feed turns the file into the spectral and bass envelopes
// and the bass-note map; from those the builder estimates the key, the tempo, the eighth-note
// beat grid, the measure grid, the beat patterns, the first and last beat, the loudness marks
// and the intro and outro regions, all written into a CProfResults.
//
// One builder lives inside the analysis service and is used by its worker thread only. Its one
// piece of state is the cancel flag: Cancel (any thread) sets it for good, and every later step
// that reads it stops and reports failure.
#pragma once

#include "AnalysisCancel.h"
#include "WinTypes.h"

class CPfBeatList;
class CPfChromaBuilder;
class CPfNoteMap;
class CPfPcmThumbnail;
class CProfResults;
struct PROFILE_PROGRESS_CONTEXT;

// Receives the progress percentages of the beat analysis (98 after the tempo estimate, 99 after
// the measure grid). context is the value given with the callback.
using PFN_PROFILE_PROGRESS = void (*)(void* context, BYTE percent);

class CProfileBuilder {
public:
    // Cancel flag 0.
    CProfileBuilder();
    virtual ~CProfileBuilder();

    CProfileBuilder(const CProfileBuilder&) = delete;
    CProfileBuilder& operator=(const CProfileBuilder&) = delete;

    // Sets the cancel flag; it is never cleared again. Any thread.
    void Cancel();
    BOOL IsCancelled() const { return AnalysisIsCancelled(&m_cancel) ? TRUE : FALSE; }
    const AnalysisCancelFlag* GetCancelFlag() const { return &m_cancel; }

    // --- Tempo and beats -------------------------------------------------------------------

    // The tempo and beat stages on the two envelopes of a finished feed (both at 44100 Hz, 256
    // frames per value; neither is changed): tempo, measure grid, beat patterns, first and last
    // beat, level, loudness marks, intro and outro go into results, at 44100 Hz. overview (may
    // be NULL) receives the peak-held spectral envelope the cache file stores as the waveform
    // overview. beatGrid (may be NULL) receives the eighth-note grid (step 8) with its first
    // measure start. progress (may be NULL) is called with 98 and 99. FALSE when cancelled; the
    // stages already run keep their output in results.
    BOOL AnalyzeBeats(const CPfPcmThumbnail& spectral, const CPfPcmThumbnail& bass,
                      CProfResults* results, CPfPcmThumbnail* overview, CPfBeatList* beatGrid,
                      PFN_PROFILE_PROGRESS progress, void* progressContext);

    // Stages 1 to 4 of AnalyzeBeats: the tempo (*bpm) and the eighth-note grid (grid, 44100 Hz,
    // step 8, the spectral envelope's frame count) of the two envelopes. overview and progress
    // as for AnalyzeBeats (98 only). FALSE when cancelled.
    BOOL FindBeatGrid(const CPfPcmThumbnail& spectral, const CPfPcmThumbnail& bass, float* bpm,
                      CPfBeatList* grid, CPfPcmThumbnail* overview, PFN_PROFILE_PROGRESS progress,
                      void* progressContext);

    // Median of the tempi ScoreTempoWindow finds in 18 windows (quarter and eighth subdivisions
    // at 10 % .. 90 % of the list's length); 0 when none finds two onsets or when cancelled.
    float EstimateTempo(const CPfBeatList& onsets, const AnalysisCancelFlag* cancel) const;
    // Scans 82 .. 164 BPM in steps of 0.1 and returns the tempo whose beat phase histogram of the
    // onsets in the 20 s after start (at most 512) holds the highest bin, the lowest tempo on
    // ties; 0 with fewer than two onsets there.
    float ScoreTempoWindow(const AnalysisCancelFlag* cancel, const CPfBeatList& onsets, INT64 start,
                           WORD subdivisions) const;
    // A tempo of 100 BPM or less is doubled when more than 53 % of the bass onset gaps are one
    // eighth note of it; other tempi come back unchanged.
    float CheckDoubleTempo(const CPfBeatList& bassOnsets, float bpm) const;
    // For audio shorter than 30 s: the whole length taken as one measure of four beats, folded
    // into 82 .. 164.01 BPM (0 for less than a second of audio). Longer audio, and a rate of 0,
    // leave *bpm as it was.
    static void TempoFromPeriod(INT64 frames, UINT rate, float* bpm);
    // The exact tempo of a loop: when frames hold a whole number N of beats at bpm (within a
    // tenth of a beat), 60 N / seconds; otherwise 0 (also for no rate, no tempo or no audio).
    static float LoopTempo(INT64 frames, UINT rate, float bpm);

    // --- Key ---------------------------------------------------------------------------------

    // Key and mode of the track's pitch-class histogram (see KeyProfiles.h): the pitch-class
    // energy of a finished chroma (may be NULL), or, when that holds no energy, the bass notes
    // in notes (may be NULL). Nothing when the context's stop flag is set; key 0 and mode 0
    // without either.
    void EstimateKey(const PROFILE_PROGRESS_CONTEXT* context, CPfNoteMap* notes,
                     const CPfChromaBuilder* chroma, CProfResults* results) const;

private:
    AnalysisCancelFlag m_cancel{0};
};
