// Sample kernels: tight loops over blocks of interleaved samples, shared by the playback engine,
// the outputs, the recorder and the analysis. All of them are plain functions that allocate
// nothing, lock nothing and may run on the audio thread.
//
// Conventions:
// - n counts samples (one value of one channel) unless a name says frames (stereo pairs).
// - Strided versions take a destination step and a source step in samples; they are how a
//   channel is picked out of, or written into, an interleaved block.
// - Integer kernels work in the 16-bit range: full scale is 32767.0 in float, whatever the
//   integer width. 24-bit and 32-bit integers map to that range by /256 and /65536.
// - Conversions to integer clip a sample whose magnitude exceeds 32767.0 (tested before their
//   own scaling) to the largest value of the format with the sample's sign (never the most
//   negative code, so that the range is symmetric), round every other value to the nearest
//   integer (ties to even), and return how many samples they clipped. NaN converts to 0 and is
//   not counted.
// - Destination and source may be the same block where a kernel says so; otherwise they must
//   not overlap.
#pragma once

#include "WinTypes.h"

// ---- integer and float conversions ----

// y = x.
void CvKernInt16ToFloat(float* dst, const SHORT* src, int n);
void CvKernInt16ToFloatStrided(float* dst, int dstStride, const SHORT* src, int srcStride, int n);
// Clip to +/-32767 (0x7FFF / 0x8001), else rounded. Returns the clip count.
int CvKernFloatToInt16(SHORT* dst, const float* src, int n);
int CvKernFloatToInt16Strided(SHORT* dst, int dstStride, const float* src, int srcStride, int n);

// Packed little-endian 24-bit samples (3 bytes each; strides count samples, not bytes).
// y = sign-extended value / 256.
void CvKernInt24ToFloat(float* dst, const BYTE* src, int n);
void CvKernInt24ToFloatStrided(float* dst, int dstStride, const BYTE* src, int srcStride, int n);
// y = x * 256; clips to 0x7FFFFF / -0x7FFFFF. Returns the clip count.
int CvKernFloatToInt24(BYTE* dst, const float* src, int n);
int CvKernFloatToInt24Strided(BYTE* dst, int dstStride, const float* src, int srcStride, int n);

// y = x / 65536.
void CvKernInt32ToFloat(float* dst, const INT* src, int n);
void CvKernInt32ToFloatStrided(float* dst, int dstStride, const INT* src, int srcStride, int n);
// y = x * 65536; clips to 0x7FFFFFFF / 0x80000001. Returns the clip count.
int CvKernFloatToInt32(INT* dst, const float* src, int n);
int CvKernFloatToInt32Strided(INT* dst, int dstStride, const float* src, int srcStride, int n);

// Unsigned 8-bit samples (128 is silence): y = (x - 128) * 256.
void CvKernUInt8ToFloat(float* dst, const BYTE* src, int n);
void CvKernUInt8ToFloatStrided(float* dst, int dstStride, const BYTE* src, int srcStride, int n);
void CvKernUInt8ToInt16(SHORT* dst, const BYTE* src, int n);
void CvKernUInt8ToInt16Strided(SHORT* dst, int dstStride, const BYTE* src, int srcStride, int n);
// y = (x >> 8) + 128 (arithmetic shift: rounds toward minus infinity).
void CvKernInt16ToUInt8(BYTE* dst, const SHORT* src, int n);
void CvKernInt16ToUInt8Strided(BYTE* dst, int dstStride, const SHORT* src, int srcStride, int n);

// ---- copies (channel interleave and de-interleave) ----

void CvKernCopyInt16Strided(SHORT* dst, int dstStride, const SHORT* src, int srcStride, int n);
// Copies 32-bit items (float or integer) bit for bit.
void CvKernCopy32Strided(void* dst, int dstStride, const void* src, int srcStride, int n);

// ---- gains and mixing ----

// y = g x. dst may equal src.
void CvKernScale(float* dst, const float* src, int n, float gain);
void CvKernScaleStrided(float* dst, int dstStride, const float* src, int srcStride, int n, float gain);
// y = x * 2^exponent, exact unless the result leaves the normal float range. dst may equal src.
void CvKernScalePow2(float* dst, const float* src, int n, int exponent);
// y = g x from 16-bit samples.
void CvKernScaleFromInt16(float* dst, const SHORT* src, int n, float gain);
void CvKernScaleFromInt16Strided(float* dst, int dstStride, const SHORT* src, int srcStride, int n, float gain);
// y += g x.
void CvKernScaleAdd(float* dst, const float* src, int n, float gain);
void CvKernScaleAddStrided(float* dst, int dstStride, const float* src, int srcStride, int n, float gain);
void CvKernScaleAddFromInt16(float* dst, const SHORT* src, int n, float gain);
void CvKernScaleAddFromInt16Strided(float* dst, int dstStride, const SHORT* src, int srcStride, int n, float gain);
// y += x.
void CvKernMixAdd(float* dst, const float* src, int n);

// Stereo frames: (L, R) = (gL L, gR R), or += those. dst may equal src for the float forms.
void CvKernStereoGain(float* dst, const float* src, int frames, float gainL, float gainR);
void CvKernStereoGainAdd(float* dst, const float* src, int frames, float gainL, float gainR);
void CvKernStereoGainFromInt16(float* dst, const SHORT* src, int frames, float gainL, float gainR);
void CvKernStereoGainAddFromInt16(float* dst, const SHORT* src, int frames, float gainL, float gainR);

// Mono to stereo: (L, R) = (gL m, gR m), or += those; the mono source is read with srcStride.
void CvKernMonoToStereo(float* dst, const float* src, int srcStride, int frames, float gainL, float gainR);
void CvKernMonoToStereoAdd(float* dst, const float* src, int srcStride, int frames, float gainL, float gainR);
void CvKernMonoToStereoFromInt16(float* dst, const SHORT* src, int srcStride, int frames, float gainL, float gainR);
void CvKernMonoToStereoAddFromInt16(float* dst, const SHORT* src, int srcStride, int frames, float gainL, float gainR);

// ---- measurement ----

// Raises *peakL and *peakR to the largest magnitude of the left and of the right channel.
// src must be 16-byte aligned and frames even: the kernel takes two stereo frames per vector
// step. The caller handles an unaligned first frame and an odd last frame singly (as
// CvKernStereoPeakAny does).
void CvKernStereoPeak(const float* src, int frames, float* peakL, float* peakR);
// The same for any address and frame count.
void CvKernStereoPeakAny(const float* src, int frames, float* peakL, float* peakR);

// ---- filtering ----

// One biquad section in direct form II with its state; the caller designs the coefficients.
struct CvBiquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
    double w1 = 0.0, w2 = 0.0; // state: the last two w values
};

// Filters n samples in place, stride apart: w = x - a1 w1 - a2 w2; y = b0 w + b1 w1 + b2 w2;
// then w2 = w1, w1 = w. The state carries over to the next call.
void CvKernBiquad(float* data, int stride, int n, CvBiquad* section);
// The same section design run over both channels of frames interleaved stereo frames in one
// pass (left with left's state, right with right's): the two recursions overlap, so this is
// about twice as fast as two strided calls and gives the same samples.
void CvKernBiquadStereo(float* data, int frames, CvBiquad* left, CvBiquad* right);
