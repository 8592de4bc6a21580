// Envelopes and spectral energy: the envelope's layout and window arithmetic, and the energy of
// generated blocks checked against the DFT the builder stands for.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "CPfBeatList.h"
#include "CPfPcmThumbnail.h"
#include "CPfSpecEngBuilder.h"

namespace {

// Checks the tempo-to-window arithmetic, the value storage of an envelope and the spectral energy
// of 256-sample blocks, mostly against numbers worked out by hand. Two helpers build the
// envelopes: one runs a signal through a builder block by block, the other stores given values
// directly, so window arithmetic can be tested without any spectrum. Two orders of calls matter:
// an envelope is allocated and filled before its tempo is set, and magnitudes are read after a
// block is computed. The spectral cases rest on one scale, in which a sine centred on a bin gives
// a value equal to its amplitude.
constexpr double kPi = 3.14159265358979323846;
constexpr int kBlock = CPfSpecEngBuilder::kBlockSize;

// The spectral envelope of a mono 44100 Hz signal, one value per whole block of 256 samples.
CPfPcmThumbnail SpectralEnvelope(const std::vector<float>& signal)
{
    CPfPcmThumbnail envelope;
    envelope.Allocate(44100, static_cast<INT64>(signal.size()), kBlock);
    CPfSpecEngBuilder builder;
    // The bound is the number of whole blocks, so the builder never reads past the end of the
    // signal. A signal shorter than one block has a count of 0 and skips the loop.
    for (LONG b = 0; b < envelope.GetCount(); ++b)
        envelope.SetValue(b, builder.ComputeBlock(signal.data() + static_cast<size_t>(b) * kBlock));
    return envelope;
}

// Stores the values as they are, one frame per value. At the default rate of 1 a frame is also a
// second, so a measure at 120 BPM is 2 values and one at 60 BPM is 4.
CPfPcmThumbnail EnvelopeOf(const std::vector<float>& values, UINT rate = 1)
{
    CPfPcmThumbnail envelope;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns an envelope.
    EXPECT_TRUE(envelope.Allocate(rate, static_cast<INT64>(values.size()), 1));
    for (size_t i = 0; i < values.size(); ++i)
        envelope.SetValue(static_cast<int>(i), values[i]);
    return envelope;
}

// Magnitude of bin k of the plain DFT of the Hamming-windowed block, divided by 128.
double ReferenceMagnitude(const float* block, int k)
{
    double re = 0, im = 0;
    for (int n = 0; n < kBlock; ++n) {
        // The cosine's period is the block size itself, not one less. The window therefore has
        // just three DFT terms, 0.54 in the middle and 0.23 on either side, which is what gives
        // the exact bin values used below. It runs from 0.08 at n = 0 to 1.0 at n = 128.
        const double w = 0.54 - 0.46 * std::cos(2 * kPi * n / kBlock);
        const double x = block[n] * w;
        re += x * std::cos(2 * kPi * k * n / kBlock);
        im -= x * std::sin(2 * kPi * k * n / kBlock);
    }
    // 128 is half the block, so a sine of amplitude A centred on bin k gives 0.54 * A here.
    return std::sqrt(re * re + im * im) / 128.0;
}

// ---------------------------------------------------------------------------------------------
// FramesPerMeasure

struct MeasureCase {
    float bpm;
    UINT rate;
    INT64 frames;
};

class FramesPerMeasureTest : public testing::TestWithParam<MeasureCase> {};

TEST_P(FramesPerMeasureTest, FourBeatsInFloat)
{
    // The expected values follow rate / (bpm / 240), cut to an integer: at 120 BPM 44100 / 0.5 =
    // 88200, at 164 BPM 64536.58 becomes 64536.
    EXPECT_EQ(FramesPerMeasure(GetParam().bpm, GetParam().rate), GetParam().frames);
}

// A negative tempo is not caught but gives a negative length, which the window code has to treat
// as no window. Zero, NaN and infinity all end as 0 instead of reaching the integer conversion as
// an unrepresentable number.
INSTANTIATE_TEST_SUITE_P(
    Cases, FramesPerMeasureTest,
    testing::Values(MeasureCase{120.0f, 44100, 88200}, MeasureCase{60.0f, 44100, 176400},
                    MeasureCase{164.0f, 44100, 64536},  // 44100 / 0.68333334f, truncated
                    MeasureCase{17640.0f, 44100, 600}, MeasureCase{120.0f, 1, 2},
                    MeasureCase{120.0f, 0, 0}, MeasureCase{0.0f, 44100, 0},
                    MeasureCase{-120.0f, 44100, -88200},
                    // A tempo whose quarter rounds to a denormal quotient, or no number at
                    // all, has no measure length.
                    MeasureCase{1e-44f, 44100, 0},
                    MeasureCase{std::numeric_limits<float>::quiet_NaN(), 44100, 0},
                    MeasureCase{std::numeric_limits<float>::infinity(), 44100, 0}));

// ---------------------------------------------------------------------------------------------
// CPfPcmThumbnail layout

struct AllocateCase {
    UINT rate;
    INT64 frames;
    WORD framesPerValue;
    // Also the expected result of GetData, which succeeds just when the envelope holds values.
    BOOL ok;
    // Whole blocks: frames / framesPerValue, rounded down, or 0 when the allocation fails.
    LONG count;
    UINT rateAfter;  // from a starting rate of 22050
    WORD blockAfter;
};

class ThumbnailAllocate : public testing::TestWithParam<AllocateCase> {};

TEST_P(ThumbnailAllocate, LayoutAndCount)
{
    const AllocateCase& c = GetParam();
    CPfPcmThumbnail envelope;
    // The case under test is a second allocation on the same object. The first leaves four values,
    // a rate of 22050 and a marker of 5 at index 0, so a kept rate and a stale value would both
    // show.
    ASSERT_TRUE(envelope.Allocate(22050, 1024, 256));
    envelope.SetValue(0, 5.0f);
    EXPECT_EQ(envelope.Allocate(c.rate, c.frames, c.framesPerValue), c.ok);
    EXPECT_EQ(envelope.GetCount(), c.count);
    // Holds for failed allocations too: the layout is taken over even when no values can be had,
    // including a frame count of 0 or -512.
    EXPECT_EQ(envelope.GetFrameCount(), c.frames);
    EXPECT_EQ(envelope.GetSampleRate(), c.rateAfter);
    EXPECT_EQ(envelope.GetFramesPerValue(), c.blockAfter);
    // New values are zero, whatever the old ones were.
    for (LONG i = 0; i < envelope.GetCount(); ++i)
        EXPECT_EQ(envelope.GetValueOrZero(i), 0.0f);
    float* data = nullptr;
    // 99 is no case's count, so a successful GetData that left n alone would be noticed.
    UINT n = 99;
    EXPECT_EQ(envelope.GetData(&data, &n), c.ok);
    if (c.ok)
        EXPECT_EQ(n, static_cast<UINT>(c.count));
}

// The failing rows expect the new rate and block, not the starting 22050 and 256. 255 frames at
// 256 per value fail because 255 / 256 is 0 values, and an envelope of no values counts as a
// failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThumbnailAllocate,
    testing::Values(
        // The last 232 frames have no value.
        AllocateCase{44100, 1000, 256, TRUE, 3, 44100, 256},
        AllocateCase{44100, 768, 256, TRUE, 3, 44100, 256},
        AllocateCase{0, 1000, 256, TRUE, 3, 22050, 256},  // rate 0 keeps the rate
        AllocateCase{48000, 10, 0, TRUE, 10, 48000, 1},   // block 0 is taken as 1
        AllocateCase{44100, 255, 256, FALSE, 0, 44100, 256},
        AllocateCase{44100, 0, 256, FALSE, 0, 44100, 256},
        AllocateCase{44100, -512, 256, FALSE, 0, 44100, 256},
        // More values than a 32-bit count holds cannot be had.
        AllocateCase{44100, INT64(1) << 40, 1, FALSE, 0, 44100, 1}));

