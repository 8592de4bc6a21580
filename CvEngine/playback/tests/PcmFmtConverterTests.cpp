// The format converters: each stage alone and combined, unsupported pairs, allocation failures
// reported as results, byte-position mapping, and the float-to-integer converter with clipping.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "CMemBuffer.h"
#include "CPcmFmtConvertLite.h"
#include "CPcmFmtConverter.h"
#include "DspTestSignals.h"

namespace {

// Block align and byte rate are derived from the other fields, so 2 channels of 16 bits at 44100
// give 4 and 176400. The division truncates, so 12-bit mono gets a block align of 1. Fields not
// set here, such as cbSize, stay zero.
WAVEFORMATEX Format(WORD tag, WORD channels, DWORD rate, WORD bits)
{
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = WORD(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits)
{
    return Format(WAVE_FORMAT_PCM, channels, rate, bits);
}

// Covers 32-bit floats only; a test that needs another float width calls Format directly.
WAVEFORMATEX Float(WORD channels, DWORD rate)
{
    return Format(WAVE_FORMAT_IEEE_FLOAT, channels, rate, 32);
}

// Prepare comes last because it works from both formats. The helper returns void because the
// ASSERT macros need that; a failed one ends this helper, not the test that called it.
void SetUpConverter(CPcmFmtConverter& c, const WAVEFORMATEX& in, const WAVEFORMATEX& out)
{
    ASSERT_TRUE(c.SetInputFormat(&in));
    ASSERT_TRUE(c.SetOutputFormat(&out));
    ASSERT_EQ(c.Prepare(), S_OK);
}

// Restores normal allocation when a test ends early.
struct AllocationFailures {
    // The argument is how many allocations still succeed: 0 fails the very next one, 5 fails the
    // sixth, and -1 lifts the limit. The setting is static, so it reaches buffers inside any
    // converter while the object lives.
    explicit AllocationFailures(int after) { CMemBuffer::FailAllocationsAfterForTest(after); }
    ~AllocationFailures() { CMemBuffer::FailAllocationsAfterForTest(-1); }
};

TEST(PcmFmtConverter, Pcm16StereoToFloatStereo)
{
    CPcmFmtConverter c;
    SetUpConverter(c, Pcm(2, 44100, 16), Float(2, 44100));
    std::vector<SHORT> in(2000);
    // The step of 37 wraps once past 65536, at i = 1772, so the samples sweep from -32768 up to
    // 32759 and then start again near the bottom.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = SHORT(int(i * 37 % 65536) - 32768);
    // No 16-bit sample can convert to -9, so an output that was never written shows up in the
    // comparison.
    std::vector<float> out(2000, -9.0f);
    // Sizes go in as bytes and the result comes back in frames: 4000 bytes at 4 per frame and 8000
    // bytes at 8 per frame are both 1000.
    EXPECT_EQ(c.Convert(in.data(), DWORD(in.size() * 2), out.data(), DWORD(out.size() * 4), FALSE), 1000);
    EXPECT_EQ(c.GetLastResult(), S_OK);
    // Exact equality is right here, because dividing a 16-bit integer by a power of two loses
    // nothing in a float.
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], float(in[i]) / 32768.0f) << i;
    EXPECT_EQ(c.GetLatency(), 0);
}

// Every integer width to float, full scale 1.0 = 32768 in 16-bit terms.
TEST(PcmFmtConverter, IntegerWidthsToFloat)
{
    struct Case {
        WORD bits;
        std::vector<BYTE> bytes; // two mono samples
        std::array<float, 2> expected;
    };
    // 8-bit samples are unsigned and centred on 128, so 0 gives -1.0 and 192 gives 64 / 128 = 0.5.
    // The wider ones are signed and little-endian: the 24-bit bytes 00 00 80 are -0x800000, again
    // -1.0.
    const Case cases[] = {
        {8, {0, 192}, {-1.0f, 0.5f}},
        {16, {0x00, 0x80, 0x00, 0x40}, {-1.0f, 0.5f}},
        {24, {0x00, 0x00, 0x80, 0x00, 0x00, 0x40}, {-1.0f, 0.5f}},
        {32, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40}, {-1.0f, 0.5f}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bits);
        CPcmFmtConverter c;
        SetUpConverter(c, Pcm(1, 44100, k.bits), Float(1, 44100));
        // The bytes are copied to an aligned array because Convert refuses misaligned samples;
        // eight bytes hold two samples of the widest format.
        alignas(4) BYTE in[8];
        std::memcpy(in, k.bytes.data(), k.bytes.size());
        float out[2] = {9, 9};
        EXPECT_EQ(c.Convert(in, DWORD(k.bytes.size()), out, sizeof(out), FALSE), 2);
        EXPECT_EQ(out[0], k.expected[0]);
        EXPECT_EQ(out[1], k.expected[1]);
    }
}

