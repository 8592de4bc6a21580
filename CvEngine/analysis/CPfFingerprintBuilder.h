// Feeds the analysis signal (mono float at 44100 Hz, nominal full scale 1.0) through a sliding
// window of the first 30 seconds of a file, to capture the file's short fingerprint and/or to
// find a stored fingerprint in it.
//
// Capture (CaptureShort): the 128 samples 0, 4 ... 508 of the first window that starts at or
// after one second and whose samples span more than kCaptureSpan. The span is compared in the
// scale of the samples: one step of a 16-bit sample (1 / 32768), so any audio that is not
// digital silence qualifies, whatever its level.
// Search (Search): once the window holds the stored fingerprint's capture time with 2048
// samples either side, the fingerprint is matched within +/- 2048 samples of that time and the
// offset (how much later the audio lies in this file, in microseconds) is written out.
//
// The window is allocated once, in the constructor; AddSamples never allocates. One builder
// per feed, used by one thread (the analysis worker).
#pragma once

#include "CMemBuffer.h"
#include "WinTypes.h"

class CFingerprint;
class CPfPcmThumbnail;

class CPfFingerprintBuilder {
public:
    static constexpr UINT kCapacity = 0x4000;          // window floats (0x10000 bytes)
    static constexpr UINT kCaptureSamples = 512;       // window samples behind one capture
    static constexpr LONGLONG kCaptureStartUs = 1000000;   // captures start at one second
    static constexpr LONGLONG kFeedLimitUs = 30000000;     // only the first 30 s are looked at
    static constexpr int kSearchReach = 2048;          // samples searched either side
    static constexpr UINT kLongValues = 4096;          // envelope values in a long fingerprint
    // The span that ends a capture: one 16-bit step in the scale of the analysis samples.
    static constexpr float kCaptureSpan = 1.0f / 32768.0f;

    // captureTarget (or NULL) receives the short fingerprint; searched (or NULL) is looked for
    // and its offset written to *foundOffset (or NULL). The caller keeps every pointer valid
    // for the builder's life. The window is allocated here; when that fails AddSamples fails.
    CPfFingerprintBuilder(CFingerprint* captureTarget, INT64* foundOffset, CFingerprint* searched);
    virtual ~CPfFingerprintBuilder();

    CPfFingerprintBuilder(const CPfFingerprintBuilder&) = delete;
    CPfFingerprintBuilder& operator=(const CPfFingerprintBuilder&) = delete;

    // Appends n samples (dropping the oldest that no longer fit; of a block longer than the
    // window only its last kCapacity samples are kept), then CaptureShort and Search.
    // S_OK; 1 (and nothing done) once the window starts later than 30 s; E_FAIL without a
    // window; E_POINTER for a NULL block with n > 0.
    HRESULT AddSamples(const float* block, UINT n);

    // Run after every block by AddSamples.
    void CaptureShort();
    void Search();

    // longPrint = the first min(n, 4096) values of the spectral envelope (SetValues). FALSE
    // when longPrint is NULL or the envelope has no values.
    static BOOL SetLongFingerprint(CFingerprint* longPrint, const CPfPcmThumbnail& spectral);

    // State, for the driver and tests.
    BOOL HasCaptured() const { return m_captured; }
    INT64 GetWindowStart() const { return m_start; }
    UINT GetFilled() const { return m_filled; }

private:
    float* Window() const { return static_cast<float*>(m_window.m_pData); }

    CMemBuffer m_window;
    UINT m_capacity = 0;
    UINT m_filled = 0;
    INT64 m_start = 0;          // absolute sample position of window sample 0
    UINT m_sampleRate = 44100;
    CFingerprint* m_pCaptureTarget = nullptr;
    BOOL m_captured = FALSE;
    CFingerprint* m_pSearched = nullptr;
    INT64* m_pFoundOffset = nullptr;
    LONGLONG m_searchLimitUs = 0;
};
