// Sample kernels: integer conversions with their clipping and byte order, the vector versions
// against the portable ones, gains, mixing, peaks and the biquad.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "SampleKernelVariants.h"
#include "SampleKernels.h"

namespace {

// Pins down how sample conversion, gain, peak and filter kernels behave by feeding them small
// blocks and comparing outputs, clip counts and neighbouring slots with fixed expectations. Floats
// carry the 16-bit scale, so full scale is 32767.0 rather than 1.0. A hand-written table drives
// the float-to-integer tests twice, first one sample at a time and then as a block. Where SSE2 is
// available, seeded random blocks are also run through the vector and portable versions, which
// must agree. The later tests chain calls on one buffer, so the order of calls within them
// matters.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- float -> integer: one row per input, the three widths side by side ----

struct ToIntCase {
    // Input on the 16-bit scale. The wider outputs keep its fraction: 2.5 becomes 2.5 x 256 = 640
    // in 24 bits and 2.5 x 65536 = 163840 in 32 bits.
    float x;
    SHORT int16;
    INT int24;
    INT int32;
    // One flag serves all three widths, because clipping is decided on the float against
    // +/-32767.0, before rounding.
    bool clipped;
};

// The limits are symmetric, so the most negative codes are not produced. 32767.4 would round to
// 32767 in 16 bits, yet it counts as clipped because it exceeds 32767.0, and the wider formats
// then go to their own maximum, 0x7FFFFF or 0x7FFFFFFF, not 0x7FFF00. NaN becomes silence and is
// not counted.
const ToIntCase kToIntCases[] = {
    {0.0f, 0, 0, 0, false},
    {-0.0f, 0, 0, 0, false},
    {1.0f, 1, 256, 65536, false},
    {-1.0f, -1, -256, -65536, false},
    {2.5f, 2, 640, 163840, false}, // 2.5 is a tie only for 16 bits: ties go to even
    {3.5f, 4, 896, 229376, false},
    {-2.5f, -2, -640, -163840, false},
    {0.4999f, 0, 128, 32761, false},
    {1.0f / 512.0f, 0, 0, 128, false},      // x256 = 0.5: a tie, to even (0)
    {3.0f / 512.0f, 0, 2, 384, false},      // x256 = 1.5: a tie, to even (2)
    {2.5f / 65536.0f, 0, 0, 2, false},      // x65536 = 2.5: to even (2)
    {32767.0f, 32767, 0x7FFF00, 0x7FFF0000, false},
    {-32767.0f, -32767, -0x7FFF00, -0x7FFF0000, false},
    {32767.4f, 32767, 0x7FFFFF, 0x7FFFFFFF, true},
    {32767.5f, 32767, 0x7FFFFF, 0x7FFFFFFF, true},
    {-32767.5f, -32767, -0x7FFFFF, -0x7FFFFFFF, true},
    {-40000.0f, -32767, -0x7FFFFF, -0x7FFFFFFF, true},
    {1e30f, 32767, 0x7FFFFF, 0x7FFFFFFF, true},
    {kInf, 32767, 0x7FFFFF, 0x7FFFFFFF, true},
    {-kInf, -32767, -0x7FFFFF, -0x7FFFFFFF, true},
    {kNaN, 0, 0, 0, false},
};

// Joins three little-endian bytes and extends the sign by hand, since an INT has eight spare bits
// above the sample. FF FF FF reads as 0xFFFFFF; bit 23 is set, so 0x1000000 is subtracted and -1
// results.
INT Read24(const BYTE* p)
{
    INT v = INT(p[0]) | (INT(p[1]) << 8) | (INT(p[2]) << 16);
    return (v & 0x800000) ? v - 0x1000000 : v;
}

TEST(SampleKernels, FloatToIntegerTable)
{
    for (const ToIntCase& c : kToIntCases) {
        SCOPED_TRACE(testing::Message() << "x = " << c.x);
        const int expectedClips = c.clipped ? 1 : 0;
        // The outputs start with values the table does not expect, so a kernel that returns
        // without writing fails even on the rows whose answer is 0.
        SHORT s = 123;
        EXPECT_EQ(CvKernFloatToInt16(&s, &c.x, 1), expectedClips);
        EXPECT_EQ(s, c.int16);
        BYTE b[3] = {0xAA, 0xAA, 0xAA};
        EXPECT_EQ(CvKernFloatToInt24(b, &c.x, 1), expectedClips);
        EXPECT_EQ(Read24(b), c.int24);
        INT i = 123;
        EXPECT_EQ(CvKernFloatToInt32(&i, &c.x, 1), expectedClips);
        EXPECT_EQ(i, c.int32);
    }
}

// The same table as one block, through the vector loops (blocks of 4 and 8) and the strided
// forms, with the clip count summed.
TEST(SampleKernels, FloatToIntegerBlocksAndStridesAgreeWithTable)
{
    std::vector<float> x;
    int clips = 0;
    for (const ToIntCase& c : kToIntCases) {
        x.push_back(c.x);
        clips += c.clipped ? 1 : 0;
    }
    // The table has 21 rows, a multiple of neither 4 nor 8, so a block loop leaves a remainder (5
    // rows after eights, 1 after fours) and the tail handling is exercised too.
    const int n = int(x.size());
    std::vector<SHORT> s(static_cast<size_t>(n));
    std::vector<BYTE> b(static_cast<size_t>(3 * n));
    std::vector<INT> i(static_cast<size_t>(n));
    EXPECT_EQ(CvKernFloatToInt16(s.data(), x.data(), n), clips);
    EXPECT_EQ(CvKernFloatToInt24(b.data(), x.data(), n), clips);
    EXPECT_EQ(CvKernFloatToInt32(i.data(), x.data(), n), clips);
    // The strided outputs hold two channels and are prefilled with 7, so a write into the wrong
    // slot can be told from a converted sample.
    std::vector<SHORT> s2(size_t(2 * n), 7);
    std::vector<BYTE> b2(size_t(6 * n), 7);
    std::vector<INT> i2(size_t(2 * n), 7);
    EXPECT_EQ(CvKernFloatToInt16Strided(s2.data() + 1, 2, x.data(), 1, n), clips);
    // The stride counts samples, not bytes: an offset of 3 bytes selects the second channel, and a
    // stride of 2 advances 6 bytes per frame, which is why sample k is read back at 6k + 3.
    EXPECT_EQ(CvKernFloatToInt24Strided(b2.data() + 3, 2, x.data(), 1, n), clips);
    EXPECT_EQ(CvKernFloatToInt32Strided(i2.data() + 1, 2, x.data(), 1, n), clips);
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(s[size_t(k)], kToIntCases[k].int16);
        EXPECT_EQ(Read24(&b[size_t(3 * k)]), kToIntCases[k].int24);
        EXPECT_EQ(i[size_t(k)], kToIntCases[k].int32);
        EXPECT_EQ(s2[size_t(2 * k + 1)], kToIntCases[k].int16);
        EXPECT_EQ(s2[size_t(2 * k)], 7); // the other channel is untouched
        EXPECT_EQ(Read24(&b2[size_t(6 * k + 3)]), kToIntCases[k].int24);
        EXPECT_EQ(i2[size_t(2 * k + 1)], kToIntCases[k].int32);
        EXPECT_EQ(i2[size_t(2 * k)], 7);
    }
}