TEST(PcmFmtConverter, ChannelStage)
{
    {
        CPcmFmtConverter c; // mono -> stereo duplicates
        SetUpConverter(c, Float(1, 44100), Float(2, 44100));
        const float in[3] = {0.1f, -0.2f, 0.3f};
        float out[6] = {};
        EXPECT_EQ(c.Convert(in, sizeof(in), out, sizeof(out), FALSE), 3);
        EXPECT_EQ((std::array<float, 6>{out[0], out[1], out[2], out[3], out[4], out[5]}),
                  (std::array<float, 6>{0.1f, 0.1f, -0.2f, -0.2f, 0.3f, 0.3f}));
    }
    {
        CPcmFmtConverter c; // stereo -> mono averages
        SetUpConverter(c, Float(2, 44100), Float(1, 44100));
        const float in[4] = {0.5f, 0.25f, -1.0f, 1.0f};
        float out[2] = {};
        EXPECT_EQ(c.Convert(in, sizeof(in), out, sizeof(out), FALSE), 2);
        // (0.5 + 0.25) / 2 = 0.375, and the opposite samples of the second frame cancel to 0.
        // These values are exact in binary, so no tolerance is needed.
        EXPECT_EQ(out[0], 0.375f);
        EXPECT_EQ(out[1], 0.0f);
    }
    {
        CPcmFmtConverter c; // 16-bit mono -> float stereo: format, then channels
        SetUpConverter(c, Pcm(1, 44100, 16), Float(2, 44100));
        const SHORT in[2] = {16384, -8192};
        float out[4] = {};
        EXPECT_EQ(c.Convert(in, sizeof(in), out, sizeof(out), FALSE), 2);
        EXPECT_EQ((std::array<float, 4>{out[0], out[1], out[2], out[3]}), (std::array<float, 4>{0.5f, 0.5f, -0.25f, -0.25f}));
    }
    {
        CPcmFmtConverter c; // 24-bit three channels -> float mono
        SetUpConverter(c, Pcm(3, 44100, 24), Float(1, 44100));
        const BYTE in[9] = {0, 0, 0x30, 0, 0, 0x30, 0, 0, 0x30}; // 0x300000 = 0.375 each
        float out[1] = {};
        EXPECT_EQ(c.Convert(in, sizeof(in), out, sizeof(out), FALSE), 1);
        // Three equal channels of 0.375 must average to the same value; a plain sum would give
        // 1.125.
        EXPECT_EQ(out[0], 0.375f);
    }
    {
        CPcmFmtConverter c; // the output bounds the frames
        SetUpConverter(c, Float(1, 44100), Float(2, 44100));
        const float in[3] = {0.1f, 0.2f, 0.3f};
        float out[5] = {9, 9, 9, 9, 9};
        // Sixteen bytes hold two stereo float frames, so the third input frame is left out and the
        // 9 in out[4] must survive.
        EXPECT_EQ(c.Convert(in, sizeof(in), out, 16, FALSE), 2);
        EXPECT_EQ(out[4], 9.0f);
    }
}

