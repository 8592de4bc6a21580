// The noise gate's timing: attack below 882 quiet samples, hold to 8820, release after, the
// 8820-sample look-ahead, the threshold's edge and the flush.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CNoiseGate.h"

namespace {

constexpr float kAttack = CNoiseGate::kAttackStepDb;
constexpr float kRelease = CNoiseGate::kReleaseStepDb;

// Feeds n samples of value v in blocks of block; returns the samples given out.
std::vector<float> Feed(CNoiseGate& gate, int n, float v, int block = 1000)
{
    std::vector<float> out;
    std::vector<float> buffer;
    for (int done = 0; done < n; done += block) {
        const int count = std::min(block, n - done);
        buffer.assign(size_t(count), v);
        int given = -1;
        EXPECT_EQ(gate.Process(buffer.data(), count, &given), S_OK);
        out.insert(out.end(), buffer.begin(), buffer.begin() + given);
    }
    return out;
}

TEST(NoiseGate, StepsAndThreshold)
{
    EXPECT_NEAR(kAttack, 0.027210884f, 1e-8);
    EXPECT_NEAR(kRelease, 0.0032653061f, 1e-9);
    CNoiseGate gate;
    EXPECT_EQ(gate.GetGainDb(), -144.0f);
    gate.SetThreshold(-20.0f);
    EXPECT_NEAR(gate.GetThreshold(), 0.1f, 1e-7);
}

struct QuietCase {
    int samples; // quiet samples fed from the start
    float gainDb;
};

// A recording that never exceeds the threshold: 881 attack steps, hold, then release.
class NoiseGateQuiet : public testing::TestWithParam<QuietCase> {};

TEST_P(NoiseGateQuiet, GainAfterQuietSamples)
{
    const QuietCase& c = GetParam();
    CNoiseGate gate;
    gate.SetThreshold(-40.0f);
    Feed(gate, c.samples, 0.001f, 777);
    const float tolerance = c.samples > 10000 ? kRelease / 2 + 1e-4f : 2e-3f;
    EXPECT_NEAR(gate.GetGainDb(), c.gainDb, tolerance) << c.samples << " samples";
}

const float kAfterAttack = -144.0f + 881 * kAttack; // about -120.03 dB

INSTANTIATE_TEST_SUITE_P(
    Timing, NoiseGateQuiet,
    testing::Values(QuietCase{1, -144.0f + kAttack}, QuietCase{881, kAfterAttack},
                    QuietCase{882, kAfterAttack},              // the hold begins at count 882
                    QuietCase{8820, kAfterAttack},             // and lasts through 8820
                    QuietCase{8821, kAfterAttack - kRelease},  // the first release step
                    QuietCase{9820, kAfterAttack - 1000 * kRelease},
                    // Releases stop once the gain is at or below -144: at most one step below.
                    QuietCase{60000, -144.0f - kRelease / 2}));

TEST(NoiseGate, LoudSamplesOpenTheGateAndShortPausesKeepItOpen)
{
    CNoiseGate gate;
    gate.SetThreshold(-40.0f);
    Feed(gate, 5291, 0.5f);
    // (5291 steps added in float drift by a few thousandths of a dB.)
    EXPECT_NEAR(gate.GetGainDb(), -144.0f + 5291 * kAttack, 1e-2);
    Feed(gate, 1, 0.5f);
    EXPECT_EQ(gate.GetGainDb(), 0.0f); // 5292 steps reach 0 dB and stop there
    // 8820 quiet samples: open throughout; the 8821st starts the release.
    Feed(gate, 8820, 0.0f);
    EXPECT_EQ(gate.GetGainDb(), 0.0f);
    Feed(gate, 1, 0.0f);
    EXPECT_NEAR(gate.GetGainDb(), -kRelease, 1e-6);
}

TEST(NoiseGate, TheThresholdItselfCountsAsQuiet)
{
    struct Case {
        float value;
        bool loud;
    };
    CNoiseGate probe;
    probe.SetThreshold(-6.0f);
    const float threshold = probe.GetThreshold();
    const Case kCases[] = {
        {threshold, false}, {-threshold, false}, {std::nextafter(threshold, 1.0f), true}, {-std::nextafter(threshold, 1.0f), true}};
    for (const Case& c : kCases) {
        CNoiseGate gate;
        gate.SetThreshold(-6.0f);
        // After 900 samples of v, a loud v has kept rising, a quiet one stopped at count 882.
        Feed(gate, 900, c.value);
        EXPECT_NEAR(gate.GetGainDb(), -144.0f + (c.loud ? 900 : 881) * kAttack, 2e-3) << c.value;
    }
}

TEST(NoiseGate, EverySampleLeavesWithTheGainReachedTheDelayLater)
{
    CNoiseGate gate;
    gate.SetThreshold(-40.0f);
    std::vector<float> in(20000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = i < 10000 ? 0.001f : 0.5f; // quiet, then loud
    std::vector<float> block = in;
    int given = -1;
    ASSERT_EQ(gate.Process(block.data(), int(block.size()), &given), S_OK);
    ASSERT_EQ(given, 20000 - CNoiseGate::kDelaySamples);
    EXPECT_EQ(gate.GetHeld(), CNoiseGate::kDelaySamples);
    // Gain after sample j (0-based) of the stream.
    auto gainAfter = [](int j) {
        if (j < 10000) {
            const int quiet = j + 1;
            if (quiet < 882)
                return -144.0f + quiet * kAttack;
            if (quiet <= 8820)
                return kAfterAttack;
            return kAfterAttack - (quiet - 8820) * kRelease;
        }
        const float closed = kAfterAttack - (10000 - 8820) * kRelease;
        return std::min(0.0f, closed + (j - 9999) * kAttack);
    };
    for (int k : {0, 1, 1000, 1179, 1180, 5000, 11179}) {
        const float expected = in[size_t(k)] * std::pow(10.0f, gainAfter(k + CNoiseGate::kDelaySamples) / 20.0f);
        EXPECT_NEAR(block[size_t(k)], expected, std::fabs(expected) * 1e-3f + 1e-12f) << "sample " << k;
    }
    // The loud passage is fully open before it starts: its first sample passes unchanged.
    EXPECT_EQ(block[10000], 0.5f);
    // The flush gives the held samples with the final gain (0 dB).
    std::vector<float> rest(static_cast<size_t>(CNoiseGate::kDelaySamples));
    ASSERT_EQ(gate.Process(rest.data(), 0, &given), S_OK);
    EXPECT_EQ(given, CNoiseGate::kDelaySamples);
    EXPECT_EQ(rest.front(), 0.5f);
    EXPECT_EQ(rest.back(), 0.5f);
    EXPECT_EQ(gate.GetHeld(), 0);
}

TEST(NoiseGate, FlushEdges)
{
    // Nothing held: nothing given.
    CNoiseGate empty;
    int given = -1;
    EXPECT_EQ(empty.Process(nullptr, 0, &given), S_OK);
    EXPECT_EQ(given, 0);
    // Fewer samples than the delay: nothing until the flush, which gives them all.
    CNoiseGate gate;
    gate.SetThreshold(-40.0f);
    std::vector<float> block(100, 0.5f);
    ASSERT_EQ(gate.Process(block.data(), 100, &given), S_OK);
    EXPECT_EQ(given, 0);
    std::vector<float> rest(static_cast<size_t>(CNoiseGate::kDelaySamples));
    ASSERT_EQ(gate.Process(rest.data(), 0, &given), S_OK);
    EXPECT_EQ(given, 100);
    EXPECT_NEAR(rest[0], 0.5f * std::pow(10.0f, (-144.0f + 100 * kAttack) / 20.0f), 1e-9f);
    // A flush into no array while samples are held is refused.
    ASSERT_EQ(gate.Process(block.data(), 100, &given), S_OK);
    EXPECT_EQ(gate.Process(nullptr, 0, &given), E_POINTER);
}

} // namespace
