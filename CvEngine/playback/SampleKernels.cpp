/*
 * Converts, copies, scales, mixes, measures and filters blocks of samples, with float samples kept
 * in the 16-bit range whatever the integer format. The scalar helpers at the top define clipping,
 * rounding and 24-bit packing once; the portable loops and the strided conversions use them
 * directly. The SSE2 versions reproduce the same rules with lane masks and hand their leftover
 * samples to the portable versions. The public functions reach one or the other through the
 * CvKernFast alias, chosen at compile time. Nothing is remembered between calls here: running
 * peaks and biquad state live with the caller and are read at the start and written back at the
 * end.
 */
#include "SampleKernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "SampleKernelVariants.h"

#if CV_KERN_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace {

// The clip limit for the 16, 24 and 32-bit conversions alike, since it is compared with the sample
// before scaling.
constexpr float kFullScale = 32767.0f;
constexpr INT kMax24 = 0x7FFFFF;
constexpr INT kMax32 = 0x7FFFFFFF;

// The rounding step of every conversion to integer: nearest, ties to even (the default
// floating-point rounding mode, which the vector conversion instruction follows too).
inline float RoundToNearest(float x)
{
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Code that changes the rounding
    // mode changes this result.
    return std::nearbyint(x);
}

inline bool IsOver(float x)
{
    // The limit itself is not over: 32767.0 converts normally, while 32767.25 counts as a clip
    // although it would round to 32767.
    return std::fabs(x) > kFullScale; // false for NaN
}

inline SHORT ToInt16(float x, int& clips)
{
    // NaN has to be caught before the cast, because converting it to an integer is undefined. It
    // also leaves the clip count alone.
    if (std::isnan(x))
        return 0;
    if (IsOver(x)) {
        ++clips;
        return x < 0.0f ? SHORT(-32767) : SHORT(32767);
    }
    // The clip test has bounded x to +/-32767, so the rounded value always fits a SHORT.
    return static_cast<SHORT>(RoundToNearest(x));
}

// An unclipped sample reaches at most 32767 * 256 = 8388352, whereas a clipped one becomes
// 8388607. The output therefore steps up at the limit, and the clip value cannot be had by scaling
// a clamped sample.
inline INT ToInt24(float x, int& clips)
{
    if (std::isnan(x))
        return 0;
    if (IsOver(x)) {
        ++clips;
        return x < 0.0f ? -kMax24 : kMax24;
    }
    // Multiplying by a power of two is exact here for normal values, so the sample is rounded only
    // once.
    return static_cast<INT>(RoundToNearest(x * 256.0f));
}

inline INT ToInt32(float x, int& clips)
{
    if (std::isnan(x))
        return 0;
    if (IsOver(x)) {
        ++clips;
        return x < 0.0f ? -kMax32 : kMax32;
    }
    // The largest product is 32767 * 65536 = 2147418112, which fits an INT. From a magnitude of
    // 128 up the scaled float is at least 2^23 and already whole, so rounding matters only for
    // quieter samples.
    return static_cast<INT>(RoundToNearest(x * 65536.0f));
}

// Writes exactly three bytes, lowest first, whatever the byte order of the processor. Going
// through unsigned keeps the two's complement bits: -1 is stored as FF FF FF.
inline void Store24(BYTE* p, INT v)
{
    const std::uint32_t u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<BYTE>(u);
    p[1] = static_cast<BYTE>(u >> 8);
    p[2] = static_cast<BYTE>(u >> 16);
}

inline INT Load24(const BYTE* p)
{
    INT v = INT(p[0]) | (INT(p[1]) << 8) | (INT(p[2]) << 16);
    // Bit 23 is the sign. FF FF FF reads as 16777215, and subtracting 16777216 gives -1.
    if (v & 0x800000)
        v -= 0x1000000;
    return v;
}

// The maximum as the vector instruction takes it (a > b ? a : b), so that both versions of the
// peak kernel agree even on NaN.
inline float MaxLikeVector(float a, float b)
{
    // With NaN in either operand the comparison is false and b is returned, so the operand order
    // matters: callers pass the running peak first and the new magnitude second, as the vector
    // loop does.
    return a > b ? a : b;
}

} // namespace