// Stored samples are little-endian, as wave files and devices take them.
TEST(SampleKernels, ByteOrderIsLittleEndian)
{
    const float x[2] = {4660.0f /* 0x1234 */, -2.0f};
    BYTE s[4];
    SHORT shorts[2];
    CvKernFloatToInt16(shorts, x, 2);
    // Copying the raw memory shows the bytes as they are stored; comparing the SHORT values would
    // hide their order. -2 is 0xFFFE, so FE comes first.
    std::memcpy(s, shorts, 4);
    EXPECT_EQ((std::array<BYTE, 4>{s[0], s[1], s[2], s[3]}), (std::array<BYTE, 4>{0x34, 0x12, 0xFE, 0xFF}));

    BYTE b[6];
    // The 24-bit form writes bytes directly, so no copy is needed. -2 x 256 = -0x200, which is
    // 0xFFFE00 in 24 bits and is stored as 00 FE FF.
    CvKernFloatToInt24(b, x, 2); // 0x123400, -0x200
    EXPECT_EQ((std::array<BYTE, 6>{b[0], b[1], b[2], b[3], b[4], b[5]}),
              (std::array<BYTE, 6>{0x00, 0x34, 0x12, 0x00, 0xFE, 0xFF}));

    INT ints[2];
    BYTE w[8];
    CvKernFloatToInt32(ints, x, 2); // 0x12340000, -0x20000
    std::memcpy(w, ints, 8);
    EXPECT_EQ((std::array<BYTE, 8>{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]}),
              (std::array<BYTE, 8>{0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0xFE, 0xFF}));
}

// ---- integer -> float ----