// A sine through every stage at once: 16-bit mono at 22050 to float stereo at 44100, fed in
// device-sized blocks; both channels carry the same clean sine at the same frequency in Hz.
TEST(PcmFmtConverter, AllThreeStagesKeepTheSignal)
{
    CPcmFmtConverter c;
    SetUpConverter(c, Pcm(1, 22050, 16), Float(2, 44100));
    EXPECT_EQ(c.GetLatency(), 304);
    const int frames = 22050;
    // The amplitude is in 16-bit units and the frequency in cycles per input sample, hence the
    // division by 22050.
    const std::vector<float> sine = dsptest::MakeSine(frames, 1000.0 / 22050.0, 16000.0);
    std::vector<SHORT> in(sine.size());
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = SHORT(std::lround(sine[i]));
    std::vector<float> out;
    // Room for 1024 stereo frames, above the roughly 882 that 441 input frames yield when the rate
    // doubles.
    std::vector<float> block(2 * 1024);
    for (int pos = 0; pos < frames; pos += 441) {
        const int n = std::min(441, frames - pos);
        const int made = c.Convert(in.data() + pos, DWORD(n * 2), block.data(), DWORD(block.size() * 4), FALSE);
        ASSERT_EQ(c.GetLastResult(), S_OK);
        // Convert counts frames, and each output frame is two interleaved floats.
        out.insert(out.end(), block.begin(), block.begin() + 2 * made);
    }
    // The output falls short by 139.5 input frames that the resampler still holds when the input
    // ends: (22050 - 139.5) * 2 = 43821 frames, give or take 2.
    EXPECT_NEAR(double(out.size() / 2), (frames - 139.5) * 2.0, 2.0);
    for (int ch = 0; ch < 2; ++ch) {
        // Each channel is fitted on its own, starting at its offset and stepping over the other
        // one. The same 1000 Hz is now divided by 44100, because the rate has doubled.
        const dsptest::SineFit fit = dsptest::FitSine(out.data() + ch, 30000, 1000.0 / 44100.0, 2);
        EXPECT_NEAR(fit.amplitude, 16000.0 / 32768.0, 1e-4);
        EXPECT_LT(dsptest::Db(fit.residualRms / fit.amplitude), -80.0);
    }
}

TEST(PcmFmtConverter, NoStageCopies)
{
    CPcmFmtConverter c;
    SetUpConverter(c, Pcm(2, 44100, 16), Pcm(2, 44100, 16));
    const BYTE in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    BYTE out[8] = {};
    EXPECT_EQ(c.Convert(in, 10, out, 8, FALSE), 2); // 8 bytes copied, 2 frames
    EXPECT_EQ(out[7], 8);
    // Here the input is the limit: 6 bytes hold one whole 4-byte frame, and the half frame left
    // over is not counted.
    EXPECT_EQ(c.Convert(in, 6, out, 8, FALSE), 1);
}

TEST(PcmFmtConverter, UnsupportedConversionsConvertNothing)
{
    struct Case {
        const char* what;
        WAVEFORMATEX in, out;
        HRESULT result;
    };
    // Two 16-bit channels need 4 bytes per frame, so a block align of 2 contradicts the other
    // fields.
    WAVEFORMATEX badAlign = Pcm(2, 44100, 16);
    badAlign.nBlockAlign = 2;
    // The result separates two kinds of refusal. A format that is malformed in itself, such as 12
    // bits or a wrong block align, gives E_INVALIDARG; a well-formed one with no stage to handle
    // it, such as 40-bit PCM or four output channels, gives E_NOTIMPL.
    const Case cases[] = {
        {"float to integer", Float(2, 44100), Pcm(2, 44100, 16), E_NOTIMPL},
        {"integer widths", Pcm(2, 44100, 16), Pcm(2, 44100, 24), E_NOTIMPL},
        {"integer to 64-bit float", Pcm(2, 44100, 16), Format(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 64), E_NOTIMPL},
        {"12-bit", Format(WAVE_FORMAT_PCM, 1, 44100, 12), Float(1, 44100), E_INVALIDARG},
        {"40-bit", Pcm(1, 44100, 40), Float(1, 44100), E_NOTIMPL},
        {"stereo to four channels", Float(2, 44100), Float(4, 44100), E_NOTIMPL},
        {"block align that does not match", badAlign, Float(2, 44100), E_INVALIDARG},
    };
    alignas(4) BYTE in[64] = {};
    alignas(4) BYTE out[256] = {};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CPcmFmtConverter c;
        c.SetInputFormat(&k.in);
        c.SetOutputFormat(&k.out);
        // Prepare succeeds even for these pairs. A caller learns of the refusal only from Convert,
        // through 0 frames and GetLastResult.
        ASSERT_EQ(c.Prepare(), S_OK);
        EXPECT_EQ(c.Convert(in, sizeof(in), out, sizeof(out), FALSE), 0);
        EXPECT_EQ(c.GetLastResult(), k.result);
    }

    CPcmFmtConverter c;
    SetUpConverter(c, Pcm(2, 44100, 16), Float(2, 44100));
    EXPECT_EQ(c.Convert(nullptr, 4, out, 8, FALSE), 0);
    EXPECT_EQ(c.GetLastResult(), E_POINTER);
    EXPECT_EQ(c.Convert(in + 1, 4, out, 8, FALSE), 0); // 16-bit samples at an odd address
    EXPECT_EQ(c.GetLastResult(), E_INVALIDARG);

    // Only the setters' return values report a rejected tag or a null format, so callers have to
    // check them.
    const WAVEFORMATEX other = Format(WAVE_FORMAT_EXTENSIBLE, 2, 44100, 16);
    EXPECT_FALSE(c.SetInputFormat(&other));
    EXPECT_FALSE(c.SetOutputFormat(nullptr));
}

