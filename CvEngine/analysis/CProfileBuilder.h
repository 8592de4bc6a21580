// The analysis of one music file: the feed turns the file into the spectral and bass envelopes
// and the bass-note map; from those the builder estimates the key, the tempo, the eighth-note
// beat grid, the measure grid, the beat patterns, the first and last beat, the loudness marks
// and the intro and outro regions, all written into a CProfResults.
//
// One builder lives inside the analysis service and is used by its worker thread only. Its one
// piece of state is the cancel flag: Cancel (any thread) sets it for good, and every later step
// that reads it stops and reports failure.
#pragma once

#include <vector>

#include "AnalysisCancel.h"
#include "ProfileTrackDetail.h"
#include "WinTypes.h"

class CFingerprint;
class CPfBeatList;
class CPfChromaBuilder;
class CPfFingerprintBuilder;
class CPfNoteDetector;
class CPfNoteMap;
class CPfPcmThumbnail;
class CPlotFileManager;
class CProfResults;
class IPcmReader;
class IProfileItem;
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

    // --- The track analysis (CProfileBuilderFeed.cpp) ---------------------------------------

    // Outcomes of the last AnalyzeTrack / AnalyzeTrackLite / FeedPcm (GetLastResult), so that
    // the analysis service tells a file it can never analyse from a run to try again.
    static constexpr HRESULT kHrNoReader = static_cast<HRESULT>(0x80040320u);    // missing, no decoder, no length
    static constexpr HRESULT kHrNoAudio = static_cast<HRESULT>(0x80040321u);     // no frames, or more than kMaxSeconds
    static constexpr HRESULT kHrReadFailed = static_cast<HRESULT>(0x80040322u);  // a read of the audio failed
    static constexpr HRESULT kHrCancelled = static_cast<HRESULT>(0x80040323u);
    static constexpr HRESULT kHrCacheNotWritten = static_cast<HRESULT>(0x80040324u);
    // The converter's codes (CAnalysisSignalConverter::kHrRateUnsupported, E_NOTIMPL,
    // E_INVALIDARG) come back unchanged for a format it refuses.

    static constexpr DWORD kSignalRate = 44100; // the analysis signal's rate
    static constexpr int kBlockSamples = 256;
    static constexpr DWORD kReadBytes = 0x6000;
    static constexpr int kProgressEveryBlocks = 2000;
    // A header that claims more audio than this is taken as damaged: the envelopes are sized
    // from the claim before a byte is read.
    static constexpr INT64 kMaxSeconds = 6 * 3600;

    // Analyses the item's file: the feed (FeedPcm) into the spectral and bass envelopes, the
    // bass notes and the short fingerprint, then key, long fingerprint, tempo and beats, and
    // writes the analysis cache file through plotFiles (may be NULL: nothing is written).
    // Progress 0..94 during the feed, 95, 98, 99 and 100 is posted for context->catalogId
    // (context may be NULL). TRUE only when the cache file was written and committed; out and
    // both fingerprints (either may be NULL) are filled whenever the feed completed, with
    // positions at the file's own rate. detail (may be NULL) receives the envelopes and the
    // eighth-note grid (tools and tests). GetLastResult tells why FALSE came back.
    // The file is streamed: only fixed buffers, the envelopes and the analysers' windows are held.
    BOOL AnalyzeTrack(const PROFILE_PROGRESS_CONTEXT* context, IProfileItem* item, CPlotFileManager* plotFiles,
                      CProfResults* out, CFingerprint* shortPrint, CFingerprint* longPrint,
                      PROFILE_TRACK_DETAIL* detail = nullptr);
    // Feeds the item's file to a fingerprint builder in search mode for searchedPrint; *foundAt
    // receives the offset of the match in microseconds when one is found and is left as it was
    // otherwise. TRUE when the whole file was fed without cancellation.
    BOOL AnalyzeTrackLite(const PROFILE_PROGRESS_CONTEXT* context, IProfileItem* item, CFingerprint* searchedPrint,
                          INT64* foundAt);
    // Streams the reader through the analysis signal converter in kReadBytes reads and hands
    // every whole 256-sample block to notes (may be NULL), prints (may be NULL) and the spectral
    // energy (value k of spectral, which is allocated here). Samples after the last whole block
    // are not analysed. TRUE when the whole file was fed and cancel is still 0.
    BOOL FeedPcm(IPcmReader* reader, const AnalysisCancelFlag* cancel, const PROFILE_PROGRESS_CONTEXT* context,
                 CPfPcmThumbnail* spectral, CPfNoteDetector* notes, CPfFingerprintBuilder* prints,
                 CPfChromaBuilder* chroma = nullptr);
    // Posts UIUPDATE_PROFILE_PROGRESS + percent with the context's catalog id to the engine's UI
    // update queue; nothing without a context, an engine or a queue.
    static void ReportProgress(const PROFILE_PROGRESS_CONTEXT* context, BYTE percent);
    // S_OK after a run that succeeded; otherwise one of the codes above.
    HRESULT GetLastResult() const { return m_lastResult; }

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
    // Stages 2 .. 11 of AnalyzeTrack on an open reader.
    BOOL AnalyzeReader(const PROFILE_PROGRESS_CONTEXT* context, IProfileItem* item, IPcmReader* reader,
                       CProfResults* out, CFingerprint* shortPrint, CFingerprint* longPrint,
                       PROFILE_TRACK_DETAIL* detail, std::vector<BYTE>* seekTable);

    AnalysisCancelFlag m_cancel{0};
    HRESULT m_lastResult = S_OK;
};
