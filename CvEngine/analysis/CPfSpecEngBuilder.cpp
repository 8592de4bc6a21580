#include "CPfSpecEngBuilder.h"

#include <sys/mman.h>

#include <cmath>

namespace {

constexpr int kHalf = CPfSpecEngBuilder::kBins;  // complex points of the packed FFT
constexpr int kStages = 7;                        // log2(128)
constexpr size_t kOutputBytes = 1024;  // the 128 magnitudes, in a block of its own

// The complex FFT runs on split real/imaginary arrays so that every butterfly loop is a plain
// loop over contiguous floats the compiler can vectorise.
struct SplitComplex {
    alignas(32) float re[kHalf];
    alignas(32) float im[kHalf];
};

// Butterfly j of every group of one stage with kHalfSpan butterflies per group (twiddle w).
template <int kHalfSpan>
void ButterflyAcrossGroups(SplitComplex& z, int j, float wr, float wi)
{
    constexpr int kGroups = kHalf / (2 * kHalfSpan);
    for (int g = 0; g < kGroups; ++g) {
        const int a = g * 2 * kHalfSpan + j;
        const int b = a + kHalfSpan;
        const float tr = wr * z.re[b] - wi * z.im[b];
        const float ti = wr * z.im[b] + wi * z.re[b];
        const float xr = z.re[a];
        const float xi = z.im[a];
        z.re[a] = (xr + tr) * 0.5f;
        z.im[a] = (xi + ti) * 0.5f;
        z.re[b] = (xr - tr) * 0.5f;
        z.im[b] = (xi - ti) * 0.5f;
    }
}

}  // namespace

CPfSpecEngBuilder::CPfSpecEngBuilder()
{
    constexpr double kTwoPi = 6.283185307179586476925286766559;
    for (int i = 0; i < kBlockSize; ++i)
        m_window[i] = static_cast<float>(0.54 - 0.46 * std::cos(kTwoPi * i / kBlockSize));
    for (int k = 0; k < kBins; ++k) {
        const double angle = -kTwoPi * k / kBlockSize;
        m_twiddleRe[k] = static_cast<float>(std::cos(angle));
        m_twiddleIm[k] = static_cast<float>(std::sin(angle));
        int r = 0;
        for (int bit = 0; bit < kStages; ++bit)
            if (k & (1 << bit))
                r |= 1 << (kStages - 1 - bit);
        m_bitReverse[k] = static_cast<WORD>(r);
    }
    m_stageTwiddleRe[kBins - 1] = 0.0f;
    m_stageTwiddleIm[kBins - 1] = 0.0f;
    for (int half = 1; half < kHalf; half *= 2) {
        const int stride = kHalf / half;  // W128^(64/half) = W256^(128/half)
        for (int j = 0; j < half; ++j) {
            m_stageTwiddleRe[half - 1 + j] = m_twiddleRe[j * stride];
            m_stageTwiddleIm[half - 1 + j] = m_twiddleIm[j * stride];
        }
    }
    for (float& m : m_magnitudes)
        m = 0.0f;
    for (float& w : m_work)
        w = 0.0f;
    void* p = mmap(nullptr, kOutputBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED)
        m_pOutput = static_cast<float*>(p);
}

CPfSpecEngBuilder::~CPfSpecEngBuilder()
{
    if (m_pOutput)
        munmap(m_pOutput, kOutputBytes);
}

float CPfSpecEngBuilder::ComputeBlock(const float* block)
{
    if (block == nullptr)
        return 0.0f;

    // 1. Window, kept interleaved as the packed complex sequence z[n] = x[2n] + i x[2n+1].
    for (int i = 0; i < kBlockSize; ++i)
        m_work[i] = block[i] * m_window[i];

    // 2. 128-point complex FFT, decimation in time: bit-reversed load, then seven stages of
    // butterflies that halve their outputs, so the result is the DFT divided by 128.
    SplitComplex z;
    for (int n = 0; n < kHalf; ++n) {
        const int r = m_bitReverse[n];
        z.re[r] = m_work[2 * n];
        z.im[r] = m_work[2 * n + 1];
    }
    // The first two stages run across groups (one and two butterflies per group), so that
    // they too are loops the compiler vectorises; their arithmetic is the general butterfly's.
    ButterflyAcrossGroups<1>(z, 0, m_stageTwiddleRe[0], m_stageTwiddleIm[0]);
    ButterflyAcrossGroups<2>(z, 0, m_stageTwiddleRe[1], m_stageTwiddleIm[1]);
    ButterflyAcrossGroups<2>(z, 1, m_stageTwiddleRe[2], m_stageTwiddleIm[2]);
    for (int half = 4; half < kHalf; half *= 2) {
        const float* wr = m_stageTwiddleRe + (half - 1);
        const float* wi = m_stageTwiddleIm + (half - 1);
        for (int group = 0; group < kHalf; group += 2 * half) {
            float* __restrict ar = z.re + group;
            float* __restrict ai = z.im + group;
            float* __restrict br = ar + half;
            float* __restrict bi = ai + half;
            for (int j = 0; j < half; ++j) {
                const float tr = wr[j] * br[j] - wi[j] * bi[j];
                const float ti = wr[j] * bi[j] + wi[j] * br[j];
                const float xr = ar[j];
                const float xi = ai[j];
                ar[j] = (xr + tr) * 0.5f;
                ai[j] = (xi + ti) * 0.5f;
                br[j] = (xr - tr) * 0.5f;
                bi[j] = (xi - ti) * 0.5f;
            }
        }
    }

    // 3. Real-spectrum split: X(k) = E(k) + W256^k O(k) with E and O the spectra of the even
    // and odd samples, E(k) = (Z(k) + conj Z(128-k)) / 2, O(k) = (Z(k) - conj Z(128-k)) / 2i.
    float* out = m_pOutput ? m_pOutput : m_magnitudes;
    {
        const float e0 = z.re[0];
        const float o0 = z.im[0];
        const float dc = e0 + o0;
        const float nyquist = e0 - o0;
        out[0] = std::sqrt(dc * dc + nyquist * nyquist);
    }
    for (int k = 1; k < kHalf; ++k) {
        const int c = kHalf - k;
        const float er = 0.5f * (z.re[k] + z.re[c]);
        const float ei = 0.5f * (z.im[k] - z.im[c]);
        const float orr = 0.5f * (z.im[k] + z.im[c]);
        const float oi = -0.5f * (z.re[k] - z.re[c]);
        const float xr = er + (m_twiddleRe[k] * orr - m_twiddleIm[k] * oi);
        const float xi = ei + (m_twiddleRe[k] * oi + m_twiddleIm[k] * orr);
        out[k] = std::sqrt(xr * xr + xi * xi);
    }

    // 4. The energy is the magnitude sum of bins 1 .. 127, added in bin order.
    float sum = 0.0f;
    for (int k = 1; k < kHalf; ++k)
        sum += out[k];
    return sum;
}