TEST(Thumbnail, NewEnvelopeIsEmptyAndInert)
{
    CPfPcmThumbnail envelope;
    EXPECT_EQ(envelope.GetCount(), 0);
    EXPECT_EQ(envelope.GetSampleRate(), 1u);
    EXPECT_EQ(envelope.GetFramesPerValue(), 1);
    EXPECT_EQ(envelope.GetPeakWindowMean(), 0.0f);
    // A tempo of 0 asks for the stored measure window, which is 0 until a tempo is set.
    EXPECT_EQ(envelope.GetMeasureValues(0.0f), 0u);

    // A failed read must leave the caller's variable alone, which the 7 makes visible.
    float v = 7.0f;
    EXPECT_FALSE(envelope.GetValue(0, &v));
    EXPECT_EQ(v, 7.0f);
    EXPECT_EQ(envelope.GetValueOrZero(0), 0.0f);
    envelope.SetValue(0, 1.0f);  // ignored
    float* data = nullptr;
    UINT n = 0;
    EXPECT_FALSE(envelope.GetData(&data, &n));
    EXPECT_EQ(envelope.GetMax(), 0.0f);
    EXPECT_EQ(envelope.GetMin(), 0.0f);
    EXPECT_EQ(envelope.GetMaxInRange(0, 10), 0.0f);
    EXPECT_EQ(envelope.GetMaxWindowMean(120.0f), 0.0f);
    // The list does hold a position 0, so the mean of 0 comes from the envelope having no values
    // and not from a missing position.
    CPfBeatList list;
    list.AddPosition(0);
    EXPECT_EQ(envelope.GetMeanBetween(0, list, 0), 0.0f);
}

