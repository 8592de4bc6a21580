// The recording's wave writer: a CWaveWriter whose Close runs a finishing pass over the take,
// an optional noise gate (CNoiseGate) and an optional fixed gain ("Apply Noise Filter" and
// "Maximize Volume" of the record dialog).
//
// The pass never rewrites the only copy in place: it reads the closed take's samples, writes
// the finished samples to a new file beside it (CAtomicFileWriter) and renames that over the
// take only when all of it was written. A pass that fails (a full disk, a read error, no
// memory) leaves the take exactly as recorded and makes Close return the failure.
//
// Pass, in blocks of at most kBlockBytes file bytes, with kBufferBytes conversion buffers:
// samples are converted to float (full scale 1.0), gated when the noise filter is on (the gate
// gives its samples kDelaySamples late, and the held ones at the end), multiplied by the gain
// 10^(-levelA / 20) when maximize is on, and converted back (with clipping, which a gain from
// MaximizeLevelForPeak never needs). When the gate gives nothing for a block (a take of at most
// kDelaySamples samples) or a read comes back short, the pass ends there and the rest of the
// take is copied as recorded.
//
// Levels: the recording input measures the take's largest sample magnitude as it is written
// and passes MaximizeLevelForPeak of it as levelA, and kNoiseGateThresholdDb as levelB.
#pragma once

#include "CWaveWriter.h"

class CWaveProcessWriter : public CWaveWriter {
public:
    // File bytes read per block and the size of each conversion buffer.
    static constexpr DWORD kBlockBytes = 0x100000;
    static constexpr DWORD kBufferBytes = 0x200000;
    // Where "Maximize Volume" puts the take's peak: 1 dB below full scale, so that the peak
    // stays clear of full scale after rounding, and a later lossy encoding or resampling
    // (whose overshoot is usually well under 1 dB) does not clip either.
    static constexpr float kMaximizeTargetDb = -1.0f;
    // The noise filter's threshold: 54 dB below full scale. The hiss of a line or microphone
    // input at a usable gain (about -70 dBFS RMS, its peaks some 10 dB higher) stays below it
    // and is faded out in pauses; the quietest musical passages worth keeping (-40 dBFS and up)
    // lie well above it and open the gate.
    static constexpr float kNoiseGateThresholdDb = -54.0f;

    CWaveProcessWriter();
    ~CWaveProcessWriter() override;

    // Stores the four values for the pass that Close runs (levels in dB).
    void SetFinishOptions(BOOL maximize, BOOL noiseFilter, float levelA, float levelB);

    // levelA that brings a take whose largest sample magnitude is peak (float scale, full scale
    // 1.0) to kMaximizeTargetDb. A take without any signal (peak 0 or not a number) gets 0 dB:
    // there is nothing to raise.
    static float MaximizeLevelForPeak(float peak);

    // Samples the last pass clipped when converting back (0 unless levelA asked for more gain
    // than the take had room for).
    LONGLONG GetClipCount() const { return m_clipCount; }

protected:
    void PostProcess() override;

private:
    [[nodiscard]] HRESULT Finish();

    BOOL m_maximize = FALSE;
    BOOL m_noiseFilter = FALSE;
    float m_levelA = 0.0f;
    float m_levelB = 0.0f;
    LONGLONG m_clipCount = 0;
};
