// The resampler: its coefficient tables, the frequency and purity of resampled sines, stop-band
// rejection, exact block-size independence, the bypass, frame counts and gap-free pulling at
// the conversion ratios the engine uses (key changes, turntable speeds, device rates).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "CMemBuffer.h"
#include "CResampler.h"
#include "DspTestSignals.h"
#include "ResamplerKernels.h"
#include "ResamplerTables.h"

namespace {

using dsptest::Db;
using dsptest::FitSine;
using dsptest::MakeSine;

// The step the resampler really takes: d in 24-bit fixed point per 2x sample.
double EffectiveStep(double ratio)
{
    return std::floor((1.0 / ratio) * 33554432.0) / 33554432.0;
}

std::vector<float> ResampleAll(CResampler& r, double ratio, const std::vector<float>& in)
{
    std::vector<float> out(size_t(double(in.size()) * ratio * 1.1 + 64));
    const int n = r.Process(ratio, in.data(), int(in.size()), 1, FALSE, out.data(), int(out.size()), 1);
    EXPECT_EQ(r.GetLastInputFrames(), int(in.size()));
    out.resize(size_t(n));
    return out;
}

CResampler& Fresh(CResampler& r)
{
    EXPECT_TRUE(r.Init(0.25, 4.0));
    return r;
}

// ---- tables ----

TEST(ResamplerTables, RecordsAndRowsHaveTheirShape)
{
    const CvResamplerTables& t = CvResamplerGetTables();
    EXPECT_EQ(t.records[0].threshold, 1 << 24);
    EXPECT_EQ(t.records[16].threshold, 3 * (1 << 24) + 1);
    for (int k = 0; k < kCvHalfBandRecordCount; ++k) {
        SCOPED_TRACE(k);
        const CvHalfBandRecord& r = t.records[k];
        EXPECT_EQ(r.threshold, k == 16 ? 3 * (1 << 24) + 1 : int(std::pow(3.0, k / 16.0) * (1 << 24)));
        EXPECT_EQ(r.reserved, 0);
        if (k > 0) {
            EXPECT_GT(r.threshold, t.records[k - 1].threshold);
        }
        double even = r.c[128], odd = 0;
        for (int i = 0; i < 64; ++i) {
            even += 2 * r.c[2 * i];
            odd += 2 * r.c[2 * i + 1];
        }
        EXPECT_NEAR(even, 1.0, 1e-12); // unit gain at DC on both phases
        EXPECT_NEAR(odd, 1.0, 1e-12);
        // Narrower designs for larger steps: the centre weight falls with the cut-off.
        if (k > 0) {
            EXPECT_LT(r.c[128], t.records[k - 1].c[128]);
        }
    }
    // The upsampling record is an exact half band.
    EXPECT_EQ(t.records[0].c[128], 1.0);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(t.records[0].c[2 * i], 0.0);
    EXPECT_TRUE(t.evenTapsZero[0]);
    EXPECT_FALSE(t.evenTapsZero[5]);

    for (int p = 0; p < kCvPolyphaseRowCount; ++p) {
        double sum = 0;
        for (int j = 0; j < kCvPolyphaseTaps; ++j)
            sum += t.rows[p][j];
        EXPECT_NEAR(sum, 1.0, 1e-12) << p;
    }
    for (int j = 0; j < kCvPolyphaseTaps; ++j)
        EXPECT_EQ(t.rows[0][j], j == 11 ? 1.0 : 0.0);
    // Phase p > 64 is row 128 - p reversed; row 64 is symmetric.
    for (int j = 0; j < kCvPolyphaseTaps; ++j) {
        EXPECT_EQ(t.phaseRows[100][j], float(t.rows[28][23 - j]));
        EXPECT_EQ(t.phaseRows[128][j], j == 12 ? 1.0f : 0.0f);
        EXPECT_NEAR(t.rows[64][j], t.rows[64][23 - j], 1e-15);
    }
}

TEST(ResamplerTables, RecordSelection)
{
    EXPECT_EQ(CvResamplerSelectRecord(0.25), 0);
    EXPECT_EQ(CvResamplerSelectRecord(0.9), 0);
    EXPECT_EQ(CvResamplerSelectRecord(1.0), 1);
    EXPECT_EQ(CvResamplerSelectRecord(1.06), 1);
    EXPECT_EQ(CvResamplerSelectRecord(std::pow(3.0, 1.0 / 16.0)), 2);
    EXPECT_EQ(CvResamplerSelectRecord(2.0), 11);
    EXPECT_EQ(CvResamplerSelectRecord(3.0), 16);
    EXPECT_EQ(CvResamplerSelectRecord(3.5), 16);
    EXPECT_EQ(CvResamplerSelectRecord(4.0), 16);
}

#if CV_KERN_HAVE_SSE2
TEST(ResamplerKernels, VectorProductsMatchPortable)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(160);
    const CvResamplerTables& t = CvResamplerGetTables();
    for (int trial = 0; trial < 200; ++trial) {
        for (float& v : x)
            v = d(rng);
        const int k = trial % kCvHalfBandRecordCount;
        float a[2], b[2];
        CvResamplerSse2::HalfBandPair(x.data() + trial % 7, t.evenTaps[k], t.oddTaps[k], t.centreTap[k],
                                      t.evenTapsZero[k], a);
        CvResamplerPortable::HalfBandPair(x.data() + trial % 7, t.evenTaps[k], t.oddTaps[k], t.centreTap[k],
                                          t.evenTapsZero[k], b);
        ASSERT_EQ(a[0], b[0]);
        ASSERT_EQ(a[1], b[1]);
        const int p = trial % 128;
        CvResamplerSse2::PhaseDot(x.data() + trial % 5, t.phaseRows[p], t.phaseRows[p + 1], &a[0], &a[1]);
        CvResamplerPortable::PhaseDot(x.data() + trial % 5, t.phaseRows[p], t.phaseRows[p + 1], &b[0], &b[1]);
        ASSERT_EQ(a[0], b[0]);
        ASSERT_EQ(a[1], b[1]);
    }
}
#endif

