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

namespace {
// Both globals are atomic because operator new can run on any thread. Their initial values are
// constants, so allocations made before main, while static objects are built, already find them
// valid.
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};

// The attempt is counted before malloc runs, so a failed allocation counts too. A size of 0
// becomes 1 because malloc(0) may return null, which operator new would report as out of memory.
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
    // The scalar form does the counting, so an array allocation counts once. The nothrow forms
    // call CountedAllocate directly because they must return null, not throw.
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
    // Memory from the operators above comes from malloc, so each delete form has to be replaced as
    // well and end in free.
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
    // Counting is switched on last, after the counter is cleared. The state is global, so scopes
    // must not be nested: an inner one would clear the outer count and stop the counting when it
    // ends.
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

// Guards the zero counts expected below: one allocation for the vector object and one for its ten
// ints make 2, and the deletes add nothing.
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
    // The input must cover all 48 blocks (six ratios of eight), since pos only grows and is not
    // checked against the end. It is built before the scope starts, so its own allocation is not
    // counted.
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
        // Each ratio ends with null input, no frames and TRUE where the blocks pass FALSE, so that
        // path is checked for allocations too.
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
    // Prepare and ReserveScratch run before the scope, since only the Convert calls after them
    // have to do without allocations.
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
        // 960 bytes are 480 mono 16-bit frames, 10 ms at 48000 Hz. At 44100 Hz that is about 441
        // stereo float frames, or 3528 of the 8192 bytes in floats.
        EXPECT_GT(converter.Convert(pcm.data(), 960, floats.data(), 8 * 1024, FALSE), 0);
        EXPECT_EQ(converter.GetLastResult(), S_OK);
        // 512 * 8 bytes hold 512 stereo float frames, and the expected 512 is that frame count,
        // not the 2048 bytes they fill as 16-bit stereo.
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
        // Neighbouring slices overlap by the fade length: slice 0 ends at sample 4921 and slice 1
        // starts at 3898, which is 1024 samples with both ends counted.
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
    // The 40 slices of 4410 samples span 176400 samples, 4 seconds at 44100 Hz, which is this end
    // in microseconds.
    item.end = 4000000;
    item.playEnd = item.end;
    item.descriptionBuilt = TRUE;
    item.sampleMap = &map;
    CMixEngine* engine = new CMixEngine();
    CMixEngineMgr* mgr = new CMixEngineMgr();
    engine->SetManager(mgr);
    ASSERT_EQ(mgr->UpdateSchedule({item}, nullptr, 0, 0, FALSE, 0), S_OK);
    mgr->PlayFrom(0, FALSE);
    // The worker pass decodes and sets up channels, so it runs before the first Read and outside
    // the scope.
    mgr->RunWorkerPass();
    std::vector<BYTE> buffer(44100 * 8);
    int allocations = 0;
    bool heard = false;
    for (int second = 0; second < 4; ++second) {
        {
            NoAllocationScope scope;
            // 88 pulls of 4000 bytes, 500 stereo float frames each, give 44000 frames, just under
            // a second. The scope closes after them so that the worker pass may allocate.
            for (int pull = 0; pull < 44100 * 8 / 4000; ++pull)
                ASSERT_EQ(engine->Read(buffer.data(), 4000), S_OK);
            allocations += scope.Allocations();
        }
        const float* samples = reinterpret_cast<const float*>(buffer.data());
        // Each pull overwrites the start of the buffer, so these 1000 floats are exactly the last
        // pull. Without this check a silent engine would also pass.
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
