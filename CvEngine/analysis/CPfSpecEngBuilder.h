// Spectral energy of the analysis signal: one value per block of 256 mono samples at 44100 Hz,
// the sum of the magnitudes of bins 1 .. 127 of a Hamming-windowed 256-point real FFT whose
// bins are the plain DFT divided by 128. A sine of amplitude A on an exact bin k (1 < k < 127)
// gives A; a constant block of value A gives 0.46 A (the window's leakage into bin 1).
//
// The tables are built once per builder; ComputeBlock neither allocates nor locks. One builder
// per analysis, used by one thread at a time.
#pragma once

#include "WinTypes.h"

class CPfSpecEngBuilder {
public:
    static constexpr WORD kBlockSize = 256;
    static constexpr int kBins = 128;

    // Builds the window, the bit-reversal table and the twiddles and allocates the output
    // buffer. When the output buffer cannot be had, ComputeBlock still works (it keeps the
    // magnitudes in its own work space) and GetMagnitudes returns NULL.
    CPfSpecEngBuilder();
    virtual ~CPfSpecEngBuilder();

    CPfSpecEngBuilder(const CPfSpecEngBuilder&) = delete;
    CPfSpecEngBuilder& operator=(const CPfSpecEngBuilder&) = delete;

    // Spectral energy of one block of exactly kBlockSize samples (0 for a NULL block).
    float ComputeBlock(const float* block);

    // The magnitudes m(0) .. m(127) of the last block, in natural bin order (bin 0 holds DC
    // plus Nyquist and is not part of the value). Owned by the builder; NULL when its buffer
    // could not be allocated.
    const float* GetMagnitudes() const { return m_pOutput; }
    WORD GetBlockSize() const { return m_blockSize; }

private:
    WORD m_blockSize = kBlockSize;
    float* m_pOutput = nullptr;                 // 128 magnitudes, page-allocated
    alignas(32) float m_window[kBlockSize];     // Hamming, period 256
    alignas(32) float m_work[kBlockSize];       // interleaved complex work buffer
    alignas(32) float m_magnitudes[kBins];      // used when m_pOutput could not be had
    alignas(32) float m_twiddleRe[kBins];       // exp(-2 pi i k / 256), k = 0 .. 127
    alignas(32) float m_twiddleIm[kBins];
    // The same twiddles per butterfly stage, contiguous: stage with h butterflies per group
    // uses W128^(j * 64 / h), j = 0 .. h-1, stored at [h - 1, 2h - 1).
    alignas(32) float m_stageTwiddleRe[kBins];
    alignas(32) float m_stageTwiddleIm[kBins];
    WORD m_bitReverse[kBins];                   // 7-bit reversal of 0 .. 127
};