TEST(SampleKernels, IntegerToFloat)
{
    // Widening to float does not clip: -32768 stays -32768.0, although converting it back would
    // clip it.
    const SHORT s[] = {0, 1, -1, 32767, -32768};
    float f[5];
    CvKernInt16ToFloat(f, s, 5);
    EXPECT_EQ((std::array<float, 5>{f[0], f[1], f[2], f[3], f[4]}),
              (std::array<float, 5>{0.0f, 1.0f, -1.0f, 32767.0f, -32768.0f}));

    // 0x000000, 0x000001, 0x7FFFFF, 0x800000 (the minimum), 0xFFFFFF.
    const BYTE b[] = {0, 0, 0, 1, 0, 0, 0xFF, 0xFF, 0x7F, 0, 0, 0x80, 0xFF, 0xFF, 0xFF};
    // 24-bit codes are divided by 256. The minimum, 0x800000, is -8388608, giving exactly
    // -32768.0.
    CvKernInt24ToFloat(f, b, 5);
    EXPECT_EQ((std::array<float, 5>{f[0], f[1], f[2], f[3], f[4]}),
              (std::array<float, 5>{0.0f, 1.0f / 256, 8388607.0f / 256, -32768.0f, -1.0f / 256}));

    // 32-bit codes are divided by 65536. Each value here fits a float's 24-bit significand, so
    // exact comparison is valid.
    const INT i[] = {0, 1, 65536, INT(0x80000000u), 0x7FFF0000};
    CvKernInt32ToFloat(f, i, 5);
    EXPECT_EQ((std::array<float, 5>{f[0], f[1], f[2], f[3], f[4]}),
              (std::array<float, 5>{0.0f, 1.0f / 65536, 1.0f, -32768.0f, 32767.0f}));

    // Eight-bit samples are unsigned with silence at 128, so the result is (u - 128) x 256: 255
    // gives 127 x 256 = 32512, and 0 gives -32768.
    const BYTE u[] = {0, 128, 255, 1};
    CvKernUInt8ToFloat(f, u, 4);
    EXPECT_EQ((std::array<float, 4>{f[0], f[1], f[2], f[3]}), (std::array<float, 4>{-32768.0f, 0.0f, 32512.0f, -32512.0f}));
    SHORT s8[4];
    CvKernUInt8ToInt16(s8, u, 4);
    EXPECT_EQ((std::array<SHORT, 4>{s8[0], s8[1], s8[2], s8[3]}), (std::array<SHORT, 4>{-32768, 0, 32512, -32512}));

    // Going down to 8 bits keeps the high byte, rounding towards minus infinity, and adds 128. So
    // 255 still gives 128, 256 gives 129, and -1 gives 127.
    const SHORT t[] = {-32768, -1, 0, 255, 256, 32767};
    BYTE o[6];
    CvKernInt16ToUInt8(o, t, 6);
    EXPECT_EQ((std::array<BYTE, 6>{o[0], o[1], o[2], o[3], o[4], o[5]}), (std::array<BYTE, 6>{0, 127, 128, 128, 129, 255}));
}