// ---- portable versions of the vectorised kernels ----

namespace CvKernPortable {

int FloatToInt16(SHORT* dst, const float* src, int n)
{
    int clips = 0;
    for (int i = 0; i < n; ++i)
        dst[i] = ToInt16(src[i], clips);
    return clips;
}

int FloatToInt24(BYTE* dst, const float* src, int n)
{
    int clips = 0;
    for (int i = 0; i < n; ++i)
        Store24(dst + 3 * i, ToInt24(src[i], clips));
    return clips;
}

int FloatToInt32(INT* dst, const float* src, int n)
{
    int clips = 0;
    for (int i = 0; i < n; ++i)
        dst[i] = ToInt32(src[i], clips);
    return clips;
}

void StereoPeak(const float* src, int frames, float* peakL, float* peakR)
{
    // Four lanes, as the vector version keeps them: L and R of the even and of the odd frames.
    float a0 = *peakL, a1 = *peakR, a2 = *peakL, a3 = *peakR;
    // Only whole pairs are read: with 5 frames the fifth is ignored, so callers must deal with an
    // odd last frame themselves.
    const int pairs = frames / 2;
    for (int i = 0; i < pairs; ++i, src += 4) {
        a0 = MaxLikeVector(a0, std::fabs(src[0]));
        a1 = MaxLikeVector(a1, std::fabs(src[1]));
        a2 = MaxLikeVector(a2, std::fabs(src[2]));
        a3 = MaxLikeVector(a3, std::fabs(src[3]));
    }
    *peakL = MaxLikeVector(a0, a2);
    *peakR = MaxLikeVector(a1, a3);
}

} // namespace CvKernPortable

// ---- SSE2 versions ----

#if CV_KERN_HAVE_SSE2
namespace {

// Masks for the sign bit and the other 31 bits of a float, plus the clip limit in four lanes. The
// kernels build them once, outside their loops.
struct ClipConstants {
    __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(INT(0x80000000u)));
    __m128 limit = _mm_set1_ps(kFullScale);
};

// Replaces samples beyond full scale by +/-32767.0 and NaN by 0; counts the clipped ones.
// *over receives the lanes that were clipped.
inline __m128 ClipToFullScale(__m128 v, const ClipConstants& k, int& clips, __m128* over)
{
    const __m128 mag = _mm_and_ps(v, k.absMask);
    const __m128 isOver = _mm_cmpgt_ps(mag, k.limit);
    // All ones in lanes that hold a number and zero in NaN lanes; the final AND uses it to turn
    // NaN into 0.
    const __m128 ordered = _mm_cmpord_ps(v, v);
    // The move mask yields one bit per lane, so the bit count is the number of clipped samples.
    // NaN compares as not greater and is not counted.
    clips += __builtin_popcount(unsigned(_mm_movemask_ps(isOver)));
    // Joins the sample's sign bit to the limit: -40000 becomes -32767.0. The next line takes this
    // value only in lanes that are over.
    const __m128 clipped = _mm_or_ps(_mm_and_ps(v, k.signMask), k.limit);
    v = _mm_or_ps(_mm_and_ps(isOver, clipped), _mm_andnot_ps(isOver, v));
    if (over)
        *over = isOver;
    return _mm_and_ps(v, ordered);
}

