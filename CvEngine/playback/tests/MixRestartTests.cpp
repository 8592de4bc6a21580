// The mix engine across starts, jumps and schedule changes: whatever played before, a stream
// renders what a fresh one renders; a jump back into a track the look-ahead worker has let go
// sounds it again; a resampled segment keeps one continuous phase across blocks, overlaps and
// jumps; and a restart runs each channel's filters over its block once.
//
// The mix: A, a 44.1 kHz track beat-sliced into half-second slices from 0 to 30 s; B, a 48 kHz
// track raised two semitones (every slice resampled) from 4 s to 8 s, entering under A.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MixEngineTestSupport.h"
#include "MixTestFiles.h"

namespace {

using mixtest::BlocksFor;
using mixtest::LargestDifference;
using mixtest::Record;
using mixtest::ScheduleItem;
using mixtest::StreamRig;

constexpr LONGLONG kRate = 44100;
constexpr LONGLONG kSlice = kRate / 2;
constexpr LONGLONG kAEnd = 30 * kRate;
constexpr LONGLONG kBStart = 4 * kRate;
constexpr LONGLONG kBEnd = 8 * kRate;
constexpr int kBlock = CMixEngine::kBlockFrames;
const double kKeyRatio = std::pow(2.0, 2.0 / 12.0);

// Half-second slices over [start, end), crossfaded over 1024 samples centred between slice
// positions; slice k plays the file from fileStep x k frames at the ratio.
void Slices(CSampleFadeMap& map, LONGLONG start, LONGLONG end, LONGLONG fileStep, double ratio)
{
    const LONGLONG count = (end - start) / kSlice;
    map.Reserve(LONG(count + 4));
    for (LONGLONG k = 0; k < count; ++k) {
        const LONGLONG pos = start + k * kSlice;
        SAMPLEFADE_SEGMENT r = Record(k == 0 ? pos : pos - 512, k == count - 1 ? end - 1 : pos + kSlice + 511, pos,
                                      k * fileStep, k == 0 ? 0 : 1024, k == count - 1 ? 0 : 1024);
        r.ratio = ratio;
        map.AppendCopy(r);
    }
}

struct Mix {
    CSampleFadeMap mapA, mapB;
    std::vector<MIXSCHEDULE_ITEM> items;
};

// eq: A's treble +6 dB and bass -4 dB for its whole length.
std::unique_ptr<Mix> MakeMix(bool eq)
{
    const std::string dir = mixtest::ScratchFolder();
    const std::string a = dir + "/restartA.wav", b = dir + "/restartB48k.wav";
    EXPECT_TRUE(mixtest::WriteWave(a, uint32_t(kRate), uint32_t(kAEnd + kRate), [](uint32_t i, int c) {
        const double t = double(i) / kRate;
        return 0.3 * std::sin(2 * M_PI * (c == 0 ? 997.0 : 1499.0) * t) + 0.1 * std::sin(2 * M_PI * 6100.0 * t + c);
    }));
    EXPECT_TRUE(mixtest::WriteWave(b, 48000, 48000 * 6, [](uint32_t i, int c) {
        const double t = double(i) / 48000.0;
        return 0.2 * std::sin(2 * M_PI * (c == 0 ? 2203.0 : 5101.0) * t) + 0.05 * std::sin(2 * M_PI * 13000.0 * t);
    }));
    auto mix = std::make_unique<Mix>();
    Slices(mix->mapA, 0, kAEnd, 21000, 1.0);
    Slices(mix->mapB, kBStart, kBEnd, LONGLONG(double(kSlice) * kKeyRatio), kKeyRatio);
    mix->items.push_back(ScheduleItem(1, a, &mix->mapA, 0, kAEnd));
    mix->items.push_back(ScheduleItem(2, b, &mix->mapB, kBStart, kBEnd));
    if (eq)
        mix->items[0].envelope = {{0, 6.0f, 0x10000}, {0, -4.0f, 0x40000}};
    return mix;
}

// The mix rendered by a fresh stream from 0, as the render tool does.
std::vector<float> FreshRender(const Mix& mix, LONGLONG frames)
{
    StreamRig rig;
    EXPECT_EQ(rig.mgr->UpdateSchedule(mix.items, nullptr, 0, 0, FALSE, 0), S_OK);
    rig.mgr->PlayFrom(0, FALSE);
    return rig.Render(BlocksFor(frames));
}

class MixRestartTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_plain = MakeMix(false).release();
        s_reference = new std::vector<float>(FreshRender(*s_plain, kAEnd));
    }
    static void TearDownTestSuite()
    {
        delete s_plain;
        delete s_reference;
        s_plain = nullptr;
        s_reference = nullptr;
    }
    static Mix* s_plain;
    static std::vector<float>* s_reference;
};

Mix* MixRestartTest::s_plain = nullptr;
std::vector<float>* MixRestartTest::s_reference = nullptr;