// ---- set-up ----

TEST(Resampler, InitSizesBuffersAndRejectsBadRanges)
{
    CResampler r;
    EXPECT_EQ(r.GetMinRatio(), 1.0);
    EXPECT_EQ(r.GetMaxRatio(), 1.0);
    EXPECT_EQ(r.GetLatency(), 152);
    float out[4];
    const float in[4] = {1, 2, 3, 4};
    EXPECT_EQ(r.Process(1.0, in, 4, 1, FALSE, out, 4, 1), 0); // no buffers yet

    EXPECT_FALSE(r.Init(0.25, 1e9)); // an absurd step: refused, not attempted
    EXPECT_FALSE(r.Init(4.0, 0.25));
    EXPECT_FALSE(r.Init(0.0, 4.0));
    EXPECT_FALSE(r.Init(std::nan(""), 4.0));
    EXPECT_EQ(r.Process(1.0, in, 4, 1, FALSE, out, 4, 1), 0);

    CMemBuffer::FailAllocationsAfterForTest(1); // the second buffer fails
    EXPECT_FALSE(r.Init(0.25, 4.0));
    CMemBuffer::FailAllocationsAfterForTest(-1);
    EXPECT_EQ(r.GetMaxRatio(), 1.0);
    EXPECT_EQ(r.Process(1.0, in, 4, 1, FALSE, out, 4, 1), 0);

    EXPECT_TRUE(r.Init(0.25, 4.0));
    EXPECT_EQ(r.GetMinRatio(), 0.25);
    EXPECT_EQ(r.GetMaxRatio(), 4.0);
    EXPECT_EQ(r.Process(1.0, in, 4, 1, FALSE, out, 4, 1), 4);
    EXPECT_EQ(r.Process(0.0, in, 4, 1, FALSE, out, 4, 1), 0);
    EXPECT_EQ(r.Process(1.0, in, 4, 1, FALSE, nullptr, 4, 1), 0);
}

// ---- ratio 1 ----