// Four samples to 32-bit integers of the x65536 scale, clipped to +/-0x7FFFFFFF.
inline __m128i ToInt32x4(__m128 v, const ClipConstants& k, int& clips)
{
    __m128 over;
    const __m128 in = ClipToFullScale(v, k, clips, &over);
    // A clipped lane gives only +/-2147418112 here, short of the format's largest value, which is
    // why those lanes are replaced below.
    const __m128i scaled = _mm_cvtps_epi32(_mm_mul_ps(in, _mm_set1_ps(65536.0f)));
    // +/-0x7FFFFFFF by the lane's sign: (max ^ s) - s negates where s is all ones.
    const __m128i s = _mm_srai_epi32(_mm_castps_si128(v), 31);
    // For a negative lane s is -1: 0x7FFFFFFF ^ -1 is 0x80000000, and subtracting -1 gives
    // 0x80000001. For a positive lane s is 0 and the maximum passes unchanged.
    const __m128i clipValue = _mm_sub_epi32(_mm_xor_si128(_mm_set1_epi32(kMax32), s), s);
    const __m128i overI = _mm_castps_si128(over);
    return _mm_or_si128(_mm_and_si128(overI, clipValue), _mm_andnot_si128(overI, scaled));
}

} // namespace

namespace CvKernSse2 {

int FloatToInt16(SHORT* dst, const float* src, int n)
{
    const ClipConstants k;
    int clips = 0;
    int i = 0;
    // Eight samples per step because the pack instruction joins two vectors of four. Its
    // saturation never acts, as the values are already within +/-32767.
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_cvtps_epi32(ClipToFullScale(_mm_loadu_ps(src + i), k, clips, nullptr));
        const __m128i b = _mm_cvtps_epi32(ClipToFullScale(_mm_loadu_ps(src + i + 4), k, clips, nullptr));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(a, b));
    }
    // The remaining 0 to 7 samples go through the scalar code: of 19 samples, 16 are done above
    // and 3 here. Both clip counts are added.
    return clips + CvKernPortable::FloatToInt16(dst + i, src + i, n - i);
}

int FloatToInt24(BYTE* dst, const float* src, int n)
{
    const ClipConstants k;
    int clips = 0;
    int i = 0;
    alignas(16) INT lanes[4];
    for (; i + 4 <= n; i += 4) {
        __m128 over;
        const __m128 in = ClipToFullScale(_mm_loadu_ps(src + i), k, clips, &over);
        const __m128i scaled = _mm_cvtps_epi32(_mm_mul_ps(in, _mm_set1_ps(256.0f)));
        const __m128i s = _mm_srai_epi32(_mm_castps_si128(_mm_loadu_ps(src + i)), 31);
        const __m128i clipValue = _mm_sub_epi32(_mm_xor_si128(_mm_set1_epi32(kMax24), s), s);
        const __m128i overI = _mm_castps_si128(over);
        // Lanes that clipped take the signed 24-bit maximum, the others the scaled value. They
        // pass through an array because the packed output needs three bytes from each lane.
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes),
                        _mm_or_si128(_mm_and_si128(overI, clipValue), _mm_andnot_si128(overI, scaled)));
        // Storing lane by lane writes exactly 12 bytes, so the last step cannot run past the end
        // of dst.
        for (int j = 0; j < 4; ++j)
            Store24(dst + 3 * (i + j), lanes[j]);
    }
    return clips + CvKernPortable::FloatToInt24(dst + 3 * i, src + i, n - i);
}

int FloatToInt32(INT* dst, const float* src, int n)
{
    const ClipConstants k;
    int clips = 0;
    int i = 0;
    // Loads and stores are unaligned, so neither block needs more than its natural alignment.
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), ToInt32x4(_mm_loadu_ps(src + i), k, clips));
    return clips + CvKernPortable::FloatToInt32(dst + i, src + i, n - i);
}

void StereoPeak(const float* src, int frames, float* peakL, float* peakR)
{
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 acc = _mm_setr_ps(*peakL, *peakR, *peakL, *peakR);
    const int pairs = frames / 2;
    // This load requires src on a 16-byte boundary and faults otherwise; the public functions
    // check the address before coming here.
    for (int i = 0; i < pairs; ++i, src += 4)
        acc = _mm_max_ps(acc, _mm_and_ps(_mm_load_ps(src), absMask));
    // Moves lanes 2 and 3 down onto 0 and 1, so lane 0 becomes the larger of both left lanes and
    // lane 1 of both right lanes, in the portable version's operand order.
    const __m128 folded = _mm_max_ps(acc, _mm_movehl_ps(acc, acc));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, folded);
    *peakL = lanes[0];
    *peakR = lanes[1];
}

} // namespace CvKernSse2
#endif

