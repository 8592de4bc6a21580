/*
 * Computes the inner products of the resampler, once in portable C++ and once with SSE2. Both
 * versions keep four partial sums and add them up through Fold, so a change to the order of
 * operations in one must be made in the other, or their rounding drifts apart.
 */
#include "ResamplerKernels.h"

#if CV_KERN_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace {
// Float addition is not associative, so the pairing (0+2)+(1+3) is part of the result.
inline float Fold(const float* lanes)
{
    return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
}
} // namespace

namespace CvResamplerPortable {

// Reads x[0] to x[128] and 64 coefficients from each table; even is not read when evenZero is set.
void HalfBandPair(const float* x, const float* even, const float* odd, float centre, bool evenZero, float* out)
{
    float e[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float o[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int q = 0; q < 64; q += 4) {
        for (int l = 0; l < 4; ++l) {
            const int i = q + l;
            const float mirror = x[128 - i];
            if (!evenZero)
                e[l] = e[l] + (x[i] + mirror) * even[i];
            // The odd sum pairs x[1] with x[128] up to x[64] with x[65], so it is centred half a
            // sample after x[64].
            o[l] = o[l] + (x[i + 1] + mirror) * odd[i];
        }
    }
    // x[64] is its own mirror, so it is added once, outside the loop.
    out[0] = centre * x[64] + Fold(e);
    out[1] = Fold(o);
}

void PhaseDot(const float* w, const float* rowA, const float* rowB, float* a, float* b)
{
    float sa[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float sb[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Covers 24 samples; w and both rows must hold that many.
    for (int q = 0; q < 24; q += 4) {
        for (int l = 0; l < 4; ++l) {
            sa[l] = sa[l] + w[q + l] * rowA[q + l];
            sb[l] = sb[l] + w[q + l] * rowB[q + l];
        }
    }
    *a = Fold(sa);
    *b = Fold(sb);
}

} // namespace CvResamplerPortable

#if CV_KERN_HAVE_SSE2
namespace {
inline float FoldSse(__m128 v)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return Fold(lanes);
}
} // namespace

namespace CvResamplerSse2 {

void HalfBandPair(const float* x, const float* even, const float* odd, float centre, bool evenZero, float* out)
{
    __m128 e = _mm_setzero_ps();
    __m128 o = _mm_setzero_ps();
    for (int q = 0; q < 64; q += 4) {
        // x[128 - q - l] for lanes l = 0..3.
        __m128 mirror = _mm_loadu_ps(x + 125 - q);
        // For q = 0 the load gives x[125] to x[128]; reversed, x[128] lines up with x[0].
        mirror = _mm_shuffle_ps(mirror, mirror, _MM_SHUFFLE(0, 1, 2, 3));
        if (!evenZero)
            e = _mm_add_ps(e, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(x + q), mirror), _mm_loadu_ps(even + q)));
        o = _mm_add_ps(o, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(x + q + 1), mirror), _mm_loadu_ps(odd + q)));
    }
    out[0] = centre * x[64] + FoldSse(e);
    out[1] = FoldSse(o);
}

void PhaseDot(const float* w, const float* rowA, const float* rowB, float* a, float* b)
{
    __m128 sa = _mm_setzero_ps();
    __m128 sb = _mm_setzero_ps();
    for (int q = 0; q < 24; q += 4) {
        // Unaligned loads, so w and the rows need no 16-byte alignment.
        const __m128 v = _mm_loadu_ps(w + q);
        sa = _mm_add_ps(sa, _mm_mul_ps(v, _mm_loadu_ps(rowA + q)));
        sb = _mm_add_ps(sb, _mm_mul_ps(v, _mm_loadu_ps(rowB + q)));
    }
    *a = FoldSse(sa);
    *b = FoldSse(sb);
}

} // namespace CvResamplerSse2
#endif
