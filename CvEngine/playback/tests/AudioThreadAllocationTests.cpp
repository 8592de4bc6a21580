// What runs on the audio thread allocates nothing: the kernels, CResampler::Process and the
// converters once prepared. This file replaces the global allocation functions of the test
// program with counting ones, and page allocations are made to fail while the audio-thread
// calls run, so any allocation shows up either as a count or as a failed result.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <cstdlib>
#include <new>
#include <vector>

#include "CMemBuffer.h"
#include "CMixEngine.h"
#include "CMixEngineMgr.h"
#include "CSampleFadeMap.h"
#include "MixTestFiles.h"
#include "TimeConversion.h"
#include "CPcmFmtConvertLite.h"
#include "CPcmFmtConverter.h"
#include "CResampler.h"
#include "DspTestSignals.h"
#include "SampleKernels.h"

// gcc sees the malloc inside the replaced operator new once inlined and takes the matching
// free in the replaced operator delete for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};

void* CountedAllocate(std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
} // namespace

void* operator new(std::size_t size)
{
    if (void* p = CountedAllocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return CountedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return CountedAllocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace {

// Counts heap allocations and fails page allocations while it lives.
class NoAllocationScope {
public:
    NoAllocationScope()
    {
        CMemBuffer::FailAllocationsAfterForTest(0);
        g_allocations = 0;
        g_counting = true;
    }
    ~NoAllocationScope()
    {
        g_counting = false;
        CMemBuffer::FailAllocationsAfterForTest(-1);
    }
    int Allocations() const { return g_allocations.load(); }
};

TEST(AudioThread, CountingSeesAllocations)
{
    NoAllocationScope scope;
    std::vector<int>* v = new std::vector<int>(10);
    delete v;
    EXPECT_EQ(scope.Allocations(), 2);
}

TEST(AudioThread, ResamplerProcessAllocatesNothing)
{
    CResampler r;
    ASSERT_TRUE(r.Init(0.25, 4.0));
    const std::vector<float> in = dsptest::MakeSine(400000, 0.01, 0.5);
    std::vector<float> out(CResampler::kOutputCapacity);
    NoAllocationScope scope;
    size_t pos = 0;
    for (double ratio : {0.25, 0.9, 1.0, 1.06, 2.0, 4.0}) {
        for (int block = 0; block < 8; ++block) {
            const int need = r.GetInputFramesNeeded(ratio, 4096);
            EXPECT_EQ(r.Process(ratio, in.data() + pos, need, 1, FALSE, out.data(), 4096, 1), 4096);
            pos += size_t(need);
        }
        r.Process(ratio, nullptr, 0, 1, TRUE, out.data(), 1, 1);
    }
    EXPECT_EQ(scope.Allocations(), 0);
}

TEST(AudioThread, KernelsAndPreparedConvertersAllocateNothing)
{
    CPcmFmtConverter converter;
    const WAVEFORMATEX in = {WAVE_FORMAT_PCM, 1, 48000, 96000, 2, 16, 0};
    const WAVEFORMATEX out = {WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 352800, 8, 32, 0};
    converter.SetInputFormat(&in);
    converter.SetOutputFormat(&out);
    ASSERT_EQ(converter.Prepare(), S_OK);
    ASSERT_EQ(converter.ReserveScratch(8 * 1024), S_OK);

    CPcmFmtConvertLite lite;
    const WAVEFORMATEX engine = {WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 352800, 8, 32, 0};
    const WAVEFORMATEX device = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    lite.SetInputFormat(&engine);
    lite.SetOutputFormat(&device);

    std::vector<SHORT> pcm(480, 1000);
    std::vector<float> floats(2048, 0.25f);
    std::vector<SHORT> shorts(2048);
    alignas(16) float peakBlock[512] = {};
    CvBiquad biquad;

    NoAllocationScope scope;
    for (int block = 0; block < 20; ++block) {
        EXPECT_GT(converter.Convert(pcm.data(), 960, floats.data(), 8 * 1024, FALSE), 0);
        EXPECT_EQ(converter.GetLastResult(), S_OK);
        EXPECT_EQ(lite.Convert(512 * 8, floats.data(), shorts.data(), 2048 * 2), 512);
        CvKernFloatToInt16(shorts.data(), floats.data(), 2048);
        CvKernScaleAdd(floats.data(), floats.data() + 1024, 1024, 0.5f);
        float l = 0, r = 0;
        CvKernStereoPeak(peakBlock, 256, &l, &r);
        CvKernBiquad(floats.data(), 2, 1024, &biquad);
    }
    EXPECT_EQ(scope.Allocations(), 0);
}

} // namespace

namespace {

// The mix engine's render path, with a prepared schedule of beat slices (crossfades, ended
// events handed back, a new channel taken over, a restart): no allocation, no page allocation.
TEST(AudioThread, MixEngineRenderAllocatesNothing)
{
    const std::string path = mixtest::ScratchFolder() + "/alloc.wav";
    ASSERT_TRUE(mixtest::WriteWave(path, 44100, 44100 * 4, [](uint32_t i, int c) { return 0.3 * std::sin(0.01 * i + c); }));
    CSampleFadeMap map;
    map.Reserve(64);
    for (int k = 0; k < 40; ++k) {
        SAMPLEFADE_SEGMENT r;
        InitSampleFadeSegment(&r);
        r.position = LONGLONG(k) * 4410;
        r.startSample = r.position - 512;
        r.endSample = r.position + 4410 + 511;
        r.fadeIn = 1024;
        r.fadeOut = 1024;
        r.filePosition = SamplesToMicroseconds(LONGLONG(k) * 4000 + 1000, 44100);
        r.ratio = k % 2 == 0 ? 1.0 : 1.1;
        map.AppendCopy(r);
    }
    MIXSCHEDULE_ITEM item;
    item.trackId = 1;
    item.path = CCVString(std::u16string(path.begin(), path.end()).c_str());
    item.end = 4000000;
    item.playEnd = item.end;
    item.descriptionBuilt = TRUE;
    item.sampleMap = &map;
    CMixEngine* engine = new CMixEngine();
    CMixEngineMgr* mgr = new CMixEngineMgr();
    engine->SetManager(mgr);
    ASSERT_EQ(mgr->UpdateSchedule({item}, nullptr, 0, 0, FALSE, 0), S_OK);
    mgr->PlayFrom(0, FALSE);
    mgr->RunWorkerPass();
    std::vector<BYTE> buffer(44100 * 8);
    int allocations = 0;
    bool heard = false;
    for (int second = 0; second < 4; ++second) {
        {
            NoAllocationScope scope;
            for (int pull = 0; pull < 44100 * 8 / 4000; ++pull)
                ASSERT_EQ(engine->Read(buffer.data(), 4000), S_OK);
            allocations += scope.Allocations();
        }
        const float* samples = reinterpret_cast<const float*>(buffer.data());
        heard = heard || std::any_of(samples, samples + 1000, [](float v) { return v != 0.0f; });
        mgr->RunWorkerPass(); // the worker's share: decoding, new channels, freeing
        if (second == 1)
            mgr->PlayFrom(500000, FALSE); // a jump: restart crossfade on the next block
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(heard);
    engine->Release();
    mgr->Release();
}

} // namespace

#include "CFinalMix.h"

namespace {

// The whole render path with the channel stage on: two play items (120 BPM and 126 BPM, the
// second beat-sliced onto the first's grid and crossfading in) with volume and equaliser
// ramps, through the engine, the channels' filters and the final mix (master gain, meter,
// talk-over ramp, 16-bit conversion). The output thread allocates nothing and the clicks of
// both tracks land on the mix grid.
TEST(AudioThread, WholePathWithChannelStageAllocatesNothing)
{
    constexpr LONGLONG kBeat = 22050, kBeatB = 21000, kFadeStart = 8 * kBeat, kFade = 2 * kBeat;
    constexpr int kBeatsB = 8;
    const std::string dir = mixtest::ScratchFolder();
    const std::string pathA = dir + "/wholeA120.wav", pathB = dir + "/wholeB126.wav";
    ASSERT_TRUE(mixtest::WriteWave(pathA, 44100, uint32_t(12 * kBeat), [&](uint32_t i, int c) {
        return c != 0 ? 0.0 : (i % kBeat == 0 ? 0.5 : 0.01 * std::sin(0.05 * i));
    }));
    ASSERT_TRUE(mixtest::WriteWave(pathB, 44100, uint32_t((kBeatsB + 2) * kBeatB), [&](uint32_t i, int c) {
        return c != 1 ? 0.0 : (i % kBeatB == 0 ? 0.5 : 0.01 * std::sin(0.07 * i));
    }));
    const auto record = [](LONGLONG start, LONGLONG end, LONGLONG pos, LONGLONG file, LONGLONG in, LONGLONG out) {
        SAMPLEFADE_SEGMENT r;
        InitSampleFadeSegment(&r);
        r.startSample = start;
        r.endSample = end;
        r.position = pos;
        r.filePosition = SamplesToMicroseconds(file, 44100);
        r.fadeIn = in;
        r.fadeOut = out;
        r.ratio = 1.0;
        return r;
    };
    CSampleFadeMap mapA, mapB;
    mapA.Reserve(2);
    mapA.AppendCopy(record(0, kFadeStart + kFade - 1, 0, 0, 0, kFade));
    mapB.Reserve(kBeatsB + 2);
    for (int k = 0; k < kBeatsB; ++k) {
        const LONGLONG pos = kFadeStart + k * kBeat;
        const LONGLONG start = k == 0 ? kFadeStart : pos - kBeat / 2 - 512;
        const LONGLONG end = k == kBeatsB - 1 ? pos + kBeat / 2 : pos + kBeat / 2 + 511;
        mapB.AppendCopy(record(start, end, pos, k * kBeatB, k == 0 ? kBeat / 2 - 512 : 1024, k == kBeatsB - 1 ? 0 : 1024));
    }
    const auto item = [](int id, const std::string& path, const CSampleFadeMap& map, LONGLONG start, LONGLONG end) {
        MIXSCHEDULE_ITEM it;
        it.trackId = id;
        it.path = CCVString(std::u16string(path.begin(), path.end()).c_str());
        it.start = SamplesToMicroseconds(start, 44100);
        it.end = SamplesToMicroseconds(end, 44100);
        it.playStart = it.start;
        it.playEnd = it.end;
        it.descriptionBuilt = TRUE;
        it.sampleMap = &map;
        // Ramps of every kind across the item: volume, treble, mid and bass.
        const LONGLONG mid = (it.start + it.end) / 2;
        for (DWORD kind : {0xFFF0u, 0x10000u, 0x20000u, 0x40000u}) {
            it.envelope.push_back({it.start, 0.0f, kind});
            it.envelope.push_back({mid, kind == 0xFFF0u ? -3.0f : 4.0f, kind});
            it.envelope.push_back({it.end, kind == 0x20000u ? -4.0f : 0.0f, kind});
        }
        return it;
    };
    std::vector<MIXSCHEDULE_ITEM> items = {item(1, pathA, mapA, 0, kFadeStart + kFade),
                                           item(2, pathB, mapB, kFadeStart, kFadeStart + kBeatsB * kBeat)};
    CMixEngine* engine = new CMixEngine();
    CMixEngineMgr* mgr = new CMixEngineMgr();
    engine->SetManager(mgr);
    CFinalMix* mix = new CFinalMix(engine);
    ASSERT_EQ(mix->SetSampleFormat(2), S_OK);
    mix->SetMasterGain(-1.0f);
    ASSERT_EQ(mgr->UpdateSchedule(items, nullptr, 0, 0, FALSE, 0), S_OK);
    mgr->PlayFrom(0, FALSE);
    const int seconds = int((kFadeStart + kBeatsB * kBeat) / 44100);
    std::vector<SHORT> out(size_t(seconds) * 44100 * 2);
    int allocations = 0;
    for (int s = 0; s < seconds; ++s) {
        mgr->RunWorkerPass();
        if (s == 2)
            mix->StartTalkOverRamp(TRUE, FALSE);
        if (s == 4)
            mix->StartTalkOverRamp(FALSE, FALSE);
        NoAllocationScope scope;
        for (int pull = 0; pull < 10; ++pull)
            ASSERT_EQ(mix->Read(reinterpret_cast<BYTE*>(out.data() + (size_t(s) * 44100 + size_t(pull) * 4410) * 2),
                                4410 * 4),
                      S_OK);
        allocations += scope.Allocations();
    }
    EXPECT_EQ(allocations, 0);
    // Clicks of each track on the 120 BPM grid: A (left) up to the crossfade, B (right) after.
    const auto onsets = [&](int c) {
        std::vector<LONGLONG> v;
        for (size_t i = 0; i < out.size() / 2; ++i)
            if (std::abs(out[2 * i + size_t(c)]) > 3000 && (v.empty() || LONGLONG(i) - v.back() > 100))
                v.push_back(LONGLONG(i));
        return v;
    };
    const std::vector<LONGLONG> a = onsets(0), b = onsets(1);
    ASSERT_GE(a.size(), 6u);
    ASSERT_GE(b.size(), 5u);
    for (LONGLONG t : a)
        EXPECT_LE(std::abs(t - (t + kBeat / 2) / kBeat * kBeat), 2) << "A onset " << t;
    for (LONGLONG t : b)
        EXPECT_LE(std::abs(t - (t + kBeat / 2) / kBeat * kBeat), 2) << "B onset " << t;
    mix->Release();
    engine->Release();
    mgr->Release();
}

} // namespace