#if CV_KERN_HAVE_SSE2
namespace CvKernFast = CvKernSse2;
#else
namespace CvKernFast = CvKernPortable;
#endif

// ---- conversions ----

void CvKernInt16ToFloat(float* dst, const SHORT* src, int n)
{
    // Every 16-bit value is exact in a float, so nothing is lost.
    for (int i = 0; i < n; ++i)
        dst[i] = float(src[i]);
}

// To take the right channel out of a stereo block, pass src + 1 with srcStride 2 and dstStride 1.
void CvKernInt16ToFloatStrided(float* dst, int dstStride, const SHORT* src, int srcStride, int n)
{
    for (int i = 0; i < n; ++i, dst += dstStride, src += srcStride)
        *dst = float(*src);
}

int CvKernFloatToInt16(SHORT* dst, const float* src, int n)
{
    return CvKernFast::FloatToInt16(dst, src, n);
}

// Uses the scalar conversion for every sample, since strided samples are not adjacent; clipping
// and rounding match the contiguous form.
int CvKernFloatToInt16Strided(SHORT* dst, int dstStride, const float* src, int srcStride, int n)
{
    int clips = 0;
    for (int i = 0; i < n; ++i, dst += dstStride, src += srcStride)
        *dst = ToInt16(*src, clips);
    return clips;
}

void CvKernInt24ToFloat(float* dst, const BYTE* src, int n)
{
    // A 24-bit integer fits a float's significand and the factor is a power of two, so this is
    // exact. The most negative code, -8388608, becomes -32768.0.
    for (int i = 0; i < n; ++i)
        dst[i] = float(Load24(src + 3 * i)) * (1.0f / 256.0f);
}

void CvKernInt24ToFloatStrided(float* dst, int dstStride, const BYTE* src, int srcStride, int n)
{
    // The source pointer moves in bytes, hence three per sample of stride.
    for (int i = 0; i < n; ++i, dst += dstStride, src += 3 * srcStride)
        *dst = float(Load24(src)) * (1.0f / 256.0f);
}

int CvKernFloatToInt24(BYTE* dst, const float* src, int n)
{
    return CvKernFast::FloatToInt24(dst, src, n);
}

int CvKernFloatToInt24Strided(BYTE* dst, int dstStride, const float* src, int srcStride, int n)
{
    int clips = 0;
    for (int i = 0; i < n; ++i, dst += 3 * dstStride, src += srcStride)
        Store24(dst, ToInt24(*src, clips));
    return clips;
}

void CvKernInt32ToFloat(float* dst, const INT* src, int n)
{
    // Unlike the 24-bit case the conversion to float can round: 0x7FFFFFFF becomes 2^31 and so
    // yields 32768.0.
    for (int i = 0; i < n; ++i)
        dst[i] = float(src[i]) * (1.0f / 65536.0f);
}

void CvKernInt32ToFloatStrided(float* dst, int dstStride, const INT* src, int srcStride, int n)
{
    for (int i = 0; i < n; ++i, dst += dstStride, src += srcStride)
        *dst = float(*src) * (1.0f / 65536.0f);
}

int CvKernFloatToInt32(INT* dst, const float* src, int n)
{
    return CvKernFast::FloatToInt32(dst, src, n);
}

int CvKernFloatToInt32Strided(INT* dst, int dstStride, const float* src, int srcStride, int n)
{
    int clips = 0;
    for (int i = 0; i < n; ++i, dst += dstStride, src += srcStride)
        *dst = ToInt32(*src, clips);
    return clips;
}

void CvKernUInt8ToFloat(float* dst, const BYTE* src, int n)
{
    // 0 maps to -32768, 128 to 0 and 255 to 32512, so positive full scale is not quite reached.
    for (int i = 0; i < n; ++i)
        dst[i] = float((INT(src[i]) - 128) * 256);
}