// Integer values survive integer -> float -> integer unchanged (16-bit exhaustively, 24-bit on
// a sweep) up to the 16-bit full scale; the most negative 16-bit code and the 24-bit values
// beyond 32767.0 clip.
TEST(SampleKernels, IntegerRoundTrips)
{
    std::vector<SHORT> s(65536);
    for (int v = -32768; v <= 32767; ++v)
        s[size_t(v + 32768)] = SHORT(v);
    std::vector<float> f(s.size());
    CvKernInt16ToFloat(f.data(), s.data(), int(s.size()));
    std::vector<SHORT> back(s.size());
    // Exactly one of the 65536 codes clips: -32768, at index 0, which comes back as -32767. That
    // is why the comparison loop below starts at index 1.
    EXPECT_EQ(CvKernFloatToInt16(back.data(), f.data(), int(s.size())), 1);
    EXPECT_EQ(back[0], -32767);
    for (size_t k = 1; k < s.size(); ++k)
        ASSERT_EQ(back[k], s[k]) << k;

    std::vector<BYTE> b;
    std::vector<INT> values;
    // The sweep starts at -0x7FFFFF, which is already past -0x7FFF00, so at least one value is
    // sure to clip. The step of 997 is odd, so the low byte varies from value to value.
    for (INT v = -0x7FFFFF; v <= 0x7FFFFF; v += 997) {
        values.push_back(v);
        // The unsigned copy has the two's complement bit pattern, so the shifts and byte casts
        // pick out the three low bytes for negative values as well.
        const auto u = std::uint32_t(v);
        b.insert(b.end(), {BYTE(u), BYTE(u >> 8), BYTE(u >> 16)});
    }
    const int n = int(values.size());
    std::vector<float> f24(static_cast<size_t>(n));
    CvKernInt24ToFloat(f24.data(), b.data(), n);
    // Above 0x7FFF00 (32767.0) a 24-bit value is beyond the 16-bit full scale and clips.
    std::vector<BYTE> expected;
    int clips = 0;
    for (INT v : values) {
        // 0x7FFF00 / 256 = 32767.0, which is still in range; one code further is 32767.00390625
        // and clips to the full 24-bit limit.
        const bool over = v > 0x7FFF00 || v < -0x7FFF00;
        clips += over ? 1 : 0;
        const auto u = std::uint32_t(over ? (v < 0 ? -0x7FFFFF : 0x7FFFFF) : v);
        expected.insert(expected.end(), {BYTE(u), BYTE(u >> 8), BYTE(u >> 16)});
    }
    // Without a clipping value in the sweep, the count comparison below would pass while proving
    // nothing about clipping.
    ASSERT_GT(clips, 0);
    std::vector<BYTE> b2(b.size());
    EXPECT_EQ(CvKernFloatToInt24(b2.data(), f24.data(), n), clips);
    EXPECT_EQ(b2, expected);

    // A float cannot hold every 32-bit integer, so these values are ones it represents exactly.
    // The last two sit right on the +/-32767.0 limit and must not be counted as clipped.
    std::vector<INT> i32 = {1, -1, 65535, -65536, 0x7FFF0000, -0x7FFF0000};
    std::vector<float> f32(i32.size());
    CvKernInt32ToFloat(f32.data(), i32.data(), int(i32.size()));
    std::vector<INT> i32back(i32.size());
    EXPECT_EQ(CvKernFloatToInt32(i32back.data(), f32.data(), int(i32.size())), 0);
    EXPECT_EQ(i32back, i32);
}

// Strided forms pick one channel out of an interleaved block and write it into another.
TEST(SampleKernels, StridedConversionsAndCopies)
{
    const SHORT s[] = {1, -1, 2, -2, 3, -3};
    float f[6] = {};
    // The source starts at its second channel and so does the destination: -1, -2 and -3 land in
    // slots 1, 3 and 5, and the zeros between them must survive.
    CvKernInt16ToFloatStrided(f + 1, 2, s + 1, 2, 3);
    EXPECT_EQ((std::array<float, 6>{f[0], f[1], f[2], f[3], f[4], f[5]}), (std::array<float, 6>{0, -1, 0, -2, 0, -3}));

    const BYTE b24[] = {1, 0, 0, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0xFE, 0xFF, 0xFF};
    float g[2];
    // Skipping 3 bytes starts at sample 1, and a stride of 2 samples then reaches sample 3: the
    // codes -1 and -2.
    CvKernInt24ToFloatStrided(g, 1, b24 + 3, 2, 2);
    EXPECT_EQ(g[0], -1.0f / 256);
    EXPECT_EQ(g[1], -2.0f / 256);

    const INT i32[] = {65536, 131072, -65536, -131072};
    CvKernInt32ToFloatStrided(g, 1, i32, 2, 2);
    EXPECT_EQ(g[0], 1.0f);
    EXPECT_EQ(g[1], -1.0f);

    const BYTE u8[] = {0, 255, 128, 255};
    CvKernUInt8ToFloatStrided(g, 1, u8, 2, 2);
    EXPECT_EQ(g[0], -32768.0f);
    EXPECT_EQ(g[1], 0.0f);
    SHORT t[4] = {9, 9, 9, 9};
    CvKernUInt8ToInt16Strided(t, 2, u8 + 1, 2, 2);
    EXPECT_EQ((std::array<SHORT, 4>{t[0], t[1], t[2], t[3]}), (std::array<SHORT, 4>{32512, 9, 32512, 9}));
    BYTE o[4] = {9, 9, 9, 9};
    // Inputs 1 and 2 both lie below one 8-bit step of 256, so both become the midpoint, 128.
    CvKernInt16ToUInt8Strided(o + 1, 2, s, 2, 2); // 1, 2
    EXPECT_EQ((std::array<BYTE, 4>{o[0], o[1], o[2], o[3]}), (std::array<BYTE, 4>{9, 128, 9, 128}));

    SHORT d[6] = {};
    CvKernCopyInt16Strided(d, 2, s + 1, 2, 3); // de-interleave R into L slots
    EXPECT_EQ((std::array<SHORT, 6>{d[0], d[1], d[2], d[3], d[4], d[5]}), (std::array<SHORT, 6>{-1, 0, -2, 0, -3, 0}));
    // NaN and negative zero show that the copy preserves special values. Neither can be checked
    // with ==, since NaN differs from itself and -0.0 equals 0.0, hence isnan and signbit below.
    const float src32[] = {1.5f, kNaN, -0.0f};
    float dst32[6] = {};
    CvKernCopy32Strided(dst32 + 1, 2, src32, 1, 3);
    EXPECT_EQ(dst32[1], 1.5f);
    EXPECT_TRUE(std::isnan(dst32[3]));
    EXPECT_TRUE(std::signbit(dst32[5]));
    EXPECT_EQ(dst32[0], 0.0f);
}