// Without prepared resamplers a rate change converts nothing rather than some channels.
TEST(PcmFmtConverter, RateStageNeedsPrepare)
{
    CPcmFmtConverter c;
    const WAVEFORMATEX in = Float(2, 48000), out = Float(2, 44100);
    c.SetInputFormat(&in);
    c.SetOutputFormat(&out);
    std::vector<float> data(2000, 0.1f), result(2000);
    // 8000 bytes are 1000 stereo float frames on either side, so neither size explains the 0; the
    // skipped Prepare does.
    EXPECT_EQ(c.Convert(data.data(), 8000, result.data(), 8000, FALSE), 0);
    EXPECT_EQ(c.GetLastResult(), E_UNEXPECTED);
    ASSERT_EQ(c.Prepare(), S_OK);
    EXPECT_GT(c.Convert(data.data(), 8000, result.data(), 8000, FALSE), 0);
}

// Each allocation of Prepare fails in turn: the result says so and the converter stays usable.
TEST(PcmFmtConverter, PrepareReportsEachAllocationFailure)
{
    CPcmFmtConverter c;
    const WAVEFORMATEX in = Float(2, 48000), out = Float(2, 44100);
    c.SetInputFormat(&in);
    c.SetOutputFormat(&out);
    std::vector<float> data(2000, 0.1f), result(2000);
    // With k allocations allowed, the one after them fails, so k from 0 to 5 hits each of the six
    // in turn.
    for (int k = 0; k < 6; ++k) { // two channels, three buffers each
        SCOPED_TRACE(k);
        {
            // The inner scope lifts the limit before Convert runs, so the E_UNEXPECTED below comes
            // from the state Prepare left behind and not from a new allocation failure.
            AllocationFailures fail(k);
            EXPECT_EQ(c.Prepare(), E_OUTOFMEMORY);
        }
        // Holds even for k = 5, where only the last buffer is missing: a partly prepared converter
        // does not convert.
        EXPECT_EQ(c.Convert(data.data(), 8000, result.data(), 8000, FALSE), 0);
        EXPECT_EQ(c.GetLastResult(), E_UNEXPECTED);
    }
    {
        // Five allocations were too few and six are enough, which pins the number Prepare needs.
        AllocationFailures fail(6);
        EXPECT_EQ(c.Prepare(), S_OK);
    }
    EXPECT_GT(c.Convert(data.data(), 8000, result.data(), 8000, FALSE), 0);
}

// A scratch buffer that cannot grow makes Convert fail with E_OUTOFMEMORY; the next call with
// memory available works.
TEST(PcmFmtConverter, ScratchAllocationFailureIsReported)
{
    CPcmFmtConverter c;
    // Two stages run here, format then channels, and the result between them needs a scratch
    // buffer. Prepare does not allocate it; Convert does so on demand, which is why the failure
    // below appears there.
    SetUpConverter(c, Pcm(1, 44100, 16), Float(2, 44100));
    std::vector<SHORT> in(1000, 1000);
    std::vector<float> out(2000);
    {
        AllocationFailures fail(0);
        EXPECT_EQ(c.Convert(in.data(), 2000, out.data(), 8000, FALSE), 0);
        EXPECT_EQ(c.GetLastResult(), E_OUTOFMEMORY);
        EXPECT_EQ(c.ReserveScratch(8000), E_OUTOFMEMORY);
    }
    EXPECT_EQ(c.Convert(in.data(), 2000, out.data(), 8000, FALSE), 1000);
    EXPECT_EQ(c.GetLastResult(), S_OK);

    // Once reserved, conversions up to that size need no memory at all.
    ASSERT_EQ(c.ReserveScratch(16000), S_OK);
    // This limit stays in force to the end of the test, so the conversion below passes only if it
    // allocates nothing.
    AllocationFailures fail(0);
    EXPECT_EQ(c.Convert(in.data(), 2000, out.data(), 8000, FALSE), 1000);
    EXPECT_EQ(c.GetLastResult(), S_OK);
}

