// Private to the resampler and its tests: the two inner products of CResampler, in a portable and
// (on x86-64) an SSE2 version. Both sum in the same order (four lanes, folded as (0 + 2) + (1 + 3))
// so that they give bit-identical results; the tests check that.
#pragma once

#include "SampleKernelVariants.h"

namespace CvResamplerPortable {
// The 2x pair of one input step: x[0..128] is the window, centre x[64].
// out[0] = centre x[64] + sum (x[i] + x[128 - i]) even[i]; out[1] = sum (x[i + 1] + x[128 - i]) odd[i].
// With evenZero the even sum is skipped (its taps are all zero).
void HalfBandPair(const float* x, const float* even, const float* odd, float centre, bool evenZero, float* out);
// *a = w . rowA and *b = w . rowB over 24 taps.
void PhaseDot(const float* w, const float* rowA, const float* rowB, float* a, float* b);
} // namespace CvResamplerPortable

#if CV_KERN_HAVE_SSE2
namespace CvResamplerSse2 {
void HalfBandPair(const float* x, const float* even, const float* odd, float centre, bool evenZero, float* out);
void PhaseDot(const float* w, const float* rowA, const float* rowB, float* a, float* b);
} // namespace CvResamplerSse2
namespace CvResamplerFast = CvResamplerSse2;
#else
namespace CvResamplerFast = CvResamplerPortable;
#endif