// ---- vector versions against the portable ones ----

std::vector<float> MixedSamples(int n, unsigned seed)
{
    // Seeding from the argument makes a failing block repeatable within the same build.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> wide(-40000.0f, 40000.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> ints(-32768, 32767);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) {
        // About four samples in ten are edge cases, which a plain uniform draw would seldom hit;
        // the rest are spread over +/-40000, so some of them clip as well.
        switch (pick(rng)) {
        case 0: x = float(ints(rng)) + 0.5f; break; // ties
        case 1: x = (pick(rng) & 1) ? 32767.0f : -32767.5f; break;
        // Mostly infinities of either sign; about one in ten of these draws is a NaN.
        case 2: x = pick(rng) == 0 ? kNaN : (pick(rng) & 1 ? kInf : -kInf); break;
        // Times 256 this is a whole number plus 0.5, a tie for the 24-bit conversion just as case
        // 0 is for 16 bits.
        case 3: x = float(ints(rng)) / 256.0f + 1.0f / 512.0f; break; // 24-bit ties
        default: x = wide(rng); break;
        }
    }
    return v;
}

#if CV_KERN_HAVE_SSE2
TEST(SampleKernels, VectorConversionsMatchPortable)
{
    // The sizes cover an empty block, blocks shorter than 4 and 8, exact fits, one sample over,
    // and a long run with 3 samples left (4099 = 4096 + 3). Both the stored samples and the clip
    // counts must agree.
    for (int n : {0, 1, 3, 4, 7, 8, 9, 1000, 4099}) {
        SCOPED_TRACE(n);
        const std::vector<float> x = MixedSamples(n, unsigned(n) + 1);
        std::vector<SHORT> s1(static_cast<size_t>(n)), s2(static_cast<size_t>(n));
        EXPECT_EQ(CvKernSse2::FloatToInt16(s1.data(), x.data(), n), CvKernPortable::FloatToInt16(s2.data(), x.data(), n));
        EXPECT_EQ(s1, s2);
        std::vector<BYTE> b1(static_cast<size_t>(3 * n)), b2(static_cast<size_t>(3 * n));
        EXPECT_EQ(CvKernSse2::FloatToInt24(b1.data(), x.data(), n), CvKernPortable::FloatToInt24(b2.data(), x.data(), n));
        EXPECT_EQ(b1, b2);
        std::vector<INT> i1(static_cast<size_t>(n)), i2(static_cast<size_t>(n));
        EXPECT_EQ(CvKernSse2::FloatToInt32(i1.data(), x.data(), n), CvKernPortable::FloatToInt32(i2.data(), x.data(), n));
        EXPECT_EQ(i1, i2);
    }
}

TEST(SampleKernels, VectorPeakMatchesPortable)
{
    // The vector version is called here with a 16-byte aligned block and even frame counts; other
    // alignments and counts go through the public functions in the next test.
    alignas(16) float block[2 * 1000];
    const std::vector<float> x = MixedSamples(2000, 5);
    std::memcpy(block, x.data(), sizeof(block));
    for (int frames : {0, 2, 4, 100, 1000}) {
        // The peaks are read as well as written: the kernel raises the value passed in, so 0.25
        // must remain when frames is 0.
        float l1 = 0.25f, r1 = 0.0f, l2 = 0.25f, r2 = 0.0f;
        CvKernSse2::StereoPeak(block, frames, &l1, &r1);
        CvKernPortable::StereoPeak(block, frames, &l2, &r2);
        // The samples include NaN, and a NaN peak would fail == even when both versions agree, so
        // the bits are compared. The two versions must therefore treat NaN alike.
        EXPECT_TRUE(std::memcmp(&l1, &l2, sizeof(float)) == 0 && std::memcmp(&r1, &r2, sizeof(float)) == 0)
            << frames << ": " << l1 << " " << l2 << " " << r1 << " " << r2;
    }
}
#endif