TEST(Resampler, RatioOneIsAnExactBypass)
{
    CResampler r;
    Fresh(r);
    const std::vector<float> in = MakeSine(1000, 0.013, 0.7);
    std::vector<float> out(2000, -9.0f);
    // Interleaved stereo: the right channel in, every other output slot out.
    std::vector<float> stereo(2000);
    for (int i = 0; i < 1000; ++i)
        stereo[size_t(2 * i + 1)] = in[size_t(i)];
    EXPECT_EQ(r.Process(1.0, stereo.data() + 1, 1000, 2, FALSE, out.data(), 1000, 2), 1000);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(out[size_t(2 * i)], in[size_t(i)]);
        ASSERT_EQ(out[size_t(2 * i + 1)], -9.0f);
    }
    // A capacity below the input takes only what fits.
    EXPECT_EQ(r.Process(1.0, in.data(), 1000, 1, FALSE, out.data(), 300, 1), 300);
    EXPECT_EQ(r.GetLastInputFrames(), 300);
    EXPECT_EQ(r.GetInputFramesNeeded(1.0, 256), 256);
    // A range that excludes step 1 resamples instead.
    CResampler narrow;
    ASSERT_TRUE(narrow.Init(1.5, 2.0));
    EXPECT_LT(narrow.Process(1.0, in.data(), 1000, 1, FALSE, out.data(), 2000, 1), 1000);
}

// ---- frequency, purity, rejection ----

struct ToneCase {
    double ratio; // output rate / input rate
    double inputFrequency; // cycles per input frame
};

class ResamplerPassBand : public testing::TestWithParam<ToneCase> {};