TEST(PcmFmtConverter, RatesPositionsAndGetters)
{
    CPcmFmtConverter c;
    SetUpConverter(c, Pcm(2, 44100, 16), Float(2, 44100)); // block aligns 4 and 8
    // 4000 / 4 * 8 = 8000.
    EXPECT_EQ(c.InputToOutputBytes(4000), 8000);
    EXPECT_EQ(c.OutputToInputBytes(8000), 4000);
    EXPECT_EQ(c.OutputToInputBytes(8003), 4001); // equal rates: bytes scale directly
    EXPECT_EQ(c.GetLatency(), 0);

    // A rate of 0 is ignored and the old one stays.
    c.SetInputRate(0);
    EXPECT_EQ(c.GetInputRate(), 44100u);
    c.SetInputRate(22050);
    EXPECT_EQ(c.GetInputRate(), 22050u);
    // The latency follows the new rate at once, without another Prepare.
    EXPECT_EQ(c.GetLatency(), 304);
    EXPECT_EQ(c.InputToOutputBytes(4001), 16000); // 1000 frames -> 2000 frames of 8 bytes
    // With unequal rates the mapping goes through whole frames: 16007 / 8 = 2000 frames, then 1000
    // input frames of 4 bytes. The 7 odd bytes drop out.
    EXPECT_EQ(c.OutputToInputBytes(16007), 4000);
    // 2^40 bytes become 2^42, far beyond 32 bits, and the result must still be exact.
    EXPECT_EQ(c.InputToOutputBytes(LONGLONG(1) << 40), (LONGLONG(1) << 40) / 4 * 2 * 8);

    EXPECT_EQ(c.GetInputBlockAlign(), 4);
    EXPECT_EQ(c.GetOutputBlockAlign(), 8);
    EXPECT_EQ(c.GetInputChannels(), 2);
    EXPECT_EQ(c.GetOutputChannels(), 2);
    EXPECT_EQ(c.GetOutputRate(), 44100u);

    // Without formats the getters return 1 rather than 0, so dividing by a rate or block align
    // stays defined.
    CPcmFmtConverter empty;
    EXPECT_EQ(empty.GetInputRate(), 1u);
    EXPECT_EQ(empty.GetOutputRate(), 1u);
    EXPECT_EQ(empty.GetInputBlockAlign(), 1);
    EXPECT_EQ(empty.GetOutputBlockAlign(), 1);
    EXPECT_EQ(empty.GetInputChannels(), 1);
    EXPECT_EQ(empty.GetOutputChannels(), 1);
}

// ---- float to integer ----

TEST(PcmFmtConvertLite, FloatToIntegerWithClipping)
{
    // Engine floats, 1.0 = 32768: full scale and beyond clip.
    const float source[6] = {0.5f, -0.5f, 1.0f, -1.0f, 32767.0f / 32768.0f, 2.5f / 32768.0f};
    struct Case {
        WORD bits;
        std::vector<INT> expected;
    };
    // The limits are symmetric, so -1.0 becomes -32767 and not -32768. Wider formats scale the
    // same 16-bit value: 2.5 becomes 2 in 16 bits, 2.5 * 256 = 640 in 24 and 2.5 * 65536 = 163840
    // in 32.
    const Case cases[] = {
        {16, {16384, -16384, 32767, -32767, 32767, 2}},
        {24, {0x400000, -0x400000, 0x7FFFFF, -0x7FFFFF, 0x7FFF00, 640}},
        {32, {0x40000000, -0x40000000, 0x7FFFFFFF, -0x7FFFFFFF, 0x7FFF0000, 163840}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bits);
        CPcmFmtConvertLite c;
        const WAVEFORMATEX in = Float(2, 44100), out = Pcm(2, 44100, k.bits);
        c.SetInputFormat(&in);
        c.SetOutputFormat(&out);
        // Convert overwrites its input, so each width starts from a fresh copy of the source.
        float data[6];
        std::memcpy(data, source, sizeof(data));
        alignas(4) BYTE bytes[24] = {};
        EXPECT_EQ(c.Convert(sizeof(data), data, bytes, sizeof(bytes)), 3);
        // Only 1.0 and -1.0 clip; 32767 / 32768 lands exactly on the limit and is not counted.
        EXPECT_EQ(c.GetLastClipCount(), 2);
        EXPECT_EQ(data[0], 16384.0f); // scaled in place
        for (int i = 0; i < 6; ++i) {
            INT v = 0;
            if (k.bits == 16) {
                SHORT s;
                std::memcpy(&s, bytes + 2 * i, 2);
                v = s;
            } else if (k.bits == 24) {
                v = INT(bytes[3 * i]) | (INT(bytes[3 * i + 1]) << 8) | (INT(bytes[3 * i + 2]) << 16);
                // Sign-extends from 24 bits: -0x400000 is stored as 0xC00000, and subtracting
                // 0x1000000 restores it.
                if (v & 0x800000)
                    v -= 0x1000000;
            } else {
                std::memcpy(&v, bytes + 4 * i, 4);
            }
            EXPECT_EQ(v, k.expected[size_t(i)]) << i;
        }
    }
}