// ---- peaks ----

TEST(SampleKernels, StereoPeakAnyAlignmentAndCount)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    alignas(16) float block[2 * 64 + 4];
    for (float& x : block)
        x = d(rng);
    // Offsets of 0 to 3 floats place the start 0, 4, 8 and 12 bytes past a 16-byte boundary. An
    // odd offset also swaps which samples count as left; the expected values follow because they
    // are read from the same pointer.
    for (int offset = 0; offset < 4; ++offset) {
        for (int frames = 0; frames <= 9; ++frames) {
            const float* src = block + offset;
            float expectL = 0.125f, expectR = 0.125f;
            for (int f = 0; f < frames; ++f) {
                expectL = std::max(expectL, std::fabs(src[2 * f]));
                expectR = std::max(expectR, std::fabs(src[2 * f + 1]));
            }
            float l = 0.125f, r = 0.125f;
            CvKernStereoPeakAny(src, frames, &l, &r);
            EXPECT_EQ(l, expectL) << offset << " " << frames;
            EXPECT_EQ(r, expectR) << offset << " " << frames;
            // Both peaks are reset because the kernel accumulates; otherwise the second call would
            // start from the first call's answer and could not fail by finding too little.
            l = r = 0.125f;
            CvKernStereoPeak(src, frames, &l, &r); // recovers from a misaligned or odd block
            EXPECT_EQ(l, expectL);
            EXPECT_EQ(r, expectR);
        }
    }
    // The peak of each channel is its own: a loud left does not raise the right.
    alignas(16) float lr[8] = {-0.9f, 0.1f, 0.2f, -0.3f, 0.5f, 0.0f, 0.0f, 0.2f};
    float l = 0, r = 0;
    CvKernStereoPeak(lr, 4, &l, &r);
    // The left peak comes from -0.9, so magnitudes are compared, not signed values.
    EXPECT_EQ(l, 0.9f);
    EXPECT_EQ(r, 0.3f);
}

// ---- gains and mixing ----

TEST(SampleKernels, GainsAndMixing)
{
    const float x[] = {1.0f, -2.0f, 3.0f, -4.0f};
    const SHORT s[] = {100, -200, 300, -400};
    float y[4];

    CvKernScale(y, x, 4, 0.5f);
    EXPECT_EQ((std::array<float, 4>{y[0], y[1], y[2], y[3]}), (std::array<float, 4>{0.5f, -1.0f, 1.5f, -2.0f}));
    CvKernScale(y, y, 4, 2.0f); // in place
    EXPECT_EQ((std::array<float, 4>{y[0], y[1], y[2], y[3]}), (std::array<float, 4>{1.0f, -2.0f, 3.0f, -4.0f}));
    // Reads x[1] and x[3] and writes y[0] and y[2]: -2 x -1 = 2 and -4 x -1 = 4.
    CvKernScaleStrided(y, 2, x + 1, 2, 2, -1.0f);
    EXPECT_EQ(y[0], 2.0f);
    EXPECT_EQ(y[2], 4.0f);

    // The last argument is an exponent of two: -15 divides by 32768, taking the 16-bit scale to
    // roughly +/-1.
    CvKernScalePow2(y, x, 4, -15);
    EXPECT_EQ(y[3], -4.0f / 32768.0f);
    CvKernScalePow2(y, x, 4, 130); // beyond a single float factor
    // 2^130 is above the largest float, so ldexp returns infinity here and the kernel must
    // overflow the same way.
    EXPECT_EQ(y[0], std::ldexp(1.0f, 130));
    float tiny = std::ldexp(1.0f, 100);
    // 2^-200 is too small for a float and would become 0 as a single factor, yet the result, 2^100
    // x 2^-200 = 2^-100, is an ordinary float. The scaling must not lose it on the way.
    CvKernScalePow2(&tiny, &tiny, 1, -200);
    EXPECT_EQ(tiny, std::ldexp(1.0f, -100));

    CvKernScaleFromInt16(y, s, 4, 0.01f);
    // 0.01f is not exact in binary, so this comparison allows a few units of rounding; the later
    // checks with gain 1 are exact.
    EXPECT_FLOAT_EQ(y[1], -2.0f);
    CvKernScaleAddFromInt16(y, s, 4, 0.01f);
    EXPECT_FLOAT_EQ(y[1], -4.0f);
    CvKernScaleFromInt16Strided(y, 1, s + 1, 2, 2, 1.0f);
    EXPECT_EQ(y[0], -200.0f);
    EXPECT_EQ(y[1], -400.0f);
    // Adds to what the previous call stored: -400 + -400 = -800.
    CvKernScaleAddFromInt16Strided(y, 1, s + 1, 2, 2, 1.0f);
    EXPECT_EQ(y[1], -800.0f);

    float acc[4] = {1, 1, 1, 1};
    CvKernScaleAdd(acc, x, 4, 2.0f);
    EXPECT_EQ((std::array<float, 4>{acc[0], acc[1], acc[2], acc[3]}), (std::array<float, 4>{3, -3, 7, -7}));
    // Continues from the accumulator above: 3 + 1 = 4, -3 - 2 = -5, and so on. Resetting acc
    // between these calls would invalidate the later expectations.
    CvKernMixAdd(acc, x, 4);
    EXPECT_EQ((std::array<float, 4>{acc[0], acc[1], acc[2], acc[3]}), (std::array<float, 4>{4, -5, 10, -11}));
    CvKernScaleAddStrided(acc + 1, 2, x, 2, 2, 1.0f); // acc[1] += x[0], acc[3] += x[2]
    EXPECT_EQ(acc[1], -4.0f);
    EXPECT_EQ(acc[3], -8.0f);
}

