// Envelope of a whole track for the analysis: one float per block of frames (256 frames per
// value in the analysis, 4 bytes per 256 frames), with the window means, maxima and ranges the
// beat analysis reads. The values live in page-allocated memory owned by the envelope.
//
// An envelope whose allocation failed (or that was never allocated) has no values: every read
// gives FALSE or 0 and every write is ignored, so the stages that use it produce empty or zero
// results instead of failing.
//
// Not thread-safe: one owner at a time (the analysis worker).
#pragma once

#include "WinTypes.h"

class CPfBeatList;
class CPlotFile;
class CProfResults;
class CFingerprint;

// Frames in one measure of four beats at bpm and rate, computed in float as the analysis always
// has: d = float(float(bpm * 0.25) / 60), result = trunc(float(rate / d)). 0 when d is 0, and
// also when the quotient is not a finite value that fits in 64 bits (a denormal or non-finite
// tempo) rather than converting an out-of-range float. Callers that need 32 bits take the low
// 32 bits of the result.
INT64 FramesPerMeasure(float bpm, UINT rate);

class CPfPcmThumbnail {
public:
    // No values, rate 1, one frame per value, peak window mean 0, measure window 0.
    CPfPcmThumbnail();
    // Constructs empty, then CopyFrom(other).
    CPfPcmThumbnail(const CPfPcmThumbnail& other);
    CPfPcmThumbnail& operator=(const CPfPcmThumbnail& other);
    // Frees the values.
    virtual ~CPfPcmThumbnail();

    // Stores the frame count, the rate (0 keeps the current rate) and framesPerValue (0 is taken
    // as 1), frees the old values and allocates frames / framesPerValue zeroed values. FALSE,
    // with no values (count 0), when that count is 0 or negative, too large for a 32-bit count
    // of floats, or the pages cannot be had. The frame count, rate and block size are kept
    // either way.
    BOOL Allocate(UINT rate, INT64 frames, WORD framesPerValue);

    // Allocate with the source's rate, frame count and block size; when the value counts then
    // agree, copies the values, the peak window mean and the measure window.
    void CopyFrom(const CPfPcmThumbnail& source);

    // *v = value i; FALSE (*v untouched) outside 0 .. count-1 or when v is NULL.
    BOOL GetValue(int i, float* v) const;
    // Value i, 0 outside 0 .. count-1.
    float GetValueOrZero(int i) const;
    // Stores v at i; ignored outside 0 .. count-1.
    void SetValue(int i, float v);
    // *values = the value array (owned by the envelope, valid until the next Allocate or the
    // destructor), *n = its count. FALSE (outputs untouched) when there are no values.
    BOOL GetData(float** values, UINT* n) const;

    // ::FramesPerMeasure at this envelope's rate.
    INT64 FramesPerMeasure(float bpm) const;
    // Values per measure: the measure window when bpm is 0, else FramesPerMeasure(bpm) / block.
    UINT GetMeasureValues(float bpm) const;
    // Peak window mean = GetMaxWindowMean(bpm); measure window = FramesPerMeasure(bpm) / block.
    void SetTempo(float bpm);
    // Largest mean of k consecutive values, k = FramesPerMeasure(bpm) / block: a running sum
    // that covers the last k values (fewer at the start, still divided by k); 0 when k is 0 or
    // there are no values. Means are never below 0 (the best starts at 0).
    float GetMaxWindowMean(float bpm) const;
    // Mean of the values from block s to block e, where s = list position a / block (0 when
    // position a is missing or negative) and e = list position b / block capped at count - 1
    // (count - 1 when position b is missing); 0 when e < s.
    float GetMeanBetween(int a, const CPfBeatList& list, int b) const;
    // Largest of the values a .. min(b, count-1); value a alone when that range is empty; 0
    // when a is outside 0 .. count-1.
    float GetMaxInRange(int a, int b) const;
    // Largest and smallest value; 0 when there are no values.
    float GetMax() const;
    float GetMin() const;

    // The waveform overview of this envelope: *bytes = a zeroed page-allocated block of one byte
    // per value (free it with CMemBuffer::ReleasePages(*bytes, *count)), *count = the value
    // count. With lo / hi the smallest / largest value, byte = (v - lo) * (256 / (hi - lo))
    // truncated, 255 above 255 (and 0 for a value that is not a number); all 0 when hi = lo.
    // FALSE (outputs untouched) when there are no values, an output is NULL or the block cannot
    // be had.
    BOOL MakePlotBytes(BYTE** bytes, DWORD* count) const;

    // Writes the analysis cache file: 'info' (version 5, this envelope's rate, frames per value
    // and frame count, which file also records, and the file's content id), 'prof', 'fprs',
    // 'fprl' (a NULL fingerprint is stored empty), 'plot' (MakePlotBytes) and, when seekTable is
    // not NULL, 'vbro' with its size bytes. Stops at the first chunk that cannot be written.
    // TRUE when every chunk was written; otherwise FALSE and file is marked stale, so closing
    // it deletes it. FALSE at once (nothing marked) when file is NULL, closed or not valid;
    // FALSE and stale when results is NULL or there is no overview.
    BOOL WritePlotFile(CPlotFile* file, CProfResults* results, CFingerprint* shortPrint, CFingerprint* longPrint,
                       const BYTE* seekTable, DWORD size) const;

    // Layout and tempo state.
    LONG GetCount() const { return m_count; }
    INT64 GetFrameCount() const { return m_frames; }
    UINT GetSampleRate() const { return m_sampleRate; }
    WORD GetFramesPerValue() const { return m_framesPerValue; }
    float GetPeakWindowMean() const { return m_peakWindowMean; }
    UINT GetMeasureWindow() const { return m_measureValues; }

private:
    void Free() noexcept;

    float* m_pValues = nullptr;
    LONG m_count = 0;
    INT64 m_frames = 0;
    UINT m_sampleRate = 1;
    WORD m_framesPerValue = 1;
    float m_peakWindowMean = 0.0f;
    UINT m_measureValues = 0;
};