// An export starts the stream afresh after the user listened: talk of what played before
// (its events in the engine, the channels' filter and resampler states, the restart crossfade)
// must not reach the file. Each case listens differently, then starts as the play manager's
// export does (restart, the whole list, scrub mode) or as the render tool does; the result is
// bit-identical to a fresh stream's.
TEST_F(MixRestartTest, StartAfterListeningRendersAsAFreshStream)
{
    const std::unique_ptr<Mix> eq = MakeMix(true);
    const LONGLONG frames = 9 * kRate;
    const std::vector<float> reference = FreshRender(*eq, frames);
    struct Case {
        const char* what;
        LONGLONG listenFrom; // samples
        int listenBlocks;
        bool pullAfterStop; // the output rendered a block after the stop
        bool scrub;         // started as an export (else as the render tool)
    } cases[] = {
        {"listened from 0, no pull after the stop, export", 0, 200, false, true},
        {"listened to both tracks, no pull after the stop, export", 5 * kRate, 300, false, true},
        {"listened to both tracks, a pull after the stop, export", 5 * kRate, 300, true, true},
        {"listened to both tracks, no pull after the stop, played from 0", 5 * kRate, 300, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamRig rig;
        ASSERT_EQ(rig.mgr->UpdateSchedule(eq->items, nullptr, 0, 0, FALSE, 0), S_OK);
        rig.mgr->PlayFrom(SamplesToMicroseconds(c.listenFrom, kRate), FALSE);
        const std::vector<float> listened = rig.Render(c.listenBlocks);
        ASSERT_TRUE(std::any_of(listened.begin(), listened.end(), [](float v) { return v != 0.0f; }));
        rig.mgr->Stop();
        if (c.pullAfterStop)
            rig.Render(1);
        rig.engine->RequestRestart();
        ASSERT_EQ(rig.mgr->UpdateSchedule(eq->items, nullptr, 0, 0, FALSE, 0), S_OK);
        if (c.scrub)
            rig.mgr->SetScrub(TRUE);
        else
            rig.mgr->PlayFrom(0, FALSE);
        const std::vector<float> out = rig.Render(BlocksFor(frames));
        size_t first = 0;
        while (first < reference.size() && reference[first] == out[first])
            ++first;
        EXPECT_EQ(first, reference.size()) << "first differing frame " << first / 2;
        rig.mgr->SetScrub(FALSE);
    }
}

// Seeking back into a track the look-ahead worker has retired (its channel dropped, or not
// yet dropped by the engine), and back by more than the bank's keep time inside a track that
// plays on (its blocks released): the jump re-claims every event at the new position, and
// after the restart's crossfade block the stream is the sequential one.
TEST_F(MixRestartTest, SeekBackSoundsWhatTheWorkerLetGo)
{
    struct Case {
        const char* what;
        LONGLONG playTo;     // samples rendered before the jump
        bool passBeforeJump; // a look-ahead pass between the last pull and the jump
        LONGLONG seekTo;     // samples
    } cases[] = {
        {"into B's tail after its channel was dropped", 11 * kRate, false, 7 * kRate},
        {"into B's tail right after the worker retired it", 9 * kRate, true, 6 * kRate + 777},
        {"back 27 s inside A, whose early blocks were released", 30 * kRate - 2 * kRate, false, 3 * kRate + 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamRig rig;
        ASSERT_EQ(rig.mgr->UpdateSchedule(s_plain->items, nullptr, 0, 0, FALSE, 0), S_OK);
        rig.mgr->PlayFrom(0, FALSE);
        std::vector<float> out = rig.Render(BlocksFor(c.playTo));
        if (c.passBeforeJump)
            rig.mgr->RunWorkerPass();
        rig.mgr->PlayFrom(SamplesToMicroseconds(c.seekTo, kRate), FALSE);
        const size_t jumpFrame = out.size() / 2;
        rig.Render(BlocksFor(kRate + kBlock), &out);
        const LONGLONG mixOfFirst = rig.MixAt(LONGLONG(jumpFrame + kBlock));
        EXPECT_EQ(mixOfFirst, c.seekTo + kBlock);
        EXPECT_EQ(LargestDifference(out, jumpFrame + kBlock, *s_reference, mixOfFirst, size_t(kRate)), 0.0);
    }
}

// The same seek through ShiftPosition, the play manager's relative seek.
TEST_F(MixRestartTest, RelativeSeekBackSoundsTheRetiredTrack)
{
    StreamRig rig;
    ASSERT_EQ(rig.mgr->UpdateSchedule(s_plain->items, nullptr, 0, 0, FALSE, 0), S_OK);
    rig.mgr->PlayFrom(0, FALSE);
    std::vector<float> out = rig.Render(BlocksFor(10 * kRate));
    rig.mgr->ShiftPosition(-3500000);
    const size_t jumpFrame = out.size() / 2;
    rig.Render(BlocksFor(kRate + kBlock), &out);
    const LONGLONG mixOfFirst = rig.MixAt(LONGLONG(jumpFrame + kBlock));
    EXPECT_EQ(LargestDifference(out, jumpFrame + kBlock, *s_reference, mixOfFirst, size_t(kRate)), 0.0);
}

// A jump into the middle of B's resampled slices (to a position off the block grid) renders,
// after the restart's crossfade block, exactly the frames the sequential stream renders there:
// the resampler starts at the exact sub-sample place, and the 48 kHz decode after the jump
// matches the sequential decode.
TEST_F(MixRestartTest, JumpIntoResampledSlicesMatchesTheSequentialStream)
{
    for (const LONGLONG to : {LONGLONG(5 * kRate + 12345), LONGLONG(6 * kRate + 3), LONGLONG(4 * kRate + 255)}) {
        SCOPED_TRACE(to);
        StreamRig rig;
        ASSERT_EQ(rig.mgr->UpdateSchedule(s_plain->items, nullptr, 0, 0, FALSE, 0), S_OK);
        rig.mgr->PlayFrom(SamplesToMicroseconds(to, kRate), FALSE);
        const std::vector<float> out = rig.Render(BlocksFor(2 * kRate));
        EXPECT_EQ(LargestDifference(out, kBlock, *s_reference, to + kBlock, size_t(2 * kRate - 2 * kBlock)), 0.0);
    }
}

// An edit while playing (here: the same items again, as each 10-second window step of the
// play manager does) restarts the stream at the same place. The restart block crossfades the
// old schedule into the new one with gains that sum to one, and each channel's equaliser runs
// over that block once: the stream stays the uninterrupted one within float rounding.
TEST_F(MixRestartTest, RestartRunsEachChannelsFiltersOnce)
{
    const std::unique_ptr<Mix> eq = MakeMix(true);
    const LONGLONG frames = 6 * kRate;
    const std::vector<float> reference = FreshRender(*eq, frames);
    StreamRig rig;
    ASSERT_EQ(rig.mgr->UpdateSchedule(eq->items, nullptr, 0, 0, FALSE, 0), S_OK);
    rig.mgr->PlayFrom(0, FALSE);
    std::vector<float> out;
    int restarts = 0;
    while (LONGLONG(out.size() / 2) < frames) {
        rig.Render(37, &out); // restarts off any regular grid
        ASSERT_EQ(rig.mgr->UpdateSchedule(eq->items, nullptr, 0, 0, FALSE, 0), S_OK);
        ++restarts;
    }
    ASSERT_GT(restarts, 20);
    double peak = 0.0, worst = 0.0;
    for (size_t i = 0; i < size_t(frames) * 2; ++i) {
        peak = std::max(peak, std::fabs(double(reference[i])));
        worst = std::max(worst, std::fabs(double(out[i]) - double(reference[i])));
    }
    ASSERT_GT(peak, 0.1);
    // Gains of F[k] and F[1023 - k] would sum to up to 1.0016 (-56 dB, 15 steps of 16-bit
    // audio at a third of full scale); a second filter pass over the block disturbs the stream
    // by far more (-39 dB and worse). Float rounding stays below -120 dB.
    EXPECT_LT(20.0 * std::log10(std::max(worst, 1e-30) / peak), -120.0);
}

// A start from silence fades in over the restart's 256 frames, and a jump while playing
// crossfades from the old place to the new one: frame sample i of the restart block is
// F[2i] x old + (1 - F[2i]) x new, with F the raised-cosine table (computed here, not read
// from the engine).
TEST_F(MixRestartTest, RestartCrossfadesFromTheOldPlaceToTheNew)
{
    const std::vector<float>& r = *s_reference;
    const auto fade = [](int k) { return 0.5 + 0.5 * std::cos(M_PI * double(k) / 1024.0); };
    struct Case {
        const char* what;
        int blocksBefore; // played before the jump (0: a start from silence)
        LONGLONG to;
    } cases[] = {
        {"start from silence", 0, kBlock},
        {"jump while playing", 40, 5 * kRate + 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamRig rig;
        ASSERT_EQ(rig.mgr->UpdateSchedule(s_plain->items, nullptr, 0, 0, FALSE, 0), S_OK);
        std::vector<float> out;
        if (c.blocksBefore > 0) {
            rig.mgr->PlayFrom(0, FALSE);
            rig.Render(c.blocksBefore, &out);
        }
        const size_t oldMix = out.size() / 2; // what the old place would have played next
        rig.mgr->PlayFrom(SamplesToMicroseconds(c.to, kRate), FALSE);
        const size_t at = out.size();
        rig.Render(2, &out);
        for (int i = 0; i < kBlock * 2; ++i) {
            const double oldValue = c.blocksBefore > 0 ? r[oldMix * 2 + size_t(i)] : 0.0;
            const double newValue = r[size_t(c.to) * 2 + size_t(i)];
            const double expected = fade(2 * i) * oldValue + (1.0 - fade(2 * i)) * newValue;
            ASSERT_NEAR(out[at + size_t(i)], expected, 2e-6) << "sample " << i;
        }
        EXPECT_EQ(LargestDifference(out, at / 2 + kBlock, r, c.to + kBlock, kBlock), 0.0);
    }
}

} // namespace