TEST(SampleKernels, StereoGainAndMonoToStereo)
{
    const float lr[] = {1.0f, 2.0f, -1.0f, -2.0f};
    const SHORT lr16[] = {100, 200, -100, -200};
    float y[4];
    CvKernStereoGain(y, lr, 2, 0.5f, 2.0f);
    EXPECT_EQ((std::array<float, 4>{y[0], y[1], y[2], y[3]}), (std::array<float, 4>{0.5f, 4.0f, -0.5f, -4.0f}));
    // Each adding form runs on the output of its storing form with the same gains, so the expected
    // values simply double.
    CvKernStereoGainAdd(y, lr, 2, 0.5f, 2.0f);
    EXPECT_EQ((std::array<float, 4>{y[0], y[1], y[2], y[3]}), (std::array<float, 4>{1.0f, 8.0f, -1.0f, -8.0f}));
    // Unequal gains bring 100 and 200 to the same 50, so swapping the two gains would show up as
    // 25 and 100.
    CvKernStereoGainFromInt16(y, lr16, 2, 0.5f, 0.25f);
    EXPECT_EQ((std::array<float, 4>{y[0], y[1], y[2], y[3]}), (std::array<float, 4>{50, 50, -50, -50}));
    CvKernStereoGainAddFromInt16(y, lr16, 2, 0.5f, 0.25f);
    EXPECT_EQ((std::array<float, 4>{y[0], y[1], y[2], y[3]}), (std::array<float, 4>{100, 100, -100, -100}));

    // The 9.0 entries belong to the skipped channel; a wrong stride would bring them into the
    // output.
    const float mono[] = {1.0f, 9.0f, -1.0f, 9.0f}; // read with stride 2
    CvKernMonoToStereo(y, mono, 2, 2, 0.5f, -1.0f);
    EXPECT_EQ((std::array<float, 4>{y[0], y[1], y[2], y[3]}), (std::array<float, 4>{0.5f, -1.0f, -0.5f, 1.0f}));
    CvKernMonoToStereoAdd(y, mono, 2, 2, 0.5f, -1.0f);
    EXPECT_EQ((std::array<float, 4>{y[0], y[1], y[2], y[3]}), (std::array<float, 4>{1.0f, -2.0f, -1.0f, 2.0f}));
    const SHORT mono16[] = {10, -10};
    // The stride comes before the frame count: here 1 and 2. In the calls above both are 2, so
    // only this one tells them apart.
    CvKernMonoToStereoFromInt16(y, mono16, 1, 2, 1.0f, 2.0f);
    EXPECT_EQ((std::array<float, 4>{y[0], y[1], y[2], y[3]}), (std::array<float, 4>{10, 20, -10, -20}));
    CvKernMonoToStereoAddFromInt16(y, mono16, 1, 2, 1.0f, 2.0f);
    EXPECT_EQ((std::array<float, 4>{y[0], y[1], y[2], y[3]}), (std::array<float, 4>{20, 40, -20, -40}));
}

// ---- biquad ----