TEST(PcmFmtConvertLite, BoundsAndUnsupported)
{
    CPcmFmtConvertLite c;
    const WAVEFORMATEX in = Float(2, 44100), out16 = Pcm(2, 44100, 16);
    c.SetInputFormat(&in);
    c.SetOutputFormat(&out16);
    float data[8] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    SHORT out[8] = {};
    // Only whole frames that fit: 10 bytes of room hold 2 stereo 16-bit frames.
    EXPECT_EQ(c.Convert(sizeof(data), data, out, 10), 2);
    // The two spare bytes could hold one more sample but not a whole frame, so the fifth sample
    // stays untouched.
    EXPECT_EQ(out[4], 0);
    EXPECT_FLOAT_EQ(data[4], 0.1f); // frames not converted are not scaled either
    EXPECT_EQ(c.Convert(sizeof(data), nullptr, out, sizeof(out)), 0);
    EXPECT_EQ(c.GetLastResult(), E_POINTER);

    const WAVEFORMATEX out8 = Pcm(2, 44100, 8);
    c.SetOutputFormat(&out8);
    EXPECT_EQ(c.Convert(sizeof(data), data, out, sizeof(out)), 0);
    EXPECT_EQ(c.GetLastResult(), E_NOTIMPL);
    const WAVEFORMATEX mono = Pcm(1, 44100, 16);
    // A different channel count is reported as E_INVALIDARG, unlike the unsupported width above.
    c.SetOutputFormat(&mono);
    EXPECT_EQ(c.Convert(sizeof(data), data, out, sizeof(out)), 0);
    EXPECT_EQ(c.GetLastResult(), E_INVALIDARG);

    // Equal tags copy bytes.
    const WAVEFORMATEX same = Float(2, 44100);
    c.SetOutputFormat(&same);
    float copy[8] = {};
    EXPECT_EQ(c.Convert(sizeof(data), data, copy, 16), 2);
    // Compared with data and not with 0.1f, because the first Convert scaled these values in
    // place.
    EXPECT_EQ(copy[3], data[3]);
    EXPECT_EQ(copy[4], 0.0f);
}

// ---- the page block ----

TEST(MemBuffer, AllocateAndFree)
{
    CMemBuffer b;
    EXPECT_EQ(b.Free(), 0); // nothing to release
    ASSERT_TRUE(b.Allocate(10000));
    // The size kept is the one requested, not one rounded up to whole pages.
    EXPECT_EQ(b.m_size, 10000u);
    EXPECT_EQ(static_cast<BYTE*>(b.m_pData)[9999], 0); // zero-filled
    EXPECT_EQ(b.Free(), TRUE);
    EXPECT_EQ(b.m_pData, nullptr);
    EXPECT_EQ(b.m_size, 0u);
    EXPECT_FALSE(b.Allocate(0));
    EXPECT_FALSE(b.Allocate(SIZE_T(1) << 60)); // no address space for it

    // A block stored by its user is released the same way.
    b.m_pData = CMemBuffer::AllocatePages(4096);
    // A user who stores a block directly sets both fields, pointer and size, before handing it to
    // Free.
    b.m_size = 4096;
    EXPECT_EQ(b.Free(), TRUE);
    {
        AllocationFailures fail(0);
        EXPECT_FALSE(b.Allocate(4096));
        // The limit covers the static page function as well as the member.
        EXPECT_EQ(CMemBuffer::AllocatePages(4096), nullptr);
    }
}

} // namespace