void CvKernUInt8ToFloatStrided(float* dst, int dstStride, const BYTE* src, int srcStride, int n)
{
    for (int i = 0; i < n; ++i, dst += dstStride, src += srcStride)
        *dst = float((INT(*src) - 128) * 256);
}

void CvKernUInt8ToInt16(SHORT* dst, const BYTE* src, int n)
{
    // Results lie between -32768 and 32512, so the cast to SHORT loses nothing.
    for (int i = 0; i < n; ++i)
        dst[i] = SHORT((INT(src[i]) - 128) * 256);
}

void CvKernUInt8ToInt16Strided(SHORT* dst, int dstStride, const BYTE* src, int srcStride, int n)
{
    for (int i = 0; i < n; ++i, dst += dstStride, src += srcStride)
        *dst = SHORT((INT(*src) - 128) * 256);
}

void CvKernInt16ToUInt8(BYTE* dst, const SHORT* src, int n)
{
    // The shift leaves -128 to 127, so the sum always fits a byte without clipping: -32768 gives
    // 0, -1 gives 127, 0 gives 128 and 32767 gives 255.
    for (int i = 0; i < n; ++i)
        dst[i] = BYTE((INT(src[i]) >> 8) + 128);
}

void CvKernInt16ToUInt8Strided(BYTE* dst, int dstStride, const SHORT* src, int srcStride, int n)
{
    for (int i = 0; i < n; ++i, dst += dstStride, src += srcStride)
        *dst = BYTE((INT(*src) >> 8) + 128);
}

// ---- copies ----

void CvKernCopyInt16Strided(SHORT* dst, int dstStride, const SHORT* src, int srcStride, int n)
{
    for (int i = 0; i < n; ++i, dst += dstStride, src += srcStride)
        *dst = *src;
}

void CvKernCopy32Strided(void* dst, int dstStride, const void* src, int srcStride, int n)
{
    // Byte pointers with memcpy let the same loop move floats or integers without assuming their
    // type, so even NaN bit patterns survive.
    auto* d = static_cast<BYTE*>(dst);
    const auto* s = static_cast<const BYTE*>(src);
    // Widened before the multiplication, so a large stride cannot overflow an int.
    const std::ptrdiff_t dStep = std::ptrdiff_t(dstStride) * 4;
    const std::ptrdiff_t sStep = std::ptrdiff_t(srcStride) * 4;
    for (int i = 0; i < n; ++i, d += dStep, s += sStep)
        std::memcpy(d, s, 4);
}

// ---- gains and mixing ----

void CvKernScale(float* dst, const float* src, int n, float gain)
{
    // Each element is read before the same index is written, which is what makes working in place
    // possible.
    for (int i = 0; i < n; ++i)
        dst[i] = gain * src[i];
}

void CvKernScaleStrided(float* dst, int dstStride, const float* src, int srcStride, int n, float gain)
{
    for (int i = 0; i < n; ++i, dst += dstStride, src += srcStride)
        *dst = gain * *src;
}

void CvKernScalePow2(float* dst, const float* src, int n, int exponent)
{
    // Outside this range the factor is not a normal float. With exponent 128 it would be infinity,
    // turning a 0 sample into NaN and 0.5 into infinity; the per-sample ldexp below gives 0 and
    // 2^127.
    if (exponent >= -126 && exponent <= 127) {
        // A normal power of two: one exact multiplication per sample.
        CvKernScale(dst, src, n, std::ldexp(1.0f, exponent));
        return;
    }
    for (int i = 0; i < n; ++i)
        dst[i] = std::ldexp(src[i], exponent);
}

void CvKernScaleFromInt16(float* dst, const SHORT* src, int n, float gain)
{
    // The sample converts exactly, so only the product is rounded and the result equals converting
    // first and scaling afterwards.
    for (int i = 0; i < n; ++i)
        dst[i] = gain * float(src[i]);
}

void CvKernScaleFromInt16Strided(float* dst, int dstStride, const SHORT* src, int srcStride, int n, float gain)
{
    for (int i = 0; i < n; ++i, dst += dstStride, src += srcStride)
        *dst = gain * float(*src);
}