// A low-pass section (bilinear design, 1 kHz at 44.1 kHz) on the left channel of a stereo block:
// its steady-state gain at two frequencies matches the section's transfer function, the right
// channel is untouched, and two half blocks give the same result as one.
TEST(SampleKernels, BiquadFiltersOneChannelWithCarriedState)
{
    const double w0 = 2.0 * std::numbers::pi * 1000.0 / 44100.0;
    // sin(w0) / (2Q) with Q = sqrt(0.5), the Butterworth value, which gives a pass band without a
    // resonance peak.
    const double alpha = std::sin(w0) / (2.0 * std::sqrt(0.5));
    // CvBiquad is given no a0, so every coefficient is divided by it. At zero frequency numerator
    // and denominator both reduce to 2(1 - cos w0) / a0, a gain of exactly 1.
    const double a0 = 1.0 + alpha;
    CvBiquad lp;
    lp.b0 = (1.0 - std::cos(w0)) / 2.0 / a0;
    lp.b1 = (1.0 - std::cos(w0)) / a0;
    lp.b2 = lp.b0;
    lp.a1 = -2.0 * std::cos(w0) / a0;
    lp.a2 = (1.0 - alpha) / a0;

    for (double hz : {100.0, 8000.0}) {
        const double f = hz / 44100.0;
        const int frames = 20000;
        std::vector<float> block(2 * frames);
        for (int i = 0; i < frames; ++i) {
            block[size_t(2 * i)] = float(std::sin(2.0 * std::numbers::pi * f * i));
            block[size_t(2 * i + 1)] = 0.75f;
        }
        // The filter works in place, so the second copy must be taken before the first pass.
        std::vector<float> halves = block;
        // Each run needs its own copy because the kernel updates the state inside the struct; lp
        // itself stays unused by the filter and supplies the coefficients for the formula below.
        CvBiquad one = lp, two = lp;
        CvKernBiquad(block.data(), 2, frames, &one);
        CvKernBiquad(halves.data(), 2, frames / 2, &two);
        // Half the frames times two channels is `frames` floats, so this starts exactly where the
        // first half ended. Reusing `two` carries the filter state over the join.
        CvKernBiquad(halves.data() + frames, 2, frames / 2, &two);
        EXPECT_EQ(block, halves);

        // Stands for z to the power -1, a delay of one sample at this frequency, hence the minus
        // sign in the angle.
        const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f);
        const double expected = std::abs((lp.b0 + lp.b1 * z + lp.b2 * z * z) / (1.0 + lp.a1 * z + lp.a2 * z * z));
        double peak = 0;
        // Only the second half is measured, after the start-up transient has died away.
        for (int i = frames / 2; i < frames; ++i)
            peak = std::max(peak, double(std::fabs(block[size_t(2 * i)])));
        // The relative margin covers samples that fall just beside the sine's crest; the small
        // absolute term matters when the expected gain is low.
        EXPECT_NEAR(peak, expected, expected * 0.002 + 1e-6) << hz;
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ(block[size_t(2 * i + 1)], 0.75f);
    }
}

// The stereo form gives the samples of two strided passes, each channel with its own design
// and state, also when continued across calls.
TEST(SampleKernels, BiquadStereoEqualsTwoChannelPasses)
{
    // The two designs differ in every coefficient, so mixing up the channels' coefficients or
    // state changes the output. Both are stable, with poles at radius 0.77 and 0.45.
    CvBiquad left, right;
    left.b0 = 1.1;
    left.b1 = -1.6;
    left.b2 = 0.7;
    left.a1 = -1.5;
    left.a2 = 0.6;
    right.b0 = 0.9;
    right.b1 = 0.2;
    right.b2 = -0.1;
    right.a1 = -0.3;
    right.a2 = 0.2;
    std::vector<float> block(2 * 1000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = float(std::sin(0.37 * double(i)) + (i % 2 ? 0.2 : -0.1));
    std::vector<float> stereo = block;
    CvBiquad l1 = left, r1 = right, l2 = left, r2 = right;
    // The two passes touch alternate slots of the same buffer, so their order does not affect the
    // result.
    CvKernBiquad(block.data(), 2, 1000, &l1);
    CvKernBiquad(block.data() + 1, 2, 1000, &r1);
    CvKernBiquadStereo(stereo.data(), 600, &l2, &r2);
    // 600 frames are 1200 floats. The uneven split makes the second call depend on the state left
    // in l2 and r2.
    CvKernBiquadStereo(stereo.data() + 1200, 400, &l2, &r2);
    EXPECT_EQ(block, stereo);
    // Equal samples alone do not show that the next block would continue alike, so the remaining
    // state is compared as well, one value from each channel.
    EXPECT_EQ(l1.w1, l2.w1);
    EXPECT_EQ(r1.w2, r2.w2);
}

} // namespace