// A tone in the pass band comes out at the same frequency in Hz (f d cycles per output frame),
// with its amplitude within 0.001 dB and everything else (images, aliases, interpolation
// error) at least 80 dB down. The phase confirms the documented timing: output frame m is the
// input at 69.5 + m d.
TEST_P(ResamplerPassBand, KeepsFrequencyAmplitudeAndPurity)
{
    const ToneCase c = GetParam();
    CResampler r;
    Fresh(r);
    const std::vector<float> in = MakeSine(40000, c.inputFrequency, 0.5);
    const std::vector<float> out = ResampleAll(r, c.ratio, in);
    const double d = EffectiveStep(c.ratio);
    ASSERT_GT(out.size(), 8000u);
    const int n = int(std::min<size_t>(out.size(), 16384));
    const dsptest::SineFit fit = FitSine(out.data(), n, c.inputFrequency * d);
    EXPECT_NEAR(Db(fit.amplitude / 0.5), 0.0, 0.001);
    EXPECT_LT(Db(fit.residualRms / (0.5 / std::sqrt(2.0))), -80.0);
    const double expectedPhase = 2.0 * std::numbers::pi * c.inputFrequency * 69.5;
    EXPECT_NEAR(dsptest::PhaseDifference(fit.phase, expectedPhase), 0.0, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Tones, ResamplerPassBand,
                         testing::Values(ToneCase{48000.0 / 44100.0, 1000.0 / 44100.0}, // device rate
                                         ToneCase{2.5, 0.05}, ToneCase{2.5, 0.44},   // far up: image at 0.56
                                         ToneCase{2.0, 0.2}, ToneCase{1.06, 0.4}, ToneCase{1.62, 0.1},
                                         ToneCase{1.0 / 1.06, 0.05}, ToneCase{0.9, 0.05}, ToneCase{0.9, 0.36},
                                         ToneCase{1.0 / 1.62, 0.2}, ToneCase{0.5, 0.15}, ToneCase{0.4, 0.1},
                                         ToneCase{0.25, 0.05}));

class ResamplerStopBand : public testing::TestWithParam<ToneCase> {};

// A tone above the output's Nyquist frequency is removed, not folded back: the whole output
// stays at least 80 dB below the input.
TEST_P(ResamplerStopBand, RejectsToneAboveOutputNyquist)
{
    const ToneCase c = GetParam();
    ASSERT_GT(c.inputFrequency, 0.5 * c.ratio);
    CResampler r;
    Fresh(r);
    const std::vector<float> in = MakeSine(40000, c.inputFrequency, 1.0);
    const std::vector<float> out = ResampleAll(r, c.ratio, in);
    ASSERT_GT(out.size(), 8000u);
    double energy = 0;
    for (float v : out)
        energy += double(v) * v;
    const double rms = std::sqrt(energy / double(out.size()));
    EXPECT_LT(Db(rms / (1.0 / std::sqrt(2.0))), -80.0);
}

INSTANTIATE_TEST_SUITE_P(Tones, ResamplerStopBand,
                         testing::Values(ToneCase{0.9, 0.451}, ToneCase{0.9, 0.49}, ToneCase{1.0 / 1.06, 0.475},
                                         ToneCase{1.0 / 1.62, 0.31}, ToneCase{0.5, 0.2525}, ToneCase{0.5, 0.45},
                                         ToneCase{0.4, 0.2025}, ToneCase{0.25, 0.1263}, ToneCase{0.25, 0.3}));

// ---- block independence ----

// Random input blocks and random output capacities give the same samples as one call: the
// leftover input of a call that ran out of room is offered again, as a caller does.
TEST(Resampler, ChunkedOutputEqualsOneShot)
{
    std::mt19937 rng(7);
    for (double ratio : {0.5, 0.9, 1.06, 1.62, 2.0, 2.5, 48000.0 / 44100.0}) {
        SCOPED_TRACE(ratio);
        const std::vector<float> in = MakeSine(30000, 0.031, 0.8);
        CResampler one;
        Fresh(one);
        const std::vector<float> whole = ResampleAll(one, ratio, in);

        CResampler chunked;
        Fresh(chunked);
        std::vector<float> pieces;
        std::vector<float> buffer(20000);
        std::uniform_int_distribution<int> inputSize(0, 3000);
        std::uniform_int_distribution<int> capacity(1, 2500);
        size_t pos = 0;
        int idle = 0;
        while (idle < 3) {
            const int frames = std::min<int>(inputSize(rng), int(in.size() - pos));
            const int n = chunked.Process(ratio, in.data() + pos, frames, 1, FALSE, buffer.data(), capacity(rng), 1);
            pos += size_t(chunked.GetLastInputFrames());
            pieces.insert(pieces.end(), buffer.begin(), buffer.begin() + n);
            idle = (pos == in.size() && n == 0) ? idle + 1 : 0;
        }
        ASSERT_EQ(pieces.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i)
            ASSERT_EQ(pieces[i], whole[i]) << i;
    }
}

// ---- frame counts, pulling, gaps ----

class ResamplerRatios : public testing::TestWithParam<double> {};

// One call: after the first 139.5 input frames (the two windows), every input frame gives
// `ratio` output frames.
TEST_P(ResamplerRatios, ProducesTheExpectedFrameCount)
{
    const double ratio = GetParam();
    for (int frames : {100, 141, 1000, 44100}) {
        CResampler r;
        Fresh(r);
        const std::vector<float> in = MakeSine(frames, 0.01, 0.5);
        const std::vector<float> out = ResampleAll(r, ratio, in);
        const double expected = std::max(0.0, (frames - 139.5) * ratio);
        EXPECT_NEAR(double(out.size()), expected, 1.0) << frames;
    }
}

bool HasGapOrJump(const std::vector<float>& y, double cyclesPerFrame, double amplitude)
{
    // A sine's slope is bounded, and it never rests at zero for two frames running.
    const double maxStep = 2.0 * std::numbers::pi * cyclesPerFrame * amplitude * 1.001 + 1e-5;
    for (size_t i = 1; i < y.size(); ++i) {
        if (std::fabs(double(y[i]) - double(y[i - 1])) > maxStep)
            return true;
        if (std::fabs(y[i]) < 1e-7f && std::fabs(y[i - 1]) < 1e-7f)
            return true;
    }
    return false;
}

// The engine's way: ask how much input the next block needs, give exactly that, get exactly the
// block. Every block is full and the joined blocks are one clean sine, whatever the ratio.
TEST_P(ResamplerRatios, PullingFixedBlocksHasNoGaps)
{
    const double ratio = GetParam();
    const double f = 0.01;
    for (int block : {256, 1000, CResampler::kOutputCapacity}) {
        SCOPED_TRACE(block);
        CResampler r;
        Fresh(r);
        const int blocks = block == CResampler::kOutputCapacity ? 12 : 40;
        const std::vector<float> in = MakeSine(int(100000 / ratio) + 1000, f, 0.5);
        std::vector<float> out;
        std::vector<float> buffer(static_cast<size_t>(block));
        size_t pos = 0;
        for (int b = 0; b < blocks; ++b) {
            const int need = r.GetInputFramesNeeded(ratio, block);
            ASSERT_LE(pos + size_t(need), in.size());
            ASSERT_EQ(r.Process(ratio, in.data() + pos, need, 1, FALSE, buffer.data(), block, 1), block) << b;
            ASSERT_EQ(r.GetLastInputFrames(), need);
            pos += size_t(need);
            out.insert(out.end(), buffer.begin(), buffer.end());
        }
        const double fOut = f * EffectiveStep(ratio);
        EXPECT_FALSE(HasGapOrJump(out, fOut, 0.5));
        const dsptest::SineFit fit = FitSine(out.data(), int(out.size()), fOut);
        EXPECT_LT(Db(fit.residualRms / (0.5 / std::sqrt(2.0))), -80.0);
        // Input was taken only as needed: what was consumed matches what came out.
        EXPECT_NEAR(double(pos), 140.0 + double(out.size()) / ratio, 2.0 / ratio + 2.0);
    }
}

// Blocks of input at the device's pace (as a recorder pushes them) with room to spare: all
// input is taken every time and the output is continuous.
TEST_P(ResamplerRatios, PushingBlocksHasNoGaps)
{
    const double ratio = GetParam();
    const double f = 0.013;
    CResampler r;
    Fresh(r);
    const std::vector<float> in = MakeSine(100000, f, 0.5);
    std::vector<float> out;
    std::vector<float> buffer(4096);
    for (size_t pos = 0; pos < in.size(); pos += 441) {
        const int frames = int(std::min<size_t>(441, in.size() - pos));
        const int n = r.Process(ratio, in.data() + pos, frames, 1, FALSE, buffer.data(), int(buffer.size()), 1);
        ASSERT_EQ(r.GetLastInputFrames(), frames);
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_NEAR(double(out.size()), (100000 - 139.5) * ratio, 1.0);
    EXPECT_FALSE(HasGapOrJump(out, f * EffectiveStep(ratio), 0.5));
}

INSTANTIATE_TEST_SUITE_P(Ratios, ResamplerRatios,
                         testing::Values(0.25, 0.4, 0.5, 1.0 / 1.62, 1.0 / 1.68, 0.9, 1.06, 1.62, 1.68, 2.0, 2.5, 4.0));

// A flush ends the stream: the next call starts without history, as a fresh resampler does.
TEST(Resampler, FlushStartsOver)
{
    const std::vector<float> a = MakeSine(5000, 0.02, 0.5);
    const std::vector<float> b = MakeSine(5000, 0.07, 0.3);
    std::vector<float> out(8000);
    CResampler r;
    Fresh(r);
    r.Process(0.9, a.data(), 5000, 1, TRUE, out.data(), 8000, 1);
    const std::vector<float> afterFlush = ResampleAll(r, 0.9, b);
    CResampler fresh;
    Fresh(fresh);
    EXPECT_EQ(afterFlush, ResampleAll(fresh, 0.9, b));
}

// Strided input and output: channel 1 of an interleaved stereo pair, written into channel 1.
TEST(Resampler, StridedChannels)
{
    const std::vector<float> mono = MakeSine(6000, 0.02, 0.5);
    std::vector<float> stereo(12000, 5.0f);
    for (size_t i = 0; i < mono.size(); ++i)
        stereo[2 * i + 1] = mono[i];
    CResampler a, b;
    Fresh(a);
    Fresh(b);
    const std::vector<float> expected = ResampleAll(a, 1.3, mono);
    std::vector<float> out(2 * expected.size() + 20, -1.0f);
    const int n = b.Process(1.3, stereo.data() + 1, 6000, 2, FALSE, out.data() + 1, int(expected.size()) + 10, 2);
    ASSERT_EQ(size_t(n), expected.size());
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(out[size_t(2 * i + 1)], expected[size_t(i)]);
        ASSERT_EQ(out[size_t(2 * i)], -1.0f);
    }
}

} // namespace