void CvKernScaleAdd(float* dst, const float* src, int n, float gain)
{
    // Accumulates into dst, so the block must already hold valid samples, for example zeros or an
    // earlier source.
    for (int i = 0; i < n; ++i)
        dst[i] += gain * src[i];
}

void CvKernScaleAddStrided(float* dst, int dstStride, const float* src, int srcStride, int n, float gain)
{
    for (int i = 0; i < n; ++i, dst += dstStride, src += srcStride)
        *dst += gain * *src;
}

void CvKernScaleAddFromInt16(float* dst, const SHORT* src, int n, float gain)
{
    for (int i = 0; i < n; ++i)
        dst[i] += gain * float(src[i]);
}

void CvKernScaleAddFromInt16Strided(float* dst, int dstStride, const SHORT* src, int srcStride, int n, float gain)
{
    for (int i = 0; i < n; ++i, dst += dstStride, src += srcStride)
        *dst += gain * float(*src);
}

void CvKernMixAdd(float* dst, const float* src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] += src[i];
}

void CvKernStereoGain(float* dst, const float* src, int frames, float gainL, float gainR)
{
    // A frame touches only its own two samples, so dst may be the source block itself.
    for (int i = 0; i < frames; ++i) {
        dst[2 * i] = gainL * src[2 * i];
        dst[2 * i + 1] = gainR * src[2 * i + 1];
    }
}

void CvKernStereoGainAdd(float* dst, const float* src, int frames, float gainL, float gainR)
{
    for (int i = 0; i < frames; ++i) {
        dst[2 * i] += gainL * src[2 * i];
        dst[2 * i + 1] += gainR * src[2 * i + 1];
    }
}

void CvKernStereoGainFromInt16(float* dst, const SHORT* src, int frames, float gainL, float gainR)
{
    for (int i = 0; i < frames; ++i) {
        dst[2 * i] = gainL * float(src[2 * i]);
        dst[2 * i + 1] = gainR * float(src[2 * i + 1]);
    }
}

void CvKernStereoGainAddFromInt16(float* dst, const SHORT* src, int frames, float gainL, float gainR)
{
    for (int i = 0; i < frames; ++i) {
        dst[2 * i] += gainL * float(src[2 * i]);
        dst[2 * i + 1] += gainR * float(src[2 * i + 1]);
    }
}

void CvKernMonoToStereo(float* dst, const float* src, int srcStride, int frames, float gainL, float gainR)
{
    // The source advances by srcStride per frame and the destination by two samples; a stride of 2
    // spreads one channel of a stereo block over both outputs.
    for (int i = 0; i < frames; ++i, src += srcStride) {
        const float m = *src;
        dst[2 * i] = gainL * m;
        dst[2 * i + 1] = gainR * m;
    }
}

void CvKernMonoToStereoAdd(float* dst, const float* src, int srcStride, int frames, float gainL, float gainR)
{
    for (int i = 0; i < frames; ++i, src += srcStride) {
        const float m = *src;
        dst[2 * i] += gainL * m;
        dst[2 * i + 1] += gainR * m;
    }
}

void CvKernMonoToStereoFromInt16(float* dst, const SHORT* src, int srcStride, int frames, float gainL, float gainR)
{
    for (int i = 0; i < frames; ++i, src += srcStride) {
        const float m = float(*src);
        dst[2 * i] = gainL * m;
        dst[2 * i + 1] = gainR * m;
    }
}

void CvKernMonoToStereoAddFromInt16(float* dst, const SHORT* src, int srcStride, int frames, float gainL, float gainR)
{
    for (int i = 0; i < frames; ++i, src += srcStride) {
        const float m = float(*src);
        dst[2 * i] += gainL * m;
        dst[2 * i + 1] += gainR * m;
    }
}

// ---- measurement ----

void CvKernStereoPeak(const float* src, int frames, float* peakL, float* peakR)
{
    // A misaligned block or an odd count is a caller error; handle it rather than fault.
    if ((reinterpret_cast<std::uintptr_t>(src) & 15u) != 0 || (frames & 1) != 0) {
        // This cannot loop back: the general version calls the fast kernel directly, after its own
        // alignment step.
        CvKernStereoPeakAny(src, frames, peakL, peakR);
        return;
    }
    CvKernFast::StereoPeak(src, frames, peakL, peakR);
}