TEST(Thumbnail, ValueAccessStaysInsideTheEnvelope)
{
    CPfPcmThumbnail envelope = EnvelopeOf({1, 2, 3});
    float v = -1.0f;
    EXPECT_TRUE(envelope.GetValue(2, &v));
    EXPECT_EQ(v, 3.0f);
    EXPECT_FALSE(envelope.GetValue(3, &v));
    EXPECT_FALSE(envelope.GetValue(-1, &v));
    EXPECT_FALSE(envelope.GetValue(0, nullptr));
    // Still the 3 from the last successful read: none of the three failed reads wrote to v.
    EXPECT_EQ(v, 3.0f);
    EXPECT_EQ(envelope.GetValueOrZero(-1), 0.0f);
    EXPECT_EQ(envelope.GetValueOrZero(3), 0.0f);
    // Writes outside the envelope are dropped. Had one landed on a stored value, the maximum below
    // would be 9.
    envelope.SetValue(3, 9.0f);
    envelope.SetValue(-1, 9.0f);
    EXPECT_EQ(envelope.GetMax(), 3.0f);
    EXPECT_EQ(envelope.GetMin(), 1.0f);
}

TEST(Thumbnail, CopyTakesLayoutValuesAndTempoState)
{
    CPfPcmThumbnail source;
    ASSERT_TRUE(source.Allocate(44100, 44100 * 4, 256));
    for (LONG i = 0; i < source.GetCount(); ++i)
        source.SetValue(i, static_cast<float>(i % 7));
    // Set after the values are filled in, because the peak window mean is computed from them at
    // this point.
    source.SetTempo(120.0f);

    CPfPcmThumbnail copy(source);
    EXPECT_EQ(copy.GetCount(), source.GetCount());
    EXPECT_EQ(copy.GetFrameCount(), source.GetFrameCount());
    EXPECT_EQ(copy.GetSampleRate(), 44100u);
    EXPECT_EQ(copy.GetFramesPerValue(), 256);
    EXPECT_EQ(copy.GetPeakWindowMean(), source.GetPeakWindowMean());
    // A measure at 120 BPM is 88200 frames, and 88200 / 256 = 344.5 is cut to 344.
    EXPECT_EQ(copy.GetMeasureWindow(), 344u);
    for (LONG i = 0; i < source.GetCount(); ++i)
        ASSERT_EQ(copy.GetValueOrZero(i), source.GetValueOrZero(i));

    // The copy owns its values.
    copy.SetValue(0, 100.0f);
    // Value 0 was 0 % 7 = 0, so a shared buffer would show the 100 here.
    EXPECT_EQ(source.GetValueOrZero(0), 0.0f);

    // Copying an envelope without values leaves none, with the source's layout.
    CPfPcmThumbnail empty;
    // Assignment to an envelope that already holds values and a tempo: both must go, so the
    // measure window falls back to 0 as well.
    copy = empty;
    EXPECT_EQ(copy.GetCount(), 0);
    EXPECT_EQ(copy.GetSampleRate(), 1u);
    EXPECT_EQ(copy.GetMeasureWindow(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Window arithmetic

TEST(Thumbnail, MaxWindowMeanSlidesOverTheLastKValues)
{
    // At rate 1 a measure of 120 BPM spans two values.
    CPfPcmThumbnail envelope = EnvelopeOf({1, 1, 1, 5});
    // k is 2, and the best window is the last one: (1 + 5) / 2 = 3.
    EXPECT_EQ(envelope.GetMaxWindowMean(120.0f), 3.0f);
    // Windows at the start hold fewer values but are still divided by k.
    EXPECT_EQ(EnvelopeOf({4, 0, 0, 0}).GetMaxWindowMean(120.0f), 2.0f);
    // A window longer than the envelope: the whole sum over k.
    EXPECT_EQ(EnvelopeOf({3, 3}).GetMaxWindowMean(60.0f), 1.5f);
    // No window at all.
    EXPECT_EQ(envelope.GetMaxWindowMean(0.0f), 0.0f);
    // The measure length is -2 values here, which counts as no window.
    EXPECT_EQ(envelope.GetMaxWindowMean(-120.0f), 0.0f);
    // Negative values never make the best mean fall below 0.
    EXPECT_EQ(EnvelopeOf({-1, -2}).GetMaxWindowMean(120.0f), 0.0f);
}

TEST(Thumbnail, SetTempoSetsPeakAndMeasureWindow)
{
    CPfPcmThumbnail envelope;
    ASSERT_TRUE(envelope.Allocate(44100, 44100 * 10, 256));
    // The loud stretch is exactly one measure window long, 344 values. One window position fits it
    // fully and gives a mean of 2. A window one value off would give 2 - 1.5 / 344 = 1.9956, well
    // outside the tolerance at the end.
    for (LONG i = 0; i < envelope.GetCount(); ++i)
        envelope.SetValue(i, i >= 1000 && i < 1344 ? 2.0f : 0.5f);
    EXPECT_EQ(envelope.GetMeasureValues(0.0f), 0u);
    EXPECT_EQ(envelope.GetMeasureValues(120.0f), 344u);  // 88200 / 256

    envelope.SetTempo(120.0f);
    EXPECT_EQ(envelope.GetMeasureWindow(), 344u);
    EXPECT_EQ(envelope.GetMeasureValues(0.0f), 344u);
    // A tempo other than 0 is worked out afresh instead of using the stored window: 176400 / 256 =
    // 689.06, cut to 689.
    EXPECT_EQ(envelope.GetMeasureValues(60.0f), 689u);
    EXPECT_NEAR(envelope.GetPeakWindowMean(), 2.0f, 1e-5f);
}

struct MeanCase {
    const char* name;
    std::vector<INT64> positions;  // frames; block = 4 frames
    // Indexes into positions, not frames. An index past the end of the list stands for a missing
    // start or end.
    int a;
    int b;
    float mean;
};

class MeanBetween : public testing::TestWithParam<MeanCase> {};

TEST_P(MeanBetween, MeanOfTheBlocksBetweenTwoPositions)
{
    // Eight values 1 .. 8 at 4 frames per value.
    CPfPcmThumbnail envelope;
    ASSERT_TRUE(envelope.Allocate(44100, 32, 4));
    for (int i = 0; i < 8; ++i)
        envelope.SetValue(i, static_cast<float>(i + 1));
    CPfBeatList list;
    // Added in the order given, since a and b refer to that order. The reversed case relies on it:
    // sorted positions would give blocks 1 to 5 and a mean of 4 instead of 0.
    for (const INT64 p : GetParam().positions)
        list.AddPosition(p);
    // Both end blocks count. For the positions 4 and 15 the blocks are 4 / 4 = 1 and 15 / 4 = 3,
    // whose values 2, 3 and 4 have the mean 3.
    EXPECT_FLOAT_EQ(envelope.GetMeanBetween(GetParam().a, list, GetParam().b), GetParam().mean);
}

// A missing start counts as block 0 and a missing end as the last block. A start before 0 is
// raised to block 0 and an end past the envelope is lowered to block 7, but an end before the
// start gives 0. The names become part of the test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeanBetween,
    testing::Values(MeanCase{"SingleBlock", {8, 9}, 0, 1, 3.0f},
                    MeanCase{"SamePosition", {13}, 0, 0, 4.0f},
                    MeanCase{"Range", {4, 15}, 0, 1, 3.0f},            // blocks 1..3
                    MeanCase{"EndCapped", {20, 1000}, 0, 1, 7.0f},      // blocks 5..7
                    MeanCase{"MissingEnd", {24}, 0, 5, 7.5f},           // blocks 6..7
                    MeanCase{"MissingStart", {8}, 3, 0, 2.0f},          // blocks 0..2
                    MeanCase{"NegativeStart", {-40, 4}, 0, 1, 1.5f},    // blocks 0..1
                    MeanCase{"Reversed", {20, 4}, 0, 1, 0.0f},
                    MeanCase{"StartPastEnd", {400, 800}, 0, 1, 0.0f},
                    MeanCase{"NegativeEnd", {0, -4}, 0, 1, 0.0f}),
    [](const testing::TestParamInfo<MeanCase>& info) { return info.param.name; });

struct RangeCase {
    int a;
    int b;
    float max;
};

class MaxInRange : public testing::TestWithParam<RangeCase> {};

TEST_P(MaxInRange, LargestValueOfTheRange)
{
    const CPfPcmThumbnail envelope = EnvelopeOf({1, 4, 2, 8, 3});
    EXPECT_EQ(envelope.GetMaxInRange(GetParam().a, GetParam().b), GetParam().max);
}

// An end past the envelope is cut to it, but a start outside gives 0. A start of -1 is not raised
// to 0, unlike a negative start position in the mean above.
INSTANTIATE_TEST_SUITE_P(Cases, MaxInRange,
                         testing::Values(RangeCase{0, 4, 8}, RangeCase{0, 2, 4}, RangeCase{4, 100, 3},
                                         RangeCase{2, 0, 2},  // empty range: value a alone
                                         RangeCase{5, 9, 0}, RangeCase{-1, 3, 0}));

// ---------------------------------------------------------------------------------------------
// Spectral energy of single blocks

TEST(SpecEng, SilenceAndConstantBlocks)
{
    CPfSpecEngBuilder builder;
    EXPECT_EQ(builder.GetBlockSize(), 256);
    std::vector<float> block(kBlock, 0.0f);
    EXPECT_EQ(builder.ComputeBlock(block.data()), 0.0f);
    EXPECT_EQ(builder.ComputeBlock(nullptr), 0.0f);
    // The negative level shows that the sign is lost in the magnitude.
    for (const float a : {0.25f, 1.0f, -0.8f}) {
        std::fill(block.begin(), block.end(), a);
        // Only the window's leakage into bin 1 is left of a constant.
        EXPECT_NEAR(builder.ComputeBlock(block.data()), 0.46f * std::fabs(a), 2e-5f) << a;
        // Fatal, because the checks below index the pointer.
        ASSERT_NE(builder.GetMagnitudes(), nullptr);
        EXPECT_NEAR(builder.GetMagnitudes()[1], 0.46f * std::fabs(a), 2e-5f);
        // Bin 0 packs DC (1.08 A, the window's mean of 0.54 over 128) and Nyquist (0 here).
        EXPECT_NEAR(builder.GetMagnitudes()[0], 1.08f * std::fabs(a), 2e-5f);
    }
}

struct BinCase {
    // Between 2 and 126, so that both neighbours stay within bins 1 to 127, the ones that are
    // summed. A sine on bin 1 would lose its lower 0.23 to bin 0.
    int bin;
    float amplitude;
    double phase;
};

class SpecEngSine : public testing::TestWithParam<BinCase> {};

TEST_P(SpecEngSine, ExactBinSineGivesItsAmplitude)
{
    const BinCase& c = GetParam();
    std::vector<float> block(kBlock);
    for (int n = 0; n < kBlock; ++n)
        block[n] = static_cast<float>(c.amplitude * std::sin(2 * kPi * c.bin * n / kBlock + c.phase));
    CPfSpecEngBuilder builder;
    // The three bins checked below add up to the amplitude: 0.23 + 0.54 + 0.23 = 1. The phase must
    // make no difference, hence its varied values.
    EXPECT_NEAR(builder.ComputeBlock(block.data()), c.amplitude, 1e-4f * c.amplitude + 1e-6f);
    const float* m = builder.GetMagnitudes();
    EXPECT_NEAR(m[c.bin], 0.54f * c.amplitude, 1e-5f);
    EXPECT_NEAR(m[c.bin - 1], 0.23f * c.amplitude, 1e-5f);
    EXPECT_NEAR(m[c.bin + 1], 0.23f * c.amplitude, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Bins, SpecEngSine,
                         testing::Values(BinCase{2, 1.0f, 0.0}, BinCase{3, 0.5f, 1.0}, BinCase{10, 0.7f, 0.3},
                                         BinCase{37, 0.1f, 2.0}, BinCase{64, 1.0f, 0.0},
                                         BinCase{100, 0.25f, -1.2}, BinCase{126, 0.9f, 0.7}));

TEST(SpecEng, MagnitudesEqualTheScaledDftOfTheWindowedBlock)
{
    // A fixed seed, so that a failure can be repeated.
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    // One builder serves all eight rounds, so anything carried over from one block to the next
    // would show as a difference from the reference.
    CPfSpecEngBuilder builder;
    std::vector<float> block(kBlock);
    for (int round = 0; round < 8; ++round) {
        for (float& s : block)
            s = sample(random);
        const float value = builder.ComputeBlock(block.data());
        const float* m = builder.GetMagnitudes();
        double sum = 0;
        // Bin 0 is left out of both the comparison and the sum, as it packs DC and Nyquist
        // together and does not count towards the block's value.
        for (int k = 1; k < 128; ++k) {
            const double expected = ReferenceMagnitude(block.data(), k);
            ASSERT_NEAR(m[k], expected, 2e-5) << "bin " << k;
            sum += expected;
        }
        EXPECT_NEAR(value, sum, 2e-4 * sum);
    }
}

struct ToneCase {
    const char* band;
    double hz;
};

class SpecEngTone : public testing::TestWithParam<ToneCase> {};

TEST_P(SpecEngTone, ToneEnergyLandsInItsBand)
{
    // A tone between bins spreads over a few bins around its frequency; the energy stays close
    // to the amplitude (more than an exact bin, as more bins carry leakage).
    const double hz = GetParam().hz;
    std::vector<float> block(kBlock);
    for (int n = 0; n < kBlock; ++n)
        block[n] = static_cast<float>(0.5 * std::sin(2 * kPi * hz * n / 44100.0));
    CPfSpecEngBuilder builder;
    const float value = builder.ComputeBlock(block.data());
    // The tone's amplitude is 0.5, so the value may lie between 0.9 and 2 times the amplitude.
    EXPECT_GT(value, 0.45f);
    EXPECT_LT(value, 1.0f);
    const float* m = builder.GetMagnitudes();
    int peak = 1;
    for (int k = 2; k < 128; ++k)
        if (m[k] > m[peak])
            peak = k;
    // The tone's frequency in bins, usually a fraction: 1234.5 Hz is at 7.17, so the peak must be
    // bin 7. The High tone, at 64.499, is nearly the halfway case, which is why the limit below is
    // half a bin.
    const double expectedBin = hz * kBlock / 44100.0;
    EXPECT_LE(std::fabs(peak - expectedBin), 0.5 + 1e-9) << GetParam().band;
    // Energy away from the tone is the window's side lobes only (at most about 13 % of the
    // value, for a tone halfway between two bins).
    double far = 0;
    for (int k = 1; k < 128; ++k)
        if (std::abs(k - peak) > 3)
            far += m[k];
    EXPECT_LT(far, 0.15 * value) << GetParam().band;
}

INSTANTIATE_TEST_SUITE_P(Bands, SpecEngTone,
                         testing::Values(ToneCase{"Bass", 689.0}, ToneCase{"LowMid", 1234.5},
                                         ToneCase{"Mid", 4000.0}, ToneCase{"High", 11025.0 + 86.0},
                                         ToneCase{"Top", 20000.0}),
                         [](const testing::TestParamInfo<ToneCase>& info) { return info.param.band; });

// ---------------------------------------------------------------------------------------------
// Envelopes of generated signals

TEST(SpectralEnvelope, ClicksLandInTheirBlocks)
{
    // A click (one sample) has a flat spectrum: its block's value is 127/128 of the windowed
    // sample; every other block is silent.
    const std::vector<int> clicks = {0, 300, 5 * kBlock + 128, 9 * kBlock + 255, 20 * kBlock + 17};
    // The extra 100 samples are a partial block, which gets no value.
    std::vector<float> signal(32 * kBlock + 100, 0.0f);
    for (const int c : clicks)
        signal[c] = 0.8f;
    const CPfPcmThumbnail envelope = SpectralEnvelope(signal);
    ASSERT_EQ(envelope.GetCount(), 32);
    std::vector<float> expected(32, 0.0f);
    for (const int c : clicks) {
        const int offset = c % kBlock;
        const double w = 0.54 - 0.46 * std::cos(2 * kPi * offset / kBlock);
        // Each of the 127 summed bins has the magnitude 0.8 * w / 128. At offset 0 the window is
        // 0.08, giving 0.0635; at offset 128 it is 1, giving 0.79375. Plain assignment is enough
        // because no two clicks share a block.
        expected[c / kBlock] = static_cast<float>(0.8 * w * 127.0 / 128.0);
    }
    for (int b = 0; b < 32; ++b)
        EXPECT_NEAR(envelope.GetValueOrZero(b), expected[b], 1e-5f) << "block " << b;
}

TEST(SpectralEnvelope, SineBurstsRaiseExactlyTheirBlocks)
{
    // Bursts of bin-centred sines starting and ending on block boundaries.
    struct Burst {
        int firstBlock;
        int blocks;
        int bin;
        float amplitude;
    };
    // The bursts cover blocks 3 to 6, 12, and 20 to 29. They must not overlap, because the signal
    // loop overwrites samples and the expected value is a single amplitude.
    const Burst bursts[] = {{3, 4, 8, 0.5f}, {12, 1, 40, 1.0f}, {20, 10, 100, 0.2f}};
    std::vector<float> signal(40 * kBlock, 0.0f);
    for (const Burst& b : bursts)
        for (int n = b.firstBlock * kBlock; n < (b.firstBlock + b.blocks) * kBlock; ++n)
            signal[n] = static_cast<float>(b.amplitude * std::sin(2 * kPi * b.bin * n / kBlock));
    const CPfPcmThumbnail envelope = SpectralEnvelope(signal);
    ASSERT_EQ(envelope.GetCount(), 40);
    for (int i = 0; i < 40; ++i) {
        float expected = 0.0f;
        for (const Burst& b : bursts)
            if (i >= b.firstBlock && i < b.firstBlock + b.blocks)
                expected = b.amplitude;
        EXPECT_NEAR(envelope.GetValueOrZero(i), expected, 1e-4f) << "block " << i;
    }
    EXPECT_NEAR(envelope.GetMax(), 1.0f, 1e-4f);
    // Exactly 0, without a tolerance, because a block of zeros gives exactly 0.
    EXPECT_EQ(envelope.GetMin(), 0.0f);
}

TEST(SpectralEnvelope, PartialLastBlockHasNoValue)
{
    // 1023 frames, one short of a fourth block.
    std::vector<float> signal(3 * kBlock + 255, 0.3f);
    const CPfPcmThumbnail envelope = SpectralEnvelope(signal);
    EXPECT_EQ(envelope.GetCount(), 3);
    // The frame count keeps the full length given to Allocate, so it can exceed the count times
    // the block size, here 768.
    EXPECT_EQ(envelope.GetFrameCount(), 3 * kBlock + 255);
}

}  // namespace
