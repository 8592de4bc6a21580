// Private to the kernels and their tests: the kernels that have a vector version besides the
// portable one. The public functions in SampleKernels.h call the vector version where the
// processor has it (SSE2 is part of every x86-64 processor) and the portable one elsewhere; both
// give bit-identical results, which the tests check on the same inputs.
#pragma once

#include "WinTypes.h"

#if defined(__SSE2__)
#define CV_KERN_HAVE_SSE2 1
#else
#define CV_KERN_HAVE_SSE2 0
#endif

namespace CvKernPortable {
int FloatToInt16(SHORT* dst, const float* src, int n);
int FloatToInt24(BYTE* dst, const float* src, int n);
int FloatToInt32(INT* dst, const float* src, int n);
void StereoPeak(const float* src, int frames, float* peakL, float* peakR);
} // namespace CvKernPortable

#if CV_KERN_HAVE_SSE2
namespace CvKernSse2 {
int FloatToInt16(SHORT* dst, const float* src, int n);
int FloatToInt24(BYTE* dst, const float* src, int n);
int FloatToInt32(INT* dst, const float* src, int n);
void StereoPeak(const float* src, int frames, float* peakL, float* peakR);
} // namespace CvKernSse2
#endif
