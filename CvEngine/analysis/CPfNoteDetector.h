// Follows the bass line of a track. The analysis signal (mono float at 44100 Hz, fed in blocks
// of 256 samples) is low-passed at 120 Hz (three cascaded second-order sections, sixth order)
// into a window; at every upward zero crossing the detector tests whether the waveform repeats
// with the period of one of the 24 semitones from C1 (32.70 Hz, index 0) to B2 (123.47 Hz,
// index 23), and each match becomes a note detection. As a by-product it fills the bass
// envelope: the peak absolute filtered sample of every 256-sample block.
//
// The window holds 0x10000 samples (256 KB). Whenever it holds 0xF000 the crossings in its first
// half are tested, with at least 0x7000 samples after each, and the window moves on by 0x8000;
// Finish tests what is left. Lifecycle: construct, AddSamples for every block, Finish once, read
// the note map, destroy. Analysis worker thread only.
#pragma once

#include "AnalysisCancel.h"
#include "CMemBlob.h"
#include "CPfFilterBank.h"
#include "CPfNoteMap.h"
#include "CVectorArray.h"
#include "WinTypes.h"

class CPfPcmThumbnail;
class IPcmReader;
struct PROFILE_PROGRESS_CONTEXT;

class CPfNoteDetector {
public:
    static constexpr UINT kSampleRate = 44100;
    static constexpr int kWindowSamples = 0x10000;
    static constexpr int kHopSamples = 0x8000;
    static constexpr int kCandidates = 24;
    static constexpr WORD kEnvelopeBlock = 256;
    // Crossings whose peak (the largest sample of the next longest period) is below this are
    // not tested; a candidate matches while every compared sample is within kTolerance x peak.
    static constexpr float kMinimumPeak = 0.01f;
    static constexpr float kTolerance = 0.6f;

    // Sizes bassEnvelope (not owned; may be NULL) for the reader's audio at 44100 Hz, 256 frames
    // per value (left unallocated when the reader is NULL or has no rate), designs the
    // filter, allocates the window and fills the candidate periods. cancel (not owned, may be
    // NULL) stops the crossing tests early. The detector is ready only when the window could be
    // allocated.
    CPfNoteDetector(IPcmReader* reader, const AnalysisCancelFlag* cancel, CPfPcmThumbnail* bassEnvelope);
    virtual ~CPfNoteDetector();

    CPfNoteDetector(const CPfNoteDetector&) = delete;
    CPfNoteDetector& operator=(const CPfNoteDetector&) = delete;

    // Filters n samples (256 from the feed) into the window and tests the first half once the
    // window holds 0xF000 samples. S_OK; E_FAIL when not ready; E_INVALIDARG for a NULL block
    // with n > 0. Samples that would overflow the window are dropped (never with 256-sample
    // blocks).
    HRESULT AddSamples(int n, const float* block);
    // Tests the rest of the window, fills the last envelope values and prunes the note map.
    // S_OK; S_FALSE without work when the context's stop flag is set; E_FAIL when not ready.
    HRESULT Finish(const PROFILE_PROGRESS_CONTEXT* context);

    // Tests the upward zero crossings at window indices 1 .. n-1 against every candidate period,
    // comparing samples up to index available - 1, and adds a detection to map for every
    // period the waveform repeats with (every compared sample within 0.6 times the crossing's
    // peak of its start sample): time = the crossing's absolute sample (start + i) in
    // microseconds, strength = 1 - mean difference / 65536. A candidate that leaves no sample
    // to compare (a crossing closer than one period to the end of the data) adds nothing, nor
    // does one two or three times as long as a period matched at the same crossing.
    void DetectPeriods(int n, int available, const float* window, INT64 start, CPfNoteMap* map) const;
    // For every full run of 256 samples at offset o of the window (o + 256 <= n): envelope value
    // (start + o) / 256 = the largest absolute sample of the run.
    static void UpdateLevelThumbnail(const float* window, int n, INT64 start, CPfPcmThumbnail* envelope);
    // Allocates envelope for the reader's frames at 44100 Hz (frames * 44100 / reader rate) and
    // 256 frames per value; nothing when the reader's rate is 0 or unknown (GetSampleRate
    // fails) or its length cannot be had.
    static void AllocateLevelThumbnail(IPcmReader* reader, CPfPcmThumbnail* envelope);

    BOOL IsReady() const { return m_ready; }
    CPfNoteMap* GetNoteMap() { return &m_notes; }
    // Period in samples of candidate index (0 = C1 .. 23 = B2); 0 outside.
    LONG GetPeriod(int index) const;

private:
    // True when candidate period e matches at crossing i (sum and count of the differences
    // returned through the out-parameters).
    bool MatchPeriod(const float* window, int i, int last, int e, float tolerance, double* sum,
                     int* count) const;

    CPfFilterBank m_filter;
    CPfNoteMap m_notes;
    CMemBlob m_windowBlob;
    float* m_window = nullptr;
    UINT m_sampleRate = kSampleRate;
    int m_filled = 0;
    INT64 m_start = 0; // absolute sample position of m_window[0]
    BOOL m_ready = FALSE;
    CVectorArray<LONG> m_periods;
    CPfPcmThumbnail* m_bassEnvelope = nullptr;
    const AnalysisCancelFlag* m_cancel = nullptr;
};