void CvKernStereoPeakAny(const float* src, int frames, float* peakL, float* peakR)
{
    // An empty block leaves both peaks as they were, and src is not read.
    if (frames <= 0)
        return;
    // Frames are 8 bytes: a float-aligned block reaches 16-byte alignment after at most one.
    if ((reinterpret_cast<std::uintptr_t>(src) & 15u) != 0) {
        *peakL = MaxLikeVector(*peakL, std::fabs(src[0]));
        *peakR = MaxLikeVector(*peakR, std::fabs(src[1]));
        src += 2;
        --frames;
    }
    // Tested again because one frame moves the address by 8 bytes only: a block starting 8 past a
    // boundary is now aligned, but one starting 4 or 12 past it is not and goes entirely through
    // the scalar loop below.
    if ((reinterpret_cast<std::uintptr_t>(src) & 15u) == 0) {
        // Rounds down to an even count: 7 remaining frames give 6 for the kernel and leave 1 for
        // the loop below.
        const int even = frames & ~1;
        CvKernFast::StereoPeak(src, even, peakL, peakR);
        src += 2 * even;
        frames -= even;
    }
    // Handles the odd last frame, or everything that remains when the address could not be
    // aligned.
    for (int i = 0; i < frames; ++i, src += 2) {
        *peakL = MaxLikeVector(*peakL, std::fabs(src[0]));
        *peakR = MaxLikeVector(*peakR, std::fabs(src[1]));
    }
}

// ---- filtering ----

void CvKernBiquad(float* data, int stride, int n, CvBiquad* section)
{
    // State and coefficients are copied to locals for the loop, and the state is stored back after
    // it. Each channel needs its own section, because the state is that channel's history.
    double w1 = section->w1;
    double w2 = section->w2;
    const double b0 = section->b0, b1 = section->b1, b2 = section->b2;
    const double a1 = section->a1, a2 = section->a2;
    for (int i = 0; i < n; ++i, data += stride) {
        // The recursion stays in double and only the output is rounded to float, so that rounding
        // never feeds back into the state.
        const double w = double(*data) - a1 * w1 - a2 * w2;
        *data = float(b0 * w + b1 * w1 + b2 * w2);
        // w2 must take the old w1 before w1 is overwritten; in the other order both would hold the
        // newest value.
        w2 = w1;
        w1 = w;
    }
    section->w1 = w1;
    section->w2 = w2;
}

void CvKernBiquadStereo(float* data, int frames, CvBiquad* left, CvBiquad* right)
{
    // Both states are loaded before the loop and stored after it, so left and right must be
    // different sections; if they were the same one, the right channel's state would overwrite the
    // left's.
    double l1 = left->w1, l2 = left->w2;
    double r1 = right->w1, r2 = right->w2;
    const double lb0 = left->b0, lb1 = left->b1, lb2 = left->b2, la1 = left->a1, la2 = left->a2;
    const double rb0 = right->b0, rb1 = right->b1, rb2 = right->b2, ra1 = right->a1, ra2 = right->a2;
    for (int i = 0; i < frames; ++i, data += 2) {
        // Neither channel's recursion uses the other's values, so the processor can overlap the
        // two.
        const double wl = double(data[0]) - la1 * l1 - la2 * l2;
        const double wr = double(data[1]) - ra1 * r1 - ra2 * r2;
        data[0] = float(lb0 * wl + lb1 * l1 + lb2 * l2);
        data[1] = float(rb0 * wr + rb1 * r1 + rb2 * r2);
        l2 = l1;
        l1 = wl;
        r2 = r1;
        r1 = wr;
    }
    // Without this write-back the next block would start from stale history and the output would
    // jump at the block boundary.
    left->w1 = l1;
    left->w2 = l2;
    right->w1 = r1;
    right->w2 = r2;
}
