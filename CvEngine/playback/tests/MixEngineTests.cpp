// Mix track sources, the mix engine and its manager rendering offline (no device): the
// engine is pulled block by block and the look-ahead work runs between pulls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "CFinalMix.h"
#include "CMixEngine.h"
#include "CMixEngineMgr.h"
#include "CSampleFadeMap.h"
#include "CUiUpdateQueue.h"
#include "MixEngineTestSupport.h"
#include "MixTestFiles.h"
#include "TimeConversion.h"
#include "WaveTestSupport.h"

namespace {

constexpr int kRate = 44100;

using mixtest::EngineFormat;
using mixtest::Path;
using mixtest::Record;

struct OpenCase {
    const char* name;
    bool opens;
};

TEST(MixEngineSourceTest, OpensByExtensionOnly)
{
    const std::string dir = mixtest::ScratchFolder();
    const OpenCase cases[] = {{"ext.wav", true}, {"ext.WAV", true}, {"ext.ogg", false}, {"ext.flac", false},
                              // A wave file named .wma is not a Windows Media file: it fails to open.
                              {"ext.wma", false},
                              {"ext", false}};
    for (const OpenCase& c : cases) {
        const std::string path = dir + "/" + c.name;
        ASSERT_TRUE(mixtest::WriteWave(path, 44100, 1000, [](uint32_t, int) { return 0.1; }));
        CSmartPtr<CMixEngineSource> source(new CMixEngineSource());
        source->SetFile(Path(path), 1, CCVString());
        EXPECT_EQ(SUCCEEDED(source->Open(EngineFormat())), c.opens) << c.name;
    }
    // A real Windows Media file opens through the component.
    const std::string wma = dir + "/real.wma";
    ASSERT_TRUE(wavetest::RunCapture({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", dir + "/ext.wav", "-c:a", "wmav2", wma}));
    CSmartPtr<CMixEngineSource> windowsMedia(new CMixEngineSource());
    windowsMedia->SetFile(Path(wma), 1, CCVString());
    EXPECT_EQ(windowsMedia->Open(EngineFormat()), S_OK);
    CSmartPtr<CMixEngineSource> missing(new CMixEngineSource());
    missing->SetFile(Path(dir + "/missing.wav"), 1, CCVString());
    EXPECT_EQ(missing->Open(EngineFormat()), E_FAIL);
}

TEST(MixEngineSourceTest, StateWordMovesOnlyAlongItsTransitions)
{
    CSmartPtr<CMixEngineSource> s(new CMixEngineSource());
    EXPECT_EQ(s->TryReset(), 1);
    EXPECT_EQ(s->TryClaim(), 0);
    EXPECT_EQ(s->TryClaim(), 1);
    s->Retire(); // state 1: unchanged
    EXPECT_EQ(s->GetState(), MIXSOURCE_PREPARED);
    s->Activate();
    EXPECT_EQ(s->TryReset(), 1); // state 2
    s->Retire();
    EXPECT_EQ(s->GetState(), MIXSOURCE_RELEASED);
    EXPECT_EQ(s->TryReset(), 0);
    EXPECT_EQ(s->GetState(), MIXSOURCE_IDLE);
}

// A file at another rate is resampled block by block. Decoding the blocks in order (one
// streaming resampler state) and decoding a block alone after a jump (a fresh start at the
// block's exact sub-sample place) give the same bits; every block is whole and the sine
// continues across block boundaries at the engine rate.
TEST(MixEngineSourceTest, BlocksDecodedAfterAJumpEqualTheSequentialDecode)
{
    const int n = CMixEngineSource::kBlockFrames;
    for (const uint32_t rate : {48000u, 32000u, 96000u, 22050u}) {
        SCOPED_TRACE(rate);
        const std::string path = mixtest::ScratchFolder() + "/sine" + std::to_string(rate) + ".wav";
        const double f = 441.0;
        ASSERT_TRUE(mixtest::WriteWave(path, rate, rate * 2, [&](uint32_t i, int c) {
            return 0.5 * std::sin(2 * M_PI * f * i / double(rate) + c);
        }));
        CSmartPtr<CMixEngineSource> seq(new CMixEngineSource());
        seq->SetFile(Path(path), 1, CCVString());
        ASSERT_EQ(seq->Prefetch(EngineFormat(), 0, LONGLONG(8 * n - 1), 0), S_OK);
        EXPECT_EQ(seq->GetBank().GetPresentCount(), 8);
        std::vector<float> a(size_t(n) * 2), b(size_t(n) * 2);
        for (const LONGLONG block : {LONGLONG(7), LONGLONG(1), LONGLONG(5), LONGLONG(0)}) {
            SCOPED_TRACE(block);
            CSmartPtr<CMixEngineSource> jump(new CMixEngineSource());
            jump->SetFile(Path(path), 1, CCVString());
            ASSERT_EQ(jump->Prefetch(EngineFormat(), block * n, block * n, 0), S_OK);
            ASSERT_EQ(seq->ReadFrames(a.data(), n, block * n, n), n);
            ASSERT_EQ(jump->ReadFrames(b.data(), n, block * n, n), n);
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
        }
        // Frame 0 sounds the file's frame 0, and the sine runs on across block boundaries.
        std::vector<float> edge(20);
        for (const LONGLONG at : {LONGLONG(100), LONGLONG(2 * n - 5), LONGLONG(5 * n - 5)}) {
            seq->ReadFrames(edge.data(), 10, at, 10);
            for (int k = 0; k < 10; ++k) {
                const double t = double(at + k) / kRate;
                EXPECT_NEAR(edge[size_t(2 * k)], 0.5 * std::sin(2 * M_PI * f * t), 2e-3) << at + k;
            }
        }
    }
}

struct Track {
    std::string path;
    CSampleFadeMap map;
    MIXSCHEDULE_ITEM item;
};

// Renders seconds of the engine, running the look-ahead work before every second.
std::vector<float> RenderOffline(CMixEngine* engine, CMixEngineMgr* mgr, int seconds,
                                 const std::function<void(int)>& atSecond = {})
{
    std::vector<float> out(size_t(seconds) * kRate * 2);
    for (int s = 0; s < seconds; ++s) {
        if (atSecond)
            atSecond(s);
        mgr->RunWorkerPass();
        engine->Read(reinterpret_cast<BYTE*>(out.data() + size_t(s) * kRate * 2), kRate * 8);
    }
    return out;
}

// Two generated tracks: A at 120 BPM (a beat every 22050 frames) on the left channel, B at
// 126 BPM (every 21000 frames) on the right, each a click per beat on a quiet constant level.
// B is beat-sliced onto the 120 BPM mix grid and crossfades in over A's last two beats.
class MixRenderTest : public ::testing::Test {
protected:
    static constexpr LONGLONG kBeat = 22050;     // mix grid
    static constexpr LONGLONG kBeatB = 21000;    // B's own beat
    static constexpr LONGLONG kFadeStart = 16 * kBeat;
    static constexpr LONGLONG kFade = 2 * kBeat;
    static constexpr int kBeatsB = 24;
    static constexpr float kLevel = 0.01f;
    // B's first slice fades in up to where it crossfades into the second slice.
    static constexpr LONGLONG kFirstFadeIn = kBeat / 2 - 512;

    void SetUp() override
    {
        const std::string dir = mixtest::ScratchFolder();
        a.path = dir + "/trackA120.wav";
        b.path = dir + "/trackB126.wav";
        ASSERT_TRUE(mixtest::WriteWave(a.path, kRate, uint32_t(20 * kBeat), [&](uint32_t i, int c) {
            if (c != 0)
                return 0.0;
            return i % kBeat == 0 ? 0.5 : double(kLevel);
        }));
        ASSERT_TRUE(mixtest::WriteWave(b.path, kRate, uint32_t((kBeatsB + 2) * kBeatB), [&](uint32_t i, int c) {
            if (c != 1)
                return 0.0;
            return i % kBeatB == 0 ? 0.5 : double(kLevel);
        }));
        // A: one piece from 0, fading out over [kFadeStart, kFadeStart + kFade).
        a.map.Reserve(4);
        a.map.AppendCopy(Record(0, kFadeStart + kFade - 1, 0, 0, 0, kFade));
        // B: one slice per beat, placed at the mix grid, crossfaded over 1024 samples centred
        // between grid points; the first slice fades in with the mix crossfade.
        b.map.Reserve(kBeatsB + 4);
        for (int k = 0; k < kBeatsB; ++k) {
            const LONGLONG pos = kFadeStart + k * kBeat;
            const LONGLONG start = k == 0 ? kFadeStart : pos - kBeat / 2 - 512;
            const LONGLONG end = k == kBeatsB - 1 ? pos + kBeat / 2 : pos + kBeat / 2 + 511;
            b.map.AppendCopy(Record(start, end, pos, k * kBeatB, k == 0 ? kFirstFadeIn : 1024,
                                    k == kBeatsB - 1 ? 0 : 1024));
        }
        Fill(a, 1, 0, kFadeStart + kFade);
        Fill(b, 2, kFadeStart, kFadeStart + kBeatsB * kBeat);
        engine = new CMixEngine();
        mgr = new CMixEngineMgr();
        engine->SetManager(mgr);
    }

    void TearDown() override
    {
        engine->Release();
        mgr->Release();
    }

    void Fill(Track& t, int id, LONGLONG start, LONGLONG end)
    {
        t.item.trackId = id;
        t.item.path = Path(t.path);
        t.item.start = SamplesToMicroseconds(start, kRate);
        t.item.end = SamplesToMicroseconds(end, kRate);
        t.item.playStart = t.item.start;
        t.item.playEnd = t.item.end;
        t.item.descriptionBuilt = TRUE;
        t.item.sampleMap = &t.map;
    }

    std::vector<MIXSCHEDULE_ITEM> Items() const { return {a.item, b.item}; }

    // Frames of channel c above the click threshold (first frame of each click).
    static std::vector<LONGLONG> Onsets(const std::vector<float>& out, int c)
    {
        std::vector<LONGLONG> onsets;
        for (size_t i = 0; i < out.size() / 2; ++i)
            if (std::fabs(out[2 * i + size_t(c)]) > 0.2f && (onsets.empty() || LONGLONG(i) - onsets.back() > 100))
                onsets.push_back(LONGLONG(i));
        return onsets;
    }

    Track a, b;
    CMixEngine* engine = nullptr;
    CMixEngineMgr* mgr = nullptr;
};

TEST_F(MixRenderTest, OnsetsLandOnTheMixGridWithoutGaps)
{
    ASSERT_EQ(mgr->UpdateSchedule(Items(), nullptr, 0, 0, FALSE, 0), S_OK);
    mgr->PlayFrom(0, FALSE);
    const int seconds = int((kFadeStart + kBeatsB * kBeat) / kRate) + 1;
    const std::vector<float> out = RenderOffline(engine, mgr, seconds);

    const LONGLONG tolerance = kRate / 1000; // 1 ms
    const std::vector<LONGLONG> left = Onsets(out, 0);
    const std::vector<LONGLONG> right = Onsets(out, 1);
    // A: beats 1..17 (beat 0 is under the start's fade-in, beats 16 and 17 under the fade-out).
    ASSERT_GE(left.size(), 16u);
    for (LONGLONG t : left)
        EXPECT_LE(std::llabs(t - (t + kBeat / 2) / kBeat * kBeat), tolerance) << t;
    // B: every beat from the second slice on is a full click on the grid.
    ASSERT_EQ(right.size(), size_t(kBeatsB - 1));
    for (size_t k = 0; k < right.size(); ++k)
        EXPECT_LE(std::llabs(right[k] - (kFadeStart + LONGLONG(k + 1) * kBeat)), tolerance) << k;

    // No missing block: the quiet level sounds wherever a track plays its body.
    LONGLONG silentA = 0, silentB = 0;
    for (LONGLONG i = 512; i < kFadeStart; ++i)
        silentA += std::fabs(out[size_t(2 * i)]) < kLevel * 0.9f;
    for (LONGLONG i = kFadeStart + kFade; i < kFadeStart + (kBeatsB - 1) * kBeat; ++i)
        silentB += std::fabs(out[size_t(2 * i + 1)]) < kLevel * 0.9f;
    EXPECT_EQ(silentA, 0);
    EXPECT_EQ(silentB, 0);

    // The mix crossfade follows the raised cosine: A's gain at the fade-out's quarter points.
    const auto fade = [](LONGLONG k) { return float(0.5 + 0.5 * std::cos(M_PI * double(k) / 1024.0)); };
    for (int q = 1; q < 4; ++q) {
        const LONGLONG j = kFade * q / 4 + 7; // off the clicks
        const float expected = kLevel * fade((j * 1024 / kFade) % 1024);
        EXPECT_NEAR(out[size_t(2 * (kFadeStart + j))], expected, 1e-4) << q;
        const LONGLONG i = kFirstFadeIn * q / 4 + 7;
        EXPECT_NEAR(out[size_t(2 * (kFadeStart + i) + 1)], kLevel * fade((kFirstFadeIn - i - 1) * 1024 / kFirstFadeIn),
                    1e-4)
            << q;
    }
}

// The same mix with the channel stage on, pulled through the final mix in 16-bit: A's level
// markers at -6 dB lower its body by 6 dB; B's equaliser (mid cut, treble boost) leaves its
// constant level (DC passes every band at 0 dB) and keeps its clicks on the grid.
TEST_F(MixRenderTest, ChannelStageThroughTheFinalMix)
{
    std::vector<MIXSCHEDULE_ITEM> items = Items();
    items[0].envelope = {{items[0].start, -6.0f, 0xFFF0}};
    items[1].envelope = {{items[1].start, -6.0f, 0x20000}, {items[1].start, 3.0f, 0x10000}};
    ASSERT_EQ(mgr->UpdateSchedule(items, nullptr, 0, 0, FALSE, 0), S_OK);
    mgr->PlayFrom(0, FALSE);
    CFinalMix* mix = new CFinalMix(engine);
    ASSERT_EQ(mix->SetSampleFormat(2), S_OK);
    const int seconds = int((kFadeStart + kBeatsB * kBeat) / kRate) + 1;
    std::vector<float> out(size_t(seconds) * kRate * 2);
    std::vector<SHORT> pcm(size_t(kRate) * 2);
    for (int s = 0; s < seconds; ++s) {
        mgr->RunWorkerPass();
        ASSERT_EQ(mix->Read(reinterpret_cast<BYTE*>(pcm.data()), kRate * 4), S_OK);
        for (size_t i = 0; i < pcm.size(); ++i)
            out[size_t(s) * kRate * 2 + i] = float(pcm[i]) / 32768.0f;
    }
    mix->Release();
    const float lsb = 1.0f / 32768.0f;
    const float quietA = kLevel * std::pow(10.0f, -6.0f / 20.0f);
    for (LONGLONG i = 1000; i < kFadeStart; i += 997)
        if (i % kBeat > 200 && i % kBeat < kBeat - 200)
            ASSERT_NEAR(out[size_t(2 * i)], quietA, 1.5f * lsb) << i;
    for (LONGLONG i = kFadeStart + kFade + 3000; i < kFadeStart + (kBeatsB - 1) * kBeat; i += 991)
        if ((i - kFadeStart) % kBeat > 2000 && (i - kFadeStart) % kBeat < kBeat - 2000)
            ASSERT_NEAR(out[size_t(2 * i + 1)], kLevel, 2.0f * lsb) << i;
    const std::vector<LONGLONG> right = Onsets(out, 1);
    ASSERT_EQ(right.size(), size_t(kBeatsB - 1));
    for (size_t k = 0; k < right.size(); ++k)
        EXPECT_LE(std::llabs(right[k] - (kFadeStart + LONGLONG(k + 1) * kBeat)), kRate / 1000) << k;
}

// Moving B by 1000 samples while it plays keeps B's current source frame audible: the clicks
// keep their spacing in the output instead of jumping by the edit.
TEST_F(MixRenderTest, EditDuringPlayKeepsTheCurrentSourceFrame)
{
    ASSERT_EQ(mgr->UpdateSchedule(Items(), nullptr, 0, 0, FALSE, 0), S_OK);
    mgr->PlayFrom(0, FALSE);
    const int editSecond = int((kFadeStart + 4 * kBeat) / kRate) + 1;
    LONGLONG offsetBefore = 0, offsetAfter = 0;
    const int seconds = editSecond + 4;
    const std::vector<float> out = RenderOffline(engine, mgr, seconds, [&](int s) {
        if (s != editSecond)
            return;
        mgr->GetPositionSamples(&offsetBefore);
        Track moved;
        moved.map.Reserve(kBeatsB + 4);
        SAMPLEFADE_SEGMENT* r = nullptr;
        for (LONG i = 0; b.map.GetAt(i, &r); ++i) {
            SAMPLEFADE_SEGMENT c = *r;
            c.startSample += 1000;
            c.endSample += 1000;
            c.position += 1000;
            moved.map.AppendCopy(c);
        }
        b.item.sampleMap = &moved.map;
        b.item.start += SamplesToMicroseconds(1000, kRate);
        b.item.end += SamplesToMicroseconds(1000, kRate);
        b.item.playStart = b.item.start;
        b.item.playEnd = b.item.end;
        ASSERT_EQ(mgr->UpdateSchedule(Items(), nullptr, 0, 0, FALSE, 0), S_OK);
        mgr->GetPositionSamples(&offsetAfter);
        // The map is copied into events; the local map may go.
        b.item.sampleMap = &b.map;
    });
    EXPECT_EQ(offsetAfter - offsetBefore, -1000);
    const std::vector<LONGLONG> right = Onsets(out, 1);
    ASSERT_GE(right.size(), 8u);
    for (size_t k = 1; k < right.size(); ++k)
        EXPECT_LE(std::llabs(right[k] - right[k - 1] - kBeat), kRate / 1000) << k;
}

TEST_F(MixRenderTest, PullsSplitBlocksAndAStoppedManagerIsSilent)
{
    std::vector<BYTE> buf(3000);
    ASSERT_EQ(engine->Read(buf.data(), 3000), S_OK);
    EXPECT_EQ(engine->GetSampleCounter(), 512); // two blocks, 1096 bytes left
    ASSERT_EQ(engine->Read(buf.data(), 1096), S_OK);
    EXPECT_EQ(engine->GetSampleCounter(), 512);
    for (BYTE v : buf)
        ASSERT_EQ(v, 0);
    EXPECT_EQ(engine->GetEventCount(), 0u);
    engine->SetLength(1000000);
    ULONGLONG length = 0;
    ASSERT_EQ(engine->GetLength(&length), S_OK);
    EXPECT_EQ(length, 352800u);
}

// Playing with waitForPrepare plays nothing until the worker has prepared the first second,
// then starts with the fade-in of a start from silence.
TEST_F(MixRenderTest, PlayWaitingForPrepareStartsAfterTheWorkersPass)
{
    ASSERT_EQ(mgr->UpdateSchedule(Items(), nullptr, 0, 0, FALSE, 0), S_OK);
    mgr->PlayFrom(SamplesToMicroseconds(kBeat - 400, kRate), TRUE);
    EXPECT_FALSE(mgr->IsStopped());
    EXPECT_TRUE(mgr->IsStartPending());
    std::vector<float> block(kRate / 10 * 2);
    ASSERT_EQ(engine->Read(reinterpret_cast<BYTE*>(block.data()), DWORD(block.size() * 4)), S_OK);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(mgr->GetPositionSamples(nullptr), kBeat - 400); // still where it will start
    mgr->RunWorkerPass();
    EXPECT_FALSE(mgr->IsStartPending());
    // Playback starts at the end of what was rendered: after the frames still held of the
    // engine's current block, A's level fades in over a block and the click of beat 1 comes
    // 400 frames later.
    const LONGLONG held = engine->GetSampleCounter() - LONGLONG(block.size() / 2);
    ASSERT_EQ(engine->Read(reinterpret_cast<BYTE*>(block.data()), DWORD(block.size() * 4)), S_OK);
    const auto loud = std::find_if(block.begin(), block.end(), [](float v) { return std::fabs(v) > 0.2f; });
    ASSERT_NE(loud, block.end());
    EXPECT_EQ((loud - block.begin()) / 2, held + 400);
    const size_t start = size_t(held) * 2;
    EXPECT_LT(std::fabs(block[start]), kLevel * 0.01f);
    EXPECT_NEAR(block[start + 2 * 128], kLevel * 0.5f, kLevel * 0.02f); // the fade's middle
    EXPECT_NEAR(block[start + 2 * 300], kLevel, kLevel * 0.01f);
}

// A start or a seek whose sources are not prepared yet (the worker has not run) sounds only
// once they are, and then fades in over the restart crossfade (256 frames) instead of
// stepping from silence to the track's level; the position waits meanwhile. A start that
// waits for the worker fades in the same way. Track A plays its level on the left channel
// between clicks.
TEST_F(MixRenderTest, StartsFadeInOnceTheirSourcesArePrepared)
{
    struct StartCase {
        const char* name;
        bool waitForPrepare;
        bool seekWhilePlaying;
    };
    static constexpr StartCase kCases[] = {
        {"start", false, false}, {"start waiting for the worker", true, false}, {"seek while playing", false, true}};
    TearDown(); // each case makes its own engine
    for (const StartCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_EQ(mgr->UpdateSchedule(Items(), nullptr, 0, 0, FALSE, 0), S_OK);
        const LONGLONG at = 2 * kBeat + 1000; // the next click is 21050 frames later
        std::vector<float> out(size_t(kRate / 5) * 2);
        BYTE* bytes = reinterpret_cast<BYTE*>(out.data());
        if (c.seekWhilePlaying) {
            mgr->PlayFrom(SamplesToMicroseconds(8 * kBeat + 1000, kRate), FALSE);
            mgr->RunWorkerPass();
            ASSERT_EQ(engine->Read(bytes, DWORD(out.size() * 4)), S_OK);
            ASSERT_EQ(mgr->UpdateSchedule(Items(), nullptr, 0, 0, FALSE, 0), S_OK); // forgets what was prepared
            mgr->ShiftPosition(SamplesToMicroseconds(at, kRate) - mgr->GetPositionUs());
        } else {
            mgr->PlayFrom(SamplesToMicroseconds(at, kRate), c.waitForPrepare);
        }
        // Before the worker's pass: nothing new sounds, and the position does not run ahead.
        ASSERT_EQ(engine->Read(bytes, 4096 * 8), S_OK);
        if (!c.seekWhilePlaying)
            EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 4096 * 2, [](float v) { return v == 0.0f; }));
        EXPECT_LE(mgr->GetPositionSamples(nullptr), at + 1); // a seek is given in microseconds
        mgr->RunWorkerPass();
        ASSERT_EQ(engine->Read(bytes, DWORD(out.size() * 4)), S_OK);
        // Where the new position's sound begins: the first frame whose left channel is not
        // the level the old one played at (a seek) or not silent (a start).
        const float before = c.seekWhilePlaying ? out[0] : 0.0f;
        size_t f = 0;
        while (f < out.size() / 2 && out[2 * f] == before)
            ++f;
        ASSERT_LT(f + 300, out.size() / 2) << "nothing new sounded";
        if (!c.seekWhilePlaying) {
            EXPECT_LT(std::fabs(out[2 * f]), 0.05f * kLevel) << "the start steps in at " << out[2 * f];
            EXPECT_LT(std::fabs(out[2 * (f + 32)]), 0.5f * kLevel);
            EXPECT_NEAR(out[2 * (f + 300)], kLevel, 1e-4f); // faded in (to the level as the file holds it)
        }
        for (size_t k = f; k + 1 < f + 300; ++k)
            EXPECT_LT(std::fabs(out[2 * (k + 1)] - out[2 * k]), 0.05f * kLevel) << "a step at frame " << k - f;
        TearDown();
    }
    SetUp(); // for the fixture's own TearDown
}

// Scrubbing waits for the look-ahead worker's pass, but the output thread never blocks on it:
// before the pass its blocks carry no new events, after it the sources sound.
TEST_F(MixRenderTest, ScrubbingNeverBlocksTheOutputThread)
{
    ASSERT_EQ(mgr->UpdateSchedule(Items(), nullptr, 0, 0, FALSE, 0), S_OK);
    mgr->SetScrub(TRUE);
    std::vector<float> block(2048);
    ASSERT_EQ(engine->Read(reinterpret_cast<BYTE*>(block.data()), 8192), S_OK); // returns at once
    EXPECT_EQ(engine->GetEventCount(), 0u);
    mgr->RunWorkerPass();
    bool heard = false;
    for (int i = 0; i < 40 && !heard; ++i) {
        ASSERT_EQ(engine->Read(reinterpret_cast<BYTE*>(block.data()), 8192), S_OK);
        heard = std::any_of(block.begin(), block.end(), [](float v) { return v != 0.0f; });
    }
    EXPECT_TRUE(heard);
    mgr->SetScrub(FALSE);
}

// An export pulls in scrub mode as fast as it can while the worker tops the queue up: what it
// renders cannot depend on where in the worker's pass a pull falls. Each pull comes right after
// the output found the engine ready; in the second run it falls inside the worker's pass,
// after the pass queued its events (where the output once got no events at all), and in the
// third the worker runs only when the output finds the engine not ready.
TEST_F(MixRenderTest, ScrubRenderIsTheSameWhereverThePullFallsInTheWorkersPass)
{
    constexpr DWORD kPullFrames = 8192;
    constexpr LONGLONG kTotal = kFadeStart + kBeatsB * kBeat;
    enum Order { kBetweenPasses, kInsidePass, kOnlyWhenNotReady };
    struct Run {
        CMixEngine* engine;
        std::vector<float> out;
        bool pullInPass = false;
        void Pull()
        {
            const size_t at = out.size();
            out.resize(at + kPullFrames * 2);
            ASSERT_EQ(engine->Read(reinterpret_cast<BYTE*>(out.data() + at), kPullFrames * 8), S_OK);
        }
    };
    std::vector<float> reference;
    for (const Order order : {kBetweenPasses, kInsidePass, kOnlyWhenNotReady}) {
        SCOPED_TRACE(order);
        CMixEngine* e = new CMixEngine();
        CMixEngineMgr* m = new CMixEngineMgr();
        e->SetManager(m);
        Run run{e, {}};
        m->SetPassHookForTest(
            [](void* context) {
                Run* r = static_cast<Run*>(context);
                if (r->pullInPass)
                    r->Pull();
                r->pullInPass = false;
            },
            &run);
        ASSERT_EQ(m->UpdateSchedule(Items(), nullptr, 0, 0, FALSE, 0), S_OK);
        m->SetScrub(TRUE);
        for (int guard = 0; LONGLONG(run.out.size() / 2) < kTotal && guard < 10000; ++guard) {
            const bool ready = e->IsReady() == S_OK;
            if (order == kOnlyWhenNotReady) {
                if (ready)
                    run.Pull();
                else
                    m->RunWorkerPass();
                continue;
            }
            if (ready && order == kBetweenPasses)
                run.Pull();
            run.pullInPass = ready && order == kInsidePass;
            m->RunWorkerPass();
        }
        m->SetScrub(FALSE);
        m->SetPassHookForTest(nullptr, nullptr);
        e->Release();
        m->Release();
        ASSERT_GE(LONGLONG(run.out.size() / 2), kTotal);
        run.out.resize(size_t(kTotal) * 2);
        if (order == kBetweenPasses) {
            reference = run.out;
            EXPECT_TRUE(std::any_of(reference.begin(), reference.end(), [](float v) { return v != 0.0f; }));
            continue;
        }
        size_t first = 0;
        while (first < reference.size() && reference[first] == run.out[first])
            ++first;
        EXPECT_EQ(first, reference.size()) << "first differing frame " << first / 2;
    }
}

// A schedule with more events in one block than the engine holds: the rest is dropped, the
// engine's lists never grow past their reserved size.
TEST_F(MixRenderTest, EventsBeyondTheEngineCapacityAreDropped)
{
    CSampleFadeMap crowded;
    const LONG count = LONG(CMixEngine::kMaxEvents) + 500;
    crowded.Reserve(count);
    for (LONG i = 0; i < count; ++i)
        crowded.AppendCopy(Record(1000, 1200, 1000, i, 0, 0));
    a.item.sampleMap = &crowded;
    ASSERT_EQ(mgr->UpdateSchedule(Items(), nullptr, 0, 0, FALSE, 0), S_OK);
    mgr->PlayFrom(0, FALSE);
    mgr->RunWorkerPass(); // the start sounds once its sources are prepared
    std::vector<BYTE> buf(8 * 2048);
    ASSERT_EQ(engine->Read(buf.data(), DWORD(buf.size())), S_OK);
    EXPECT_LE(engine->GetEventCount(), CMixEngine::kMaxEvents);
    EXPECT_GT(engine->GetEventCount(), 0u);
}

TEST_F(MixRenderTest, EndOfStreamSilencesTheRestOfTheBlockAndStops)
{
    b.item.endsStream = TRUE;
    b.item.stopTime = SamplesToMicroseconds(kBeat * 3 + 100, kRate);
    a.item.endsStream = TRUE;
    a.item.stopTime = b.item.stopTime;
    ASSERT_EQ(mgr->UpdateSchedule(Items(), nullptr, 0, SamplesToMicroseconds(30 * kBeat, kRate), FALSE, 0), S_OK);
    mgr->PlayFrom(0, FALSE);
    const std::vector<float> out = RenderOffline(engine, mgr, 2);
    const LONGLONG stop = MicrosecondsToSamples(b.item.stopTime, kRate);
    EXPECT_NE(out[size_t(2 * (stop - 1))], 0.0f);
    for (LONGLONG i = stop; i < LONGLONG(out.size() / 2); ++i)
        ASSERT_EQ(out[size_t(2 * i)], 0.0f) << i;
    EXPECT_TRUE(mgr->IsStopped());
}

// A bank block stays 25 s after the last event that reads it has ended (engine time) and is
// released after that, while its track plays on: a block read by a slice that ended at 1 s is
// there at 25.9 s and gone at 26.1 s.
TEST(MixEngineMgrTest, BankKeepsABlock25SecondsAfterItsEvent)
{
    const std::string path = mixtest::ScratchFolder() + "/keep.wav";
    ASSERT_TRUE(mixtest::WriteWave(path, kRate, kRate * 40, [](uint32_t, int) { return 0.1; }));
    CSampleFadeMap map;
    map.Reserve(4);
    map.AppendCopy(Record(0, kRate - 1, 0, 0, 0, 0));                       // reads block 0
    map.AppendCopy(Record(30 * kRate, 31 * kRate - 1, 30 * kRate, 20 * kRate, 0, 0)); // far later
    mixtest::StreamRig rig;
    ASSERT_EQ(rig.mgr->UpdateSchedule({mixtest::ScheduleItem(3, path, &map, 0, 32 * kRate)}, nullptr, 0, 0, FALSE, 0),
              S_OK);
    rig.mgr->PlayFrom(0, FALSE);
    const auto blockZeroPresent = [&] {
        CSmartPtr<CPcmBankSlot> slot;
        return SUCCEEDED(rig.mgr->GetTrack(3)->Source()->GetBank().GetSlot(&slot, 0));
    };
    rig.Render(mixtest::BlocksFor(kRate / 10));
    ASSERT_TRUE(blockZeroPresent());
    const LONGLONG kept = kRate + 25 * kRate; // the slice ends at 1 s
    std::vector<float> out;
    rig.Render(mixtest::BlocksFor(kept - kRate / 10 - kRate / 10), &out);
    rig.mgr->RunWorkerPass();
    EXPECT_LT(rig.engine->GetSampleCounter(), kept);
    EXPECT_TRUE(blockZeroPresent()) << "at " << rig.engine->GetSampleCounter();
    rig.Render(mixtest::BlocksFor(kRate / 5), &out);
    rig.mgr->RunWorkerPass();
    EXPECT_GT(rig.engine->GetSampleCounter(), kept);
    EXPECT_FALSE(blockZeroPresent()) << "at " << rig.engine->GetSampleCounter();
}

// How well a new segment continues source frame s of the old one: by the distance of s from
// the segment's source start over 100,000 frames (at least 0.25), halved for another source
// start and again for another segment id; 0 outside the segment.
TEST(MixEventTest, MatchScoreWeighsTheDistanceOver100000Frames)
{
    CMixEvent ev;
    ev.FromSegment(Record(0, 999999, 0, 50000, 0, 0)); // source frames 50000 .. 1049999
    ev.m_segmentId = 7;
    struct Case {
        LONGLONG s;
        LONGLONG sourceStart;
        int segmentId;
        double score;
    } cases[] = {
        {50000, 50000, 7, 1.0},    {90000, 50000, 7, 0.6},   {125000, 50000, 7, 0.25},
        {130000, 50000, 7, 0.25},  {90000, 1234, 7, 0.3},    {90000, 50000, 8, 0.3},
        {90000, 1234, 8, 0.15},    {49999, 50000, 7, 0.0},   {1050000, 50000, 7, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ev.MatchScore(c.s, c.sourceStart, c.segmentId), c.score)
            << c.s << " " << c.sourceStart << " " << c.segmentId;
}

TEST(MixEngineMgrTest, WorkerStartsAndStopsWithinItsBoundAndPositionsArePosted)
{
    CUiUpdateQueue* queue = new CUiUpdateQueue(nullptr);
    CMixEngineMgr* mgr = new CMixEngineMgr();
    ASSERT_EQ(mgr->StartWorker(queue), S_OK);
    mgr->PostPosition(); // stopped: nothing
    mgr->PlayFrom(0, FALSE);
    mgr->PostPosition();
    mgr->PostPosition(); // the same message still queued: dropped
    EXPECT_EQ(mgr->StopWorker(), S_OK);
    mgr->Release();
    UIUPDATE_MSG m{};
    ASSERT_EQ(queue->GetMessageW(&m.code, &m.value), S_OK);
    EXPECT_EQ(m.code, UIUPDATE_POSITION_CHANGED);
    EXPECT_EQ(queue->GetMessageW(&m.code, &m.value), S_FALSE);
    queue->Release();
}

// A worker that does not end within the bound is reported, and the manager it works on stays
// alive until the worker has ended (no use of freed state).
TEST(MixEngineMgrTest, WorkerThatDoesNotEndIsReportedAndKeepsItsManager)
{
    const int before = CMixEngineMgr::GetLiveCountForTest();
    CMixEngineMgr* mgr = new CMixEngineMgr();
    mgr->SetStopTimeoutForTest(200);
    CSingleThreadToken& workerLock = mgr->WorkerLockForTest();
    workerLock.Lock(); // the worker's next pass blocks on it
    ASSERT_EQ(mgr->StartWorker(nullptr), S_OK);
    mgr->PlayFrom(0, FALSE); // wakes the worker into its pass
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(mgr->StopWorker(), E_FAIL);
    mgr->Release();
    EXPECT_EQ(CMixEngineMgr::GetLiveCountForTest(), before + 1); // the worker still holds it
    workerLock.Unlock();
    for (int i = 0; i < 500 && CMixEngineMgr::GetLiveCountForTest() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(CMixEngineMgr::GetLiveCountForTest(), before);
}

// A segment whose ratio is not 1 (turntable speed) is resampled block after block from one
// streaming state per source: the output is the source sine at the new speed without gaps, up
// to a ratio of 4.
class MixTempoTest : public ::testing::TestWithParam<double> {};

TEST_P(MixTempoTest, ResampledSegmentIsContinuous)
{
    const double ratio = GetParam();
    const double f = 50.0;
    const std::string path = mixtest::ScratchFolder() + "/tempo50hz.wav";
    ASSERT_TRUE(mixtest::WriteWave(path, kRate, kRate * 14, [&](uint32_t i, int) {
        return 0.5 * std::sin(2 * M_PI * f * i / kRate);
    }));
    const LONGLONG mixLength = 3 * kRate;
    const LONGLONG sourceStart = kRate; // the piece starts one second into the file
    CSampleFadeMap map;
    map.Reserve(2);
    SAMPLEFADE_SEGMENT r = Record(0, mixLength - 1, 0, sourceStart, 0, 0);
    r.ratio = ratio;
    map.AppendCopy(r);
    MIXSCHEDULE_ITEM item;
    item.trackId = 5;
    item.path = Path(path);
    item.end = SamplesToMicroseconds(mixLength, kRate);
    item.playEnd = item.end;
    item.descriptionBuilt = TRUE;
    item.sampleMap = &map;
    CMixEngine* engine = new CMixEngine();
    CMixEngineMgr* mgr = new CMixEngineMgr();
    engine->SetManager(mgr);
    ASSERT_EQ(mgr->UpdateSchedule({item}, nullptr, 0, 0, FALSE, 0), S_OK);
    mgr->PlayFrom(0, FALSE);
    const std::vector<float> out = RenderOffline(engine, mgr, 3);
    double worst = 0.0;
    for (LONGLONG t = CMixEngine::kBlockFrames; t < mixLength - 1; ++t) {
        const double s = double(sourceStart) + ratio * double(t);
        const double expected = 0.5 * std::sin(2 * M_PI * f * s / kRate);
        worst = std::max(worst, std::fabs(double(out[size_t(2 * t)]) - expected));
    }
    EXPECT_LT(worst, 0.02) << ratio;
    engine->Release();
    mgr->Release();
}

// Two slices of one track at the same geometry (anchor, file place and ratio) crossfading
// over 1024 samples: in the blocks they share each keeps its own continuous resampler phase,
// so the mix is exactly the sum of the two rendered alone, and each is the source sine at the
// new speed (no block-rate discontinuities from per-block restarts).
TEST_P(MixTempoTest, OverlappingSlicesKeepTheirOwnPhase)
{
    const double ratio = GetParam();
    const double f = 3000.0;
    const std::string path = mixtest::ScratchFolder() + "/tempo3k.wav";
    ASSERT_TRUE(mixtest::WriteWave(path, kRate, kRate * 10, [&](uint32_t i, int c) {
        return 0.25 * std::sin(2 * M_PI * f * i / kRate + c);
    }));
    const LONGLONG sourceStart = 10007;
    const LONGLONG cut = 30000; // the crossfade is centred here, off the block grid
    const LONGLONG end = 60000;
    SAMPLEFADE_SEGMENT first = Record(0, cut + 511, 0, sourceStart, 0, 1024);
    SAMPLEFADE_SEGMENT second = Record(cut - 512, end - 1, 0, sourceStart, 1024, 0);
    first.ratio = second.ratio = ratio;
    const auto render = [&](std::vector<SAMPLEFADE_SEGMENT> records) {
        CSampleFadeMap map;
        map.Reserve(4);
        for (const SAMPLEFADE_SEGMENT& r : records)
            map.AppendCopy(r);
        mixtest::StreamRig rig;
        EXPECT_EQ(rig.mgr->UpdateSchedule({mixtest::ScheduleItem(5, path, &map, 0, end)}, nullptr, 0, 0, FALSE, 0),
                  S_OK);
        rig.mgr->PlayFrom(0, FALSE);
        return rig.Render(mixtest::BlocksFor(end));
    };
    const std::vector<float> a = render({first});
    const std::vector<float> b = render({second});
    const std::vector<float> both = render({first, second});
    ASSERT_EQ(both.size(), a.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < both.size(); ++i)
        mismatches += both[i] != a[i] + b[i];
    EXPECT_EQ(mismatches, 0u);
    double worst = 0.0;
    for (LONGLONG t = CMixEngine::kBlockFrames; t < end; ++t) {
        const double s = double(sourceStart) + ratio * double(t);
        for (int c = 0; c < 2; ++c) {
            const double expected = 0.25 * std::sin(2 * M_PI * f * s / kRate + c);
            if (t < cut - 512) // the first slice's body, and the second's after the crossfade
                worst = std::max(worst, std::fabs(double(a[size_t(2 * t + c)]) - expected));
            if (t >= cut + 512)
                worst = std::max(worst, std::fabs(double(b[size_t(2 * t + c)]) - expected));
        }
    }
    EXPECT_LT(worst, 0.002) << ratio;
}

INSTANTIATE_TEST_SUITE_P(Ratios, MixTempoTest, ::testing::Values(0.5, 0.97, 1.5, 4.0, 1.122462048309373));

} // namespace

namespace {

// The three threads of a stream at once: the output thread pulls, the look-ahead worker
// decodes, and the UI thread edits the schedule and jumps.
class MixRenderConcurrencyTest : public MixRenderTest {};

TEST_F(MixRenderConcurrencyTest, OutputWorkerAndEditsTogether)
{
    ASSERT_EQ(mgr->UpdateSchedule(Items(), nullptr, 0, 0, FALSE, 0), S_OK);
    ASSERT_EQ(mgr->StartWorker(nullptr), S_OK);
    mgr->PlayFrom(0, FALSE);
    std::atomic<bool> done{false};
    std::thread output([&] {
        std::vector<BYTE> buffer(4096);
        for (int i = 0; i < 400 && !done.load(); ++i) {
            engine->Read(buffer.data(), DWORD(buffer.size()));
            if (i % 50 == 0)
                engine->SetOutputLatency(2048);
        }
    });
    for (int edit = 0; edit < 6; ++edit) {
        ASSERT_EQ(mgr->UpdateSchedule(Items(), nullptr, 0, 0, edit % 2 == 0, 0), S_OK);
        if (edit == 3)
            mgr->PlayFrom(SamplesToMicroseconds(kFadeStart, kRate), FALSE);
        (void)mgr->GetPositionUs();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    output.join();
    done.store(true);
    EXPECT_EQ(mgr->StopWorker(), S_OK);
}

} // namespace
